/*
 * Carries out requests about single messages: deleting them, and reading their header text,
 * folders, addresses, categories and correspondents. The caller sets fields on a request object,
 * ProcessServer takes the core tables from the session, and the results stay in fields of the same
 * object. Two paths lead from a message to folders: the addresses in its Detail row, looked up in
 * the address table, and its shortcuts, walked in message-key order. The correspondent request
 * checks the first path against the second, and the sender request falls back from the first to
 * the second. TTxnMessageDelete opens a transaction per entry; the other two deletions open none
 * here.
 */
#include "ZuS/Txn/TxnMessage.h"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>

#include "Lum/LumException.h"
#include "Lum/LumGlobal.h"
#include "Lum/LumLog.h"
#include "Lum/LumUtf.h"
#include "Mdo/MdoAddress.h"
#include "Zu/ZuConfiguration.h"
#include "ZuS/App/AppAddress.h"
#include "ZuS/App/AppAttach.h"
#include "ZuS/App/AppItemAddress.h"
#include "ZuS/App/AppMessage.h"
#include "ZuS/App/AppMessageAddress.h"
#include "ZuS/App/AppShortcut.h"
#include "ZuS/App/AppTimer.h"
#include "ZuS/Db/SQLiteTable.h"
#include "ZuS/Srv/SrvCatalogConfig.h"
#include "ZuS/Srv/SrvSession.h"
#include "ZuS/Txn/TxnFolder.h"
#include "ZuS/Txn/TxnServerSupport.h"

namespace {

// The wider set of accepted ids, for requests that go on to use just the MessageId of the id. The
// function-local static is built on the first call and shared by later ones, so callers may keep
// the reference.
const TteZuCidType& MessageKinds() {
  static const TteZuCidType Kinds{zuAttachCid, zuShortcutCid, zuMessageCid, zuContentCid};
  return Kinds;
}

// The narrower set: requests that validate with it do not accept attachment or content ids,
// although those name a message as well.
const TteZuCidType& MessageOrShortcut() {
  static const TteZuCidType Kinds{zuShortcutCid, zuMessageCid};
  return Kinds;
}

// The flag is tested after the caller has built the string, so texts that are costly to assemble
// need a test of their own around the call.
void Trace(const std::string& sText) {
  if (bKepFullLogging) TLumLog::WriteLogFileNoMax(sText);
}

// The folder row of the address: of its catalog rows (kept in Rows) the first that Preferred
// accepts, else the last (bFallbackLast) or the first; nullptr when the address has none.
template <typename P>
const TDbDataAddress* PickAddressRow(TDbTables& Tables, const TMdoAddress& A,
                                     std::vector<std::unique_ptr<TDbDataAddress>>& Rows,
                                     P Preferred, bool bFallbackLast) {
  TDbDataAddress Key;
  Key.ParseAddress(A.FNameSpace, A.FAddress);
  // Rows owns the records, and the pointer returned points into it, so the caller must keep Rows
  // alive as long as it uses the result. The fallback at the end needs at least one row after a
  // true answer.
  if (!TAppAddress::FindAllByAddress2(Tables, Key, Rows)) return nullptr;
  for (const auto& Candidate : Rows)
    if (Preferred(*Candidate)) return Candidate.get();
  // With three rows A, B, C and none preferred, true gives C and false gives A. The correspondent
  // request asks for the last, the sender request for the first.
  return bFallbackLast ? Rows.back().get() : Rows.front().get();
}

// The message's addresses as its Detail row keeps them; an exception when the row is gone.
void ReadMessageAddresses(TDbTables& Tables, int32_t iMessageId, TMdoAddresses& Addresses) {
  TDbDataDetail Detail;
  Detail.MessageId = iMessageId;
  TAppMessage::ReadDetailPK(Tables, Detail, dbNoLock, appException);
  TAppMessageAddress::DecodeAddresses(Detail, Addresses);
}

// Calls Each with every shortcut of the message, attachment shortcuts included, in the order
// of the message key, until Each answers false.
template <typename F>
void ForEachShortcutOf(TDbTables& Tables, int32_t iMessageId, F&& Each) {
  TDbDataShortcut Row;
  // Folder 0 and attachment 0 form a start key ahead of the message's real shortcuts, so the
  // strictly greater read lands on the first of them.
  TAppShortcut::BuildMessageKey(Row, 0, iMessageId, 0);
  TSQLiteTable Cursor;
  TAppShortcut::Read2(Tables, Row, dbShortcutMessageKey, dbReadGreater, dbNoLock, appNoException,
                      dbReadSqlFirst, Cursor);
  // The key order runs on into the next message: when a walk over message 7 reads a row of message
  // 8, it is done. Row is overwritten by the next read, so Each must copy what it wants to keep.
  while (!Tables.Shortcut->GetEofNotFound() && Row.MessageId == iMessageId) {
    if (!Each(Row)) return;
    TAppShortcut::Read2(Tables, Row, dbShortcutMessageKey, dbReadNext, dbNoLock, appNoException,
                        dbReadSqlNext, Cursor);
  }
}

}  // namespace

