#pragma once
#include <functional>
#include <string>

#include "ZuC/CltCatalog.h"

class TSrvCatalogConfig;
class TVxImporter;

// The user's answers of the new-catalog wizard that the creation needs.
struct TWizNewCatalogChoice {
  std::string sName;
  std::string sLocation;
  std::string sBackupLocation;
  bool bNoBulkAssign = true;
  bool bPunctSensitive = false;
  // The importer of an older catalog the user chose (an import then creates the database).
  TVxImporter* Importer = nullptr;
};

// Creating a catalog from the wizard's answers, without a display: the catalog configuration
// (CatalogConfig.xml, version 8), the registration, the database and the first
// synchronisation's queueing, through the client engine's phases.
//
// A creation that fails removes what it made before the caller tells the user: the
// registration (a registration the name had before comes back), the CatalogConfig.xml it
// wrote (one that was there before comes back), the database and every other file it left in
// the catalog and backup folders, and the folders it made. Only what was not there before
// the creation goes; the folders were empty apart from a CatalogConfig.xml, as the location
// checks demand.
class TWizCatalogCreation {
 public:
  static constexpr int32_t C_CatalogVersion = 8;
  using TfWriteParts = std::function<void(TSrvCatalogConfig& Config)>;

  // The client engine's steps (tests replace them to make a step fail).
  struct TPhases {
    std::function<void(const std::string& sName)> NewCatalog1 = &TCltCatalog::NewCatalog_Phase1;
    std::function<void(const std::string& sName, TVxImporter* Importer, TfCltSyncStatusChange OnStatus)>
        NewCatalog2 = &TCltCatalog::NewCatalog_Phase2;
    std::function<void(const std::string& sName, TVxImporter* Importer)> Import1 = &TCltCatalog::Import_Phase1;
    std::function<void(const std::string& sName, TfCltSyncStatusChange OnStatus)> Import2 =
        &TCltCatalog::Import_Phase2;
  };
  static void SetPhases(const TPhases& Phases);
  static void ResetPhases();

  // Writes the configuration file: name, type, the two options, version 8 and the mark that
  // the first synchronisation has not completed yet, then the parts (stores first: the folder
  // lists find their store by the id it gets).
  static void CreateCatalogConfig(const TWizNewCatalogChoice& Choice, const TfWriteParts& WriteParts);
  // The whole creation: configuration, registration (the backup folder only when it is not
  // the location's "Backup"), the database (new or imported), then BetweenPhases and the
  // second phase, which queues the first synchronisation reporting to OnStatus. A failure
  // undoes what was made (see the class comment) and then reaches the caller.
  static void Create(const TWizNewCatalogChoice& Choice, const TfWriteParts& WriteParts,
                     const std::function<void()>& BetweenPhases, TfCltSyncStatusChange OnStatus);
};
