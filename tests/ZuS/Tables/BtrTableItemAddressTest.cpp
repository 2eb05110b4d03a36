/*
 * Exercises a SQLite-backed table of message-to-address links from two sides: through the table
 * class, and through raw SQL on the same database. The fixture creates and opens KIA.dat, rows go
 * in through Add, and the results of reads and scans are compared with the columns and blobs that
 * Stored fetches directly. MessageId and AddressCrc are kept twice on disk, in key columns for
 * searching and in the packed record, so both copies are checked. FRawResult reflects the latest
 * call and is therefore tested right after it.
 */
#include <gtest/gtest.h>

#include <string>
#include <typeinfo>
#include <vector>

#include "Lum/LumException.h"
#include "Zu/ZuGlobal.h"
#include "Zu/ZuUtils.h"
#include "ZuS/Db/DbVRec.h"
#include "ZuS/Db/SQLiteTable.h"
#include "ZuS/Tables/BtrTableItemAddress.h"
#include "tests/ZuS/Tables/TableTestSupport.h"

namespace {

TDbDataItemAddress MakeLink(int32_t MessageId, int32_t AddressCrc,
                            const std::string& Address = "anna@example.org") {
  TDbDataItemAddress L;
  L.MessageId = MessageId;
  L.AddressCrc = AddressCrc;
  L.NameSpace = "SMTP";
  L.Address = Address;
  return L;
}

struct TStoredLink {
  int64_t Id = 0, Crc = 0, MessageId = 0;
  TSQLiteBlob FField, VField;
};

// Reads one row past the table class. A missing row gives zero numbers and empty blobs instead of
// a failure, so callers notice it by comparing with a nonzero value.
TStoredLink Stored(int32_t Id) {
  TSQLiteUniTable T(*CatalogSqlDb,
                    "SELECT KIA_AId, KIA_Acrc, KIA_MId, FField, VField FROM \"KIA.dat\" "
                    "WHERE KIA_AId = ?",
                    {Id});
  TStoredLink S;
  if (T.Eof()) return S;
  S.Id = T.FieldAsInteger(0);
  S.Crc = T.FieldAsInteger(1);
  S.MessageId = T.FieldAsInteger(2);
  S.FField = T.FieldAsBlob(3);
  S.VField = T.FieldAsBlob(4);
  return S;
}

class TBtrTableItemAddressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(TBtrTableItemAddress::CreateTable(&Catalog.Session(), "KIA.dat", false));
    Catalog.OpenTable(Table, dbTableIdItemAddress);
  }

  // L is a copy: Table.Add writes the assigned id into it and the caller's row stays as it was.
  // EXPECT is used because ASSERT macros do not compile in a function that returns a value.
  int32_t Add(TDbDataItemAddress L) {
    Table.Add(L, dbItemAddressPrimaryKey);
    EXPECT_EQ(Table.FRawResult, 0);
    return L.AddressId;
  }

  std::vector<int32_t> Scan(TDbDataItemAddress Row, TeDbKeyId eKeyId, TeDbReadMode eReadMode,
                            bool bForward) {
    return ScanRows(Table, Row, eKeyId, eReadMode, bForward,
                    [](const TDbDataItemAddress& R) { return R.AddressId; });
  }


  // Declared before Table so that it is built first and destroyed last; the table is opened in
  // this catalog.
  TTableTestCatalog Catalog{"itemaddress"};
  TBtrTableItemAddress Table;
};

TEST_F(TBtrTableItemAddressTest, CreatesTableAndIndexesOnce) {
  const std::vector<std::u16string> Names = SchemaNames("KIA.dat");
  EXPECT_EQ(Names, (std::vector<std::u16string>{u"KIA.dat", u"KIA_AddressCrcKey",
                                                u"KIA_AddressMessageKey"}));
  EXPECT_EQ(CatalogSqlDb->GetTableValue("SELECT \"unique\" FROM pragma_index_list('KIA.dat') "
                                        "WHERE name = 'KIA_AddressMessageKey'"),
            1);
  // The row goes in before the second CreateTable, so finding it afterwards shows that a repeated
  // call keeps the existing content.
  const int32_t Id = Add(MakeLink(42, 7));
  EXPECT_TRUE(TBtrTableItemAddress::CreateTable(&Catalog.Session(), "KIA.dat", false));
  EXPECT_EQ(Stored(Id).Id, Id);

  // The close has to come last, because Stored and GetTableValue above work through CatalogSqlDb.
  CloseCatalogSqlDb();
  EXPECT_THROW(TBtrTableItemAddress::CreateTable(&Catalog.Session(), "KIA.dat", false), EDbError);
}

