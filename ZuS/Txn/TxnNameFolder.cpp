/*
 * Runs five requests against the folder and address tables, each through its ProcessServer. A
 * request copies its input fields into a folder row, has TAppFolder store it, and leaves any
 * result in Data. Change type, import and update wrap their writes in InOwnTransaction and drop
 * cached names only once it has returned; add opens no transaction itself. Change type and update
 * check the caller's row version against the stored row before writing. Change type and reprocess
 * both end in TAppAddressMove::DoProcessFolder, which runs outside that transaction.
 */
#include "ZuS/Txn/TxnNameFolder.h"

#include <vector>

#include "Lum/LumException.h"
#include "Lum/LumLog.h"
#include "Lum/LumUnicode.h"
#include "Lum/LumUtils.h"
#include "Zu/ZuCatalogId.h"
#include "Zu/ZuConfiguration.h"
#include "Zu/ZuUtils.h"
#include "ZuS/App/AppAddress.h"
#include "ZuS/App/AppAddressMove.h"
#include "ZuS/App/AppFolder.h"
#include "ZuS/Srv/SrvCaches.h"
#include "ZuS/Srv/SrvSession.h"
#include "ZuS/Srv/ZuEvent.h"
#include "ZuS/Txn/TxnServerSupport.h"

namespace {

constexpr char rsSpecifyFolderName[] = "You must specify a folder name.";
constexpr char rsOnlyNameFolders[] = "This operation can only be performed on name folders.";
constexpr char rsFolder[] = "Folder";

// One non-empty part is enough to count as a name. Prefix and suffix are not considered, so an
// update that supplies only those two is rejected.
bool NoName(const std::u16string& First, const std::u16string& Middle, const std::u16string& Last,
            const std::u16string& Organization) {
  return WideIsEmpty(First) && WideIsEmpty(Middle) && WideIsEmpty(Last) &&
         WideIsEmpty(Organization);
}

// The system folder of the other tree in the same promotion state.
TeZuFolderType OtherTreeSystemFolder(int32_t iSystemFolderId) {
  switch (iSystemFolderId) {
    case zuCorrespNewSystemFolder: return zuBulkNewSystemFolder;
    case zuCorrespCurrentSystemFolder: return zuBulkCurrentSystemFolder;
    case zuCorrespDormantSystemFolder: return zuBulkDormantSystemFolder;
    case zuBulkNewSystemFolder: return zuCorrespNewSystemFolder;
    case zuBulkCurrentSystemFolder: return zuCorrespCurrentSystemFolder;
    case zuBulkDormantSystemFolder: return zuCorrespDormantSystemFolder;
    default: throw ELumException("Assertion failure");
  }
}

}  // namespace

// ---- TTxnNameFolderAdd --------------------------------------------------------------------------

TTxnNameFolderAdd::TTxnNameFolderAdd() : NameFormat(ConfiguredFolderNameFormat()) {
  FTxnProcessing = true;
}

void TTxnNameFolderAdd::ProcessServer(TSrvSession* Session) {
  TraceProcessServer(ClassName());
  ValidateCid(ParentFolderCid, {zuFolderCid});
  if (NoName(FirstName, MiddleName, LastName, OrganizationName))
    throw ELumMessage(rsSpecifyFolderName);
  TDbTables Tables;
  Session->UseCoreTables(Tables);
  TDbDataFolder Row;
  // Id 0 stands for a row not yet stored.
  Row.FolderId = 0;
  Row.ParentFolderId = ParentFolderCid.FolderId;
  Row.FolderType = FolderType;
  Row.ModifyDateTime = ModifyDateTime;
  Row.FirstName = FirstName;
  Row.MiddleName = MiddleName;
  Row.LastName = LastName;
  Row.OrganizationName = OrganizationName;
  Row.SummaryNameDisplay = SummaryNameDisplay;
  Row.HasVData = true;
  // Either call stores the row; they differ in how a name already in use is treated: the first
  // makes the name unique, the second accepts the duplicate.
  if (GenerateUniqueName)
    TAppFolder::AddGenerateUniqueName(Tables, Row);
  else
    TAppFolder::Add(Tables, Row, appDuplicatesAllowed, TteZuFolderType{});
  // Built after the add, so the caller receives the row as it was stored, including a name altered
  // to be unique.
  Data = CreateTxnClientFolder(Row.FolderType);
  Data->BuildFields(Row, NameFormat);
}

// ---- TTxnNameFolderChangeType -------------------------------------------------------------------

TTxnNameFolderChangeType::TTxnNameFolderChangeType() : NameFormat(ConfiguredFolderNameFormat()) {
  ShowProgressReports(*this);
}

