/*
 * Stores and finds the rows of "KAD.dat" in either an SQL or a Btrieve form, with FIsSqlEnabled
 * choosing the branch. A write turns the row object into a fixed record and a packed text part,
 * which the base class then stores. A read goes the other way: SetKeyBuffer prepares the search,
 * the base class fetches the bytes, and the row object is filled only when FRawResult is 0. The
 * SQL form repeats the checksums, folder and pattern as columns, because its searches look there
 * and not into the blob. Every add, update and delete also raises one shared counter.
 */
#include "ZuS/Tables/BtrTableAddress.h"

#include <array>
#include <cstring>
#include <typeinfo>

#include "Lum/LumException.h"
#include "Lum/LumFormat.h"
#include "Lum/LumLog.h"
#include "Zu/ZuGlobal.h"
#include "Zu/ZuUtils.h"
#include "ZuS/Db/DbWriteCounter.h"
#include "ZuS/Db/SQLiteTable.h"
#include "ZuS/Tables/BtrTableCreate.h"

namespace {

// The stored pattern text of a row (the APId column). A kind outside the table comes from a
// damaged row object; writing it would file the row under no pattern at all.
const char* PatternText(TeZuAddressPattern ePattern) {
  // The cast to an unsigned size lets one comparison catch both ends of the range: a kind of -1
  // would become a huge number and fail the test below. The message casts back to int, so it would
  // still print -1.
  const size_t I = static_cast<size_t>(ePattern);
  if (I >= asZuAddressPattern.size())
    throw ELumException(Format("Invalid address pattern %d.", {static_cast<int>(I)}));
  return asZuAddressPattern[I];
}

}  // namespace

// ---- TrBtrRecAddress ----------------------------------------------------------------------------

void TrBtrRecAddress::Pack(uint8_t* Bytes) const {
  // Clearing first gives the filler bytes 34 to 39 a fixed value of 0. The fields are then placed
  // one by one because the stored layout has no alignment gaps: MruDateTime sits at offset 20,
  // where a compiler would normally move a double to 24, so copying the struct as a block would
  // shift what follows.
  std::memset(Bytes, 0, C_FixedLength);
  TBtrRecBytes::PutI32(Bytes + 0, AddressId);
  TBtrRecBytes::PutI32(Bytes + 4, FolderId);
  TBtrRecBytes::PutI32(Bytes + 8, DomainCrc);
  TBtrRecBytes::PutI32(Bytes + 12, MailboxCrc);
  TBtrRecBytes::PutI32(Bytes + 16, AddressCrc);
  TBtrRecBytes::PutF64(Bytes + 20, MruDateTime);
  Bytes[28] = FolderType;
  Bytes[29] = IsPending;
  Bytes[30] = AddressRule;
  Bytes[31] = AddressPattern;
  Bytes[32] = IsDefaultAddress;
  Bytes[33] = IsObsoleteAddress;
  TBtrRecBytes::PutI32(Bytes + 40, VLength);
}

// The offsets must stay the mirror of Pack. Nothing is range-checked here, so a pattern byte
// outside the known kinds passes into the row object and is first refused by PatternText, when the
// SQL form writes the row.
TrBtrRecAddress TrBtrRecAddress::Unpack(const uint8_t* Bytes) {
  TrBtrRecAddress R;
  R.AddressId = TBtrRecBytes::GetI32(Bytes + 0);
  R.FolderId = TBtrRecBytes::GetI32(Bytes + 4);
  R.DomainCrc = TBtrRecBytes::GetI32(Bytes + 8);
  R.MailboxCrc = TBtrRecBytes::GetI32(Bytes + 12);
  R.AddressCrc = TBtrRecBytes::GetI32(Bytes + 16);
  R.MruDateTime = TBtrRecBytes::GetF64(Bytes + 20);
  R.FolderType = Bytes[28];
  R.IsPending = Bytes[29];
  R.AddressRule = Bytes[30];
  R.AddressPattern = Bytes[31];
  R.IsDefaultAddress = Bytes[32];
  R.IsObsoleteAddress = Bytes[33];
  R.VLength = TBtrRecBytes::GetI32(Bytes + 40);
  return R;
}

// ---- TBtrTableAddress ---------------------------------------------------------------------------

