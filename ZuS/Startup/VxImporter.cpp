/*
 * Lists the catalogs of earlier editions from the current user's registry and opens a chosen one
 * to load its configuration and the user's own addresses. GetCatalogs calls the importer's
 * BuildCatalogList, which for TV3Importer reads names and paths through a short-lived
 * TZu3Configuration. FCatalogPath has to be set before Open, which looks for the files there and
 * asks the registered factory for a configuration copy of that folder. The factory therefore has
 * to be registered before an importer is opened.
 */
#include "ZuS/Startup/VxImporter.h"

#include <filesystem>
#include <mutex>
#include <system_error>

#include "Lum/LumDialogService.h"
#include "Lum/LumException.h"
#include "Platform/PlatText.h"
#include "ZuS/Startup/DbStartup.h"

namespace fs = std::filesystem;

namespace {

constexpr char rsVxFilesNotFound[] =
    "<B>Not all catalog files could be found.</B><BR><BR>Some catalog files are missing or "
    "catalog is KEP Pro 7 or earlier. Catalogs prior to KEP Pro 8 cannot be imported.";
constexpr char rsVxNoConfigReader[] =
    "Invalid catalog configuration file: no reader of catalog configurations is available.";

std::mutex GFactoryLock;
TfVxCatalogConfigFactory GFactory;

// The file Name in Folder, letter case ignored: the exact name when it exists, else the first
// entry whose name differs only in case. Empty when there is none.
fs::path FindFileNoCase(const std::string& Folder, const std::string& Name) {
  // An empty folder would make the search relative to the current directory, and an empty name
  // would match the folder itself.
  if (Folder.empty() || Name.empty()) return {};
  std::error_code Ec;
  const fs::path Exact = fs::path(Folder) / Name;
  if (fs::exists(Exact, Ec)) return Exact;
  // The error code forms make a missing or unreadable folder end the search as "not found" instead
  // of raising. The directory order is unspecified, so which of two names differing only in case
  // wins is too.
  for (fs::directory_iterator It(Folder, Ec), End; !Ec && It != End; It.increment(Ec)) {
    if (TPlatText::SameIgnoringCase(It->path().filename().string(), Name)) return It->path();
  }
  return {};
}

struct TEdition {
  int32_t ProductId;
  const char* Caption;
  const char* ProductSubkey;
};
// The ids have gaps, so an edition is found by comparing ProductId, not by position.
constexpr TEdition C_Editions[] = {
    {1, "KEP 3.x catalog", "Software\\Morva Software\\KEP\\3.0"},
    {2, "KEP Pro catalog", "Software\\Morva Software\\KEP Pro\\6.0"},
    {5, "KEP Vazo catalog", "Software\\Morva Software\\KEP Vazo\\1.0"},
};

}  // namespace

// ---- TVxCatalogInfo -----------------------------------------------------------------------------

double TVxCatalogInfo::GetLastUsedDateTime() {
  // 0 doubles as "not known yet": a date that was found is kept, but a missing file is looked for
  // again on each call.
  if (FLastUsedDateTIme == 0) {
    const fs::path File = FindFileNoCase(FCatalogPath, FLastUsedFilename);
    if (!File.empty()) FLastUsedDateTIme = TDbStartup::GetFileDate(File.string());
  }
  return FLastUsedDateTIme;
}

// ---- TVxImporter --------------------------------------------------------------------------------

TVxImporter::TVxImporter() = default;

TVxImporter::~TVxImporter() = default;

void TVxImporter::Reopen() {
  Close();
  Open();
}

bool TVxImporter::CheckFileExists(const std::string& FileName) const {
  return !FindFileNoCase(FCatalogPath, FileName).empty();
}

const std::vector<std::unique_ptr<TVxCatalogInfo>>& TVxImporter::GetCatalogs() {
  if (!FCatalogs) {
    // Made before BuildCatalogList runs, so an edition without catalogs also counts as listed and
    // is not read again.
    FCatalogs = std::make_unique<std::vector<std::unique_ptr<TVxCatalogInfo>>>();
    BuildCatalogList();
  }
  return *FCatalogs;
}

void TVxImporter::AddCatalogInfo(const std::string& CatalogName, const std::string& CatalogPath) {
  // A list started here counts as built: a later GetCatalogs returns it without calling
  // BuildCatalogList.
  if (!FCatalogs) FCatalogs = std::make_unique<std::vector<std::unique_ptr<TVxCatalogInfo>>>();
  auto Info = std::make_unique<TVxCatalogInfo>();
  Info->FCatalogName = CatalogName;
  Info->FCatalogPath = CatalogPath;
  // Copied so that the entry can find its date without the importer.
  Info->FLastUsedFilename = FLastUsedFilename;
  FCatalogs->push_back(std::move(Info));
}

TVxImporter* TVxImporter::GetActiveImporter(const std::vector<TVxImporter*>& List) {
  for (TVxImporter* Importer : List)
    if (Importer && Importer->FIsActive) return Importer;
  return nullptr;
}

void TVxImporter::SetActiveImporter(const std::vector<TVxImporter*>& List,
                                    TVxImporter* Importer) {
  for (TVxImporter* Item : List) {
    if (!Item) continue;
    if (Item == Importer) {
      Item->FIsActive = true;
    } else {
      // Only the importers that lose the active state lose their path; the chosen one keeps its
      // FCatalogPath for Open.
      Item->FIsActive = false;
      Item->FCatalogPath.clear();
    }
  }
  // Covers an importer that is not in the list.
  if (Importer) Importer->FIsActive = true;
}

