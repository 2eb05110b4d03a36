/*
 * Stores and reads the detail row of a message in "KDT.dat", as a fixed record plus a packed block
 * of texts, in the SQL form or the Btrieve form. In the SQL form the message id, topic value and
 * retry time also stand in columns of their own, so each write has to keep those columns in step
 * with the record. Writes build the fixed bytes first and then pack the texts, which patches the
 * length into them. Reads go the other way: key, fetch, fixed fields, then texts, stopping before
 * the row object is filled when FRawResult is not 0. HasVData records whether the texts are
 * present, and Update depends on it.
 */
#include "ZuS/Tables/BtrTableDetail.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <typeinfo>

#include "Lum/LumException.h"
#include "Lum/LumFormat.h"
#include "Lum/LumLog.h"
#include "Zu/ZuGlobal.h"
#include "Zu/ZuUtils.h"
#include "ZuS/Db/SQLiteTable.h"
#include "ZuS/Tables/BtrTableCreate.h"

namespace {

constexpr const char* C_ClassName = "TBtrTableDetail";

// ---- Trace texts ----

std::string IdsText(const TDbDataDetail& D) {
  // Starts with the bare number because the callers' trace lines end in "DbData.MessageId: ".
  return std::to_string(D.MessageId) + "; DbData.TopicCrc: " + std::to_string(D.TopicCrc) +
         "; DbData.RetryDateTime: " + FloatToStrGeneral(D.RetryDateTime);
}

// "Tcrc = <crc>, Rdt = <time or NULL>", the key columns every update sets.
std::string KeyColumnAssignments(const TDbDataDetail& D) {
  // Both values are also inside FField. Setting the columns with it keeps reads by topic or retry
  // time finding the row. A topic value of 77 with no retry time gives "Tcrc = 77, Rdt = NULL".
  return "Tcrc = " + std::to_string(D.TopicCrc) +
         ", Rdt = " + TBtrTableDetail::RetryDateTimeText(D.RetryDateTime);
}

using TFieldPointers = std::array<const uint8_t*, TBtrTableDetail::C_VFields>;
using TFieldLengths = std::array<uint16_t, TBtrTableDetail::C_VFields>;

// What a write sends of the record: its fixed part, the variable part going separately. Not the
// whole 8 KB of a read's record: a new catalog's filing took and freed that block for every
// message between the page cache's growing allocations, and the holes it left, too small for a
// cached page, were some 15 MB of the first index's peak at 100,000 messages.
using TFixedRecord = std::array<uint8_t, TBtrTableDetail::C_FixedLength>;

// A read's record. The catalog's read fills the fixed part alone (the variable part comes as a
// blob of its own), so it gets just that, cleared, on the stack: the word index reads a detail
// row for every message, and a whole record (8 kB, kept off the stack of callers that may
// already be deep) was a heap block taken, cleared and freed each time. The record file's read
// takes the whole record into the buffer.
class TReadRecord {
 public:
  // make_unique clears the block, so the whole record starts as zeros just like the fixed part.
  explicit TReadRecord(bool bFixedPartOnly) {
    if (!bFixedPartOnly) FWhole = std::make_unique<uint8_t[]>(TBtrTableDetail::C_BufferLength);
  }
  // Whether the heap block exists decides which buffer is used. The pointer is good only as long
  // as this object lives.
  uint8_t* Data() { return FWhole ? FWhole.get() : FFixed.data(); }

 private:
  TFixedRecord FFixed{};
  std::unique_ptr<uint8_t[]> FWhole;
};

}  // namespace

// ---- Construction -------------------------------------------------------------------------------

TBtrTableDetail::TBtrTableDetail()
    : TBtrCatalogTable(dbTableIdDetail, C_FixedLength, C_BufferLength, 3, 4) {}

// ---- Creation -----------------------------------------------------------------------------------

