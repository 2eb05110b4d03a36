/*
 * Stores subject rules, each a small fixed record plus one variable-length text, in a SQL form and
 * a Btrieve record form chosen by FIsSqlEnabled. A write turns the row object into a
 * TrBtrRecSubject, packs it to bytes and hands these to the inherited Do methods; a read runs the
 * same path backwards after SetKeyBuffer has set the key. The row's HasVData flag ties the two
 * together: a full read or a successful add sets it, a fixed read clears it, and Update refuses a
 * row without it. Adds, updates and deletes also advance one counter shared by all objects of the
 * class.
 */
#include "ZuS/Tables/BtrTableSubject.h"

#include <array>
#include <cstring>
#include <vector>

#include "Lum/LumFormat.h"
#include "Lum/LumLog.h"
#include "Lum/LumUtf.h"
#include "Zu/ZuGlobal.h"
#include "Zu/ZuUtils.h"
#include "ZuS/Db/DbWriteCounter.h"
#include "ZuS/Db/SQLiteTable.h"
#include "ZuS/Tables/BtrTableCreate.h"

namespace {

}  // namespace

// ---- TrBtrRecSubject ------------------------------------------------------------------------------

void TrBtrRecSubject::Pack(uint8_t* b) const {
  // Bytes 15 to 18 belong to no field, so clearing first keeps them zero whatever the buffer held.
  // The fields are placed at 0, 4, 8, 9, 10, 11 and 19, and Unpack must use the same offsets or
  // stored rules are misread.
  std::memset(b, 0, C_FixedLength);
  TBtrRecBytes::PutU32(b + 0, SubjectId);
  TBtrRecBytes::PutU32(b + 4, FolderId);
  b[8] = RuleActive;
  b[9] = CaseSensitive;
  b[10] = SubjectRuleScope;
  TBtrRecBytes::PutU32(b + 11, CorrespFolderId);
  TBtrRecBytes::PutU32(b + 19, VLength);
}

TrBtrRecSubject TrBtrRecSubject::Unpack(const uint8_t* b) {
  TrBtrRecSubject R;
  R.SubjectId = TBtrRecBytes::GetU32(b + 0);
  R.FolderId = TBtrRecBytes::GetU32(b + 4);
  R.RuleActive = b[8];
  R.CaseSensitive = b[9];
  R.SubjectRuleScope = b[10];
  R.CorrespFolderId = TBtrRecBytes::GetU32(b + 11);
  R.VLength = TBtrRecBytes::GetU32(b + 19);
  return R;
}

// ---- TBtrTableSubject -----------------------------------------------------------------------------

namespace {

// One counter for the whole process, not one per table object, so a write made through one object
// shows in the count read through another.
TDbWriteCounter GSubjectWrites;

}  // namespace

// Two equal values mean that no add, update or delete began through this class in between. A
// changed value does not prove that a row changed, since the writes are noted before they are
// tried.
uint64_t TBtrTableSubject::WriteCount() { return GSubjectWrites.Value(); }

// Notes the write before the inherited delete runs, so an attempt that fails or raises is counted
// as well.
void TBtrTableSubject::Delete(bool bSql, bool bCorrectOffset) {
  GSubjectWrites.Note();
  TBtrCatalogTable::Delete(bSql, bCorrectOffset);
}

TBtrTableSubject::TBtrTableSubject()
    : TBtrCatalogTable(dbTableIdSubject, TrBtrRecSubject::C_FixedLength,
                       TrBtrRecSubject::C_BufferLength, 1, 2) {}

