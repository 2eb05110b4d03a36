// The record interface against raw SQLite, on the same table and the same rows: inserting,
// reading by key and a paged scan. Each "Record" benchmark goes through a session's table
// object (TBtrTable and a table class of the catalog's shape); each "Raw" one does the same
// work with prepared SQLite statements on the same connection, packing and unpacking the
// records the same way. At the end the cost of the record interface over raw SQLite is
// printed for each pair.
//
// Run: build/bench/BtrTableBench (the catalog is made in a temporary folder and removed). On a
// machine that is busy with other work, compare medians of interleaved repetitions:
//   BtrTableBench --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true
//                 --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchReporter.h"
#include "ZuS/Db/BtrDatabase.h"
#include "ZuS/Db/BtrSession.h"
#include "ZuS/Db/SQLiteTable.h"
#include "tests/ZuS/Db/BtrTestTable.h"

namespace {

constexpr int32_t C_TableRows = 20000;  // rows read by the read and scan benchmarks
constexpr int32_t C_Batch = 1000;       // rows per insert iteration, one transaction
constexpr int32_t C_InsertBase = 1000000;  // inserted ids start here, above the read rows

struct TBenchCatalog {
  std::filesystem::path Folder;
  std::unique_ptr<TBtrDatabase> Database;
  std::unique_ptr<TBtrSession> Session;
  TBtrTableTest* Table = nullptr;

  TBenchCatalog() {
    std::string Template = (std::filesystem::temp_directory_path() / "kfbenchXXXXXX").string();
    Folder = mkdtemp(Template.data());
    SqlMigratedTable = true;
    Database = std::make_unique<TBtrDatabase>(Folder.string());
    TBtrSession::RegisterTableClass(TBtrTableTest::C_TableId,
                                    [] { return std::make_unique<TBtrTableTest>(); });
    Session = std::make_unique<TBtrSession>(Database.get(), 1, dbOpenSharedReadWrite, "Bench");
    TBtrTableTest::CreateTable(Session.get(), "KRE.dat", false);
    Table = dynamic_cast<TBtrTableTest*>(Session->UseTable(TBtrTableTest::C_TableId));
    Session->BeginTransaction();
    for (int32_t Id = 1; Id <= C_TableRows; ++Id) Table->Add(MakeRow(Id), dbRetryEventPrimaryKey);
    Session->EndTransaction();
  }
  ~TBenchCatalog() {
    Session.reset();
    Database.reset();
    CloseCatalogSqlDb();
    std::error_code Ignored;
    std::filesystem::remove_all(Folder, Ignored);
  }

  static TDbDataTest& MakeRow(int32_t Id) {
    static TDbDataTest Row;
    Row.Id = Id;
    Row.Grp = Id % 13;
    Row.Key = Id * 7;
    Row.Name = "Correspondent " + std::to_string(Id) + " <someone@example.org>";
    Row.Note = "A note of moderate length, as the catalog's texts are.";
    return Row;
  }

