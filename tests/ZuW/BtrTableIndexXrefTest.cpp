// The kept cross reference after its rows are dropped (another connection changed the
// catalog): however the memory of the dropped rows went (cleared in place when a few pages,
// given back to the system when more), no number reads as known until it is read again, and a
// read of other numbers that reuses the same chunks finds only its own rows.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <string>
#include <vector>

#include "ZuS/Db/SQLiteTable.h"
#include "ZuW/BtrTableIndexXref.h"
#include "tests/ZuW/ZuWTestSupport.h"

namespace {

class TBtrIndexXrefCacheTest : public TZuWCatalogTest {
 protected:
  void TearDown() override {
    TBtrIndexXrefCache::FreeInstance();
    TZuWCatalogTest::TearDown();
  }

  void AddRows(const std::vector<uint32_t>& DocIds) {
    ASSERT_EQ(CatalogSqlDb->BeginTransaction(), 0);
    for (uint32_t DocId : DocIds) {
      TDbDataIndexXref Row;
      Row.DocId = int32_t(DocId);
      Row.MessageId = int32_t(DocId) + 1;
      Row.AttachmentId = uint16_t(DocId % 5);
      Row.ItemType = mdoItemMessage;
      Row.DocDateTime = 45000.5 + DocId;
      Tables().IndexXref->Add(Row, dbIndexXrefPrimaryKey);
      ASSERT_EQ(Tables().IndexXref->FRawResult, 0) << DocId;
    }
    ASSERT_EQ(CatalogSqlDb->Commit(), 0);
  }

