/*
 * Converts message-address links between TDbDataItemAddress rows and packed records, and adds,
 * reads and updates them in "KIA.dat" in an SQL or a Btrieve form. For a write, BuildFixedRec,
 * BuildVariableRec and Pack make the bytes that the base class's Do methods store; for a read,
 * SetKeyBuffer prepares the search, the base class fetches the bytes, and Unpack, BuildFixedData
 * and BuildVariableData fill the row. HasVData ties the calls together: loading the fixed part
 * clears it, loading the texts sets it, and Update refuses a row without it.
 */
#include "ZuS/Tables/BtrTableItemAddress.h"

#include <array>
#include <cstring>
#include <typeinfo>
#include <vector>

#include "Lum/LumFormat.h"
#include "Lum/LumLog.h"
#include "Zu/ZuGlobal.h"
#include "ZuS/Db/SQLiteTable.h"
#include "ZuS/Tables/BtrTableCreate.h"

// ---- TrBtrRecItemAddress ------------------------------------------------------------------------

void TrBtrRecItemAddress::Pack(uint8_t* Bytes) const {
  // Gives the 7 filler bytes at offsets 12 to 18 their 0, as no line below writes them.
  std::memset(Bytes, 0, C_FixedLength);
  TBtrRecBytes::PutI32(Bytes + 0, AddressId);
  TBtrRecBytes::PutI32(Bytes + 4, MessageId);
  TBtrRecBytes::PutI32(Bytes + 8, AddressCrc);
  // Three 4-byte numbers and 7 filler bytes put VLength at 12 + 7 = 19, so it ends the 23-byte
  // fixed part.
  TBtrRecBytes::PutI32(Bytes + 19, VLength);
}

// Must keep the offsets of Pack; rows already stored depend on them too.
TrBtrRecItemAddress TrBtrRecItemAddress::Unpack(const uint8_t* Bytes) {
  TrBtrRecItemAddress R;
  R.AddressId = TBtrRecBytes::GetI32(Bytes + 0);
  R.MessageId = TBtrRecBytes::GetI32(Bytes + 4);
  R.AddressCrc = TBtrRecBytes::GetI32(Bytes + 8);
  R.VLength = TBtrRecBytes::GetI32(Bytes + 19);
  return R;
}

// ---- TBtrTableItemAddress -----------------------------------------------------------------------

TBtrTableItemAddress::TBtrTableItemAddress()
    : TBtrCatalogTable(dbTableIdItemAddress, TrBtrRecItemAddress::C_FixedLength,
                       TrBtrRecItemAddress::C_BufferLength, 3, 4) {}

bool TBtrTableItemAddress::CreateTable(TDbSession* DbSession, const std::string& sFileName,
                                       bool /*bOverwriteExisting*/) {
  TrBtrSqlTableDef Def;
  Def.ClassName = "TBtrTableItemAddress";
  Def.TableId = dbTableIdItemAddress;
  // Add inserts by position without column names, so this column order and its VALUES list must
  // change together. KIA_AId, as an INTEGER primary key, is SQLite's row id, which is why
  // inserting NULL there yields a new id.
  Def.CreateStatement =
      "CREATE TABLE \"KIA.dat\" ( KIA_AId INTEGER NOT NULL, KIA_Acrc INTEGER, KIA_MId INTEGER, "
      "FField BLOB, VField BLOB, PRIMARY KEY (KIA_AId) )";
  // The checksum index is not unique because one address can stand on many messages. The second
  // index has the message first, so it serves reads of one message's links in address id order.
  Def.Indexes = {
      {"KIA_AddressCrcKey", "CREATE INDEX KIA_AddressCrcKey ON \"KIA.dat\" ( KIA_Acrc )"},
      {"KIA_AddressMessageKey",
       "CREATE UNIQUE INDEX KIA_AddressMessageKey ON \"KIA.dat\" ( KIA_MId, KIA_AId )"},
  };
  return BtrCreateTable(DbSession, sFileName, Def);
}