bool TBtrTableDetail::CreateTable(TDbSession* DbSession, const std::string& sFileName,
                                  bool /*bOverwrite*/) {
  TrBtrSqlTableDef Def;
  Def.ClassName = C_ClassName;
  Def.TableId = dbTableIdDetail;
  // As the sole INTEGER primary key column, MId is SQLite's row id, so row-id order is message
  // order and a read can take the message id from the row key. Where foreign keys are enforced,
  // deleting a summary row deletes its detail row, and changing its id changes MId here.
  Def.CreateStatement =
      "CREATE TABLE \"KDT.dat\" ( MId INTEGER NOT NULL, Tcrc INTEGER, Rdt REAL, FField BLOB, "
      "VField BLOB, PRIMARY KEY (MId), FOREIGN KEY ('MId') REFERENCES 'KSMv620.dat'('KSM_MId') "
      "ON UPDATE CASCADE ON DELETE CASCADE )";
  // The retry index covers only rows with a retry time, which keeps it small when few messages are
  // waiting. It works because RetryDateTimeText writes a time of 0 as NULL.
  Def.Indexes = {
      {"KDT_dbDetailTopicKey", "CREATE INDEX KDT_dbDetailTopicKey ON \"KDT.dat\" ( Tcrc )"},
      {"KDT_dbDetailRetryKey",
       "CREATE INDEX KDT_dbDetailRetryKey ON \"KDT.dat\" ( Rdt ) WHERE Rdt IS NOT NULL"},
  };
  // bAnalyze keeps its default of true, so the table is analysed whenever the table or one of its
  // indexes has just been created.
  Def.bLogCreateStatement = true;
  return BtrCreateTable(DbSession, sFileName, Def);
}

// ---- Keys -----------------------------------------------------------------------------------------

void TBtrTableDetail::SetKeyNumber(TeDbKeyId eKeyId) {
  switch (eKeyId) {
    case dbKeyNoCurrencyChange:
      FKeyNumber = C_NoCurrencyChangeKey;
      break;
    case dbDetailPrimaryKey:
      FKeyNumber = C_PrimaryKey;
      break;
    case dbDetailTopicKey:
      FKeyNumber = C_TopicKey;
      break;
    case dbDetailRetryKey:
      FKeyNumber = C_RetryKey;
      break;
    // An unknown id is refused before FKeyNumber is changed.
    default:
      RaiseExceptionInvalidKeyId(eKeyId);
  }
}

// A time of 0 means that no retry is planned. Stored as NULL, such a row never satisfies a
// comparison on Rdt, so reads by the retry key pass over it.
std::string TBtrTableDetail::RetryDateTimeText(double RetryDateTime) {
  return RetryDateTime == 0 ? std::string("NULL") : FloatToStrGeneral(RetryDateTime);
}

std::string TBtrTableDetail::KeyWhereText(const TDbDataDetail& Data, TeDbKeyId eKeyId,
                                          bool bEqual) {
  // Every mode that is not an exact read starts from the given value and goes upwards: message id
  // 100 gives " WHERE (MId >= 100)", while an exact read gives " WHERE (MId = 100)".
  const char* Op = bEqual ? " = " : " >= ";
  switch (eKeyId) {
    case dbDetailPrimaryKey:
      return std::string(" WHERE (MId") + Op + std::to_string(Data.MessageId) + ")";
    case dbDetailTopicKey:
      return std::string(" WHERE (Tcrc") + Op + std::to_string(Data.TopicCrc) + ")";
    // Uses the plain number and not RetryDateTimeText, because a comparison with NULL matches no
    // row. Starting at 0 with ">=" takes in the rows whose retry time is set and not negative.
    case dbDetailRetryKey:
      return std::string(" WHERE (Rdt") + Op + FloatToStrGeneral(Data.RetryDateTime) + ")";
    // An empty text means no condition at all. An UPDATE built with it would change every row, so
    // both updates pass dbDetailPrimaryKey themselves and do not forward their own key id.
    default:
      return std::string();
  }
}

