/*
 * Keeps message summary rows in the catalog table "KSMv620.dat" and works on two storage forms,
 * SQL statements or packed records, chosen by FIsSqlTable. A write packs the row into a fixed part
 * and a variable part of texts and ids, then stores both; a read fetches the parts and unpacks the
 * fixed one first, because that step clears the mark which the variable one sets. The SQL form
 * repeats four ids in columns of their own, so that rows can be found by them. Each add or update
 * also moves a write counter shared by all threads, against which a thread's remembered set of
 * absent entry-id keys is checked. ReadTxnSummary2 is a separate path that hands the texts to a
 * transfer record as pointers into one memory block.
 */
#include "ZuS/Tables/BtrTableSummary.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <typeinfo>
#include <unordered_set>

#include "Lum/LumFormat.h"
#include "Lum/LumLog.h"
#include "Lum/LumMemoryManager.h"
#include "Lum/LumUtf.h"
#include "Zu/ZuGlobal.h"
#include "Zu/ZuUtils.h"
#include "ZuS/Db/DbWriteCounter.h"
#include "ZuS/Db/SQLiteTable.h"
#include "ZuS/Srv/TxnData.h"
#include "ZuS/Tables/BtrTableCreate.h"

namespace {

constexpr const char* C_ClassName = "TBtrTableSummary";

// ---- Trace texts ----

std::string IdsText(const TDbDataSummary& D) {
  // The text starts with the bare message id, since each caller's own text ends in
  // "DbData.MessageId: ".
  return std::to_string(D.MessageId) + "; DbData.IndexId: " + std::to_string(D.IndexId) +
         "; DbData.StoreId: " + std::to_string(D.StoreId) +
         "; DbData.EntryIdCrc: " + std::to_string(D.EntryIdCrc) +
         "; DbData.IdentityCrc: " + std::to_string(D.IdentityCrc) +
         "; DbData.Subject: " + Utf16ToUtf8(D.Subject);
}

// The four id columns as the writes set them. Zero checksums are written as 0 by Add and
// Update alike, so an equal read of a zero checksum finds the row however it was written last.
std::string IdColumnValues(const TDbDataSummary& D) {
  // The order is that of the table's columns after KSM_MId, because the trace of Add puts this
  // text in the middle of a VALUES list.
  return std::to_string(D.IndexId) + ", " + std::to_string(D.StoreId) + ", " +
         std::to_string(D.EntryIdCrc) + ", " + std::to_string(D.IdentityCrc);
}

// The SET list of the id columns, each followed by ", ": every one, or only those whose value
// differs from Stored (what the row holds).
std::string IdColumnAssignments(const TDbDataSummary& D,
                                const TBtrTableSummary::TrIdColumns* Stored = nullptr) {
  // The values are compared and written as 64-bit numbers, so a store id of 4294967295 appears as
  // that number and not as -1.
  std::string Set;
  auto Assign = [&](const char* Column, int64_t iValue, int64_t iStored) {
    if (!Stored || iValue != iStored)
      Set += std::string(Column) + " = " + std::to_string(iValue) + ", ";
  };
  // None only gives Old something to refer to when Stored is null; its values are not compared
  // then, because Assign tests Stored first.
  const TBtrTableSummary::TrIdColumns None{};
  const TBtrTableSummary::TrIdColumns& Old = Stored ? *Stored : None;
  Assign("KSM_IId", D.IndexId, Old.IndexId);
  Assign("KSM_SId", D.StoreId, Old.StoreId);
  Assign("KSM_EIdCrc", D.EntryIdCrc, Old.EntryIdCrc);
  Assign("KSM_ICrc", D.IdentityCrc, Old.IdentityCrc);
  // When no id differs the result is empty. The trailing ", " of each entry lets the caller put
  // "FField = ?" straight behind the list in both cases.
  return Set;
}

// The id columns that IdColumnAssignments names: bit 0 the item index id, 1 the store id, 2
// the entry id checksum, 3 the identity checksum.
unsigned IdColumnMask(const TDbDataSummary& D, const TBtrTableSummary::TrIdColumns* Stored) {
  // 15 is all four bits, so without stored values every id column is written. With a changed store
  // id and a changed identity checksum the result is 2 + 8 = 10.
  if (!Stored) return 15;
  return (D.IndexId != Stored->IndexId ? 1u : 0u) | (D.StoreId != Stored->StoreId ? 2u : 0u) |
         (D.EntryIdCrc != Stored->EntryIdCrc ? 4u : 0u) |
         (D.IdentityCrc != Stored->IdentityCrc ? 8u : 0u);
}

using TFieldPointers = std::array<const uint8_t*, TBtrTableSummary::C_VFields>;
using TFieldLengths = std::array<uint16_t, TBtrTableSummary::C_VFields>;
using TRecord = std::array<uint8_t, TBtrTableSummary::C_BufferLength>;

}  // namespace

// ---- Construction -------------------------------------------------------------------------------

TBtrTableSummary::TBtrTableSummary()
    : TBtrCatalogTable(dbTableIdSummary, C_FixedLength, C_BufferLength, 5, 6) {}

// ---- Creation -----------------------------------------------------------------------------------

bool TBtrTableSummary::CreateTable(TDbSession* DbSession, const std::string& sFileName,
                                   bool /*bOverwrite*/) {
  // The overwrite argument has no effect here; what is to be created is described in Def and
  // BtrCreateTable does the work.
  TrBtrSqlTableDef Def;
  Def.ClassName = C_ClassName;
  Def.TableId = dbTableIdSummary;
  // A single INTEGER column as primary key is SQLite's row id itself. That is why Add can insert
  // NULL for KSM_MId, in spite of NOT NULL, and have SQLite choose the id.
  Def.CreateStatement =
      "CREATE TABLE \"KSMv620.dat\" ( KSM_MId INTEGER NOT NULL, KSM_IId INTEGER, KSM_SId "
      "INTEGER, KSM_EIdCrc INTEGER, KSM_ICrc INTEGER, FField BLOB, VField BLOB, PRIMARY KEY "
      "(KSM_MId) )";
  // None of the indexes is unique, so several rows may share an item index id, an entry-id key or
  // an identity checksum. The entry-id index begins with the store id and so also serves the reads
  // that name a store alone.
  Def.Indexes = {
      {"KSMv620_dbSummaryIndexKey",
       "CREATE INDEX KSMv620_dbSummaryIndexKey ON \"KSMv620.dat\" ( KSM_IId )"},
      {"KSMv620_dbSummaryEntryIdKey",
       "CREATE INDEX KSMv620_dbSummaryEntryIdKey ON \"KSMv620.dat\" ( KSM_SId, KSM_EIdCrc )"},
      {"KSMv620_dbSummaryIdentityKey",
       "CREATE INDEX KSMv620_dbSummaryIdentityKey ON \"KSMv620.dat\" ( KSM_ICrc )"},
  };
  return BtrCreateTable(DbSession, sFileName, Def);
}

// ---- Keys -----------------------------------------------------------------------------------------

