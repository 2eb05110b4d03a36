#include "Platform/Outlook/PlatOutlook.h"

#include <filesystem>
#include <mutex>
#include <sstream>

#include "Platform/Mapi/PlatMapiProfile.h"
#include "Platform/Mapi/PlatMapiValue.h"
#include "Platform/PlatAtomicFile.h"
#include "Platform/PlatFolders.h"
#include "Platform/PlatText.h"

namespace {

// Guards the pointer GInstance itself; calls on the object it points to run without it.
std::mutex GInstanceLock;
std::unique_ptr<TPlatOutlookInstallation> GInstance;

// The registrations an installer of the stand-in would have written.
struct TStandInValue {
  TePlatOutlookRoot Root;
  const char* Key;
  const char* Name;
};

std::string LocalServerKey() { return std::string("CLSID\\") + C_PlatOutlookClassId + "\\LocalServer32"; }

// A key that StandInKey lists may have no value here, so this can return nothing for a key that
// KeyExists affirms, such as "SOFTWARE\Microsoft\Office".
std::optional<std::string> StandInText(TePlatOutlookRoot Root, const std::string& Key, const std::string& Name) {
  auto Is = [&](const std::string& K, const char* N) {
    return TPlatText::SameIgnoringCase(Key, K) && TPlatText::SameIgnoringCase(Name, N);
  };
  if (Root == porClassesRoot) {
    if (Is("Outlook.Application\\CLSID", "")) return std::string(C_PlatOutlookClassId);
    if (Is(LocalServerKey(), "")) return TPlatOutlookStandIn::ExecutableFile();
    return std::nullopt;
  }
  if (Is("SOFTWARE\\Microsoft\\Office\\16.0\\Outlook", "Bitness")) return std::string("x64");
  if (Is("Software\\Clients\\Mail", "")) return std::string("Microsoft Outlook");
  if (Is("Software\\Clients\\Mail\\Microsoft Outlook", "")) return std::string("Microsoft Outlook");
  return std::nullopt;
}

bool StandInKey(TePlatOutlookRoot Root, const std::string& Key) {
  // Every parent of a registered key exists too.
  static const char* const ClassesRoot[] = {"Outlook.Application", "Outlook.Application\\CLSID", "CLSID"};
  static const char* const Machine[] = {
      "SOFTWARE", "SOFTWARE\\Microsoft", "SOFTWARE\\Microsoft\\Office", "SOFTWARE\\Microsoft\\Office\\16.0",
      "SOFTWARE\\Microsoft\\Office\\16.0\\Outlook", "Software\\Clients", "Software\\Clients\\Mail",
      "Software\\Clients\\Mail\\Microsoft Outlook"};
  if (Root == porClassesRoot) {
    for (const char* K : ClassesRoot)
      if (TPlatText::SameIgnoringCase(Key, K)) return true;
    // Cutting the server key at its last backslash gives "CLSID\" and the class id, so both the
    // key and its parent follow C_PlatOutlookClassId.
    std::string Server = LocalServerKey();
    return TPlatText::SameIgnoringCase(Key, Server) ||
           TPlatText::SameIgnoringCase(Key, Server.substr(0, Server.rfind('\\')));
  }
  for (const char* K : Machine)
    if (TPlatText::SameIgnoringCase(Key, K)) return true;
  return false;
}

// The name becomes one folder in a path, so it must not leave the profiles folder: "../x" fails on
// the slash, ".." on the leading dot, and a zero byte would cut the path short in C file calls.
void CheckProfileName(const std::string& ProfileName) {
  if (ProfileName.empty() || ProfileName.find('/') != std::string::npos || ProfileName[0] == '.' ||
      ProfileName.find('\0') != std::string::npos)
    throw EPlatError("Invalid profile name \"" + ProfileName + "\"");
}

}  // namespace

TPlatOutlookInstallation& TPlatOutlookInstallation::Instance() {
  std::lock_guard<std::mutex> Guard(GInstanceLock);
  if (!GInstance) GInstance = std::make_unique<TPlatOutlookStandIn>();
  return *GInstance;
}

// The old object is destroyed here, so no reference obtained from Instance may be kept across this
// call.
void TPlatOutlookInstallation::SetInstance(std::unique_ptr<TPlatOutlookInstallation> Installation) {
  std::lock_guard<std::mutex> Guard(GInstanceLock);
  GInstance = std::move(Installation);
}

bool TPlatOutlookStandIn::KeyExists(TePlatOutlookRoot Root, const std::string& Key) {
  if (Root == porLocalMachine && TPlatRegistry::KeyExists(prrLocalMachine, Key)) return true;
  return StandInKey(Root, Key);
}

std::optional<TPlatRegValue> TPlatOutlookStandIn::ReadValue(TePlatOutlookRoot Root, const std::string& Key,
                                                            const std::string& Name) {
  if (Root == porLocalMachine) {
    if (auto Value = TPlatRegistry::ReadValue(prrLocalMachine, Key, Name)) return Value;
  }
  if (auto Text = StandInText(Root, Key, Name)) return TPlatRegValue::String(*Text);
  return std::nullopt;
}

