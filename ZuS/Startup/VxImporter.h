#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Lum/LumRegIni.h"
#include "Lum/LumStRegIni.h"

// Importers of an earlier installation's catalogs. When the user creates a new catalog, the
// new-catalog wizard can take over the settings of a catalog of an earlier edition: the import
// dialog lists the importers by caption and each importer's registered catalogs by name, the
// user chooses a catalog folder, and the chosen importer is opened on it (its configuration
// copy and the user's own addresses loaded) and made the list's active importer.
//
// TV3Importer reads catalogs that have a "CatalogConfig.xml" and a "Catalog.db". Catalogs of
// older generations (record files described by a "Catalog.CFG") cannot be imported.
//
// Everything here runs on the main thread, in the wizard.

class TZuSession;

// ---- The catalog configuration, as the importer reads it -----------------------------------

// One address of one of the user's identities, as the catalog configuration keeps it.
// FAddressState is 1 for an enabled address, 0 for a disabled one.
struct TVxAddressConfig {
  static constexpr int32_t C_AddressDisabled = 0;
  static constexpr int32_t C_AddressEnabled = 1;

  std::string FAddress;
  std::string FNameSpace;
  int32_t FAddressOrigin = 0;
  int32_t FAddressState = C_AddressDisabled;
  std::string FEntryId;

  bool operator==(const TVxAddressConfig&) const = default;
};

// A private copy of one catalog folder's configuration (never the open catalog's). The catalog
// configuration belongs to the catalog server, which registers the factory that makes these
// (TVxImporter::SetCatalogConfigFactory).
class TVxCatalogConfig {
 public:
  virtual ~TVxCatalogConfig() = default;
  // Reads the folder's "CatalogConfig.xml"; any failure raises ELumError "Invalid catalog
  // configuration file: " followed by the failure's own message.
  virtual void Load() = 0;
  virtual int32_t GetIdentityCount() const = 0;
  // The addresses of identity Index (0 .. GetIdentityCount()-1), in index order.
  virtual std::vector<TVxAddressConfig> GetIdentityAddresses(int32_t Index) const = 0;
};
using TfVxCatalogConfigFactory =
    std::function<std::unique_ptr<TVxCatalogConfig>(const std::string& sCatalogPath)>;

// ---- Catalogs and importers -------------------------------------------------------------------

// One catalog that an importer found registered.
class TVxCatalogInfo {
 public:
  std::string FCatalogName;
  std::string FCatalogPath;
  std::string FLastUsedFilename;
  // Days since 1899-12-30; 0 until known.
  double FLastUsedDateTIme = 0;

  // When still 0: the last-write time (local, to 2 seconds) of the catalog folder's
  // FLastUsedFilename when that file exists, kept for later calls. 0 when it does not.
  double GetLastUsedDateTime();
};

class TVxImporter {
 public:
  TVxImporter();
  // Frees the lists. A derived importer closes itself in its own destructor.
  virtual ~TVxImporter();
  TVxImporter(const TVxImporter&) = delete;
  TVxImporter& operator=(const TVxImporter&) = delete;

  // Fills the catalog list (AddCatalogInfo) from where the edition registers its catalogs.
  virtual void BuildCatalogList() = 0;
  // Opens the importer on FCatalogPath: checks the catalog's files and loads its configuration
  // and the user's own enabled addresses.
  virtual void Open() = 0;
  virtual void Close() = 0;
  virtual void ImportFolders(TZuSession* Session) = 0;
  virtual void ImportRegistry() = 0;

  void Reopen();
  // Whether FileName exists in FCatalogPath. Letter case is ignored, as on the file systems
  // the catalogs were made on ("CatalogConfig.XML" finds "CatalogConfig.xml").
  bool CheckFileExists(const std::string& FileName) const;
  // The registered catalogs; the list is built on the first call and kept for the importer's
  // life, so a catalog registered later shows only in a new importer.
  const std::vector<std::unique_ptr<TVxCatalogInfo>>& GetCatalogs();
  void AddCatalogInfo(const std::string& CatalogName, const std::string& CatalogPath);

  // The first importer of the list that is active, else nullptr.
  static TVxImporter* GetActiveImporter(const std::vector<TVxImporter*>& List);
  // Makes Importer (may be nullptr) the only active one; every other importer loses its
  // chosen catalog path.
  static void SetActiveImporter(const std::vector<TVxImporter*>& List, TVxImporter* Importer);

  // Where the configuration copies come from; nullptr unregisters (then Open raises ELumError).
  static void SetCatalogConfigFactory(TfVxCatalogConfigFactory Factory);

  std::string FCaption;
  std::string FCatalogPath;
  std::string FBrowseFilename;
  std::string FLastUsedFilename;
  bool FIsActive = false;
  // nullptr until GetCatalogs is first called.
  std::unique_ptr<std::vector<std::unique_ptr<TVxCatalogInfo>>> FCatalogs;
  // The user's own enabled addresses of the opened catalog.
  std::vector<TVxAddressConfig> FYourAddresses;
  // The opened catalog's configuration copy; nullptr while closed.
  std::unique_ptr<TVxCatalogConfig> FCatalogConfig;

 protected:
  // A configuration copy for the folder from the registered factory.
  static std::unique_ptr<TVxCatalogConfig> CreateCatalogConfigCopy(const std::string& sPath);
};

// The importer of catalogs with "CatalogConfig.xml" and "Catalog.db":
//   edition 1  "KEP 3.x catalog"   Software\Morva Software\KEP\3.0
//   edition 2  "KEP Pro catalog"   Software\Morva Software\KEP Pro\6.0
//   edition 5  "KEP Vazo catalog"  Software\Morva Software\KEP Vazo\1.0
class TV3Importer : public TVxImporter {
 public:
  // Any other edition number raises ELumException (a programming error).
  explicit TV3Importer(int32_t ProductId);
  ~TV3Importer() override;

  void BuildCatalogList() override;
  // Without both "CatalogConfig.XML" and "Catalog.db" in the folder: a warning, then a silent
  // abort (EAbort); the importer stays closed. A configuration file that cannot be loaded
  // raises its error; the configuration copy then stays until Close.
  void Open() override;
  void Close() override;
  // The new catalog's import path copies the tables; there is nothing else to take over.
  void ImportFolders(TZuSession*) override {}
  void ImportRegistry() override {}

  int32_t FProductId = 0;
  std::string FProductSubkey;

 private:
  void ImportCatalogConfig();
};

// Reads an edition's catalog list from the current user's registry: the sub-keys of
// FProductSubkey + "\Catalogs", each with its string value "Path".
class TZu3Configuration {
 public:
  explicit TZu3Configuration(const std::string& ProductSubkey);
  ~TZu3Configuration();
  TZu3Configuration(const TZu3Configuration&) = delete;
  TZu3Configuration& operator=(const TZu3Configuration&) = delete;

  // The catalog names in the order the registry keeps them; read once. A missing key gives no
  // names; a registry failure leaves the list as far as it got.
  const std::vector<std::string>& GetCatalogNames();
  // The catalog's "Path"; empty when absent.
  std::string GetCatalogPath(const std::string& CatalogName);

  std::string FProductSubkey;

 private:
  std::unique_ptr<TStRegIni> FCurrentUser;
  std::vector<std::string> FCatalogNames;
  std::unique_ptr<TLumRegIniEntry> FCatalogPath;
};
