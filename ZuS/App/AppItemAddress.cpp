/*
 * Keeps the addresses of messages as rows of their own and finds items through them; the
 * diagnostics at the end trace how a message's addresses lead to folders. Writing goes through
 * SetCalculatedFields, whose checksum of the lower-cased address is the key LookupMruItem searches
 * by, so a row stored without it could not be found. The table works either through SQL conditions
 * or by cursor position, and the deleting methods handle both. Reads share one convention: a
 * missing row raises an error under appException and otherwise returns false.
 */
#include "ZuS/App/AppItemAddress.h"

#include <memory>
#include <vector>

#include "Lum/LumException.h"
#include "Lum/LumFormat.h"
#include "Lum/LumLog.h"
#include "Lum/LumUtf.h"
#include "Mdo/MdoAddress.h"
#include "Zu/ZuGlobal.h"
#include "Zu/ZuResourceString.h"
#include "Zu/ZuUtils.h"
#include "ZuS/App/AppAddress.h"
#include "ZuS/App/AppMessage.h"
#include "ZuS/App/AppMessageAddress.h"
#include "ZuS/App/AppShortcut.h"
#include "ZuS/Db/SQLiteTable.h"
#include "ZuS/Srv/SrvCaches.h"
#include "ZuS/Srv/SrvCatalogConfig.h"

namespace {

constexpr char rsAddressNotFound[] = "The requested address was not found.";

// Gives the methods a table they can use without a test of their own; a missing one raises here.
TDbTable& ItemAddressTable(TDbTables& Tables) {
  if (!Tables.ItemAddress) throw ELumException("Assertion failure");
  return *Tables.ItemAddress;
}

// Passes over a missing table silently, because it may run before ItemAddressTable, which reports
// that case.
void TraceSql(TDbTables& Tables, const std::string& sText) {
  if (Tables.ItemAddress && Tables.ItemAddress->FIsSqlLogging) TLumLog::WriteLogFileNoMax(sText);
}

}  // namespace

void TAppItemAddress::SetCalculatedFields(TDbDataItemAddress& Address) {
  // The UTF-8 bytes of the Unicode-lower-cased address text, as for the address rows.
  Address.AddressCrc =
      static_cast<int32_t>(TAppAddress::Crc32Register(TAppAddress::LowerCase(Address.Address)));
}

void TAppItemAddress::Add(TDbTables& Tables, TDbDataItemAddress& Address) {
  TraceSql(Tables, "TAppItemAddress.Add; Address: " + Address.Address);
  TDbTable& Table = ItemAddressTable(Tables);
  SetCalculatedFields(Address);
  // Whatever id the caller left in the record is discarded. HasVData is set so that the row counts
  // as complete and a later Update with the same record writes all of it.
  Address.AddressId = 0;
  Address.HasVData = true;
  Table.Add(Address, dbItemAddressPrimaryKey);
  Table.CheckResult();
}

void TAppItemAddress::AddAddresses(TDbTables& Tables, int32_t iMessageId,
                                   const TMdoAddresses& Addresses) {
  // Only the name space and the address text are taken over, not the name or role. Duplicates in
  // the list become separate rows, and an empty list adds nothing.
  for (const auto& A : Addresses.FAddressList) {
    TDbDataItemAddress Row;
    Row.MessageId = iMessageId;
    Row.NameSpace = A->FNameSpace;
    Row.Address = A->FAddress;
    Add(Tables, Row);
  }
}