TBtrTableAddress::TBtrTableAddress()
    : TBtrCatalogTable(dbTableIdAddress, TrBtrRecAddress::C_FixedLength,
                       TrBtrRecAddress::C_BufferLength, 6, 7) {}

// Only describes the table in both forms and leaves the work to BtrCreateTable. The column order
// in the statement is binding: Add inserts its values by position, without naming columns.
bool TBtrTableAddress::CreateTable(TDbSession* DbSession, const std::string& sFileName,
                                   bool bOverwriteExisting) {
  TrBtrSqlTableDef Def;
  Def.ClassName = "TBtrTableAddress";
  Def.TableId = dbTableIdAddress;
  Def.CreateStatement =
      "CREATE TABLE \"KAD.dat\" ( Aid INTEGER NOT NULL, DcrcId1 INTEGER, McrcId2 INTEGER, "
      "AcrcId3 INTEGER, AFFId1 INTEGER, APId TEXT, FField BLOB, VField BLOB, PRIMARY KEY (Aid) )";
  // The checksum index is not unique, since several rows may share one address's checksums, and
  // FindAllByChecksums collects them all. DcrcId1 leads it, so a search by the domain checksum
  // alone can use it as well. The unique folder index cannot reject a row, because Aid is already
  // unique by itself.
  Def.Indexes = {
      {"KAD_dbAddressCrcKey",
       "CREATE INDEX KAD_dbAddressCrcKey ON \"KAD.dat\" ( DcrcId1, McrcId2, AcrcId3 )"},
      {"KAD_dbAddressFolderKey",
       "CREATE UNIQUE INDEX KAD_dbAddressFolderKey ON \"KAD.dat\" ( AFFId1, Aid )"},
      {"KAD_dbAddressPatternKey", "CREATE INDEX KAD_dbAddressPatternKey ON \"KAD.dat\" ( APId )"},
  };
  // Each key segment starts with its offset in the packed record, its length and its key number,
  // so a change to the offsets in Pack must be made here too. For example {31, 1, 3, ...} is the
  // single AddressPattern byte, as key 3. The key numbers 0 to 3 are the ones SetKeyNumber
  // selects.
  Def.BtrieveFile = {44, 1024, 4, 1121, {
      {0, 4, 0, btrKeyTypeAutoincrement, 0},
      {8, 4, 1, btrKeyTypeUnsignedBinary, 147},
      {12, 4, 1, btrKeyTypeUnsignedBinary, 147},
      {16, 4, 1, btrKeyTypeUnsignedBinary, 131},
      {4, 4, 2, btrKeyTypeUnsignedBinary, 18},
      {0, 4, 2, btrKeyTypeUnsignedBinary, 2},
      {31, 1, 3, btrKeyTypeString, 139},
  }};
  return BtrCreateTable(DbSession, sFileName, Def, bOverwriteExisting);
}

// The plain and the exact id of a key share one number, because they differ only in the WHERE text
// that SetKeyBuffer builds, not in the index. 255 lies outside the keys 0 to 3 defined in
// CreateTable.
void TBtrTableAddress::SetKeyNumber(TeDbKeyId eKeyId) {
  switch (eKeyId) {
    case dbKeyNoCurrencyChange: FKeyNumber = 255; break;
    case dbAddressPrimaryKey: FKeyNumber = 0; break;
    case dbAddressCrcKey:
    case dbAddressCrcKeyExact: FKeyNumber = 1; break;
    case dbAddressFolderKey:
    case dbAddressFolderKeyExact: FKeyNumber = 2; break;
    case dbAddressPatternKey:
    case dbAddressPatternKeyExact: FKeyNumber = 3; break;
    default: RaiseExceptionInvalidKeyId(eKeyId);
  }
}

