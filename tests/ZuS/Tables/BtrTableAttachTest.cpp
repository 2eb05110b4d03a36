/*
 * Checks the attachment table class against a catalog in SQLite. The fixture creates and opens
 * KAT.dat before a test body runs; rows built by MakeAttach go in through Table and come back in
 * two ways. Reads through Table show what a caller gets, while Stored queries the same row with
 * plain SQL and shows the bytes as they lie in the FField and VField columns. Both ways depend on
 * the global CatalogSqlDb connection, which has to be open.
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
#include "ZuS/Tables/BtrTableAttach.h"
#include "tests/ZuS/Tables/TableTestSupport.h"

namespace {

// Message and attachment id form the key. Everything else but the name is fixed, so a test can
// compare with literals such as 1234. RowVersion, AttachmentNumber and HasVData are left as the
// row class initialises them.
TDbDataAttach MakeAttach(int32_t MessageId, uint16_t AttachmentId,
                         const std::u16string& Name = u"Report.pdf") {
  TDbDataAttach A;
  A.MessageId = MessageId;
  A.AttachmentId = AttachmentId;
  A.AttachmentType = mdoAttachmentExternal;
  A.AttachMethod = mdoAttachByReference;
  A.Size = 1234;
  A.ContentType = "application/pdf";
  A.AttachmentName = Name;
  A.Filename = u"report.pdf";
  return A;
}

// bFound separates a missing row from a row whose blobs are empty.
struct TStoredAttach {
  bool bFound = false;
  TSQLiteBlob FField, VField;
};

// Goes around the table class, so the variable part arrives still scrambled. With no such row the
// result has bFound false and empty blobs.
TStoredAttach Stored(int32_t MessageId, int32_t AttachmentId) {
  TSQLiteUniTable T(*CatalogSqlDb,
                    "SELECT FField, VField FROM \"KAT.dat\" WHERE MId = ? AND AId = ?",
                    {MessageId, AttachmentId});
  TStoredAttach S;
  if (T.Eof()) return S;
  S.bFound = true;
  S.FField = T.FieldAsBlob(0);
  S.VField = T.FieldAsBlob(1);
  return S;
}

// UTF-16 text as the bytes the variable part holds (code units little-endian).
std::string Utf16Le(const std::u16string& S) {
  std::string B;
  for (char16_t C : S) {
    // Low byte first: U+4E2D becomes 2D 4E. A character outside the basic plane is two code units
    // and so gives four bytes.
    B += char(C & 0xFF);
    B += char(C >> 8);
  }
  return B;
}

class TBtrTableAttachTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The table has to exist before it is opened. A failed ASSERT leaves SetUp here, and
    // GoogleTest then skips the test body.
    ASSERT_TRUE(TBtrTableAttach::CreateTable(&Catalog.Session(), "KAT.dat", false));
    Catalog.OpenTable(Table, dbTableIdAttach);
  }

  // Takes the row by value, so callers can pass a temporary while Table.Add gets a named row it
  // can mark, as it does with HasVData. A raw result of 0 does not prove that the row is new: a
  // duplicate gives 0 too.
  void Add(TDbDataAttach A) {
    Table.Add(A, dbAttachPrimaryKey);
    EXPECT_EQ(Table.FRawResult, 0);
  }

  // (message, attachment) pairs a scan by the primary key finds.
  std::vector<std::pair<int32_t, int>> Scan(TDbDataAttach Row, TeDbReadMode eReadMode,
                                            bool bForward) {
    return ScanRows(Table, Row, dbAttachPrimaryKey, eReadMode, bForward,
                    [](const TDbDataAttach& R) {
                      return std::pair<int32_t, int>(R.MessageId, R.AttachmentId);
                    });
  }


  // Declared before Table because members are destroyed in reverse order: the table object goes
  // first, while the catalog still exists.
  TTableTestCatalog Catalog{"attach"};
  TBtrTableAttach Table;
};

TEST_F(TBtrTableAttachTest, CreatesTheTableOnce) {
  const std::vector<std::u16string> Names = SchemaNames("KAT.dat");
  // The primary key's own index is SQLite's; the table has no other.
  EXPECT_EQ(Names, (std::vector<std::u16string>{u"KAT.dat", u"sqlite_autoindex_KAT.dat_1"}));
  // This row shows that the second CreateTable leaves an existing table's data in place.
  Add(MakeAttach(42, 1));
  EXPECT_TRUE(TBtrTableAttach::CreateTable(&Catalog.Session(), "KAT.dat", false));
  EXPECT_TRUE(Stored(42, 1).bFound);

  // Without a connection CreateTable throws; it does not report the failure by returning false.
  CloseCatalogSqlDb();
  EXPECT_THROW(TBtrTableAttach::CreateTable(&Catalog.Session(), "KAT.dat", false), EDbError);
}

TEST_F(TBtrTableAttachTest, RowRoundTripsWithItsTextsScrambledOnDisk) {
  // A name with a letter outside the basic plane (a surrogate pair) and one beyond Latin-1.
  TDbDataAttach A = MakeAttach(42, 3, u"R\u00E9sum\u00E9 \U0001F600 \u4E2D.pdf");
  A.RowVersion = 7;
  A.AttachmentNumber = 99;
  Table.Add(A, dbAttachPrimaryKey);
  ASSERT_EQ(Table.FRawResult, 0);
  EXPECT_TRUE(A.HasVData);

  TStoredAttach S = Stored(42, 3);
  ASSERT_TRUE(S.bFound);
  ASSERT_EQ(S.FField.size(), 38u);
  // These two bytes are read directly, because a round trip would not notice type and method
  // swapped in both packing and unpacking.
  EXPECT_EQ(S.FField[8], mdoAttachmentExternal) << "AttachmentType comes first";
  EXPECT_EQ(S.FField[9], mdoAttachByReference);
  TrBtrRecAttach Rec = TrBtrRecAttach::Unpack(S.FField.data());
  EXPECT_EQ(Rec.MessageId, 42);
  EXPECT_EQ(Rec.AttachmentId, 3);
  EXPECT_EQ(Rec.RowVersion, 7);
  EXPECT_EQ(Rec.Size, 1234);

  TDbVRec VRec;
  // Both vectors are sized for the seven slots before the call. SeparateFields hands back a
  // pointer and a length for each slot.
  std::vector<const uint8_t*> P(7);
  std::vector<uint16_t> Len(7);
  VRec.SeparateFields("KAT.dat", S.VField.data(), int32_t(S.VField.size()), P, Len);
  EXPECT_EQ(VRec.Size(), 7u);
  // Len counts bytes, not characters, so a UTF-16 slot has two for each code unit.
  auto Slot = [&](size_t I) { return std::string(reinterpret_cast<const char*>(P[I]), Len[I]); };
  // The content type is stored as single-byte text, the two names as UTF-16. The names are
  // scrambled as code units first and turned into bytes afterwards.
  EXPECT_EQ(Slot(0), aEnDeCrypt("application/pdf"));
  EXPECT_EQ(Slot(3), Utf16Le(wEnDeCrypt(A.AttachmentName)));
  EXPECT_EQ(Slot(4), Utf16Le(wEnDeCrypt(u"report.pdf")));
  // MakeAttach supplies three texts, so the bits of the other four slots stay clear.
  for (size_t I : {1u, 2u, 5u, 6u}) EXPECT_FALSE(VRec.BitSet(I)) << "slot " << I;
  const std::string Blob(S.VField.begin(), S.VField.end());
  // The search uses UTF-16 bytes, since a plain "report" could not match text with a zero byte
  // after each letter.
  EXPECT_EQ(Blob.find(Utf16Le(u"report")), std::string::npos);

  TDbDataAttach R;
  R.MessageId = 42;
  R.AttachmentId = 3;
  // Differs from the 99 in the written row, so the final check can tell a value left alone from
  // one that was loaded.
  R.AttachmentNumber = 5;
  TSQLiteTable Cursor;
  Table.Read2(R, dbAttachPrimaryKey, dbReadEqual, dbNoLock, dbReadSqlFirst, Cursor);
  ASSERT_EQ(Table.FRawResult, 0);
  EXPECT_EQ(R.MessageId, 42);
  EXPECT_EQ(R.AttachmentId, 3);
  EXPECT_EQ(R.RowVersion, 7);
  EXPECT_EQ(R.AttachmentType, mdoAttachmentExternal);
  EXPECT_EQ(R.AttachMethod, mdoAttachByReference);
  EXPECT_EQ(R.Size, 1234);
  EXPECT_EQ(R.ContentType, "application/pdf");
  EXPECT_EQ(R.AttachmentName, A.AttachmentName);
  EXPECT_EQ(R.Filename, u"report.pdf");
  EXPECT_TRUE(R.HasVData);
  EXPECT_EQ(R.AttachmentNumber, 5) << "not stored: the row object's value stays";
  // The length worked out from the readable row has to equal the stored size: 38 fixed bytes plus
  // the variable blob.
  EXPECT_EQ(Table.CalculateLength(R), 38 + int32_t(S.VField.size()));
}

TEST_F(TBtrTableAttachTest, PrimaryKeyReadsOneAttachmentOrAllOfTheMessage) {
  // Messages 41 and 43 enclose 42, so a scan that runs past its message in either direction
  // returns an extra pair.
  Add(MakeAttach(41, 1));
  Add(MakeAttach(42, 1));
  Add(MakeAttach(42, 2));
  Add(MakeAttach(42, 3));
  Add(MakeAttach(43, 0));

  using TFound = std::vector<std::pair<int32_t, int>>;
  struct Case {
    TeDbReadMode eReadMode;
    TFound Found;
    const char* Why;
  };
  const Case Cases[] = {
      {dbReadEqual, {{42, 2}}, "message and attachment"},
      {dbReadGreaterOrEqual,
       {{42, 1}, {42, 2}, {42, 3}},
       "every attachment of the message, not those from the given one on"},
      {dbReadFirst, {{42, 1}, {42, 2}, {42, 3}}, "the same for a first read"},
  };
  for (const Case& C : Cases) {
    EXPECT_EQ(Scan(MakeAttach(42, 2), C.eReadMode, true), C.Found) << C.Why << " (forward)";
    // The same rows are expected in reverse: a backward scan of the message gives 3, 2, 1.
    TFound Back(C.Found.rbegin(), C.Found.rend());
    EXPECT_EQ(Scan(MakeAttach(42, 2), C.eReadMode, false), Back) << C.Why << " (backward)";
  }
  EXPECT_TRUE(Scan(MakeAttach(44, 0), dbReadGreaterOrEqual, true).empty());
}

// Filing a message again adds its attachments again: the row being there is success.
TEST_F(TBtrTableAttachTest, AddingAnExistingAttachmentChangesNothingAndSucceeds) {
  Add(MakeAttach(42, 1, u"first.txt"));
  TDbDataAttach Again = MakeAttach(42, 1, u"second.txt");
  Table.Add(Again, dbAttachPrimaryKey);
  // The raw result stays 0 and CheckResult does not throw, so this flag is what tells a caller
  // that the row was already there.
  EXPECT_TRUE(Table.FAlreadyExists);
  EXPECT_EQ(Table.FRawResult, 0);
  EXPECT_NO_THROW(Table.CheckResult());

  // Starts with an empty name, so the text compared below must have come from the table.
  TDbDataAttach R = MakeAttach(42, 1, u"");
  TSQLiteTable Cursor;
  Table.Read2(R, dbAttachPrimaryKey, dbReadEqual, dbNoLock, dbReadSqlFirst, Cursor);
  EXPECT_EQ(R.AttachmentName, u"first.txt");
}

TEST_F(TBtrTableAttachTest, UpdatesRewriteTheRowOrItsFixedPart) {
  Add(MakeAttach(42, 1, u"old.txt"));
  TSQLiteTable Cursor;
  TDbDataAttach R = MakeAttach(42, 1, u"");
  // Reads the fixed part alone and leaves HasVData false. Update relies on that flag to refuse a
  // row whose texts were not loaded.
  Table.ReadFixed2(R, dbAttachPrimaryKey, dbReadEqual, dbNoLock, dbReadSqlFirst, Cursor);
  ASSERT_EQ(Table.FRawResult, 0);
  EXPECT_FALSE(R.HasVData);
  EXPECT_THROW(Table.Update(R, dbAttachPrimaryKey), ELumException)
      << "texts never read are not written back";

  R.Size = 77;
  // Needs no texts: it writes FField and leaves VField as it was.
  Table.UpdateFixed(R, dbAttachPrimaryKey);
  ASSERT_EQ(Table.FRawResult, 0);
  TDbDataAttach Full = MakeAttach(42, 1, u"");
  Table.Read2(Full, dbAttachPrimaryKey, dbReadEqual, dbNoLock, dbReadSqlFirst, Cursor);
  EXPECT_EQ(Full.Size, 77);
  EXPECT_EQ(Full.AttachmentName, u"old.txt") << "a fixed update keeps the texts";

  Full.AttachmentName = u"new.txt";
  Full.ContentType = "text/plain";
  // Accepted this time because Read2 loaded the texts into Full, so both parts can be rewritten.
  Table.Update(Full, dbAttachPrimaryKey);
  ASSERT_EQ(Table.FRawResult, 0);
  TDbDataAttach Back = MakeAttach(42, 1, u"");
  Table.Read2(Back, dbAttachPrimaryKey, dbReadEqual, dbNoLock, dbReadSqlFirst, Cursor);
  EXPECT_EQ(Back.AttachmentName, u"new.txt");
  EXPECT_EQ(Back.ContentType, "text/plain");
}

// SetKeyBuffer puts the condition and page texts into the cursor, so they can be checked without
// reading a row.
TEST_F(TBtrTableAttachTest, WritesTheWhereAndPageTextsOfTheKey) {
  const TDbDataAttach K = MakeAttach(42, 3);
  struct Case {
    TeDbReadMode eReadMode;
    TeDbReadSql eReadModeSql;
    const char* Where;
    const char* Page;
  };
  const Case Cases[] = {
      {dbReadEqual, dbReadSqlFirst, " WHERE (MId = 42) AND (AId = 3)", " LIMIT 500 OFFSET 0"},
      {dbReadGreaterOrEqual, dbReadSqlFirst, " WHERE (MId = 42)", " LIMIT 500 OFFSET 0"},
      {dbReadFirst, dbReadSqlLast, " WHERE (MId = 42)", ""},
  };
  for (const Case& C : Cases) {
    TDbDataAttach Row = K;
    // A new cursor for each case keeps one case's texts out of the next.
    TSQLiteTable Cursor;
    Table.SetKeyBuffer(Row, dbAttachPrimaryKey, C.eReadMode, C.eReadModeSql, Cursor);
    EXPECT_EQ(Cursor.SqlWhereCondition(), C.Where) << int(C.eReadMode);
    EXPECT_EQ(Cursor.SqlLimitOffsetCondition(), C.Page) << int(C.eReadMode);
  }
}

TEST_F(TBtrTableAttachTest, TracesItsStatementsWhenFullLoggingIsOn) {
  TFullLogging Logging;
  TBtrTableAttach Logged;
  // Opened once full logging is on, unlike the fixture's Table, which SetUp opened earlier.
  Catalog.OpenTable(Logged, dbTableIdAttach);
  TDbDataAttach A = MakeAttach(42, 1);
  Logged.Add(A, dbAttachPrimaryKey);
  ASSERT_EQ(Logged.FRawResult, 0);
  TSQLiteTable Cursor;
  Logged.Read2(A, dbAttachPrimaryKey, dbReadEqual, dbNoLock, dbReadSqlFirst, Cursor);
  Logged.ReadFixed2(A, dbAttachPrimaryKey, dbReadEqual, dbNoLock, dbReadSqlFirst, Cursor);
  Logged.UpdateFixed(A, dbAttachPrimaryKey);
  // Set by hand because the last read was a fixed one, and Update throws for a row without this
  // flag.
  A.HasVData = true;
  Logged.Update(A, dbAttachPrimaryKey);

  const std::string Log = FullLog();
  // The key values appear as numbers in the logged text, while the blobs remain question marks.
  for (const char* Statement : {
           "INSERT OR IGNORE INTO \"KAT.dat\" VALUES ( 42, 1, ?, ?);",
           "UPDATE OR IGNORE \"KAT.dat\" SET FField = ? WHERE (MId = 42) AND (AId = 1);",
           "UPDATE OR IGNORE \"KAT.dat\" SET FField = ?, VField = ? WHERE (MId = 42) AND (AId = "
           "1);",
       })
    EXPECT_NE(Log.find(Statement), std::string::npos) << Statement;
}

TEST_F(TBtrTableAttachTest, RefusesOtherKeysRowClassesAndOverlongTexts) {
  TDbDataAttach A = MakeAttach(42, 1);
  TSQLiteTable Cursor;
  // A key that belongs to another table is refused by the read itself.
  EXPECT_THROW(Table.Read2(A, dbTimerPrimaryKey, dbReadEqual, dbNoLock, dbReadSqlFirst, Cursor),
               ELumException);
  TDbDataTimer Other;
  // A row of the wrong class surfaces as std::bad_cast, the standard exception of a failed
  // reference cast, not as ELumException.
  EXPECT_THROW(Table.Add(Other, dbAttachPrimaryKey), std::bad_cast);
  // A field holds at most 65,535 bytes: a longer name is refused, not cut.
  A.AttachmentName = std::u16string(40000, u'x');
  // The limit applies to bytes: 40,000 code units would fit as a count, but they take 80,000
  // bytes.
  EXPECT_THROW(Table.Add(A, dbAttachPrimaryKey), ELumException);
  EXPECT_FALSE(Stored(42, 1).bFound);
}

}  // namespace
