/*
 * Runs the CreateTable function of eleven table classes through the same three situations: a
 * statement that fails, a table that has lost an index, and a catalog where nothing can be
 * created. The cases come from C_Cases, and each test loops over them, comparing exception texts,
 * log output and the SQLite schema. The tests work on global state, namely CatalogSqlDb,
 * SqlMigratedTable and the two logs, so the order of steps inside a loop matters.
 */
#include "ZuS/Tables/BtrTableCreate.h"

#include <gtest/gtest.h>

#include <string>

#include "Lum/LumException.h"
#include "ZuS/Db/SQLiteTable.h"
#include "ZuS/Tables/BtrTableAddress.h"
#include "ZuS/Tables/BtrTableAttach.h"
#include "ZuS/Tables/BtrTableDetail.h"
#include "ZuS/Tables/BtrTableFolder.h"
#include "ZuS/Tables/BtrTableItemAddress.h"
#include "ZuS/Tables/BtrTableItemIndex.h"
#include "ZuS/Tables/BtrTableRetryEvent.h"
#include "ZuS/Tables/BtrTableShortcut.h"
#include "ZuS/Tables/BtrTableSubject.h"
#include "ZuS/Tables/BtrTableSummary.h"
#include "ZuS/Tables/BtrTableTimer.h"
#include "tests/ZuS/Tables/TableTestSupport.h"

namespace {

using TfCreateTable = bool (*)(TDbSession*, const std::string&, bool);

// Every table class creates its table through the one shared creation, so every one behaves
// the same way when creation fails; only what goes to the full log besides the start-up trace
// is each table's own.
struct TCreateCase {
  // Expected at the start of the class's messages in the start-up trace, so it must match the text
  // the class writes.
  const char* ClassName;
  const char* TableName;
  TfCreateTable Create;
  const char* Index;       // one index of the table; nullptr: it has none of its own
  const char* FullLogLine; // what a failure writes to the full log; nullptr: nothing
};

// Attach and Subject have neither an index to drop nor a full log line. The line for Detail runs
// on into its SQL statement. Log lines are matched as substrings, so an entry may stop short of
// the full text.
const TCreateCase C_Cases[] = {
    {"TBtrTableFolder", "KFLv620.dat", TBtrTableFolder::CreateTable, "KFLv620_dbEntryIdKey",
     "TBtrTableFolder \"KFLv620.dat\" Create ERROR"},
    {"TBtrTableSummary", "KSMv620.dat", TBtrTableSummary::CreateTable,
     "KSMv620_dbSummaryIdentityKey", "TBtrTableSummary \"KSMv620.dat\" Create ERROR"},
    {"TBtrTableDetail", "KDT.dat", TBtrTableDetail::CreateTable, "KDT_dbDetailRetryKey",
     "TBtrTableDetail \"KDT.dat\" Create ERROR; sCreateSqlTable: CREATE TABLE \"KDT.dat\" ( MId "
     "INTEGER NOT NULL,"},
    {"TBtrTableAttach", "KAT.dat", TBtrTableAttach::CreateTable, nullptr, nullptr},
    {"TBtrTableTimer", "KTM.dat", TBtrTableTimer::CreateTable, "KTM_dbTimerDateTimeKey",
     "TBtrTableTimer \"KTM.dat\" Create ERROR"},
    {"TBtrTableAddress", "KAD.dat", TBtrTableAddress::CreateTable, "KAD_dbAddressFolderKey",
     "TBtrTableAddress \"KAD.dat\" Create ERROR"},
    {"TBtrTableItemAddress", "KIA.dat", TBtrTableItemAddress::CreateTable,
     "KIA_AddressMessageKey", "TBtrTableItemAddress \"KIA.dat\" Create ERROR"},
    {"TBtrTableShortcut", "KS5.dat", TBtrTableShortcut::CreateTable, "KS5_dbShortcutMessageKey",
     "TBtrTableShortcut \"KS5.dat\" Create ERROR"},
    {"TBtrTableSubject", "KSB.dat", TBtrTableSubject::CreateTable, nullptr, nullptr},
    {"TBtrTableItemIndex", "KIX.dat", TBtrTableItemIndex::CreateTable, "KIX_dbItemIndexMessageKey",
     "TBtrTableItemIndex \"KIX.dat\" Create ERROR"},
    {"TBtrTableRetryEvent", "KRE.dat", TBtrTableRetryEvent::CreateTable, "KRE_RetryDateTime",
     "TBtrTableRetryEvent \"KRE.dat\" Create ERROR"},
};

// The message of what Call raised as EDbError ("" when it raised nothing or something else).
template <typename F>
std::string DbErrorMessage(F Call) {
  // An empty result makes the callers' searches fail, so a call that throws nothing, or throws
  // another type, shows up as a failed expectation and does not end the loop.
  try {
    Call();
  } catch (const EDbError& E) {
    return E.what();
  } catch (...) {
  }
  return std::string();
}

}  // namespace

