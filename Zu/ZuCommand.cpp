#include "Zu/ZuCommand.h"

#include <elf.h>
#include <glob.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <system_error>

#include "Lum/LumEnvironment.h"
#include "Lum/LumException.h"
#include "Lum/LumFormat.h"
#include "Lum/LumLog.h"
#include "Lum/LumTimestamp.h"
#include "Lum/LumUtils.h"
#include "Platform/PlatError.h"
#include "Platform/PlatFolders.h"
#include "Platform/PlatNamedLock.h"
#include "Platform/PlatProcess.h"
#include "Platform/PlatRegistry.h"
#include "Platform/PlatText.h"
#include "Zu/ZuCatalogRegistry.h"
#include "Zu/ZuConfiguration.h"
#include "Zu/ZuRunParameters.h"
#include "ntsecurity/FilSecur.h"
#include "ntsecurity/NTCommon.h"
#include "ntsecurity/NTException.h"
#include "ntsecurity/RegSecur.h"

namespace fs = std::filesystem;

std::atomic<bool> RestartUsingMutex{false};

namespace {

constexpr char rsAllCatalogsRemoved[] = "All catalogs removed.";
constexpr char rsSomeFilesRemain[] =
    "All catalogs removed, but some other files exist and were not deleted.";
constexpr char rsRemovalError[] = "An error occurred during removal processing";
constexpr char rsProcessId[] = "ProcessId %u";

// The older database engine's keys and the value that names its home folder.
constexpr char C_BtrieveKey[] = "Software\\Btrieve Technologies";
constexpr char C_BtrieveKey64[] = "Software\\Wow6432Node\\Btrieve Technologies";
constexpr char C_BtrieveSettings[] =
    "Microkernel Workstation Engine\\Version  6.15\\Settings";  // two blanks before 6.15
// Read, write, execute, delete and synchronise: the engine's change rights, which become rwx.
constexpr uint32_t C_BtrieveChangeRights = 0xE01101BF;

// ---- Restart guard ------------------------------------------------------------------------------

// Days from 1899-12-30 to 1970-01-01.
constexpr double C_UnixEpochDays = 25569.0;

double LocalNow() {
  timespec Now{};
  clock_gettime(CLOCK_REALTIME, &Now);
  std::tm Local{};
  time_t Seconds = Now.tv_sec;
  localtime_r(&Seconds, &Local);
  // The local wall-clock time as if it were UTC gives the local date-time's days.
  const double LocalSeconds = double(timegm(&Local)) + double(Now.tv_nsec) / 1e9;
  return C_UnixEpochDays + LocalSeconds / 86400.0;
}

// ---- IsLibraryInPath ---------------------------------------------------------------------------

// The ELF class and machine of this process, read from its own executable, so that a library
// of another architecture (which the dynamic linker would skip) is not taken.
struct TElfKind {
  unsigned char Class = 0;
  uint16_t Machine = 0;
  bool Valid = false;
};

TElfKind ReadElfKind(const std::string& FileName) {
  TElfKind Kind;
  std::ifstream In(FileName, std::ios::binary);
  unsigned char Header[20] = {};
  if (!In.read(reinterpret_cast<char*>(Header), sizeof(Header))) return Kind;
  if (std::memcmp(Header, ELFMAG, SELFMAG) != 0) return Kind;
  Kind.Class = Header[EI_CLASS];
  // e_machine follows e_type at offset 18 in both classes, in the file's byte order.
  if (Header[EI_DATA] == ELFDATA2LSB)
    Kind.Machine = uint16_t(Header[18] | (Header[19] << 8));
  else
    Kind.Machine = uint16_t((Header[18] << 8) | Header[19]);
  Kind.Valid = true;
  return Kind;
}

const TElfKind& OwnElfKind() {
  static const TElfKind Kind = ReadElfKind("/proc/self/exe");
  return Kind;
}

bool IsLoadableLibrary(const fs::path& File) {
  std::error_code Ec;
  if (!fs::is_regular_file(File, Ec)) return false;
  if (access(File.c_str(), R_OK) != 0) return false;
  const TElfKind Kind = ReadElfKind(File.string());
  if (!Kind.Valid) return false;
  const TElfKind& Own = OwnElfKind();
  return !Own.Valid || (Kind.Class == Own.Class && Kind.Machine == Own.Machine);
}

void AddFolder(std::vector<std::string>& Folders, std::set<std::string>& Seen,
               const std::string& Folder) {
  if (Folder.empty() || Folder[0] != '/') return;
  std::string Normal = fs::path(Folder).lexically_normal().string();
  while (Normal.size() > 1 && Normal.back() == '/') Normal.pop_back();
  std::error_code Ec;
  if (!fs::is_directory(Normal, Ec)) return;
  if (Seen.insert(Normal).second) Folders.push_back(Normal);
}

// Reads one configuration file of the dynamic linker: folder names separated by blanks, commas
// or colons, "#" comments, "include <pattern>" lines (a relative pattern is taken relative to
// the file's folder) and "hwcap" lines, which name no folder.
void ReadLdSoConf(const std::string& FileName, int Depth, std::vector<std::string>& Folders,
                  std::set<std::string>& Seen) {
  if (Depth > 8) return;  // an include loop
  std::ifstream In(FileName);
  std::string Line;
  while (std::getline(In, Line)) {
    if (size_t Hash = Line.find('#'); Hash != std::string::npos) Line.erase(Hash);
    std::istringstream Words(Line);
    std::string First;
    if (!(Words >> First)) continue;
    if (First == "include") {
      std::string Pattern;
      while (Words >> Pattern) {
        if (Pattern[0] != '/') Pattern = (fs::path(FileName).parent_path() / Pattern).string();
        glob_t Found{};
        if (glob(Pattern.c_str(), 0, nullptr, &Found) == 0) {
          for (size_t I = 0; I < Found.gl_pathc; ++I)
            ReadLdSoConf(Found.gl_pathv[I], Depth + 1, Folders, Seen);
        }
        globfree(&Found);
      }
      continue;
    }
    if (First == "hwcap") continue;
    std::string Rest = First;
    std::string Word;
    while (Words >> Word) Rest += " " + Word;
    std::string Folder;
    for (char C : Rest + " ") {
      if (C == ' ' || C == '\t' || C == ',' || C == ':') {
        AddFolder(Folders, Seen, Folder);
        Folder.clear();
      } else {
        Folder += C;
      }
    }
  }
}

// ---- DeleteAllCatalogs -------------------------------------------------------------------------

std::mutex GProviderLock;
TfZuCatalogFileNames GProvider;

[[noreturn]] void RaiseDeleteFailed(const fs::path& File, const std::error_code& Ec) {
  throw ELumError(Format("The file \"%s\" cannot be deleted: %s", {File.string(), Ec.message()}));
}

// Deletes File when it is there as a file or a link (a link itself, never its target). A folder
// of that name is not ours: it stays.
void DeleteCatalogFile(const fs::path& File) {
  std::error_code Ec;
  const fs::file_status Status = fs::symlink_status(File, Ec);
  if (Ec || !fs::exists(Status)) return;
  if (fs::is_directory(Status)) return;
  if (!fs::remove(File, Ec) && Ec) RaiseDeleteFailed(File, Ec);
}

// True for a real folder, not a link to one: a link below the catalog folder could lead
// anywhere, so nothing is deleted through it.
bool IsRealFolder(const fs::path& Folder) {
  std::error_code Ec;
  return fs::is_directory(fs::symlink_status(Folder, Ec));
}

// Removes the folder when it is a real folder and empty.
void RemoveFolderWhenEmpty(const fs::path& Folder) {
  if (!IsRealFolder(Folder)) return;
  std::error_code Ec;
  fs::remove(Folder, Ec);  // fails, and so keeps the folder, when anything is left in it
}

// A message-note file: an id of eight digits, the first not 0, with ".note" or ".temp".
bool IsNoteFileName(const std::string& Name) {
  if (Name.size() != 13 || Name[0] < '1' || Name[0] > '9') return false;
  for (size_t I = 1; I < 8; ++I)
    if (Name[I] < '0' || Name[I] > '9') return false;
  const std::string_view Ext(Name.data() + 8, 5);
  return TPlatText::SameIgnoringCase(Ext, ".note") || TPlatText::SameIgnoringCase(Ext, ".temp");
}

// The catalog's databases leave SQLite's journal files beside them.
std::vector<std::string> WithJournalFiles(const std::vector<std::string>& Names) {
  std::vector<std::string> All;
  for (const std::string& Name : Names) {
    All.push_back(Name);
    if (Name.size() > 3 && TPlatText::SameIgnoringCase(Name.substr(Name.size() - 3), ".db")) {
      All.push_back(Name + "-wal");
      All.push_back(Name + "-shm");
      All.push_back(Name + "-journal");
    }
  }
  return All;
}

// A registered folder as an absolute, normalised path; refuses a relative one, which would
// depend on the current folder.
fs::path RegisteredFolder(const std::string& Folder, const std::string& CatalogName) {
  fs::path Path(Folder);
  if (!Path.is_absolute())
    throw ELumError(Format("The folder \"%s\" of the catalog \"%s\" is not an absolute path.",
                           {Folder, CatalogName}));
  Path = Path.lexically_normal();
  if (Path.has_relative_path() && !Path.has_filename()) Path = Path.parent_path();
  return Path;
}

// ---- Commands ----------------------------------------------------------------------------------

TZuCommandResult CmdIsLibraryInPath(const TZuRunParameters& Params) {
  TZuCommandResult R;
  R.Message = ZuFindLibrary(Params.ParamStr(3), ZuLibrarySearchFolders());
  R.Status = R.Message.empty() ? 0 : 1;
  return R;
}

TZuCommandResult CmdIsProcessRunning(const TZuRunParameters& Params) {
  TZuCommandResult R;
  const uint32_t Pid = GetProcessId(Params.ParamStr(3));
  if (Pid != 0) {
    R.Status = 1;
    R.Message = Format(rsProcessId, {Pid});
  } else {
    R.Status = 0;
  }
  return R;
}

TZuCommandResult CmdDeleteAllCatalogs(const TZuRunParameters&) {
  TZuCommandResult R{0, rsAllCatalogsRemoved};
  auto Failed = [&R](const std::exception& E) {
    R.Status = 2;
    R.Message = Format("%s (%s)", {rsRemovalError, E.what()});
  };

  std::vector<std::string> Names;
  try {
    TZuCatalogRegistry::Instance().GetCatalogNames(Names);
  } catch (const std::exception&) {
    Names.clear();
  }
  // Each outcome that sets a status replaces the one before; a later success keeps it.
  for (const std::string& Name : Names) {
    try {
      if (!DeleteCatalogPrimitive(Name)) R = {1, rsSomeFilesRemain};
    } catch (const std::exception& E) {
      Failed(E);
    }
  }
  try {
    if (!DeleteProgramDataFolders()) R = {1, rsSomeFilesRemain};
  } catch (const std::exception& E) {
    Failed(E);
  }
  return R;
}

// The account that the engine's keys, folder and files are opened to: Authenticated Users
// (S-1-5-11), which is the group "users" here. Raises with the system's text when it has no
// account.
std::string AuthenticatedUsersName() {
  std::string Name, Domain;
  if (!LookupAccountSidLocal(MakeSid(5, {11}), Name, Domain))
    RaiseException(GetLastErrorString(NTGetLastError()), NTGetLastError());
  // The domain-qualified name: a bare "users" could also be a user's name.
  return GetFullName(Domain, Name);
}

// Grants Account rwx on the folder (inherited by what is made in it) or on the file. A file
// system without ACLs is left as it is: its mode bits are never widened instead.
void OpenUpEngineFile(const std::string& Path, bool IsFolder, const std::string& Account) {
  TNTFileSecurity Security;
  Security.SetFileName(Path);
  if (!Security.FileSystemTakesAcls()) {
    TLumLog::WriteLogFileNoMax("SetBtrieveSecurity: " + Path + " takes no ACLs; left as it is");
    return;
  }
  Security.AccessList();
  const TAceFlags Flags = IsFolder ? TAceFlags{acfObjInherit, acfContainer} : TAceFlags{acfObjInherit};
  Security.FAccessList->Grant(Account, C_BtrieveChangeRights, Flags);
}

// Grants Account full control on the key and, depth first, on every key below it.
void GrantKeyTree(const std::string& Key, const std::string& Account) {
  TNTRegSecurity Security;
  Security.SetRootKey(HKEY_LOCAL_MACHINE_);
  Security.SetCurrentPath(Key);
  TNTFileSecurity RootFile;
  RootFile.SetFileName(Security.ObjectPath());
  if (RootFile.FileSystemTakesAcls()) {
    Security.AccessList();
    Security.FAccessList->Grant(Account, kamFullControl, {acfObjInherit, acfContainer});
  }
  for (const std::string& Sub : TPlatRegistry::SubKeyNames(prrLocalMachine, Key))
    GrantKeyTree(Key + "\\" + Sub, Account);
}

TZuCommandResult CmdSetBtrieveSecurity(const TZuRunParameters& Params) {
  TZuCommandResult R{0, Params.CommandLine()};
  try {
    const bool Key1 = SetRegistryPermissions("MACHINE", C_BtrieveKey);
    const bool Key2 = SetRegistryPermissions("MACHINE", C_BtrieveKey64);
    const bool RegistryDone = Key1 || Key2;
    std::string Account;
    if (!RegistryDone) Account = AuthenticatedUsersName();
    auto NeedAccount = [&Account]() -> const std::string& {
      if (Account.empty()) Account = AuthenticatedUsersName();
      return Account;
    };
    std::string Home;
    for (const char* Key : {C_BtrieveKey, C_BtrieveKey64}) {
      if (!TPlatRegistry::KeyExists(prrLocalMachine, Key)) continue;
      if (!RegistryDone) GrantKeyTree(Key, NeedAccount());
      const auto Value = TPlatRegistry::ReadValue(
          prrLocalMachine, std::string(Key) + "\\" + C_BtrieveSettings, "Home Directory");
      if (Value && (Value->Kind == prkString || Value->Kind == prkExpandString)) Home = Value->Text;
    }
    // A folder of three characters or fewer is a drive's root (or nothing): never opened up.
    if (Home.size() > 3) {
      std::error_code Ec;
      fs::create_directories(Home, Ec);
      if (Ec) RaiseException(GetLastErrorString(Ec.value()), Ec.value());
      OpenUpEngineFile(Home, true, NeedAccount());
      for (const char* Name : {"MKDEWE.TRN", "MKDEMSG.LOG"}) {
        const std::string File = (fs::path(Home) / Name).string();
        if (fs::exists(File)) OpenUpEngineFile(File, false, NeedAccount());
      }
    }
  } catch (const std::exception& E) {
    R = {1, E.what()};
  }
  return R;
}

const std::vector<TZuCommand> GCommands = {
    {"IsLibraryInPath", 3, CmdIsLibraryInPath},
    {"IsProcessRunning", 3, CmdIsProcessRunning},
    {"DeleteAllCatalogs", 2, CmdDeleteAllCatalogs},
    {"SetBtrieveSecurity", 2, CmdSetBtrieveSecurity},
};

bool MapRoot(const std::string& RootName, TePlatRegRoot& Root) {
  if (TPlatText::SameIgnoringCase(RootName, "MACHINE")) {
    Root = prrLocalMachine;
    return true;
  }
  if (TPlatText::SameIgnoringCase(RootName, "USERS") ||
      TPlatText::SameIgnoringCase(RootName, "ROOT"))
    return false;
  Root = prrCurrentUser;
  return true;
}

}  // namespace

