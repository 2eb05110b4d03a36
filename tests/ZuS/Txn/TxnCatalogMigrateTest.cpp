// The migration of an older catalog: its record files, written through the bridge with the
// program's table classes, copied into Catalog.db by the request, all or nothing.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "Lum/LumException.h"
#include "Lum/LumMainThread.h"
#include "ZuS/Srv/SrvCatalogConfig.h"
#include "ZuS/Srv/SrvCatalogState.h"
#include "ZuS/Srv/SrvServer.h"
#include "ZuS/Srv/ZuRouter.h"
#include "ZuS/Txn/TxnCatalog.h"
#include "tests/Support/KfTestEnv.h"
#include "tests/ZuS/Db/BtrBridgeTestSupport.h"
#include "tests/ZuS/Txn/BtrOldCatalogFixture.h"

namespace {

using ::testing::HasSubstr;

class TxnCatalogMigrateTest : public BtrBridgeFixture {
 protected:
  void SetUp() override {
    BtrBridgeFixture::SetUp();
    // These flags are global to the process and decide which form the tables take, so each test
    // starts from the same values whatever ran before it.
    SqlMigratedTable = true;
    ActiveBtrieveDLL = false;
    bSqlTxnIsManaged = false;
    bKEPClosingDown = false;
    // A database left open by an earlier test would be used in place of the one in this test's
    // folder.
    if (CatalogSqlDb) CloseCatalogSqlDb();
    TLumMainThread::Initialize();
    InitializeZuSSrv();
    Folder = KfTestEnv::MakeTempDir("old").string();
  }
  // Undoes SetUp in reverse: session, catalog, server, main thread, and then the global flags. The
  // session is checked for null because some tests disconnect it themselves.
  void TearDown() override {
    if (Session) Router->Disconnect(Session);
    Router->CloseCatalog();
    FinalizeZuSSrv();
    TLumMainThread::Finalize();
    if (CatalogSqlDb) CloseCatalogSqlDb();
    TSrvCatalogConfig::FreeSingleton();
    TSrvCatalogState::FreeSingleton();
    ActiveBtrieveDLL = false;
    SqlMigratedTable = true;
    bKEPClosingDown = false;
    BtrBridgeFixture::TearDown();
  }

  // Opens the folder as the client does for a migration and runs the request.
  void Migrate(std::function<void()> ProcessMessages = {}) {
    ActiveBtrieveDLL = true;
    SqlMigratedTable = true;
    Router->OpenCatalog(Folder);
    Session = Router->Connect("ClientMain", nullptr, true);
    // A new catalog has rows of its own, such as the standard folders. They are counted before the
    // request, so that Added shows only what the copy brought in. This comes before Process
    // because a failing request throws past everything after it.
    for (const char* T : {"KAD.dat", "KFLv620.dat", "KSB.dat"}) Baseline[T] = Count(T);
    TTxnCatalogMigrate Txn;
    Txn.FProcessMessages = std::move(ProcessMessages);
    Router->Process(Session, Txn, zuImmediateEvents);
  }

  static int64_t Count(const char* Table) {
    // The table names contain a dot, so SQL accepts them only in quotes.
    return CatalogSqlDb->GetTableValue(std::string("SELECT COUNT(*) FROM \"") + Table + "\"");
  }

  TBtrSession& DbSession() {
    // The client's session holds just an id; the server session found by that id owns the database
    // session.
    return *TSrvSession::ResolveSessionId(Session->FServerSessionId)->FDbSession;
  }
  // The folder's name in the new catalog; empty when it has no row of that id.
  std::u16string FolderName(int32_t Id) {
    TBtrTableFolder Folders;
    DbSession().OpenTable(&Folders, "KFLv620.dat");
    TDbDataFolder Row;
    Row.FolderId = Id;
    TSQLiteTable Cursor;
    Folders.Read2(Row, dbFolderPrimaryKey, dbReadEqual, dbNoLock, dbReadSqlPK, Cursor);
    return Folders.FRawResult == 0 ? Row.FolderName : std::u16string();
  }
  // The new catalog's rows less those it had before the copy.
  int64_t Added(const char* Table) { return Count(Table) - Baseline[Table]; }