  void RemoveInserted() {
    CatalogSqlDb->ExecSQL("DELETE FROM \"KRE.dat\" WHERE TT_Id >= " + std::to_string(C_InsertBase));
  }
};

TBenchCatalog& Catalog() {
  static TBenchCatalog C;
  return C;
}

sqlite3* Db() { return CatalogSqlDb->DB(); }

sqlite3_stmt* Prepare(const char* SQL) {
  sqlite3_stmt* S = nullptr;
  if (sqlite3_prepare_v2(Db(), SQL, -1, &S, nullptr) != SQLITE_OK) std::abort();
  return S;
}

// The row from a "SELECT *" row of the statement, unpacked as the table class does.
void UnpackRaw(sqlite3_stmt* S, TDbDataTest& Row) {
  std::array<uint8_t, TBtrTableTest::C_BufferLength> Record{};
  const void* Fixed = sqlite3_column_blob(S, 3);
  size_t FixedLength = size_t(sqlite3_column_bytes(S, 3));
  std::memcpy(Record.data(), Fixed, std::min<size_t>(FixedLength, TBtrTableTest::C_FixedLength));
  int32_t V = sqlite3_column_bytes(S, 4);
  auto VBuffer = std::make_unique<uint8_t[]>(size_t(V) + 2);
  std::memcpy(VBuffer.get(), sqlite3_column_blob(S, 4), size_t(V));
  std::array<const uint8_t*, TBtrTableTest::C_VFields> Pointers{};
  std::array<uint16_t, TBtrTableTest::C_VFields> Lengths{};
  TDbVRec(TBtrTableTest::C_VFields).SeparateFields("KRE.dat", VBuffer.get(), V, Pointers, Lengths);
  Row.Id = sqlite3_column_int(S, 0);
  Row.Grp = TBtrTableTest::GetInt32(Record.data() + 4);
  Row.Key = TBtrTableTest::GetInt32(Record.data() + 8);
  Row.VLength = TBtrTableTest::GetInt32(Record.data() + 12);
  Row.Name.assign(reinterpret_cast<const char*>(Pointers[0]), Lengths[0]);
  Row.Note.assign(reinterpret_cast<const char*>(Pointers[1]), Lengths[1]);
}

std::vector<int32_t> RandomIds(size_t Count) {
  std::mt19937 Random(42);
  std::uniform_int_distribution<int32_t> Pick(1, C_TableRows);
  std::vector<int32_t> Ids(Count);
  for (int32_t& Id : Ids) Id = Pick(Random);
  return Ids;
}

// ---- Insert --------------------------------------------------------------------------------------

void BM_Insert_Record(benchmark::State& State) {
  TBenchCatalog& C = Catalog();
  for (auto _ : State) {
    C.Session->BeginTransaction();
    for (int32_t I = 0; I < C_Batch; ++I) {
      C.Table->Add(TBenchCatalog::MakeRow(C_InsertBase + I), dbRetryEventPrimaryKey);
      if (C.Table->FRawResult != 0) std::abort();
    }
    C.Session->EndTransaction();
    State.PauseTiming();
    C.RemoveInserted();
    State.ResumeTiming();
  }
  State.SetItemsProcessed(State.iterations() * C_Batch);
}

void BM_Insert_Raw(benchmark::State& State) {
  TBenchCatalog& C = Catalog();
  sqlite3_stmt* S = Prepare("INSERT OR IGNORE INTO \"KRE.dat\" VALUES ( ?, ?, ?, ?, ? )");
  for (auto _ : State) {
    sqlite3_exec(Db(), "BEGIN TRANSACTION", nullptr, nullptr, nullptr);
    for (int32_t I = 0; I < C_Batch; ++I) {
      TDbDataTest& Row = TBenchCatalog::MakeRow(C_InsertBase + I);
      std::array<uint8_t, TBtrTableTest::C_BufferLength> Record{};
      std::unique_ptr<uint8_t[]> VBuffer;
      int32_t VLength = 0;
      TBtrTableTest::BuildRecord(Row, Record.data(), VBuffer, VLength);
      sqlite3_bind_int(S, 1, Row.Id);
      sqlite3_bind_int(S, 2, Row.Grp);
      sqlite3_bind_int(S, 3, Row.Key);
      sqlite3_bind_blob(S, 4, Record.data(), TBtrTableTest::C_FixedLength, SQLITE_TRANSIENT);
      sqlite3_bind_blob(S, 5, VBuffer.get(), VLength, SQLITE_TRANSIENT);
      if (sqlite3_step(S) != SQLITE_DONE) std::abort();
      sqlite3_reset(S);
      Row.Id = int32_t(sqlite3_last_insert_rowid(Db()));
    }
    sqlite3_exec(Db(), "COMMIT", nullptr, nullptr, nullptr);
    State.PauseTiming();
    C.RemoveInserted();
    State.ResumeTiming();
  }
  sqlite3_finalize(S);
  State.SetItemsProcessed(State.iterations() * C_Batch);
}

// ---- Read by key ---------------------------------------------------------------------------------

void BM_ReadByKey_Record(benchmark::State& State) {
  TBenchCatalog& C = Catalog();
  const std::vector<int32_t> Ids = RandomIds(4096);
  size_t Next = 0;
  TDbDataTest Row;
  TSQLiteTable Cursor;
  for (auto _ : State) {
    Row.Id = Ids[Next++ & 4095];
    C.Table->Read2(Row, dbRetryEventPrimaryKey, dbReadEqual, dbNoLock, dbReadSqlPK, Cursor);
    if (C.Table->CheckResultEofNotFound()) std::abort();
    benchmark::DoNotOptimize(Row.Name.data());
  }
  State.SetItemsProcessed(State.iterations());
}

void BM_ReadByKey_Raw(benchmark::State& State) {
  Catalog();
  const std::vector<int32_t> Ids = RandomIds(4096);
  size_t Next = 0;
  TDbDataTest Row;
  sqlite3_stmt* S = Prepare("SELECT * FROM \"KRE.dat\" WHERE (TT_Id = ?)");
  for (auto _ : State) {
    sqlite3_bind_int(S, 1, Ids[Next++ & 4095]);
    if (sqlite3_step(S) != SQLITE_ROW) std::abort();
    UnpackRaw(S, Row);
    sqlite3_reset(S);
    benchmark::DoNotOptimize(Row.Name.data());
  }
  sqlite3_finalize(S);
  State.SetItemsProcessed(State.iterations());
}

// ---- Paged scan ----------------------------------------------------------------------------------

void BM_PagedScan_Record(benchmark::State& State) {
  TBenchCatalog& C = Catalog();
  TDbDataTest Row;
  for (auto _ : State) {
    TSQLiteTable Cursor;
    Row.Id = 0;
    int32_t Count = 0;
    C.Table->Read2(Row, dbRetryEventPrimaryKey, dbReadGreaterOrEqual, dbNoLock, dbReadSqlFirst, Cursor);
    while (!C.Table->CheckResultEofNotFound()) {
      ++Count;
      benchmark::DoNotOptimize(Row.Name.data());
      C.Table->Read2(Row, dbRetryEventPrimaryKey, dbReadNext, dbNoLock, dbReadSqlNext, Cursor);
    }
    if (Count != C_TableRows) std::abort();
  }
  State.SetItemsProcessed(State.iterations() * C_TableRows);
}

void BM_PagedScan_Raw(benchmark::State& State) {
  Catalog();
  TDbDataTest Row;
  sqlite3_stmt* S = Prepare("SELECT * FROM \"KRE.dat\" WHERE (TT_Id >= ?) ORDER BY TT_Id");
  for (auto _ : State) {
    int32_t Count = 0;
    sqlite3_bind_int(S, 1, 0);
    while (sqlite3_step(S) == SQLITE_ROW) {
      UnpackRaw(S, Row);
      ++Count;
      benchmark::DoNotOptimize(Row.Name.data());
    }
    sqlite3_reset(S);
    if (Count != C_TableRows) std::abort();
  }
  sqlite3_finalize(S);
  State.SetItemsProcessed(State.iterations() * C_TableRows);
}

BENCHMARK(BM_Insert_Record)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Insert_Raw)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadByKey_Record);
BENCHMARK(BM_ReadByKey_Raw);
BENCHMARK(BM_PagedScan_Record)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PagedScan_Raw)->Unit(benchmark::kMillisecond);

// Prints the benchmarks as usual and then, for each Record/Raw pair, the record interface's
// time as a share of raw SQLite's. With repetitions (--benchmark_repetitions=N) the shares
// are those of the medians.
class TRatioReporter : public TBenchShareReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nRecord interface over raw SQLite (time per item; wall clock, CPU):\n");
    for (const char* Name : {"Insert", "ReadByKey", "PagedScan"}) {
      double Real = 0, Cpu = 0;
      if (!Share(std::string("BM_") + Name + "_Record", std::string("BM_") + Name + "_Raw", Real, Cpu))
        continue;
      std::printf("  %-10s %.2fx (%+.0f%%)   CPU %.2fx (%+.0f%%)\n", Name, Real, (Real - 1) * 100,
                  Cpu, (Cpu - 1) * 100);
    }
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