void TBtrTableAddress::SetKeyBuffer(TDbDataAddress& DataObject, TeDbKeyId eKeyId,
                                    TeDbReadMode eReadMode, TeDbReadSql eReadModeSql,
                                    TSQLiteTable& SqlTable) {
  // On false the key bytes and the cursor's texts stay as the earlier call left them. That is what
  // lets a loop call the same read method again to step to the next row.
  if (!BeginKeyBuffer(eKeyId, eReadMode, eReadModeSql, SqlTable)) return;

  const TDbDataAddress& R = DataObject;
  if (FIsSqlEnabled) {
    const bool bEqual = eReadMode == dbReadEqual;
    // Each made only for the key that uses it, and the checksum scan's (run for every address
    // of every message filed) without the general formatter, which cost more than the scan's
    // statement took to match.
    // The checksum scan's values are bound: one text, and one statement, for every address.
    static const std::string C_CrcEqual =
        " WHERE (DcrcId1 = ?) AND (McrcId2 = ?) AND (AcrcId3 = ?)";
    // The values must stand in the order of the placeholders in C_CrcEqual. Swapping two of them
    // would still compile and run, but would compare a checksum with the wrong column.
    auto CrcEqualArgs = [&] { return TSQLiteArgs{R.DomainCrc, R.MailboxCrc, R.AddressCrc}; };
    auto FolderEqual = [&] {
      return Format(" WHERE (AFFId1 = %d) AND (Aid = %d) ", {R.FolderId, R.AddressId});
    };
    // The orders of the texts: the columns a text compares in the order it names them, then
    // the row id (the address id): so by the address id, within the checksums held by the row
    // id, and by pattern.
    static constexpr TrSQLiteKeyOrder C_OneAddress{{}, true};
    static constexpr TrSQLiteKeyOrder C_ById{{"Aid"}, true};
    static constexpr TrSQLiteKeyOrder C_ByRowId{{}, false};
    static constexpr TrSQLiteKeyOrder C_ByPattern{{"APId"}, false};
    std::string sWhere;
    const TrSQLiteKeyOrder* Order = &C_ByRowId;
    TSQLiteArgs Args;
    switch (eKeyId) {
      case dbAddressPrimaryKey:
        // Column names are case-insensitive in SQLite, so AId is the Aid column. With AddressId 57
        // an equal read asks for "= 57", while every other positioning mode asks for ">= 57" and
        // walks upwards by id.
        sWhere = Format(bEqual ? " WHERE (AId = %d)" : " WHERE (AId >= %d)", {R.AddressId});
        Order = bEqual ? &C_OneAddress : &C_ById;
        break;
      case dbAddressCrcKey:
        if (bEqual) {
          sWhere = C_CrcEqual;
          Args = CrcEqualArgs();
        } else {
          // Outside an equal read only the domain checksum limits the rows, so addresses of other
          // mailboxes in the same domain come back too. A caller that wants a single address must
          // use the exact key or compare the other two checksums itself.
          sWhere = Format(" WHERE (DcrcId1 = %d) ", {R.DomainCrc});
        }
        break;
      case dbAddressCrcKeyExact:
        sWhere = C_CrcEqual;
        Args = CrcEqualArgs();
        break;
      case dbAddressFolderKey:
        // An equal read needs both folder and id, so it finds one row at most. To list a folder,
        // use another mode: with FolderId 12 it gives every row of folder 12 by rising id, and the
        // AddressId in the row object plays no part.
        sWhere = bEqual ? FolderEqual() : Format(" WHERE (AFFId1 = %d) ", {R.FolderId});
        Order = bEqual ? &C_OneAddress : &C_ById;
        break;
      case dbAddressFolderKeyExact:
        sWhere = FolderEqual();
        Order = &C_OneAddress;
        break;
      // Both ids and all modes give the same scan: every row whose kind is not the no-pattern one,
      // ordered by the pattern text. The row object's own AddressPattern does not narrow it, so
      // the caller has to check the kind of each row it gets.
      case dbAddressPatternKey:
      case dbAddressPatternKeyExact:
        sWhere = std::string(" WHERE (APId <> \"") + asZuAddressPattern[zuNoAddressPattern] + "\")";
        Order = &C_ByPattern;
        break;
      // dbKeyNoCurrencyChange ends here as well, although SetKeyNumber accepts it: a search needs
      // a key to search by.
      default: RaiseExceptionInvalidKeyId(eKeyId);
    }
    // Args is filled only for the three-checksum search. The other keys carry their numbers inside
    // the text, so for them it goes along empty.
    SqlTable.SetSqlKey(sWhere, *Order, std::move(Args));
    SetFirstPageText(eReadModeSql, SqlTable);
    return;
  }

  // These offsets count within the key, not within the record: the segments of one key follow each
  // other without gaps, in the order CreateTable defines them. The mailbox checksum, at offset 12
  // of the record, therefore goes to offset 4 here.
  uint8_t* K = PKeyBuffer->Contents.data();
  switch (eKeyId) {
    case dbAddressPrimaryKey: TBtrRecBytes::PutI32(K, R.AddressId); break;
    case dbAddressCrcKey:
    case dbAddressCrcKeyExact:
      TBtrRecBytes::PutI32(K, R.DomainCrc);
      TBtrRecBytes::PutI32(K + 4, R.MailboxCrc);
      TBtrRecBytes::PutI32(K + 8, R.AddressCrc);
      break;
    case dbAddressFolderKey:
    case dbAddressFolderKeyExact:
      TBtrRecBytes::PutI32(K, R.FolderId);
      TBtrRecBytes::PutI32(K + 4, R.AddressId);
      break;
    case dbAddressPatternKey:
    case dbAddressPatternKeyExact: K[0] = static_cast<uint8_t>(R.AddressPattern); break;
    default: RaiseExceptionInvalidKeyId(eKeyId);
  }
}