void TBtrTableSummary::SetKeyNumber(TeDbKeyId eKeyId) {
  // Translates the caller's key id into the key number of this table. A key id that belongs to
  // another table raises instead of leaving the earlier key number in force.
  switch (eKeyId) {
    case dbKeyNoCurrencyChange:
      FKeyNumber = C_NoCurrencyChangeKey;
      break;
    case dbSummaryPrimaryKey:
      FKeyNumber = C_PrimaryKey;
      break;
    case dbSummaryIndexKey:
      FKeyNumber = C_IndexKey;
      break;
    case dbSummaryEntryIdKey:
      FKeyNumber = C_EntryIdKey;
      break;
    case dbSummaryIdentityKey:
      FKeyNumber = C_IdentityKey;
      break;
    default:
      RaiseExceptionInvalidKeyId(eKeyId);
  }
}

// Builds the condition with its values written into the text. SetKeyBuffer uses it for reads that
// don't bind their values, UpdateFixed for its statement, and WriteRow for its trace.
std::string TBtrTableSummary::KeyWhereText(const TDbDataSummary& Data, TeDbKeyId eKeyId,
                                           bool bEqual) {
  // Without bEqual the condition takes in the key value and everything above it: index id 40 gives
  // "KSM_IId >= 40".
  const char* Op = bEqual ? " = " : " >= ";
  switch (eKeyId) {
    case dbSummaryPrimaryKey:
      return std::string(" WHERE (KSM_MId") + Op + std::to_string(Data.MessageId) + ")";
    case dbSummaryIndexKey:
      return std::string(" WHERE (KSM_IId") + Op + std::to_string(Data.IndexId) + ")";
    case dbSummaryEntryIdKey:
      // The store id is written as the writes store it (unsigned), so every store is found.
      if (bEqual)
        return " WHERE (KSM_SId = " + std::to_string(Data.StoreId) +
               ") AND (KSM_EIdCrc = " + std::to_string(Data.EntryIdCrc) + ") ";
      // The non-equal read by entry id covers the whole store and leaves the checksum out, so it
      // doesn't start at the row's own checksum.
      return " WHERE (KSM_SId = " + std::to_string(Data.StoreId) + ") ";
    case dbSummaryIdentityKey:
      return std::string(" WHERE (KSM_ICrc") + Op + std::to_string(Data.IdentityCrc) + ")";
    default:
      // An unknown key gives no condition at all, which means the whole table. An UPDATE must
      // therefore pass a key handled above, as the writes here do with dbSummaryPrimaryKey.
      return std::string();
  }
}

// Prepares a read by the key fields that the caller has set in the row. The SQL form puts a
// condition and an order into SqlTable, while the record form writes the key's bytes into the
// shared key buffer.
void TBtrTableSummary::SetKeyBuffer(TDbData& DataObject, TeDbKeyId eKeyId, TeDbReadMode eReadMode,
                                    TeDbReadSql eReadModeSql, TSQLiteTable& SqlTable) {
  // When BeginKeyBuffer returns false the rest is skipped, and the cursor and the key buffer stay
  // as that call left them.
  if (!BeginKeyBuffer(eKeyId, eReadMode, eReadModeSql, SqlTable)) return;
  const auto& Data = dynamic_cast<const TDbDataSummary&>(DataObject);
  if (FIsSqlTable) {
    // The order of the column a text compares, then the row id (the message id): an exact
    // read by message id finds one row; the other exact reads, and every read of a store's
    // entry ids, come in row-id order.
    static constexpr TrSQLiteKeyOrder C_OneSummary{{}, true};
    static constexpr TrSQLiteKeyOrder C_ByMessage{{"KSM_MId"}, true};
    static constexpr TrSQLiteKeyOrder C_ByRowId{{}, false};
    static constexpr TrSQLiteKeyOrder C_ByIndex{{"KSM_IId"}, false};
    static constexpr TrSQLiteKeyOrder C_ByIdentity{{"KSM_ICrc"}, false};
    const bool bEqual = eReadMode == dbReadEqual;
    // Row-id order is the default because the rows of an exact read all have the same value in the
    // compared column, so sorting by that column would not tell them apart.
    const TrSQLiteKeyOrder* Order = &C_ByRowId;
    if (eKeyId == dbSummaryPrimaryKey)
      Order = bEqual ? &C_OneSummary : &C_ByMessage;
    else if (!bEqual && eKeyId == dbSummaryIndexKey)
      Order = &C_ByIndex;
    else if (!bEqual && eKeyId == dbSummaryIdentityKey)
      Order = &C_ByIdentity;
    // The exact reads by message id (the word index's, per message) and by entry id (the
    // filing's look-ups) bind their values: one text, and one statement, for every row.
    if (bEqual && eKeyId == dbSummaryPrimaryKey)
      SqlTable.SetSqlKey(" WHERE (KSM_MId = ?)", *Order, {Data.MessageId});
    else if (bEqual && eKeyId == dbSummaryEntryIdKey)
      SqlTable.SetSqlKey(" WHERE (KSM_SId = ?) AND (KSM_EIdCrc = ?) ", *Order,
                         {Data.StoreId, Data.EntryIdCrc});
    else
      SqlTable.SetSqlKey(KeyWhereText(Data, eKeyId, bEqual), *Order);
    SetFirstPageText(eReadModeSql, SqlTable);
    return;
  }

  // The record form keeps the key at the start of the buffer, without its number or length;
  // SetKeyNumber holds which key it is.
  uint8_t* K = PKeyBuffer->Contents.data();
  switch (eKeyId) {
    case dbSummaryPrimaryKey:
      TBtrRecBytes::PutI32(K, Data.MessageId);
      break;
    case dbSummaryIndexKey:
      TBtrRecBytes::PutI32(K, Data.IndexId);
      break;
    // This key has two parts in 8 bytes: the store id in bytes 0 to 3 and the checksum in bytes 4
    // to 7, in the same order as the columns of the SQL index.
    case dbSummaryEntryIdKey:
      TBtrRecBytes::PutU32(K, Data.StoreId);
      TBtrRecBytes::PutI32(K + 4, Data.EntryIdCrc);
      break;
    case dbSummaryIdentityKey:
      TBtrRecBytes::PutI32(K, Data.IdentityCrc);
      break;
    default:
      break;
  }
}

// ---- Row and record ---------------------------------------------------------------------------------