void TAppItemAddress::DeleteAddresses(TDbTables& Tables, int32_t iMessageId) {
  TDbTable& Table = ItemAddressTable(Tables);
  TDbDataItemAddress Row;
  Row.MessageId = iMessageId;
  // Id 0 starts the walk at the message's first row. If message 7 has rows 3 and 9, both are
  // deleted, and the walk stops at the first row of the next message.
  Row.AddressId = 0;
  TSQLiteTable Cursor;
  Table.ReadFixed2(Row, dbItemAddressMessageKey, dbReadGreaterOrEqual, dbLockWait,
                   dbReadSqlFirst, Cursor);
  // The result is checked first, so Row is compared only after a read that found something.
  while (!Table.CheckResultEofNotFound() && Row.MessageId == iMessageId) {
    if (Table.FIsSqlEnabled) {
      // In SQL mode the condition names the row by its id. Without SQL, Delete acts on the row the
      // cursor has just read, so no other read of this table may come in between.
      Table.FSqlDeleteCondition = Format(" WHERE (KIA_AId = %d)", {Row.AddressId});
      TraceSql(Tables, "TAppItemAddress.DeleteAddresses; FSqlDeleteCondition: " +
                           Table.FSqlDeleteCondition);
      Table.Delete(true, true);
    } else {
      Table.Delete(false, true);
    }
    Table.CheckResult();
    // Row still holds the deleted row's key, from which the next read goes on.
    Table.ReadFixed2(Row, dbItemAddressMessageKey, dbReadNext, dbLockWait, dbReadSqlNext, Cursor);
  }
}

void TAppItemAddress::Delete(TDbTables& Tables, int32_t /*iMessageId*/, int32_t iAddressId,
                             TeAppHandling eHandling) {
  TDbTable& Table = ItemAddressTable(Tables);
  // SQL deletes by condition without reading first, so eHandling matters only on the path below,
  // where the row must be found before it can be deleted.
  if (Table.FIsSqlEnabled) {
    Table.FSqlDeleteCondition = Format(" WHERE (KIA_AId = %d)", {iAddressId});
    Table.Delete(true, false);
    return;
  }
  TDbDataItemAddress Row;
  Row.AddressId = iAddressId;
  TSQLiteTable Cursor;
  if (!Read2(Tables, Row, dbItemAddressPrimaryKey, dbReadEqual, dbLockWait, eHandling,
             dbReadSqlCurrent, Cursor))
    return;
  Table.Delete(false, false);
  Table.CheckResult();
}

bool TAppItemAddress::LookupMruItem(TDbTables& Tables, const std::string& sAddress,
                                    const TteMdoItemType& ItemTypes, uint32_t& iStoreId,
                                    std::string& sEntryId) {
  TraceEntered("TAppItemAddress.LookupMruItem");
  TDbTable& Table = ItemAddressTable(Tables);
  TDbDataItemAddress Row;
  Row.Address = sAddress;
  SetCalculatedFields(Row);
  // Kept apart because each read overwrites Row, and the loop needs the original value to know
  // where the matching rows end.
  const int32_t iCrc = Row.AddressCrc;
  const std::string sLower = TAppAddress::LowerCase(sAddress);
  // Stays false when nothing matches; iStoreId and sEntryId are then left as the caller passed
  // them.
  bool bFound = false;
  double BestTime = 0;
  TSQLiteTable Cursor;
  Table.Read2(Row, dbItemAddressCrcKey, dbReadGreaterOrEqual, dbNoLock, dbReadSqlFirst, Cursor);
  while (!Table.CheckResultEofNotFound() && Row.AddressCrc == iCrc) {
    // A checksum match is only a hint; a link counts when its text is the address.
    if (TAppAddress::LowerCase(Row.Address) == sLower) {
      TDbDataSummary Summary;
      Summary.MessageId = Row.MessageId;
      TAppMessage::ReadSummaryPK(Tables, Summary, dbNoLock, appException);
      // The comparison includes equality so that a first match with date 0 still counts. Among
      // equal dates the later row wins: of dates 5, 9 and 9, the third is returned.
      if (ItemTypes.Contains(Summary.ItemType) && Summary.SourceModifyDateTime >= BestTime) {
        BestTime = Summary.SourceModifyDateTime;
        iStoreId = Summary.StoreId;
        sEntryId = Summary.EntryId;
        bFound = true;
      }
    }
    Table.Read2(Row, dbItemAddressCrcKey, dbReadNext, dbNoLock, dbReadSqlNext, Cursor);
  }
  return bFound;
}