  std::string Folder;
  TZuSession* Session = nullptr;
  std::map<std::string, int64_t> Baseline;
};

TEST_F(TxnCatalogMigrateTest, CopiesEveryAddressFolderAndSubjectWithItsId) {
  // The fixture's assertions return only from the fixture, so a failed build is reported but this
  // test runs on.
  BuildOldCatalog(Folder, {5, 4, 3});
  Migrate();
  EXPECT_EQ(Count("KAD.dat"), 4);
  EXPECT_EQ(Count("KSB.dat"), 3);
  // Only the ids are checked, not the number of folders, because standard folders with other ids
  // remain. Id 1 must be named "Folder B", as the fixture adds the id to the letter A.
  for (int32_t Id = 1; Id <= 5; ++Id)
    EXPECT_EQ(FolderName(Id), u"Folder " + std::u16string(1, char16_t(u'A' + Id)))
        << "the older catalog's folder " << Id << ", replacing a standard one of that id";
  // The rows read back whole through the SQL form.
  TBtrTableAddress Addresses;
  DbSession().OpenTable(&Addresses, "KAD.dat");
  TDbDataAddress Row;
  // Row 3 was built with folder 1 + 3 % 5 = 4 and mailbox checksum 200 + 3 = 203.
  Row.AddressId = 3;
  TSQLiteTable Cursor;
  Addresses.Read2(Row, dbAddressPrimaryKey, dbReadEqual, dbNoLock, dbReadSqlPK, Cursor);
  ASSERT_EQ(Addresses.FRawResult, 0);
  EXPECT_EQ(Row.Mailbox, "person3");
  EXPECT_EQ(Row.Domain, "@example.org");
  EXPECT_EQ(Row.FolderId, 1 + 3 % 5);
  EXPECT_EQ(Row.MailboxCrc, 203);
}

TEST_F(TxnCatalogMigrateTest, AnEmptyAddressFileStillCopiesFoldersAndSubjects) {
  BuildOldCatalog(Folder, {2, 0, 1});
  Migrate();
  EXPECT_EQ(Count("KAD.dat"), 0);
  EXPECT_EQ(FolderName(2), u"Folder C");
  EXPECT_EQ(Count("KSB.dat"), 1);
}

TEST_F(TxnCatalogMigrateTest, AFailureAnywhereLeavesNoRowOfTheOlderCatalog) {
  struct Case { int CloseAfterRow; const char* Why; };
  // Rows are copied addresses first (4), then folders (5), then subjects (3).
  const Case Cases[] = {
      {1, "closed during the addresses"},
      {6, "closed during the folders: the addresses already copied go too"},
      {12, "closed after the very last row"},
  };
  // Close after row 6 means four addresses and two folders, while 12 is 4 + 5 + 3, when all rows
  // are copied but nothing is committed yet.
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Why);
    // Each round gets a folder of its own, so no catalog of an earlier round is found there.
    Folder = KfTestEnv::MakeTempDir("old").string();
    BuildOldCatalog(Folder, {5, 4, 3});
    int Rows = 0;
    try {
      Migrate([&] {
        // The copy calls back once for each row, which makes the count a position in the copy.
        if (++Rows == C.CloseAfterRow) bKEPClosingDown = true;
      });
      ADD_FAILURE() << "a close during the copy must fail the request";
    } catch (const ELumMessage& E) {
      EXPECT_THAT(E.Message(), HasSubstr("the program is closing"));
      EXPECT_THAT(E.Message(), HasSubstr("The older catalog files are unchanged"));
    }
    EXPECT_EQ(Rows, C.CloseAfterRow) << "the copy stops at the close";
    EXPECT_EQ(Added("KAD.dat"), 0);
    EXPECT_EQ(Added("KFLv620.dat"), 0);
    EXPECT_EQ(Added("KSB.dat"), 0);
    for (int32_t Id = 1; Id <= 5; ++Id)
      EXPECT_NE(FolderName(Id), u"Folder " + std::u16string(1, char16_t(u'A' + Id))) << Id;
    EXPECT_FALSE(CatalogSqlDb->IsTransactionOpen()) << "nothing left open";
    Router->Disconnect(Session);
    Session = nullptr;
    Router->CloseCatalog();
    // Without this reset the next round would begin with the program already closing.
    bKEPClosingDown = false;
  }
}

