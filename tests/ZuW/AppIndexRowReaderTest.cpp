/*
 * Checks TAppIndexRowReader against the tables' own Read2, which serves as the reference for what
 * a summary and its detail should look like after a read. The fixture stores messages, hands out
 * row objects with leftover values, and compares two row objects field by field. The tests then
 * damage rows by SQL, change them between reads inside a transaction, or switch on logging. The
 * counters FStatementReads and FTableReads tell which path gave each answer, so a right answer by
 * the wrong path fails too.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Lum/LumUtf.h"
#include "Zu/ZuGlobal.h"
#include "ZuS/Db/SQLiteTable.h"
#include "ZuS/Tables/BtrTableDetail.h"
#include "ZuS/Tables/BtrTableSummary.h"
#include "ZuW/AppIndexRowReader.h"
#include "tests/ZuW/ZuWTestSupport.h"

namespace {

class TAppIndexRowReaderTest : public TZuWCatalogTest {
 public:
  TBtrTableSummary& Summary() { return dynamic_cast<TBtrTableSummary&>(*Tables().Summary); }
  TBtrTableDetail& Detail() { return dynamic_cast<TBtrTableDetail&>(*Tables().Detail); }

  // A message with every kind of text set (scrambled wide and narrow texts, raw bytes, a
  // surrogate pair), its detail row when bDetail.
  int32_t AddMessage(const std::u16string& Subject, bool bDetail = true) {
    TDbDataSummary S;
    S.HasVData = true;
    S.ItemType = mdoItemMessage;
    S.StoreId = 3;
    // FIdentity gives each message of a test its own checksums: the first gets 1 and 7001, the
    // second 2 and 7002.
    S.IdentityCrc = ++FIdentity;
    S.EntryIdCrc = 7000 + FIdentity;
    S.Subject = Subject;
    S.CombinedNames = u"Ann Example; B\u00e9a \U0001D11E";
    S.Categories = u"Red";
    S.FlagText = u"Follow up";
    // The length is given because the first byte is zero; built from the literal alone, the string
    // would end there and be empty.
    S.EntryId = std::string("\x00\x01\xfe\xff", 4);
    S.FolderEntryId = "folder";
    S.FromAddress = "ann@example.org";
    S.IsUnread = true;
    S.ReceiveDateTime = S.CreateDateTime = 45000.25;
    S.Size = 12345;
    Summary().Add(S, dbSummaryPrimaryKey);
    Summary().CheckResult();
    // The id comes from the row object if Add filled it in, otherwise from the connection's last
    // insert. It is fetched before the detail is added, because that insert could change the last
    // row id.
    const int32_t Id = S.MessageId ? S.MessageId : Summary().GetLastInsertRowId();
    if (bDetail) {
      TDbDataDetail D;
      D.HasVData = true;
      D.MessageId = Id;
      D.TopicCrc = 99;
      D.RetryCount = 2;
      D.AttachCount = 1;
      D.Addresses = "ann@example.org;bob@example.org";
      D.AddressRoles = "FT";
      D.Names = u"Ann Example;B\u00e9a";
      D.Notes = u"note \u2713";
      D.MessageClass = "IPM.Note";
      D.Topic = Subject;
      Detail().Add(D, dbDetailPrimaryKey);
      Detail().CheckResult();
    }
    return Id;
  }

  void Sql(const std::string& Text) { CatalogSqlDb->ExecSQL(Text); }

  // A row object as a caller hands it in: the key set, the rest left over from earlier use.
  static TDbDataSummary UsedSummary(int32_t MessageId) {
    // The leftovers matter: a read that fails to overwrite or clear a field leaves "left over" or
    // 77 behind, and the comparison with the table's result shows it.
    TDbDataSummary S;
    S.MessageId = MessageId;
    S.Subject = u"left over";
    S.IndexId = 77;
    S.HasVData = true;
    return S;
  }
  static TDbDataDetail UsedDetail(int32_t MessageId) {
    // Used with key 0 for the detail, so the tests also see whether the reader puts in the message
    // id itself.
    TDbDataDetail D;
    D.MessageId = MessageId;
    D.Names = u"left over";
    D.TopicCrc = 77;
    D.HasVData = true;
    return D;
  }

  // Reads one row by the table's own path and returns true if it was found; the check answers true
  // for a missing row, hence the negation. Data must hold the key beforehand and is filled in
  // place.
  bool TableRead(TDbTable& Table, TDbData& Data, TeDbKeyId Key) {
    TSQLiteTable Cursor;
    Table.Read2(Data, Key, dbReadEqual, dbNoLock, dbReadSqlPK, Cursor);
    return !Table.CheckResultEofNotFound();
  }

  // Builds the fixed record of both rows and compares the bytes, which covers the fields stored
  // there without naming them. The arrays start as zeros, so a byte that BuildFixedRec leaves
  // alone is equal on both sides. Members such as the texts and HasVData are compared one by one,
  // and a new one must be added here to be checked.
  static void ExpectSame(const TDbDataSummary& A, const TDbDataSummary& B, const std::string& Why) {
    std::array<uint8_t, TBtrTableSummary::C_FixedLength> RA{}, RB{};
    TBtrTableSummary::BuildFixedRec(A, RA.data());
    TBtrTableSummary::BuildFixedRec(B, RB.data());
    EXPECT_EQ(RA, RB) << Why << ": the fixed fields";
    EXPECT_EQ(A.MessageId, B.MessageId) << Why;
    EXPECT_EQ(A.IndexId, B.IndexId) << Why;
    EXPECT_EQ(A.VLength, B.VLength) << Why;
    EXPECT_EQ(A.HasVData, B.HasVData) << Why;
    EXPECT_EQ(A.CombinedFolderIds, B.CombinedFolderIds) << Why;
    EXPECT_EQ(Utf16ToUtf8(A.CombinedNames), Utf16ToUtf8(B.CombinedNames)) << Why;
    EXPECT_EQ(Utf16ToUtf8(A.Subject), Utf16ToUtf8(B.Subject)) << Why;
    EXPECT_EQ(Utf16ToUtf8(A.FlagText), Utf16ToUtf8(B.FlagText)) << Why;
    EXPECT_EQ(Utf16ToUtf8(A.Categories), Utf16ToUtf8(B.Categories)) << Why;
    EXPECT_EQ(A.EntryId, B.EntryId) << Why;
    EXPECT_EQ(A.FolderEntryId, B.FolderEntryId) << Why;
    EXPECT_EQ(A.FromAddress, B.FromAddress) << Why;
  }
  // Does the same for a detail row: fixed record first, then the key, the flags and each text.
  // Wide texts are turned into UTF-8 so that a mismatch prints readably.
  static void ExpectSame(const TDbDataDetail& A, const TDbDataDetail& B, const std::string& Why) {
    std::array<uint8_t, TBtrTableDetail::C_FixedLength> RA{}, RB{};
    TBtrTableDetail::BuildFixedRec(A, RA.data());
    TBtrTableDetail::BuildFixedRec(B, RB.data());
    EXPECT_EQ(RA, RB) << Why << ": the fixed fields";
    EXPECT_EQ(A.MessageId, B.MessageId) << Why;
    EXPECT_EQ(A.VLength, B.VLength) << Why;
    EXPECT_EQ(A.HasVData, B.HasVData) << Why;
    EXPECT_EQ(A.AddressRoles, B.AddressRoles) << Why;
    EXPECT_EQ(A.NameSpaces, B.NameSpaces) << Why;
    EXPECT_EQ(A.Addresses, B.Addresses) << Why;
    EXPECT_EQ(Utf16ToUtf8(A.Names), Utf16ToUtf8(B.Names)) << Why;
    EXPECT_EQ(Utf16ToUtf8(A.Notes), Utf16ToUtf8(B.Notes)) << Why;
    EXPECT_EQ(Utf16ToUtf8(A.AttachmentInfo), Utf16ToUtf8(B.AttachmentInfo)) << Why;
    EXPECT_EQ(A.MessageClass, B.MessageClass) << Why;
    EXPECT_EQ(Utf16ToUtf8(A.Topic), Utf16ToUtf8(B.Topic)) << Why;
  }

  // Starts at 0 for each test, since GoogleTest makes a new fixture object for every one.
  int32_t FIdentity = 0;
};

// Whatever the stored row looks like, the reader answers what the table's own read answers,
// into the same row object; the rows it does not decode itself go to the table's read.
TEST_F(TAppIndexRowReaderTest, AnswersAsTheTablesOwnReadWhateverTheRow) {
  struct Case {
    const char* Why;
    // Stores the row, alters it by SQL where the case needs it, and returns the id to read. It
    // takes the fixture as an argument because the table of cases has no access to the running
    // test otherwise.
    std::function<int32_t(TAppIndexRowReaderTest&)> Make;
    bool bByStatement;  // the kept statement answers every read
  };
  const Case Cases[] = {
      {"a whole row", [](auto& T) { return T.AddMessage(u"Quarterly figures \u00e9\u2713"); },
       true},
      {"empty texts", [](auto& T) { return T.AddMessage(u""); }, true},
      {"a long subject", [](auto& T) { return T.AddMessage(std::u16string(900, u'x')); }, true},
      {"no such message", [](auto&) { return 987654; }, true},
      {"a summary without its detail", [](auto& T) { return T.AddMessage(u"alone", false); }, true},
      {"a fixed part shorter than the record (padded with zeros)",
       [](auto& T) {
         // Both rows of the message are cut, so the padding is checked for the summary and the
         // detail. SQLite's substr counts from 1, so the first 60 and the first 10 bytes stay.
         const int32_t Id = T.AddMessage(u"short fixed");
         T.Sql("UPDATE \"KSMv620.dat\" SET FField = substr(FField, 1, 60) WHERE KSM_MId = " +
               std::to_string(Id));
         T.Sql("UPDATE \"KDT.dat\" SET FField = substr(FField, 1, 10) WHERE MId = " +
               std::to_string(Id));
         return Id;
       },
       true},
      {"a fixed part longer than the record",
       [](auto& T) {
         // Five bytes are added behind the summary's record. They must neither change the fields
         // read nor send the row to the table.
         const int32_t Id = T.AddMessage(u"long fixed");
         T.Sql("UPDATE \"KSMv620.dat\" SET FField = FField || x'0102030405' WHERE KSM_MId = " +
               std::to_string(Id));
         return Id;
       },
       true},
      {"no fixed part (the table finds no row)",
       [](auto& T) {
         // The row exists but the table reports it as not found, so no detail is read. The
         // expected counts are therefore one table read and no statement read.
         const int32_t Id = T.AddMessage(u"no fixed");
         T.Sql("UPDATE \"KSMv620.dat\" SET FField = NULL WHERE KSM_MId = " + std::to_string(Id));
         return Id;
       },
       false},
      {"no variable part (the table finds no row)",
       [](auto& T) {
         const int32_t Id = T.AddMessage(u"no variable");
         T.Sql("UPDATE \"KSMv620.dat\" SET VField = NULL WHERE KSM_MId = " + std::to_string(Id));
         return Id;
       },
       false},
      {"an empty variable part (the table finds no row)",
       [](auto& T) {
         // Only the detail is emptied here. The summary is still found, so two reads are expected,
         // at least one of them by the table.
         const int32_t Id = T.AddMessage(u"empty variable");
         T.Sql("UPDATE \"KDT.dat\" SET VField = x'' WHERE MId = " + std::to_string(Id));
         return Id;
       },
       false},
      {"a damaged variable part (read with empty texts, HasVData false)",
       [](auto& T) {
         // A summary with damaged texts still counts as found, so its detail must be read as well,
         // unlike the rows above that lose a part.
         const int32_t Id = T.AddMessage(u"damaged");
         T.Sql("UPDATE \"KSMv620.dat\" SET VField = x'05FF01' WHERE KSM_MId = " +
               std::to_string(Id));
         return Id;
       },
       false},
      {"a damaged detail (the summary read, the detail's texts empty, HasVData false)",
       [](auto& T) {
         const int32_t Id = T.AddMessage(u"damaged detail");
         T.Sql("UPDATE \"KDT.dat\" SET VField = x'0301' WHERE MId = " + std::to_string(Id));
         return Id;
       },
       false},
  };
  for (const Case& C : Cases) {
    const int32_t Id = C.Make(*this);
    // A new reader for each case keeps the counters below to that case alone.
    auto Reader = TAppIndexRowReader::Create(Tables().Summary, Tables().Detail);
    ASSERT_TRUE(Reader) << C.Why;

    // Both sides start from identical leftovers. If the summary is not found, DetailByTable is
    // never touched and keeps key 0 and its old texts, so the comparison also requires the reader
    // to leave its detail object alone.
    TDbDataSummary ByReader = UsedSummary(Id), ByTable = UsedSummary(Id);
    TDbDataDetail DetailByReader = UsedDetail(0), DetailByTable = UsedDetail(0);
    bool bReaderFound = false, bDetailReaderFound = false, bDetailTableFound = false;
    Reader->Read(ByReader, bReaderFound, DetailByReader, bDetailReaderFound);
    // The indexer's reads before: the summary, then the detail of a summary found.
    const bool bTableFound = TableRead(Summary(), ByTable, dbSummaryPrimaryKey);
    if (bTableFound) {
      DetailByTable.MessageId = Id;
      bDetailTableFound = TableRead(Detail(), DetailByTable, dbDetailPrimaryKey);
    }
    EXPECT_EQ(bReaderFound, bTableFound) << C.Why << ": the summary";
    ExpectSame(ByReader, ByTable, std::string(C.Why) + ", the summary");
    EXPECT_EQ(bDetailReaderFound, bDetailTableFound) << C.Why << ": the detail";
    ExpectSame(DetailByReader, DetailByTable, std::string(C.Why) + ", the detail");
    // Works in both directions: a case marked true must have no table read, and a case marked
    // false must have at least one.
    EXPECT_EQ(Reader->FTableReads == 0, C.bByStatement) << C.Why;
    // A summary found costs two reads, itself and its detail, even if the detail is missing. For
    // id 987654 there is one read only.
    EXPECT_EQ(Reader->FStatementReads + Reader->FTableReads, bTableFound ? 2u : 1u) << C.Why;
  }
}

// The statement is not left standing on a row: a row added, rewritten or deleted on the
// connection between two reads (in the same transaction, as the indexer's own writes are) is
// read as it is at the read, in any order of ids.
TEST_F(TAppIndexRowReaderTest, EachReadSeesTheRowAsItIsThen) {
  const int32_t A = AddMessage(u"first");
  const int32_t B = AddMessage(u"second");
  const int32_t C = AddMessage(u"third");
  auto Reader = TAppIndexRowReader::Create(Tables().Summary, Tables().Detail);
  ASSERT_TRUE(Reader);
  CatalogSqlDb->BeginTransaction();
  // Keeps its value from one read to the next, so the checks for false after a deletion also prove
  // that Read writes the flag when nothing is found. Check it right after the call to Subject it
  // belongs to.
  bool bDetailFound = false;
  auto Subject = [&](int32_t Id) {
    TDbDataSummary S = UsedSummary(Id);
    TDbDataDetail D = UsedDetail(0);
    bool bFound = false;
    Reader->Read(S, bFound, D, bDetailFound);
    return bFound ? Utf16ToUtf8(S.Subject) : std::string("(none)");
  };
  // The highest id is read before the lowest, so a statement that only moved forward would miss
  // the second.
  EXPECT_EQ(Subject(C), "third");
  EXPECT_EQ(Subject(A), "first");

  // The row is first read whole through the table, because Update is given the complete object and
  // the leftovers of UsedSummary could otherwise be stored with the new subject.
  TDbDataSummary Changed = UsedSummary(B);
  ASSERT_TRUE(TableRead(Summary(), Changed, dbSummaryPrimaryKey));
  Changed.Subject = u"second, rewritten";
  Summary().Update(Changed, dbSummaryPrimaryKey);
  Summary().CheckResult();
  EXPECT_EQ(Subject(B), "second, rewritten");

  // Only the summary goes; the detail of this message stays in its table and must still not be
  // reported.
  Sql("DELETE FROM \"KSMv620.dat\" WHERE KSM_MId = " + std::to_string(A));
  EXPECT_EQ(Subject(A), "(none)");
  EXPECT_FALSE(bDetailFound);
  Sql("DELETE FROM \"KDT.dat\" WHERE MId = " + std::to_string(C));
  EXPECT_EQ(Subject(C), "third");
  EXPECT_FALSE(bDetailFound) << "a detail deleted between reads";

  const int32_t New = AddMessage(u"added between reads");
  EXPECT_EQ(Subject(New), "added between reads");
  EXPECT_TRUE(bDetailFound);
  CatalogSqlDb->Commit();
  // All six reads came from the statement, so the fresh values above are not owed to the table's
  // read stepping in.
  EXPECT_EQ(Reader->FTableReads, 0u);
}

// Where the table's read must be made (its SQL trace, full logging), no reader is made, or the
// one made already hands its reads to the table, which reads the same row.
TEST_F(TAppIndexRowReaderTest, TracedTablesAreReadByTheTable) {
  const int32_t Id = AddMessage(u"traced");
  Summary().FIsSqlLogging = true;
  EXPECT_FALSE(TAppIndexRowReader::Create(Tables().Summary, Tables().Detail));
  Summary().FIsSqlLogging = false;
  // This flag is global and outlives the test. The check between setting and clearing it is an
  // EXPECT, which goes on after a failure, so the flag is cleared either way.
  bKepFullLogging = true;
  EXPECT_FALSE(TAppIndexRowReader::Create(Tables().Summary, Tables().Detail));
  bKepFullLogging = false;

  auto Reader = TAppIndexRowReader::Create(Tables().Summary, Tables().Detail);
  ASSERT_TRUE(Reader);
  // Logging is switched on for the detail table alone, after the reader was made. Both reads must
  // then go to the table, the summary's too, as the counts of 0 and 2 below show.
  Detail().FIsSqlLogging = true;
  TDbDataSummary S = UsedSummary(Id);
  TDbDataDetail D = UsedDetail(0);
  bool bFound = false, bDetailFound = false;
  Reader->Read(S, bFound, D, bDetailFound);
  Detail().FIsSqlLogging = false;
  EXPECT_TRUE(bFound);
  EXPECT_TRUE(bDetailFound);
  EXPECT_EQ(Utf16ToUtf8(S.Subject), "traced");
  EXPECT_EQ(D.Addresses, "ann@example.org;bob@example.org");
  EXPECT_EQ(Reader->FStatementReads, 0u);
  EXPECT_EQ(Reader->FTableReads, 2u);
}

}  // namespace
