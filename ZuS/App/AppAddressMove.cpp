/*
 * Changes the address rows of name folders and files stored messages again to suit. Each change
 * runs in one transaction under the writer lock; after the commit it queues the address for the
 * folders whose messages it may affect and brings the pattern cache up to date. DoProcessQueue
 * later empties that queue: it scans messages against the queued addresses, re-files each match in
 * its own transaction, keeps failed ones for a later run and finally deletes folders left without
 * dependents. TAppAddressList carries addresses through the queue as comma text. The queues live
 * in the catalog state, which must exist before a change is made.
 */
#include "ZuS/App/AppAddressMove.h"

#include <algorithm>
#include <cstdlib>

#include "Lum/LumException.h"
#include "Lum/LumFormat.h"
#include "Lum/LumLog.h"
#include "Lum/LumUtf.h"
#include "Mdo/MdoAddress.h"
#include "Zu/ZuAddressParser.h"
#include "Zu/ZuResourceString.h"
#include "ZuS/App/AppAddress.h"
#include "ZuS/App/AppAttach.h"
#include "ZuS/App/AppMessage.h"
#include "ZuS/App/AppMessageAddress.h"
#include "ZuS/App/AppMessageShortcuts.h"
#include "ZuS/App/AppShortcut.h"
#include "ZuS/Db/SQLiteTable.h"
#include "ZuS/Srv/SrvCaches.h"
#include "ZuS/Srv/SrvCatalogState.h"
#include "ZuS/Srv/SrvSession.h"

namespace {

constexpr char rsDestinationNotNameFolder[] =
    "Destination folder is not a name or mailing list folder.";
constexpr char rsSourceNotNameFolder[] = "Source folder is not a name or mailing list folder.";
constexpr char rsSameFolders[] = "The source and destination folders are the same.";
constexpr char rsCannotCombine[] = "This folder cannot be combined with another folder.";
constexpr char rsAddressNotFound[] = "The requested address was not found.";
constexpr char rsStoreNotFound[] = "Message store not found";
constexpr char rsProcessingAll[] = "Processing all messages...";
constexpr char rsScanningAll[] = "Scanning all messages...";
constexpr char rsProcessing[] = "Processing ";

// Queue key that stands for all folders instead of one folder id; DoProcessQueue and ProcessEntry
// both test for it.
constexpr int32_t C_AllFolders = -1;

// Turns a table pointer that is not set into an exception, so that callers can work with a
// reference.
TDbTable& Require(TDbTable* Table) {
  if (!Table) throw ELumException("Assertion failure");
  return *Table;
}

// The catalog state keeps the queues; the server creates it with the catalog.
TSrvCatalogState& State() {
  TSrvCatalogState* S = TSrvCatalogState::Instance();
  if (!S) throw ELumException("Assertion failure");
  return *S;
}

// An empty list writes nothing, so no entry is made that would have no address to look for.
void QueueProcess(int32_t iFolderId, const TAppAddressList& List) {
  if (List.Count() == 0) return;
  State().WriteAddressQueue(TSrvCatalogState::C_QueueProcess, iFolderId, List.GetCommaText(), true);
}

// Only the key counts here: the run that empties this queue reads the value "Y" but decides by the
// folder id alone.
void QueueDeleteIfEmpty(int32_t iFolderId) {
  State().WriteAddressQueue(TSrvCatalogState::C_QueueDeleteIfEmpty, iFolderId, "Y", false);
}

// The bracket of every change and of every re-filed message: its own transaction, the writer
// lock first; a failure is traced, rolled back and passed on.
template <typename F>
void InTransaction(TDbTables& Tables, TSrvSession* Session, const char* sOperation, F&& Body) {
  // Begin stands outside the try, so a transaction that never started is not aborted. A Body that
  // returns early still reaches EndTransaction and is committed.
  Session->BeginTransaction();
  try {
    TAppFolder::LockRootFolder(Tables);
    Body();
    Session->EndTransaction();
  } catch (...) {
    // The log line comes before the rollback, so the trace exists even if the rollback fails too.
    TLumLog::WriteLogFileNoMax(std::string(" TAppAddressMove.") + sOperation + " AbortTransaction");
    try {
      // A second failure during the rollback is swallowed so that the rethrow below passes on the
      // first one, which tells the cause.
      Session->AbortTransaction();
    } catch (...) {
    }
    throw;
  }
}

// Reads a source or destination folder and refuses one that is not a name folder.
void ReadNameFolder(TDbTables& Tables, TDbDataFolder& Folder, int32_t iFolderId,
                    TeDbLockMode eLockMode, const char* sRefusal) {
  Folder.FolderId = iFolderId;
  // The caller chooses the lock: changes to address rows read the folder with dbLockWait, the
  // merge check with dbNoLock because each later move reads and locks the folders again.
  TAppFolder::ReadFixedPK(Tables, Folder, eLockMode, appException);
  // Callers run this inside InTransaction, so a refusal also rolls back whatever the body has done
  // so far.
  if (!teZuNameFolders.Contains(Folder.FolderType)) throw ELumMessage(sRefusal);
}

// Only rows with a pattern have a place in PatternCache, so every cache update in the changes
// below is guarded by this test.
bool IsPattern(const TDbDataAddress& Address) {
  return Address.AddressPattern != zuNoAddressPattern;
}

// Deletes the address row the table was last positioned on (by its id in the SQL form).
void DeleteAddressRow(TDbTables& Tables, const TDbDataAddress& Address) {
  TDbTable& Table = Require(Tables.Address);
  if (Table.FIsSqlEnabled) {
    // The SQL form deletes by id and does not depend on a cursor. The other form deletes the
    // current record, which is why callers read the row by its primary key immediately before.
    Table.FSqlDeleteCondition = Format(" WHERE (AId = %d)", {Address.AddressId});
    Table.Delete(true, false);
  } else {
    Table.Delete(false, false);
  }
  Table.CheckResult();
}

// The id of the row just added: SQLite gives it.
int32_t AddedAddressId(TDbTables& Tables, const TDbDataAddress& Address) {
  TDbTable& Table = Require(Tables.Address);
  // Must be called straight after the insert and on the same connection: another insert in between
  // would change the id SQLite reports.
  if (Table.FIsSqlEnabled) return Table.GetLastInsertRowId();
  return Address.AddressId;
}

// Without a callback there is no way to cancel. Otherwise the callback sets eCancel, and
// zuCancelled becomes an EAbort that unwinds through ProcessEntry to DoProcessQueue.
void Progress(const TfZuProgressNotify& fProgressNotify, int32_t iTotal, float fCount,
              const std::string& sMessage, TeZuCancel& eCancel) {
  if (!fProgressNotify) return;
  fProgressNotify(iTotal, fCount, sMessage, eCancel);
  if (eCancel == zuCancelled) throw EAbort("Operation aborted");
}

// The cast matters for UTF-8: where char is signed, a byte such as 0xC3 is -61 and would count as
// a blank without it.
bool IsCharBelowBlank(char C) { return static_cast<unsigned char>(C) <= ' '; }

}  // namespace