// ---- Restart guard ------------------------------------------------------------------------------

TZuRestartGuard::TZuRestartGuard(TClock Clock, TStarter Starter, std::string Executable)
    : FClock(std::move(Clock)), FStarter(std::move(Starter)), FExecutable(std::move(Executable)) {
  if (!FClock) FClock = LocalNow;
  if (!FStarter) FStarter = [](const std::vector<std::string>& Argv) {
    return TPlatProcess::Start(Argv);
  };
}

TZuRestartGuard::~TZuRestartGuard() = default;

std::string TZuRestartGuard::MakeID(double LocalDateTime) {
  return "KP8" + LumFormatDateTime("ddddd tt", LocalDateTime);
}

bool TZuRestartGuard::Start() {
  FID = MakeID(FClock());
  try {
    FMutexHandle = std::make_unique<TPlatNamedLock>(FID);
    return FMutexHandle->Acquire(0);
  } catch (const std::exception&) {
    // Only a start of the same name that holds the lock stops this one.
    FMutexHandle.reset();
    return true;
  }
}

int TZuRestartGuard::Finish() {
  if (FFinished) return 0;
  FFinished = true;
  if (FMutexHandle && FMutexHandle->Held()) FMutexHandle->Release();
  FMutexHandle.reset();
  if (!RestartUsingMutex) return 0;
  std::string Executable = FExecutable;
  if (Executable.empty()) {
    try {
      Executable = TPlatFolders::ExecutableFile();
    } catch (const std::exception&) {
      return -1;
    }
  }
  try {
    const int Pid = FStarter({Executable});
    return Pid > 0 ? Pid : -1;
  } catch (const std::exception&) {
    return -1;
  }
}

