/*
 * Tests TBtrTableSubject, which keeps subject rules as a row id, a fixed record and a scrambled
 * variable part, on an SQLite catalog that each test gets anew. SetUp creates KSB.dat and opens
 * Table; tests write rules through Table and read them back whole, with Read2, or without the
 * subject, with ReadFixed2. HasVData records which of the two reads filled a rule, and Update
 * depends on it, so a rule must be read whole, or come from a successful Add, before it is updated
 * whole.
 */
#include "ZuS/Tables/BtrTableSubject.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Lum/LumException.h"
#include "Zu/ZuGlobal.h"
#include "Zu/ZuUtils.h"
#include "ZuS/Db/DbVRec.h"
#include "ZuS/Db/SQLiteTable.h"
#include "ZuS/Tables/BtrTableFolder.h"
#include "tests/ZuS/Tables/TableTestSupport.h"

namespace {

// An id of 0 leaves the choice of the id to the table; a positive id is used as given.
TDbDataSubject MakeRule(int32_t SubjectId, const std::u16string& Subject, int32_t FolderId = 45) {
  TDbDataSubject S;
  S.SubjectId = SubjectId;
  S.Subject = Subject;
  S.FolderId = FolderId;
  return S;
}

class TBtrTableSubjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(TBtrTableSubject::CreateTable(&Catalog.Session(), "KSB.dat", false));
    Catalog.OpenTable(Table, dbTableIdSubject);
  }

  // S is a copy that Table.Add completes, so the id returned is the stored one even when the
  // caller passed 0.
  int32_t Add(TDbDataSubject S) {
    Table.Add(S, dbSubjectPrimaryKey);
    EXPECT_EQ(Table.FRawResult, 0);
    return S.SubjectId;
  }

  // The ids a scan finds: forward from the first read, or backward from the last.
  std::vector<int32_t> Scan(int32_t From, TeDbReadMode eReadMode, bool bForward) {
    TDbDataSubject Row;
    Row.SubjectId = From;
    return ScanRows(Table, Row, dbSubjectPrimaryKey, eReadMode, bForward,
                    [](const TDbDataSubject& R) { return R.SubjectId; });
  }


  // Both ends are included and the order of the arguments sets the direction: Range(6, 1) gives 6,
  // 5, 4, 3, 2, 1, and equal ends give a single id.
  static std::vector<int32_t> Range(int32_t First, int32_t Last) {
    std::vector<int32_t> Ids;
    if (First <= Last)
      for (int32_t i = First; i <= Last; ++i) Ids.push_back(i);
    else
      for (int32_t i = First; i >= Last; --i) Ids.push_back(i);
    return Ids;
  }

  TTableTestCatalog Catalog{"subject"};
  TBtrTableSubject Table;
};

TEST_F(TBtrTableSubjectTest, CreatesTheTableOnce) {
  std::vector<std::u16string> Names;
  CatalogSqlDb->GetTableStrings("SELECT name FROM sqlite_master WHERE tbl_name = 'KSB.dat'",
                                Names);
  EXPECT_EQ(Names, std::vector<std::u16string>{u"KSB.dat"}) << "no index besides the row id";
  Add(MakeRule(3, u"Kept"));
  EXPECT_TRUE(TBtrTableSubject::CreateTable(&Catalog.Session(), "KSB.dat", false));
  EXPECT_EQ(CatalogSqlDb->GetTableValue("SELECT COUNT(*) FROM \"KSB.dat\""), 1);
}

TEST_F(TBtrTableSubjectTest, RuleRoundTripsWithItsSubjectScrambledOnDisk) {
  // The characters cover the widths that matter: one within 8 bits, some beyond them, and one
  // beyond the BMP that takes two UTF-16 units. A scramble that worked on single bytes of text or
  // lost half a pair would not bring them back.
  TDbDataSubject S = MakeRule(0, u"Rechnung \u00e4\u20ac \U0001F600 \u65e5\u672c", 1234);
  S.RuleActive = true;
  S.CaseSensitive = true;
  S.SubjectRuleScope = zuSendAndReceived;
  S.CorrespFolderId = 1001;
  Table.Add(S, dbSubjectPrimaryKey);
  ASSERT_EQ(Table.FRawResult, 0);
  ASSERT_GT(S.SubjectId, 0) << "the id the table gave the rule";
  EXPECT_TRUE(S.HasVData);

  TSQLiteUniTable T(*CatalogSqlDb, "SELECT SId, FField, VField FROM \"KSB.dat\"");
  ASSERT_FALSE(T.Eof());
  EXPECT_EQ(T.FieldAsInteger(0), S.SubjectId);
  const TSQLiteBlob FField = T.FieldAsBlob(1);
  const TSQLiteBlob VField = T.FieldAsBlob(2);
  ASSERT_EQ(FField.size(), 23u);
  EXPECT_EQ(TBtrRecBytes::GetU32(FField.data() + 4), 1234u) << "FolderId at offset 4";
  EXPECT_EQ(FField[10], zuSendAndReceived);
  EXPECT_EQ(TBtrRecBytes::GetU32(FField.data() + 11), 1001u) << "CorrespFolderId at offset 11";
  EXPECT_EQ(TBtrRecBytes::GetU32(FField.data() + 19), VField.size()) << "VLength at offset 19";
  TDbVRec VRec;
  // One pointer and one length, because the subject is the only variable field of a rule.
  std::vector<const uint8_t*> P(1);
  std::vector<uint16_t> L(1);
  VRec.SeparateFields("KSB.dat", VField.data(), int32_t(VField.size()), P, L);
  // The stored bytes are compared with the scrambled subject, so a subject written plain fails
  // here even though the round trip below would succeed.
  EXPECT_EQ(TBtrRecBytes::BytesToU16(P[0], L[0]), wEnDeCrypt(S.Subject));

  TDbDataSubject R;
  R.SubjectId = S.SubjectId;
  TSQLiteTable Cursor;
  Table.Read2(R, dbSubjectPrimaryKey, dbReadEqual, dbNoLock, dbReadSqlFirst, Cursor);
  ASSERT_EQ(Table.FRawResult, 0);
  EXPECT_TRUE(R.IsSameAs(S));
  EXPECT_EQ(R.Subject, S.Subject) << "characters beyond 8 bits and beyond the BMP come back";
  EXPECT_TRUE(R.HasVData);

  TDbDataSubject Missing;
  // The table holds a single rule, so the next id is certain to be missing.
  Missing.SubjectId = S.SubjectId + 1;
  TSQLiteTable Cursor2;
  Table.Read2(Missing, dbSubjectPrimaryKey, dbReadEqual, dbNoLock, dbReadSqlFirst, Cursor2);
  EXPECT_TRUE(Table.CheckResultEofNotFound()) << "a missing id finds nothing";
}