TEST(BtrTableCreate, AFailingStatementRaisesTheCreateErrorWithTheStatementsReport) {
  for (const TCreateCase& C : C_Cases) {
    // Each case gets its own catalog, so the view made for one class cannot affect the next.
    TTableTestCatalog Catalog("create-fail");
    // A view of the table's name makes the CREATE TABLE itself fail.
    CatalogSqlDb->ExecSQL(std::string("CREATE VIEW \"") + C.TableName + "\" AS SELECT 1");
    // The log sizes are taken after the view is made and just before the creation. Cutting the
    // logs at these positions leaves out what earlier cases wrote.
    const size_t FullBefore = FullLog().size();
    const size_t StartupBefore = StartupLog().size();

    const std::string Message =
        DbErrorMessage([&] { C.Create(&Catalog.Session(), C.TableName, false); });
    EXPECT_NE(Message.find(std::string("Database create error 1: ")), std::string::npos)
        << C.ClassName << ": " << Message;
    EXPECT_NE(Message.find(std::string("File: ") + C.TableName), std::string::npos) << C.ClassName;
    // The message puts a quote before the statement, which itself quotes the table name: for
    // KAT.dat the search text is "CREATE TABLE "KAT.dat".
    EXPECT_NE(Message.find(std::string("\"CREATE TABLE \"") + C.TableName + "\""),
              std::string::npos)
        << C.ClassName << ": the failing statement is named: " << Message;
    EXPECT_NE(Message.find("Error [1]"), std::string::npos) << C.ClassName << ": SQLite's code";

    const std::string Startup = StartupLog().substr(StartupBefore);
    EXPECT_NE(Startup.find(std::string(C.ClassName) + " \"" + C.TableName + "\" Create ERROR"),
              std::string::npos)
        << C.ClassName;
    // This is SQLite's own wording for a name that is taken, so its error text has to reach the
    // trace.
    EXPECT_NE(Startup.find("already exists"), std::string::npos)
        << C.ClassName << ": the start-up trace says what went wrong";
    const std::string Full = FullLog().substr(FullBefore);
    if (C.FullLogLine)
      EXPECT_NE(Full.find(C.FullLogLine), std::string::npos) << C.ClassName << ": " << Full;
    else
      EXPECT_EQ(Full.find("Create ERROR"), std::string::npos) << C.ClassName << ": " << Full;
    const bool bStatementLogged = Full.find("; sCreateSqlTable: ") != std::string::npos;
    // Detail is the one class that adds its statement to the full log. Converting to std::string
    // makes this a comparison of text, not of pointers.
    EXPECT_EQ(bStatementLogged, C.TableName == std::string("KDT.dat")) << C.ClassName;
    // The view still bears this name, so TableExists must not count views.
    EXPECT_FALSE(CatalogSqlDb->TableExists(std::string(C.TableName))) << C.ClassName;
  }
}

TEST(BtrTableCreate, AnExistingTableGetsBackAnIndexItLost) {
  // One catalog serves all cases here. The tables pile up in it, which does no harm because their
  // names differ.
  TTableTestCatalog Catalog("create-repair");
  for (const TCreateCase& C : C_Cases) {
    ASSERT_TRUE(C.Create(&Catalog.Session(), C.TableName, false)) << C.ClassName;
    // Classes without an index of their own have nothing to drop, so they are only created once.
    if (!C.Index) continue;
    const auto Before = SchemaNames(C.TableName);
    // Names and SQL have to be captured before the drop, as they are the reference for the
    // repaired state.
    const std::u16string Sql = SchemaSql(C.Index);
    CatalogSqlDb->ExecSQL(std::string("DROP INDEX ") + C.Index);
    // Running creation on an existing table must succeed and put the index back.
    EXPECT_TRUE(C.Create(&Catalog.Session(), C.TableName, false)) << C.ClassName;
    EXPECT_EQ(SchemaNames(C.TableName), Before) << C.ClassName;
    // Matching names would not reveal an index rebuilt over other columns; the SQL text does.
    EXPECT_EQ(SchemaSql(C.Index), Sql) << C.ClassName << ": the same index as first made";
  }
}

TEST(BtrTableCreate, RaisesTheCreateErrorWhereNothingCanBeCreated) {
  for (const TCreateCase& C : C_Cases) {
    TTableTestCatalog Catalog("create-none");
    // The record form of an old catalog: this build has no engine to make its files.
    SqlMigratedTable = false;
    const std::string Btrieve =
        DbErrorMessage([&] { C.Create(&Catalog.Session(), "old-file.dat", false); });
    // Restored at once, since the flag is global and the next steps need the SQL form.
    // DbErrorMessage catches whatever is thrown, so this line is reached even when creation fails.
    SqlMigratedTable = true;
    EXPECT_NE(Btrieve.find("File: old-file.dat"), std::string::npos) << C.ClassName << Btrieve;
    // The failed attempt must not have created the class's usual SQL table instead.
    EXPECT_FALSE(CatalogSqlDb->TableExists(std::string(C.TableName))) << C.ClassName;

    // With the flag back on, the closed connection is what stops creation now, and the message
    // names the class instead of a file.
    CloseCatalogSqlDb();
    const size_t StartupBefore = StartupLog().size();
    const std::string NoDatabase =
        DbErrorMessage([&] { C.Create(&Catalog.Session(), C.TableName, false); });
    EXPECT_NE(NoDatabase.find(std::string(C.ClassName) + " CatalogSqlDb not assigned"),
              std::string::npos)
        << C.ClassName << ": " << NoDatabase;
    // The search starts at the earlier log size, so a message left by a previous case cannot
    // satisfy it.
    EXPECT_NE(StartupLog().find(std::string(C.ClassName) + " CatalogSqlDb not assigned",
                                StartupBefore),
              std::string::npos)
        << C.ClassName;
  }
}