// ---- TAppAddressList ------------------------------------------------------------------------------

int32_t TAppAddressList::Find(const std::string& sAddress, bool& bFound) const {
  // Binary search that relies on FList being ordered by lower-cased address, an order Add keeps by
  // inserting at the index returned here. When nothing is found, the index is the place where the
  // address belongs: for "B" in a list of "a" and "c" it is 1.
  const std::string Key = TAppAddress::LowerCase(sAddress);
  auto It = std::lower_bound(FList.begin(), FList.end(), Key, [](const auto& Item, const std::string& K) {
    return TAppAddress::LowerCase(Item.first) < K;
  });
  bFound = It != FList.end() && TAppAddress::LowerCase(It->first) == Key;
  return static_cast<int32_t>(It - FList.begin());
}

void TAppAddressList::Add(const TDbDataAddress& Address) {
  Add(Address.NameSpace, Address.GetAddress(), Address.AddressPattern);
}

// The address text alone is the key. When it is already present in any letter case, the first
// entry stays and the name space and pattern kind of the new one are dropped.
void TAppAddressList::Add(const std::string& sNameSpace, const std::string& sAddress,
                          TeZuAddressPattern eAddressPattern) {
  bool bFound = false;
  const int32_t Index = Find(sAddress, bFound);
  if (bFound) return;
  auto Entry = std::make_unique<TAppAddressListEntry>();
  Entry->NameSpace = sNameSpace;
  Entry->AddressPattern = eAddressPattern;
  // The "*" entry needs no pattern strings, because Matches answers true for it before it looks at
  // them.
  if (sNameSpace != "*")
    TZuAddressParser::GetPatternStrings(sAddress, sNameSpace, Entry->AddressPatternString,
                                        Entry->NamePatternString);
  FList.insert(FList.begin() + Index, {sAddress, std::move(Entry)});
}

// Takes an address as text and lets the parser find its name space and pattern kind. The parser
// gets the text as given; only the copy kept in the list is lower-cased.
void TAppAddressList::Add(const std::string& sAddress) {
  std::string sNameSpace, sDomain, sMailbox;
  TeZuAddressPattern ePattern = zuNoAddressPattern;
  int iPatternOffset = 0;
  TZuAddressParser::ParseAddress(sAddress, sNameSpace, sDomain, sMailbox, ePattern, iPatternOffset);
  Add(sNameSpace, TAppAddress::LowerCase(sAddress), ePattern);
}

// A name space of "*" means every message matches. It survives the trip through the comma text, so
// a queued entry keeps that meaning.
void TAppAddressList::AddAllAddresses() { Add("*", "*", zuNoAddressPattern); }

bool TAppAddressList::Exists(const std::string& sAddress) const {
  bool bFound = false;
  Find(sAddress, bFound);
  return bFound;
}

// Fields are joined by dots with the address last, because an address may hold dots itself and
// Decode splits only at the first two.
std::string TAppAddressList::Encode(TeZuAddressPattern eAddressPattern,
                                    const std::string& sNameSpace, const std::string& sAddress) {
  return Format("%d.%s.%s", {int32_t(eAddressPattern), sNameSpace, sAddress});
}

// Reverses Encode. "1.SMTP.a.b" gives pattern kind 1, name space "SMTP" and address "a.b": the
// third dot stays in the address.
void TAppAddressList::Decode(const std::string& sEntry, TeZuAddressPattern& eAddressPattern,
                             std::string& sNameSpace, std::string& sAddress) {
  const size_t Dot1 = sEntry.find('.');
  const std::string Field1 = sEntry.substr(0, Dot1);
  char* End = nullptr;
  const long Value = std::strtol(Field1.c_str(), &End, 10);
  // The first field must be a number to its last character; an empty field or one like "7x" falls
  // back to zuNoAddressPattern.
  eAddressPattern = !Field1.empty() && End && *End == '\0'
                        ? static_cast<TeZuAddressPattern>(Value)
                        : zuNoAddressPattern;
  sNameSpace.clear();
  sAddress.clear();
  // Short entries are accepted: without a dot both texts stay empty, and with a single dot the
  // rest becomes the name space and the address stays empty.
  if (Dot1 == std::string::npos) return;
  const size_t Dot2 = sEntry.find('.', Dot1 + 1);
  if (Dot2 == std::string::npos) {
    sNameSpace = sEntry.substr(Dot1 + 1);
    return;
  }
  sNameSpace = sEntry.substr(Dot1 + 1, Dot2 - Dot1 - 1);
  sAddress = sEntry.substr(Dot2 + 1);
}

