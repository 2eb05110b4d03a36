/*
 * Carries out the address requests on the server side, with helpers that sort results and start
 * the queue run. A request takes its input from its public fields, and its ProcessServer either
 * scans rows into DataList or hands a change to TAppAddressMove; choosing a default address
 * instead rewrites the rows here. The listing scans position a cursor with dbReadSqlFirst, walk on
 * with dbReadSqlNext until the key leaves its range, then sort. Row is search key and result at
 * once, so a value needed after the next read has to be saved before it.
 */
#include "ZuS/Txn/TxnAddress.h"

#include <algorithm>

#include "Lum/LumException.h"
#include "Lum/LumFormat.h"
#include "Lum/LumLog.h"
#include "Lum/LumUnicode.h"
#include "Lum/LumUtf.h"
#include "Mdo/MdoAddress.h"
#include "Zu/ZuAddressParser.h"
#include "Zu/ZuCatalogId.h"
#include "Zu/ZuConfiguration.h"
#include "ZuS/App/AppAddress.h"
#include "ZuS/App/AppAddressMove.h"
#include "ZuS/App/AppMessage.h"
#include "ZuS/App/AppMessageAddress.h"
#include "ZuS/Db/SQLiteTable.h"
#include "ZuS/Srv/SrvCaches.h"
#include "ZuS/Srv/SrvCatalogConfig.h"
#include "ZuS/Srv/SrvCatalogState.h"
#include "ZuS/Srv/SrvSession.h"
#include "ZuS/Txn/TxnServerSupport.h"

namespace {

constexpr char rsCannotBlock[] = "The message sender address \"%s\" cannot be blocked.";
constexpr char rsNoFromAddress[] = "The message has no From address.";
constexpr char rsExchangeAdmin[] = "This address is the Exchange System Administrator address.";
constexpr char rsPatternAddress[] = "This is an address pattern that contains either '*' or '?'.";
constexpr char rsOneOfYours[] = "This address is one of your addresses.";

int CompareWide(const std::u16string& A, const std::u16string& B) {
  const int R = StrCompareW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, A.c_str(),
                            static_cast<int>(A.size()), B.c_str(), static_cast<int>(B.size()));
  // The Windows comparison results 1, 2 and 3 become -1, 0 and 1 once CSTR_EQUAL (2) is taken off,
  // so callers can test the sign as with strcmp.
  return R - CSTR_EQUAL;
}

// Makes a separate record for each row, because the scans reuse one Row for every read. The folder
// name is passed in ready formatted: the row itself holds only the folder id.
std::unique_ptr<TTxnDataAddress> BuildAddress(const TDbDataAddress& Row, bool bResolve,
                                              const std::u16string& FolderName) {
  auto Data = std::make_unique<TTxnDataAddress>();
  Data->BuildFields(Row, bResolve);
  Data->FolderName = FolderName;
  return Data;
}

// Ends the request by throwing; the text is the refusal with the address filled in, a blank line,
// then the reason. Being noreturn, it lets the caller use the From pointer after the null check
// without an else branch.
[[noreturn]] void RefuseBlock(const std::string& sAddress, const char* sReason) {
  throw ELumMessage(Format(rsCannotBlock, {sAddress}) + "\r\n\r\n" + sReason);
}

}  // namespace

// Moves the owning pointers, not the records. The sorts are stable, so entries that compare equal,
// such as several addresses of one folder sorted by folder name, keep the order in which the scan
// delivered them. A value outside the enum reaches the throw at the end.
void SortAddresses(TTxnDataAddressList& DataList, TeTxnAddressSort eAddressSort) {
  switch (eAddressSort) {
    case txnAddressSortNone:
      return;
    case txnAddressSortByAddress:
      std::stable_sort(DataList.begin(), DataList.end(), [](const auto& A, const auto& B) {
        return CompareWide(Utf8ToUtf16(A->Address), Utf8ToUtf16(B->Address)) < 0;
      });
      return;
    case txnAddressSortByDisplayAddress:
      std::stable_sort(DataList.begin(), DataList.end(), [](const auto& A, const auto& B) {
        return CompareWide(A->GetDisplayAddress(), B->GetDisplayAddress()) < 0;
      });
      return;
    case txnAddressSortByFolderName:
      std::stable_sort(DataList.begin(), DataList.end(), [](const auto& A, const auto& B) {
        return CompareWide(A->FolderName, B->FolderName) < 0;
      });
      return;
  }
  throw ELumException("Assertion failure");
}