// ---- Command mode -------------------------------------------------------------------------------

const std::vector<TZuCommand>& ZuCommandTable() { return GCommands; }

TZuCommandResult RunCommand(const TZuRunParameters& Params) {
  TZuCommandResult Result{-1, Params.CommandLine()};
  const std::string Name = Params.ParamStr(2);
  for (const TZuCommand& Command : GCommands) {
    if (!TPlatText::SameIgnoringCase(Name, Command.Name)) continue;
    if (Params.ParamCount() < Command.MinParamCount) continue;
    try {
      Result = Command.Run(Params);
    } catch (const std::exception& E) {
      Result = {2, E.what()};
    } catch (...) {
      Result = {2, "Unknown error"};
    }
    break;
  }
  return Result;
}

void ExecuteCommand() {
  if (!Configuration || !RunParameters)
    throw ELumException("The command mode needs the configuration and the run parameters.");
  const TZuCommandResult Result = RunCommand(*RunParameters);
  Configuration->UninstallStatus().SetAsInteger(Result.Status);
  Configuration->UninstallStatusMsg().SetAsString(Result.Message);
  Configuration->Write();
}

// ---- IsLibraryInPath ---------------------------------------------------------------------------

std::vector<std::string> ZuLibrarySearchFolders(const std::string& LdSoConf) {
  std::vector<std::string> Folders;
  std::set<std::string> Seen;
  if (const char* Path = std::getenv("LD_LIBRARY_PATH")) {
    std::string Folder;
    for (const char* P = Path;; ++P) {
      if (*P == ':' || *P == ';' || *P == '\0') {
        AddFolder(Folders, Seen, Folder);
        Folder.clear();
        if (*P == '\0') break;
      } else {
        Folder += *P;
      }
    }
  }
  ReadLdSoConf(LdSoConf, 0, Folders, Seen);
  for (const char* Default : {"/lib", "/usr/lib"}) AddFolder(Folders, Seen, Default);
  if (sizeof(void*) == 8) {
    for (const char* Default : {"/lib64", "/usr/lib64"}) AddFolder(Folders, Seen, Default);
  }
  return Folders;
}