void TBtrTableDetail::SetKeyBuffer(TDbData& DataObject, TeDbKeyId eKeyId, TeDbReadMode eReadMode,
                                   TeDbReadSql eReadModeSql, TSQLiteTable& SqlTable) {
  // A false result ends the preparation here, with neither a WHERE text nor a key value set by
  // this method.
  if (!BeginKeyBuffer(eKeyId, eReadMode, eReadModeSql, SqlTable)) return;
  const auto& Data = dynamic_cast<const TDbDataDetail&>(DataObject);
  if (FIsSqlTable) {
    // The order of the column a text compares, then the row id (the message id): an exact
    // read by message id finds one row, the other exact reads come in row-id order.
    static constexpr TrSQLiteKeyOrder C_OneDetail{{}, true};
    static constexpr TrSQLiteKeyOrder C_ByMessage{{"MId"}, true};
    static constexpr TrSQLiteKeyOrder C_ByRowId{{}, false};
    static constexpr TrSQLiteKeyOrder C_ByTopic{{"Tcrc"}, false};
    static constexpr TrSQLiteKeyOrder C_ByRetry{{"Rdt"}, false};
    const bool bEqual = eReadMode == dbReadEqual;
    // Exact reads by topic or retry time keep this default, since the rows they find share one key
    // value and could not be ordered by it. The orders are static, so the pointer stays valid.
    const TrSQLiteKeyOrder* Order = &C_ByRowId;
    if (eKeyId == dbDetailPrimaryKey)
      Order = bEqual ? &C_OneDetail : &C_ByMessage;
    else if (!bEqual)
      Order = eKeyId == dbDetailTopicKey ? &C_ByTopic : &C_ByRetry;
    // The exact read by message id (the word index's, per message) binds its value: one text,
    // and one statement, for every row.
    if (bEqual && eKeyId == dbDetailPrimaryKey)
      SqlTable.SetSqlKey(" WHERE (MId = ?)", *Order, {Data.MessageId});
    else
      SqlTable.SetSqlKey(KeyWhereText(Data, eKeyId, bEqual), *Order);
    SetFirstPageText(eReadModeSql, SqlTable);
    return;
  }

  // The Btrieve form takes the bare key value at the start of the buffer, in the width of the
  // record's field: four bytes for the message id and the topic value, eight for the retry time.
  uint8_t* K = PKeyBuffer->Contents.data();
  switch (eKeyId) {
    case dbDetailPrimaryKey:
      TBtrRecBytes::PutI32(K, Data.MessageId);
      break;
    case dbDetailTopicKey:
      TBtrRecBytes::PutI32(K, Data.TopicCrc);
      break;
    case dbDetailRetryKey:
      TBtrRecBytes::PutF64(K, Data.RetryDateTime);
      break;
    default:
      break;
  }
}

// ---- Row and record ---------------------------------------------------------------------------------

void TBtrTableDetail::BuildFixedRec(const TDbDataDetail& D, uint8_t* R) {
  // This also zeroes the stored length of the variable part. BuildVariableRec therefore has to run
  // after this method, or its length would be wiped. The buffer must hold C_FixedLength bytes.
  std::memset(R, 0, C_FixedLength);
  TBtrRecBytes::PutI32(R + C_OfsMessageId, D.MessageId);
  TBtrRecBytes::PutI32(R + C_OfsTopicCrc, D.TopicCrc);
  TBtrRecBytes::PutF64(R + C_OfsRetryDateTime, D.RetryDateTime);
  // The stored count is 16 bits: a larger count stays at its ceiling instead of wrapping to a
  // small one, which would restart the retry schedule.
  TBtrRecBytes::PutU16(R + C_OfsRetryCount,
                       static_cast<uint16_t>(std::clamp(D.RetryCount, 0, 65535)));
  // Flags are written as exactly 0 or 1, while BuildFixedData accepts any nonzero byte as true.
  R[C_OfsRetryReadAttach] = D.RetryReadAttach ? 1 : 0;
  R[C_OfsRetrySetActive] = D.RetrySetActive ? 1 : 0;
  TBtrRecBytes::PutU16(R + C_OfsAttachCount, D.AttachCount);
  TBtrRecBytes::PutU16(R + C_OfsRowVersion, D.RowVersion);
  R[C_OfsMessageType] = D.MessageType;
  R[C_OfsIsHidden] = D.IsHidden ? 1 : 0;
}