bool TBtrTableSubject::CreateTable(TDbSession* DbSession, const std::string& sFileName,
                                   bool bOverwriteExisting) {
  TrBtrSqlTableDef Def;
  Def.ClassName = "TBtrTableSubject";
  Def.TableId = dbTableIdSubject;
  // Only SId is a column of its own. The folder id and the flags lie inside the FField blob, so a
  // WHERE text can select by subject id alone. FField takes the packed fixed record and VField the
  // packed subject text.
  Def.CreateStatement =
      "CREATE TABLE \"KSB.dat\" ( SId INTEGER NOT NULL, FField BLOB, VField BLOB, PRIMARY KEY "
      "(SId) )";
  Def.bAnalyze = false;
  Def.bLogErrorToFullLog = false;
  // The key covers the four bytes at offset 0, where Pack puts SubjectId, so moving that field
  // means changing this definition too.
  Def.BtrieveFile = {23, 1024, 1, 1057, {
      {0, 4, 0, btrKeyTypeAutoincrement, 0},
  }};
  return BtrCreateTable(DbSession, sFileName, Def, bOverwriteExisting);
}

// Maps the key id to the Btrieve key number. 255 is Btrieve's no-currency-change value, which
// leaves the current position where it was; an id other than these two raises.
void TBtrTableSubject::SetKeyNumber(TeDbKeyId eKeyId) {
  switch (eKeyId) {
    case dbKeyNoCurrencyChange: FKeyNumber = 255; break;
    case dbSubjectPrimaryKey: FKeyNumber = 0; break;
    default: RaiseExceptionInvalidKeyId(eKeyId);
  }
}

void TBtrTableSubject::SetKeyBuffer(TDbDataSubject& DataObject, TeDbKeyId eKeyId,
                                    TeDbReadMode eReadMode, TeDbReadSql eReadModeSql,
                                    TSQLiteTable& SqlTable) {
  // On false there is nothing more to prepare, and the key buffer and the cursor's texts are left
  // as they are here.
  if (!BeginKeyBuffer(eKeyId, eReadMode, eReadModeSql, SqlTable)) return;

  // The record form needs just the key value in the first four bytes of the key buffer; the
  // comparison comes from the read mode passed along with the read.
  if (!FIsSqlEnabled) {
    TBtrRecBytes::PutU32(PKeyBuffer->Contents.data(), static_cast<uint32_t>(DataObject.SubjectId));
    return;
  }
  // A read by key starts at the key, as it does in the record form; reading every rule from
  // the first would hand a caller that asked for the rules from 7 on the rules before 7 too.
  const char* Text = "";
  // With SubjectId 7, dbReadGreater gives " WHERE (SId > 7)" and starts at 8 or later, while a
  // mode not named here gives " WHERE (SId >= 7)" and includes 7. First, last and all ignore the
  // row's id.
  switch (eReadMode) {
    case dbReadEqual: Text = " WHERE (SId = %d)"; break;
    case dbReadGreater: Text = " WHERE (SId > %d)"; break;
    case dbReadLess: Text = " WHERE (SId < %d)"; break;
    case dbReadLessOrEqual: Text = " WHERE (SId <= %d)"; break;
    case dbReadFirst:
    case dbReadLast:
    case dbReadAll: Text = ""; break;
    default: Text = " WHERE (SId >= %d)"; break;
  }
  // By subject id, the row id; an exact read finds one row.
  static constexpr TrSQLiteKeyOrder C_OneSubject{{}, true};
  static constexpr TrSQLiteKeyOrder C_BySubject{{"SId"}, true};
  // An empty text has no placeholder to fill, so it bypasses Format and the cursor gets no
  // condition.
  SqlTable.SetSqlKey(*Text ? Format(Text, {DataObject.SubjectId}) : std::string(),
                     eReadMode == dbReadEqual ? C_OneSubject : C_BySubject);
  SetFirstPageText(eReadModeSql, SqlTable);
}

// Starts from an empty record, so VLength is 0 afterwards. BuildVariableRec therefore has to come
// second, and Pack after both.
void TBtrTableSubject::BuildFixedRec(const TDbDataSubject& D, TrBtrRecSubject& R) {
  R = TrBtrRecSubject();
  R.SubjectId = static_cast<uint32_t>(D.SubjectId);
  R.FolderId = static_cast<uint32_t>(D.FolderId);
  R.RuleActive = D.RuleActive ? 1 : 0;
  R.CaseSensitive = D.CaseSensitive ? 1 : 0;
  R.SubjectRuleScope = D.SubjectRuleScope;
  R.CorrespFolderId = static_cast<uint32_t>(D.CorrespFolderId);
}