// Deletes entry by entry, with a commit after each. A failure rolls back the current entry, ends
// the run and reaches the caller; entries deleted earlier stay deleted.
void TTxnMessageDelete::ProcessServer(TSrvSession* Session) {
  // The whole list is checked before the first deletion, so that an id of a wrong kind is not met
  // halfway through. An empty list skips the check and does nothing.
  if (ShortcutList.Count() > 0) ValidateCidList(ShortcutList, MessageKinds());
  TDbTables Tables;
  Session->UseCoreTables(Tables);
  for (size_t i = 0; i < ShortcutList.Count(); ++i) {
    Session->BeginTransaction();
    try {
      // Just the MessageId counts here: an entry that is a shortcut or attachment id deletes the
      // whole message, not that one shortcut.
      TAppMessageDelete::Delete(Tables, ShortcutList.Get(i)->MessageId);
      Session->EndTransaction();
    } catch (...) {
      TLumLog::WriteLogFileNoMax(" TTxnMessageDelete.ProcessServer AbortTransaction");
      Session->AbortTransaction();
      throw;
    }
  }
}

// Turns a UTC day count into long text in the default locale, by way of local clock time. A local
// value of 25570.5 gives 1.5 days, or 129600000 ms, which prints as noon on 2 January 1970.
std::u16string TTxnMessageReadHeader::FormatLongDateTime(double UTCDateTime) {
  const double Local = TAppTimer::UtcToLocal(UTCDateTime);
  // ICU takes milliseconds since 1970 of a zone; the local clock time is formatted as if it
  // were UTC, so no second zone conversion happens.
  const UDate Millis = (Local - 25569.0) * 86400000.0;
  std::unique_ptr<icu::DateFormat> Format(icu::DateFormat::createDateTimeInstance(
      icu::DateFormat::kFull, icu::DateFormat::kMedium, icu::Locale::getDefault()));
  // ICU returns null when it cannot build a format for the locale; the date then stays empty and
  // the header is still produced.
  if (!Format) return {};
  // The formatter takes ownership of the zone object, so it must not be deleted here.
  Format->adoptTimeZone(icu::TimeZone::createTimeZone("UTC"));
  icu::UnicodeString Text;
  Format->format(Millis, Text);
  // The ICU buffer need not end in a zero, hence the explicit length.
  return std::u16string(reinterpret_cast<const char16_t*>(Text.getBuffer()), size_t(Text.length()));
}