void TBtrTableSummary::BuildFixedRec(const TDbDataSummary& D, uint8_t* R) {
  // Clearing first makes every byte that is not set below 0. The length of the variable part is
  // one of them: it stays 0 until BuildVariableRec writes it, so that method has to run after this
  // one.
  std::memset(R, 0, C_FixedLength);
  TBtrRecBytes::PutI32(R + C_OfsMessageId, D.MessageId);
  TBtrRecBytes::PutI32(R + C_OfsIndexId, D.IndexId);
  TBtrRecBytes::PutU32(R + C_OfsStoreId, D.StoreId);
  TBtrRecBytes::PutI32(R + C_OfsEntryIdCrc, D.EntryIdCrc);
  TBtrRecBytes::PutI32(R + C_OfsIdentityCrc, D.IdentityCrc);
  R[C_OfsMdnState] = D.MdnState;
  R[C_OfsItemType] = D.ItemType;
  R[C_OfsMessageType] = D.MessageType;
  R[C_OfsDirection] = D.Direction;
  R[C_OfsIsHidden] = D.IsHidden ? 1 : 0;
  R[C_OfsIsRecycled] = D.IsRecycled ? 1 : 0;
  R[C_OfsIsUnread] = D.IsUnread ? 1 : 0;
  R[C_OfsIsUnsent] = D.IsUnsent ? 1 : 0;
  R[C_OfsSubmitted] = D.Submitted ? 1 : 0;
  R[C_OfsReplied] = D.Replied ? 1 : 0;
  R[C_OfsForwarded] = D.Forwarded ? 1 : 0;
  R[C_OfsPriority] = D.Priority;
  R[C_OfsImportance] = D.Importance;
  R[C_OfsSensitivity] = D.Sensitivity;
  R[C_OfsFlag] = D.Flag;
  R[C_OfsColor] = D.Color;
  R[C_OfsKeep] = D.Keep ? 1 : 0;
  R[C_OfsHasAttachment] = D.HasAttachment ? 1 : 0;
  R[C_OfsMailClass] = D.MailClass;
  R[C_OfsAttachNotAvailable] = D.AttachNotAvailable ? 1 : 0;
  R[C_OfsActive] = D.Active;
  R[C_OfsIsSigned] = D.IsSigned ? 1 : 0;
  R[C_OfsIsEncrypted] = D.IsEncrypted ? 1 : 0;
  R[C_OfsSpamType] = D.SpamType;
  R[C_OfsRemoteDownload] = D.RemoteDownload;
  R[C_OfsRemoteDelete] = D.RemoteDelete;
  R[C_OfsContactType] = D.ContactType;
  R[C_OfsIsFiled] = D.IsFiled ? 1 : 0;
  R[C_OfsRawDirection] = D.RawDirection;
  TBtrRecBytes::PutI32(R + C_OfsSourceFolderId, D.SourceFolderId);
  R[C_OfsToDo] = D.ToDo;
  R[C_OfsToDoImportance] = D.ToDoImportance;
  TBtrRecBytes::PutI32(R + C_OfsToDoFolderId, D.ToDoFolderId);
  TBtrRecBytes::PutF64(R + C_OfsToDoDateTime, D.ToDoDateTime);
  // The set takes one byte, which is widened to the 16-bit field, so the upper byte is written as
  // 0.
  TBtrRecBytes::PutU16(R + C_OfsRequestedMdns, D.RequestedMdns.ToBytes()[0]);
  TBtrRecBytes::PutF64(R + C_OfsSendDateTime, D.SendDateTime);
  TBtrRecBytes::PutF64(R + C_OfsReceiveDateTime, D.ReceiveDateTime);
  TBtrRecBytes::PutF64(R + C_OfsSourceModifyDateTime, D.SourceModifyDateTime);
  TBtrRecBytes::PutF64(R + C_OfsReadDateTime, D.ReadDateTime);
  TBtrRecBytes::PutF64(R + C_OfsCreateDateTime, D.CreateDateTime);
  TBtrRecBytes::PutI32(R + C_OfsSize, D.Size);
  TBtrRecBytes::PutU16(R + C_OfsSubjectPrefixLength, D.SubjectPrefixLength);
  TBtrRecBytes::PutI32(R + C_OfsNoteId, D.NoteId);
}

void TBtrTableSummary::BuildFixedData(const uint8_t* R, TDbDataSummary& D) {
  // This is the id inside the packed part. In the SQL form the readers replace it afterwards with
  // the id that the table itself gives.
  D.MessageId = TBtrRecBytes::GetI32(R + C_OfsMessageId);
  D.IndexId = TBtrRecBytes::GetI32(R + C_OfsIndexId);
  D.StoreId = TBtrRecBytes::GetU32(R + C_OfsStoreId);
  D.EntryIdCrc = TBtrRecBytes::GetI32(R + C_OfsEntryIdCrc);
  D.IdentityCrc = TBtrRecBytes::GetI32(R + C_OfsIdentityCrc);
  D.MdnState = static_cast<TeZuMdnState>(R[C_OfsMdnState]);
  D.ItemType = static_cast<TeMdoItemType>(R[C_OfsItemType]);
  D.MessageType = static_cast<TeMdoMessageType>(R[C_OfsMessageType]);
  D.Direction = static_cast<TeMdoDirection>(R[C_OfsDirection]);
  // Any value other than 0 reads as true, although BuildFixedRec writes just 0 and 1.
  D.IsHidden = R[C_OfsIsHidden] != 0;
  D.IsRecycled = R[C_OfsIsRecycled] != 0;
  D.IsUnread = R[C_OfsIsUnread] != 0;
  D.IsUnsent = R[C_OfsIsUnsent] != 0;
  D.Submitted = R[C_OfsSubmitted] != 0;
  D.Replied = R[C_OfsReplied] != 0;
  D.Forwarded = R[C_OfsForwarded] != 0;
  D.Priority = static_cast<TeMdoPriority>(R[C_OfsPriority]);
  D.Importance = static_cast<TeMdoImportance>(R[C_OfsImportance]);
  D.Sensitivity = static_cast<TeMdoSensitivity>(R[C_OfsSensitivity]);
  D.Flag = static_cast<TeMdoFlag>(R[C_OfsFlag]);
  D.Color = R[C_OfsColor];
  D.Keep = R[C_OfsKeep] != 0;
  D.HasAttachment = R[C_OfsHasAttachment] != 0;
  D.MailClass = static_cast<TeZuMailClass>(R[C_OfsMailClass]);
  D.AttachNotAvailable = R[C_OfsAttachNotAvailable] != 0;
  D.Active = static_cast<TeMdoActive>(R[C_OfsActive]);
  D.IsSigned = R[C_OfsIsSigned] != 0;
  D.IsEncrypted = R[C_OfsIsEncrypted] != 0;
  D.SpamType = static_cast<TeZuSpamType>(R[C_OfsSpamType]);
  D.RemoteDownload = static_cast<TeMdoRemoteDownload>(R[C_OfsRemoteDownload]);
  D.RemoteDelete = static_cast<TeMdoRemoteDelete>(R[C_OfsRemoteDelete]);
  D.ContactType = static_cast<TeMdoContactType>(R[C_OfsContactType]);
  D.IsFiled = R[C_OfsIsFiled] != 0;
  D.RawDirection = static_cast<TeMdoDirection>(R[C_OfsRawDirection]);
  D.SourceFolderId = TBtrRecBytes::GetI32(R + C_OfsSourceFolderId);
  D.ToDo = static_cast<TeMdoToDo>(R[C_OfsToDo]);
  D.ToDoImportance = static_cast<TeMdoToDoImportance>(R[C_OfsToDoImportance]);
  D.ToDoFolderId = TBtrRecBytes::GetI32(R + C_OfsToDoFolderId);
  D.ToDoDateTime = TBtrRecBytes::GetF64(R + C_OfsToDoDateTime);
  // Only the low byte of the 16-bit word holds the set.
  D.RequestedMdns = TteZuRequestedMdns::FromBytes(&R[C_OfsRequestedMdns]);
  D.SendDateTime = TBtrRecBytes::GetF64(R + C_OfsSendDateTime);
  D.ReceiveDateTime = TBtrRecBytes::GetF64(R + C_OfsReceiveDateTime);
  D.SourceModifyDateTime = TBtrRecBytes::GetF64(R + C_OfsSourceModifyDateTime);
  D.ReadDateTime = TBtrRecBytes::GetF64(R + C_OfsReadDateTime);
  D.CreateDateTime = TBtrRecBytes::GetF64(R + C_OfsCreateDateTime);
  D.Size = TBtrRecBytes::GetI32(R + C_OfsSize);
  D.SubjectPrefixLength = TBtrRecBytes::GetU16(R + C_OfsSubjectPrefixLength);
  D.NoteId = TBtrRecBytes::GetI32(R + C_OfsNoteId);
  D.VLength = TBtrRecBytes::GetI32(R + C_OfsVLength);
  // The texts in D may still be those of another row at this point. Clearing the mark makes Update
  // refuse the row until BuildVariableData has filled them.
  D.HasVData = false;
}