// The reverse of BuildFixedRec. Ids survive the unsigned round trip, so -1 is stored as 0xFFFFFFFF
// and comes back as -1, and any nonzero flag byte reads as true.
void TBtrTableSubject::BuildFixedData(const TrBtrRecSubject& R, TDbDataSubject& D) {
  D.SubjectId = static_cast<int32_t>(R.SubjectId);
  D.FolderId = static_cast<int32_t>(R.FolderId);
  D.RuleActive = R.RuleActive != 0;
  D.CaseSensitive = R.CaseSensitive != 0;
  D.SubjectRuleScope = static_cast<TeZuSubjectRuleScope>(R.SubjectRuleScope);
  D.CorrespFolderId = static_cast<int32_t>(R.CorrespFolderId);
  // The text has not been taken over at this point. BuildVariableData raises the flag afterwards,
  // so calling the two in the other order would lose it.
  D.HasVData = false;
  D.VLength = static_cast<int32_t>(R.VLength);
}

// Packs the subject into a buffer that the caller then owns. The length goes into the record to be
// stored and into the row, so CalculateLength matches the new text at once.
void TBtrTableSubject::BuildVariableRec(TDbDataSubject& D, TrBtrRecSubject& R,
                                        std::unique_ptr<uint8_t[]>& pBuffer) {
  const std::array<std::string, C_VFields> Fields{TBtrRecBytes::U16ToBytes(StoredText(D.Subject))};
  const int32_t iLength = PackVariablePart(Fields, pBuffer);
  R.VLength = static_cast<uint32_t>(iLength);
  D.VLength = iLength;
}

void TBtrTableSubject::BuildVariableData(TDbDataSubject& D, const uint8_t* const* P,
                                         const uint16_t* L) {
  D.Subject = WideFieldText(P, L, 0);
  // A damaged variable part leaves the flag false, so Update raises for such a row instead of
  // writing the damaged text back.
  D.HasVData = !FVDataDamaged;
}

// Uses the VLength of the last read or build, so a Subject changed since then does not count yet.
// With 40 variable bytes the result is the fixed length plus 40.
int32_t TBtrTableSubject::CalculateLength(TDbData& DataObject) {
  return TrBtrRecSubject::C_FixedLength + dynamic_cast<TDbDataSubject&>(DataObject).VLength;
}

// Inserts the rule, and on success the row carries its final id and counts as having its text. The
// row must be a TDbDataSubject, else the cast throws before the write is counted.
void TBtrTableSubject::Add(TDbData& DataObject, TeDbKeyId eKeyId) {
  auto& Row = dynamic_cast<TDbDataSubject&>(DataObject);
  GSubjectWrites.Note();
  bSqlLogic = FIsSqlLogging;
  InitializeResultFlags();
  Trace("");
  if (bSqlLogic) TraceStartup("TBtrTableSubject.Add");
  Trace([&] { return "TBtrTableSubject.Add; " + TraceStateText(); });

  SetKeyNumber(eKeyId);
  TrBtrRecSubject Rec;
  BuildFixedRec(Row, Rec);
  std::unique_ptr<uint8_t[]> pBuffer;
  BuildVariableRec(Row, Rec, pBuffer);
  std::vector<uint8_t> Record(static_cast<size_t>(FRecBufferLength));
  Rec.Pack(Record.data());
  const int32_t iOldId = Row.SubjectId;
  if (FIsSqlEnabled) {
    // A SubjectId of 0 asks for a new id: SId is the table's integer primary key, and SQLite
    // assigns the next row id when it is given NULL. Any other id is inserted as given, and OR
    // IGNORE keeps an existing row with that id instead of raising a constraint error.
    const std::string sQuery =
        "INSERT OR IGNORE INTO " + FTable + " VALUES ( " +
        (Row.SubjectId == 0 ? std::string("NULL") : std::to_string(Row.SubjectId)) + ", " +
        "?, ?" + ");";
    DoAddVariable(sQuery, Record.data(), static_cast<int32_t>(Rec.VLength), std::move(pBuffer));
  } else {
    DoAddVariable(Record.data(), static_cast<int32_t>(Rec.VLength), std::move(pBuffer));
  }
  Trace([&] {
    return "TBtrTableSubject.Add; SubjectId BEFORE add: " + std::to_string(iOldId) +
           "; FolderId: " + std::to_string(Row.FolderId) +
           "; CaseSensitive: " + BoolText(Row.CaseSensitive) +
           "; Subject: " + Utf16ToUtf8(Row.Subject) +
           "; CorrespFolderId: " + std::to_string(Row.CorrespFolderId);
  });
  // On failure the row keeps the id it came with, so a new rule still has 0.
  if (FRawResult != 0) return;
  Row.HasVData = true;
  // The id the table gave a new rule is reported like the folder table's.
  Row.SubjectId = AddedRowId(Record.data());
}

