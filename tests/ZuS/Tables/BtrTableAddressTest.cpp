/*
 * Checks the address table over a SQLite catalog: its creation, the division of a row into key
 * columns, a fixed record and a blob of scrambled texts, and the reads, updates and SQL texts
 * built on them. Rows are written through the table class and then checked either through it, with
 * a cursor, or by Stored, which queries the columns directly, so that a mistake made alike in
 * writing and reading still shows. The fixture gives each test a new catalog with an empty, opened
 * table. After a call on the table, FRawResult tells whether it succeeded, with 0 for success.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "Lum/LumException.h"
#include "Zu/ZuGlobal.h"
#include "Zu/ZuUtils.h"
#include "ZuS/Db/DbVRec.h"
#include "ZuS/Db/SQLiteTable.h"
#include "ZuS/Tables/BtrTableAddress.h"
#include "tests/ZuS/Tables/TableTestSupport.h"

namespace {

// The values a cursor's WHERE text binds (integers only), in order.
std::vector<int64_t> BoundValues(const TSQLiteTable& Cursor) {
  // An argument that is not an integer is listed as INT64_MIN instead of being skipped, so an
  // unexpected text or blob argument makes the comparison fail.
  std::vector<int64_t> Values;
  for (const TSQLiteArg& A : Cursor.SqlKeyArgs())
    Values.push_back(A.FKind == TSQLiteArg::akInt ? A.FInt : INT64_MIN);
  return Values;
}

TDbDataAddress MakeAddress(int32_t FolderId, int32_t DomainCrc, int32_t MailboxCrc,
                           int32_t AddressCrc, TeZuAddressPattern ePattern,
                           const std::string& Mailbox = "info",
                           const std::string& Domain = "@example.org") {
  // The checksums are plain numbers chosen by the test, not computed from the texts. Rows can thus
  // share a key while their texts differ, or the reverse. AddressId is left at its default, so
  // that adding the row gives it a new id.
  TDbDataAddress A;
  A.FolderId = FolderId;
  A.DomainCrc = DomainCrc;
  A.MailboxCrc = MailboxCrc;
  A.AddressCrc = AddressCrc;
  A.AddressPattern = ePattern;
  A.NameSpace = "SMTP";
  A.Domain = Domain;
  A.Mailbox = Mailbox;
  return A;
}

// The defaults also serve as the answer for a missing row: its Aid stays 0, which differs from the
// ids the tests get from Add.
struct TStoredAddress {
  int64_t Aid = 0, Dcrc = 0, Mcrc = 0, Acrc = 0, Folder = 0;
  std::string Pattern;
  TSQLiteBlob FField, VField;
};

// The row as SQLite holds it, read past the table class.
TStoredAddress Stored(int32_t AddressId) {
  // The column list fixes the field numbers read below; a column added in the middle shifts them.
  TSQLiteUniTable T(*CatalogSqlDb,
                    "SELECT Aid, DcrcId1, McrcId2, AcrcId3, AFFId1, APId, FField, VField "
                    "FROM \"KAD.dat\" WHERE Aid = ?",
                    {AddressId});
  TStoredAddress S;
  if (T.Eof()) return S;
  S.Aid = T.FieldAsInteger(0);
  S.Dcrc = T.FieldAsInteger(1);
  S.Mcrc = T.FieldAsInteger(2);
  S.Acrc = T.FieldAsInteger(3);
  S.Folder = T.FieldAsInteger(4);
  S.Pattern = T.FieldAsBlobText(5);
  S.FField = T.FieldAsBlob(6);
  S.VField = T.FieldAsBlob(7);
  return S;
}

class TBtrTableAddressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(TBtrTableAddress::CreateTable(&Catalog.Session(), "KAD.dat", false));
    Catalog.OpenTable(Table, dbTableIdAddress);
  }

  // Takes the row by value: the new id is written into this copy and returned, and the caller's
  // row keeps its id. It uses EXPECT because a gtest ASSERT cannot be used in a function that
  // returns a value.
  int32_t Add(TDbDataAddress A) {
    Table.Add(A, dbAddressPrimaryKey);
    EXPECT_EQ(Table.FRawResult, 0);
    return A.AddressId;
  }

  // Every row a scan by the key finds: forward from the first read, or backward from the
  // last, as a caller pages through them.
  std::vector<int32_t> Scan(TDbDataAddress Key, TeDbKeyId eKeyId, TeDbReadMode eReadMode,
                            bool bForward) {
    // Returns ids and not rows, so that an expected scan is a plain list which also states the
    // order.
    return ScanRows(Table, Key, eKeyId, eReadMode, bForward,
                    [](const TDbDataAddress& Row) { return Row.AddressId; });
  }

  // Declared before Table, and so destroyed after it: the table object goes while the catalog it
  // was opened in still exists.
  TTableTestCatalog Catalog{"address"};
  TBtrTableAddress Table;
};

TEST_F(TBtrTableAddressTest, CreatesTableAndIndexesOnceAndRaisesWhenItCannot) {
  // The table and its three indexes are compared as one complete list, so an extra index fails the
  // test as well as a missing one.
  const std::vector<std::u16string> Names = SchemaNames("KAD.dat");
  EXPECT_EQ(Names,
            (std::vector<std::u16string>{u"KAD.dat", u"KAD_dbAddressCrcKey",
                                         u"KAD_dbAddressFolderKey", u"KAD_dbAddressPatternKey"}));
  EXPECT_EQ(CatalogSqlDb->GetTableValue("SELECT \"unique\" FROM pragma_index_list('KAD.dat') "
                                        "WHERE name = 'KAD_dbAddressFolderKey'"),
            1);

  // A second creation finds the table and leaves its rows alone.
  const int32_t Id = Add(MakeAddress(10, 1, 2, 3, zuNoAddressPattern));
  EXPECT_TRUE(TBtrTableAddress::CreateTable(&Catalog.Session(), "KAD.dat", false));
  EXPECT_EQ(Stored(Id).Aid, Id);

  // Inside the caller's transaction the creation neither commits nor ends it.
  CatalogSqlDb->ExecSQL("DROP TABLE \"KAD.dat\"");
  CatalogSqlDb->BeginTransaction();
  EXPECT_TRUE(TBtrTableAddress::CreateTable(&Catalog.Session(), "KAD.dat", false));
  EXPECT_TRUE(CatalogSqlDb->IsTransactionOpen());
  CatalogSqlDb->Rollback();
  // SQLite can roll back the creation of a table. Had CreateTable committed on its own, the table
  // would still be here after the rollback.
  EXPECT_FALSE(CatalogSqlDb->TableExists("KAD.dat"));

  // An index name taken by another table makes the creation fail part way: it raises and
  // leaves no table without its indexes behind.
  CatalogSqlDb->ExecSQL("CREATE TABLE Other ( x INTEGER )");
  // Index names are shared by the whole SQLite database, and an index can be created only once its
  // table exists. The clash therefore comes when KAD.dat has already been made, and the check
  // below shows that the table was taken back.
  CatalogSqlDb->ExecSQL("CREATE INDEX KAD_dbAddressPatternKey ON Other ( x )");
  EXPECT_THROW(TBtrTableAddress::CreateTable(&Catalog.Session(), "KAD.dat", false), EDbError);
  EXPECT_FALSE(CatalogSqlDb->TableExists("KAD.dat"));

  // With no catalog connection the creation raises as well, rather than returning false.
  CloseCatalogSqlDb();
  EXPECT_THROW(TBtrTableAddress::CreateTable(&Catalog.Session(), "KAD.dat", false), EDbError);
}

TEST_F(TBtrTableAddressTest, RowRoundTripsWithItsTextsScrambledOnDisk) {
  // Negative checksums show that the sign survives, the mailbox holds a two-byte UTF-8 character,
  // and the empty domain leaves a gap between two stored texts.
  TDbDataAddress A = MakeAddress(74, -5, 6, -7, zuPatternNameWildcard, "j\xC3\xBCrgen.m", "");
  // The fraction .625 is five eighths, which a double holds exactly, so the value read back can be
  // compared with plain equality.
  A.MruDateTime = 45321.625;
  A.FolderType = zuCorrespCurrentSystemFolder;
  A.IsPending = true;
  A.AddressRule = zuAddressRuleSubscription;
  A.IsDefaultAddress = true;
  A.IsObsoleteAddress = true;
  A.NameSpace = "SMTP";
  // Calls the table directly, since the fixture's Add works on a copy and the id and HasVData set
  // by the call are needed here.
  Table.Add(A, dbAddressPrimaryKey);
  ASSERT_EQ(Table.FRawResult, 0);
  EXPECT_TRUE(A.HasVData);
  ASSERT_GT(A.AddressId, 0) << "a row added with id 0 gets the next row id";

  TStoredAddress S = Stored(A.AddressId);
  EXPECT_EQ(S.Dcrc, -5);
  EXPECT_EQ(S.Mcrc, 6);
  EXPECT_EQ(S.Acrc, -7);
  EXPECT_EQ(S.Folder, 74);
  // The pattern is stored twice: as a text in this column, which the pattern key filters and sorts
  // by, and as a number in byte 31 of the fixed record.
  EXPECT_EQ(S.Pattern, "Name pattern");
  ASSERT_EQ(S.FField.size(), 44u);
  // The fixed record keeps the id the row had when it was written: 0.
  EXPECT_EQ(TrBtrRecAddress::Unpack(S.FField.data()).AddressId, 0);
  EXPECT_EQ(S.FField[31], zuPatternNameWildcard);

  // The texts are stored complemented; an empty text is an absent field.
  TDbVRec VRec;
  // One pointer and one length for each of the three texts, in the order NameSpace, Domain,
  // Mailbox. The absent domain keeps its place, so the mailbox is still field 2.
  std::vector<const uint8_t*> P(3);
  std::vector<uint16_t> L(3);
  VRec.SeparateFields("KAD.dat", S.VField.data(), int32_t(S.VField.size()), P, L);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(P[0]), L[0]), aEnDeCrypt("SMTP"));
  EXPECT_FALSE(VRec.BitSet(1)) << "empty Domain";
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(P[2]), L[2]), aEnDeCrypt(A.Mailbox));
  const std::string Blob(S.VField.begin(), S.VField.end());
  EXPECT_EQ(Blob.find(A.Mailbox), std::string::npos) << "the plain text is not on disk";

  // A fresh row with nothing but the id set, so that the other values checked below must come from
  // the read.
  TDbDataAddress R;
  R.AddressId = A.AddressId;
  TSQLiteTable Cursor;
  Table.Read2(R, dbAddressPrimaryKey, dbReadEqual, dbNoLock, dbReadSqlFirst, Cursor);
  ASSERT_EQ(Table.FRawResult, 0);
  EXPECT_EQ(R.AddressId, A.AddressId) << "the id comes from the Aid column";
  EXPECT_EQ(R.FolderId, 74);
  EXPECT_EQ(R.DomainCrc, -5);
  EXPECT_EQ(R.MailboxCrc, 6);
  EXPECT_EQ(R.AddressCrc, -7);
  EXPECT_EQ(R.MruDateTime, 45321.625);
  EXPECT_EQ(R.FolderType, zuCorrespCurrentSystemFolder);
  EXPECT_TRUE(R.IsPending);
  EXPECT_EQ(R.AddressRule, zuAddressRuleSubscription);
  EXPECT_EQ(R.AddressPattern, zuPatternNameWildcard);
  EXPECT_TRUE(R.IsDefaultAddress);
  EXPECT_TRUE(R.IsObsoleteAddress);
  EXPECT_EQ(R.NameSpace, "SMTP");
  EXPECT_EQ(R.Domain, "");
  EXPECT_EQ(R.Mailbox, A.Mailbox);
  EXPECT_TRUE(R.HasVData);
  EXPECT_EQ(R.VLength, int32_t(S.VField.size()));

  // Three 10-byte texts: count byte, presence byte, three length words and the bytes.
  TDbDataAddress Ten = MakeAddress(1, 1, 1, 1, zuNoAddressPattern, "0123456789", "@abcdefghi");
  Ten.NameSpace = "ABCDEFGHIJ";
  Table.Add(Ten, dbAddressPrimaryKey);
  // The 44 bytes of the fixed record count too: 44 + 2 + 36 makes 82.
  EXPECT_EQ(Table.CalculateLength(Ten), 44 + 2 + 3 * (2 + 10));
}

TEST_F(TBtrTableAddressTest, ReadsByEveryKeyInBothDirections) {
  // Ids rise in the order of adding. A1 and A4 share all three checksums but lie in different
  // folders, A2 differs from A1 in the address checksum, A3 in the mailbox and address ones, and
  // A5 in the domain one, so each wrongly widened or narrowed key selects a different set.
  const int32_t A1 = Add(MakeAddress(10, 1, 2, 3, zuNoAddressPattern));
  const int32_t A2 = Add(MakeAddress(10, 1, 2, 4, zuPatternName));
  const int32_t A3 = Add(MakeAddress(20, 1, 5, 6, zuPatternDomain));
  const int32_t A4 = Add(MakeAddress(20, 1, 2, 3, zuNoAddressPattern));
  const int32_t A5 = Add(MakeAddress(30, 7, 2, 3, zuPatternMailboxWildcard));

  auto Key = [](int32_t Id, int32_t Folder, int32_t D, int32_t M, int32_t A) {
    TDbDataAddress K = MakeAddress(Folder, D, M, A, zuNoAddressPattern);
    K.AddressId = Id;
    return K;
  };
  struct Case {
    TDbDataAddress Key;
    TeDbKeyId eKeyId;
    TeDbReadMode eReadMode;
    std::vector<int32_t> Ids;
    const char* Why;
  };
  // The same key value can select different rows by read mode: an equal read uses all its parts,
  // while a greater-or-equal read by the plain checksum or folder key keeps just the first part.
  // The pattern scans leave out A1 and A4, which were added without a pattern.
  const Case Cases[] = {
      {Key(A3, 0, 0, 0, 0), dbAddressPrimaryKey, dbReadEqual, {A3}, "one id"},
      {Key(A3, 0, 0, 0, 0),
       dbAddressPrimaryKey,
       dbReadGreaterOrEqual,
       {A3, A4, A5},
       "ids from the given one on"},
      {Key(0, 0, 1, 2, 3), dbAddressCrcKey, dbReadEqual, {A1, A4}, "all three checksums"},
      {Key(0, 0, 1, 2, 3),
       dbAddressCrcKey,
       dbReadGreaterOrEqual,
       {A1, A2, A3, A4},
       "widened to the domain checksum"},
      {Key(0, 0, 1, 2, 3),
       dbAddressCrcKeyExact,
       dbReadGreaterOrEqual,
       {A1, A4},
       "the exact key keeps all three"},
      {Key(A4, 20, 0, 0, 0), dbAddressFolderKey, dbReadEqual, {A4}, "folder and id"},
      {Key(A4, 20, 0, 0, 0),
       dbAddressFolderKey,
       dbReadGreaterOrEqual,
       {A3, A4},
       "every row of the folder"},
      {Key(A4, 20, 0, 0, 0),
       dbAddressFolderKeyExact,
       dbReadGreaterOrEqual,
       {A4},
       "the exact key keeps folder and id"},
      {Key(0, 0, 0, 0, 0),
       dbAddressPatternKey,
       dbReadFirst,
       {A5, A3, A2},
       "every pattern row, in pattern-text order, whatever the row holds"},
      {Key(0, 0, 0, 0, 0),
       dbAddressPatternKeyExact,
       dbReadEqual,
       {A5, A3, A2},
       "the exact pattern key selects the same rows"},
      {Key(99, 0, 0, 0, 0), dbAddressPrimaryKey, dbReadEqual, {}, "no such id"},
  };
  for (const Case& C : Cases) {
    EXPECT_EQ(Scan(C.Key, C.eKeyId, C.eReadMode, true), C.Ids) << C.Why << " (forward)";
    // A backward scan must give exactly the forward list reversed, so each case states its rows
    // once; the empty list covers the missing id in both directions.
    std::vector<int32_t> Back(C.Ids.rbegin(), C.Ids.rend());
    EXPECT_EQ(Scan(C.Key, C.eKeyId, C.eReadMode, false), Back) << C.Why << " (backward)";
  }
}

TEST_F(TBtrTableAddressTest, UpdateFixedMovesTheRowToItsNewFolderAndKeys) {
  const int32_t Id = Add(MakeAddress(10, 1, 2, 3, zuNoAddressPattern, "old"));
  TDbDataAddress R;
  R.AddressId = Id;
  TSQLiteTable Cursor;
  Table.ReadFixed2(R, dbAddressPrimaryKey, dbReadEqual, dbNoLock, dbReadSqlFirst, Cursor);
  ASSERT_EQ(Table.FRawResult, 0);
  EXPECT_FALSE(R.HasVData);
  EXPECT_TRUE(R.Mailbox.empty()) << "a fixed read leaves the texts alone";

  // Changes all the key columns at once, so that each index has to follow the row.
  R.FolderId = 20;
  R.DomainCrc = 11;
  R.MailboxCrc = 12;
  R.AddressCrc = 13;
  R.AddressPattern = zuPatternDomain;
  R.IsPending = true;
  // The folder key is passed although the row already carries the new folder 20, which nothing
  // stored has yet. The update still finds its row, so it must go by the row's id and not by the
  // new folder.
  Table.UpdateFixed(R, dbAddressFolderKey);
  ASSERT_EQ(Table.FRawResult, 0);

  // The scan key has address id 0. That does no harm here, because this read mode selects by
  // folder alone; an equal read would ask for id 0 as well and find nothing.
  EXPECT_EQ(Scan(MakeAddress(20, 0, 0, 0, zuNoAddressPattern), dbAddressFolderKey,
                 dbReadGreaterOrEqual, true),
            std::vector<int32_t>{Id});
  EXPECT_TRUE(Scan(MakeAddress(10, 0, 0, 0, zuNoAddressPattern), dbAddressFolderKey,
                   dbReadGreaterOrEqual, true)
                  .empty())
      << "nothing is left under the old folder";
  EXPECT_EQ(
      Scan(MakeAddress(0, 11, 12, 13, zuNoAddressPattern), dbAddressCrcKey, dbReadEqual, true),
      std::vector<int32_t>{Id});
  EXPECT_EQ(
      Scan(MakeAddress(0, 0, 0, 0, zuNoAddressPattern), dbAddressPatternKey, dbReadFirst, true),
      std::vector<int32_t>{Id});

  // Read into a new row, so the mailbox checked below is the stored one and not a value left from
  // before.
  TDbDataAddress Full;
  Full.AddressId = Id;
  Table.Read2(Full, dbAddressPrimaryKey, dbReadEqual, dbNoLock, dbReadSqlFirst, Cursor);
  ASSERT_EQ(Table.FRawResult, 0);
  EXPECT_EQ(Full.FolderId, 20);
  EXPECT_TRUE(Full.IsPending);
  EXPECT_EQ(Full.Mailbox, "old") << "the stored texts stay";
}

TEST_F(TBtrTableAddressTest, UpdateWritesTextsOnlyForARowThatReadThem) {
  const int32_t Id = Add(MakeAddress(10, 1, 2, 3, zuNoAddressPattern, "old"));
  TSQLiteTable Cursor;
  TDbDataAddress Fixed;
  Fixed.AddressId = Id;
  Table.ReadFixed2(Fixed, dbAddressPrimaryKey, dbReadEqual, dbNoLock, dbReadSqlFirst, Cursor);
  // A row from a fixed read has no texts, and a full update writes the text blob too. Without this
  // refusal the empty texts would replace the stored ones.
  EXPECT_THROW(Table.Update(Fixed, dbAddressPrimaryKey), ELumException);
  EXPECT_EQ(Scan(MakeAddress(0, 1, 2, 3, zuNoAddressPattern), dbAddressCrcKey, dbReadEqual, true),
            std::vector<int32_t>{Id});

  TDbDataAddress R;
  R.AddressId = Id;
  // The full read sets HasVData, which is what allows the Update below to write the texts.
  Table.Read2(R, dbAddressPrimaryKey, dbReadEqual, dbNoLock, dbReadSqlFirst, Cursor);
  R.Mailbox = "new";
  R.FolderId = 30;
  R.AddressPattern = zuPatternName;
  Table.Update(R, dbAddressPrimaryKey);
  ASSERT_EQ(Table.FRawResult, 0);

  TStoredAddress S = Stored(Id);
  EXPECT_EQ(S.Folder, 30);
  EXPECT_EQ(S.Pattern, "Name");
  // Add wrote the record while the id was still 0, so until a full update the Aid column is the
  // place to take the id from.
  EXPECT_EQ(TrBtrRecAddress::Unpack(S.FField.data()).AddressId, Id)
      << "a full update writes the row's real id into the record";
  TDbDataAddress Back;
  Back.AddressId = Id;
  Table.Read2(Back, dbAddressPrimaryKey, dbReadEqual, dbNoLock, dbReadSqlFirst, Cursor);
  EXPECT_EQ(Back.Mailbox, "new");
}

TEST_F(TBtrTableAddressTest, AddingAnExistingIdAddsNothingAndKeepsTheRowsId) {
  const int32_t Id = Add(MakeAddress(10, 1, 2, 3, zuNoAddressPattern, "first"));
  TDbDataAddress Again = MakeAddress(20, 4, 5, 6, zuNoAddressPattern, "second");
  // Setting the id by hand makes the insert clash with the stored primary key instead of asking
  // for a new one.
  Again.AddressId = Id;
  Table.Add(Again, dbAddressPrimaryKey);
  // The clash is reported in two ways, by this flag and by a result other than 0, and does not
  // raise. A caller has to look at one of them.
  EXPECT_TRUE(Table.FAlreadyExists);
  EXPECT_NE(Table.FRawResult, 0);
  EXPECT_EQ(Again.AddressId, Id);
  // Left false, so the copy that was not stored cannot be passed to Update and overwrite the
  // existing row's texts.
  EXPECT_FALSE(Again.HasVData);
  EXPECT_EQ(Stored(Id).Folder, 10) << "the stored row is unchanged";
}

TEST_F(TBtrTableAddressTest, FindAllByAddressListsEveryRowOfTheChecksums) {
  std::vector<std::unique_ptr<TDbDataAddress>> List;
  // The list starts with an entry of its own to show that found rows are appended and that
  // existing entries stay where they are.
  List.push_back(std::make_unique<TDbDataAddress>());
  TDbDataAddress Probe = MakeAddress(0, 1, 2, 3, zuNoAddressPattern, "probe", "@probe.org");
  Table.FindAllByAddress2(Probe, List);
  EXPECT_EQ(List.size(), 1u) << "no stored row: the list is unchanged";

  const int32_t A1 = Add(MakeAddress(10, 1, 2, 3, zuNoAddressPattern, "stored"));
  Add(MakeAddress(10, 1, 2, 4, zuNoAddressPattern));  // same domain and mailbox, other address
  const int32_t A3 = Add(MakeAddress(20, 1, 2, 3, zuPatternName, "stored"));
  Add(MakeAddress(30, 1, 9, 3, zuNoAddressPattern));  // other mailbox checksum

  Table.FindAllByAddress2(Probe, List);
  ASSERT_EQ(List.size(), 3u);
  EXPECT_EQ(List[1]->AddressId, A1);
  EXPECT_EQ(List[1]->FolderId, 10);
  EXPECT_EQ(List[2]->AddressId, A3);
  EXPECT_EQ(List[2]->FolderId, 20);
  EXPECT_EQ(List[2]->AddressPattern, zuPatternName);
  // Starts at 1 to skip the entry the test put in. The found rows are copies of the probe with the
  // stored fixed values filled in.
  for (size_t I = 1; I < List.size(); ++I) {
    EXPECT_EQ(List[I]->Mailbox, "probe") << "the caller's texts, not the stored ones";
    EXPECT_EQ(List[I]->Domain, "@probe.org");
    // These rows carry texts that were not read from the table; with HasVData false, Update
    // refuses them and the stored texts cannot be replaced by the probe's.
    EXPECT_FALSE(List[I]->HasVData);
  }
}

TEST_F(TBtrTableAddressTest, FindAllStoredByAddressGivesTheRowsOfTheChecksumsAsStored) {
  TDbDataAddress Probe = MakeAddress(0, 1, 2, 3, zuNoAddressPattern, "probe", "@probe.org");
  // Set on the probe alone, as a marker: if a result were made by copying the probe, the flag
  // would come along and show below.
  Probe.IsFromPatternCache = true;
  std::vector<std::unique_ptr<TDbDataAddress>> List;
  Table.FindAllStoredByAddress(Probe, List);
  EXPECT_TRUE(List.empty()) << "no stored row";

  // The two matching rows have different mailboxes and domains, both unlike the probe's. They are
  // found all the same, because the checksums decide the match and the texts are not compared.
  const int32_t A1 = Add(MakeAddress(10, 1, 2, 3, zuNoAddressPattern, "first", "@one.org"));
  Add(MakeAddress(10, 1, 2, 4, zuNoAddressPattern));  // same domain and mailbox, other address
  const int32_t A3 = Add(MakeAddress(20, 1, 2, 3, zuPatternName, "second", "@two.org"));
  Add(MakeAddress(30, 9, 2, 3, zuNoAddressPattern));  // other domain checksum

  Table.FindAllStoredByAddress(Probe, List);
  // The fixed scan with the same probe serves as reference for the rows, their order and their
  // VLength.
  std::vector<std::unique_ptr<TDbDataAddress>> Fixed;
  Table.FindAllByAddress2(Probe, Fixed);
  ASSERT_EQ(List.size(), 2u);
  ASSERT_EQ(Fixed.size(), 2u);
  const struct {
    int32_t Id, Folder;
    TeZuAddressPattern Pattern;
    const char *Mailbox, *Domain;
  } Expected[] = {{A1, 10, zuNoAddressPattern, "first", "@one.org"},
                  {A3, 20, zuPatternName, "second", "@two.org"}};
  for (size_t I = 0; I < 2; ++I) {
    const TDbDataAddress& R = *List[I];
    EXPECT_EQ(R.AddressId, Expected[I].Id);
    EXPECT_EQ(R.AddressId, Fixed[I]->AddressId) << "the rows and order of the fixed scan";
    EXPECT_EQ(R.FolderId, Expected[I].Folder);
    EXPECT_EQ(R.AddressPattern, Expected[I].Pattern);
    EXPECT_EQ(R.Mailbox, Expected[I].Mailbox) << "the stored texts, not the caller's";
    EXPECT_EQ(R.Domain, Expected[I].Domain);
    EXPECT_EQ(R.NameSpace, "SMTP");
    EXPECT_TRUE(R.HasVData);
    EXPECT_FALSE(R.IsFromPatternCache) << "a stored row, not the caller's copy";
    EXPECT_EQ(R.VLength, Fixed[I]->VLength);
  }
}

TEST_F(TBtrTableAddressTest, WritesTheWhereAndPageTextsOfEachKey) {
  // The domain checksum is negative so that the sign is checked both as a number written into the
  // text and as a bound value.
  TDbDataAddress K = MakeAddress(20, -1, 2, 3, zuPatternName);
  K.AddressId = 4;
  // The texts are compared to the letter, including the blank that some of them end with. Where
  // values are written into the text itself, Bound is empty, which also proves that nothing is
  // bound needlessly.
  struct Case {
    TeDbKeyId eKeyId;
    TeDbReadMode eReadMode;
    const char* Where;
    std::vector<int64_t> Bound;  // the values of the text's "?"
  };
  // The checksum scan (every address of every message filed) binds its values.
  const Case Cases[] = {
      {dbAddressPrimaryKey, dbReadEqual, " WHERE (AId = 4)", {}},
      {dbAddressPrimaryKey, dbReadFirst, " WHERE (AId >= 4)", {}},
      {dbAddressCrcKey,
       dbReadEqual,
       " WHERE (DcrcId1 = ?) AND (McrcId2 = ?) AND (AcrcId3 = ?)",
       {-1, 2, 3}},
      {dbAddressCrcKey, dbReadGreater, " WHERE (DcrcId1 = -1) ", {}},
      {dbAddressCrcKeyExact,
       dbReadLast,
       " WHERE (DcrcId1 = ?) AND (McrcId2 = ?) AND (AcrcId3 = ?)",
       {-1, 2, 3}},
      {dbAddressFolderKey, dbReadEqual, " WHERE (AFFId1 = 20) AND (Aid = 4) ", {}},
      {dbAddressFolderKey, dbReadGreaterOrEqual, " WHERE (AFFId1 = 20) ", {}},
      {dbAddressFolderKeyExact, dbReadGreaterOrEqual, " WHERE (AFFId1 = 20) AND (Aid = 4) ", {}},
      {dbAddressPatternKey, dbReadEqual, " WHERE (APId <> \"Address\")", {}},
      {dbAddressPatternKeyExact, dbReadFirst, " WHERE (APId <> \"Address\")", {}},
  };
  for (const Case& C : Cases) {
    TSQLiteTable Cursor;
    Table.SetKeyBuffer(K, C.eKeyId, C.eReadMode, dbReadSqlFirst, Cursor);
    EXPECT_EQ(Cursor.SqlWhereCondition(), C.Where) << int(C.eKeyId) << "/" << int(C.eReadMode);
    EXPECT_EQ(BoundValues(Cursor), C.Bound) << int(C.eKeyId) << "/" << int(C.eReadMode);
    EXPECT_EQ(Cursor.SqlLimitOffsetCondition(), " LIMIT 500 OFFSET 0");
    // Uses the cursor that has just been given a page text, so this shows the text being cleared
    // and not merely left unset.
    Table.SetKeyBuffer(K, C.eKeyId, C.eReadMode, dbReadSqlCurrent, Cursor);
    EXPECT_EQ(Cursor.SqlLimitOffsetCondition(), "") << "only a first page has a page text";
  }

  // Reads that go on from where the scan stands keep the cursor's texts.
  TSQLiteTable Cursor;
  // The first call sets the texts by the folder key. The next two pass the primary key, one going
  // on by read mode and the other by SQL step; if either rebuilt the texts, the condition would
  // become one on AId alone.
  Table.SetKeyBuffer(K, dbAddressFolderKey, dbReadEqual, dbReadSqlFirst, Cursor);
  Table.SetKeyBuffer(K, dbAddressPrimaryKey, dbReadNext, dbReadSqlFirst, Cursor);
  Table.SetKeyBuffer(K, dbAddressPrimaryKey, dbReadFirst, dbReadSqlNext, Cursor);
  EXPECT_EQ(Cursor.SqlWhereCondition(), " WHERE (AFFId1 = 20) AND (Aid = 4) ");
  EXPECT_EQ(Cursor.SqlLimitOffsetCondition(), " LIMIT 500 OFFSET 0");
}

TEST_F(TBtrTableAddressTest, TracesItsStatementsWhenFullLoggingIsOn) {
  TFullLogging Logging;
  // A table of its own, opened after logging was switched on; the fixture's table was opened in
  // SetUp, before that.
  TBtrTableAddress Logged;
  Catalog.OpenTable(Logged, dbTableIdAddress);
  TDbDataAddress A = MakeAddress(10, 1, 2, 3, zuNoAddressPattern);
  Logged.Add(A, dbAddressPrimaryKey);
  ASSERT_EQ(Logged.FRawResult, 0);
  TSQLiteTable Cursor;
  Logged.Read2(A, dbAddressPrimaryKey, dbReadEqual, dbNoLock, dbReadSqlFirst, Cursor);
  Logged.ReadFixed2(A, dbAddressPrimaryKey, dbReadEqual, dbNoLock, dbReadSqlFirst, Cursor);
  // The folder changes from 10 to 11 so that the two update statements can be told from the insert
  // by their values.
  A.FolderId = 11;
  Logged.UpdateFixed(A, dbAddressPrimaryKey);
  // Update refuses a row without this flag, and the last read before it was a fixed one, so the
  // test sets it by hand.
  A.HasVData = true;
  Logged.Update(A, dbAddressPrimaryKey);
  std::vector<std::unique_ptr<TDbDataAddress>> List;
  Logged.FindAllByAddress2(A, List);
  EXPECT_EQ(List.size(), 1u);

  const std::string Log = FullLog();
  const std::string Id = std::to_string(A.AddressId);
  // Each statement is looked up anywhere in the log, so their order is not checked. The insert
  // passes NULL as id, which lets SQLite number the row, and the blobs appear as "?". The fixed
  // update leaves VField out, while the full one sets it.
  for (const std::string& Statement : {
           std::string("INSERT OR IGNORE INTO \"KAD.dat\" VALUES ( NULL, 1, 2, 3, 10, "
                       "\"Address\", ?, ? );"),
           "UPDATE OR IGNORE \"KAD.dat\" SET DcrcId1 = 1, McrcId2 = 2, AcrcId3 = 3, AFFId1 = 11, "
           "APId = \"Address\", FField = ? WHERE (AId = " +
               Id + ");",
           "UPDATE \"KAD.dat\" SET DcrcId1 = 1, McrcId2 = 2, AcrcId3 = 3, AFFId1 = 11, APId = "
           "\"Address\", FField = ?, VField = ? WHERE (AId = " +
               Id + ");",
       })
    EXPECT_NE(Log.find(Statement), std::string::npos) << Statement;
  EXPECT_NE(Log.find("TBtrTableAddress.FindAllByAddress2; CatalogSqlDb.IsTransactionOpen: False"),
            std::string::npos);
}

TEST_F(TBtrTableAddressTest, RefusesOtherKeysAndRowClasses) {
  TDbDataAddress A;
  TSQLiteTable Cursor;
  // The key belongs to another table. It must be refused with an error, since a condition built
  // without a known key could select the wrong rows.
  EXPECT_THROW(Table.Read2(A, dbAttachPrimaryKey, dbReadEqual, dbNoLock, dbReadSqlFirst, Cursor),
               ELumException);
  EXPECT_THROW(Table.Add(A, dbTimerPrimaryKey), ELumException);
  TDbDataTimer Timer;
  // The key is right here, so the row's class alone causes the failure. std::bad_cast is what a
  // dynamic_cast to a reference throws when the object is of another class.
  EXPECT_THROW(Table.Add(Timer, dbAddressPrimaryKey), std::bad_cast);
}

}  // namespace