  // A row added through another connection (DocId, of no document read here): the kept rows
  // are dropped at the next look.
  void ChangeFromOutside(uint32_t DocId) {
    sqlite3* Other = nullptr;
    ASSERT_EQ(sqlite3_open((Catalog->Folder() / "Catalog.db").c_str(), &Other), SQLITE_OK);
    const std::string Sql = "INSERT INTO \"KWX.dat\" VALUES (" + std::to_string(DocId) + ", NULL)";
    EXPECT_EQ(sqlite3_exec(Other, Sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(Other);
  }
};

TEST_F(TBtrIndexXrefCacheTest, DroppedRowsAreUnknownAndTheirChunksServeOtherNumbersCleanly) {
  struct TrCase {
    const char* Name;
    uint32_t Count;
    uint32_t Step;  // numbers between two documents read
  };
  // The chunks hold eight numbers (128 bytes), a directory page 1,024 chunks.
  const TrCase Cases[] = {
      {"a rare word's rows: a few pages of each, cleared in place", 300, 97},
      {"many chunks: the entries given back", 3000, 8},
      {"numbers on many directory pages: the directory given back", 40, 8192},
      {"a common word's rows on a huge page", 13000, 8},
  };
  for (const TrCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TBtrIndexXrefCache::FreeInstance();
    // Each number read first has a neighbour in its chunk, read after the drop; each case's
    // numbers in a range of their own.
    const uint32_t Base = 1000000 + uint32_t(&C - Cases) * 400000;
    std::vector<uint32_t> First, Second, All;
    for (uint32_t i = 0; i < C.Count; ++i) {
      First.push_back(Base + i * C.Step);
      Second.push_back(First.back() + 3);
      All.push_back(First.back());
      All.push_back(Second.back());
    }
    ASSERT_NO_FATAL_FAILURE(AddRows(All));

    TSQLiteLockGuard Lock;
    TBtrIndexXrefCache* Cache = TBtrIndexXrefCache::InStep(Tables().IndexXref);
    ASSERT_NE(Cache, nullptr);
    Cache->ReadUnknown(First.data(), First.data() + First.size());
    ASSERT_TRUE(Cache->Entry(First.back()).IsRow());
    EXPECT_FALSE(Cache->Entry(Second.front()).IsKnown());

    ChangeFromOutside(uint32_t(10 + (&C - Cases)));
    ASSERT_EQ(TBtrIndexXrefCache::InStep(Tables().IndexXref), Cache);
    EXPECT_EQ(TBtrIndexXrefCache::BytesTouched(), 0u);
    for (uint32_t i = 0; i < C.Count; ++i) {
      ASSERT_FALSE(Cache->Entry(First[i]).IsKnown()) << First[i];
      ASSERT_FALSE(Cache->Entry(Second[i]).IsKnown()) << Second[i];
    }

    Cache->ReadUnknown(Second.data(), Second.data() + Second.size());
    EXPECT_EQ(TBtrIndexXrefCache::BytesTouched(),
              C.Count * 8 * sizeof(TBtrIndexXrefCache::TrEntry));
    for (uint32_t i = 0; i < C.Count; ++i) {
      ASSERT_FALSE(Cache->Entry(First[i]).IsKnown()) << First[i] << ": a dropped row came back";
      const TBtrIndexXrefCache::TrEntry& E = Cache->Entry(Second[i]);
      ASSERT_TRUE(E.IsKnown() && E.IsRow() && !E.IsDeleted()) << Second[i];
      ASSERT_EQ(E.MessageId, int32_t(Second[i]) + 1);
      ASSERT_EQ(E.AttachmentId, Second[i] % 5);
      ASSERT_EQ(E.DocDateTime, 45000.5 + Second[i]);
    }
    // Numbers between the documents read are not known.
    EXPECT_FALSE(Cache->Entry(Second.front() + 1).IsKnown());
    EXPECT_FALSE(Cache->Entry(First.front() - 1).IsKnown());
  }
}

}  // namespace

namespace {

// The reader told the next document it will be asked for reads a document whose next one is
// far off through a handle on its row, and steps along a run of nearby ones: either way it
// answers as the stepped statement does, for rows of every shape the table can hold (a fixed
// part short, missing, or not a blob), for numbers without a row, and after a miss (which
// spends the row handle).
using TBtrIndexXrefReaderTest = TZuWCatalogTest;

TEST_F(TBtrIndexXrefReaderTest, AReaderToldTheNextDocumentAnswersAsTheSteppedStatement) {
  for (uint32_t DocId : {100u, 600u, 601u, 604u, 5000u}) {
    TDbDataIndexXref Row;
    Row.DocId = int32_t(DocId);
    Row.MessageId = int32_t(DocId) * 3;
    Row.AttachmentId = uint16_t(DocId % 11);
    Row.IsDeleted = DocId == 601;
    Row.ItemType = mdoItemMessage;
    Row.DocDateTime = 45100.75 + DocId;
    Tables().IndexXref->Add(Row, dbIndexXrefPrimaryKey);
    ASSERT_EQ(Tables().IndexXref->FRawResult, 0) << DocId;
  }
  for (const char* Sql :
       {"INSERT INTO \"KWX.dat\" VALUES (200, NULL)",
        "INSERT INTO \"KWX.dat\" VALUES (300, x'2C0100000900000001')",
        "INSERT INTO \"KWX.dat\" VALUES (350, x'')", "INSERT INTO \"KWX.dat\" VALUES (400, 5)",
        "INSERT INTO \"KWX.dat\" VALUES (500, 'abc')"})
    ASSERT_EQ(sqlite3_exec(CatalogSqlDb->DB(), Sql, nullptr, nullptr, nullptr), SQLITE_OK) << Sql;

  auto& Table = static_cast<TBtrTableIndexXref&>(*Tables().IndexXref);
  ASSERT_TRUE(TBtrIndexXrefReader::Usable(&Table));
  struct TrAnswer {
    bool bFound = false;
    TDbDataIndexXref Row;
  };
  auto Same = [](const TrAnswer& A, const TrAnswer& B) {
    if (A.bFound != B.bFound) return false;
    if (!A.bFound) return true;
    return A.Row.DocId == B.Row.DocId && A.Row.MessageId == B.Row.MessageId &&
           A.Row.AttachmentId == B.Row.AttachmentId && A.Row.IsDeleted == B.Row.IsDeleted &&
           A.Row.ItemType == B.Row.ItemType && A.Row.DocDateTime == B.Row.DocDateTime;
  };
  // Each sequence in ascending order, as searches ask; the last document has no next.
  const std::vector<std::vector<uint32_t>> Sequences = {
      {100, 150, 200, 300, 350, 400, 500, 600, 601, 604, 700, 5000, 9999},
      {100, 600},
      {150, 600, 601},
      {200, 601, 5000},
      {400, 500, 604},
      {300, 302, 350, 5000, 5001},
      {599, 600, 601, 602, 603, 604},
      {596, 600, 604, 5000},
      {595, 600, 5000},
      {1, 5000},
  };
  for (const std::vector<uint32_t>& Docs : Sequences) {
    std::vector<TrAnswer> Stepped(Docs.size()), Told(Docs.size());
    {
      TSQLiteLockGuard Lock;
      TBtrIndexXrefReader Reader(Table);
      for (size_t i = 0; i < Docs.size(); ++i)
        Stepped[i].bFound = Reader.Read(Docs[i], Stepped[i].Row);
    }
    {
      TSQLiteLockGuard Lock;
      TBtrIndexXrefReader Reader(Table);
      for (size_t i = 0; i < Docs.size(); ++i) {
        const uint32_t Next = i + 1 < Docs.size() ? Docs[i + 1] : TBtrIndexXrefReader::C_NoNext;
        Told[i].bFound = Reader.Read(Docs[i], Told[i].Row, Next);
      }
    }
    for (size_t i = 0; i < Docs.size(); ++i)
      EXPECT_TRUE(Same(Stepped[i], Told[i]))
          << "document " << Docs[i] << ": stepped " << Stepped[i].bFound << " "
          << Stepped[i].Row.MessageId << ", told the next " << Told[i].bFound << " "
          << Told[i].Row.MessageId;
    // The rows written by the table's class come back as written, whichever way.
    for (size_t i = 0; i < Docs.size(); ++i) {
      const uint32_t D = Docs[i];
      const bool bWritten = D == 100 || D == 600 || D == 601 || D == 604 || D == 5000;
      if (!bWritten) continue;
      ASSERT_TRUE(Told[i].bFound) << D;
      EXPECT_EQ(Told[i].Row.MessageId, int32_t(D) * 3) << D;
      EXPECT_EQ(Told[i].Row.AttachmentId, D % 11) << D;
      EXPECT_EQ(Told[i].Row.IsDeleted, D == 601) << D;
      EXPECT_EQ(Told[i].Row.DocDateTime, 45100.75 + D) << D;
    }
  }
  // What the shapes come to: no row for a missing number or a NULL fixed part; a short or
  // empty one padded with zeros.
  TSQLiteLockGuard Lock;
  TBtrIndexXrefReader Reader(Table);
  TDbDataIndexXref Row;
  EXPECT_FALSE(Reader.Read(150, Row, 9000));
  EXPECT_FALSE(Reader.Read(200, Row, 9000));
  ASSERT_TRUE(Reader.Read(300, Row, 9000));
  EXPECT_EQ(Row.DocId, 300);
  EXPECT_EQ(Row.MessageId, 9);
  EXPECT_EQ(Row.AttachmentId, 1);
  EXPECT_EQ(Row.DocDateTime, 0.0);
  ASSERT_TRUE(Reader.Read(350, Row, 9000));
  EXPECT_EQ(Row.MessageId, 0);
  ASSERT_TRUE(Reader.Read(5000, Row, 9000));
  EXPECT_EQ(Row.MessageId, 15000);
}

}  // namespace