// ---- conversions ----

void TBtrTableAddress::BuildFixedRec(const TDbDataAddress& D, TrBtrRecAddress& Rec) {
  // The reset leaves VLength at 0, and only BuildVariableRec fills it in. When the texts are
  // written too, the order must be this method, then BuildVariableRec, then Pack; calling this one
  // later would wipe the length.
  Rec = TrBtrRecAddress();
  Rec.AddressId = D.AddressId;
  Rec.FolderId = D.FolderId;
  Rec.DomainCrc = D.DomainCrc;
  Rec.MailboxCrc = D.MailboxCrc;
  Rec.AddressCrc = D.AddressCrc;
  Rec.MruDateTime = D.MruDateTime;
  Rec.FolderType = static_cast<uint8_t>(D.FolderType);
  Rec.IsPending = D.IsPending ? 1 : 0;
  Rec.AddressRule = static_cast<uint8_t>(D.AddressRule);
  Rec.AddressPattern = static_cast<uint8_t>(D.AddressPattern);
  Rec.IsDefaultAddress = D.IsDefaultAddress ? 1 : 0;
  Rec.IsObsoleteAddress = D.IsObsoleteAddress ? 1 : 0;
}

void TBtrTableAddress::BuildFixedData(const TrBtrRecAddress& Rec, TDbDataAddress& D) {
  // Only the fixed fields are replaced, so texts still in the object may belong to another row.
  // Clearing the flag makes Update refuse the object until a full read has set it again through
  // BuildVariableData.
  D.HasVData = false;
  D.AddressId = Rec.AddressId;
  D.FolderId = Rec.FolderId;
  D.DomainCrc = Rec.DomainCrc;
  D.MailboxCrc = Rec.MailboxCrc;
  D.AddressCrc = Rec.AddressCrc;
  D.MruDateTime = Rec.MruDateTime;
  D.FolderType = static_cast<TeZuFolderType>(Rec.FolderType);
  D.IsPending = Rec.IsPending != 0;
  D.AddressRule = static_cast<TeZuAddressRule>(Rec.AddressRule);
  D.AddressPattern = static_cast<TeZuAddressPattern>(Rec.AddressPattern);
  D.IsDefaultAddress = Rec.IsDefaultAddress != 0;
  D.IsObsoleteAddress = Rec.IsObsoleteAddress != 0;
  D.VLength = Rec.VLength;
}

void TBtrTableAddress::BuildVariableRec(TDbDataAddress& D, TrBtrRecAddress& Rec,
                                        std::unique_ptr<uint8_t[]>& pBuffer) {
  // The order name space, domain, mailbox is the stored field order, and BuildVariableData takes
  // the fields back by the same positions 0, 1 and 2. Changing it on one side would mix up the
  // texts of rows already stored.
  const std::array<std::string, C_VFields> aText = {
      StoredText(D.NameSpace), StoredText(D.Domain), StoredText(D.Mailbox)};
  const int32_t iLength = PackVariablePart(aText, pBuffer);
  Rec.VLength = iLength;
  // The row object gets the new length as well, so CalculateLength is right straight after a
  // write, without reading the row again.
  D.VLength = iLength;
}