TEST_F(TBtrTableSubjectTest, ReadsStartAtTheGivenKey) {
  // One transaction for all the inserts, as SQLite would otherwise commit each of them by itself.
  CatalogSqlDb->BeginTransaction();
  // 501 rules are one more than a page of 500, so a scan of all of them has to fetch a second page
  // for a single row.
  for (int32_t Id = 1; Id <= 501; ++Id) Add(MakeRule(Id, u"Rule"));
  CatalogSqlDb->Commit();

  struct Case {
    int32_t From;
    TeDbReadMode Mode;
    bool bForward;
    std::vector<int32_t> Ids;
    const char* Why;
  };
  const Case Cases[] = {
      {7, dbReadFirst, true, Range(1, 501), "every rule, over two pages, whatever the key"},
      {7, dbReadGreaterOrEqual, true, Range(7, 501), "from rule 7, not from the first"},
      {7, dbReadGreater, true, Range(8, 501), "after rule 7"},
      {7, dbReadEqual, true, {7}, "rule 7 only"},
      {7, dbReadLast, false, Range(501, 1), "every rule backward"},
      {7, dbReadLess, false, Range(6, 1), "before rule 7, from the nearest"},
      {7, dbReadLessOrEqual, false, Range(7, 1), "up to rule 7"},
      {500, dbReadGreaterOrEqual, false, {501, 500}, "backward down to the key"},
  };
  // Each scan starts over from its own key. For the key 7, dbReadGreater begins at 8 and
  // dbReadLess walks back from 6, while the "or equal" modes include 7 itself.
  for (const Case& C : Cases) EXPECT_EQ(Scan(C.From, C.Mode, C.bForward), C.Ids) << C.Why;
}

TEST_F(TBtrTableSubjectTest, WritesKeepOrReplaceTheSubjectAsAsked) {
  const int32_t Id = Add(MakeRule(7, u"Invoice"));
  // The same id with another subject: the later read of "Invoice" shows that the first rule was
  // not overwritten.
  TDbDataSubject Dup = MakeRule(7, u"Other");
  Table.Add(Dup, dbSubjectPrimaryKey);
  EXPECT_TRUE(Table.FAlreadyExists) << "an existing id adds nothing";
  EXPECT_EQ(Dup.SubjectId, 7);

  // UpdateFixed changes the rule, not its subject.
  TDbDataSubject Fixed;
  Fixed.SubjectId = Id;
  TSQLiteTable Cursor;
  Table.ReadFixed2(Fixed, dbSubjectPrimaryKey, dbReadEqual, dbNoLock, dbReadSqlFirst, Cursor);
  ASSERT_EQ(Table.FRawResult, 0);
  EXPECT_FALSE(Fixed.HasVData);
  Fixed.RuleActive = true;
  Fixed.FolderId = 99;
  Table.UpdateFixed(Fixed, dbSubjectPrimaryKey);
  ASSERT_EQ(Table.FRawResult, 0);
  // Fixed has no subject, because ReadFixed2 did not load one; writing it whole would replace
  // "Invoice" with an empty text.
  EXPECT_THROW(Table.Update(Fixed, dbSubjectPrimaryKey), ELumException)
      << "Update without the subject it would write";

  TDbDataSubject R;
  R.SubjectId = Id;
  TSQLiteTable Cursor2;
  Table.Read2(R, dbSubjectPrimaryKey, dbReadEqual, dbNoLock, dbReadSqlFirst, Cursor2);
  ASSERT_EQ(Table.FRawResult, 0);
  EXPECT_EQ(R.Subject, u"Invoice");
  EXPECT_EQ(R.FolderId, 99);
  EXPECT_TRUE(R.RuleActive);

  R.Subject = u"Receipt";
  // Allowed here because R came from Read2, which loaded the subject. FolderId 99 has to survive,
  // since Update writes the fixed record as well.
  Table.Update(R, dbSubjectPrimaryKey);
  ASSERT_EQ(Table.FRawResult, 0);
  TDbDataSubject After;
  After.SubjectId = Id;
  TSQLiteTable Cursor3;
  Table.Read2(After, dbSubjectPrimaryKey, dbReadEqual, dbNoLock, dbReadSqlFirst, Cursor3);
  EXPECT_EQ(After.Subject, u"Receipt");
  EXPECT_EQ(After.FolderId, 99);
}

}  // namespace