void TBtrTableDetail::BuildFixedData(const uint8_t* R, TDbDataDetail& D) {
  D.MessageId = TBtrRecBytes::GetI32(R + C_OfsMessageId);
  D.TopicCrc = TBtrRecBytes::GetI32(R + C_OfsTopicCrc);
  D.RetryDateTime = TBtrRecBytes::GetF64(R + C_OfsRetryDateTime);
  D.RetryCount = TBtrRecBytes::GetU16(R + C_OfsRetryCount);
  D.RetryReadAttach = R[C_OfsRetryReadAttach] != 0;
  D.RetrySetActive = R[C_OfsRetrySetActive] != 0;
  D.AttachCount = TBtrRecBytes::GetU16(R + C_OfsAttachCount);
  D.RowVersion = TBtrRecBytes::GetU16(R + C_OfsRowVersion);
  D.MessageType = static_cast<TeMdoMessageType>(R[C_OfsMessageType]);
  D.IsHidden = R[C_OfsIsHidden] != 0;
  // Taking the stored length over lets a following Update pass it on as the previous length.
  D.VLength = TBtrRecBytes::GetI32(R + C_OfsVLength);
  // No texts have been read at this point. BuildVariableData has to come second in a full read,
  // because it sets the flag again.
  D.HasVData = false;
}

void TBtrTableDetail::BuildVariableRec(TDbDataDetail& D, uint8_t* Record,
                                       std::unique_ptr<uint8_t[]>& pBuffer,
                                       int32_t& iVLength) const {
  // Texts too long for a field are cut rather than refused, at a whole character.
  auto A = [&](const std::string& S) { return StoredText(TBtrRecBytes::CutUtf8ToField(S)); };
  // Cutting comes first, on the plain characters, then StoredText, then the change to bytes. A
  // field length is 16 bits and each UTF-16 unit takes two bytes, so no more than 32,767 units fit
  // into one field.
  auto W = [&](const std::u16string& S) {
    return TBtrRecBytes::U16ToBytes(StoredText(TBtrRecBytes::CutU16ToField(S)));
  };
  // Each text has a fixed slot and width, and BuildVariableData must use the same ones. Moving a
  // text to another slot would make rows already stored read back wrongly.
  std::array<std::string, C_VFields> Fields;
  Fields[C_SlotAddressRoles] = A(D.AddressRoles);
  Fields[C_SlotNameSpaces] = A(D.NameSpaces);
  Fields[C_SlotAddresses] = A(D.Addresses);
  Fields[C_SlotNames] = W(D.Names);
  Fields[C_SlotNotes] = W(D.Notes);
  Fields[C_SlotAttachmentInfo] = W(D.AttachmentInfo);
  Fields[C_SlotMessageClass] = A(D.MessageClass);
  Fields[C_SlotTopic] = W(D.Topic);

  // The length is known only after packing, so it is patched into the fixed bytes that
  // BuildFixedRec has already laid out.
  iVLength = PackVariablePart(Fields, pBuffer);
  TBtrRecBytes::PutI32(Record + C_OfsVLength, iVLength);
  // Overwrites the length of the stored part, which is why Update saves that value before calling
  // this method.
  D.VLength = iVLength;
}