// Measures first with a request of its own, so an empty queue returns before the processing
// request, whose constructor turns on progress reports, is even created.
void ProcessAddressQueue(TZuSession* Session) {
  if (GetAddressQueueLength(Session) <= 0) return;
  TTxnAddressProcessQueue Txn;
  Txn.ProcessShowProgress(Session, zuImmediateEvents);
}

// Entries waiting for a retry are part of the sum. A result of 0 means either that nothing is
// queued or that there is no catalog state to ask.
int32_t GetAddressQueueLength(TZuSession* Session) {
  TTxnAddressQueueLength Txn;
  Txn.Process(Session, zuImmediateEvents);
  return Txn.QueueLength;
}

// ---- Reads --------------------------------------------------------------------------------------

TTxnAddressRead::TTxnAddressRead() : NameFormat(ConfiguredFolderNameFormat()) {}

void TTxnAddressRead::ProcessServer(TSrvSession* Session) {
  TraceProcessServer(ClassName());
  ValidateCid(FolderCid, {zuFolderCid});
  TDbTables Tables;
  Session->UseCoreTables(Tables);
  try {
    TDbDataFolder Folder;
    Folder.FolderId = FolderCid.FolderId;
    TAppFolder::ReadFixedPK(Tables, Folder, dbNoLock, appException);
    // Formatted once before the scan, since all rows found belong to this one folder.
    const std::u16string FolderName = TAppFolder::FormatFolderName(Folder, NameFormat);
    TDbDataAddress Row;
    Row.FolderId = Folder.FolderId;
    Row.AddressId = 0;
    TSQLiteTable Cursor;
    TAppAddress::Read2(Tables, Row, dbAddressFolderKey, dbReadGreaterOrEqual, dbNoLock,
                       appNoException, dbReadSqlFirst, Cursor);
    // The folder key keeps a folder's rows together, so the first row of another folder ends the
    // scan. The reads pass appNoException, which leaves it to this test to notice the end of the
    // table.
    while (!Tables.Address->GetEofNotFound() && Row.FolderId == Folder.FolderId) {
      DataList.push_back(BuildAddress(Row, ResolveExchangeAddresses, FolderName));
      TAppAddress::Read2(Tables, Row, dbAddressFolderKey, dbReadNext, dbNoLock, appNoException,
                         dbReadSqlNext, Cursor);
    }
  } catch (...) {
    // A failure part way drops the rows gathered so far, so the caller never takes a partial list
    // for the whole folder.
    DataList.clear();
    throw;
  }
  SortAddresses(DataList, AddressSort);
}

TTxnAddressFindDuplicates::TTxnAddressFindDuplicates()
    : NameFormat(ConfiguredFolderNameFormat()) {}

