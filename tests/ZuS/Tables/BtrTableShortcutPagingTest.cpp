// A folder's message list over many pages: the shortcut table's paged reads by the folder key
// must return the folder's shortcuts in the key's order (sort key, message, attachment), and
// each further page must be an index seek to where the last page ended, never a walk from
// the folder's first shortcut (which made a long list cost the square of its length).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <tuple>
#include <vector>

#include "Lum/LumUtf.h"
#include "Zu/ZuGlobal.h"
#include "Zu/ZuSortKey.h"
#include "ZuS/Db/SQLiteTable.h"
#include "ZuS/Tables/BtrTableShortcut.h"
#include "tests/ZuS/Tables/TableTestSupport.h"

using ::testing::HasSubstr;

namespace {

constexpr int32_t C_Folder = 5;
constexpr int32_t C_FolderRows = 1300;  // more than two pages of 500

// The key of a shortcut as the folder key orders it.
using TKey = std::tuple<std::array<uint8_t, 4>, int32_t, int32_t>;

class TBtrTableShortcutPagingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(TBtrTableShortcut::CreateTable(&Catalog.Session(), "KS5.dat", false));
    Catalog.OpenTable(Table, dbTableIdShortcut);
    Catalog.Session().BeginTransaction();
    int32_t MessageId = 0;
    for (int32_t FolderId : {C_Folder - 1, C_Folder, C_Folder + 1}) {
      const int32_t Rows = FolderId == C_Folder ? C_FolderRows : 300;
      for (int32_t I = 0; I < Rows; ++I) {
        TDbDataShortcut S;
        S.FolderId = FolderId;
        S.MessageId = ++MessageId;
        S.AttachmentId = uint16_t(I % 3 == 0 ? 1 : 0);
        // Many ties, in no relation to the message ids or the order of insertion.
        S.SortKey = IntegerToSortKey((I * 37) % 61 - 30);
        Table.Add(S, dbShortcutFolderKey);
        ASSERT_EQ(Table.FRawResult, 0);
        if (FolderId == C_Folder) Expected.emplace_back(S.SortKey.Bytes, S.MessageId, S.AttachmentId);
      }
    }
    Catalog.Session().EndTransaction();
    std::sort(Expected.begin(), Expected.end());
  }

  void TearDown() override {
    if (CatalogSqlDb) CatalogSqlDb->SetOnQuery({});
  }

  // The folder's shortcuts as a scan reads them, and the page queries it sent.
  // Going back, the first read takes the last window of Selected rows.
  std::vector<TKey> Scan(TeDbReadMode eReadMode, bool bForward, TDbDataShortcut From,
                         std::vector<std::string>& Queries, size_t Selected = C_FolderRows) {
    CatalogSqlDb->SetOnQuery([&](const std::string& SQL) {
      if (SQL.rfind("SELECT *", 0) == 0 && SQL.find("\"KS5.dat\"") != std::string::npos)
        Queries.push_back(SQL);
    });
    From.FolderId = C_Folder;
    Table.V_ReadRows = 500;
    Table.V_ReadOffset = uint32_t(Selected - 500);
    std::vector<TKey> Read = ScanRows(Table, From, dbShortcutFolderKey, eReadMode, bForward,
                                      [](const TDbDataShortcut& R) {
                                        return TKey(R.SortKey.Bytes, R.MessageId, R.AttachmentId);
                                      });
    CatalogSqlDb->SetOnQuery({});
    return Read;
  }

  static std::string PlanOf(const std::string& Query) {
    auto Plan = CatalogSqlDb->GetTable("EXPLAIN QUERY PLAN " + Query);
    std::string Text;
    for (uint32_t R = 0; R < Plan->Count(); ++R, Plan->Next())
      Text += Utf16ToUtf8(Plan->FieldAsString(3)) + "\n";
    return Text;
  }

  TTableTestCatalog Catalog{"shortcut-pages"};
  TBtrTableShortcut Table;
  std::vector<TKey> Expected;  // the folder's shortcuts in the folder key's order
};

}  // namespace