void TBtrTableItemAddress::SetKeyNumber(TeDbKeyId eKeyId) {
  switch (eKeyId) {
    // 255 is Btrieve's key number for a write that leaves the current position alone, so a loop
    // reading by a key can update rows without losing its place.
    case dbKeyNoCurrencyChange: FKeyNumber = 255; break;
    case dbItemAddressPrimaryKey: FKeyNumber = 0; break;
    case dbItemAddressCrcKey: FKeyNumber = 1; break;
    case dbItemAddressMessageKey: FKeyNumber = 2; break;
    default: RaiseExceptionInvalidKeyId(eKeyId);
  }
}

void TBtrTableItemAddress::SetKeyBuffer(TDbDataItemAddress& DataObject, TeDbKeyId eKeyId,
                                        TeDbReadMode eReadMode, TeDbReadSql eReadModeSql,
                                        TSQLiteTable& SqlTable) {
  if (!BeginKeyBuffer(eKeyId, eReadMode, eReadModeSql, SqlTable)) return;

  const TDbDataItemAddress& R = DataObject;
  if (FIsSqlEnabled) {
    // Any mode other than dbReadEqual takes the wider text of its key: AddressId 42 gives KIA_AId
    // = 42 for an equal read and KIA_AId >= 42 otherwise.
    const bool bEqual = eReadMode == dbReadEqual;
    // The order of the columns a text compares, then the row id (the address id): by address
    // id, by checksum, a message's addresses by address id.
    static constexpr TrSQLiteKeyOrder C_OneLink{{}, true};
    static constexpr TrSQLiteKeyOrder C_ByAddress{{"KIA_AId"}, true};
    static constexpr TrSQLiteKeyOrder C_ByRowId{{}, false};
    static constexpr TrSQLiteKeyOrder C_ByCrc{{"KIA_Acrc"}, false};
    std::string sWhere;
    const TrSQLiteKeyOrder* Order = &C_OneLink;
    switch (eKeyId) {
      case dbItemAddressPrimaryKey:
        sWhere = Format(bEqual ? " WHERE (KIA_AId = %d)" : " WHERE (KIA_AId >= %d)", {R.AddressId});
        Order = bEqual ? &C_OneLink : &C_ByAddress;
        break;
      case dbItemAddressCrcKey:
        sWhere =
            Format(bEqual ? " WHERE (KIA_Acrc = %d)" : " WHERE (KIA_Acrc >= %d) ", {R.AddressCrc});
        // Rows found by an equal checksum tie on that column, so the row id alone orders them; a
        // range must go by checksum first.
        Order = bEqual ? &C_ByRowId : &C_ByCrc;
        break;
      case dbItemAddressMessageKey:
        // Unlike the other keys, a read that is not equal stays within one message. MessageId 7
        // with AddressId 3 gives that single link for an equal read, and otherwise all links of
        // message 7, whatever AddressId holds.
        sWhere =
            bEqual ? Format(" WHERE (KIA_MId = %d) AND (KIA_AId = %d) ", {R.MessageId, R.AddressId})
                   : Format(" WHERE (KIA_MId = %d) ", {R.MessageId});
        Order = bEqual ? &C_OneLink : &C_ByAddress;
        break;
      default: RaiseExceptionInvalidKeyId(eKeyId);
    }
    SqlTable.SetSqlKey(sWhere, *Order);
    SetFirstPageText(eReadModeSql, SqlTable);
    return;
  }

  uint8_t* K = PKeyBuffer->Contents.data();
  switch (eKeyId) {
    case dbItemAddressPrimaryKey: TBtrRecBytes::PutI32(K, R.AddressId); break;
    case dbItemAddressCrcKey: TBtrRecBytes::PutI32(K, R.AddressCrc); break;
    case dbItemAddressMessageKey:
      // The two key parts lie side by side, MessageId in bytes 0 to 3 and AddressId in bytes 4 to
      // 7, in the column order of the SQL index.
      TBtrRecBytes::PutI32(K, R.MessageId);
      TBtrRecBytes::PutI32(K + 4, R.AddressId);
      break;
    default: RaiseExceptionInvalidKeyId(eKeyId);
  }
}

// ---- conversions ----