void TTxnMessageReadHeader::ProcessServer(TSrvSession* Session) {
  if (bKepFullLogging) TLumLog::WriteLogFileNoMax("TTxnMessageReadHeader.ProcessServer ENTERED");
  ValidateCid(MessageCid, MessageKinds());
  TDbTables Tables;
  Session->UseCoreTables(Tables);
  TDbDataSummary Summary;
  Summary.MessageId = MessageCid.MessageId;
  // A missing message raises an exception here or in the address read, before Header is touched.
  TAppMessage::ReadSummaryPK(Tables, Summary, dbNoLock, appException);
  TMdoAddresses Addresses;
  ReadMessageAddresses(Tables, MessageCid.MessageId, Addresses);
  auto Names = [&](TeMdoAddressRole Role) { return Addresses.FormatNames(Role, 0, u"; ", false); };
  // The assignment drops the text of an earlier run; what follows appends. From and To are written
  // even without names, while Sent by, Cc and Bcc appear just when the message has such addresses.
  Header = u"From: " + Names(mdoFromAddress);
  if (Addresses.Count(mdoSendAddress) > 0) Header += u"  Sent by: " + Names(mdoSendAddress);
  if (Summary.Direction == mdoDirectionReceive)
    Header += u"\r\nReceived: " + FormatLongDateTime(Summary.ReceiveDateTime);
  else
    Header += u"\r\nSent: " + FormatLongDateTime(Summary.SendDateTime);
  Header += u"\r\nTo: " + Names(mdoToAddress);
  if (Addresses.Count(mdoCcAddress) > 0) Header += u"\r\nCc: " + Names(mdoCcAddress);
  if (Addresses.Count(mdoBccAddress) > 0) Header += u"\r\nBcc: " + Names(mdoBccAddress);
  Header += u"\r\nSubject: " + Summary.Subject;
}

// ---- Deletion by item index and by store --------------------------------------------------------

void TTxnMessageDeleteByIndexId::ProcessServer(TSrvSession* Session) {
  Trace(" TTxnMessageDeleteByIndexId.ProcessServer ENTERED ");
  TDbTables Tables;
  Session->UseCoreTables(Tables);
  TDbDataItemIndex Row;
  Row.IndexId = IndexId;
  TSQLiteTable Cursor;
  Tables.ItemIndex->Read2(Row, dbItemIndexPrimaryKey, dbReadEqual, dbNoLock, dbReadSqlCurrent,
                          Cursor);
  // A row marked deleted keeps its id but no longer names a message.
  if (Tables.ItemIndex->CheckResultEofNotFound() || Row.MessageId <= 0) return;
  // An unknown index id or a row without a message ended the request quietly above, so asking
  // twice for the same id is no error. No transaction is opened here, unlike in TTxnMessageDelete.
  TAppMessageDelete::Delete(Tables, Row.MessageId);
}

// Removes at most one message per run. To empty a store, the caller repeats the request until Eof
// comes back true.
void TTxnMessageDeleteFirstInStore::ProcessServer(TSrvSession* Session) {
  Trace("TTxnMessageDeleteFirstInStore.ProcessServer ENTERED");
  TDbTables Tables;
  Session->UseCoreTables(Tables);
  TDbTable& Table = *Tables.Summary;
  TDbDataSummary Summary;
  Summary.StoreId = StoreId;
  Summary.EntryIdCrc = 0;
  TSQLiteTable Cursor;
  Table.Read2(Summary, dbSummaryEntryIdKey, Table.FIsSqlEnabled ? dbReadGreaterOrEqual : dbReadGreater,
              dbNoLock, dbReadSqlCurrent, Cursor);
  // The read replaces the key fields in Summary. If StoreId is 3 and the row found belongs to
  // store 4, store 3 has no message left, and the row must not be deleted.
  Eof = Table.CheckResultEofNotFound() || Summary.StoreId != StoreId;
  if (!Eof) TAppMessageDelete::Delete(Tables, Summary.MessageId);
}

// ---- Diagnostics and folders --------------------------------------------------------------------

TTxnMessageDiagnostics::TTxnMessageDiagnostics() : NameFormat(ConfiguredFolderNameFormat()) {}

void TTxnMessageDiagnostics::ProcessServer(TSrvSession* Session) {
  TDbTables Tables;
  Session->UseCoreTables(Tables);
  Diagnostics = TAppDiagnostics::MessageDiagnostics(Tables, NameFormat, MessageCid.MessageId);
}

TTxnMessageFolders::TTxnMessageFolders() : NameFormat(ConfiguredFolderNameFormat()) {}