TEST_F(TBtrTableItemAddressTest, LinksRoundTripWithTheirTextsScrambledOnDisk) {
  // Two links of one message to the same address are two rows.
  TDbDataItemAddress L = MakeLink(42, -99, "b\xC3\xA4r@example.org");
  // Copied while AddressId is still unset. After the first Add the copy would carry the id of L
  // and ask for the same row.
  TDbDataItemAddress Twin = L;
  Table.Add(L, dbItemAddressPrimaryKey);
  ASSERT_EQ(Table.FRawResult, 0);
  Table.Add(Twin, dbItemAddressPrimaryKey);
  ASSERT_EQ(Table.FRawResult, 0);
  EXPECT_TRUE(L.HasVData);
  EXPECT_GT(L.AddressId, 0);
  EXPECT_GT(Twin.AddressId, L.AddressId);

  TStoredLink S = Stored(L.AddressId);
  EXPECT_EQ(S.Crc, -99);
  EXPECT_EQ(S.MessageId, 42);
  ASSERT_EQ(S.FField.size(), 23u);
  // The new id reaches the KIA_AId column and the caller's row but not the packed record, where it
  // stays 0. Message and checksum must agree in both places.
  TrBtrRecItemAddress Rec = TrBtrRecItemAddress::Unpack(S.FField.data());
  EXPECT_EQ(Rec.AddressId, 0) << "the record keeps the id the row was added with";
  EXPECT_EQ(Rec.MessageId, 42);
  EXPECT_EQ(Rec.AddressCrc, -99);

  TDbVRec VRec;
  // One slot for each text, in stored order: NameSpace, then Address. The comparisons use the
  // returned lengths, so no terminating zero is assumed.
  std::vector<const uint8_t*> P(2);
  std::vector<uint16_t> Len(2);
  VRec.SeparateFields("KIA.dat", S.VField.data(), int32_t(S.VField.size()), P, Len);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(P[0]), Len[0]), aEnDeCrypt("SMTP"));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(P[1]), Len[1]), aEnDeCrypt(L.Address));
  const std::string Blob(S.VField.begin(), S.VField.end());
  EXPECT_EQ(Blob.find("example"), std::string::npos);

  TDbDataItemAddress R;
  R.AddressId = L.AddressId;
  TSQLiteTable Cursor;
  Table.Read2(R, dbItemAddressPrimaryKey, dbReadEqual, dbNoLock, dbReadSqlFirst, Cursor);
  ASSERT_EQ(Table.FRawResult, 0);
  EXPECT_EQ(R.AddressId, L.AddressId) << "the id comes from KIA_AId";
  EXPECT_EQ(R.MessageId, 42);
  EXPECT_EQ(R.AddressCrc, -99);
  EXPECT_EQ(R.NameSpace, "SMTP");
  EXPECT_EQ(R.Address, L.Address);
  EXPECT_TRUE(R.HasVData);
  EXPECT_EQ(Table.CalculateLength(R), 23 + int32_t(S.VField.size()));
}