std::string ZuFindLibrary(const std::string& Name, const std::vector<std::string>& Folders) {
  if (Name.empty()) return {};
  std::error_code Ec;
  if (Name.find('/') != std::string::npos) {
    const fs::path Path = fs::absolute(Name, Ec).lexically_normal();
    if (Ec) return {};
    return IsLoadableLibrary(Path) ? Path.string() : std::string();
  }
  for (const std::string& Folder : Folders) {
    const fs::path Path = fs::path(Folder) / Name;
    if (IsLoadableLibrary(Path)) return Path.string();
  }
  return {};
}

// ---- DeleteAllCatalogs -------------------------------------------------------------------------

void SetZuCatalogFileNamesProvider(TfZuCatalogFileNames Provider) {
  std::lock_guard<std::mutex> Guard(GProviderLock);
  GProvider = std::move(Provider);
}

bool DeleteCatalogPrimitive(const std::string& CatalogName) {
  TZuCatalogRegistry& Registry = TZuCatalogRegistry::Instance();
  TfZuCatalogFileNames Provider;
  {
    std::lock_guard<std::mutex> Guard(GProviderLock);
    Provider = GProvider;
  }
  if (!Provider) throw ELumError("The names of the catalog files are not known.");
  const TZuCatalogFileNames Names = Provider();

  bool Result = true;
  const std::string Registered = Registry.GetCatalogPath(CatalogName);
  if (!Registered.empty()) {
    const fs::path Folder = RegisteredFolder(Registered, CatalogName);
    if (IsRealFolder(Folder)) {
      for (const std::string& Name : WithJournalFiles(Names.CatalogFiles))
        DeleteCatalogFile(Folder / Name);

      const std::string RegisteredBackup = Registry.GetCatalogPathBackup(CatalogName);
      const fs::path Backup = RegisteredBackup.empty()
                                  ? Folder / "Backup"
                                  : RegisteredFolder(RegisteredBackup, CatalogName);
      if (IsRealFolder(Backup)) {
        for (const std::string& Name : WithJournalFiles(Names.BackupFiles))
          DeleteCatalogFile(Backup / Name);
        RemoveFolderWhenEmpty(Backup);
      }

      const fs::path Notes = Folder / "Notes";
      if (IsRealFolder(Notes)) {
        std::error_code Ec;
        std::vector<fs::path> NoteFiles;
        for (fs::directory_iterator It(Notes, Ec), End; !Ec && It != End; It.increment(Ec)) {
          if (IsNoteFileName(It->path().filename().string())) NoteFiles.push_back(It->path());
        }
        for (const fs::path& File : NoteFiles) DeleteCatalogFile(File);
        RemoveFolderWhenEmpty(Notes);
      }
      RemoveFolderWhenEmpty(Folder / "Backup");
      RemoveFolderWhenEmpty(Folder / "Cache");
      RemoveFolderWhenEmpty(Folder);
      std::error_code Ec;
      Result = !fs::exists(fs::symlink_status(Folder, Ec));
    }
  }
  Registry.RemoveCatalog(CatalogName);
  return Result;
}