// Reads the fixed fields and the subject text. When the read fails the method returns before
// touching the row, so its former contents stay.
void TBtrTableSubject::Read2(TDbData& DataObject, TeDbKeyId eKeyId, TeDbReadMode eReadMode,
                             TeDbLockMode eLockMode, TeDbReadSql eReadModeSql,
                             TSQLiteTable& SqlTable) {
  auto& Row = dynamic_cast<TDbDataSubject&>(DataObject);
  bSqlLogic = FIsSqlLogging;
  InitializeResultFlags();
  Trace([&] {
    return "TBtrTableSubject.Read2; " + TraceStateText() +
           "; eReadMode: " + ReadModeText(eReadMode) +
           "; eReadModeSql: " + ReadSqlText(eReadModeSql);
  });

  SetKeyBuffer(Row, eKeyId, eReadMode, eReadModeSql, SqlTable);
  Trace([&] { return "FSqlWhereCondition: " + SqlTable.FSqlWhereCondition; });
  std::vector<uint8_t> Record(static_cast<size_t>(FRecBufferLength));
  std::unique_ptr<uint8_t[]> pBuffer;
  std::array<const uint8_t*, C_VFields> Fields{};
  std::array<uint16_t, C_VFields> Lengths{};
  int32_t iPrimaryKey = 0;
  ReadVariableRecord(eReadModeSql, iPrimaryKey, Record.data(), eReadMode, eLockMode, pBuffer,
                     Fields, Lengths, SqlTable);
  if (FRawResult != 0) return;
  BuildFixedData(TrBtrRecSubject::Unpack(Record.data()), Row);
  BuildVariableData(Row, Fields.data(), Lengths.data());
  // The column's value wins over the one in the blob: Add packs the record before the id is
  // assigned, so a rule added with id 0 has 0 in its FField.
  if (FIsSqlEnabled) Row.SubjectId = iPrimaryKey;
  Trace([&] {
    return "TBtrTableSubject.Read2 After Read DbData.FolderId: " + std::to_string(Row.FolderId) +
           "; DbData.SubjectId: " + std::to_string(Row.SubjectId) +
           "; DbData.Subject: " + Utf16ToUtf8(Row.Subject) +
           "; CaseSensitive: " + BoolText(Row.CaseSensitive) +
           "; CorrespFolderId: " + std::to_string(Row.CorrespFolderId);
  });
}

