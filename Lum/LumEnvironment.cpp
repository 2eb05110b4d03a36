#include "Lum/LumEnvironment.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include "Lum/LumException.h"
#include "Lum/LumFormat.h"
#include "Lum/LumLog.h"
#include "Lum/LumText.h"
#include "Lum/LumVersionInfo.h"
#include "Platform/PlatFolders.h"
#include "Platform/PlatSystem.h"

namespace {

std::mutex GLock;
std::atomic<TLumEnvironment*> GInstance{nullptr};
// The object being initialised and the thread doing it: code that initialisation calls (the
// layouts hook, which writes the configuration and may trace) asks for the environment again
// on the same thread and must get this object instead of waiting for itself.
TLumEnvironment* GBuilding = nullptr;
std::atomic<std::thread::id> GBuilder{};

std::mutex GHookLock;
std::function<void(const std::string&)> GLayoutsHook;
std::string GProgramFolderOverride;

// The title rule of the error report is the exception handler's.
std::string FormatReportTitle(const std::string& Title) {
  return TLumExceptionHandler::FormatReportTitle(Title);
}

// Copies the shipped layouts of one kind into a new Layouts folder; never overwrites.
void CopyLayouts(const std::filesystem::path& From, const std::filesystem::path& To,
                 const std::string& Ext) {
  std::error_code Ec;
  std::vector<std::filesystem::path> Files;
  for (std::filesystem::directory_iterator It(From, Ec), End; !Ec && It != End; It.increment(Ec))
    if (It->is_regular_file(Ec) && LumLowerAscii(It->path().extension().string()) == Ext)
      Files.push_back(It->path());
  std::sort(Files.begin(), Files.end());
  for (const auto& F : Files)
    std::filesystem::copy_file(F, To / F.filename(), std::filesystem::copy_options::skip_existing,
                               Ec);
}

}  // namespace

std::string TLumEnvironment::ShippedLayoutsFolder() {
  std::string ProgramFolder;
  {
    std::lock_guard<std::mutex> Guard(GHookLock);
    ProgramFolder = GProgramFolderOverride;
  }
  if (ProgramFolder.empty()) ProgramFolder = TPlatFolders::ProgramFolder();
  return (std::filesystem::path(ProgramFolder) / "Layouts").string();
}

TLumEnvironment& TLumEnvironment::Instance() {
  if (TLumEnvironment* E = GInstance.load(std::memory_order_acquire)) return *E;
  if (GBuilder.load() == std::this_thread::get_id() && GBuilding) return *GBuilding;
  std::lock_guard<std::mutex> Guard(GLock);
  if (TLumEnvironment* E = GInstance.load(std::memory_order_acquire)) return *E;
  TLumEnvironment* E = new TLumEnvironment();
  GBuilding = E;
  GBuilder.store(std::this_thread::get_id());
  try {
    E->Initialize();
  } catch (...) {
    // Initialisation reports nothing: a log writer fails later when its folder is missing.
  }
  GBuilder.store(std::thread::id());
  GBuilding = nullptr;
  GInstance.store(E, std::memory_order_release);
  return *E;
}

void TLumEnvironment::FreeSingleton() {
  std::lock_guard<std::mutex> Guard(GLock);
  delete GInstance.exchange(nullptr);
}

void TLumEnvironment::SetLayoutsSettingHook(std::function<void(const std::string&)> Hook) {
  std::lock_guard<std::mutex> Guard(GHookLock);
  GLayoutsHook = std::move(Hook);
}

void TLumEnvironment::SetProgramFolderOverride(const std::string& Folder) {
  std::lock_guard<std::mutex> Guard(GHookLock);
  GProgramFolderOverride = Folder;
}

void TLumEnvironment::Initialize() {
  // Version of the running executable.
  try {
    TVersionInfo Version(TPlatFolders::ExecutableFile());
    if (Version.Valid()) {
      FFileVersion = LumTrim(Version.GetVerValue("FileVersion"));
      TLongVersion Long = Version.GetFileLongVersion();
      if (FFileVersion.empty()) FFileVersion = LongVersionToString(Long);
      FMajorVersion = Long.MS >> 16;
      FMinorVersion = Long.MS & 0xFFFF;
      FMajorBuild = Long.LS >> 16;
      FMinorBuild = Long.LS & 0xFFFF;
    }
  } catch (...) {
  }

  try {
    FComputerName = TPlatSystem::HostName();
  } catch (...) {
  }

  try {
    FLocalAppDataPath = TPlatFolders::LocalAppData(true);
  } catch (...) {
    // The folder cannot be made; keep its name, so the log writers report the failure.
    try {
      FLocalAppDataPath = TPlatFolders::LocalAppData(false);
    } catch (...) {
    }
  }

  FCompanyDataPath = FLocalAppDataPath + "/" + "Morva";
  FBtrieve615BackupPath = FCompanyDataPath + "/" + "Btrieve-615";
  FProductDataPath = Format("%s/%s/%d.0", {FCompanyDataPath, "KEP Vazo", FMajorVersion});
  FLogDataPath = FProductDataPath + "/Logs";
  FLayoutsDataPathNew = FProductDataPath + "/Layouts";

  // The error log is known before anything below runs: the layouts hook writes the settings,
  // and an error it meets (a read-only or full settings folder) is logged on this thread while
  // the environment is still being built.
  std::error_code Ec;
  if (!std::filesystem::exists(FLogDataPath, Ec))
    std::filesystem::create_directories(FLogDataPath, Ec);
  FErrorLog = FLogDataPath + "/Error.log";
  FErrorLogOld = FLogDataPath + TLumLog::OldLogFilename("/Error.log");

  std::function<void(const std::string&)> Hook;
  {
    std::lock_guard<std::mutex> Guard(GHookLock);
    Hook = GLayoutsHook;
  }
  if (Hook) {
    try {
      Hook(FLayoutsDataPathNew);
    } catch (...) {
    }
  }

  if (!std::filesystem::exists(FLayoutsDataPathNew, Ec)) {
    std::filesystem::create_directories(FLayoutsDataPathNew, Ec);
    if (!Ec) {
      try {
        const std::filesystem::path Shipped = ShippedLayoutsFolder();
        CopyLayouts(Shipped, FLayoutsDataPathNew, ".bar");
        CopyLayouts(Shipped, FLayoutsDataPathNew, ".cfg");
      } catch (...) {
      }
    }
  }
}

void TLumEnvironment::AddUserInfo(const std::string& Title, const std::string& Data,
                                  bool OnlyIfNew) {
  if (OnlyIfNew)
    for (const std::string& T : FUserInfoTitles)
      if (LumSameTextNoCase(T, Title)) return;
  FUserInfoTitles.push_back(Title);
  FUserInfoData.push_back(Data);
}

void TLumEnvironment::ClearUserInfo() {
  FUserInfoTitles.clear();
  FUserInfoData.clear();
}

std::string TLumEnvironment::GetUserInfo(int Index) const {
  if (Index < 0 || Index >= GetUserInfoCount()) return {};
  return FormatReportTitle(FUserInfoTitles[size_t(Index)]) + FUserInfoData[size_t(Index)];
}