// Leaves Address filled on success. The caller supplies the key fields beforehand and keeps
// SqlTable alive for as long as it reads on with the same cursor.
bool TAppItemAddress::Read2(TDbTables& Tables, TDbDataItemAddress& Address, TeDbKeyId eKeyId,
                            TeDbReadMode eReadMode, TeDbLockMode eLockMode,
                            TeAppHandling eHandling, TeDbReadSql eReadModeSql,
                            TSQLiteTable& SqlTable) {
  TDbTable& Table = ItemAddressTable(Tables);
  Table.Read2(Address, eKeyId, eReadMode, eLockMode, eReadModeSql, SqlTable);
  if (!Table.CheckResultEofNotFound()) return true;
  if (eHandling == appException) throw ELumError(rsAddressNotFound);
  return false;
}

// Follows the same convention as Read2, but through the table's fixed read.
bool TAppItemAddress::ReadFixed2(TDbTables& Tables, TDbDataItemAddress& Address,
                                 TeDbKeyId eKeyId, TeDbReadMode eReadMode, TeDbLockMode eLockMode,
                                 TeAppHandling eHandling, TeDbReadSql eReadModeSql,
                                 TSQLiteTable& SqlTable) {
  TDbTable& Table = ItemAddressTable(Tables);
  Table.ReadFixed2(Address, eKeyId, eReadMode, eLockMode, eReadModeSql, SqlTable);
  if (!Table.CheckResultEofNotFound()) return true;
  if (eHandling == appException) throw ELumError(rsAddressNotFound);
  return false;
}

bool TAppItemAddress::ReadPK(TDbTables& Tables, TDbDataItemAddress& Address,
                             TeDbLockMode eLockMode, TeAppHandling eHandling) {
  // A cursor local to the call is enough, since a primary key read never continues to a next row.
  // Address.AddressId must be set before.
  TSQLiteTable Cursor;
  return Read2(Tables, Address, dbItemAddressPrimaryKey, dbReadEqual, eLockMode, eHandling,
               dbReadSqlPK, Cursor);
}

void TAppItemAddress::Update(TDbTables& Tables, TDbDataItemAddress& Address, TeDbKeyId eKeyId) {
  TraceSql(Tables, "TAppItemAddress.Update; Address: " + Address.Address);
  TDbTable& Table = ItemAddressTable(Tables);
  // Renewed on each update, so that a changed address text can be found under its new checksum.
  SetCalculatedFields(Address);
  // A record without its variable part is written through UpdateFixed, so that missing data is not
  // stored as if it were the row's content.
  if (Address.HasVData)
    Table.Update(Address, eKeyId);
  else
    Table.UpdateFixed(Address, eKeyId);
  // Tested before CheckResult so that the caller gets the specific duplicate error rather than a
  // general database one.
  if (Table.FAlreadyExists) throw EZuErrorDuplicateAddress(rsZuErrorDuplicateAddress);
  Table.CheckResult();
}

// ---- Diagnostics ------------------------------------------------------------------------------

