/*
 * Pins the exact texts that two lookups return for status numbers: one covers the Btrieve and
 * engine numbers, the other the SQLite codes. Each test walks a small table and compares whole
 * strings, so one changed word or full stop fails. The lookups differ for the same number: 5 ends
 * in "locked or busy" in the first and in "locked" in the second.
 */
#include <gtest/gtest.h>

#include "ZuS/Db/BtrError.h"

TEST(BtrError, StatusTableGivesTheProgramsTexts) {
  struct Case { int32_t Status; const char* Text; const char* Why; };
  const Case Cases[] = {
    {1, "Generic error", "first row"},
    {5, "The database file is locked or busy", "SQLite's text also for Btrieve's duplicate key"},
    {BTR_ErrDuplicateKeyValue, "The database file is locked or busy", "the Btrieve name of 5"},
    {28, "Warnings from db_driver", "last number shared with SQLite"},
    {29, "The key length is invalid", "first Btrieve-only number"},
    {40, "The file access request exceeds the maximum number of file allowed", "kept as written"},
    {67, "The MKDE cannot open the SQL data dictionaly files", "kept as written"},
    {100, "sqlite3_step() has another row ready", "SQLITE_ROW"},
    {500, "A lock was requested outside of a transaction", "engine's own"},
    {501, "The variable data length is inconsistent with the actual read length", "engine's own"},
    {502, "Timeout waiting for another transaction to complete.", "final full stop kept"},
    {1002, "A memory allocation error occured", "kept as written"},
    {8020, "Error loading component", "last Btrieve loader status"},
    {SQLITE_EOF, "Dbtable EOF", "engine's end of data"},
  };
  for (const Case& C : Cases) EXPECT_EQ(BtrErrorText(C.Status), C.Text) << C.Why;
}

TEST(BtrError, NumbersWithoutARowHaveNoText) {
  // The numbers lie between and around the rows: 99 and 101 flank the row for 100, and -1 shows
  // that a negative status also gets the fallback. 0 counts as a number without a row here, while
  // the SQLite lookup below has a text for it.
  for (int32_t Status : {0, 33, 57, 70, 75, 89, 99, 101, 990, -1, 9930, 1012})
    EXPECT_EQ(BtrErrorText(Status), "<Error text not available>") << Status;
}

TEST(BtrError, SQLiteTableGivesTheAdaptersTexts) {
  struct Case { int32_t Code; const char* Text; };
  // 27 and -3 show that the fallback quotes the number, sign included. SQLITE_EOF is the engine's
  // own 9929, so this lookup treats it as unknown although BtrErrorText has a row for it.
  const Case Cases[] = {
    {0, "Successful result"},
    {SQLITE_BUSY, "The database file is locked"},
    {19, "Abort due to contraint violation"},
    {26, "File opened that is not a database file"},
    {SQLITE_ROW, "sqlite3_step() has another row ready"},
    {SQLITE_DONE, "sqlite3_step() has finished executing"},
    {27, "Unknown SQLite Error Code \"27\""},
    {-3, "Unknown SQLite Error Code \"-3\""},
    {SQLITE_EOF, "Unknown SQLite Error Code \"9929\""},
  };
  for (const Case& C : Cases) EXPECT_EQ(SQLiteErrorStr(C.Code), C.Text) << C.Code;
}