TEST_F(TBtrTableItemAddressTest, ReadsByEveryKeyInBothDirections) {
  const int32_t L1 = Add(MakeLink(42, 30));
  const int32_t L2 = Add(MakeLink(43, 10));
  const int32_t L3 = Add(MakeLink(42, 20));
  const int32_t L4 = Add(MakeLink(44, 20));
  const int32_t L5 = Add(MakeLink(42, 5));

  auto Key = [](int32_t Id, int32_t MessageId, int32_t Crc) {
    TDbDataItemAddress K = MakeLink(MessageId, Crc);
    K.AddressId = Id;
    return K;
  };
  struct Case {
    TDbDataItemAddress Key;
    TeDbKeyId eKeyId;
    TeDbReadMode eReadMode;
    std::vector<int32_t> Ids;
    const char* Why;
  };
  // With the message key, the mode decides how much of the key counts. Key(L3, 42, 0) with
  // dbReadEqual matches message and id, giving L3 alone. With dbReadGreaterOrEqual the id is
  // ignored and the message must still be equal: L1, L3 and L5 are found, but not L2 of message 43
  // or L4 of message 44.
  const Case Cases[] = {
      {Key(L2, 0, 0), dbItemAddressPrimaryKey, dbReadEqual, {L2}, "one link"},
      {Key(L3, 0, 0),
       dbItemAddressPrimaryKey,
       dbReadGreaterOrEqual,
       {L3, L4, L5},
       "ids from the given one on"},
      {Key(0, 0, 20), dbItemAddressCrcKey, dbReadEqual, {L3, L4}, "one checksum"},
      {Key(0, 0, 11),
       dbItemAddressCrcKey,
       dbReadGreaterOrEqual,
       {L3, L4, L1},
       "from the first checksum at least the given one, in checksum order"},
      {Key(L3, 42, 0), dbItemAddressMessageKey, dbReadEqual, {L3}, "message and id"},
      {Key(L3, 42, 0),
       dbItemAddressMessageKey,
       dbReadGreaterOrEqual,
       {L1, L3, L5},
       "every link of the message"},
      {Key(0, 45, 0), dbItemAddressMessageKey, dbReadGreaterOrEqual, {}, "no links"},
  };
  for (const Case& C : Cases) {
    EXPECT_EQ(Scan(C.Key, C.eKeyId, C.eReadMode, true), C.Ids) << C.Why << " (forward)";
    std::vector<int32_t> Back(C.Ids.rbegin(), C.Ids.rend());
    EXPECT_EQ(Scan(C.Key, C.eKeyId, C.eReadMode, false), Back) << C.Why << " (backward)";
  }
}

TEST_F(TBtrTableItemAddressTest, UpdatesMoveTheLinkInRecordAndKeyColumns) {
  const int32_t Id = Add(MakeLink(42, 7, "old@example.org"));
  TSQLiteTable Cursor;
  TDbDataItemAddress R;
  R.AddressId = Id;
  // The fixed read leaves HasVData false. Update writes the texts as well and so refuses this row,
  // while UpdateFixed writes just the record and the key columns.
  Table.ReadFixed2(R, dbItemAddressPrimaryKey, dbReadEqual, dbNoLock, dbReadSqlFirst, Cursor);
  ASSERT_EQ(Table.FRawResult, 0);
  EXPECT_FALSE(R.HasVData);
  EXPECT_THROW(Table.Update(R, dbItemAddressPrimaryKey), ELumException)
      << "texts never read are not written back";

  R.MessageId = 50;
  R.AddressCrc = 8;
  Table.UpdateFixed(R, dbItemAddressPrimaryKey);
  ASSERT_EQ(Table.FRawResult, 0);
  TStoredLink S = Stored(Id);
  EXPECT_EQ(S.MessageId, 50);
  EXPECT_EQ(S.Crc, 8);
  EXPECT_EQ(TrBtrRecItemAddress::Unpack(S.FField.data()).MessageId, 50);
  EXPECT_EQ(Scan(MakeLink(50, 0), dbItemAddressMessageKey, dbReadGreaterOrEqual, true),
            std::vector<int32_t>{Id});

  TDbDataItemAddress Full;
  Full.AddressId = Id;
  Table.Read2(Full, dbItemAddressPrimaryKey, dbReadEqual, dbNoLock, dbReadSqlFirst, Cursor);
  EXPECT_EQ(Full.Address, "old@example.org") << "a fixed update keeps the texts";
  Full.Address = "new@example.org";
  Full.MessageId = 51;
  Table.Update(Full, dbItemAddressPrimaryKey);
  ASSERT_EQ(Table.FRawResult, 0);
  EXPECT_EQ(Stored(Id).MessageId, 51);
  TDbDataItemAddress Back;
  Back.AddressId = Id;
  Table.Read2(Back, dbItemAddressPrimaryKey, dbReadEqual, dbNoLock, dbReadSqlFirst, Cursor);
  EXPECT_EQ(Back.Address, "new@example.org");
  EXPECT_EQ(Back.MessageId, 51);
}

