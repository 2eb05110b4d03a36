#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TPlatNamedLock;
class TZuRunParameters;

// The program's start-up guard and its command mode.
//
// The guard: every start of the program takes a named lock whose name is "KP8" followed by
// the local date and time of the start (the user's short date and long time). A second start
// that finds the lock of its name held ends at once, so two starts in the same second run only
// once. When the program ends with a restart asked for (RestartUsingMutex), the guard starts
// the program's own executable again, without arguments.
//
// The command mode: the installer starts the program as "KepFind -c <command> [argument]". One
// command runs, its status and text are written to the registry (section "Uninstall" of the
// program's key: values Status and StatusMsg), and the process ends without a window.
//
//   IsLibraryInPath <file>    1 and the library's full path when the dynamic linker would find
//                             it by its search rules; 0 and "" when not. The library is only
//                             looked for, never loaded: loading would run its start-up code.
//   IsProcessRunning <exe>    1 and "ProcessId <pid>" when a process of that executable name
//                             (case ignored) runs; 0 and "" when none.
//   DeleteAllCatalogs         removes every registered catalog's files and the program's data
//                             folders: 0 "All catalogs removed."; 1 "All catalogs removed, but
//                             some other files exist and were not deleted."; 2 "An error
//                             occurred during removal processing (<error>)".
//   SetBtrieveSecurity        opens the older database engine's keys (HKLM "Software\Btrieve
//                             Technologies" and its Wow6432Node twin), its home folder (value
//                             "Home Directory" of its key "Microkernel Workstation
//                             Engine\Version  6.15\Settings") and the files MKDEWE.TRN and MKDEMSG.LOG
//                             in it to the group of Authenticated Users ("users") through POSIX
//                             ACLs: rwx on the folder (also as its default ACL) and the files;
//                             0 and the command line, also when none of it exists; 1 and the
//                             error's message on a failure. Entries are added to what the objects
//                             have (an existing entry of the group takes the rights in), the
//                             other entry never gains anything, and a file system without ACLs
//                             is left as it is.
//
// An unknown command, or one without its argument, gives status -1 and the whole command line;
// an error that escapes a command gives status 2 and the error's message.

// ---- Restart guard ------------------------------------------------------------------------------

// Set (from any thread) when the program must start again after it ends: by the options that
// need a restart, by the view change the user accepted and by the catalog's open commit.
extern std::atomic<bool> RestartUsingMutex;

class TZuRestartGuard {
 public:
  // The local date-time now (days since 1899-12-30).
  using TClock = std::function<double()>;
  // Starts a program from an argument vector; answers its pid or -1.
  using TStarter = std::function<int(const std::vector<std::string>& Argv)>;

  // Defaults: the system clock, TPlatProcess::Start and the running executable.
  explicit TZuRestartGuard(TClock Clock = {}, TStarter Starter = {}, std::string Executable = {});
  ~TZuRestartGuard();  // releases the lock when still held; starts nothing
  TZuRestartGuard(const TZuRestartGuard&) = delete;
  TZuRestartGuard& operator=(const TZuRestartGuard&) = delete;

  // Unit start-up: makes ID from the clock and takes the lock of that name. False when another
  // start holds it: the process must end at once (exit code 0). A lock that cannot be made
  // (no runtime folder, say) lets the start go on: true.
  bool Start();
  // Unit shut-down: releases the lock; when RestartUsingMutex is set, starts the executable
  // again with no arguments. Answers the new process's pid, 0 when no restart was asked for,
  // -1 when the start failed (not reported otherwise). Runs once; later calls answer 0.
  int Finish();

  const std::string& ID() const { return FID; }
  // "KP8" followed by the date-time in the user's short date and long time format.
  static std::string MakeID(double LocalDateTime);

 private:
  TClock FClock;
  TStarter FStarter;
  std::string FExecutable;
  std::string FID;
  std::unique_ptr<TPlatNamedLock> FMutexHandle;
  bool FFinished = false;
};

// ---- Command mode -------------------------------------------------------------------------------

struct TZuCommandResult {
  int32_t Status = -1;
  std::string Message;
};