void TVxImporter::SetCatalogConfigFactory(TfVxCatalogConfigFactory Factory) {
  std::lock_guard<std::mutex> Guard(GFactoryLock);
  GFactory = std::move(Factory);
}

std::unique_ptr<TVxCatalogConfig> TVxImporter::CreateCatalogConfigCopy(const std::string& sPath) {
  TfVxCatalogConfigFactory Factory;
  {
    // The factory is copied under the lock and called after it is released, so a slow factory does
    // not block SetCatalogConfigFactory and one that calls it does not deadlock.
    std::lock_guard<std::mutex> Guard(GFactoryLock);
    Factory = GFactory;
  }
  // No factory and a factory that returns nullptr end in the same error, so callers get a non-null
  // copy.
  std::unique_ptr<TVxCatalogConfig> Config = Factory ? Factory(sPath) : nullptr;
  if (!Config) throw ELumError(rsVxNoConfigReader);
  return Config;
}

// ---- TV3Importer --------------------------------------------------------------------------------

TV3Importer::TV3Importer(int32_t ProductId) : FProductId(ProductId) {
  // Edition 5 finds the third entry; edition 3 finds none and raises before any field of this
  // class's set-up below is filled.
  const TEdition* Edition = nullptr;
  for (const TEdition& E : C_Editions)
    if (E.ProductId == ProductId) Edition = &E;
  if (!Edition)
    throw ELumException("Assertion failed: no catalog importer for edition " +
                        std::to_string(ProductId));
  FCaption = Edition->Caption;
  FProductSubkey = Edition->ProductSubkey;
  FBrowseFilename = "CatalogConfig.XML";
  FLastUsedFilename = "KFL.dat";
}

// Has to happen here: by the time the base destructor runs, this class's Close can no longer be
// reached and the base one is pure virtual.
TV3Importer::~TV3Importer() { Close(); }

void TV3Importer::BuildCatalogList() {
  TZu3Configuration Config(FProductSubkey);
  for (const std::string& Name : Config.GetCatalogNames())
    AddCatalogInfo(Name, Config.GetCatalogPath(Name));
}

void TV3Importer::Open() {
  // Both files are checked before anything changes, so a refused folder leaves FCatalogConfig and
  // FYourAddresses as they were.
  if (!CheckFileExists(FBrowseFilename) || !CheckFileExists("Catalog.db")) {
    TLumDialogService::HtmlMessageDlg(rsVxFilesNotFound, mtWarning, TMsgDlgButtons{mbOK});
    throw EAbort("");
  }
  FCatalogConfig = CreateCatalogConfigCopy(FCatalogPath);
  ImportCatalogConfig();
}

void TV3Importer::Close() { FCatalogConfig.reset(); }

void TV3Importer::ImportCatalogConfig() {
  // Cleared before Load, so a configuration that fails to load does not leave the previous
  // catalog's addresses behind. FCatalogConfig must be set by now.
  FYourAddresses.clear();
  FCatalogConfig->Load();
  const int32_t Count = FCatalogConfig->GetIdentityCount();
  for (int32_t I = 0; I < Count; ++I) {
    // The identities are merged into one list in index order, duplicates included: two enabled and
    // one disabled address in identity 0 and one enabled in identity 1 give three entries.
    for (const TVxAddressConfig& Address : FCatalogConfig->GetIdentityAddresses(I)) {
      if (Address.FAddressState != TVxAddressConfig::C_AddressEnabled) continue;
      TVxAddressConfig Own = Address;
      Own.FEntryId.clear();  // the old catalog's entry ids mean nothing to the new one
      FYourAddresses.push_back(std::move(Own));
    }
  }
}

// ---- TZu3Configuration --------------------------------------------------------------------------

TZu3Configuration::TZu3Configuration(const std::string& ProductSubkey)
    : FProductSubkey(ProductSubkey),
      FCurrentUser(std::make_unique<TStRegIni>(TStRegIni::RICUser, false)) {
  // The entry is given a raw pointer to FCurrentUser, which is declared before it and so is
  // destroyed after it.
  FCatalogPath = std::make_unique<TLumRegIniEntry>(FProductSubkey + "\\Catalogs", "Path",
                                                   varString, TLumRegIniValue(""),
                                                   FCurrentUser.get());
}

TZu3Configuration::~TZu3Configuration() = default;

const std::vector<std::string>& TZu3Configuration::GetCatalogNames() {
  // An empty list means "not read yet", so a user without catalogs has the key looked up again on
  // each call.
  if (FCatalogNames.empty()) {
    try {
      const std::string Key = FProductSubkey + "\\Catalogs";
      if (FCurrentUser->KeyExists(Key))
        for (const std::string& Name : FCurrentUser->GetSubKeys(Key)) FCatalogNames.push_back(Name);
    } catch (const std::exception&) {
      // What was read stays.
    }
  }
  return FCatalogNames;
}

std::string TZu3Configuration::GetCatalogPath(const std::string& CatalogName) {
  // One entry object serves all catalogs. The lock is held until the value has been returned, so
  // the sub-key cannot be switched between SetSubKey, Read and AsString by another holder.
  auto Lock = FCatalogPath->Lock();
  FCatalogPath->SetSubKey(FProductSubkey + "\\Catalogs\\" + CatalogName);
  FCatalogPath->Read();
  return FCatalogPath->AsString();
}