void TTxnAddressFindDuplicates::ProcessServer(TSrvSession* Session) {
  TraceProcessServer(ClassName());
  TDbTables Tables;
  Session->UseCoreTables(Tables);
  try {
    const std::string sNameSpace = TZuAddressParser::ParseAddressForNameSpace(Address);
    std::string sAddressPattern, sNamePattern;
    TZuAddressParser::GetPatternStrings(Address, sNameSpace, sAddressPattern, sNamePattern);
    TDbDataAddress Row;
    Row.SetAddress(sNameSpace, Address);
    // The CRC fields are derived from the address just set, so this has to come after SetAddress
    // and before DomainCrc is saved below.
    TAppAddress::SetCalculatedFields(Row);
    // Only the domain CRC is kept as the starting point. With the address's own mailbox and
    // address CRCs the scan would start at that address and could miss earlier rows of the same
    // domain.
    Row.MailboxCrc = 0;
    Row.AddressCrc = 0;
    const int32_t iDomainCrc = Row.DomainCrc;
    const std::string sLowerAddress = TAppAddress::LowerCase(Address);
    TSQLiteTable Cursor;
    TAppAddress::Read2(Tables, Row, dbAddressCrcKey, dbReadGreaterOrEqual, dbNoLock,
                       appNoException, dbReadSqlFirst, Cursor);
    // Equal CRCs only narrow the scan: two different domains may share one, so every candidate is
    // still compared by its text or pattern below.
    while (!Tables.Address->GetEofNotFound() && Row.DomainCrc == iDomainCrc) {
      // Rows of the excluded folder are skipped by nesting, not with a continue: the read at the
      // end of the loop must still run, or the scan would stay on the same row forever.
      if (Row.FolderId != ExcludeFolderId) {
        const std::string sRowAddress = TAppAddress::LowerCase(Row.GetAddress());
        std::string sRowAddressPattern, sRowNamePattern;
        TZuAddressParser::GetPatternStrings(Row.GetAddress(), Row.NameSpace, sRowAddressPattern,
                                            sRowNamePattern);
        // Equal lower-case text is tested first and settles the plain case without pattern
        // matching. Otherwise only a full match counts; any other result of MatchesPattern leaves
        // the row out.
        const bool bTaken = sRowAddress == sLowerAddress ||
                            TAppAddress::MatchesPattern(sRowAddress, sRowNamePattern,
                                                        sAddressPattern, sNamePattern) ==
                                appAddressFullMatch;
        if (bTaken) {
          // The folder is read only for a row that is taken, as its name is needed for nothing
          // else. Matches may lie in different folders, so the name is formatted per match.
          TDbDataFolder Folder;
          Folder.FolderId = Row.FolderId;
          TAppFolder::ReadFixedPK(Tables, Folder, dbNoLock, appException);
          DataList.push_back(BuildAddress(Row, ResolveExchangeAddresses,
                                          TAppFolder::FormatFolderName(Folder, NameFormat)));
        }
      }
      TAppAddress::Read2(Tables, Row, dbAddressCrcKey, dbReadNext, dbNoLock, appNoException,
                         dbReadSqlNext, Cursor);
    }
  } catch (...) {
    DataList.clear();
    throw;
  }
  SortAddresses(DataList, AddressSort);
}

// ---- Changes ------------------------------------------------------------------------------------

void TTxnAddressAdd::ProcessServer(TSrvSession* Session) {
  ValidateCid(FolderCid, {zuFolderCid});
  TDbTables Tables;
  Session->UseCoreTables(Tables);
  const int32_t iAddressId = TAppAddressMove::DoAddAddress(
      Tables, Session, FolderCid.FolderId, NameSpace, Address, AddressRule);
  // The new id goes into OtherId, the part from which the delete, move and set-default requests
  // read the address id.
  AddressCid = BuildCid(zuAddressCid, 0, {0, 0, iAddressId});
}

void TTxnAddressAddOrMove::ProcessServer(TSrvSession* Session) {
  // Only the destination is checked. MessageCid may be left unset, and its MessageId is passed on
  // as it stands.
  ValidateCid(DestinationFolderCid, {zuFolderCid});
  TDbTables Tables;
  Session->UseCoreTables(Tables);
  TAppAddressMove::DoAddOrMoveAddress(Tables, Session, DestinationFolderCid.FolderId, NameSpace,
                                      Address, AddressRule, MessageCid.MessageId,
                                      ProcessAllFolders);
}