namespace {

bool SameFileBytes(const fs::path& A, const fs::path& B) {
  std::error_code Ec;
  if (fs::file_size(A, Ec) != fs::file_size(B, Ec) || Ec) return false;
  std::ifstream InA(A, std::ios::binary), InB(B, std::ios::binary);
  if (!InA || !InB) return false;
  return std::equal(std::istreambuf_iterator<char>(InA), std::istreambuf_iterator<char>(),
                    std::istreambuf_iterator<char>(InB), std::istreambuf_iterator<char>());
}

// The copies the program made of its shipped layouts when it made the Layouts folder: a file of
// the same name and the same bytes as one in the program's Layouts. The user's own layouts, and
// a shipped one the user changed, stay.
void RemoveShippedLayoutCopies(const std::string& Folder) {
  std::error_code Ec;
  for (fs::directory_iterator It(TLumEnvironment::ShippedLayoutsFolder(), Ec), End;
       !Ec && It != End; It.increment(Ec)) {
    std::error_code FileEc;
    if (!It->is_regular_file(FileEc)) continue;
    const fs::path Copy = fs::path(Folder) / It->path().filename();
    if (SameFileBytes(It->path(), Copy)) fs::remove(Copy, FileEc);
  }
}

}  // namespace

bool DeleteProgramDataFolders() {
  const TLumEnvironment& Env = TLumEnvironment::Instance();
  DeleteFolderAndContents(Env.FLogDataPath);
  // Every start makes the Layouts folder with copies of the shipped layouts; holding only those,
  // it alone would keep the data folder.
  RemoveShippedLayoutCopies(Env.FLayoutsDataPathNew);
  RemoveFolderWhenEmpty(Env.FLayoutsDataPathNew);

  std::string Path = Env.FProductDataPath;
  if (Env.FLocalAppDataPath.empty() || Path.size() <= Env.FLocalAppDataPath.size()) return true;
  for (;;) {
    std::error_code Ec;
    // Only an empty folder is removed; a folder that is gone already is as good as removed.
    const bool Removed = fs::remove(Path, Ec) || !Ec;
    if (!Removed) return Path.size() <= Env.FCompanyDataPath.size();
    const size_t Slash = Path.rfind('/');
    if (Slash == std::string::npos) return true;
    Path.erase(Slash);
    if (Path.size() <= Env.FLocalAppDataPath.size()) return true;
  }
}