// Writes the entries in list order, separated by commas, in the form AppendCommaText reads back.
std::string TAppAddressList::GetCommaText() const {
  std::string Text;
  for (size_t I = 0; I < FList.size(); ++I) {
    const std::string Entry = Encode(FList[I].second->AddressPattern, FList[I].second->NameSpace,
                                     FList[I].first);
    if (I > 0) Text += ',';
    // Quotes are needed wherever the reader would otherwise end the entry early, which it does at
    // a comma and at any byte up to the blank. Inner quotes are doubled: 1.X.a "b" becomes "1.X.a
    // ""b""".
    const bool bQuote = Entry.empty() || std::any_of(Entry.begin(), Entry.end(), [](char C) {
      return IsCharBelowBlank(C) || C == ',' || C == '"';
    });
    if (!bQuote) {
      Text += Entry;
      continue;
    }
    Text += '"';
    for (char C : Entry) {
      if (C == '"') Text += '"';
      Text += C;
    }
    Text += '"';
  }
  return Text;
}

// Adds to what the list already holds, so several queue entries can be joined by repeated calls,
// and Add drops the duplicates. Blanks separate entries just as commas do. Every pass moves P
// forward, even over a lone comma, so the loop ends on malformed text too.
void TAppAddressList::AppendCommaText(const std::string& sCommaText) {
  size_t P = 0;
  const size_t N = sCommaText.size();
  while (P < N) {
    while (P < N && IsCharBelowBlank(sCommaText[P])) ++P;
    if (P >= N) break;
    std::string Entry;
    if (sCommaText[P] == '"') {
      ++P;
      while (P < N) {
        if (sCommaText[P] == '"') {
          // Two quotes in a row inside a quoted entry stand for one quote character; a single one
          // closes the entry. If the closing quote is absent, the entry runs to the end of the
          // text.
          if (P + 1 < N && sCommaText[P + 1] == '"') {
            Entry += '"';
            P += 2;
            continue;
          }
          ++P;
          break;
        }
        Entry += sCommaText[P++];
      }
    } else {
      while (P < N && sCommaText[P] != ',' && !IsCharBelowBlank(sCommaText[P])) Entry += sCommaText[P++];
    }
    while (P < N && IsCharBelowBlank(sCommaText[P])) ++P;
    if (P < N && sCommaText[P] == ',') ++P;
    // Empty entries, as between two commas or from a pair of quotes with nothing inside, are
    // skipped.
    if (Entry.empty()) continue;
    TeZuAddressPattern ePattern = zuNoAddressPattern;
    std::string sNameSpace, sAddress;
    Decode(Entry, ePattern, sNameSpace, sAddress);
    Add(sNameSpace, sAddress, ePattern);
  }
}

// One matching entry is enough, and a partial match counts as much as a full one. An empty list
// matches nothing.
bool TAppAddressList::Matches(const std::string& sAddresses, const std::string& sNames) const {
  for (const auto& Item : FList) {
    const TAppAddressListEntry& E = *Item.second;
    if (E.NameSpace == "*") return true;
    if (TAppAddress::MatchesPattern(sAddresses, sNames, E.AddressPatternString,
                                    E.NamePatternString) != appAddressNoMatch)
      return true;
  }
  return false;
}

// ---- Changes ------------------------------------------------------------------------------------

int32_t TAppAddressMove::DoAddAddress(TDbTables& Tables, TSrvSession* ServerSession,
                                      int32_t iFolderId, const std::string& sNameSpace,
                                      const std::string& sAddress, TeZuAddressRule eAddressRule) {
  TraceEntered("TAppAddressMove.DoAddAddress");
  TDbDataAddress Row;
  int32_t iAddressId = 0;
  // Everything after this transaction depends on its commit: if the folder is refused or the
  // address exists already, the exception leaves before anything is queued or cached.
  InTransaction(Tables, ServerSession, "DoAddAddress", [&] {
    TDbDataFolder Folder;
    ReadNameFolder(Tables, Folder, iFolderId, dbLockWait, rsDestinationNotNameFolder);
    // The address row carries copies of its folder's type and pending state, so they are taken
    // from the folder as read under the lock.
    Row.FolderId = Folder.FolderId;
    Row.FolderType = Folder.FolderType;
    Row.IsPending = Folder.IsPending;
    Row.AddressRule = eAddressRule;
    Row.ParseAddress(sNameSpace, sAddress);
    Row.HasVData = true;
    TAppAddress::Add(Tables, Row);
    iAddressId = AddedAddressId(Tables, Row);
    Row.AddressId = iAddressId;
  });
  TAppAddressList List;
  List.Add(Row);
  // Messages in any folder may come from the new address, so the whole catalog is queued. They are
  // not moved here but by the next DoProcessQueue.
  QueueProcess(C_AllFolders, List);
  if (IsPattern(Row) && Tables.PatternCache) Tables.PatternCache->Add(Row);
  return iAddressId;
}