void TPlatOutlookStandIn::WriteValue(TePlatOutlookRoot Root, const std::string& Key, const std::string& Name,
                                     const TPlatRegValue& Value) {
  if (Root != porLocalMachine) throw EPlatError("The classes root cannot be written");
  TPlatRegistry::WriteValue(prrLocalMachine, Key, Name, Value);
}

bool TPlatOutlookStandIn::FileExists(const std::string& FileName) {
  if (FileName == ExecutableFile()) return true;
  // With an error code the query does not throw on file system errors, so a path that cannot be
  // examined counts as not a file.
  std::error_code Ec;
  return std::filesystem::is_regular_file(FileName, Ec);
}

bool TPlatOutlookStandIn::ReadFileVersion(const std::string& FileName, TPlatFileVersion& Version) {
  // Files here carry no version resources; the stand-in's executable answers its own.
  if (FileName != ExecutableFile()) return false;
  Version = C_PlatOutlookVersion;
  return true;
}

std::vector<std::u16string> TPlatOutlookStandIn::ReadCategories(const std::string& ProfileName) {
  TPlatAtomicFile File(CategoryFile(ProfileName));
  std::istringstream In(File.Load());
  std::vector<std::u16string> List;
  std::string Line;
  while (std::getline(In, Line)) {
    if (!Line.empty() && Line.back() == '\r') Line.pop_back();
    std::string_view Name = TPlatText::Trim(Line);
    if (!Name.empty()) List.push_back(TPlatMapiValue::ToUtf16(Name));
  }
  return List;
}

void TPlatOutlookStandIn::AddCategory(const std::string& ProfileName, const std::u16string& Name) {
  std::string Text = TPlatMapiValue::ToUtf8(Name);
  std::string_view Trimmed = TPlatText::Trim(Text);
  // A line break would split the name into two categories.
  if (Trimmed.empty() || Trimmed.find_first_of("\r\n") != std::string_view::npos) return;
  TPlatAtomicFile File(CategoryFile(ProfileName), true);
  // The lock is taken before Load so that the duplicate check and Save work on the same list,
  // without another holder of the lock changing it in between.
  File.Lock();
  try {
    std::string Old = File.Load();
    std::istringstream In(Old);
    std::string Line;
    while (std::getline(In, Line)) {
      if (!Line.empty() && Line.back() == '\r') Line.pop_back();
      // ASCII case is ignored, as Outlook's category names compare.
      if (TPlatText::SameIgnoringCase(TPlatText::Trim(Line), Trimmed)) {
        File.Unlock();
        return;
      }
    }
    // A last line without a line break is closed first: "Red" plus "Blue" becomes "Red\nBlue\n"
    // and not "RedBlue\n".
    if (!Old.empty() && Old.back() != '\n') Old += '\n';
    File.Save(Old + std::string(Trimmed) + "\n");
  } catch (...) {
    File.Unlock();
    throw;
  }
  File.Unlock();
}

// A replacement installation that does not override this refuses removal with an error instead of
// passing over the request.
void TPlatOutlookInstallation::RemoveCategory(const std::string&, const std::u16string&) {
  throw EPlatError("The master category list cannot be changed.");
}

void TPlatOutlookStandIn::RemoveCategory(const std::string& ProfileName, const std::u16string& Name) {
  std::string Text = TPlatMapiValue::ToUtf8(Name);
  std::string_view Trimmed = TPlatText::Trim(Text);
  if (Trimmed.empty()) return;
  TPlatAtomicFile File(CategoryFile(ProfileName), true);
  File.Lock();
  try {
    std::string Old = File.Load();
    std::istringstream In(Old);
    std::string Line, Kept;
    bool Removed = false;
    while (std::getline(In, Line)) {
      // The comparison uses a copy without the CR, while the line itself is kept as read, so
      // entries that stay keep their spacing and CR. Removing "BLUE" from "Red\nblue\nBlue\n"
      // leaves "Red\n".
      std::string Bare = Line;
      if (!Bare.empty() && Bare.back() == '\r') Bare.pop_back();
      if (TPlatText::SameIgnoringCase(TPlatText::Trim(Bare), Trimmed)) {
        Removed = true;
        continue;
      }
      Kept += Line + "\n";
    }
    if (Removed) File.Save(Kept);
  } catch (...) {
    File.Unlock();
    throw;
  }
  File.Unlock();
}

std::string TPlatOutlookStandIn::ExecutableFile() { return TPlatFolders::ProgramFolder() + "/OUTLOOK.EXE"; }

std::string TPlatOutlookStandIn::CategoryFile(const std::string& ProfileName) {
  CheckProfileName(ProfileName);
  return TPlatMapiProfile::ProfilesFolder() + "/" + ProfileName + "/Categories.txt";
}