void TBtrTableItemAddress::BuildFixedRec(const TDbDataItemAddress& D, TrBtrRecItemAddress& Rec) {
  // The reset leaves VLength at 0. Add and Update therefore run BuildVariableRec after this and
  // before Pack, or the record would claim to have no texts.
  Rec = TrBtrRecItemAddress();
  Rec.AddressId = D.AddressId;
  Rec.MessageId = D.MessageId;
  Rec.AddressCrc = D.AddressCrc;
}

void TBtrTableItemAddress::BuildFixedData(const TrBtrRecItemAddress& Rec, TDbDataItemAddress& D) {
  // Cleared because the fixed part says nothing about the texts in D. Read2 must call
  // BuildVariableData after this, or the flag would be lost.
  D.HasVData = false;
  D.AddressId = Rec.AddressId;
  D.MessageId = Rec.MessageId;
  D.AddressCrc = Rec.AddressCrc;
  D.VLength = Rec.VLength;
}

void TBtrTableItemAddress::BuildVariableRec(TDbDataItemAddress& D, TrBtrRecItemAddress& Rec,
                                            std::unique_ptr<uint8_t[]>& pBuffer) {
  // The position in this array is the field number that BuildVariableData reads back: 0 for the
  // name space, 1 for the address.
  const std::array<std::string, C_VFields> aText = {StoredText(D.NameSpace),
                                                     StoredText(D.Address)};
  const int32_t iLength = PackVariablePart(aText, pBuffer);
  Rec.VLength = iLength;
  D.VLength = iLength;
}

void TBtrTableItemAddress::BuildVariableData(TDbDataItemAddress& D,
                                             const uint8_t* const* aFieldPointers,
                                             const uint16_t* aFieldLengths) {
  auto Text = [&](size_t I) { return AnsiFieldText(aFieldPointers, aFieldLengths, I); };
  // With a damaged variable part D still receives the texts that AnsiFieldText returns, but the
  // flag stays false, so Update cannot write them over the stored ones.
  D.HasVData = !FVDataDamaged;
  D.NameSpace = Text(0);
  D.Address = Text(1);
}

// ---- operations ----

int32_t TBtrTableItemAddress::CalculateLength(TDbData& DataObject) {
  // Uses the length from the last load or packing, not the current texts: VLength 40 gives 23 + 40
  // = 63, even after D.Address was changed in memory.
  return TrBtrRecItemAddress::C_FixedLength + dynamic_cast<TDbDataItemAddress&>(DataObject).VLength;
}

void TBtrTableItemAddress::Add(TDbData& DataObject, TeDbKeyId eKeyId) {
  TDbDataItemAddress& D = dynamic_cast<TDbDataItemAddress&>(DataObject);
  bSqlLogic = FIsSqlLogging;
  InitializeResultFlags();
  if (bSqlLogic) {
    TLumLog::WriteLogFileNoMax("");
    TLumLog::WriteLogFileNoMax(
        "TBtrTableItemAddress.Add; " + TraceStateText());
    TLumLog::WriteLogFileNoMax(
        Format("TBtrTableItemAddress.Add; ItemAddress.AddressId: %d; MessageId: %d",
               {D.AddressId, D.MessageId}));
  }
  const int32_t iIdBefore = D.AddressId;
  SetKeyNumber(eKeyId);
  TrBtrRecItemAddress Rec;
  BuildFixedRec(D, Rec);
  std::unique_ptr<uint8_t[]> pBuffer;
  BuildVariableRec(D, Rec, pBuffer);
  std::array<uint8_t, TrBtrRecItemAddress::C_BufferLength> Record{};
  Rec.Pack(Record.data());

  if (FIsSqlEnabled) {
    // NULL asks SQLite for the next id; a literal 0 would be stored as the id itself.
    const std::string sId = D.AddressId == 0 ? std::string("NULL") : std::to_string(D.AddressId);
    // A conflicting id leaves the table as it is instead of failing the statement. A new link with
    // checksum 5 and message 7 gives VALUES ( NULL, 5, 7, ?, ? ), the marks standing for FField
    // and VField.
    const std::string sQuery = "INSERT OR IGNORE INTO " + FTable + " VALUES ( " + sId + ", " +
                               Format("%d, %d, ", {D.AddressCrc, D.MessageId}) + "?, ? " + ");";
    if (bSqlLogic) TLumLog::WriteLogFileNoMax("TBtrTableItemAddress.Add sQueryBlob: " + sQuery);
    DoAddVariable(sQuery, Record.data(), Rec.VLength, std::move(pBuffer));
  } else {
    DoAddVariable(Record.data(), Rec.VLength, std::move(pBuffer));
  }
  // Any other result, such as an ignored duplicate, leaves the id and the flag as they were. After
  // a successful add D holds the same texts as the table, so Update may follow without a read.
  if (FRawResult == 0) {
    D.HasVData = true;
    D.AddressId = AddedRowId(Record.data());
  }
  if (bSqlLogic)
    TLumLog::WriteLogFileNoMax(
        Format("TBtrTableItemAddress.Add; AddressId BEFORE add: %d; AddressId AFTER add: %d",
               {iIdBefore, D.AddressId}));
}