// Lists the folders that hold a shortcut of the message, each folder once. A shortcut whose folder
// row is missing raises an exception, which fails the whole request.
void TTxnMessageFolders::ProcessServer(TSrvSession* Session) {
  Trace(" TTxnMessageFolders.ProcessServer ENTERED ");
  ValidateCid(MessageCid, MessageKinds());
  FolderList.clear();
  try {
    TDbTables Tables;
    Session->UseCoreTables(Tables);
    const int32_t iMessageId = MessageCid.MessageId;
    ForEachShortcutOf(Tables, iMessageId, [&](const TDbDataShortcut& Shortcut) {
      TDbDataFolder Folder;
      Folder.FolderId = Shortcut.FolderId;
      TAppFolder::ReadPK(Tables, Folder, dbNoLock, appException);
      // An empty filter lets every folder type through.
      if (!IncludeFolderTypes.Empty() && !IncludeFolderTypes.Contains(Folder.FolderType)) return true;
      // A message filed in folder 12 with two attachment shortcuts there yields three rows for
      // that folder; the first one adds it and the other two stop here.
      for (const auto& Listed : FolderList)
        if (Listed->FolderId == Folder.FolderId) return true;
      std::unique_ptr<TTxnDataFolder> Data = CreateTxnClientFolder(Folder.FolderType);
      Data->BuildFields(Folder, NameFormat);
      FolderList.push_back(std::move(Data));
      return true;
    });
    // With bMsgProperties the folders stay in the order of the message key. Otherwise they are put
    // in tree order, and the stable sort keeps key order among folders that compare equal.
    if (!bMsgProperties)
      std::stable_sort(FolderList.begin(), FolderList.end(), [](const auto& A, const auto& B) {
        return TTxnFolderReadChildren::CompareTree(*A, *B) < 0;
      });
  } catch (...) {
    FreeData();
    throw;
  }
}

// ---- Addresses and categories -------------------------------------------------------------------

void TTxnMessageReadAddresses::ProcessServer(TSrvSession* Session) {
  Trace("TTxnMessageReadAddresses.ProcessServer ENTERED");
  ValidateCid(MessageCid, MessageOrShortcut());
  TDbTables Tables;
  Session->UseCoreTables(Tables);
  TDbDataDetail Detail;
  Detail.MessageId = MessageCid.MessageId;
  TAppMessage::ReadDetailPK(Tables, Detail, dbNoLock, appException);
  // A list supplied by the caller is filled in place; one is created just when there is none. As
  // the Detail row is read first, a missing message raises its exception before that.
  if (!Addresses) Addresses = std::make_unique<TMdoAddresses>();
  TAppMessageAddress::DecodeAddresses(Detail, *Addresses);
}

TTxnMessageReadCategories::TTxnMessageReadCategories()
    : Categories(std::make_unique<TZuCategoryList>()) {
  Categories->SetSorted(true);
}

void TTxnMessageReadCategories::ProcessServer(TSrvSession* Session) {
  Trace("TTxnMessageReadCategories.ProcessServer");
  ItemCount = 0;
  if (!Categories) {
    Categories = std::make_unique<TZuCategoryList>();
    Categories->SetSorted(true);
  }
  Categories->Clear();
  // Without a list of ids the result is an empty category list and a count of 0, not an error.
  if (!CidList) return;
  TDbTables Tables;
  Session->UseCoreTables(Tables);
  for (size_t i = 0; i < CidList->Count(); ++i) {
    const TrZuCid& Cid = *CidList->Get(i);
    ValidateCid(Cid, MessageOrShortcut());
    TDbDataSummary Summary;
    Summary.MessageId = Cid.MessageId;
    // A message that no longer exists is passed over and not counted: three ids with one gone give
    // an ItemCount of 2. A message listed twice counts twice.
    if (!TAppMessage::ReadSummaryPK(Tables, Summary, dbNoLock, appNoException)) continue;
    ++ItemCount;
    Categories->AddCategories(Summary.Categories, Csw_LF);
  }
}

// ---- Correspondent folders ----------------------------------------------------------------------

TTxnMessageReadCorresp::TTxnMessageReadCorresp() : NameFormat(ConfiguredFolderNameFormat()) {}

