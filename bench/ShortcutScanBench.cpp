// A folder's message list as the catalog reads it: every shortcut of one folder of 200,000,
// through the shortcut table's paged reads (a first read by the folder key, then next reads),
// against a raw SQLite walk of the same rows over the same index in the same key order (one
// prepared statement stepped to the end). Both turn each row into the shortcut row object the
// same way. The catalog also holds two smaller folders on either side, so that the folder's
// rows sit inside the index, not at its ends. At the end the paged reads' time is printed as a
// share of the raw walk's.
//
// Run: build/bench/ShortcutScanBench (the catalog is made in a temporary folder and removed).
// On a busy machine compare medians of interleaved repetitions:
//   ShortcutScanBench --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true
//                     --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchReporter.h"
#include "Zu/ZuGlobal.h"
#include "Zu/ZuSortKey.h"
#include "ZuS/Db/BtrDatabase.h"
#include "ZuS/Db/BtrSession.h"
#include "ZuS/Db/SQLiteTable.h"
#include "ZuS/Tables/BtrTableShortcut.h"

namespace {

constexpr int32_t C_Folder = 7;          // the folder scanned
constexpr int32_t C_FolderRows = 200000;  // its shortcuts
constexpr int32_t C_OtherRows = 20000;    // shortcuts of each neighbouring folder

struct TShortcutCatalog {
  std::filesystem::path Folder;
  std::unique_ptr<TBtrDatabase> Database;
  std::unique_ptr<TBtrSession> Session;
  TBtrTableShortcut* Table = nullptr;

  TShortcutCatalog() {
    std::string Template = (std::filesystem::temp_directory_path() / "kfscanXXXXXX").string();
    Folder = mkdtemp(Template.data());
    SqlMigratedTable = true;
    Database = std::make_unique<TBtrDatabase>(Folder.string());
    TBtrSession::RegisterTableClass(dbTableIdShortcut,
                                    [] { return std::make_unique<TBtrTableShortcut>(); });
    Session = std::make_unique<TBtrSession>(Database.get(), 1, dbOpenSharedReadWrite, "Bench");
    TBtrTableShortcut::CreateTable(Session.get(), acDbTableName[dbTableIdShortcut], false);
    Table = dynamic_cast<TBtrTableShortcut*>(Session->UseTable(dbTableIdShortcut));
    Session->BeginTransaction();
    int32_t MessageId = 0;
    for (int32_t FolderId : {C_Folder - 1, C_Folder, C_Folder + 1}) {
      const int32_t Rows = FolderId == C_Folder ? C_FolderRows : C_OtherRows;
      for (int32_t I = 0; I < Rows; ++I) {
        TDbDataShortcut Row = MakeRow(FolderId, ++MessageId, I);
        Table->Add(Row, dbShortcutFolderKey);
        if (Table->FRawResult != 0) std::abort();
      }
    }
    Session->EndTransaction();
    CatalogSqlDb->ExecSQL("ANALYZE");
  }
  ~TShortcutCatalog() {
    Session.reset();
    Database.reset();
    CloseCatalogSqlDb();
    std::error_code Ignored;
    std::filesystem::remove_all(Folder, Ignored);
  }

  // Sort keys that repeat (a list sorted by a column with ties) and do not follow the message
  // ids, so the index order is neither the insert order nor the row id order.
  static TDbDataShortcut MakeRow(int32_t FolderId, int32_t MessageId, int32_t I) {
    TDbDataShortcut Row;
    Row.FolderId = FolderId;
    Row.MessageId = MessageId;
    Row.SortKey = IntegerToSortKey(int32_t((uint32_t(I) * 2654435761u) % 50000u));
    Row.IsUnread = I % 3 == 0;
    Row.ConversationCrc = I * 31;
    return Row;
  }
};

TShortcutCatalog& Catalog() {
  static TShortcutCatalog C;
  return C;
}

void BM_ShortcutScan_Record(benchmark::State& State) {
  TShortcutCatalog& C = Catalog();
  TDbDataShortcut Row;
  for (auto _ : State) {
    TSQLiteTable Cursor;
    Row.FolderId = C_Folder;
    int32_t Count = 0;
    C.Table->Read2(Row, dbShortcutFolderKey, dbReadGreater, dbNoLock, dbReadSqlFirst, Cursor);
    while (!C.Table->CheckResultEofNotFound()) {
      ++Count;
      benchmark::DoNotOptimize(Row.MessageId);
      C.Table->Read2(Row, dbShortcutFolderKey, dbReadNext, dbNoLock, dbReadSqlNext, Cursor);
    }
    if (Count != C_FolderRows) std::abort();
  }
  State.SetItemsProcessed(State.iterations() * C_FolderRows);
}

void BM_ShortcutScan_Raw(benchmark::State& State) {
  Catalog();
  sqlite3_stmt* S = nullptr;
  if (sqlite3_prepare_v2(CatalogSqlDb->DB(),
                         "SELECT * FROM \"KS5.dat\" WHERE KS5_FId = ? "
                         "ORDER BY KS5_SK, KS5_MId, KS5_AId",
                         -1, &S, nullptr) != SQLITE_OK)
    std::abort();
  TDbDataShortcut Row;
  for (auto _ : State) {
    int32_t Count = 0;
    sqlite3_bind_int(S, 1, C_Folder);
    while (sqlite3_step(S) == SQLITE_ROW) {
      // As the table class does: the record from FField, unpacked into the row object.
      uint8_t Record[TrBtrRecShortcut::C_Length] = {};
      const int Bytes = sqlite3_column_bytes(S, 4);
      std::memcpy(Record, sqlite3_column_blob(S, 4),
                  size_t(std::min(Bytes, int(TrBtrRecShortcut::C_Length))));
      TBtrTableShortcut::BuildFixedData(TrBtrRecShortcut::Unpack(Record), Row);
      ++Count;
      benchmark::DoNotOptimize(Row.MessageId);
    }
    sqlite3_reset(S);
    if (Count != C_FolderRows) std::abort();
  }
  sqlite3_finalize(S);
  State.SetItemsProcessed(State.iterations() * C_FolderRows);
}

BENCHMARK(BM_ShortcutScan_Record)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShortcutScan_Raw)->Unit(benchmark::kMillisecond);

// Prints the benchmarks as usual and then the paged reads' time as a share of the raw walk's
// (the medians when repetitions are aggregated).
class TRatioReporter : public TBenchShareReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    double Real = 0, Cpu = 0;
    if (!Share("BM_ShortcutScan_Record", "BM_ShortcutScan_Raw", Real, Cpu)) return;
    std::printf("\nScan of %d shortcuts of one folder, paged reads over the raw index walk: "
                "%.2fx (CPU %.2fx)\n",
                C_FolderRows, Real, Cpu);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TRatioReporter Reporter;
  benchmark::RunSpecifiedBenchmarks(&Reporter);
  benchmark::Shutdown();
  return 0;
}