// Replaces every stored row of the address by one row in the destination, even a row that is
// already there, which therefore gets a new id and the given rule. Returns the new id, or 0 when
// the destination is zuBulkUnsortedFolder.
int32_t TAppAddressMove::DoAddOrMoveAddress(TDbTables& Tables, TSrvSession* ServerSession,
                                            int32_t iDestinationFolderId,
                                            const std::string& sNameSpace,
                                            const std::string& sAddress,
                                            TeZuAddressRule eAddressRule, int32_t iMessageId,
                                            bool bProcessAllFolders) {
  TraceEntered("TAppAddressMove.DoAddOrMoveAddress");
  std::vector<std::unique_ptr<TDbDataAddress>> Deleted;
  TDbDataAddress Row;
  bool bAdded = false;
  int32_t iAddressId = 0;
  InTransaction(Tables, ServerSession, "DoAddOrMoveAddress", [&] {
    Deleted.clear();
    TDbDataFolder Folder;
    ReadNameFolder(Tables, Folder, iDestinationFolderId, dbLockWait, rsDestinationNotNameFolder);
    Row.ParseAddress(sNameSpace, sAddress);
    std::vector<std::unique_ptr<TDbDataAddress>> Found;
    TAppAddress::FindAllByAddress2(Tables, Row, Found);
    for (auto& Old : Found) {
      TDbDataAddress Fixed;
      Fixed.AddressId = Old->AddressId;
      TSQLiteTable Cursor;
      // FindAllByAddress2 has finished its reads by now, so each row is read again by its id: that
      // locks it and places the table on it for DeleteAddressRow.
      TAppAddress::ReadFixed2(Tables, Fixed, dbAddressPrimaryKey, dbReadEqual, dbLockWait,
                              appException, dbReadSqlCurrent, Cursor);
      DeleteAddressRow(Tables, Fixed);
      // The old row is kept past the commit, since its folder id and pattern are still needed to
      // queue its folder and clear the cache.
      Deleted.push_back(std::move(Old));
    }
    // zuBulkUnsortedFolder gets no address row of its own; moving an address there means just
    // deleting its rows.
    if (iDestinationFolderId != zuBulkUnsortedFolder) {
      Row.AddressId = 0;
      Row.FolderId = Folder.FolderId;
      Row.FolderType = Folder.FolderType;
      Row.IsPending = Folder.IsPending;
      Row.AddressRule = eAddressRule;
      Row.HasVData = true;
      TAppAddress::Add(Tables, Row);
      iAddressId = AddedAddressId(Tables, Row);
      Row.AddressId = iAddressId;
      bAdded = true;
    }
  });
  // Each former folder has its messages looked at again, and it may now have lost its last
  // address, so it is also queued for deletion if empty.
  for (const auto& Old : Deleted) {
    TAppAddressList OldList;
    OldList.Add(*Old);
    QueueProcess(Old->FolderId, OldList);
    QueueDeleteIfEmpty(Old->FolderId);
    if (IsPattern(*Old) && Tables.PatternCache) Tables.PatternCache->Delete(*Old);
  }
  TAppAddressList List;
  // Row is queued even when no row was added, because its messages have to be filed again without
  // the deleted rule.
  List.Add(Row);
  if (bProcessAllFolders)
    QueueProcess(C_AllFolders, List);
  else
    QueueAddressesForMessage(Tables, iMessageId, List);
  if (bAdded && IsPattern(Row) && Tables.PatternCache) Tables.PatternCache->Add(Row);
  return iAddressId;
}

// Queues the address only for the folders where the given message is filed, which spares a scan of
// all messages. A message id of 0 means there is no message and nothing is queued.
void TAppAddressMove::QueueAddressesForMessage(TDbTables& Tables, int32_t iMessageId,
                                               const TAppAddressList& List) {
  if (iMessageId == 0) return;
  TDbTable& Table = Require(Tables.Shortcut);
  bool bNameFolderQueued = false;
  int32_t iOutlookFolderId = 0;
  TDbDataShortcut Row;
  TAppShortcut::BuildMessageKey(Row, 0, iMessageId, 0);
  TSQLiteTable Cursor;
  // Starts at the lowest key of the message and walks on until the message id changes, so the loop
  // sees all of its shortcuts and no others.
  Table.Read2(Row, dbShortcutMessageKey, dbReadGreater, dbNoLock, dbReadSqlFirst, Cursor);
  while (!Table.CheckResultEofNotFound() && Row.MessageId == iMessageId) {
    TDbDataFolder Folder;
    Folder.FolderId = Row.FolderId;
    TAppFolder::ReadFixedPK(Tables, Folder, dbNoLock, appException);
    if (teZuNameFolders.Contains(Folder.FolderType)) {
      QueueProcess(Folder.FolderId, List);
      bNameFolderQueued = true;
    } else if (teZuOutlookSubtree.Contains(Folder.FolderType)) {
      iOutlookFolderId = Folder.FolderId;
    }
    Table.Read2(Row, dbShortcutMessageKey, dbReadNext, dbNoLock, dbReadSqlNext, Cursor);
  }
  // The Outlook folder is only a fallback for a message without a name folder; if several were
  // met, the last one is used.
  if (!bNameFolderQueued && iOutlookFolderId != 0) QueueProcess(iOutlookFolderId, List);
}

void TAppAddressMove::DoDeleteAddress(TDbTables& Tables, TSrvSession* ServerSession,
                                      int32_t iAddressId) {
  TraceEntered("TAppAddressMove.DoDeleteAddress");
  TDbDataAddress Row;
  InTransaction(Tables, ServerSession, "DoDeleteAddress", [&] {
    Row.AddressId = iAddressId;
    // This read does more than check that the row exists: it places the table for the deletion and
    // fills Row, whose folder and pattern are used after the commit.
    TAppAddress::ReadPK(Tables, Row, dbLockWait, appException);
    DeleteAddressRow(Tables, Row);
  });
  TAppAddressList List;
  List.Add(Row);
  QueueProcess(Row.FolderId, List);
  QueueDeleteIfEmpty(Row.FolderId);
  if (IsPattern(Row) && Tables.PatternCache) Tables.PatternCache->Delete(Row);
}