// Packs the texts and ids into a new buffer that pBuffer then owns. The length goes to three
// places, iVLength, the packed record and the row itself, so a caller that needs the row's earlier
// length must save it first.
void TBtrTableSummary::BuildVariableRec(TDbDataSummary& D, uint8_t* Record,
                                        std::unique_ptr<uint8_t[]>& pBuffer,
                                        int32_t& iVLength) const {
  // Texts too long for a field are cut rather than refused, at a whole character; the list
  // of folder ids keeps whole 32-bit ids.
  auto W = [&](const std::u16string& S) {
    // The cut comes before StoredText because it has to recognise whole characters, which it can
    // do only while the text is still in its plain form.
    return TBtrRecBytes::U16ToBytes(StoredText(TBtrRecBytes::CutU16ToField(S)));
  };
  std::array<std::string, C_WrittenSlots> Fields;
  // The 4 is the size of one id. A cut in the middle of an id would leave 1 to 3 bytes over, and
  // ReadTxnSummary2 counts the ids by dividing the length by 4.
  Fields[C_SlotCombinedFolderIds] = TBtrRecBytes::CutToField(D.CombinedFolderIds, 4);
  Fields[C_SlotCombinedNames] = W(D.CombinedNames);
  Fields[C_SlotSubject] = W(D.Subject);
  Fields[C_SlotFlagText] = W(D.FlagText);
  Fields[C_SlotCategories] = W(D.Categories);
  // Entry ids are binary, so they are cut by bytes and skip StoredText; BuildVariableData and
  // ReadTxnSummary2 take them back unchanged in the same way.
  Fields[C_SlotEntryId] = TBtrRecBytes::CutToField(D.EntryId);
  Fields[C_SlotFolderEntryId] = TBtrRecBytes::CutToField(D.FolderEntryId);
  Fields[C_SlotFromAddress] = StoredText(TBtrRecBytes::CutUtf8ToField(D.FromAddress));
  iVLength = PackVariablePart(Fields, pBuffer);
  TBtrRecBytes::PutI32(Record + C_OfsVLength, iVLength);
  // CalculateLength uses the row's VLength, so it has to follow what was just packed.
  D.VLength = iVLength;
}

void TBtrTableSummary::BuildVariableData(TDbDataSummary& D, const uint8_t* const* P,
                                         const uint16_t* L) const {
  // Texts go through the wide or ANSI text readers, while the folder ids and both entry ids are
  // copied as plain bytes. The choice for each slot must match the one in BuildVariableRec.
  auto Text = [&](size_t Slot) { return WideFieldText(P, L, Slot); };
  auto Bytes = [&](size_t Slot) { return TBtrRecBytes::FieldToString(P[Slot], L[Slot]); };
  D.CombinedFolderIds = Bytes(C_SlotCombinedFolderIds);
  D.CombinedNames = Text(C_SlotCombinedNames);
  D.Subject = Text(C_SlotSubject);
  D.FlagText = Text(C_SlotFlagText);
  D.Categories = Text(C_SlotCategories);
  D.EntryId = Bytes(C_SlotEntryId);
  D.FolderEntryId = Bytes(C_SlotFolderEntryId);
  D.FromAddress = AnsiFieldText(P, L, C_SlotFromAddress);
  // A damaged variable part leaves the mark off. A later Update then raises instead of storing the
  // incomplete texts over the row.
  D.HasVData = !FVDataDamaged;
}

// ---- Writes --------------------------------------------------------------------------------------------

// ---- Absent entry-id keys kept by a filing batch ---------------------------------------------

namespace {

// One counter for all threads, in contrast to the kept keys below, which belong to one thread
// each. Comparing the two tells a thread about the writes of others.
TDbWriteCounter GSummaryWrites;

// The keys (store id, entry-id checksum) a thread found no row of, with the write count they
// hold for: the thread's own writes move it on as they forget their key, so a count that moved
// otherwise means another thread wrote.
struct TKeptAbsences {
  // Set between BeginKeptAbsences and EndKeptAbsences; outside that span nothing is kept and each
  // question is answered with false.
  bool Active = false;
  // This has a meaning only while Keys holds something, because KeepAbsent sets it again when it
  // puts the first key in.
  uint64_t Writes = 0;
  std::unordered_set<uint64_t> Keys;
};

// Each thread has its own set, so the set needs no lock.
thread_local TKeptAbsences tKeptAbsences;

uint64_t AbsenceKey(uint32_t StoreId, int32_t EntryIdCrc) {
  // The store id takes the upper 32 bits and the checksum the lower ones. The cast to uint32_t
  // matters for negative checksums: store 1 with checksum -1 gives 0x1FFFFFFFF, whereas a
  // sign-extended -1 would set all the upper bits and make every store look the same.
  return uint64_t(StoreId) << 32 | uint32_t(EntryIdCrc);
}

// Before every add or rewrite of a row: the row may now be found by its key.
void NoteRowWrite(const TDbDataSummary& Data) {
  // The counter moves even when this thread keeps no keys, since other threads may be keeping
  // some. Note gives the count from before this write.
  const uint64_t Before = GSummaryWrites.Note();
  TKeptAbsences& K = tKeptAbsences;
  if (!K.Active || K.Keys.empty()) return;
  // If the keys hold for count 7 and Before is 9, other writes came in between and may have added
  // any of the keys, so the whole set goes. If Before is 7, this write is the only new one.
  if (K.Writes != Before) {
    K.Keys.clear();
    return;
  }
  // This write can make only its own key appear, so the other absences still hold. They are
  // carried over to the new count: with Before 7 they now hold for 8.
  K.Keys.erase(AbsenceKey(Data.StoreId, Data.EntryIdCrc));
  K.Writes = Before + 1;
}

}  // namespace

void TBtrTableSummary::BeginKeptAbsences() {
  // Keys left from an earlier batch are dropped. Writes needs no reset, because it is set together
  // with the first key.
  tKeptAbsences.Keys.clear();
  tKeptAbsences.Active = true;
}

void TBtrTableSummary::EndKeptAbsences() {
  // Dropping the keys as well as the switch means that nothing outlives the batch and KeptAbsences
  // returns 0 afterwards.
  tKeptAbsences.Keys.clear();
  tKeptAbsences.Active = false;
}

// The batch stays active, so new absences can be kept right after this call; EndKeptAbsences stops
// that too.
void TBtrTableSummary::ForgetKeptAbsences() { tKeptAbsences.Keys.clear(); }