TEST_F(TBtrTableItemAddressTest, WritesTheWhereAndPageTextsOfEachKey) {
  TDbDataItemAddress K = MakeLink(42, -7);
  K.AddressId = 4;
  struct Case {
    TeDbKeyId eKeyId;
    TeDbReadMode eReadMode;
    const char* Where;
  };
  // The texts are compared exactly, trailing blanks included. On the primary key dbReadFirst turns
  // into >=, whereas dbReadLast on the message key keeps the message equality and drops the id.
  const Case Cases[] = {
      {dbItemAddressPrimaryKey, dbReadEqual, " WHERE (KIA_AId = 4)"},
      {dbItemAddressPrimaryKey, dbReadFirst, " WHERE (KIA_AId >= 4)"},
      {dbItemAddressCrcKey, dbReadEqual, " WHERE (KIA_Acrc = -7)"},
      {dbItemAddressCrcKey, dbReadGreaterOrEqual, " WHERE (KIA_Acrc >= -7) "},
      {dbItemAddressMessageKey, dbReadEqual, " WHERE (KIA_MId = 42) AND (KIA_AId = 4) "},
      {dbItemAddressMessageKey, dbReadLast, " WHERE (KIA_MId = 42) "},
  };
  for (const Case& C : Cases) {
    TSQLiteTable Cursor;
    // SetKeyBuffer fills in the cursor's clauses. A first read is limited to a page of 500 rows, a
    // last read has no limit clause.
    Table.SetKeyBuffer(K, C.eKeyId, C.eReadMode, dbReadSqlFirst, Cursor);
    EXPECT_EQ(Cursor.SqlWhereCondition(), C.Where) << int(C.eKeyId) << "/" << int(C.eReadMode);
    EXPECT_EQ(Cursor.SqlLimitOffsetCondition(), " LIMIT 500 OFFSET 0");
    Table.SetKeyBuffer(K, C.eKeyId, C.eReadMode, dbReadSqlLast, Cursor);
    EXPECT_EQ(Cursor.SqlLimitOffsetCondition(), "");
  }
}

TEST_F(TBtrTableItemAddressTest, TracesItsStatementsWhenFullLoggingIsOn) {
  // Declared before Logged, so logging is on when that table is opened and ends after it is gone.
  TFullLogging Logging;
  TBtrTableItemAddress Logged;
  Catalog.OpenTable(Logged, dbTableIdItemAddress);
  TDbDataItemAddress L = MakeLink(42, 7);
  Logged.Add(L, dbItemAddressPrimaryKey);
  ASSERT_EQ(Logged.FRawResult, 0);
  TSQLiteTable Cursor;
  Logged.Read2(L, dbItemAddressPrimaryKey, dbReadEqual, dbNoLock, dbReadSqlFirst, Cursor);
  Logged.ReadFixed2(L, dbItemAddressPrimaryKey, dbReadEqual, dbNoLock, dbReadSqlFirst, Cursor);
  L.MessageId = 43;
  Logged.UpdateFixed(L, dbItemAddressPrimaryKey);
  // Update needs this flag, and the latest read was a fixed one.
  L.HasVData = true;
  Logged.Update(L, dbItemAddressPrimaryKey);

  const std::string Log = FullLog();
  const std::string Id = std::to_string(L.AddressId);
  // The first element is an explicit std::string because the braced list needs one common element
  // type. Key columns are logged as literal numbers and blobs as ?; the NULL in the INSERT lets
  // SQLite assign the id.
  for (const std::string& Statement : {
           std::string("INSERT OR IGNORE INTO \"KIA.dat\" VALUES ( NULL, 7, 42, ?, ? );"),
           "UPDATE \"KIA.dat\" SET KIA_Acrc = 7, KIA_MId = 43, FField = ? WHERE (KIA_AId = " + Id +
               ");",
           "UPDATE \"KIA.dat\" SET KIA_Acrc = 7, KIA_MId = 43, FField = ?, VField = ? WHERE "
           "(KIA_AId = " +
               Id + ");",
       })
    EXPECT_NE(Log.find(Statement), std::string::npos) << Statement;
}

TEST_F(TBtrTableItemAddressTest, RefusesOtherKeysAndRowClasses) {
  TDbDataItemAddress L;
  TSQLiteTable Cursor;
  EXPECT_THROW(Table.Read2(L, dbAddressPrimaryKey, dbReadEqual, dbNoLock, dbReadSqlFirst, Cursor),
               ELumException);
  TDbDataAddress Other;
  // Either row class compiles here, so a mismatch shows up at run time, as the exception a failed
  // reference dynamic_cast throws.
  EXPECT_THROW(Table.Add(Other, dbItemAddressPrimaryKey), std::bad_cast);
}

}  // namespace