std::string TAppDiagnostics::MessageDiagnostics(TDbTables& Tables,
                                                const std::string& /*sNameFormat*/,
                                                int32_t iMessageId) {
  // Builds the report from the message outwards: its own fields first, then for each address the
  // matching address rules, the folder each rule leads to, and whether the message really has a
  // shortcut there. Both reads below ask for an exception if the message is missing.
  TraceEntered("TAppDiagnostics.MessageDiagnostics");
  TDbDataSummary Summary;
  Summary.MessageId = iMessageId;
  TAppMessage::ReadSummaryPK(Tables, Summary, dbNoLock, appException);
  TDbDataDetail Detail;
  Detail.MessageId = iMessageId;
  TAppMessage::ReadDetailPK(Tables, Detail, dbNoLock, appException);

  TZuDiagnostics Out;
  Out.WriteHeader("Message:");
  static const char* const C_Directions[] = {"Unknown", "Send", "Receive"};
  // The range test protects the array: a direction beyond the last name prints as empty text.
  // MailClass is treated the same way.
  Out.WriteString("Direction",
                  Summary.Direction <= mdoDirectionReceive ? C_Directions[Summary.Direction] : "");
  Out.WriteString("MailClass", Summary.MailClass <= zuMailClassBulk
                                   ? asZuMailClass[Summary.MailClass]
                                   : std::string());
  Out.WriteString("OriginalNames", Utf16ToUtf8(Summary.CombinedNames));

  TMdoAddresses Addresses;
  TAppMessageAddress::DecodeAddresses(Detail, Addresses);
  Out.WriteHeader("KEP Address Mapping:");
  for (const auto& A : Addresses.FAddressList) {
    std::string sMark;
    {
      // The lock is held while Identity points into the configuration, and the block ends before
      // the database reads begin, so they do not run under it.
      TSrvCatalogConfigLock Lock;
      const TSrvAddressConfig* Identity =
          TSrvCatalogConfig::FindIdentityAddress(A->FAddress, A->FNameSpace, A->FEntryIdString);
      if (Identity && Identity->FAddressState == srvAddressEnabled) sMark = "(Your address)";
    }
    // Pads or cuts the role to 8 characters to keep the columns aligned: "To" becomes "To:" and
    // five spaces.
    const std::string sRole = (std::string(MdoAddressRoleText(A->FAddressRole)) + ":        ").substr(0, 8);
    Out.WriteText(Format("%s %s %s %s", {sRole, A->FNameSpace, A->FAddress, sMark}) + "\r\n");

    std::vector<std::unique_ptr<TDbDataAddress>> Rows;
    TDbDataAddress Search;
    Search.SetAddress(A->FNameSpace, A->FAddress);
    TAppAddress::FindAllByAddress2(Tables, Search, Rows);
    // Pattern rules come from the cache as pointers it hands out, so they are copied; Rows then
    // owns everything it holds, as with the rows read from the table. Without a cache only the
    // table's rows are listed.
    if (Tables.PatternCache) {
      std::vector<const TDbDataAddress*> Matches;
      Tables.PatternCache->FindAllMatches(Search, Utf16ToUtf8(A->FName), Matches);
      for (const TDbDataAddress* M : Matches) {
        auto Copy = std::make_unique<TDbDataAddress>();
        Copy->Assign(*M);
        Rows.push_back(std::move(Copy));
      }
    }
    for (const auto& Row : Rows) {
      TDbDataFolder Folder;
      Folder.FolderId = Row->FolderId;
      TAppFolder::ReadPK(Tables, Folder, dbNoLock, appException);
      const std::string sFolderType =
          Folder.FolderType < asZuFolderType.size() ? asZuFolderType[Folder.FolderType] : "";
      // Nine spaces, the 8 of the role and one separator, place the line beneath the name space of
      // its address.
      Out.WriteText(std::string(9, ' ') +
                    Format("Address: %s (%s/%s) -> %s ",
                           {Row->GetAddress(), asZuAddressRule[Row->AddressRule],
                            asZuAddressPattern[Row->AddressPattern], sFolderType}) +
                    "\"" + Utf16ToUtf8(Folder.FolderName) + "\"" + "\r\n");
      TDbDataShortcut Shortcut;
      // A missing shortcut is an ordinary outcome, hence appNoException: the rule points to the
      // folder, but the message is not filed there, and no shortcut line is written.
      TAppShortcut::BuildMessageKey(Shortcut, Folder.FolderId, iMessageId, 0);
      if (TAppShortcut::ReadMessageKey(Tables, Shortcut, dbNoLock, appNoException))
        Out.WriteText(std::string(9, ' ') + Format("-> Shortcut: %s ", {sFolderType}) + "\"" +
                      Utf16ToUtf8(Folder.FolderName) + "\"" + "\r\n");
    }
  }
  return Out.FString;
}