void TBtrTableAddress::BuildVariableData(TDbDataAddress& D, const uint8_t* const* aFieldPointers,
                                         const uint16_t* aFieldLengths) {
  auto Text = [&](size_t I) { return AnsiFieldText(aFieldPointers, aFieldLengths, I); };
  // When the stored text part was found damaged the flag stays false, so a later Update raises
  // instead of writing the damaged texts back over the row.
  D.HasVData = !FVDataDamaged;
  D.NameSpace = Text(0);
  D.Domain = Text(1);
  D.Mailbox = Text(2);
}

// Shared by Update and UpdateFixed, so both keep the search columns in step with the blob. Aid is
// left out because it is what their WHERE selects by. An invalid pattern kind throws here, before
// any statement is run.
std::string TBtrTableAddress::KeyColumnValues(const TDbDataAddress& R) {
  return Format(
      "DcrcId1 = %d, McrcId2 = %d, AcrcId3 = %d, AFFId1 = %d, APId = \"%s\"",
      {R.DomainCrc, R.MailboxCrc, R.AddressCrc, R.FolderId, PatternText(R.AddressPattern)});
}

// ---- operations ----

namespace {

TDbWriteCounter GAddressWrites;

}  // namespace

uint64_t TBtrTableAddress::WriteCount() { return GAddressWrites.Value(); }

void TBtrTableAddress::Delete(bool bSql, bool bCorrectOffset) {
  // Counted before the write runs and whatever its outcome, so the number tells of attempts, not
  // of changed rows. A failed write makes a kept answer look outdated, which costs no more than a
  // fresh read.
  GAddressWrites.Note();
  TBtrCatalogTable::Delete(bSql, bCorrectOffset);
}

int32_t TBtrTableAddress::CalculateLength(TDbData& DataObject) {
  return TrBtrRecAddress::C_FixedLength + dynamic_cast<TDbDataAddress&>(DataObject).VLength;
}

void TBtrTableAddress::Add(TDbData& DataObject, TeDbKeyId eKeyId) {
  GAddressWrites.Note();
  TDbDataAddress& D = dynamic_cast<TDbDataAddress&>(DataObject);
  bSqlLogic = FIsSqlLogging;
  InitializeResultFlags();
  if (bSqlLogic) {
    TLumLog::WriteLogFileNoMax("");
    TraceStartup("TBtrTableAddress.Add");
    TLumLog::WriteLogFileNoMax(
        "TBtrTableAddress.Add; " + TraceStateText());
  }
  const int32_t iIdBefore = D.AddressId;
  SetKeyNumber(eKeyId);
  TrBtrRecAddress Rec;
  BuildFixedRec(D, Rec);
  std::unique_ptr<uint8_t[]> pBuffer;
  BuildVariableRec(D, Rec, pBuffer);
  std::array<uint8_t, TrBtrRecAddress::C_BufferLength> Record{};
  Rec.Pack(Record.data());

  if (FIsSqlEnabled) {
    // SQLite gives the next free id when NULL is inserted into an INTEGER PRIMARY KEY column. A
    // literal 0 would be stored as the id 0 instead.
    const std::string sId = D.AddressId == 0 ? std::string("NULL") : std::to_string(D.AddressId);
    // OR IGNORE turns a clash with an existing Aid into an insert that does nothing, rather than a
    // failed statement. The two placeholders stand for FField and VField.
    const std::string sQuery =
        "INSERT OR IGNORE INTO " + FTable + " VALUES ( " + sId + ", " +
        Format("%d, %d, %d, %d, ", {D.DomainCrc, D.MailboxCrc, D.AddressCrc, D.FolderId}) + "\"" +
        PatternText(D.AddressPattern) + "\"" + ", " + "?, ? " + ");";
    if (bSqlLogic) TLumLog::WriteLogFileNoMax("sQueryBlob: " + sQuery);
    DoAddVariable(sQuery, Record.data(), Rec.VLength, std::move(pBuffer));
  } else {
    DoAddVariable(Record.data(), Rec.VLength, std::move(pBuffer));
  }
  // The object's texts are now the stored ones, so it may go to Update without being read first. A
  // failed add leaves both the flag and the id as they were.
  if (FRawResult == 0) {
    D.HasVData = true;
    D.AddressId = AddedRowId(Record.data());
  }
  if (bSqlLogic)
    TLumLog::WriteLogFileNoMax(
        Format("TBtrTableAddress.Add; AddressId BEFORE add: %d; AddressId AFTER add: %d",
               {iIdBefore, D.AddressId}));
}

