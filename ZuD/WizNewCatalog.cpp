#include "ZuD/WizNewCatalog.h"

#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>

#include "Lum/LumUtf.h"
#include "Zu/ZuCatalogRegistry.h"
#include "Zu/ZuConfiguration.h"
#include "ZuS/Srv/SrvCatalogConfig.h"
#include "ZuS/Startup/VxImporter.h"

namespace fs = std::filesystem;

namespace {

std::mutex GLock;
TWizCatalogCreation::TPhases GPhases;

TWizCatalogCreation::TPhases Phases() {
  std::lock_guard<std::mutex> Lock(GLock);
  return GPhases;
}

constexpr char C_ConfigFileName[] = "CatalogConfig.xml";

// What a folder held before the creation, so that a failure takes away exactly what the
// creation added.
class TFolderSnapshot {
 public:
  explicit TFolderSnapshot(const std::string& sFolder) : FFolder(sFolder) {
    std::error_code Ec;
    FExisted = !sFolder.empty() && fs::is_directory(FFolder, Ec);
    if (!FExisted) {
      // The first missing folder on the way is the one a creation makes.
      fs::path P = FFolder;
      while (!P.empty() && P.has_parent_path() && P.parent_path() != P && !fs::exists(P.parent_path(), Ec))
        P = P.parent_path();
      FFirstMade = P;
      return;
    }
    for (const auto& Entry : fs::directory_iterator(FFolder, Ec)) FEntries.insert(Entry.path().filename().string());
    const fs::path Config = FFolder / C_ConfigFileName;
    if (fs::is_regular_file(Config, Ec)) {
      std::ifstream In(Config, std::ios::binary);
      std::stringstream S;
      S << In.rdbuf();
      FConfigText = S.str();
    }
  }

  void Restore() const {
    std::error_code Ec;
    if (FFolder.empty()) return;
    if (!FExisted) {
      if (!FFirstMade.empty()) fs::remove_all(FFirstMade, Ec);
      return;
    }
    for (const auto& Entry : fs::directory_iterator(FFolder, Ec)) {
      const std::string Name = Entry.path().filename().string();
      if (!FEntries.count(Name)) fs::remove_all(Entry.path(), Ec);
    }
    if (FConfigText) std::ofstream(FFolder / C_ConfigFileName, std::ios::binary | std::ios::trunc) << *FConfigText;
  }

 private:
  fs::path FFolder;
  bool FExisted = false;
  fs::path FFirstMade;
  std::set<std::string> FEntries;
  std::optional<std::string> FConfigText;
};

std::string DefaultBackup(const std::string& sLocation) { return sLocation + "/Backup"; }

}  // namespace

void TWizCatalogCreation::SetPhases(const TPhases& Phases) {
  std::lock_guard<std::mutex> Lock(GLock);
  GPhases = Phases;
}

void TWizCatalogCreation::ResetPhases() { SetPhases(TPhases()); }

void TWizCatalogCreation::CreateCatalogConfig(const TWizNewCatalogChoice& Choice, const TfWriteParts& WriteParts) {
  // A private object: the catalog's open makes the process-wide one from the file.
  auto Config = TSrvCatalogConfig::CreateCopy(Choice.sLocation);
  Config->FCatalogName = Utf8ToUtf16(Choice.sName);
  Config->FCatalogType = zuOrganizerCatalog;
  Config->FNoBulkAssign = Choice.bNoBulkAssign;
  Config->SetPunctSensitive(Choice.bPunctSensitive);
  Config->FCatalogVersion = C_CatalogVersion;
  // The creation's first file already says that the catalog is not complete yet: a creation
  // stopped at any later point (the database made or not, the first synchronisation part
  // way) is finished by the next open instead of being taken for a whole catalog.
  Config->FFirstSyncPending = true;
  if (WriteParts) WriteParts(*Config);
  std::error_code Ec;
  fs::create_directories(Choice.sLocation, Ec);
  Config->Save();
}

void TWizCatalogCreation::Create(const TWizNewCatalogChoice& Choice, const TfWriteParts& WriteParts,
                                 const std::function<void()>& BetweenPhases, TfCltSyncStatusChange OnStatus) {
  const TPhases Steps = Phases();
  TZuCatalogRegistry& Registry = TZuCatalogRegistry::Instance();
  std::vector<std::string> Names;
  Registry.GetCatalogNames(Names);
  bool bWasRegistered = false;
  for (const std::string& Known : Names) bWasRegistered = bWasRegistered || Known == Choice.sName;
  const std::string OldPath = bWasRegistered ? Registry.GetCatalogPath(Choice.sName) : "";
  const std::string OldBackup = bWasRegistered ? Registry.GetCatalogPathBackup(Choice.sName) : "";
  const TFolderSnapshot Location(Choice.sLocation);
  const bool bOwnBackup = Choice.sBackupLocation != DefaultBackup(Choice.sLocation);
  const TFolderSnapshot Backup(bOwnBackup ? Choice.sBackupLocation : "");
  const bool bImport = Choice.Importer && dynamic_cast<TV3Importer*>(Choice.Importer);
  try {
    CreateCatalogConfig(Choice, WriteParts);
    // Before the database: the client engine finds the catalog's folder by its name.
    Registry.RegisterCatalog(Choice.sName, Choice.sLocation);
    if (bOwnBackup) Registry.RegisterCatalogBackup(Choice.sName, Choice.sBackupLocation);
    if (Configuration) Configuration->Write();
    if (bImport) Steps.Import1(Choice.sName, Choice.Importer);
    else Steps.NewCatalog1(Choice.sName);
    if (BetweenPhases) BetweenPhases();
    if (bImport) Steps.Import2(Choice.sName, OnStatus);
    else Steps.NewCatalog2(Choice.sName, Choice.Importer, OnStatus);
  } catch (...) {
    // Nothing of a failed creation stays: the catalog is closed first, so its files can go.
    try {
      if (Catalog) Catalog->Close(cltCloseCatalog);
    } catch (...) {
    }
    try {
      if (bWasRegistered) {
        Registry.RegisterCatalog(Choice.sName, OldPath);
        Registry.RegisterCatalogBackup(Choice.sName, OldBackup);
      } else {
        Registry.RemoveCatalog(Choice.sName);
      }
      if (Configuration) Configuration->Write();
    } catch (...) {
    }
    Location.Restore();
    Backup.Restore();
    throw;
  }
}