void TBtrTableItemAddress::Read2(TDbData& DataObject, TeDbKeyId eKeyId, TeDbReadMode eReadMode,
                                 TeDbLockMode eLockMode, TeDbReadSql eReadModeSql,
                                 TSQLiteTable& SqlTable) {
  TDbDataItemAddress& D = dynamic_cast<TDbDataItemAddress&>(DataObject);
  bSqlLogic = FIsSqlLogging;
  InitializeResultFlags();
  if (bSqlLogic)
    TLumLog::WriteLogFileNoMax(
        std::string("TBtrTableItemAddress.Read2; CatalogSqlDb.IsTransactionOpen: ") +
        BoolText(SqlTransactionOpen()) + "; eKeyId: '" + KeyIdText(eKeyId) + "'" +
        "; IsSqlEnabled: " + BoolText(FIsSqlEnabled) +
        Format("; eReadMode: %d; eReadModeSql: %d; DbData.AddressCrc: %d",
               {static_cast<int>(eReadMode), static_cast<int>(eReadModeSql), D.AddressCrc}));
  SetKeyBuffer(D, eKeyId, eReadMode, eReadModeSql, SqlTable);
  if (bSqlLogic) {
    TLumLog::WriteLogFileNoMax(
        Format(
            "TBtrTableItemAddress.Read2 before Read DbData.AddressId: %d; DbData.AddressCrc: %d; "
            "DbData.MessageId: %d",
            {D.AddressId, D.AddressCrc, D.MessageId}) +
        "; FSqlWhereCondition: " + SqlTable.SqlWhereCondition() +
        "; FSqlLimitOffsetCondition: " + SqlTable.SqlLimitOffsetCondition());
    if (FIsSqlEnabled)
      TLumLog::WriteLogFileNoMax(Format("TBtrTableItemAddress.Read2 Size of rRec: %d",
                                        {TrBtrRecItemAddress::C_BufferLength}));
  }

  std::array<uint8_t, TrBtrRecItemAddress::C_BufferLength> Record{};
  std::unique_ptr<uint8_t[]> OutBuffer;
  std::array<const uint8_t*, C_VFields> aPointers{};
  std::array<uint16_t, C_VFields> aLengths{};
  int32_t iSqlPrimaryKey = 0;
  ReadVariableRecord(eReadModeSql, iSqlPrimaryKey, Record.data(), eReadMode, eLockMode, OutBuffer,
                     aPointers, aLengths, SqlTable);
  if (FRawResult == 0) {
    BuildFixedData(TrBtrRecItemAddress::Unpack(Record.data()), D);
    BuildVariableData(D, aPointers.data(), aLengths.data());
    // The column holds the true id. For a link added with AddressId 0, the record was packed
    // before the database chose an id, so the copy that BuildFixedData has just taken from FField
    // can be 0.
    if (FIsSqlEnabled) D.AddressId = iSqlPrimaryKey;
  }
  if (bSqlLogic)
    TLumLog::WriteLogFileNoMax(
        Format("TBtrTableItemAddress.Read2 After Read DbData.AddressId: %d; DbData.AddressCrc: %d; "
               "DbData.MessageId: %d",
               {D.AddressId, D.AddressCrc, D.MessageId}));
}