void TBtrTableDetail::BuildVariableData(TDbDataDetail& D, const uint8_t* const* P,
                                        const uint16_t* L) const {
  // These two undo the narrow and wide conversions of BuildVariableRec, so each slot below must be
  // read with the one that matches how it was written.
  auto A = [&](size_t Slot) { return AnsiFieldText(P, L, Slot); };
  auto W = [&](size_t Slot) { return WideFieldText(P, L, Slot); };
  D.AddressRoles = A(C_SlotAddressRoles);
  D.NameSpaces = A(C_SlotNameSpaces);
  D.Addresses = A(C_SlotAddresses);
  D.Names = W(C_SlotNames);
  D.Notes = W(C_SlotNotes);
  D.AttachmentInfo = W(C_SlotAttachmentInfo);
  D.MessageClass = A(C_SlotMessageClass);
  D.Topic = W(C_SlotTopic);
  // If the block was damaged the flag stays false, and Update then refuses to write the texts
  // back.
  D.HasVData = !FVDataDamaged;
}

// ---- Writes --------------------------------------------------------------------------------------------

int32_t TBtrTableDetail::CalculateLength(TDbData& DataObject) {
  return C_FixedLength + dynamic_cast<TDbDataDetail&>(DataObject).VLength;
}

void TBtrTableDetail::Add(TDbData& DataObject, TeDbKeyId eKeyId) {
  bSqlLogic = FIsSqlLogging;
  auto& Data = dynamic_cast<TDbDataDetail&>(DataObject);
  InitializeResultFlags();
  SetKeyNumber(eKeyId);
  SqlTrace("");
  SqlTrace([&] { return std::string(C_ClassName) + ".Add; " + TraceStateText(); });
  // The id is the row key and refers to an existing summary row, so it must be known before the
  // detail row is added. Ids of 0 or below raise before anything is built or written.
  if (FIsSqlTable && Data.MessageId <= 0)
    throw ELumException(std::string(C_ClassName) + ".Add MessageId: " +
                        std::to_string(Data.MessageId));

  TFixedRecord Record{};
  BuildFixedRec(Data, Record.data());
  std::unique_ptr<uint8_t[]> pBuffer;
  int32_t iVLength = 0;
  BuildVariableRec(Data, Record.data(), pBuffer, iVLength);

  // Without a retry time the NULL can stand in the statement itself. The text is then the same for
  // every such row, so FAddSql is filled once and later adds only bind new values.
  if (FIsSqlTable && Data.RetryDateTime == 0) {
    if (FAddSql.Empty())
      FAddSql.SetText("INSERT OR IGNORE INTO " + FTable + " VALUES ( ?, ?, NULL, ?, ? );");
    // The trace shows the ids in place, although the statement that runs has placeholders for
    // them.
    SqlTrace([&] {
      return std::string(C_ClassName) + ".Add sQueryBlob: INSERT OR IGNORE INTO " + FTable +
             " VALUES ( " + std::to_string(Data.MessageId) + ", " + std::to_string(Data.TopicCrc) +
             ", NULL, ?, ? );";
    });
    // The order follows the placeholders: MId, Tcrc, FField, VField, with Rdt already given as
    // NULL. The last value only refers to pBuffer, which must live until the write returns. The
    // lower bound of 0 keeps a negative length from turning into a huge unsigned size.
    const TSQLiteArg Values[] = {
        Data.MessageId, Data.TopicCrc, FixedPartArg(Record.data()),
        TSQLiteArg(std::span<const uint8_t>(pBuffer.get(), size_t(std::max(iVLength, 0))))};
    DoSqlWrite(FAddSql, Values, true, "DoAddVariable");
    AcceptDuplicateAdd();
  } else if (FIsSqlTable) {
    // With a retry time the key values go into the text, which therefore differs from row to row.
    // Id 5, topic value 77 and time 2.5 give "VALUES ( 5, 77, 2.5, ?, ? );".
    const std::string sQueryBlob = "INSERT OR IGNORE INTO " + FTable + " VALUES ( " +
                                   std::to_string(Data.MessageId) + ", " +
                                   std::to_string(Data.TopicCrc) + ", " +
                                   RetryDateTimeText(Data.RetryDateTime) + ", ?, ? );";
    SqlTrace([&] { return std::string(C_ClassName) + ".Add sQueryBlob: " + sQueryBlob; });
    DoAddVariable(sQueryBlob, Record.data(), iVLength, std::move(pBuffer));
    AcceptDuplicateAdd();
  } else {
    DoAddVariable(Record.data(), iVLength, std::move(pBuffer));
  }

  // A failure is logged even when SQL tracing is off, and the row object's HasVData keeps its
  // earlier value.
  if (FRawResult != 0) {
    TLumLog::WriteLogFileNoMax(std::string(C_ClassName) + ".Add; FAILED");
    return;
  }
  // The object holds the texts that were just packed, so it can go straight to Update.
  Data.HasVData = true;
  SqlTrace([&] {
    return std::string(C_ClassName) +
           ".Add; MessageId BEFORE add: " + std::to_string(Data.MessageId) +
           "; MessageId AFTER add: " + std::to_string(Data.MessageId);
  });
}

