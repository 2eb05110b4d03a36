/*
 * Turns posting streams into maps that tests can compare, and gives word-index tests a catalog and
 * known global flags. The catalog's constructor builds each part on earlier ones, from database to
 * session to tables, and its destructor takes them down backwards. The test base closes the global
 * SQL database before and after a test, so one left open does not reach the next.
 */
#include "tests/ZuW/ZuWTestSupport.h"

#include <cstdio>

#include "Zu/ZuConfiguration.h"
#include "Zu/ZuGlobal.h"
#include "ZuS/Db/SQLiteTable.h"
#include "ZuW/ZuWGlobal.h"
#include "tests/Support/KfTestEnv.h"

TPostings DecodePostings(const TBytes& S) {
  TPostings Result;
  uint32_t Doc = 0;
  int Field = 0;
  uint32_t Position = 0;
  std::vector<uint32_t> Collected;
  // Files the collected positions under the current document and field, so it must run before
  // either changes. The count check keeps an empty field from creating a document entry through
  // operator[].
  auto CloseField = [&] {
    if (!Collected.empty()) Result[Doc][Field] = Collected;
    else if (Field != 0 && Result.count(Doc)) Result[Doc].erase(Field);
    Collected.clear();
  };
  size_t i = 0;
  auto Next = [&]() -> uint32_t {
    if (i >= S.size()) throw std::runtime_error("posting item cut short");
    return S[i++];
  };
  while (i < S.size()) {
    const uint8_t Code = S[i++];
    if (Code < 0x10) {
      CloseField();
      // Adds a 12-bit step to the document number: 01 02 moves on by 258.
      Doc += (Code & 0xF) << 8 | Next();
      Field = 0;
      Position = 0;
    } else if (Code < 0x20) {
      CloseField();
      // Separate statements fix the byte order, since the operands of | have no set order of
      // evaluation; 11 02 03 sets document 66051.
      const uint32_t b1 = Next(), b2 = Next();
      Doc = (Code & 0xFu) << 16 | b1 << 8 | b2;
      Field = 0;
      Position = 0;
    } else if (Code < 0x30) {
      CloseField();
      const uint32_t b1 = Next(), b2 = Next(), b3 = Next();
      Doc = (Code & 0xFu) << 24 | b1 << 16 | b2 << 8 | b3;
      Field = 0;
      Position = 0;
    } else if (Code < 0x40) {
      CloseField();
      Field = Code & 0xF;
      Position = 0;
    } else if (Code < 0x60) {
      // Positions are steps from the previous one: 41 05 adds 261, and 85 adds 5.
      Position += (Code & 0x1Fu) << 8 | Next();
      Collected.push_back(Position);
    } else if (Code < 0x80) {
      const uint32_t b1 = Next(), b2 = Next();
      Position += (Code & 0x1Fu) << 16 | b1 << 8 | b2;
      Collected.push_back(Position);
    } else {
      Position += Code & 0x7F;
      Collected.push_back(Position);
    }
  }
  // No marker follows the last field, so it is filed here.
  CloseField();
  return Result;
}

std::string HexBytes(const TBytes& Bytes) {
  std::string Text;
  char Buffer[4];
  for (uint8_t B : Bytes) {
    std::snprintf(Buffer, sizeof Buffer, "%02X", B);
    if (!Text.empty()) Text += ' ';
    Text += Buffer;
  }
  return Text;
}

TZuWCatalog::TZuWCatalog() : FFolder(KfTestEnv::MakeTempDir("zuw")) {
  InitializeZuW();
  TDbStartup::RegisterTableClasses();
  FDatabase = std::make_unique<TBtrDatabase>((FFolder / "").string());
  FSession = std::make_unique<TBtrSession>(FDatabase.get(), 1, dbOpenSharedReadWrite, "ZuWTest");
  FStartupSession = std::make_unique<TDbStartupDbSession>(*FSession);
  TDbStartup::CreateTables(FFolder.string(), *FStartupSession);
  FTables.UseCoreTables(FSession.get());
}

TZuWCatalog::~TZuWCatalog() {
  // The session was given a raw pointer to the database, so it goes first.
  FStartupSession.reset();
  FSession.reset();
  FDatabase.reset();
  if (CatalogSqlDb) CloseCatalogSqlDb();
}

void TZuWTest::SetUp() {
  SqlMigratedTable = true;
  bKepFullLogging = false;
  bSqlTxnIsManaged = false;
  if (CatalogSqlDb) CloseCatalogSqlDb();
}

void TZuWTest::TearDown() {
  if (CatalogSqlDb) CloseCatalogSqlDb();
  bKepFullLogging = false;
  TZuConfiguration::FreeInstance();
}