// The search values are taken from the same object that receives the result. When nothing is found
// or the read fails, the object keeps those values, so the caller must look at the result flags
// and not at the fields.
void TBtrTableAddress::Read2(TDbData& DataObject, TeDbKeyId eKeyId, TeDbReadMode eReadMode,
                             TeDbLockMode eLockMode, TeDbReadSql eReadModeSql,
                             TSQLiteTable& SqlTable) {
  TDbDataAddress& D = dynamic_cast<TDbDataAddress&>(DataObject);
  bSqlLogic = FIsSqlLogging;
  InitializeResultFlags();
  if (bSqlLogic)
    TLumLog::WriteLogFileNoMax(
        std::string("TBtrTableAddress.Read2; CatalogSqlDb.IsTransactionOpen: ") +
        BoolText(SqlTransactionOpen()) + "; eKeyId: '" + KeyIdText(eKeyId) + "'" +
        "; IsSqlEnabled: " + BoolText(FIsSqlEnabled) +
        Format("; eReadMode: %d; eReadModeSql: %d",
               {static_cast<int>(eReadMode), static_cast<int>(eReadModeSql)}));
  SetKeyBuffer(D, eKeyId, eReadMode, eReadModeSql, SqlTable);
  if (bSqlLogic)
    TLumLog::WriteLogFileNoMax(
        Format("Before Read2 DbData.AddressId: %d; DbData.FolderId: %d",
               {D.AddressId, D.FolderId}) +
        "; SqlTable.SqlWhereCondition: " + SqlTable.SqlWhereCondition() +
        "; SqlTable.SqlLimitOffsetCondition: " + SqlTable.SqlLimitOffsetCondition());

  std::array<uint8_t, TrBtrRecAddress::C_BufferLength> Record{};
  std::unique_ptr<uint8_t[]> OutBuffer;
  std::array<const uint8_t*, C_VFields> aPointers{};
  std::array<uint16_t, C_VFields> aLengths{};
  int32_t iSqlPrimaryKey = 0;
  ReadVariableRecord(eReadModeSql, iSqlPrimaryKey, Record.data(), eReadMode, eLockMode, OutBuffer,
                     aPointers, aLengths, SqlTable);
  if (FRawResult == 0) {
    BuildFixedData(TrBtrRecAddress::Unpack(Record.data()), D);
    BuildVariableData(D, aPointers.data(), aLengths.data());
    // The id inside the blob can be out of date: a row added with AddressId 0 was packed before
    // the database chose its id. If the database gave it 57, the record yields 0 and the column
    // 57, so the column has to win, and this line must come after BuildFixedData.
    if (FIsSqlEnabled) D.AddressId = iSqlPrimaryKey;
  }
  if (bSqlLogic)
    TLumLog::WriteLogFileNoMax(
        Format("TBtrTableAddress.Read2 After Read DbData.AddressId: %d; DbData.FolderId: %d",
               {D.AddressId, D.FolderId}));
}

// Works as Read2 does but fetches no texts. An object filled here can go to UpdateFixed, while
// Update would raise for it.
void TBtrTableAddress::ReadFixed2(TDbData& DataObject, TeDbKeyId eKeyId, TeDbReadMode eReadMode,
                                  TeDbLockMode eLockMode, TeDbReadSql eReadModeSql,
                                  TSQLiteTable& SqlTable) {
  TDbDataAddress& D = dynamic_cast<TDbDataAddress&>(DataObject);
  bSqlLogic = FIsSqlLogging;
  InitializeResultFlags();
  if (bSqlLogic) {
    TLumLog::WriteLogFileNoMax(
        std::string("TBtrTableAddress.ReadFixed2; CatalogSqlDb.IsTransactionOpen: ") +
        BoolText(SqlTransactionOpen()));
    TLumLog::WriteLogFileNoMax(
        Format("TBtrTableAddress.ReadFixed2 eReadMode: %d", {static_cast<int>(eReadMode)}));
  }
  SetKeyBuffer(D, eKeyId, eReadMode, eReadModeSql, SqlTable);

  std::array<uint8_t, TrBtrRecAddress::C_BufferLength> Record{};
  int32_t iSqlPrimaryKey = 0;
  ReadFixedRecord(eReadModeSql, iSqlPrimaryKey, Record.data(), eReadMode, eLockMode, SqlTable);
  if (FRawResult == 0) {
    BuildFixedData(TrBtrRecAddress::Unpack(Record.data()), D);
    // As in Read2, the id column replaces the copy unpacked from the blob.
    if (FIsSqlEnabled) D.AddressId = iSqlPrimaryKey;
  }
  if (bSqlLogic)
    TLumLog::WriteLogFileNoMax(
        Format("TBtrTableAddress.ReadFixed2 After Read DbData.AddressId: %d; DbData.FolderId: %d; "
               "DbData.AddressPattern: %d",
               {D.AddressId, D.FolderId, static_cast<int>(D.AddressPattern)}));
}