void TBtrTableDetail::Update(TDbData& DataObject, TeDbKeyId eKeyId) {
  bSqlLogic = FIsSqlLogging;
  auto& Data = dynamic_cast<TDbDataDetail&>(DataObject);
  // Checked before anything is reset or built, so a row without its texts cannot overwrite the
  // stored ones with empty strings.
  if (!Data.HasVData) RaiseExceptionNoVData();
  InitializeResultFlags();
  SqlTrace([&] { return std::string(C_ClassName) + ".Update; " + TraceStateText(); });

  // Must be read before BuildVariableRec replaces it: the write call needs both the new length and
  // the one before.
  const int32_t iPrevVLength = Data.VLength;
  SetKeyNumber(eKeyId);
  TFixedRecord Record{};
  BuildFixedRec(Data, Record.data());
  std::unique_ptr<uint8_t[]> pBuffer;
  int32_t iVLength = 0;
  BuildVariableRec(Data, Record.data(), pBuffer, iVLength);

  if (FIsSqlTable) {
    // The row is found by message id whatever eKeyId says; that argument only sets FKeyNumber. Id
    // 5 with topic value 77 and no retry time gives "SET Tcrc = 77, Rdt = NULL, FField = ?, VField
    // = ? WHERE (MId = 5);".
    const std::string sUpdateQueryBlob = "UPDATE " + FTable + " SET " +
                                         KeyColumnAssignments(Data) +
                                         ", FField = ?, VField = ?" +
                                         KeyWhereText(Data, dbDetailPrimaryKey, true) + ";";
    SqlTrace(
        [&] { return std::string(C_ClassName) + ".Update sUpdateQueryBlob: " + sUpdateQueryBlob; });
    DoUpdateVariable(sUpdateQueryBlob, Record.data(), iVLength, iPrevVLength, std::move(pBuffer));
  } else {
    DoUpdateVariable(Record.data(), iVLength, iPrevVLength, std::move(pBuffer));
  }
  // Reads the id back from the packed bytes, so the trace can be compared with the row object's id
  // on the next line.
  SqlTrace([&] {
    return std::string(C_ClassName) + ".Update rRec.MessageId: " +
           std::to_string(TBtrRecBytes::GetI32(Record.data() + C_OfsMessageId));
  });
  SqlTrace([&] {
    return std::string(C_ClassName) + ".Update DbData.MessageId: " + std::to_string(Data.MessageId);
  });
}