// One command of the command mode: its name (compared without case), the least number of
// arguments after "-c" it needs (the name counts), and what it does.
struct TZuCommand {
  const char* Name;
  int MinParamCount;
  TZuCommandResult (*Run)(const TZuRunParameters& Params);
};
// The commands in the order they are matched.
const std::vector<TZuCommand>& ZuCommandTable();

// Runs the command that Params names (ParamStr(2), its argument ParamStr(3)) and answers its
// result; writes nothing. Never raises: an error of the command becomes status 2.
TZuCommandResult RunCommand(const TZuRunParameters& Params);
// The command mode's body: RunCommand on the process's RunParameters, then the result into the
// configuration's UninstallStatus and UninstallStatusMsg, written at once. REQUIRES: the
// configuration and the run parameters exist (raises ELumException otherwise).
void ExecuteCommand();

// ---- IsLibraryInPath ---------------------------------------------------------------------------

// The folders the dynamic linker searches for a library named without a "/", in its order:
// the folders of LD_LIBRARY_PATH, those listed by LdSoConf (following its "include" lines),
// then the default folders. Missing folders are left out; each folder comes once.
std::vector<std::string> ZuLibrarySearchFolders(const std::string& LdSoConf = "/etc/ld.so.conf");
// The full path of the library the dynamic linker would take: a name with a "/" is taken as a
// path (relative to the current folder); any other name is looked for in Folders. Only a
// readable ELF file of this process's class and machine counts. Empty when none is found.
std::string ZuFindLibrary(const std::string& Name, const std::vector<std::string>& Folders);

// ---- DeleteAllCatalogs -------------------------------------------------------------------------

// The names of a catalog's files, as the catalog engine knows them: the files of the catalog
// folder, and those of its backup folder (every backup generation).
struct TZuCatalogFileNames {
  std::vector<std::string> CatalogFiles;
  std::vector<std::string> BackupFiles;
};
using TfZuCatalogFileNames = std::function<TZuCatalogFileNames()>;
// The catalog engine lies above this library; the program registers where the names come from
// at start-up. nullptr unregisters.
void SetZuCatalogFileNamesProvider(TfZuCatalogFileNames Provider);

// Deletes one registered catalog and unregisters it. Only what belongs to the catalog goes:
// in the registered catalog folder the files the engine names (with SQLite's journal files of
// its databases), in the backup folder (the registered one, else the catalog folder's
// "Backup") the backup files, in "Notes" the message-note files; "Backup", "Cache" and
// "Notes" below the catalog folder, the registered backup folder and the catalog folder are
// then removed when they are empty. A link is removed, never followed. The process's current
// folder is never changed.
// Answers false only when the catalog folder is still there afterwards; true otherwise, also
// when it did not exist. A file that cannot be deleted, a catalog folder that is not an absolute
// path and missing file names raise ELumError; the catalog then stays registered.
bool DeleteCatalogPrimitive(const std::string& CatalogName);
// Deletes the Logs folder's files, removes the Layouts folder when it is empty, and removes the
// program's data folder and the empty folders above it up to the local application-data folder. True when everything below the maker's
// folder is gone (a folder that is already gone counts as removed).
bool DeleteProgramDataFolders();

// ---- SetBtrieveSecurity ------------------------------------------------------------------------

// The registry permissions of the command. A key's rights are the ACL of its root's file (the
// stand-in keeps a root in one file in the user's private folder, so a grant gives no other
// user access). SetKeyPermissions adds to that ACL, in one write: CREATOR OWNER, SYSTEM (root)
// and Administrators (group root) full control (rw), Users read, Authenticated Users (group
// users) full control inherited. True when the key exists and the write succeeded; false for a
// missing key, a root this platform does not keep ("USERS", "ROOT"), a file system without
// ACLs or any error. SetRegistryPermissions does it for the key and every key below it (direct
// sub-keys twice, as the installer's routine does): false when any of them answers false.
bool SetKeyPermissions(const std::string& RootName, const std::string& KeyPath);
bool SetRegistryPermissions(const std::string& RootName, const std::string& KeyPath);