// Changes the folder of one address row, keeping its id and rule. Only the messages of the source
// folder are queued, as that is where the address has been filing them.
void TAppAddressMove::DoMoveAddress(TDbTables& Tables, TSrvSession* ServerSession,
                                    int32_t iAddressId, int32_t iSourceFolderId,
                                    int32_t iDestinationFolderId) {
  TraceEntered("TAppAddressMove.DoMoveAddress");
  TDbDataAddress Row;
  TDbDataAddress Before;
  bool bDeleted = false;
  InTransaction(Tables, ServerSession, "DoMoveAddress", [&] {
    TDbDataFolder Source, Destination;
    ReadNameFolder(Tables, Source, iSourceFolderId, dbLockWait, rsSourceNotNameFolder);
    ReadNameFolder(Tables, Destination, iDestinationFolderId, dbLockWait,
                   rsDestinationNotNameFolder);
    Row.AddressId = iAddressId;
    TAppAddress::ReadPK(Tables, Row, dbLockWait, appException);
    // The copy must be taken before the folder fields change, because the cache entry to remove is
    // the one with the old folder.
    Before.Assign(Row);
    Row.FolderId = Destination.FolderId;
    Row.FolderType = Destination.FolderType;
    Row.IsPending = Destination.IsPending;
    // As in DoAddOrMoveAddress, this destination holds no address rows, so the move becomes a
    // deletion and nothing is put back in the cache.
    if (Destination.FolderType == zuBulkUnsortedFolder) {
      DeleteAddressRow(Tables, Row);
      bDeleted = true;
    } else {
      TAppAddress::DoUpdate(Tables, Row, dbAddressPrimaryKey);
    }
  });
  TAppAddressList List;
  List.Add(Row);
  QueueProcess(iSourceFolderId, List);
  QueueDeleteIfEmpty(iSourceFolderId);
  if (IsPattern(Row) && Tables.PatternCache) {
    Tables.PatternCache->Delete(Before);
    if (!bDeleted) Tables.PatternCache->Add(Row);
  }
}

// Moves all addresses of the source folder one by one. Each move commits by itself: if the second
// of three fails, the first stays moved and the third is not tried. The source folder itself goes
// in a later queue run, through the delete request each move leaves.
void TAppAddressMove::DoMergeFolders(TDbTables& Tables, TSrvSession* ServerSession,
                                     int32_t iSourceFolderId, int32_t iDestinationFolderId,
                                     const std::string&, const TfZuProgressNotify&) {
  TraceEntered("TAppAddressMove.DoMergeFolders");
  std::vector<int32_t> AddressIds;
  InTransaction(Tables, ServerSession, "DoMergeFolders", [&] {
    AddressIds.clear();
    TDbDataFolder Source, Destination;
    ReadNameFolder(Tables, Source, iSourceFolderId, dbNoLock, rsSourceNotNameFolder);
    ReadNameFolder(Tables, Destination, iDestinationFolderId, dbNoLock, rsDestinationNotNameFolder);
    if (iSourceFolderId == iDestinationFolderId) throw ELumMessage(rsSameFolders);
    if (Source.FolderType == zuBulkUnsortedFolder) throw ELumMessage(rsCannotCombine);
    TDbTable& Table = Require(Tables.Address);
    TDbDataAddress Row;
    Row.FolderId = iSourceFolderId;
    Row.AddressId = 0;
    TSQLiteTable Cursor;
    Table.Read2(Row, dbAddressFolderKey, dbReadGreater, dbNoLock, dbReadSqlFirst, Cursor);
    while (!Table.CheckResultEofNotFound() && Row.FolderId == iSourceFolderId) {
      // The ids are gathered before the first move, because a move changes the folder id, which is
      // part of the key this loop walks.
      AddressIds.push_back(Row.AddressId);
      Table.Read2(Row, dbAddressFolderKey, dbReadNext, dbNoLock, dbReadSqlNext, Cursor);
    }
  });
  for (int32_t iAddressId : AddressIds)
    DoMoveAddress(Tables, ServerSession, iAddressId, iSourceFolderId, iDestinationFolderId);
}

// ---- Queue runs ---------------------------------------------------------------------------------

void TAppAddressMove::DoProcessAll(TDbTables& Tables, TSrvSession* ServerSession,
                                   const std::vector<std::string>* Addresses,
                                   const std::string& sNameFormat,
                                   const TfZuProgressNotify& fProgressNotify) {
  // A null or empty address list means all addresses. The work goes through the queue and is run
  // at once, together with whatever was queued before.
  TAppAddressList List;
  if (Addresses && !Addresses->empty()) {
    for (const std::string& A : *Addresses) List.Add(A);
  } else {
    List.AddAllAddresses();
  }
  QueueProcess(C_AllFolders, List);
  DoProcessQueue(Tables, ServerSession, sNameFormat, fProgressNotify);
}

void TAppAddressMove::DoProcessFolder(TDbTables& Tables, TSrvSession* ServerSession,
                                      int32_t iFolderId, const std::string& sNameFormat,
                                      const TfZuProgressNotify& fProgressNotify) {
  TAppAddressList List;
  List.AddAllAddresses();
  // Queues one folder with the match-all entry, so each of its messages that has a detail row is
  // filed again whatever its addresses.
  QueueProcess(iFolderId, List);
  DoProcessQueue(Tables, ServerSession, sNameFormat, fProgressNotify);
}