// Pairs the message's addresses with their correspondent or bulk folders. Without AllAddresses it
// lists just the folders that show the message, each once; with it, addresses are listed
// regardless of that, including ones without a catalog row.
void TTxnMessageReadCorresp::ProcessServer(TSrvSession* Session) {
  Trace("TTxnMessageReadCorresp.ProcessServer ENTERED");
  // The two formats that list addresses instead of names would make the folder names of the
  // list the very addresses it pairs them with.
  if (NameFormat == "*N" || NameFormat == "*NA") throw ELumException("Assertion failure");
  ValidateCid(MessageCid, MessageOrShortcut());
  DataList.clear();
  try {
    TDbTables Tables;
    Session->UseCoreTables(Tables);
    TDbDataSummary Summary;
    Summary.MessageId = MessageCid.MessageId;
    TAppMessage::ReadSummaryPK(Tables, Summary, dbNoLock, appException);
    TMdoAddresses Addresses;
    ReadMessageAddresses(Tables, MessageCid.MessageId, Addresses);
    // Bulk mail starts out as unsorted; finding the message in one of the folders below clears the
    // flag.
    IsUnsorted = Summary.MailClass == zuMailClassBulk;

    struct TRole {
      TeMdoAddressRole Role;
      bool bPrimary;
    };
    std::vector<TRole> Roles;
    // The order of roles decides which entry survives: if From and the sending address lead to the
    // same folder, the folder is listed once, as primary, because From comes first.
    if (AllAddresses)
      Roles = {{mdoAllAddresses, true}};
    else if (Summary.Direction == mdoDirectionReceive)
      Roles = {{mdoFromAddress, true}, {mdoSendAddress, false}};
    else
      Roles = {{mdoToAddress, true}, {mdoCcAddress, false}, {mdoBccAddress, false}};

    auto IsListed = [&](int32_t iFolderId) {
      for (const auto& Data : DataList)
        if (Data->FolderId == iFolderId) return true;
      return false;
    };
    for (const TRole& R : Roles) {
      // First and Next keep their position inside Addresses, so nothing in this loop may start
      // another walk over the same list.
      for (TMdoAddress* A = Addresses.First(R.Role); A; A = Addresses.Next()) {
        std::vector<std::unique_ptr<TDbDataAddress>> Rows;
        auto IsCorrespondent = [](const TDbDataAddress& Candidate) {
          return Candidate.FolderType == zuCorrespFolder;
        };
        if (const TDbDataAddress* Row = PickAddressRow(Tables, *A, Rows, IsCorrespondent, true)) {
          TDbDataFolder Folder;
          Folder.FolderId = Row->FolderId;
          if (!TAppFolder::ReadPK(Tables, Folder, dbNoLock, appNoException)) continue;
          // The fallback row can lead to a folder of another type, which is no correspondent and
          // is left out.
          if (Folder.FolderType != zuCorrespFolder && Folder.FolderType != zuBulkFolder) continue;
          TDbDataShortcut Shortcut;
          TAppShortcut::BuildMessageKey(Shortcut, Folder.FolderId, Summary.MessageId, 0);
          // Attachment 0 asks for the shortcut of the message itself; an attachment filed in the
          // folder does not make the message shown there.
          const bool bShown = TAppShortcut::ReadMessageKey(Tables, Shortcut, dbNoLock, appNoException);
          if (bShown) IsUnsorted = false;
          if (!AllAddresses && (IsListed(Folder.FolderId) || !bShown)) continue;
          auto Data = std::make_unique<TTxnDataFolderReadCorresp>();
          Data->BuildFields(Folder, NameFormat);
          Data->IsPrimaryCorresp = R.bPrimary;
          Data->AddressName = Utf16ToUtf8(Folder.FolderName);
          Data->AddressCid = BuildCid(zuAddressCid, 0, {0, 0, Row->AddressId});
          Data->NameSpace = Row->NameSpace;
          Data->Address = Row->GetAddress();
          Data->AddressPattern = zuNoAddressPattern;
          Data->AddressRole = R.Role;
          DataList.push_back(std::move(Data));
        } else if (AllAddresses &&
                   !TSrvCatalogConfig::FindIdentityAddress(A->FAddress, A->FNameSpace,
                                                           A->FEntryIdString)) {
          // Reached just for an address with no catalog row that is not one of the configured
          // identities. An address that has a row but no usable folder was skipped above and gets
          // no entry.
          auto Data = std::make_unique<TTxnDataFolderReadCorresp>();
          Data->FolderType = zuNoFolder;
          Data->FolderName = A->FName;
          Data->AddressName = Utf16ToUtf8(A->FName);
          Data->NameSpace = A->FNameSpace;
          Data->Address = A->FAddress;
          Data->AddressPattern = zuNoAddressPattern;
          Data->AddressRole = R.Role;
          DataList.push_back(std::move(Data));
        }
      }
    }
  } catch (...) {
    FreeData();
    throw;
  }
}

