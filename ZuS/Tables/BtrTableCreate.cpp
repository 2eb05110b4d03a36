#include "ZuS/Tables/BtrTableCreate.h"

#include "Lum/LumException.h"
#include "Lum/LumFormat.h"
#include "Lum/LumLog.h"
#include "Zu/ZuUtils.h"
#include "ZuS/Db/BtrError.h"
#include "ZuS/Db/BtrSession.h"
#include "ZuS/Db/BtrTable.h"
#include "ZuS/Db/BtrWrapper.h"
#include "ZuS/Db/SQLiteTable.h"

namespace {

constexpr const char* C_Savepoint = "KfCreateTable";

// Raises the session's database create error for iCode; sDetail (what went wrong, in the words
// of the failing statement's report) ends its message.
[[noreturn]] void RaiseCreateError(TDbSession* DbSession, int32_t iCode,
                                   const std::string& sTableName, const std::string& sDetail) {
  try {
    TBtrTable::CheckTableCreateResult(DbSession, iCode, sTableName);
  } catch (Exception& E) {
    E.SetMessage(E.Message() + "\r\n\r\n" + sDetail);
    throw;
  }
  // A code the check lets pass must still not read as success.
  throw EDbError(sDetail);
}

bool IndexExists(const std::string& sIndexName) {
  return CatalogSqlDb->GetTableValue(
             "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name = ? COLLATE NOCASE",
             {sIndexName}) > 0;
}

void Exec(const std::string& sSQL) {
  const int32_t iResult = CatalogSqlDb->ExecSQL(sSQL);
  if (iResult != 0)
    throw ESQLiteException(Format("Statement failed with result %d: %s", {iResult, sSQL}),
                           iResult);
}

}  // namespace

bool BtrCreateSqlTable(TDbSession* DbSession, const TrBtrSqlTableDef& Def) {
  const std::string sTableName = acDbTableName[Def.TableId];
  const std::string sClass = Def.ClassName;
  if (CatalogSqlDb == nullptr) {
    TraceStartup(sClass + " CatalogSqlDb not assigned");
    RaiseCreateError(DbSession, SQLITE_CANTOPEN, sTableName,
                     sClass + " CatalogSqlDb not assigned");
  }

  // Holding the catalog lock keeps other threads' statements out of the savepoint until it is
  // released.
  TSQLiteLockGuard Lock;
  try {
    Exec(std::string("SAVEPOINT ") + C_Savepoint);
    try {
      const bool bTableExists = CatalogSqlDb->TableExists(sTableName);
      bool bCreated = false;
      if (!bTableExists) {
        Exec(Def.CreateStatement);
        bCreated = true;
      }
      // An existing table is taken as it is, but never without its indexes: the key reads
      // depend on them (the folder table's entry-id index, for one, is what leaves out the
      // folders without an entry id).
      for (const auto& [sIndexName, sStatement] : Def.Indexes) {
        if (bTableExists && IndexExists(sIndexName)) continue;
        Exec(sStatement);
        bCreated = true;
      }
      if (bCreated && Def.bAnalyze) Exec("Analyze \"" + sTableName + "\"");
      Exec(std::string("RELEASE SAVEPOINT ") + C_Savepoint);
    } catch (...) {
      try {
        CatalogSqlDb->ExecSQL(std::string("ROLLBACK TO SAVEPOINT ") + C_Savepoint);
        CatalogSqlDb->ExecSQL(std::string("RELEASE SAVEPOINT ") + C_Savepoint);
      } catch (...) {
        // SQLite may have rolled the whole transaction back already; nothing is left to undo,
        // and the first failure is the one to report.
      }
      throw;
    }
  } catch (const std::exception& E) {
    const std::string sLine = sClass + " \"" + sTableName + "\" Create ERROR";
    if (Def.bLogErrorToFullLog)
      TLumLog::WriteLogFileNoMax(
          Def.bLogCreateStatement ? sLine + "; sCreateSqlTable: " + Def.CreateStatement : sLine);
    TraceStartup(sLine);
    TraceStartup(E.what());
    int32_t iCode = SQLITE_ERROR;
    if (const auto* SqlError = dynamic_cast<const ESQLiteException*>(&E))
      if (SqlError->FErrorCode != 0 && SqlError->FErrorCode != SQLITE_DONE)
        iCode = SqlError->FErrorCode;
    RaiseCreateError(DbSession, iCode, sTableName, E.what());
  }
  return true;
}

bool BtrCreateTable(TDbSession* DbSession, const std::string& sFileName,
                    const TrBtrSqlTableDef& Def, bool bOverwriteExisting) {
  // Old catalogs' record files are made only by migration fixtures; the program reads them.
  return SqlMigratedTable ? BtrCreateSqlTable(DbSession, Def)
                          : BtrCreateBtrieveTable(DbSession, sFileName, Def, bOverwriteExisting);
}

bool BtrCreateBtrieveTable(TDbSession* DbSession, const std::string& sFileName,
                           const TrBtrSqlTableDef& Def, bool bOverwriteExisting) {
  auto* Session = dynamic_cast<TBtrSession*>(DbSession);
  TBtrWrapper* Btrieve = Session ? Session->FBtrieve : nullptr;
  const TrBtrFileDef& F = Def.BtrieveFile;
  if (!Btrieve || F.Segments.empty())
    RaiseCreateError(DbSession, BTR_ErrBtrieveNotLoaded, sFileName,
                     "The record file \"" + sFileName + "\" cannot be created.");
  std::vector<std::unique_ptr<TrBtrKeySpec>> Keys;
  for (const TrBtrKeySegmentDef& S : F.Segments)
    Keys.push_back(TBtrWrapper::CreateKeySpec(S.Offset, S.Length, S.KeyNumber, S.KeyType, S.Flags));
  const int32_t iResult = Btrieve->CreateFile(
      sFileName, TBtrWrapper::CreateFileSpec(F.RecordLength, F.PageSize, F.KeyCount, F.Flags),
      std::move(Keys), bOverwriteExisting);
  TBtrTable::CheckTableCreateResult(DbSession, iResult, sFileName);
  return iResult == 0;
}
