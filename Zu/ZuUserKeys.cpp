/*
 * Keeps small records in the user's registry (files to delete later, attachment actions, sound
 * events) and reads two platform facts. The file list is a row of numbered slots with a stored
 * upper bound. AddTempFile fills the lowest gap; GetFirstTempFile, then repeated GetNextTempFile
 * calls, empty the slots in rising order. Both sides work under FTempFileLock, and callers of one
 * object share one cursor. The sound methods let registry exceptions through, while the other
 * reads and writes catch them.
 */
#include "Zu/ZuUserKeys.h"

#include <algorithm>

#include "Lum/LumGlobal.h"
#include "Zu/ZuConfiguration.h"

namespace {

constexpr char C_TempFilesKey[] = C_ZuRegistryKey "\\TemporaryFiles";
constexpr char C_TempFileValue[] = "Filename";
constexpr char C_NumberOfTempFiles[] = "NumberOfTempFiles";
// What an empty slot reads as (a stored empty text is a used slot).
constexpr char C_FreeSlot[] = "Default";
constexpr char C_OpenAttachKey[] = C_ZuRegistryKey "\\OpenAttach";
constexpr char C_EventLabelsKey[] = "AppEvents\\EventLabels\\";
constexpr char C_SchemeKey[] = "AppEvents\\Schemes\\Apps\\PalvikEmailOrganizer";
constexpr char C_CurrentSoundKey[] = "\\.Current";
constexpr char C_InternetExplorerKey[] = "Software\\Microsoft\\Internet Explorer";
constexpr char C_WindowMetricsKey[] = "Control Panel\\Desktop\\WindowMetrics";
constexpr int32_t C_DefaultDPI = 96;

std::mutex GInstanceLock;
std::unique_ptr<TZuUserKeys> GInstance;

std::string SlotName(int32_t Slot) { return C_TempFileValue + std::to_string(Slot); }

std::string SoundKey(const std::string& Label) {
  return std::string(C_SchemeKey) + "\\" + Label + C_CurrentSoundKey;
}

}  // namespace

TZuUserKeys::TZuUserKeys()
    : FCurrentUser(std::make_unique<TStRegIni>(TStRegIni::RICUser, false)),
      FLocalMachine(std::make_unique<TStRegIni>(TStRegIni::RIMachine, false)) {}

TZuUserKeys::~TZuUserKeys() = default;

TZuUserKeys& TZuUserKeys::Instance() {
  std::lock_guard<std::mutex> G(GInstanceLock);
  if (!GInstance) GInstance = std::make_unique<TZuUserKeys>();
  return *GInstance;
}

// References that Instance() gave out dangle after this, so no caller may still be using one. A
// later Instance() builds a new object with its cursor at 0.
void TZuUserKeys::FreeInstance() {
  std::lock_guard<std::mutex> G(GInstanceLock);
  GInstance.reset();
}

// ---- Temporary files --------------------------------------------------------------------------

void TZuUserKeys::AddTempFile(const std::string& Path) {
  std::lock_guard<std::mutex> G(FTempFileLock);
  try {
    int32_t Slot = 1;
    // With slots 1 and 3 taken, the file goes to slot 2 and the count stays 3; with 1 to 3 taken,
    // it goes to slot 4 and the count becomes 4.
    while (FCurrentUser->ReadString(C_TempFilesKey, SlotName(Slot), C_FreeSlot) != C_FreeSlot)
      ++Slot;
    FCurrentUser->WriteString(C_TempFilesKey, SlotName(Slot), Path);
    // The count only grows here: files in higher slots that an unfinished enumeration left
    // behind stay reachable.
    const int32_t Count = FCurrentUser->ReadInteger(C_TempFilesKey, C_NumberOfTempFiles, 0);
    if (Count < Slot) FCurrentUser->WriteInteger(C_TempFilesKey, C_NumberOfTempFiles, Slot);
  } catch (const std::exception&) {
  }
}

int32_t TZuUserKeys::GetNumberOfTempFiles() {
  try {
    return FCurrentUser->ReadInteger(C_TempFilesKey, C_NumberOfTempFiles, 0);
  } catch (const std::exception&) {
    return 0;
  }
}

std::string TZuUserKeys::GetFirstTempFile() {
  {
    // Released before GetNextTempFile locks the same mutex, which is not recursive: holding it
    // across that call would deadlock.
    std::lock_guard<std::mutex> G(FTempFileLock);
    FTempFileIndex = 0;
  }
  return GetNextTempFile();
}

std::string TZuUserKeys::GetNextTempFile() {
  std::lock_guard<std::mutex> G(FTempFileLock);
  try {
    const int32_t Count = FCurrentUser->ReadInteger(C_TempFilesKey, C_NumberOfTempFiles, 0);
    while (FTempFileIndex < Count) {
      // Moves on before the read, so a slot that throws is not retried until GetFirstTempFile
      // rewinds. A file added behind the cursor waits for that too: once slots 1 and 2 of 3 are
      // emptied, a new file lands in slot 1, but the next call returns slot 3.
      ++FTempFileIndex;
      const std::string Name = SlotName(FTempFileIndex);
      const std::string Path = FCurrentUser->ReadString(C_TempFilesKey, Name, "");
      // Gaps are normal, since each returned slot is deleted and the count never shrinks; they
      // must not end the search.
      if (Path.empty()) continue;
      FCurrentUser->DeleteValue(C_TempFilesKey, Name);
      return Path;
    }
  } catch (const std::exception&) {
  }
  return {};
}

// ---- Attachment actions -----------------------------------------------------------------------

std::string TZuUserKeys::GetAttachAction(const std::string& Extension) {
  try {
    return FCurrentUser->ReadString(C_OpenAttachKey, Extension, "");
  } catch (const std::exception&) {
    return {};
  }
}

void TZuUserKeys::RememberAttachType(const std::string& Extension, const std::string& Action) {
  try {
    FCurrentUser->WriteString(C_OpenAttachKey, Extension, Action);
  } catch (const std::exception&) {
  }
}

// ---- Sound events -------------------------------------------------------------------------------

std::string TZuUserKeys::GetSoundFilename(const std::string& Label) {
  return FCurrentUser->ReadString(SoundKey(Label), "", "");
}

void TZuUserKeys::InitializeSoundEntries(const std::string& Label,
                                         const std::string& Description) {
  // An event still without a sound passes this test on each call and has its entries rewritten; a
  // chosen sound is left alone.
  if (!GetSoundFilename(Label).empty()) return;
  FCurrentUser->WriteString(C_EventLabelsKey + Label, "", Description);
  FCurrentUser->WriteString(C_SchemeKey, "", C_LumProductAbbreviation);
  FCurrentUser->WriteString(SoundKey(Label), "", "");
}

// ---- Facts of the platform --------------------------------------------------------------------

int32_t TZuUserKeys::GetMicrosoftIEVersion() {
  try {
    const std::string Version = FLocalMachine->ReadString(C_InternetExplorerKey, "Version", "");
    // Takes the first character alone: "6.0" gives 6, and a text that starts with no digit gives
    // 0.
    if (!Version.empty() && Version[0] >= '0' && Version[0] <= '9') return Version[0] - '0';
  } catch (const std::exception&) {
  }
  return 0;
}

int32_t TZuUserKeys::GetScreenDPI() {
  try {
    if (!FCurrentUser->KeyExists(C_WindowMetricsKey)) return C_DefaultDPI;
    return FCurrentUser->ReadInteger(C_WindowMetricsKey, "AppliedDPI", 0);
  } catch (const std::exception&) {
    return C_DefaultDPI;
  }
}
