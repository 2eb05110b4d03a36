#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Where the program keeps its per-user files and which build is running: the local
// application-data folder, the maker's and the product's folders beneath it, the Logs and
// Layouts folders, the error log's names, the version of the running executable and the
// computer's name; plus lines of user information for the error report.
//
// A process-wide object made on first use. Its folder and version fields never change after
// initialisation and may be read from any thread; the user-information lines are changed on
// the main thread only.
class TLumEnvironment {
 public:
  // The singleton, created and initialised on first use (one object even when several threads
  // ask at once).
  static TLumEnvironment& Instance();
  // Frees the singleton (at shut-down; tests use it to start again).
  static void FreeSingleton();
  static void FreeInstance() { FreeSingleton(); }

  // The configuration store keeps the Layouts folder in its "LayoutsPathNew" option, and this
  // library cannot reach it. The store registers a hook, which initialisation calls with the
  // Layouts folder; the hook sets the option when it is missing or holds "DefaultValue" and
  // writes the configuration. Without a hook the option is not touched.
  static void SetLayoutsSettingHook(std::function<void(const std::string& LayoutsPath)> Hook);
  // The folder whose "Layouts" sub-folder seeds a new Layouts folder; empty (the default) means
  // the program's own folder. Tests point it at a fixture.
  static void SetProgramFolderOverride(const std::string& Folder);
  // The layouts that ship with the program: the "Layouts" folder of the program's folder (or of
  // the override).
  static std::string ShippedLayoutsFolder();

  // Appends a line; with OnlyIfNew nothing happens when a line with that title (ignoring
  // case) exists.
  void AddUserInfo(const std::string& Title, const std::string& Data, bool OnlyIfNew);
  void ClearUserInfo();
  int GetUserInfoCount() const { return int(FUserInfoTitles.size()); }
  // The padded title followed by the data; empty for an index out of range.
  std::string GetUserInfo(int Index) const;

  std::vector<std::string> FUserInfoTitles;
  std::vector<std::string> FUserInfoData;
  std::string FLocalAppDataPath;
  std::string FCompanyDataPath;
  std::string FBtrieve615BackupPath;
  std::string FProductDataPath;
  std::string FLogDataPath;
  std::string FLayoutsDataPathNew;
  std::string FErrorLog;
  std::string FErrorLogOld;
  std::string FFileVersion;
  uint32_t FMajorVersion = 0;
  uint32_t FMinorVersion = 0;
  uint32_t FMajorBuild = 0;
  uint32_t FMinorBuild = 0;
  std::string FComputerName;

 private:
  TLumEnvironment() = default;
  void Initialize();
};