TEST_F(TBtrTableShortcutPagingTest, AFolderOfManyPagesReadsInKeyOrderBothWays) {
  std::vector<std::string> Queries;
  EXPECT_EQ(Scan(dbReadGreater, true, TDbDataShortcut(), Queries), Expected);
  EXPECT_EQ(Queries.size(), 3u) << "three pages";

  Queries.clear();
  EXPECT_EQ(Scan(dbReadLast, false, TDbDataShortcut(), Queries),
            std::vector<TKey>(Expected.rbegin(), Expected.rend()));

  // dbReadLess: back from a sort key, the key's own rows included.
  TDbDataShortcut UpTo;
  UpTo.SortKey = IntegerToSortKey(10);
  std::vector<TKey> Below;
  for (auto It = Expected.rbegin(); It != Expected.rend(); ++It)
    if (std::get<0>(*It) <= UpTo.SortKey.Bytes) Below.push_back(*It);
  ASSERT_GT(Below.size(), 500u);
  Queries.clear();
  EXPECT_EQ(Scan(dbReadLess, false, UpTo, Queries, Below.size()), Below);
}

TEST_F(TBtrTableShortcutPagingTest, EveryFurtherPageSeeksInTheFolderKey) {
  struct Case {
    TeDbReadMode eReadMode;
    bool bForward;
    const char* Seek;
  };
  // Going back, the page is the nearest rows before the position, put back in order.
  const Case Cases[] = {
      {dbReadGreater, true, "USING INDEX sqlite_autoindex_KS5.dat_1 "
                            "(KS5_FId=? AND (KS5_SK,KS5_MId,KS5_AId)>(?,?,?))"},
      {dbReadLast, false, "USING INDEX sqlite_autoindex_KS5.dat_1 "
                          "(KS5_FId=? AND (KS5_SK,KS5_MId,KS5_AId)<(?,?,?))"},
      {dbReadLess, false, "USING INDEX sqlite_autoindex_KS5.dat_1 "
                          "(KS5_FId=? AND (KS5_SK,KS5_MId,KS5_AId)<(?,?,?))"},
  };
  // With and without the statistics of a filled table: the plan must not depend on them.
  for (bool bAnalyzed : {false, true}) {
    if (bAnalyzed) CatalogSqlDb->ExecSQL("ANALYZE");
    for (const Case& C : Cases) {
      std::vector<std::string> Queries;
      TDbDataShortcut From;
      From.SortKey = IntegerToSortKey(C.eReadMode == dbReadLess ? 20 : 0);
      size_t Selected = 0;
      for (const TKey& K : Expected)
        Selected += C.eReadMode != dbReadLess || std::get<0>(K) <= From.SortKey.Bytes;
      Scan(C.eReadMode, C.bForward, From, Queries, Selected);
      ASSERT_GE(Queries.size(), 2u);
      for (size_t I = 1; I < Queries.size(); ++I) {
        const std::string Plan = PlanOf(Queries[I]);
        EXPECT_THAT(Plan, HasSubstr("SEARCH")) << Queries[I];
        EXPECT_THAT(Plan, HasSubstr(C.Seek)) << Queries[I];
        EXPECT_THAT(Plan, ::testing::Not(HasSubstr("SCAN KS5.dat"))) << Queries[I];
      }
    }
  }
}

TEST_F(TBtrTableShortcutPagingTest, TheTraceNamesTheKeyAndTheReadModes) {
  TFullLogging Logging;
  TBtrTableShortcut Traced;  // takes the trace switch when constructed
  Catalog.OpenTable(Traced, dbTableIdShortcut);
  TDbDataShortcut Row;
  Row.FolderId = C_Folder;
  TSQLiteTable Cursor;
  Traced.Read2(Row, dbShortcutFolderKey, dbReadGreater, dbNoLock, dbReadSqlFirst, Cursor);
  ASSERT_EQ(Traced.FRawResult, 0);
  const std::string Log = FullLog();
  EXPECT_THAT(Log, HasSubstr("TBtrTable.SetKeyBuffer KS5.dat; eKeyId: dbShortcutFolderKey; "
                             "eReadMode: dbReadGreater; eReadModeSql: dbReadSqlFirst"));
  EXPECT_THAT(Log, HasSubstr("TBtrTableShortcut.Read2 eReadMode: dbReadGreater"));
  EXPECT_THAT(Log, HasSubstr("TBtrTableShortcut.Read2 eReadModeSql: dbReadSqlFirst"));
}