void TTxnNameFolderChangeType::ProcessServer(TSrvSession* Session) {
  TraceProcessServer(ClassName());
  TDbTables Tables;
  Session->UseCoreTables(Tables);
  InOwnTransaction(Session, " " + ClassName() + ".ProcessServer AbortTransaction", [&] {
    ValidateCid(FolderCid, {zuFolderCid});
    TAppFolder::LockRootFolder(Tables);
    TDbDataFolder Row;
    Row.FolderId = FolderCid.FolderId;
    TAppFolder::ReadPK(Tables, Row, dbLockWait, appException);
    // Checked after the locking read, so a caller working from an outdated copy of the folder is
    // refused before anything is written.
    ValidateRowVersion(rsFolder, FolderCid, Row.RowVersion);
    if (!teZuNameFolders.Contains(Row.FolderType)) throw ELumError(rsOnlyNameFolders);
    // The delete event must be queued while Row still holds the old parent and type; the matching
    // add event follows once both have changed.
    if (Tables.EventQueue) Tables.EventQueue->QueueUniqueFolderEvent(zuEventFolderDelete, Row);

    // Must run before ParentFolderId is overwritten, as the present place in the tree decides the
    // destination. For example, a correspondent folder under zuCorrespDormantSystemFolder gets
    // zuBulkDormantSystemFolder here and zuBulkGroupFolder as its group type below.
    const TeZuFolderType eDestination =
        OtherTreeSystemFolder(TAppFolder::FindSystemOrRootFolder(Tables, Row));
    TeZuFolderType eGroupType;
    if (teZuCorrespFolders.Contains(Row.FolderType))
      eGroupType = zuBulkGroupFolder;
    else if (teZuBulkFolders.Contains(Row.FolderType))
      eGroupType = zuCorrespGroupFolder;
    else
      throw ELumException("Assertion failure");
    // Group folders above this one are reproduced under the destination, and the id returned
    // becomes the new parent.
    const int32_t iParentId = TAppFolder::DoCloneGroupFolders(Tables, Row, eDestination, eGroupType);

    Row.ParentFolderId = iParentId;
    Row.FolderType = FolderType;
    Row.ModifyDateTime = UTCNow();
    TAppFolder::DoUpdate(Tables, Row);
    // Address rows carry their own copy of the folder type, so they change in the same transaction
    // as the folder.
    TAppAddress::UpdateFolderType(Tables, Row.FolderId, FolderType);
    if (Tables.EventQueue) Tables.EventQueue->QueueFolderEvent(zuEventFolderAdd, Row);
  });
  // Dropped after the transaction, since a reader could otherwise cache the old name again before
  // the change is visible.
  if (Tables.NameCache) Tables.NameCache->DeleteName(FolderCid.FolderId);
  // Works from the stored new type and parent. If it fails, the type change remains, and
  // TTxnNameFolderReprocess can repeat this same call.
  TAppAddressMove::DoProcessFolder(Tables, Session, FolderCid.FolderId, NameFormat,
                                   FProgressNotify);
}

// ---- TTxnNameFolderImport -----------------------------------------------------------------------

TTxnNameFolderImport::TTxnNameFolderImport() : NameFormat(ConfiguredFolderNameFormat()) {
  ShowProgressReports(*this);
}

void TTxnNameFolderImport::ProcessServer(TSrvSession* Session) {
  TraceProcessServer(ClassName());
  TDbTables Tables;
  Session->UseCoreTables(Tables);
  std::vector<int32_t> Updated;
  // Shared by the update and create paths. Empty phone numbers leave the stored ones alone,
  // whereas names and colour are always overwritten.
  auto SetFields = [&](TDbDataFolder& Row) {
    Row.ModifyDateTime = UTCNow();
    Row.FirstName = FirstName;
    Row.MiddleName = MiddleName;
    Row.LastName = LastName;
    Row.OrganizationName = OrganizationName;
    if (!BusinessPhone.empty()) Row.BusinessPhone = BusinessPhone;
    if (!HomePhone.empty()) Row.HomePhone = HomePhone;
    if (!MobilePhone.empty()) Row.MobilePhone = MobilePhone;
    Row.SummaryColor = SummaryColor;
  };
  InOwnTransaction(Session, " " + ClassName() + ".ProcessServer AbortTransaction", [&] {
    // Ensures that the list holds only ids from the current run of this body.
    Updated.clear();
    TAppFolder::LockRootFolder(Tables);
    TDbDataAddress Address;
    Address.SetAddress("SMTP", EmailAddress);
    std::vector<std::unique_ptr<TDbDataAddress>> Found;
    TAppAddress::FindAllByAddress2(Tables, Address, Found);
    if (!Found.empty()) {
      // The same address may belong to several folders, and each of them receives the contact's
      // data.
      for (const auto& A : Found) {
        TDbDataFolder Row;
        Row.FolderId = A->FolderId;
        TAppFolder::ReadPK(Tables, Row, dbLockWait, appException);
        SetFields(Row);
        // Raises the version, wrapping at the top of its range, so that clients holding the
        // earlier version fail their row version check.
        IncrementWordWithWrap(Row.RowVersion);
        TAppFolder::Update(Tables, Row, dbFolderPrimaryKey, false);
        Updated.push_back(Row.FolderId);
      }
      // Leaves only the lambda; the cached names of the updated folders are still dropped below.
      return;
    }
    TDbDataFolder Row;
    Row.FolderId = 0;
    Row.ParentFolderId = zuCorrespCurrentSystemFolder;
    Row.FolderType = zuCorrespFolder;
    Row.HasVData = true;
    SetFields(Row);
    // The folder is added first because the address row needs its new id.
    TAppFolder::Add(Tables, Row, appDuplicatesAllowed, TteZuFolderType{});
    Address.AddressId = 0;
    Address.FolderId = Row.FolderId;
    Address.FolderType = Row.FolderType;
    Address.AddressRule = zuAddressRuleDirect;
    Address.ParseAddress("SMTP", EmailAddress);
    Address.HasVData = true;
    TAppAddress::Add(Tables, Address);
  });
  // Updated is empty when a folder was created, as a new folder has no earlier name to drop.
  if (Tables.NameCache)
    for (int32_t iFolderId : Updated) Tables.NameCache->DeleteName(iFolderId);
}