void TBtrTableAddress::Update(TDbData& DataObject, TeDbKeyId eKeyId) {
  GAddressWrites.Note();
  TDbDataAddress& D = dynamic_cast<TDbDataAddress&>(DataObject);
  bSqlLogic = FIsSqlLogging;
  InitializeResultFlags();
  if (bSqlLogic)
    TLumLog::WriteLogFileNoMax(
        std::string("TBtrTableAddress.Update; CatalogSqlDb.IsTransactionOpen: ") +
        BoolText(SqlTransactionOpen()));
  // Texts that were never read must not be written back as empty ones.
  if (!D.HasVData) RaiseExceptionNoVData();

  // Must be taken before BuildVariableRec, which overwrites D.VLength with the new length. If the
  // stored texts took 40 bytes and the new ones take 52, DoUpdateVariable needs both numbers, and
  // reading D.VLength later would give 52 twice.
  const int32_t iPrevVLength = D.VLength;
  SetKeyNumber(eKeyId);
  TrBtrRecAddress Rec;
  BuildFixedRec(D, Rec);
  std::unique_ptr<uint8_t[]> pBuffer;
  BuildVariableRec(D, Rec, pBuffer);
  std::array<uint8_t, TrBtrRecAddress::C_BufferLength> Record{};
  Rec.Pack(Record.data());

  if (FIsSqlEnabled) {
    const std::string sQuery = "UPDATE " + FTable + " SET " + KeyColumnValues(D) + ", " + "FField" +
                               " = ?, " + "VField" + " = ?" +
                               Format(" WHERE (AId = %d)", {D.AddressId}) + ";";
    if (bSqlLogic)
      TLumLog::WriteLogFileNoMax("TBtrTableAddress.Update sUpdateQueryBlob: " + sQuery);
    DoUpdateVariable(sQuery, Record.data(), Rec.VLength, iPrevVLength, std::move(pBuffer));
  } else {
    DoUpdateVariable(Record.data(), Rec.VLength, iPrevVLength, std::move(pBuffer));
  }
  if (bSqlLogic)
    TLumLog::WriteLogFileNoMax(
        Format("rRec.AddressId: %d; DbData.AddressId: %d", {Rec.AddressId, D.AddressId}));
}

// Needs no HasVData check, because the object's texts are neither packed nor written here. This
// makes it the update to use after ReadFixed2.
void TBtrTableAddress::UpdateFixed(TDbData& DataObject, TeDbKeyId eKeyId) {
  GAddressWrites.Note();
  TDbDataAddress& D = dynamic_cast<TDbDataAddress&>(DataObject);
  bSqlLogic = FIsSqlLogging;
  InitializeResultFlags();
  if (bSqlLogic)
    TLumLog::WriteLogFileNoMax(
        std::string("TBtrTableAddress.UpdateFixed; CatalogSqlDb.IsTransactionOpen: ") +
        BoolText(SqlTransactionOpen()));
  SetKeyNumber(eKeyId);
  TrBtrRecAddress Rec;
  BuildFixedRec(D, Rec);
  std::array<uint8_t, TrBtrRecAddress::C_BufferLength> Record{};
  Rec.Pack(Record.data());

  if (FIsSqlEnabled) {
    // The key columns go with the blob: the folder, checksum and pattern reads look at the
    // columns, not at FField, so a row moved to another folder must move in them too.
    const std::string sQuery = "UPDATE OR IGNORE " + FTable + " SET " + KeyColumnValues(D) + ", " +
                               "FField" + " = ?" + Format(" WHERE (AId = %d)", {D.AddressId}) + ";";
    DoUpdateFixed(sQuery, Record.data(), TrBtrRecAddress::C_FixedLength);
  } else {
    // Everything before VLength, so the stored variable part stays as it is.
    DoUpdateFixed(Record.data(), TrBtrRecAddress::C_FixedLength - 4);
  }
}