void TTxnAddressBlockSender::ProcessServer(TSrvSession* Session) {
  TraceProcessServer(ClassName());
  if (!CidList || CidList->Count() == 0) return;
  // The whole list is checked before the first sender is filed, so an id of the wrong kind stops
  // the request while nothing has been changed yet.
  ValidateCidList(*CidList, teZuValidMessageCids);
  TDbTables Tables;
  Session->UseCoreTables(Tables);
  for (size_t I = 0; I < CidList->Count(); ++I) {
    const TrZuCid& Cid = *CidList->Get(I);
    TDbDataDetail Detail;
    Detail.MessageId = Cid.MessageId;
    TAppMessage::ReadDetailPK(Tables, Detail, dbNoLock, appException);
    TMdoAddresses Addresses;
    TAppMessageAddress::DecodeAddresses(Detail, Addresses);
    // The first address in the From role wins if there are several. From, and sAddress below,
    // refer into Addresses and so are valid only within this pass of the loop.
    const TMdoAddress* From = nullptr;
    for (const auto& A : Addresses.FAddressList)
      if (A->FAddressRole == mdoFromAddress) {
        From = A.get();
        break;
      }
    if (!From) RefuseBlock("", rsNoFromAddress);
    const std::string& sAddress = From->FAddress;
    if (sAddress == ".") RefuseBlock(".", rsExchangeAdmin);
    if (TZuAddressParser::ContainsWildcards(sAddress)) RefuseBlock(sAddress, rsPatternAddress);
    bool bMine = false;
    {
      // The inner block holds the configuration lock for the lookup alone, so it is released
      // before a refusal is thrown or the address is filed. The pointer found is reduced to a bool
      // while the lock is held. Without a configuration the address counts as not one of the
      // user's.
      TSrvCatalogConfigLock Lock;
      bMine = Lock.Config() &&
              TSrvCatalogConfig::FindIdentityAddress(sAddress, From->FNameSpace,
                                                     From->FEntryIdString) != nullptr;
    }
    if (bMine) RefuseBlock(sAddress, rsOneOfYours);
    // The last argument is the one TTxnAddressAddOrMove fills from ProcessAllFolders; here it is
    // false, and the message id names the message concerned.
    TAppAddressMove::DoAddOrMoveAddress(Tables, Session, zuBulkSpamSendersFolder,
                                        From->FNameSpace, sAddress, zuAddressRuleSubscription,
                                        Cid.MessageId, false);
  }
}

void TTxnAddressDelete::ProcessServer(TSrvSession* Session) {
  ValidateCid(AddressCid, {zuAddressCid});
  TDbTables Tables;
  Session->UseCoreTables(Tables);
  TAppAddressMove::DoDeleteAddress(Tables, Session, AddressCid.OtherId);
}

TTxnAddressMove::TTxnAddressMove() { ShowProgressReports(*this); }

void TTxnAddressMove::ProcessServer(TSrvSession* Session) {
  // All three ids are checked before the tables are taken, so a wrong one fails before the move
  // begins.
  ValidateCid(AddressCid, {zuAddressCid});
  ValidateCid(SourceFolderCid, {zuFolderCid});
  ValidateCid(DestinationFolderCid, {zuFolderCid});
  TDbTables Tables;
  Session->UseCoreTables(Tables);
  TAppAddressMove::DoMoveAddress(Tables, Session, AddressCid.OtherId, SourceFolderCid.FolderId,
                                 DestinationFolderCid.FolderId);
}

TTxnAddressMergeFolders::TTxnAddressMergeFolders() : NameFormat(ConfiguredFolderNameFormat()) {
  ShowProgressReports(*this);
}

void TTxnAddressMergeFolders::ProcessServer(TSrvSession* Session) {
  TraceProcessServer(ClassName());
  ValidateCid(SourceFolderCid, {zuFolderCid});
  ValidateCid(DestinationFolderCid, {zuFolderCid});
  TDbTables Tables;
  Session->UseCoreTables(Tables);
  TAppAddressMove::DoMergeFolders(Tables, Session, SourceFolderCid.FolderId,
                                  DestinationFolderCid.FolderId, NameFormat, FProgressNotify);
  // Runs only once the merge has returned: if it throws, the cached name of the source folder
  // stays. The name cache is optional, hence the null test.
  if (Tables.NameCache) Tables.NameCache->DeleteName(SourceFolderCid.FolderId);
}