void TBtrTableItemAddress::ReadFixed2(TDbData& DataObject, TeDbKeyId eKeyId, TeDbReadMode eReadMode,
                                      TeDbLockMode eLockMode, TeDbReadSql eReadModeSql,
                                      TSQLiteTable& SqlTable) {
  TDbDataItemAddress& D = dynamic_cast<TDbDataItemAddress&>(DataObject);
  bSqlLogic = FIsSqlLogging;
  InitializeResultFlags();
  if (bSqlLogic) {
    TLumLog::WriteLogFileNoMax(
        std::string(
            "TBtrTableItemAddress.ReadFixed2; CatalogSqlDb.IsTransactionOpen: ; eKeyId: '") +
        KeyIdText(eKeyId) + "'" + BoolText(SqlTransactionOpen()) +
        "; IsSqlEnabled: " + BoolText(FIsSqlEnabled) +
        Format("; eReadMode: %d; eReadModeSql: %d",
               {static_cast<int>(eReadMode), static_cast<int>(eReadModeSql)}));
    TLumLog::WriteLogFileNoMax(
        Format("TBtrTableItemAddress.ReadFixed2 eReadMode: %d", {static_cast<int>(eReadMode)}));
  }
  SetKeyBuffer(D, eKeyId, eReadMode, eReadModeSql, SqlTable);
  if (bSqlLogic)
    TLumLog::WriteLogFileNoMax(Format("TBtrTableItemAddress.ReadFixed2 before Read "
                                      "DbData.AddressId: %d; DbData.AddressCrc: %d; "
                                      "DbData.MessageId: %d",
                                      {D.AddressId, D.AddressCrc, D.MessageId}) +
                               "; FSqlWhereCondition: " + SqlTable.SqlWhereCondition() +
                               "; FSqlLimitOffsetCondition: " + SqlTable.SqlLimitOffsetCondition());

  std::array<uint8_t, TrBtrRecItemAddress::C_BufferLength> Record{};
  int32_t iSqlPrimaryKey = 0;
  ReadFixedRecord(eReadModeSql, iSqlPrimaryKey, Record.data(), eReadMode, eLockMode, SqlTable);
  if (FRawResult == 0) {
    // HasVData is false from here on, so Update raises for this row until Read2 has loaded its
    // texts; UpdateFixed accepts it as it is.
    BuildFixedData(TrBtrRecItemAddress::Unpack(Record.data()), D);
    if (FIsSqlEnabled) D.AddressId = iSqlPrimaryKey;
  }
  if (bSqlLogic)
    TLumLog::WriteLogFileNoMax(Format(
        "TBtrTableItemAddress.ReadFixed2 After Read DbData.AddressId: %d; DbData.AddressCrc: %d; "
        "DbData.MessageId: %d",
        {D.AddressId, D.AddressCrc, D.MessageId}));
}