// ---- Item index map -----------------------------------------------------------------------------

void TTxnMessageReadMap::ProcessServer(TSrvSession* Session) {
  TDbTables Tables;
  Session->UseCoreTables(Tables);
  auto* ItemIndex = dynamic_cast<TBtrTableItemIndex*>(Tables.ItemIndex);
  // ReadMap belongs to this one table class; the cast gives null for another implementation, and
  // the exception stops the request before the pointer is used.
  if (!ItemIndex) throw ELumException("Software error.");
  Bitmap = ItemIndex->ReadMap(StoreId);
}

// ---- Sender folder ------------------------------------------------------------------------------

TTxnMessageSenderFolder::TTxnMessageSenderFolder() : NameFormat(ConfiguredFolderNameFormat()) {}

// Finds the folder standing for the other party: first by address, then by where the message is
// filed. The caller's Direction selects the address role; the message's own direction is not read.
void TTxnMessageSenderFolder::ProcessServer(TSrvSession* Session) {
  Trace("TTxnMessageSenderFolder.ProcessServer ENTERED");
  ValidateCid(MessageCid, MessageKinds());
  // Cleared up front, so that a null Data afterwards means no folder was found, not a leftover
  // from an earlier run.
  Data.reset();
  TDbTables Tables;
  Session->UseCoreTables(Tables);
  TMdoAddresses Addresses;
  ReadMessageAddresses(Tables, MessageCid.MessageId, Addresses);

  TDbDataFolder Folder;
  bool bFound = false;
  if (TMdoAddress* A = Addresses.First(Direction == mdoDirectionReceive ? mdoFromAddress : mdoToAddress)) {
    std::vector<std::unique_ptr<TDbDataAddress>> Rows;
    auto IsDirect = [](const TDbDataAddress& Candidate) {
      return Candidate.AddressRule == zuAddressRuleDirect;
    };
    // The folder reached this way is taken whatever its type, and the message need not have a
    // shortcut in it. If its row is gone, bFound stays false and the shortcuts are searched.
    if (const TDbDataAddress* Row = PickAddressRow(Tables, *A, Rows, IsDirect, false)) {
      Folder.FolderId = Row->FolderId;
      bFound = TAppFolder::ReadPK(Tables, Folder, dbNoLock, appNoException);
    }
  }
  if (!bFound) {
    ForEachShortcutOf(Tables, MessageCid.MessageId, [&](const TDbDataShortcut& Shortcut) {
      TDbDataFolder Candidate;
      Candidate.FolderId = Shortcut.FolderId;
      if (!TAppFolder::ReadPK(Tables, Candidate, dbNoLock, appNoException)) return true;
      // The test accepts correspondent folders and a range of types, so it depends on the order of
      // the folder type values: a type inserted between the two bounds would be accepted too.
      if (Candidate.FolderType != zuCorrespFolder &&
          (Candidate.FolderType < zuBulkUnsortedFolder || Candidate.FolderType > zuBulkFolder))
        return true;
      Folder = Candidate;
      bFound = true;
      return false;
    });
  }
  if (!bFound) return;
  Data = CreateTxnClientFolder(Folder.FolderType);
  Data->BuildFields(Folder, NameFormat);
}