TTxnAddressProcessQueue::TTxnAddressProcessQueue() : NameFormat(ConfiguredFolderNameFormat()) {
  ShowProgressReports(*this);
}

void TTxnAddressProcessQueue::ProcessServer(TSrvSession* Session) {
  TraceProcessServer(ClassName());
  TDbTables Tables;
  Session->UseCoreTables(Tables);
  TAppAddressMove::DoProcessQueue(Tables, Session, NameFormat, FProgressNotify);
}

void TTxnAddressQueueLength::ProcessServer(TSrvSession*) {
  // The counts come from the shared catalog state, so neither the session nor any table is used.
  // QueueLength is zeroed before the test so that a missing state cannot leave the count of an
  // earlier run. With 3 to process, 1 to delete if empty and 2 to retry, the result is 6.
  TSrvCatalogState* State = TSrvCatalogState::Instance();
  QueueLength = 0;
  if (!State) return;
  // Messages waiting for another try are work too: a run is what tries them.
  QueueLength = State->AddressQueueLength(TSrvCatalogState::C_QueueProcess) +
                State->AddressQueueLength(TSrvCatalogState::C_QueueDeleteIfEmpty) +
                State->AddressQueueLength(TSrvCatalogState::C_QueueRetry);
}

TTxnAddressReprocessAll::TTxnAddressReprocessAll() : NameFormat(ConfiguredFolderNameFormat()) {
  ShowProgressReports(*this);
}

void TTxnAddressReprocessAll::ProcessServer(TSrvSession* Session) {
  TraceProcessServer(ClassName());
  TDbTables Tables;
  Session->UseCoreTables(Tables);
  // The list is passed by address and stays owned by the request, which outlives the call.
  TAppAddressMove::DoProcessAll(Tables, Session, &Addresses, NameFormat, FProgressNotify);
}

void TTxnAddressSetDefault::ProcessServer(TSrvSession* Session) {
  TDbTables Tables;
  Session->UseCoreTables(Tables);
  TDbDataAddress Chosen;
  Chosen.AddressId = AddressCid.OtherId;
  TAppAddress::ReadPK(Tables, Chosen, dbNoLock, appException);
  // The folder is taken from the chosen row, so the caller supplies only the address id and the
  // default cannot be set in a folder the address is not in.
  const int32_t iFolderId = Chosen.FolderId;

  // The rows are collected first: rewriting a row under the folder key moves the scan.
  std::vector<TDbDataAddress> Rows;
  TDbDataAddress Row;
  Row.FolderId = iFolderId;
  Row.AddressId = 0;
  TSQLiteTable Cursor;
  TAppAddress::Read2(Tables, Row, dbAddressFolderKey, dbReadGreater, dbLockWait, appNoException,
                     dbReadSqlFirst, Cursor);
  while (!Tables.Address->GetEofNotFound() && Row.FolderId == iFolderId) {
    Rows.push_back(Row);
    // The stored copy is given the HasVData value of the row just read, before the next read
    // overwrites Row; Update later works from this copy.
    Rows.back().HasVData = Row.HasVData;
    TAppAddress::Read2(Tables, Row, dbAddressFolderKey, dbReadNext, dbLockWait, appNoException,
                       dbReadSqlNext, Cursor);
  }
  // Only rows whose mark matters are written: the chosen one, even if already marked, and any
  // other that still carries the mark. With addresses 4 (default), 6 and 9 and 9 chosen, 4 is
  // cleared, 6 is left alone and 9 is set.
  for (TDbDataAddress& R : Rows) {
    if (R.AddressId == Chosen.AddressId) {
      R.IsDefaultAddress = true;
      TAppAddress::Update(Tables, R, dbAddressFolderKey);
    } else if (R.IsDefaultAddress) {
      R.IsDefaultAddress = false;
      TAppAddress::Update(Tables, R, dbAddressFolderKey);
    }
  }
}