// ---- SetBtrieveSecurity ------------------------------------------------------------------------

bool SetKeyPermissions(const std::string& RootName, const std::string& KeyPath) {
  TePlatRegRoot Root;
  if (!MapRoot(RootName, Root)) return false;
  try {
    if (!TPlatRegistry::KeyExists(Root, KeyPath)) return false;
    TNTRegSecurity Security;
    Security.SetRootKey(Root == prrLocalMachine ? HKEY_LOCAL_MACHINE_ : HKEY_CURRENT_USER_);
    Security.SetCurrentPath(KeyPath);
    TNTFileSecurity RootFile;
    RootFile.SetFileName(Security.ObjectPath());
    if (!RootFile.FileSystemTakesAcls()) return false;
    TAccessControlList& List = *Security.AccessList();
    // Added to what the key has (never replacing it), in one write.
    List.BeginUpdate();
    List.Grant("CREATOR OWNER", kamFullControl, {});
    List.Grant("NT AUTHORITY\\SYSTEM", kamFullControl, {});
    List.Grant("BUILTIN\\Administrators", kamFullControl, {});
    List.Grant("BUILTIN\\Users", C_KeyRead, {});
    List.Grant("NT AUTHORITY\\Authenticated Users", kamFullControl, {acfObjInherit, acfContainer});
    List.EndUpdate();
    return true;
  } catch (const std::exception& E) {
    TLumLog::WriteLogFileNoMax(std::string("SetKeyPermissions: ") + KeyPath + ": " + E.what());
    return false;
  }
}

bool SetRegistryPermissions(const std::string& RootName, const std::string& KeyPath) {
  if (!SetKeyPermissions(RootName, KeyPath)) return false;
  TePlatRegRoot Root;
  MapRoot(RootName, Root);
  try {
    bool Result = true;
    for (const std::string& Sub : TPlatRegistry::SubKeyNames(Root, KeyPath)) {
      const std::string SubPath = KeyPath + "\\" + Sub;
      if (!SetKeyPermissions(RootName, SubPath)) Result = false;
      SetRegistryPermissions(RootName, SubPath);
    }
    return Result;
  } catch (const std::exception&) {
    return false;
  }
}