void TAppAddressMove::DoProcessQueue(TDbTables& Tables, TSrvSession* ServerSession,
                                     const std::string& sNameFormat,
                                     const TfZuProgressNotify& fProgressNotify) {
  TraceEntered("TAppAddressMove.DoProcessQueue");
  TSrvCatalogState& S = State();
  const std::string Process = TSrvCatalogState::C_QueueProcess;
  const std::string DeleteIfEmpty = TSrvCatalogState::C_QueueDeleteIfEmpty;
  try {
    // Pending work for all folders turns everything queued into one scan of all messages.
    TAppAddressList Union;
    bool bAllFolders = false;
    std::vector<int32_t> Keys;
    int32_t iFolderId = 0;
    std::string sCommaText;
    // Folder 5 with address a, folder 7 with b and C_AllFolders with c become a single
    // C_AllFolders entry with a, b and c. One scan of every message covers the folders as well,
    // which saves reading their messages twice.
    for (int32_t I = 0; S.AddressQueueReadByIndex(Process, I, iFolderId, sCommaText); ++I) {
      Union.AppendCommaText(sCommaText);
      Keys.push_back(iFolderId);
      if (iFolderId == C_AllFolders) bAllFolders = true;
    }
    if (bAllFolders) {
      // The keys were gathered first because deleting while reading by index would shift the
      // entries still to be read.
      for (int32_t Key : Keys) S.DeleteAddressQueue(Process, Key);
      S.WriteAddressQueue(Process, C_AllFolders, Union.GetCommaText(), false);
    }

    // Messages that failed in earlier runs are tried once more, each on its own: a failure
    // costs one message, not a new scan for its whole entry.
    RetryFailedMessages(Tables, ServerSession);

    // Entries are taken one at a time until none is left, so that entries other requests add
    // meanwhile are processed by the same run. The messages of an entry that failed go to the
    // retry queue; the entry itself is done.
    TAppAddressList List;
    while (S.AddressQueueReadByIndex(Process, 0, iFolderId, sCommaText)) {
      try {
        List.Clear();
        List.AppendCommaText(sCommaText);
        std::exception_ptr Failure;
        std::vector<int32_t> Failed;
        if (List.Count() > 0)
          ProcessEntry(Tables, ServerSession, iFolderId, List, sNameFormat, fProgressNotify,
                       Failed, Failure);
        // The count starts at 0 failed retries. The retry pass of this run is already over, so the
        // message is next tried in a later run.
        for (int32_t iMessageId : Failed)
          S.WriteAddressQueue(TSrvCatalogState::C_QueueRetry, iMessageId, "0", false);
        if (Failure) {
          // Reported once for the entry, however many of its messages failed; written to the
          // error log rather than shown, because the messages are tried again by later runs.
          try {
            // HandleException takes no exception argument, so the stored failure is thrown again
            // to make it the current one.
            std::rethrow_exception(Failure);
          } catch (...) {
            TLumExceptionHandler::Instance().HandleException(lumLogException, lumResultNone);
          }
        }
      } catch (const EAbort&) {
        // A cancel must skip the deletion below: the entry stays queued and is scanned from its
        // start by the next run.
        throw;
      } catch (const EZuErrorFolderNotFound&) {
      } catch (...) {
        TLumExceptionHandler::Instance().HandleException(lumDefaultDisplay, lumResultNone);
      }
      // Deleted after a failure too. The loop always reads index 0, so an entry left here would be
      // taken again without end.
      S.DeleteAddressQueue(Process, iFolderId);
    }
  } catch (const EAbort&) {
    // After a cancel the folder deletions are left out as well; their keys stay queued for a later
    // run.
    return;
  }

  int32_t iFolderId = 0;
  std::string sValue;
  // Comes last because a folder can only be found empty once the messages have been filed
  // elsewhere.
  while (S.AddressQueueReadByIndex(DeleteIfEmpty, 0, iFolderId, sValue)) {
    try {
      ServerSession->BeginTransaction();
      try {
        // Same order as in InTransaction: begin, writer lock, work, commit.
        TAppFolder::LockRootFolder(Tables);
        TAppFolder::DoDeleteIfNoDependents(Tables, iFolderId);
        ServerSession->EndTransaction();
      } catch (...) {
        TLumLog::WriteLogFileNoMax(
            " TAppAddressMove.DoProcessQueue ProcessDeleteQueue AbortTransaction");
        try {
          ServerSession->AbortTransaction();
        } catch (...) {
        }
        throw;
      }
    } catch (...) {
      TLumExceptionHandler::Instance().HandleException(lumDefaultDisplay, lumResultNone);
    }
    // The key goes whether or not the deletion worked, since this loop also reads index 0 each
    // time. A folder that failed is tried again only if something queues it anew.
    S.DeleteAddressQueue(DeleteIfEmpty, iFolderId);
  }
}