// ---- TTxnNameFolderReprocess --------------------------------------------------------------------

TTxnNameFolderReprocess::TTxnNameFolderReprocess() : NameFormat(ConfiguredFolderNameFormat()) {
  ShowProgressReports(*this);
}

void TTxnNameFolderReprocess::ProcessServer(TSrvSession* Session) {
  TraceProcessServer(ClassName());
  ValidateCid(FolderCid, {zuFolderCid});
  TDbTables Tables;
  Session->UseCoreTables(Tables);
  // Changes no folder fields here, so no row version is checked and no cached name is dropped.
  TAppAddressMove::DoProcessFolder(Tables, Session, FolderCid.FolderId, NameFormat,
                                   FProgressNotify);
}

// ---- TTxnNameFolderUpdate -----------------------------------------------------------------------

TTxnNameFolderUpdate::TTxnNameFolderUpdate() : NameFormat(ConfiguredFolderNameFormat()) {
  ShowProgressReports(*this);
}

void TTxnNameFolderUpdate::ProcessServer(TSrvSession* Session) {
  TraceProcessServer(ClassName());
  TDbTables Tables;
  Session->UseCoreTables(Tables);
  InOwnTransaction(Session, " " + ClassName() + ".ProcessServer AbortTransaction", [&] {
    ValidateCid(FolderCid, {zuFolderCid});
    TDbDataFolder Row;
    Row.FolderId = FolderCid.FolderId;
    TAppFolder::ReadPK(Tables, Row, dbLockWait, appException);
    ValidateRowVersion(rsFolder, FolderCid, Row.RowVersion);
    if (!teZuNameFolders.Contains(Row.FolderType)) throw ELumMessage(rsOnlyNameFolders);
    // Each group of fields is written only when its flag is set, so unflagged input is ignored and
    // the stored values survive.
    if (Name_Update) {
      if (NoName(FirstName, MiddleName, LastName, OrganizationName))
        throw ELumMessage(rsSpecifyFolderName);
      Row.FirstName = FirstName;
      Row.MiddleName = MiddleName;
      Row.LastName = LastName;
      Row.NamePrefix = NamePrefix;
      Row.NameSuffix = NameSuffix;
      Row.OrganizationName = OrganizationName;
    }
    // Unlike the import, empty numbers are written too, which lets a caller clear a phone number.
    if (Phone_Update) {
      Row.BusinessPhone = BusinessPhone;
      Row.HomePhone = HomePhone;
      Row.MobilePhone = MobilePhone;
    }
    if (IsPending_Update) Row.IsPending = IsPending;
    // A summary refresh is queued only if the value really differs, so sending the current setting
    // again causes none. The colour below follows the same rule.
    if (SummaryNameDisplay_Update && SummaryNameDisplay != Row.SummaryNameDisplay) {
      Row.SummaryNameDisplay = SummaryNameDisplay;
      if (Tables.EventQueue) Tables.EventQueue->QueueUniqueEvent(zuEventSummaryRefresh);
    }
    if (SummaryColor_Update && SummaryColor != Row.SummaryColor) {
      Row.SummaryColor = SummaryColor;
      if (Tables.EventQueue) Tables.EventQueue->QueueUniqueEvent(zuEventSummaryRefresh);
    }
    Row.ModifyDateTime = UTCNow();
    TAppFolder::DoUpdate(Tables, Row);
    // Built from the row just written, so it also shows the fields that were not flagged.
    Data = std::make_unique<TTxnDataFolderDetail>();
    Data->BuildFields(Row, NameFormat);
  });
  if (Tables.NameCache) Tables.NameCache->DeleteName(FolderCid.FolderId);
}
