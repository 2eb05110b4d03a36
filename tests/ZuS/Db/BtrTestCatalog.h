/*
 * Gives each test a fresh fixture around the process-wide CatalogSqlDb. SetUp fixes the global
 * mode flags, opens the database, registers the table factory, then creates and fetches the table
 * through a session; TearDown unwinds this and restores the flags. The static helpers add, read
 * and count rows, taking the table as an argument so that tests can work through several sessions.
 */
#pragma once
// A fixture with an open catalog (the database object and its Catalog.db), one session and
// the test table created and in use.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "Zu/ZuGlobal.h"
#include "ZuS/Db/BtrDatabase.h"
#include "ZuS/Db/BtrSession.h"
#include "ZuS/Db/SQLiteTable.h"
#include "tests/Support/KfTestEnv.h"
#include "tests/ZuS/Db/BtrTestTable.h"

class BtrCatalogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The flags come first because the TBtrTableTest constructor copies SqlMigratedTable into its
    // own SQL switches.
    ActiveBtrieveDLL = false;
    SqlMigratedTable = true;
    bSqlTxnIsManaged = false;
    Folder = KfTestEnv::MakeTempDir("records").string();
    Database = std::make_unique<TBtrDatabase>(Folder);
    TBtrSession::RegisterTableClass(TBtrTableTest::C_TableId,
                                    [] { return std::make_unique<TBtrTableTest>(); });
    Session = NewSession("Tester");
    TBtrTableTest::CreateTable(Session.get(), acDbTableName[TBtrTableTest::C_TableId], false);
    Table = TableOf(*Session);
  }

  void TearDown() override {
    // The session goes before the database, whose raw pointer it was given.
    Session.reset();
    Database.reset();
    CloseCatalogSqlDb();
    TBtrSession::RegisterTableClass(TBtrTableTest::C_TableId, {});
    ActiveBtrieveDLL = false;
    SqlMigratedTable = true;
    bSqlTxnIsManaged = false;
  }

  std::unique_ptr<TBtrSession> NewSession(const std::string& Owner) {
    return std::make_unique<TBtrSession>(Database.get(), 1, dbOpenSharedReadWrite, Owner);
  }

  // Null if the session's table in this slot is of another class.
  static TBtrTableTest* TableOf(TBtrSession& S) {
    return dynamic_cast<TBtrTableTest*>(S.UseTable(TBtrTableTest::C_TableId));
  }

  // Adds a row and expects it to be added.
  static int32_t AddRow(TBtrTableTest& T, int32_t Id, int32_t Grp = 0, int32_t Key = 0,
                        const std::string& Name = "name", const std::string& Note = "") {
    // Id 0 is inserted as NULL, so SQLite picks the row id and Add writes it back into Row.Id,
    // which is returned.
    TDbDataTest Row;
    Row.Id = Id;
    Row.Grp = Grp;
    Row.Key = Key;
    Row.Name = Name;
    Row.Note = Note;
    T.Add(Row, dbRetryEventPrimaryKey);
    EXPECT_EQ(T.FRawResult, 0) << "adding row " << Id;
    return Row.Id;
  }

  // Reads one row by its id; false when there is none.
  static bool ReadRow(TBtrTableTest& T, int32_t Id, TDbDataTest& Row) {
    // On a failed read Row keeps its old fields, apart from Id, which already holds the key
    // sought.
    TSQLiteTable Cursor;
    Row.Id = Id;
    T.Read2(Row, dbRetryEventPrimaryKey, dbReadEqual, dbNoLock, dbReadSqlPK, Cursor);
    return !T.CheckResultEofNotFound();
  }

  static int64_t RowCount() {
    return CatalogSqlDb->GetTableValue("SELECT COUNT(*) FROM \"KRE.dat\"");
  }

  std::string Folder;
  std::unique_ptr<TBtrDatabase> Database;
  std::unique_ptr<TBtrSession> Session;
  TBtrTableTest* Table = nullptr;
};