// Take this value before looking for a row and pass it to KeepAbsent as WritesBefore if none was
// found.
uint64_t TBtrTableSummary::WriteCount() { return GSummaryWrites.Value(); }

void TBtrTableSummary::KeepAbsent(uint32_t StoreId, int32_t EntryIdCrc, uint64_t WritesBefore) {
  TKeptAbsences& K = tKeptAbsences;
  // If the count has moved since the caller's look-up, a row with this key may have been written
  // meanwhile, so the absence is not kept.
  if (!K.Active || WritesBefore != GSummaryWrites.Value()) return;
  // All keys in the set share one count. With keys kept at count 12 and a new absence found at 13,
  // the old keys are dropped and the set starts again at 13.
  if (K.Keys.empty() || K.Writes != WritesBefore) {
    K.Keys.clear();
    K.Writes = WritesBefore;
  }
  K.Keys.insert(AbsenceKey(StoreId, EntryIdCrc));
}

bool TBtrTableSummary::IsKeptAbsent(uint32_t StoreId, int32_t EntryIdCrc) {
  TKeptAbsences& K = tKeptAbsences;
  // False means "not known to be absent" and doesn't mean that the row exists, so the caller still
  // has to read the table.
  if (!K.Active || K.Keys.empty()) return false;
  // Some write has moved the count without this thread's NoteRowWrite carrying the set along, so
  // no key in it can be relied on and all are dropped.
  if (K.Writes != GSummaryWrites.Value()) {
    K.Keys.clear();
    return false;
  }
  return K.Keys.count(AbsenceKey(StoreId, EntryIdCrc)) != 0;
}

// The size is given without comparing the write count, so it may include keys that the next
// IsKeptAbsent would drop.
size_t TBtrTableSummary::KeptAbsences() { return tKeptAbsences.Keys.size(); }

// ---- Writes ------------------------------------------------------------------------------------

int32_t TBtrTableSummary::CalculateLength(TDbData& DataObject) {
  // VLength is the length from the row's last read or write. Texts changed since then don't count
  // until the row is packed again.
  return C_FixedLength + dynamic_cast<TDbDataSummary&>(DataObject).VLength;
}

// Stores a new row and gives the caller its id in MessageId. The caller learns from the result
// flags, not from a return value, whether the row went in.
void TBtrTableSummary::Add(TDbData& DataObject, TeDbKeyId eKeyId) {
  bSqlLogic = FIsSqlLogging;
  auto& Data = dynamic_cast<TDbDataSummary&>(DataObject);
  InitializeResultFlags();
  SetKeyNumber(eKeyId);
  SqlTrace("");
  // The text is passed as a function, so it is built only if SqlTrace calls it.
  SqlTrace([&] { return std::string(C_ClassName) + ".Add; " + TraceStateText(); });
  SqlTrace([&] {
    return std::string(C_ClassName) + ".Add; Summary.MessageId: " + std::to_string(Data.MessageId) +
           "; Subject: " + Utf16ToUtf8(Data.Subject);
  });

  // The entry-id key is forgotten before the insert is tried, so it is gone even when the insert
  // then adds nothing. That costs at most one more look-up.
  NoteRowWrite(Data);
  TRecord Record{};
  BuildFixedRec(Data, Record.data());
  std::unique_ptr<uint8_t[]> pBuffer;
  int32_t iVLength = 0;
  // This must follow BuildFixedRec, which clears the whole fixed part and would wipe out the
  // length written here.
  BuildVariableRec(Data, Record.data(), pBuffer, iVLength);

  const int32_t iBefore = Data.MessageId;
  if (FIsSqlTable) {
    // The values are bound (a message id of 0 as NULL: SQLite gives the id); the trace shows
    // them in their places.
    if (FAddSql.Empty())
      FAddSql.SetText("INSERT OR IGNORE INTO " + FTable + " VALUES ( ?, ?, ?, ?, ?, ?, ? );");
    SqlTrace([&] {
      return std::string(C_ClassName) + ".Add sQueryBlob: INSERT OR IGNORE INTO " + FTable +
             " VALUES ( " +
             (Data.MessageId == 0 ? std::string("NULL") : std::to_string(Data.MessageId)) + ", " +
             IdColumnValues(Data) + ", ?, ? );";
    });
    // The INSERT names no columns, so these seven values must stand in the order of the CREATE
    // TABLE statement. The last one refers to pBuffer's memory without owning it, so the buffer
    // has to live until DoSqlWrite returns. The lower limit of 0 keeps a negative length from
    // turning into a huge size.
    const TSQLiteArg Values[] = {
        Data.MessageId == 0 ? TSQLiteArg(nullptr) : TSQLiteArg(Data.MessageId),
        Data.IndexId,
        Data.StoreId,
        Data.EntryIdCrc,
        Data.IdentityCrc,
        FixedPartArg(Record.data()),
        TSQLiteArg(std::span<const uint8_t>(pBuffer.get(), size_t(std::max(iVLength, 0))))};
    DoSqlWrite(FAddSql, Values, true, "DoAddVariable");
  } else {
    // The buffer is handed over with the call, and pBuffer is empty afterwards.
    DoAddVariable(Record.data(), iVLength, std::move(pBuffer));
  }

  if (FRawResult != 0) {
    if (!FIsSqlTable) {
      Data.MessageId = 0;
      TLumLog::WriteLogFileNoMax(std::string(C_ClassName) +
                                 ".Add FAILED; resulting MessageId: 0");
    }
    // SQL form: a row with this id exists already (FAlreadyExists). The row keeps the id it
    // was given, which names the existing row, never the id of some earlier insert.
    return;
  }
  // The stored row now matches the texts in Data, so it may be passed to Update without being read
  // first. A failed add leaves the mark as it was.
  Data.HasVData = true;
  // For a row that came with id 0 this is where the caller receives the id given by the database.
  Data.MessageId = AddedRowId(Record.data());
  SqlTrace([&] {
    return std::string(C_ClassName) + ".Add; MessageId BEFORE add: " + std::to_string(iBefore) +
           "; MessageId AFTER add: " + std::to_string(Data.MessageId);
  });
}

void TBtrTableSummary::Update(TDbData& DataObject, TeDbKeyId eKeyId) {
  bSqlLogic = FIsSqlLogging;
  auto& Data = dynamic_cast<TDbDataSummary&>(DataObject);
  // A row from ReadFixed2 has no texts of its own. Writing it here would replace the stored texts,
  // so it is refused before the write counter or the table is touched.
  if (!Data.HasVData) RaiseExceptionNoVData();
  InitializeResultFlags();
  SqlTrace([&] { return std::string(C_ClassName) + ".Update; " + TraceStateText(); });
  SqlTrace([&] {
    return std::string(C_ClassName) +
           ".Update; DbData.MessageId: " + std::to_string(Data.MessageId) + "; eKeyId: '" +
           KeyIdText(eKeyId) + "'";
  });

  // The null pointer stands for "stored ids unknown", so all four id columns are written. In the
  // SQL form eKeyId has no part in choosing the row, which is found by its message id.
  const int32_t iRecordMessageId = WriteRow(Data, eKeyId, nullptr, "Update sUpdateQueryBlob: ");
  SqlTrace([&] {
    return std::string(C_ClassName) + ".Update rRec.MessageId: " + std::to_string(iRecordMessageId);
  });
  SqlTrace([&] {
    return std::string(C_ClassName) + ".Update DbData.MessageId: " + std::to_string(Data.MessageId);
  });
}

