#pragma once
#include <string>
#include <utility>
#include <vector>

#include "Zu/ZuGlobal.h"
#include "ZuS/Db/DbBaseClasses.h"

// One key segment of a record file: handed to TBtrWrapper::CreateKeySpec.
struct TrBtrKeySegmentDef {
  uint16_t Offset = 0;
  uint16_t Length = 0;
  uint8_t KeyNumber = 0;
  TeBtrKeyType KeyType = btrKeyTypeString;
  uint16_t Flags = 0;
};

// The record file of a table's Btrieve form: file specification and key segments in order.
// Empty (no segments) for tables whose Btrieve form is never made.
struct TrBtrFileDef {
  uint16_t RecordLength = 0;
  uint16_t PageSize = 0;
  uint16_t KeyCount = 0;
  uint16_t Flags = 0;
  std::vector<TrBtrKeySegmentDef> Segments;
};

// How one SQL table of the catalog is created: its CREATE TABLE statement, its indexes (name
// and statement) and whether it is analysed afterwards, with what a failure writes to the
// logs besides the start-up trace.
struct TrBtrSqlTableDef {
  const char* ClassName = "";  // names the table class in the trace lines
  TeDbTableId TableId = dbTableIdFolder;
  std::string CreateStatement;
  std::vector<std::pair<std::string, std::string>> Indexes;
  bool bAnalyze = true;
  // Whether a failure is also written to the full-logging file (besides the start-up trace).
  bool bLogErrorToFullLog = true;
  // Whether that full-log line also carries the CREATE TABLE statement
  // ("...Create ERROR; sCreateSqlTable: <statement>").
  bool bLogCreateStatement = false;
  // The Btrieve form's record file (old catalogs, and the fixtures that stand for them).
  TrBtrFileDef BtrieveFile;
};

// Creates the table when CatalogSqlDb has no table of its name, with its indexes and the
// analysis, all in one savepoint under the catalog lock: a failing statement undoes the others,
// so a later start finds no half-made table. The savepoint works inside a transaction the
// caller holds and outside one, and never ends the caller's transaction. When the table
// exists, only the indexes it lacks are created (the key reads depend on them). True on
// success.
//
// Every failure raises the session's database create error (EDbError family, through
// TBtrTable::CheckTableCreateResult, with SQLite's code of the failing statement), whose
// message ends with the failing statement's own report (its text, SQLite's code and message).
// Before that, "<class> "<table>" Create ERROR" goes to the full-logging file (unless
// bLogErrorToFullLog is off) and to the start-up trace, followed there by that report.
// Without CatalogSqlDb, "<class> CatalogSqlDb not assigned" is traced and the create error is
// SQLITE_CANTOPEN's.
bool BtrCreateSqlTable(TDbSession* DbSession, const TrBtrSqlTableDef& Def);

// What every table class's CreateTable does: BtrCreateSqlTable in the SQL form (SqlMigratedTable),
// BtrCreateBtrieveTable for sFileName in the Btrieve form.
bool BtrCreateTable(TDbSession* DbSession, const std::string& sFileName,
                    const TrBtrSqlTableDef& Def, bool bOverwriteExisting = false);

// Creates the record file sFileName (found in the catalog folder the engine was pointed at)
// through the session's record call, with Def.BtrieveFile's specifications, overwriting an
// existing file when asked. The result goes through CheckTableCreateResult (59, the file
// exists, passes); true for 0. A table without a file definition, or a session without a
// record-call object, raises the create error with BTR_ErrBtrieveNotLoaded.
bool BtrCreateBtrieveTable(TDbSession* DbSession, const std::string& sFileName,
                           const TrBtrSqlTableDef& Def, bool bOverwriteExisting);