void TBtrTableItemAddress::Update(TDbData& DataObject, TeDbKeyId eKeyId) {
  TDbDataItemAddress& D = dynamic_cast<TDbDataItemAddress&>(DataObject);
  bSqlLogic = FIsSqlLogging;
  InitializeResultFlags();
  if (bSqlLogic) {
    TLumLog::WriteLogFileNoMax(
        std::string("TBtrTableItemAddress.Update; CatalogSqlDb.IsTransactionOpen: ") +
        BoolText(SqlTransactionOpen()));
    TLumLog::WriteLogFileNoMax(
        Format("TBtrTableItemAddress.Update; DbData.AddressId: %d", {D.AddressId}) + "; eKeyId: '" +
        KeyIdText(eKeyId) + "'");
  }
  // Texts that were never read must not be written back as empty ones.
  if (!D.HasVData) RaiseExceptionNoVData();

  // Saved before BuildVariableRec overwrites D.VLength with the new length. If the stored texts
  // take 40 bytes and the new ones 55, the write gets 55 as the length and 40 as the previous one;
  // read later, both would be 55.
  const int32_t iPrevVLength = D.VLength;
  SetKeyNumber(eKeyId);
  TrBtrRecItemAddress Rec;
  BuildFixedRec(D, Rec);
  std::unique_ptr<uint8_t[]> pBuffer;
  BuildVariableRec(D, Rec, pBuffer);
  std::array<uint8_t, TrBtrRecItemAddress::C_BufferLength> Record{};
  Rec.Pack(Record.data());

  if (FIsSqlEnabled) {
    // Checksum and message are written twice, as columns for the searches and inside FField for
    // the reads, so one statement sets both copies. The id appears in the WHERE part alone: an
    // update cannot renumber a link.
    const std::string sQuery =
        "UPDATE " + FTable + " SET " +
        Format("KIA_Acrc = %d, KIA_MId = %d, ", {D.AddressCrc, D.MessageId}) + "FField" + " = ?, " +
        "VField" + " = ?" + Format(" WHERE (KIA_AId = %d)", {D.AddressId}) + ";";
    if (bSqlLogic)
      TLumLog::WriteLogFileNoMax("TBtrTableItemAddress.Update sUpdateQueryBlob: " + sQuery);
    DoUpdateVariable(sQuery, Record.data(), Rec.VLength, iPrevVLength, std::move(pBuffer));
  } else {
    DoUpdateVariable(Record.data(), Rec.VLength, iPrevVLength, std::move(pBuffer));
  }
  if (bSqlLogic) {
    TLumLog::WriteLogFileNoMax(
        Format("TBtrTableItemAddress.Update rRec.AddressId: %d", {Rec.AddressId}));
    TLumLog::WriteLogFileNoMax(
        Format("TBtrTableItemAddress.Update DbData.AddressId: %d", {D.AddressId}));
  }
}

void TBtrTableItemAddress::UpdateFixed(TDbData& DataObject, TeDbKeyId eKeyId) {
  TDbDataItemAddress& D = dynamic_cast<TDbDataItemAddress&>(DataObject);
  bSqlLogic = FIsSqlLogging;
  InitializeResultFlags();
  if (bSqlLogic) {
    TLumLog::WriteLogFileNoMax(
        std::string("TBtrTableItemAddress.UpdateFixed; CatalogSqlDb.IsTransactionOpen: ") +
        BoolText(SqlTransactionOpen()));
    TLumLog::WriteLogFileNoMax(
        Format("TBtrTableItemAddress.UpdateFixed; DbData.AddressId: %d", {D.AddressId}) +
        "; eKeyId: '" + KeyIdText(eKeyId) + "'");
  }
  SetKeyNumber(eKeyId);
  TrBtrRecItemAddress Rec;
  BuildFixedRec(D, Rec);
  std::array<uint8_t, TrBtrRecItemAddress::C_BufferLength> Record{};
  Rec.Pack(Record.data());

  if (FIsSqlEnabled) {
    // VField is left out of the SET list, which keeps the stored texts. That is also why this
    // method, unlike Update, does not ask for HasVData.
    const std::string sQuery =
        "UPDATE " + FTable + " SET " +
        Format("KIA_Acrc = %d, KIA_MId = %d, ", {D.AddressCrc, D.MessageId}) + "FField" + " = ?" +
        Format(" WHERE (KIA_AId = %d)", {D.AddressId}) + ";";
    if (bSqlLogic)
      TLumLog::WriteLogFileNoMax("TBtrTableItemAddress.UpdateFixed sUpdateFixedQueryBlob: " +
                                 sQuery);
    DoUpdateFixed(sQuery, Record.data(), TrBtrRecItemAddress::C_FixedLength);
  } else {
    // Everything before VLength, so the stored variable part stays as it is.
    DoUpdateFixed(Record.data(), TrBtrRecItemAddress::C_FixedLength - 4);
  }
  if (bSqlLogic) {
    TLumLog::WriteLogFileNoMax(
        Format("TBtrTableItemAddress.UpdateFixed rRec.AddressId: %d", {Rec.AddressId}));
    TLumLog::WriteLogFileNoMax(
        Format("TBtrTableItemAddress.UpdateFixed DbData.AddressId: %d", {D.AddressId}));
  }
}