// The common part of Update and UpdateChangedIds, which check HasVData and reset the result flags
// before they call it. It rewrites the fixed and the variable part together and returns the
// message id from the packed record.
int32_t TBtrTableSummary::WriteRow(TDbDataSummary& Data, TeDbKeyId eKeyId,
                                   const TrIdColumns* Stored, const char* TraceLabel) {
  // BuildVariableRec overwrites VLength with the new length, and the record form's update needs
  // the old one as well, so it is saved first.
  const int32_t iPrevVLength = Data.VLength;
  SetKeyNumber(eKeyId);
  NoteRowWrite(Data);
  TRecord Record{};
  BuildFixedRec(Data, Record.data());
  std::unique_ptr<uint8_t[]> pBuffer;
  int32_t iVLength = 0;
  BuildVariableRec(Data, Record.data(), pBuffer, iVLength);

  if (FIsSqlTable) {
    // One text per set of id columns written, its values bound; the trace shows them in their
    // places.
    const unsigned Mask = IdColumnMask(Data, Stored);
    // The mask is the index, from 0 (no id changed) to 15 (all written), so FWriteRowSql needs 16
    // entries. The SET list depends on the mask alone, which lets each text be built once and used
    // again.
    TSQLiteStatementSlot& Sql = FWriteRowSql[Mask];
    if (Sql.Empty()) {
      std::string Set;
      // The position in this list is the bit number, so it must agree with IdColumnMask and with
      // Ids below. Mask 10 has bits 1 and 3 and gives "KSM_SId = ?, KSM_ICrc = ?, " before the two
      // parts.
      const char* Columns[] = {"KSM_IId", "KSM_SId", "KSM_EIdCrc", "KSM_ICrc"};
      for (unsigned Bit = 0; Bit < 4; ++Bit)
        if (Mask & (1u << Bit)) Set += std::string(Columns[Bit]) + " = ?, ";
      Sql.SetText("UPDATE " + FTable + " SET " + Set +
                  "FField = ?, VField = ? WHERE (KSM_MId = ?);");
    }
    SqlTrace([&] {
      return std::string(C_ClassName) + "." + TraceLabel + "UPDATE " + FTable + " SET " +
             IdColumnAssignments(Data, Stored) + "FField = ?, VField = ?" +
             KeyWhereText(Data, dbSummaryPrimaryKey, true) + ";";
    });
    // Values of 64 bits hold the unsigned store id and the signed checksums alike without changing
    // them.
    const int64_t Ids[] = {Data.IndexId, Data.StoreId, Data.EntryIdCrc, Data.IdentityCrc};
    // Seven places are enough for the largest case: four ids, the two parts and the message id.
    // For mask 10 Count ends at 5, and the unused places are not passed on.
    std::array<TSQLiteArg, 7> Values{nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    size_t Count = 0;
    for (unsigned Bit = 0; Bit < 4; ++Bit)
      if (Mask & (1u << Bit)) Values[Count++] = TSQLiteArg(Ids[Bit]);
    Values[Count++] = FixedPartArg(Record.data());
    Values[Count++] =
        TSQLiteArg(std::span<const uint8_t>(pBuffer.get(), size_t(std::max(iVLength, 0))));
    // The message id comes last because its question mark is the one in the WHERE clause, behind
    // the whole SET list.
    Values[Count++] = TSQLiteArg(Data.MessageId);
    DoSqlWrite(Sql, std::span<const TSQLiteArg>(Values.data(), Count), false, "DoUpdateVariable");
  } else {
    DoUpdateVariable(Record.data(), iVLength, iPrevVLength, std::move(pBuffer));
  }
  return TBtrRecBytes::GetI32(Record.data() + C_OfsMessageId);
}

TBtrTableSummary::TrIdColumns TBtrTableSummary::IdColumnsOf(const TDbDataSummary& Data) {
  // Taken before a row's ids are changed, this copy lets UpdateChangedIds tell which of them
  // differ from the table.
  return {Data.IndexId, Data.StoreId, Data.EntryIdCrc, Data.IdentityCrc};
}

// Updates a row but leaves the unchanged id columns out of the statement, so SQLite need not touch
// their indexes. Stored must be what the table holds now: an id that wrongly equals it is written
// to the packed part but not to its column, and reads by that column would miss the new value.
void TBtrTableSummary::UpdateChangedIds(TDbDataSummary& Data, const TrIdColumns& Stored) {
  // The record form has no separate id columns to leave out, so it takes the full update.
  if (!FIsSqlTable) {
    Update(Data, dbSummaryPrimaryKey);
    return;
  }
  bSqlLogic = FIsSqlLogging;
  if (!Data.HasVData) RaiseExceptionNoVData();
  InitializeResultFlags();
  SqlTrace([&] { return std::string(C_ClassName) + ".UpdateChangedIds; " + TraceStateText(); });
  WriteRow(Data, dbSummaryPrimaryKey, &Stored, "UpdateChangedIds sQuery: ");
}

// Rewrites the flags, dates and ids and leaves the stored texts alone. HasVData is therefore not
// required, and a row from ReadFixed2 can be written back with it.
void TBtrTableSummary::UpdateFixed(TDbData& DataObject, TeDbKeyId eKeyId) {
  bSqlLogic = FIsSqlLogging;
  auto& Data = dynamic_cast<TDbDataSummary&>(DataObject);
  InitializeResultFlags();
  SqlTrace([&] { return std::string(C_ClassName) + ".UpdateFixed; " + TraceStateText(); });
  SqlTrace([&] {
    return std::string(C_ClassName) +
           ".UpdateFixed; DbData.MessageId: " + std::to_string(Data.MessageId) + "; eKeyId: '" +
           KeyIdText(eKeyId) + "'";
  });

  SetKeyNumber(eKeyId);
  // The store id and the entry-id checksum are part of what is written, so this write too can make
  // an absent key appear.
  NoteRowWrite(Data);
  TRecord Record{};
  BuildFixedRec(Data, Record.data());
  if (FIsSqlTable) {
    // The ids stand in the text as numbers, and the packed part is the single bound value. All
    // four id columns are set, as no stored values are passed to compare with.
    const std::string sUpdateFixedQueryBlob = "UPDATE " + FTable + " SET " +
                                              IdColumnAssignments(Data) + "FField = ?" +
                                              KeyWhereText(Data, dbSummaryPrimaryKey, true) + ";";
    SqlTrace([&] {
      return std::string(C_ClassName) +
             ".UpdateFixed sUpdateFixedQueryBlob: " + sUpdateFixedQueryBlob;
    });
    DoUpdateFixed(sUpdateFixedQueryBlob, Record.data(), C_FixedLength);
  } else {
    // The stored length of the variable part (the last 4 bytes) stays as it is.
    DoUpdateFixed(Record.data(), C_FixedLength - 4);
  }
  SqlTrace([&] {
    return std::string(C_ClassName) + ".UpdateFixed rRec.MessageId: " +
           std::to_string(TBtrRecBytes::GetI32(Record.data() + C_OfsMessageId));
  });
  SqlTrace([&] {
    return std::string(C_ClassName) +
           ".UpdateFixed DbData.MessageId: " + std::to_string(Data.MessageId);
  });
}

// ---- Reads -----------------------------------------------------------------------------------------------

void TBtrTableSummary::Read2(TDbData& DataObject, TeDbKeyId eKeyId, TeDbReadMode eReadMode,
                             TeDbLockMode eLockMode, TeDbReadSql eReadModeSql,
                             TSQLiteTable& SqlTable) {
  bSqlLogic = FIsSqlLogging;
  auto& Data = dynamic_cast<TDbDataSummary&>(DataObject);
  // The key comes from Data's present fields, so this has to happen before the read fills Data
  // with the row found. It also comes before the trace, which shows the condition set here.
  SetKeyBuffer(Data, eKeyId, eReadMode, eReadModeSql, SqlTable);
  SqlTrace("");
  SqlTrace([&] {
    return std::string(C_ClassName) +
           ".Read2; CatalogSqlDb.IsTransactionOpen: " + BoolText(SqlTransactionOpen()) +
           "; eKeyId: '" + KeyIdText(eKeyId) + "'" + "; IsSqlEnabled: " + BoolText(FIsSqlEnabled) +
           "; eReadMode: " + ReadModeText(eReadMode) +
           "; eReadModeSql: " + ReadSqlText(eReadModeSql);
  });
  SqlTrace([&] {
    return std::string(C_ClassName) + ".Read2 before Read DbData.MessageId: " + IdsText(Data) +
           "; FSqlWhereCondition: " + SqlTable.FSqlWhereCondition +
           "; FSqlLimitOffsetCondition: " + SqlTable.FSqlLimitOffsetCondition;
  });

  TRecord Record{};
  std::unique_ptr<uint8_t[]> pVBuffer;  // freed on every path
  TFieldPointers Pointers{};
  TFieldLengths Lengths{};
  int32_t SqlPrimaryKey = 0;
  if (FIsSqlTable)
    SqlTrace([&] {
      return std::string(C_ClassName) + ".Read2 Size of rRec: " + std::to_string(C_BufferLength);
    });
  ReadVariableRecord(eReadModeSql, SqlPrimaryKey, Record.data(), eReadMode, eLockMode, pVBuffer,
                     Pointers, Lengths, SqlTable);
  // Without a row, Data keeps its earlier contents, HasVData included, so the caller must look at
  // the result before using it.
  if (FRawResult != 0) return;

  // The fixed part goes first, since it clears HasVData and BuildVariableData then sets it.
  BuildFixedData(Record.data(), Data);
  BuildVariableData(Data, Pointers.data(), Lengths.data());
  // The table's own id replaces the packed one. A row added with id 0 was packed before SQLite
  // chose its id, so its packed part can't supply that number.
  if (FIsSqlTable) Data.MessageId = SqlPrimaryKey;
  SqlTrace([&] {
    return std::string(C_ClassName) + ".Read2 After Read DbData.MessageId: " + IdsText(Data);
  });
}

void TBtrTableSummary::ReadFixed2(TDbData& DataObject, TeDbKeyId eKeyId, TeDbReadMode eReadMode,
                                  TeDbLockMode eLockMode, TeDbReadSql eReadModeSql,
                                  TSQLiteTable& SqlTable) {
  bSqlLogic = FIsSqlLogging;
  auto& Data = dynamic_cast<TDbDataSummary&>(DataObject);
  SetKeyBuffer(Data, eKeyId, eReadMode, eReadModeSql, SqlTable);
  SqlTrace([&] { return std::string(C_ClassName) + ".ReadFixed2; " + TraceStateText(); });
  SqlTrace([&] {
    return std::string(C_ClassName) + ".ReadFixed2 eReadMode: " + ReadModeText(eReadMode);
  });

  TRecord Record{};
  int32_t SqlPrimaryKey = 0;
  ReadFixedRecord(eReadModeSql, SqlPrimaryKey, Record.data(), eReadMode, eLockMode, SqlTable);
  if (FRawResult != 0) return;

  // The texts in Data are not touched and may belong to an earlier row. The subject in the trace
  // below is such an old one too.
  BuildFixedData(Record.data(), Data);
  if (FIsSqlTable) Data.MessageId = SqlPrimaryKey;
  SqlTrace([&] {
    return std::string(C_ClassName) + ".ReadFixed2 After Read DbData.MessageId: " + IdsText(Data);
  });
}

// ---- Transfer reader ---------------------------------------------------------------------------------------

void TBtrTableSummary::ReadTxnSummary2(TTxnDataSummary& Txn, TDbData& DbData,
                                       TLumOneWayMemoryManager* MemoryManager) {
  // Reads the row named by Txn.ShortcutCid.MessageId, not by the id in DbData. The texts and entry
  // ids go to Txn, the fixed fields to both Txn and DbData.
  bSqlLogic = FIsSqlLogging;
  auto& Data = dynamic_cast<TDbDataSummary&>(DbData);
  SqlTrace([&] { return std::string(C_ClassName) + ".ReadTxnSummary2 ENTERED"; });
  SqlTrace("");
  SqlTrace([&] {
    return std::string(C_ClassName) + ".ReadTxnSummary2 ** special **; " +
           "CatalogSqlDb.IsTransactionOpen: " + BoolText(SqlTransactionOpen()) +
           "; IsSqlEnabled: " + BoolText(FIsSqlEnabled) +
           "; Assigned MemoryManager: " + BoolText(MemoryManager != nullptr);
  });
  // The key number is set directly because this reader prepares its key itself and doesn't call
  // SetKeyBuffer.
  FKeyNumber = C_PrimaryKey;

  TRecord Record{};
  std::unique_ptr<uint8_t[]> pVBuffer;  // freed on every path
  TFieldPointers Pointers{};
  TFieldLengths Lengths{};
  int32_t SqlPrimaryKey = 0;
  if (FIsSqlTable) {
    // The cursor is local, so this read doesn't disturb the position of a cursor that the caller
    // is using.
    TSQLiteTable Cursor;
    Cursor.FSqlWhereCondition = " WHERE (KSM_MId = " + std::to_string(Txn.ShortcutCid.MessageId) + ")";
    Cursor.FSqlLimitOffsetCondition.clear();
    SqlTrace([&] {
      return std::string(C_ClassName) +
             " before ReadTxnSummary2 Txn.MessageId: " + std::to_string(Txn.ShortcutCid.MessageId) +
             "; FSqlWhereCondition + OffsetCondition: " + Cursor.FSqlWhereCondition +
             Cursor.FSqlLimitOffsetCondition;
    });
    SqlTrace([&] {
      return std::string(C_ClassName) +
             ".ReadTxnSummary2 Size of rRec: " + std::to_string(C_BufferLength);
    });
    DoReadVariable2(dbReadSqlCurrent, SqlPrimaryKey, Record.data(), dbReadEqual, dbNoLock,
                    pVBuffer, Pointers, Lengths, Cursor);
  } else {
    TBtrRecBytes::PutI32(PKeyBuffer->Contents.data(), Txn.ShortcutCid.MessageId);
    DoReadVariable(Record.data(), dbReadEqual, dbNoLock, pVBuffer, Pointers, Lengths);
  }
  // Txn is still unchanged here, so after a failed read it keeps the block and the pointers of its
  // previous one.
  if (FRawResult != 0) return;
  // The id is needed this early for the trace of the texts further down. BuildFixedData then
  // overwrites it, which is why it is set a second time.
  if (FIsSqlTable) Data.MessageId = SqlPrimaryKey;

  // One block: slots 0 to 6, each followed by two zero bytes. An empty slot points at the
  // terminator before it (at two zero bytes at the start when slot 0 is empty), so every
  // text is a NUL-terminated string. Every slot is padded to an even length, so that each
  // slot behind it starts on a whole UTF-16 unit, whatever the lengths stored before it (an
  // odd one comes only from a damaged or foreign row).
  constexpr size_t C_TxnSlots = C_SlotFolderEntryId + 1;
  std::array<size_t, C_TxnSlots> Room{};
  size_t BlockSize = 0;
  for (size_t I = 0; I < C_TxnSlots; ++I) {
    // An odd length gets one byte more: 5 becomes 6. For lengths 8, 10, 0, 0, 0, 5, 0 the sum is
    // (8 + 2) + (10 + 2) + (6 + 2) = 30 bytes.
    Room[I] = Lengths[I] + Lengths[I] % 2;
    if (Lengths[I] > 0) BlockSize += Room[I] + 2;
  }
  // These two bytes are the leading terminator. Thanks to them the block has at least 2 bytes even
  // when all seven slots are empty.
  if (Lengths[C_SlotCombinedFolderIds] == 0) BlockSize += 2;

  // The block is separate because Record and pVBuffer end with this method, while Txn's pointers
  // must stay usable after it. With a memory manager the memory remains the manager's; otherwise
  // Txn takes it over below.
  uint8_t* Block = MemoryManager != nullptr
                       ? static_cast<uint8_t*>(MemoryManager->GetMem(static_cast<uint32_t>(BlockSize)))
                       : new uint8_t[BlockSize];
  std::array<uint8_t*, C_TxnSlots> SlotStart{};
  size_t Pos = 0;
  size_t LastTerminator = 0;
  if (Lengths[C_SlotCombinedFolderIds] == 0) {
    Block[0] = Block[1] = 0;
    Pos = 2;
  }
  // This walk must use the same sizes as the sum above, or it would run past the block. In the
  // example slot 0 starts at 0, slot 1 at 10 and slot 5 at 22, slots 2 to 4 point at the
  // terminator at 20, slot 6 at the one at 28, and Pos ends at 30.
  for (size_t I = 0; I < C_TxnSlots; ++I) {
    if (Lengths[I] == 0) {
      // There is a terminator before every empty slot: either the leading one or that of slot 0.
      SlotStart[I] = Block + LastTerminator;
      continue;
    }
    SlotStart[I] = Block + Pos;
    std::memcpy(Block + Pos, Pointers[I], Lengths[I]);
    if (Room[I] > Lengths[I]) std::memset(Block + Pos + Lengths[I], 0, Room[I] - Lengths[I]);
    Pos += Room[I];
    Block[Pos] = Block[Pos + 1] = 0;
    LastTerminator = Pos;
    Pos += 2;
  }

  // The four texts were stored scrambled: complementing each byte complements each code unit.
  if (FIsSqlTable) {
    // The loop runs over the stored lengths and not the padded ones, so padding and terminators
    // stay 0, and a terminator shared by empty slots is not flipped. The letter A is stored as the
    // bytes BE FF and becomes 41 00 again.
    for (size_t I = C_SlotCombinedNames; I <= C_SlotCategories; ++I)
      for (uint16_t B = 0; B < Lengths[I]; ++B) SlotStart[I][B] = static_cast<uint8_t>(~SlotStart[I][B]);
  }

  delete[] Txn.pcFieldBuffer;  // a block of an earlier read that the record owns
  // Txn keeps the block as its own only if it came from new. For a manager's block the pointer
  // stays null, so that the next read doesn't delete memory which belongs to the manager.
  Txn.pcFieldBuffer = MemoryManager != nullptr ? nullptr : Block;
  Txn.pcCombinedFolderIds = SlotStart[C_SlotCombinedFolderIds];
  // Each id takes 4 bytes, so a length of 8 gives a count of 2.
  Txn.CombinedFolderIdCount = static_cast<uint16_t>(Lengths[C_SlotCombinedFolderIds] / 4);
  Txn.pcwCombinedNames = reinterpret_cast<char16_t*>(SlotStart[C_SlotCombinedNames]);
  // The text lengths count UTF-16 units without the terminator: 10 bytes give 5. An odd last byte
  // is dropped by the division.
  Txn.CombinedNamesLength = static_cast<uint16_t>(Lengths[C_SlotCombinedNames] / 2);
  Txn.pcwSubject = reinterpret_cast<char16_t*>(SlotStart[C_SlotSubject]);
  Txn.SubjectLength = static_cast<uint16_t>(Lengths[C_SlotSubject] / 2);
  Txn.pcwFlagText = reinterpret_cast<char16_t*>(SlotStart[C_SlotFlagText]);
  Txn.FlagTextLength = static_cast<uint16_t>(Lengths[C_SlotFlagText] / 2);
  Txn.pcwCategories = reinterpret_cast<char16_t*>(SlotStart[C_SlotCategories]);
  Txn.CategoriesLength = static_cast<uint16_t>(Lengths[C_SlotCategories] / 2);
  // The entry ids keep their length in bytes, without the padding, so an id of 5 bytes is still
  // given as 5.
  Txn.rEntryId = {Lengths[C_SlotEntryId], SlotStart[C_SlotEntryId]};
  Txn.rFolderEntryId = {Lengths[C_SlotFolderEntryId], SlotStart[C_SlotFolderEntryId]};

  if (bSqlLogic) {
    auto W = [](const char16_t* P, uint16_t N) { return Utf16ToUtf8(std::u16string_view(P, N)); };
    SqlTrace([&] {
      return std::string(C_ClassName) +
             ".ReadTxnSummary2 DEcrypt: " + std::to_string(Data.MessageId) +
             "; Txn.pcwCombinedNames Decrypt: " + W(Txn.pcwCombinedNames, Txn.CombinedNamesLength) +
             "; Txn.pcwSubject Decrypt: " + W(Txn.pcwSubject, Txn.SubjectLength) +
             "; Txn.pcwFlagText Decrypt: " + W(Txn.pcwFlagText, Txn.FlagTextLength) +
             "; Txn.pcwCategories Decrypt: " + W(Txn.pcwCategories, Txn.CategoriesLength);
    });
    SqlTrace("");
  }

  // Data receives the fixed fields only. HasVData becomes false and its texts stay as they were,
  // so the subject in the last trace is not the one placed in Txn.
  BuildFixedData(Record.data(), Data);
  if (FIsSqlTable) Data.MessageId = SqlPrimaryKey;
  // This comes after the id has been set again, so that the transfer record is built from the
  // table's own message id.
  Txn.BuildFixedFields(Data);
  SqlTrace([&] {
    return std::string(C_ClassName) +
           ".ReadTxnSummary2 After Read DbData.MessageId: " + IdsText(Data) +
           "; DbData.ReceiveDateTime: " + FloatToStrGeneral(Data.ReceiveDateTime);
  });
}
