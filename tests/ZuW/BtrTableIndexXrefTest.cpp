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