// Gives each message of the retry queue one more try. The keys of this queue are message ids, not
// folder ids, and the value is the number of failed retries as text.
void TAppAddressMove::RetryFailedMessages(TDbTables& Tables, TSrvSession* ServerSession) {
  TSrvCatalogState& S = State();
  const std::string Retry = TSrvCatalogState::C_QueueRetry;
  // The ids first: each message's key is rewritten or deleted as it is tried.
  std::vector<std::pair<int32_t, int32_t>> Entries;  // message id, failed retries so far
  int32_t iMessageId = 0;
  std::string sRuns;
  for (int32_t I = 0; S.AddressQueueReadByIndex(Retry, I, iMessageId, sRuns); ++I) {
    int32_t iRuns = 0;
    try {
      iRuns = std::stoi(sRuns);
    } catch (...) {
      // A value that is not a number counts as no retries so far, so the message gets its full
      // number of tries.
      iRuns = 0;
    }
    Entries.emplace_back(iMessageId, iRuns);
  }
  for (const auto& [iId, iRuns] : Entries) {
    try {
      ProcessOneMessage(Tables, ServerSession, iId);
      // Also reached for a message that has been deleted meanwhile, as ProcessOneMessage returns
      // normally when there is no summary.
      S.DeleteAddressQueue(Retry, iId);
    } catch (const EAbort&) {
      throw;
    } catch (...) {
      // With a C_MaxRetryRuns of 3, say, the stored count goes 0, 1, 2 and the third failed retry
      // gives up.
      if (iRuns + 1 < C_MaxRetryRuns) {
        S.WriteAddressQueue(Retry, iId, std::to_string(iRuns + 1), false);
        continue;
      }
      // Given up: the message keeps the folders it had, and the log says why.
      S.DeleteAddressQueue(Retry, iId);
      try {
        try {
          // Throws the failure again only to reach its text. One that is not a std::exception
          // passes to the outer handler and is logged as it is.
          throw;
        } catch (const std::exception& E) {
          // iRuns + 2 counts the failed retries before this one, this one, and the first attempt
          // made by ProcessEntry.
          throw ELumError(Format("Message %d was not filed again by the address rules after %d "
                                 "tries and is left as it was: %s",
                                 {iId, iRuns + 2, std::string(E.what())}));
        }
      } catch (...) {
        TLumExceptionHandler::Instance().HandleException(lumLogException, lumResultNone);
      }
    }
  }
}

void TAppAddressMove::ProcessEntry(TDbTables& Tables, TSrvSession* ServerSession,
                                   int32_t iFolderId, const TAppAddressList& List,
                                   const std::string& sNameFormat,
                                   const TfZuProgressNotify& fProgressNotify,
                                   std::vector<int32_t>& Failed, std::exception_ptr& Failure) {
  // The messages are collected first and re-filed after: re-filing changes the very
  // shortcuts a folder scan would walk.
  std::vector<int32_t> Visited;  // the message id of each row scanned, negative: no match
  // Number of rows expected, used for progress only; the scans end by their keys and not by this
  // number.
  int32_t iTotal = 0;
  std::string sMessage;
  // Rows without a match are recorded as -1 rather than left out, so that progress advances for
  // every row scanned.
  auto Consider = [&](const TDbDataDetail& Detail, bool bFound, int32_t iMessageId) {
    const bool bMatch = bFound && List.Matches(Detail.Addresses, Utf16ToUtf8(Detail.Names));
    Visited.push_back(bMatch ? iMessageId : -1);
  };
  if (iFolderId == C_AllFolders) {
    sMessage = List.Addresses(0) == "*" ? rsProcessingAll : rsScanningAll;
    TDbTable& Table = Require(Tables.Detail);
    // The scan of all folders reads the detail table directly and so meets each message once,
    // however many folders it is filed in.
    iTotal = Table.GetRecordCount(Table.FIsSqlEnabled, "");
    TDbDataDetail Detail;
    Detail.MessageId = 0;
    TSQLiteTable Cursor;
    Table.Read2(Detail, dbDetailPrimaryKey, dbReadGreater, dbNoLock, dbReadSqlFirst, Cursor);
    while (!Table.CheckResultEofNotFound()) {
      Consider(Detail, true, Detail.MessageId);
      Table.Read2(Detail, dbDetailPrimaryKey, dbReadNext, dbNoLock, dbReadSqlNext, Cursor);
    }
  } else {
    TDbDataFolder Folder;
    Folder.FolderId = iFolderId;
    TAppFolder::ReadPK(Tables, Folder, dbNoLock, appException);
    sMessage = std::string(rsProcessing) + "\"" +
               Utf16ToUtf8(TAppFolder::FormatNameFolderName(Folder, sNameFormat)) + "\"";
    iTotal = Folder.VisibleShortcuts;
    TDbTable& Table = Require(Tables.Shortcut);
    TDbDataShortcut Row;
    Row.FolderId = iFolderId;
    TSQLiteTable Cursor;
    Table.Read2(Row, dbShortcutFolderKey, dbReadGreater, dbNoLock, dbReadSqlFirst, Cursor);
    while (!Table.CheckResultEofNotFound() && Row.FolderId == iFolderId) {
      TDbDataDetail Detail;
      Detail.MessageId = Row.MessageId;
      TSQLiteTable DetailCursor;
      Require(Tables.Detail).Read2(Detail, dbDetailPrimaryKey, dbReadEqual, dbNoLock, dbReadSqlPK,
                                   DetailCursor);
      // A shortcut whose message has no detail row counts as no match and is passed over.
      Consider(Detail, !Tables.Detail->CheckResultEofNotFound(), Row.MessageId);
      Table.Read2(Row, dbShortcutFolderKey, dbReadNext, dbNoLock, dbReadSqlNext, Cursor);
    }
  }

  TeZuCancel eCancel = zuCancelEnabled;
  float fCount = 0;
  for (int32_t iMessageId : Visited) {
    if (iMessageId > 0) {
      try {
        ProcessOneMessage(Tables, ServerSession, iMessageId);
      } catch (const EAbort&) {
        // A cancel is not a failed message and must not land in the retry list.
        throw;
      } catch (...) {
        // Only the first failure is kept for the report, but every failed message id is collected,
        // and the loop goes on with the next message.
        if (!Failure) Failure = std::current_exception();
        Failed.push_back(iMessageId);
      }
    }
    fCount += 1;
    // A cancel takes effect between two messages; those already filed again stay so, as each had
    // its own transaction.
    Progress(fProgressNotify, iTotal, fCount, sMessage, eCancel);
  }
  Progress(fProgressNotify, iTotal, static_cast<float>(iTotal), sMessage, eCancel);
}