TEST_F(TxnCatalogMigrateTest, ARowTheCatalogRefusesRollsBackTheTablesCopiedBefore) {
  BuildOldCatalog(Folder, {3, 2, 1});
  // The new catalog refuses the second folder (a trigger stands for any failing write).
  ActiveBtrieveDLL = true;
  // Opening makes the new catalog, so that the triggers can be put in before the migration opens
  // it again.
  Router->OpenCatalog(Folder);
  CatalogSqlDb->ExecSQL(
      "CREATE TRIGGER RefuseFolder BEFORE UPDATE ON \"KFLv620.dat\" WHEN NEW.FId = 2 "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  // Both triggers are needed, as a folder may replace a standard one of the same id or be added as
  // a new row.
  CatalogSqlDb->ExecSQL(
      "CREATE TRIGGER RefuseNewFolder BEFORE INSERT ON \"KFLv620.dat\" WHEN NEW.FId = 2 "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  Router->CloseCatalog();
  try {
    Migrate();
    ADD_FAILURE() << "no failure";
  } catch (const ELumMessage& E) {
    EXPECT_THAT(E.Message(), HasSubstr("The older catalog files are unchanged"));
  }
  EXPECT_EQ(Added("KAD.dat"), 0) << "the addresses were copied before the folder failed";
  EXPECT_NE(FolderName(1), u"Folder B") << "nor does the first folder stay";
}

TEST_F(TxnCatalogMigrateTest, ARecordFileTheEngineCannotReadFailsWithTheSameText) {
  struct Case { const char* File; bool bRemove; const char* Why; };
  const Case Cases[] = {
      {"KAD.dat", false, "the first file opened is damaged"},
      {"KSB.dat", false, "the last file opened is damaged: the two before it were open"},
      {"KFLv620.dat", true, "a file is missing"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Why);
    Folder = KfTestEnv::MakeTempDir("old").string();
    // Built whole first and harmed afterwards, so the named file is the only thing wrong in each
    // case.
    BuildOldCatalog(Folder, {3, 2, 1});
    if (C.bRemove)
      std::filesystem::remove(std::filesystem::path(Folder) / C.File);
    else
      SpoilRecordFile(Folder, C.File);
    // Taken after the damage, so it records the harmed state. A missing file has no entry, and one
    // created by the request would show up as a difference.
    const auto Before = OldCatalogFiles(Folder);
    try {
      Migrate();
      ADD_FAILURE() << "a record file that cannot be read must fail the request";
    } catch (const ELumMessage& E) {
      EXPECT_THAT(E.Message(), HasSubstr("The catalog could not be migrated: "));
      EXPECT_THAT(E.Message(), HasSubstr("The older catalog files are unchanged"));
    } catch (const std::exception& E) {
      ADD_FAILURE() << "told without the older files' word: " << E.what();
    }
    // Fatal, since a null session means that opening failed before the request, and the checks
    // below would then say nothing about it.
    ASSERT_NE(Session, nullptr);
    EXPECT_EQ(Added("KAD.dat"), 0);
    EXPECT_EQ(Added("KFLv620.dat"), 0);
    EXPECT_EQ(Added("KSB.dat"), 0);
    EXPECT_FALSE(CatalogSqlDb->IsTransactionOpen()) << "nothing left open";
    // The older files are read through tables in the Btrieve form, which this flag selects when
    // false, so it has to be true again even after a failure.
    EXPECT_TRUE(SqlMigratedTable) << "the tables made afterwards are the catalog's own";
    EXPECT_EQ(OldCatalogFiles(Folder), Before) << "the older files are as they were";
    Router->Disconnect(Session);
    Session = nullptr;
    Router->CloseCatalog();
  }
}

}  // namespace
