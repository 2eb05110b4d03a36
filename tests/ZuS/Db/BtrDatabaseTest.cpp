/*
 * Checks how a catalog database object manages the one shared SQLite connection and how it turns
 * status codes into errors and results. Opening an object for a folder sets the global connection,
 * which later objects reuse or replace, and closing rolls back what was not committed. The same
 * number can mean different things to SQLite and to the Btrieve engine, so the error tests pick
 * the engine by a global flag and the translation tests by an argument. These globals outlive a
 * test, so the fixture sets them before each test and puts them back afterwards.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "Lum/LumEnvironment.h"
#include "Zu/ZuGlobal.h"
#include "ZuS/Db/BtrDatabase.h"
#include "ZuS/Db/BtrError.h"
#include "ZuS/Db/SQLiteTable.h"
#include "tests/Support/KfTestEnv.h"

using ::testing::HasSubstr;

namespace {

class BtrDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without a trailing slash, so the tests can see the constructor add one.
    Folder = KfTestEnv::MakeTempDir("catalog").string();
    ActiveBtrieveDLL = false;
    SqlMigratedTable = true;
  }
  void TearDown() override {
    // Needed even though the database objects are gone by now: a test that leaves SqlMigratedTable
    // false has its connection kept open beyond them.
    CloseCatalogSqlDb();
    ActiveBtrieveDLL = false;
    SqlMigratedTable = true;
    TBtrDatabase::SetKnowledgeBaseSite("");
  }

  // The database error a call raises, copied out (class name, message, fields).
  struct TrRaised {
    // Raised fills this as an aggregate in the order of declaration. Five fields are strings, so
    // changing their order would mix up their values without a compile error.
    std::string ClassName, Message, Name, Location, KbArticle;
    int32_t ErrorNumber = 0;
  };
  static TrRaised Raised(const std::function<void()>& Action) {
    TrRaised R;
    try {
      Action();
      R.ClassName = "<none>";
    } catch (const EDbError& E) {
      R = {E.ClassName(), E.Message(), E.FName, E.FLocation, E.FKbArticle, E.FErrorNumber};
    }
    return R;
  }

  std::string Folder;
};

}  // namespace

TEST_F(BtrDatabaseTest, OpensTheFoldersCatalogConnection) {
  TBtrDatabase Db(Folder);
  EXPECT_EQ(Db.FName, Folder + "/");
  ASSERT_NE(CatalogSqlDb, nullptr);
  EXPECT_EQ(CatalogSqlDb->FileName(), Folder + "/Catalog.db");
  EXPECT_TRUE(std::filesystem::exists(Folder + "/Catalog.db"));
  // SQLite normally leaves foreign keys off and keeps the setting per connection, so a 1 shows
  // that it was switched on when this one was opened.
  EXPECT_EQ(CatalogSqlDb->GetTableValue("PRAGMA foreign_keys"), 1);

  const TLumEnvironment& Env = TLumEnvironment::Instance();
  bool bFound = false;
  // Titles and data are parallel lists, so the value belonging to a title has the same index.
  // bFound catches the case where the title is missing and the loop would check nothing.
  for (size_t i = 0; i < Env.FUserInfoTitles.size(); ++i)
    if (Env.FUserInfoTitles[i] == "SQL DB engine") {
      bFound = true;
      EXPECT_EQ(Env.FUserInfoData[i], TSQLiteDatabase::Version());
    }
  EXPECT_TRUE(bFound);

  TBtrDatabase Again(Folder + "/");
  EXPECT_EQ(Again.FName, Folder + "/") << "no second separator";
}

TEST_F(BtrDatabaseTest, ASecondObjectForTheSameFolderReusesTheConnection) {
  auto First = std::make_unique<TBtrDatabase>(Folder);
  TSQLiteDatabase* Connection = CatalogSqlDb;
  // Must be set before the reset. With the value true from SetUp, the connection would close
  // together with its database object.
  SqlMigratedTable = false;  // a migration keeps the connection when its database goes
  First.reset();
  TBtrDatabase Second(Folder);
  EXPECT_EQ(CatalogSqlDb, Connection);
}

TEST_F(BtrDatabaseTest, AnotherCatalogsFolderNeverUsesTheOpenConnection) {
  auto First = std::make_unique<TBtrDatabase>(Folder);
  // The table is created before the transaction begins, so it survives the rollback and can be
  // counted below. Its name needs the quotes because of the dot.
  CatalogSqlDb->ExecSQL("CREATE TABLE \"KAD.dat\" (k INTEGER)");
  CatalogSqlDb->BeginTransaction();
  CatalogSqlDb->ExecSQL("INSERT INTO \"KAD.dat\" VALUES (1)");

  const std::string OtherFolder = KfTestEnv::MakeTempDir("catalog-other").string();
  // Opened while First still exists and its transaction is open: the switch to another folder must
  // itself end the old connection.
  TBtrDatabase Other(OtherFolder);
  EXPECT_EQ(CatalogSqlDb->FileName(), OtherFolder + "/Catalog.db");
  EXPECT_FALSE(CatalogSqlDb->TableExists(std::string("KAD.dat")));
  EXPECT_EQ(TSQLiteLock::Depth(), 0u) << "the first catalog's transaction ended";

  // A separate connection reads what the file really holds. A count of 0, with the table present,
  // means that only the insert was undone.
  TSQLiteDatabase Check(Folder + "/Catalog.db");
  EXPECT_EQ(Check.GetTableValue("SELECT COUNT(*) FROM \"KAD.dat\""), 0) << "rolled back";
}

TEST_F(BtrDatabaseTest, ClosingRollsBackAnOpenTransaction) {
  auto Db = std::make_unique<TBtrDatabase>(Folder);
  CatalogSqlDb->ExecSQL("CREATE TABLE t (k INTEGER)");
  CatalogSqlDb->BeginTransaction();
  CatalogSqlDb->ExecSQL("INSERT INTO t VALUES (1)");
  // SqlMigratedTable is true here, so the connection goes with the object and its open transaction
  // is rolled back.
  Db.reset();  // a request failed half way and the catalog closes
  EXPECT_EQ(CatalogSqlDb, nullptr);
  EXPECT_EQ(TSQLiteLock::Depth(), 0u);
  TSQLiteDatabase Check(Folder + "/Catalog.db");
  EXPECT_EQ(Check.GetTableValue("SELECT COUNT(*) FROM t"), 0);
}

TEST_F(BtrDatabaseTest, CheckResultRaisesTheDatabaseErrors) {
  TBtrDatabase Db(Folder);
  // Both codes count as success. The calls are not wrapped in Raised, so an exception from either
  // would fail the test.
  Db.CheckResult(0);
  Db.CheckResult(SQLITE_DONE);

  // An empty Kb means that no topic is expected. The flag stays on SQLite throughout, yet 84 and
  // 78 still get their own error classes, and a code without a text, such as 990, gets a
  // placeholder.
  struct Case { int32_t Code; const char* ClassName; const char* Text; const char* Kb; };
  const Case Cases[] = {
    {SQLITE_ROW, "EDbError", "sqlite3_step() has another row ready", ""},
    {84, "EDbErrorRecordLocked", "The record or page is locked",
     "For resolution of this problem see Support Knowledge Base topic 'Database Error 84 - the "
     "record or page is locked'."},
    {78, "EDbErrorDeadlock", "The MKDE detected a deadlock condition", ""},
    {86, "EDbError", "The file table is full",
     "For resolution of this problem see Support Knowledge Base topic 'Database Errors 86, "
     "87...'."},
    {96, "EDbError", "A communications environment error occurred",
     "For resolution of this problem see Support Knowledge Base topic 'Database Error 96 - A "
     "communications environment error occurred'."},
    {990, "EDbError", "<Error text not available>", ""},
  };
  for (const Case& C : Cases) {
    const TrRaised R = Raised([&] { Db.CheckResult(C.Code); });
    EXPECT_EQ(R.ClassName, C.ClassName) << C.Code;
    // The message is the code, its text, an empty line and the quoted folder with its slash.
    EXPECT_EQ(R.Message, "Database error " + std::to_string(C.Code) + ": " + C.Text +
                             "\r\n\r\nPath: \"" + Folder + "/\".")
        << C.Code;
    EXPECT_EQ(R.Name, "Database Error");
    EXPECT_EQ(R.ErrorNumber, C.Code);
    EXPECT_EQ(R.Location, "") << C.Code;
    EXPECT_EQ(R.KbArticle, C.Kb) << C.Code;
  }
}

TEST_F(BtrDatabaseTest, BusyIsNotReportedAsADuplicateKey) {
  TBtrDatabase Db(Folder);
  const TrRaised Sql = Raised([&] { Db.CheckResult(SQLITE_BUSY); });
  EXPECT_THAT(Sql.Message, HasSubstr("Database error 5: The database file is locked or busy"));
  EXPECT_EQ(Sql.KbArticle, "") << "no rebuild advice for a busy file";

  // The number is 5 in both halves of the test; only this flag changes its meaning.
  ActiveBtrieveDLL = true;  // a Btrieve status 5 is a duplicate key
  const TrRaised Btr = Raised([&] { Db.CheckResult(BTR_ErrDuplicateKeyValue); });
  EXPECT_THAT(Btr.KbArticle, HasSubstr("'Database Error 5 - the record has a key field with a "
                                       "duplicate value'"));
}

TEST_F(BtrDatabaseTest, DamagedFileErrorsPointToTheirTopic) {
  TBtrDatabase Db(Folder);
  TBtrDatabase::SetKnowledgeBaseSite("https://support.invalid/kb/");
  // Location A stands for the files under the KFL topic, B for the others. "kad.DAT" belongs to A,
  // so the case of the name does not matter, and an empty file name falls under B.
  struct Case { int32_t Code; const char* File; const char* Location; };
  const Case Cases[] = {
    {2, "kad.DAT", "A"}, {54, "KFLv620.dat", "A"}, {2, "KSMv620.dat", "B"}, {54, "", "B"},
  };
  for (const Case& C : Cases) {
    const TrRaised R = Raised([&] { Db.RaiseDbError("m", C.Code, C.File); });
    EXPECT_EQ(R.ClassName, "EDbError");
    EXPECT_EQ(R.Message, "m");
    EXPECT_EQ(R.Location, C.Location) << C.Code << " " << C.File;
    // The first letter of the expected location selects the topic text, so location and article
    // are checked to agree.
    EXPECT_THAT(R.KbArticle, HasSubstr(std::string("Database Error 2 or 54 - on files ") +
                                       (*C.Location == 'A' ? "KFL" : "other than KFL")))
        << C.File;
    EXPECT_THAT(R.KbArticle, HasSubstr("'.\r\nhttps://support.invalid/kb/")) << "link line";
  }
}

TEST_F(BtrDatabaseTest, TranslateResultByBackEnd) {
  TBtrDatabase Db(Folder);
  // Raw is looked up twice, giving Sql when the second argument is true and Btrieve when it is
  // false. For 5 that is a locked file against a duplicate key. 101 has no translation on either
  // side, although CheckResult accepts it as success.
  struct Case { int32_t Raw; TeDbResult Sql; TeDbResult Btrieve; };
  const Case Cases[] = {
    {0, dbSuccess, dbSuccess},
    {9929, dbEOF, dbNoTranslation},
    {9, dbNoTranslation, dbEOF},
    {12, dbNotFound, dbNoTranslation},
    {4, dbNoTranslation, dbNotFound},
    {5, dbFileLocked, dbDuplicateKey},
    {3, dbAccessDenied, dbNoTranslation},
    {46, dbNoTranslation, dbAccessDenied},
    {6, dbDeadlock, dbNoTranslation},
    {78, dbNoTranslation, dbDeadlock},
    {84, dbNoTranslation, dbRecordLocked},
    {85, dbNoTranslation, dbFileLocked},
    {103, dbNoTranslation, dbReadOffsetTooBig},
    {101, dbNoTranslation, dbNoTranslation},
  };
  for (const Case& C : Cases) {
    EXPECT_EQ(Db.TranslateResult(C.Raw, true), C.Sql) << C.Raw;
    EXPECT_EQ(Db.TranslateResult(C.Raw, false), C.Btrieve) << C.Raw;
  }
}

// Needs no fixture, since the check is static and gets both numbers as arguments.
TEST(BtrDatabase, RefusesBtrieveEnginesOlderThan615) {
  struct Case { int32_t Version, Revision; bool Passes; };
  // The version decides before the revision: 7.0 passes although 0 is below 15, and 5.99 fails
  // although 99 is above it. Only within version 6 does the revision count.
  const Case Cases[] = {{6, 15, true}, {6, 14, false}, {7, 0, true}, {5, 99, false}, {6, 30, true}};
  for (const Case& C : Cases) {
    try {
      TBtrDatabase::CheckBtrieveVersion(C.Version, C.Revision);
      // Reached only if the check did not throw, so the expected outcome is tested once on each
      // path.
      EXPECT_TRUE(C.Passes) << C.Version << "." << C.Revision;
    } catch (const ELumLoggedError& E) {
      EXPECT_FALSE(C.Passes) << C.Version << "." << C.Revision;
      EXPECT_EQ(E.Message(), "Invalid Microkernel Database Engine version (" +
                                 std::to_string(C.Version) + "." + std::to_string(C.Revision) +
                                 ").");
    }
  }
}