// Files one message again from its stored rows: drops its name shortcuts, resolves its addresses
// by the present rules, then writes only what has changed. Either all of it is committed or
// nothing.
void TAppAddressMove::ProcessOneMessage(TDbTables& Tables, TSrvSession* ServerSession,
                                        int32_t iMessageId) {
  TraceEntered("TAppAddressMove.ProcessOneMessage");
  InTransaction(Tables, ServerSession, "ProcessOneMessage", [&] {
    TDbDataSummary Summary;
    Summary.MessageId = iMessageId;
    // A message deleted since it was collected is no error: the empty transaction is committed and
    // the caller sees success.
    if (!TAppMessage::ReadSummaryPK(Tables, Summary, dbLockWait, appNoException)) return;
    TDbDataDetail Detail;
    Detail.MessageId = iMessageId;
    TAppMessage::ReadDetailPK(Tables, Detail, dbLockWait, appNoException);

    // The values before the change are kept because ResolveAddresses works on Summary itself; the
    // comparisons below decide from them which rows need writing.
    const TeZuMailClass eOldMailClass = Summary.MailClass;
    const TeZuSpamType eOldSpamType = Summary.SpamType;
    const TeMdoDirection eOldDirection = Summary.Direction;
    const std::string OldCombinedFolderIds = Summary.CombinedFolderIds;
    // Resolving starts again from the raw direction, so the result does not build on what an
    // earlier filing made of it.
    Summary.Direction = Summary.RawDirection;

    TAppMessageShortcuts Shortcuts(Tables);
    Shortcuts.DeleteNameShortcuts(iMessageId);
    TMdoAddresses Addresses;
    TAppMessageAddress::DecodeAddresses(Detail, Addresses);
    TAppMessageAddress::ResolveAddresses(Tables, Summary, Detail, Addresses,
                                         Shortcuts.FShortcutList);

    TAppAttachList Attachments;
    // A changed spam type affects more than name folders, so the other shortcuts are worked out
    // again too. The store is needed only here, so a store that is not found fails just the
    // messages that reach this branch.
    if (Summary.SpamType != eOldSpamType) {
      std::shared_ptr<const IAppEntryIdStore> Store = TAppMessage::FindStore(Summary.StoreId);
      if (!Store) throw ELumError(rsStoreNotFound);
      // For a message that is now spam, all shortcuts are deleted first and no attachments are
      // passed on; for one that is not, the stored attachments are read so that AddShortcuts can
      // use them.
      const bool bSpam =
          Summary.SpamType == zuSpamFolder || Summary.SpamType == zuSpamBlockedSender;
      if (bSpam)
        Shortcuts.DeleteShortcuts(iMessageId);
      else
        TAppAttach::ReadMessageAttachments(Tables, iMessageId, Attachments);
      const TDbDataSummary Previous = Summary;
      Shortcuts.AddShortcuts(Summary, Previous, Detail, *Store, &Addresses,
                             bSpam ? nullptr : &Attachments, zuSyncEvent, false);
    }
    Shortcuts.FShortcutList.UpdateDatabase(Tables, Summary, nullptr);

    const bool bVDataChanged = Summary.CombinedFolderIds != OldCombinedFolderIds;
    // The summary row is rewritten only if one of the four values differs. HasVData is switched
    // off when CombinedFolderIds is unchanged, and the same flag is handed to UpdateSummary.
    if (Summary.MailClass != eOldMailClass || Summary.SpamType != eOldSpamType ||
        Summary.Direction != eOldDirection || bVDataChanged) {
      if (!bVDataChanged) Summary.HasVData = false;
      TAppMessage::UpdateSummary(Tables, Summary, dbSummaryPrimaryKey, bVDataChanged);
    }

    // Shortcuts the message kept still carry the old mail class, and their folders have counted
    // them under it, so both are corrected here. This follows UpdateDatabase so that the walk sees
    // the shortcuts as now stored.
    if (Summary.MailClass != eOldMailClass) {
      TDbTable& Table = Require(Tables.Shortcut);
      TDbDataShortcut Row;
      TAppShortcut::BuildMessageKey(Row, 0, iMessageId, 0);
      TSQLiteTable Cursor;
      Table.Read2(Row, dbShortcutMessageKey, dbReadGreater, dbLockWait, dbReadSqlFirst, Cursor);
      while (!Table.CheckResultEofNotFound() && Row.MessageId == iMessageId) {
        if (Row.MailClass != Summary.MailClass) {
          TDbDataShortcut Changed;
          // The change is made on a copy, because Row holds the key from which the next read goes
          // on.
          Changed.Assign(Row);
          TDbDataFolder Folder;
          Folder.FolderId = Row.FolderId;
          TAppFolder::ReadFixedPK(Tables, Folder, dbLockWait, appException);
          // The order matters: the counts must be lowered while Changed still has the old class
          // and raised once it has the new one, otherwise the folder's counts would not move from
          // one class to the other.
          TAppFolder::DecrementFolderShortcutCounts(Tables, Folder, Changed);
          Changed.MailClass = Summary.MailClass;
          TAppFolder::IncrementFolderShortcutCounts(Tables, Folder, Changed);
          TAppShortcut::Update(Tables, Changed, dbShortcutMessageKey);
          TAppFolder::Update(Tables, Folder, dbFolderPrimaryKey, true);
        }
        Table.Read2(Row, dbShortcutMessageKey, dbReadNext, dbLockWait, dbReadSqlNext, Cursor);
      }
    }
  });
}