// Reads without the text. Row.Subject keeps whatever it held before, and HasVData ends up false,
// so such a row can go to UpdateFixed but not to Update.
void TBtrTableSubject::ReadFixed2(TDbData& DataObject, TeDbKeyId eKeyId, TeDbReadMode eReadMode,
                                  TeDbLockMode eLockMode, TeDbReadSql eReadModeSql,
                                  TSQLiteTable& SqlTable) {
  auto& Row = dynamic_cast<TDbDataSubject&>(DataObject);
  bSqlLogic = FIsSqlLogging;
  InitializeResultFlags();
  Trace([&] { return "TBtrTableSubject.ReadFixed2; " + TraceStateText(); });
  Trace([&] { return "TBtrTableSubject.ReadFixed2 eReadMode: " + ReadModeText(eReadMode); });

  SetKeyBuffer(Row, eKeyId, eReadMode, eReadModeSql, SqlTable);
  std::vector<uint8_t> Record(static_cast<size_t>(FRecBufferLength));
  int32_t iPrimaryKey = 0;
  ReadFixedRecord(eReadModeSql, iPrimaryKey, Record.data(), eReadMode, eLockMode, SqlTable);
  if (FRawResult != 0) return;
  BuildFixedData(TrBtrRecSubject::Unpack(Record.data()), Row);
  if (FIsSqlEnabled) Row.SubjectId = iPrimaryKey;
  Trace([&] {
    return "TBtrTableSubject.ReadFixed2 After ReadFixed DbData.FolderId: " +
           std::to_string(Row.FolderId) + "; DbData.SubjectId: " + std::to_string(Row.SubjectId);
  });
}

void TBtrTableSubject::Update(TDbData& DataObject, TeDbKeyId eKeyId) {
  auto& Row = dynamic_cast<TDbDataSubject&>(DataObject);
  GSubjectWrites.Note();
  bSqlLogic = FIsSqlLogging;
  InitializeResultFlags();
  // Without this check a row from ReadFixed2 would overwrite the stored subject with a text that
  // was never read.
  if (!Row.HasVData) RaiseExceptionNoVData();
  // Must be taken before BuildVariableRec, which replaces Row.VLength by the new length;
  // DoUpdateVariable is given both the old and the new one.
  const int32_t iPrevVLength = Row.VLength;
  SetKeyNumber(eKeyId);
  TrBtrRecSubject Rec;
  BuildFixedRec(Row, Rec);
  std::unique_ptr<uint8_t[]> pBuffer;
  BuildVariableRec(Row, Rec, pBuffer);
  std::vector<uint8_t> Record(static_cast<size_t>(FRecBufferLength));
  Rec.Pack(Record.data());
  if (FIsSqlEnabled) {
    // The row is found by its own SubjectId whatever key id was passed, so an update cannot give a
    // rule another id.
    const std::string sQuery = "UPDATE OR IGNORE " + FTable + " SET " + "FField = ?, " +
                               "VField = ?" + Format(" WHERE (SId = %d)", {Row.SubjectId}) + ";";
    DoUpdateVariable(sQuery, Record.data(), static_cast<int32_t>(Rec.VLength), iPrevVLength,
                     std::move(pBuffer));
  } else {
    DoUpdateVariable(Record.data(), static_cast<int32_t>(Rec.VLength), iPrevVLength,
                     std::move(pBuffer));
  }
}

// Writes the folder ids, flags and scope without needing the text, so HasVData is not checked
// here.
void TBtrTableSubject::UpdateFixed(TDbData& DataObject, TeDbKeyId eKeyId) {
  auto& Row = dynamic_cast<TDbDataSubject&>(DataObject);
  GSubjectWrites.Note();
  InitializeResultFlags();
  TLumLog::WriteLogFileNoMax("TBtrTableSubject.UpdateFixed; " + TraceStateText());
  SetKeyNumber(eKeyId);
  TrBtrRecSubject Rec;
  BuildFixedRec(Row, Rec);
  std::vector<uint8_t> Record(static_cast<size_t>(FRecBufferLength));
  Rec.Pack(Record.data());
  if (FIsSqlEnabled) {
    const std::string sQuery = "UPDATE OR IGNORE " + FTable + " SET " + "FField = ?" +
                               Format(" WHERE (SId = %d)", {Row.SubjectId}) + ";";
    DoUpdateFixed(sQuery, Record.data(), TrBtrRecSubject::C_FixedLength);
  } else {
    // Everything but VLength: the stored subject stays.
    DoUpdateFixed(Record.data(), TrBtrRecSubject::C_FixedLength - 4);
  }
}