void TBtrTableDetail::UpdateFixed(TDbData& DataObject, TeDbKeyId eKeyId) {
  bSqlLogic = FIsSqlLogging;
  auto& Data = dynamic_cast<TDbDataDetail&>(DataObject);
  InitializeResultFlags();
  SqlTrace([&] { return std::string(C_ClassName) + ".UpdateFixed; " + TraceStateText(); });

  // HasVData is not required here, so a row from ReadFixed2 can be changed and saved without
  // loading its texts.
  SetKeyNumber(eKeyId);
  TFixedRecord Record{};
  BuildFixedRec(Data, Record.data());
  if (FIsSqlTable) {
    // The topic and retry columns are set here too, because a new retry time must reach its index
    // as well as the record. VField is not named, so the stored texts remain.
    const std::string sUpdateFixedQueryBlob = "UPDATE " + FTable + " SET " +
                                              KeyColumnAssignments(Data) + ", FField = ?" +
                                              KeyWhereText(Data, dbDetailPrimaryKey, true) + ";";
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

void TBtrTableDetail::Read2(TDbData& DataObject, TeDbKeyId eKeyId, TeDbReadMode eReadMode,
                            TeDbLockMode eLockMode, TeDbReadSql eReadModeSql,
                            TSQLiteTable& SqlTable) {
  bSqlLogic = FIsSqlLogging;
  auto& Data = dynamic_cast<TDbDataDetail&>(DataObject);
  // Uses the ids, topic value or retry time now in the row object as the key, so the caller must
  // set the matching field before reading.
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
    return std::string(C_ClassName) + " before Read DbData.MessageId: " + IdsText(Data) +
           "; FSqlWhereCondition: " + SqlTable.FSqlWhereCondition +
           "; FSqlLimitOffsetCondition: " + SqlTable.FSqlLimitOffsetCondition;
  });

  TReadRecord Record(FIsSqlEnabled);
  std::unique_ptr<uint8_t[]> pVBuffer;  // freed on every path
  TFieldPointers Pointers{};
  TFieldLengths Lengths{};
  // Receives the key of the row found, which in this table is the message id.
  int32_t SqlPrimaryKey = 0;
  if (FIsSqlTable)
    SqlTrace([&] {
      return std::string(C_ClassName) + ".Read2 Size of rRec: " + std::to_string(C_BufferLength);
    });
  ReadVariableRecord(eReadModeSql, SqlPrimaryKey, Record.Data(), eReadMode, eLockMode, pVBuffer,
                     Pointers, Lengths, SqlTable);
  // Leaving here keeps the row object as the caller passed it, with its key values still in place.
  if (FRawResult != 0) return;

  // The fixed fields go first because this call clears HasVData, which the next one sets from the
  // state of the texts.
  BuildFixedData(Record.Data(), Data);
  BuildVariableData(Data, Pointers.data(), Lengths.data());
  // The key column wins over the id inside FField: a cascaded change of the summary row's id
  // updates MId but not the bytes of the blob.
  if (FIsSqlTable) Data.MessageId = SqlPrimaryKey;
  SqlTrace([&] {
    return std::string(C_ClassName) + ".Read2 After Read DbData.MessageId: " + IdsText(Data);
  });
}

void TBtrTableDetail::ReadFixed2(TDbData& DataObject, TeDbKeyId eKeyId, TeDbReadMode eReadMode,
                                 TeDbLockMode eLockMode, TeDbReadSql eReadModeSql,
                                 TSQLiteTable& SqlTable) {
  bSqlLogic = FIsSqlLogging;
  auto& Data = dynamic_cast<TDbDataDetail&>(DataObject);
  SetKeyBuffer(Data, eKeyId, eReadMode, eReadModeSql, SqlTable);
  SqlTrace([&] { return std::string(C_ClassName) + ".ReadFixed2; " + TraceStateText(); });
  SqlTrace([&] {
    return std::string(C_ClassName) + ".ReadFixed2 eReadMode: " + ReadModeText(eReadMode);
  });

  TReadRecord Record(FIsSqlEnabled);
  int32_t SqlPrimaryKey = 0;
  ReadFixedRecord(eReadModeSql, SqlPrimaryKey, Record.Data(), eReadMode, eLockMode, SqlTable);
  if (FRawResult != 0) return;

  // Leaves HasVData false and the texts as they were, so Update is refused until Read2 has loaded
  // them, while UpdateFixed remains possible.
  BuildFixedData(Record.Data(), Data);
  // Same rule as in Read2: the column holds the current id, even where the packed record still
  // carries an earlier one.
  if (FIsSqlTable) Data.MessageId = SqlPrimaryKey;
  SqlTrace([&] {
    return std::string(C_ClassName) + ".ReadFixed2 After Read DbData.MessageId: " + IdsText(Data);
  });
}