void TBtrTableAddress::FindAllByAddress2(TDbDataAddress& DataObject,
                                         std::vector<std::unique_ptr<TDbDataAddress>>& List) {
  FindAllByChecksums(DataObject, List, false);
}

void TBtrTableAddress::FindAllStoredByAddress(TDbDataAddress& DataObject,
                                              std::vector<std::unique_ptr<TDbDataAddress>>& List) {
  FindAllByChecksums(DataObject, List, true);
}

// Reads the first match and then steps on until the data ends or a checksum differs, adding a new
// row object for each hit. With ids 4 and 9 stored under the wanted checksums, the first read
// gives 4, the second 9, and the third ends the loop.
void TBtrTableAddress::FindAllByChecksums(TDbDataAddress& DataObject,
                                          std::vector<std::unique_ptr<TDbDataAddress>>& List,
                                          bool bWithTexts) {
  bSqlLogic = FIsSqlLogging;
  if (bSqlLogic)
    TLumLog::WriteLogFileNoMax(
        std::string("TBtrTableAddress.FindAllByAddress2; CatalogSqlDb.IsTransactionOpen: ") +
        BoolText(SqlTransactionOpen()));

  TSQLiteTable SqlTable;
  // A scratch row for the reads, so the caller's row keeps its values.
  TDbDataAddress Found;
  Found.Assign(DataObject);
  // In the SQL form the exact id keeps all three checksums in the WHERE whatever the read mode;
  // the plain id would widen to the domain checksum in any mode but equal. In the Btrieve form
  // both ids mean key 1.
  const TeDbKeyId eKeyId = FIsSqlEnabled ? dbAddressCrcKeyExact : dbAddressCrcKey;
  TeDbReadMode eReadMode = dbReadEqual;
  TeDbReadSql eReadModeSql = dbReadSqlFirst;
  if (FIsSqlEnabled) SetKeyBuffer(Found, eKeyId, dbReadGreaterOrEqual, dbReadSqlFirst, SqlTable);
  for (;;) {
    // The scan's statement reads whole rows either way: taking the texts from them costs no
    // further read.
    if (bWithTexts)
      Read2(Found, eKeyId, eReadMode, dbNoLock, eReadModeSql, SqlTable);
    else
      ReadFixed2(Found, eKeyId, eReadMode, dbNoLock, eReadModeSql, SqlTable);
    // A failed read ends the scan just as the end of the data does, and the rows found up to then
    // stay in List.
    if (GetEofNotFound() || FRawResult != 0) break;
    // Needed for the Btrieve form, where a next read simply moves along the key, past the last
    // match and on to the following address. In the SQL form the WHERE has already held back such
    // rows.
    if (Found.AddressCrc != DataObject.AddressCrc || Found.MailboxCrc != DataObject.MailboxCrc ||
        Found.DomainCrc != DataObject.DomainCrc)
      break;
    // The fixed fields as stored; the texts as stored or as the caller gave them.
    auto Row = std::make_unique<TDbDataAddress>();
    Row->Assign(Found);
    if (bWithTexts) {
      // Set after Assign, so that the flags describe this read and not the caller's object that
      // Found was copied from. Update will then accept the row only if its texts were read whole.
      Row->IsFromPatternCache = false;
      Row->HasVData = Found.HasVData;
    }
    // Set for both kinds of search: CalculateLength adds this value, and Update passes it on as
    // the previous length of the stored texts.
    Row->VLength = Found.VLength;
    List.push_back(std::move(Row));
    // Both modes have to change together, since SetKeyBuffer must leave the position alone from
    // the second read on. Otherwise each pass would start the search again and return the first
    // row without end.
    eReadMode = dbReadNext;
    eReadModeSql = dbReadSqlNext;
  }
}
