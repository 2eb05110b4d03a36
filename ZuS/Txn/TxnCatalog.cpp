#include "ZuS/Txn/TxnCatalog.h"

#include <memory>
#include <vector>

#include "Lum/LumException.h"
#include "Lum/LumFormat.h"
#include "Lum/LumLog.h"
#include "ZuS/Db/DbData.h"
#include "ZuS/Db/SQLiteTable.h"
#include "ZuS/Srv/SrvSession.h"
#include "ZuS/Startup/DbStartup.h"
#include "ZuS/Tables/BtrTableAddress.h"
#include "ZuS/Tables/BtrTableFolder.h"
#include "ZuS/Tables/BtrTableSubject.h"

namespace {

constexpr char rsMigrateFailed[] =
    "The catalog could not be migrated: %0:s\r\n\r\nThe older catalog files are unchanged; "
    "nothing of them was copied.";
constexpr char rsMigrateClosing[] = "the program is closing.";

// A table object of the form asked for, opened in the session: the session's own cache keeps
// one form per table id, and the copy needs both at once.
template <typename TTable>
std::unique_ptr<TTable> OpenForm(TBtrSession& Session, TeDbTableId eTableId, bool bSql) {
  const bool bWas = SqlMigratedTable;
  SqlMigratedTable = bSql;
  std::unique_ptr<TTable> Table;
  try {
    Table = std::make_unique<TTable>();
  } catch (...) {
    SqlMigratedTable = bWas;
    throw;
  }
  SqlMigratedTable = bWas;
  Session.OpenTable(Table.get(), acDbTableName[eTableId]);
  return Table;
}

// Copies every row of From into To in eKeyId order; raises on any failure or a close.
template <typename TRow>
void CopyRows(TDbTable& From, TDbTable& To, TeDbKeyId eKeyId,
              const std::function<void()>& ProcessMessages) {
  TRow Row;
  TSQLiteTable Unused;
  From.Read2(Row, eKeyId, dbReadFirst, dbNoLock, dbReadSqlFirst, Unused);
  while (!From.CheckResultEofNotFound()) {
    To.Add(Row, eKeyId);
    // A new catalog already holds its standard rows (the root folder, say) under the ids the
    // older catalog gave them too: the older catalog's row replaces it.
    if (To.FAlreadyExists) To.Update(Row, eKeyId);
    To.CheckResult();
    if (ProcessMessages) ProcessMessages();
    if (bKEPClosingDown) throw ELumMessage(rsMigrateClosing);
    From.Read2(Row, eKeyId, dbReadNext, dbNoLock, dbReadSqlNext, Unused);
  }
}

}  // namespace

void TTxnCatalogMigrate::ProcessServer(TSrvSession* Session) {
  if (bKepFullLogging) TLumLog::WriteLogFileNoMax(" TTxnCatalogMigrate.ProcessServer ENTERED ");
  TBtrSession& Db = *Session->FDbSession;
  std::unique_ptr<TBtrTableAddress> OldAddresses, Addresses;
  std::unique_ptr<TBtrTableFolder> OldFolders, Folders;
  std::unique_ptr<TBtrTableSubject> OldSubjects, Subjects;
  // The record files are closed on every way out, also when a later one fails to open; they
  // stay as they are. Declared after the tables, so that it closes them before they are freed.
  struct TCloseOld {
    std::vector<TBtrTable*> Tables;
    ~TCloseOld() {
      for (TBtrTable* T : Tables) T->Close();
    }
  } CloseOld;
  bool bBegun = false;
  try {
    // A record file the engine cannot read (one another engine wrote, a damaged one, one that
    // is missing) fails here: the user is told the same as for a failure of the copy.
    OldAddresses = OpenForm<TBtrTableAddress>(Db, dbTableIdAddress, false);
    CloseOld.Tables.push_back(OldAddresses.get());
    OldFolders = OpenForm<TBtrTableFolder>(Db, dbTableIdFolder, false);
    CloseOld.Tables.push_back(OldFolders.get());
    OldSubjects = OpenForm<TBtrTableSubject>(Db, dbTableIdSubject, false);
    CloseOld.Tables.push_back(OldSubjects.get());
    Addresses = OpenForm<TBtrTableAddress>(Db, dbTableIdAddress, true);
    Folders = OpenForm<TBtrTableFolder>(Db, dbTableIdFolder, true);
    Subjects = OpenForm<TBtrTableSubject>(Db, dbTableIdSubject, true);
    SqlMigratedTable = true;

    Session->BeginTransaction();
    bBegun = true;
    CopyRows<TDbDataAddress>(*OldAddresses, *Addresses, dbAddressPrimaryKey, FProcessMessages);
    CopyRows<TDbDataFolder>(*OldFolders, *Folders, dbFolderPrimaryKey, FProcessMessages);
    CopyRows<TDbDataSubject>(*OldSubjects, *Subjects, dbSubjectPrimaryKey, FProcessMessages);
    Session->EndTransaction();
  } catch (const std::exception& E) {
    SqlMigratedTable = true;
    TLumLog::WriteLogFileNoMax(std::string("TTxnCatalogMigrate failed: ") + E.what());
    if (bBegun) {
      try {
        Session->AbortTransaction();
      } catch (...) {
        // The first failure is the one to report.
      }
    }
    throw ELumMessage(FailureText(E.what()));
  }
}

std::string TTxnCatalogMigrate::FailureText(const std::string& sReason) {
  return Format(rsMigrateFailed, {sReason});
}

void TTxnCatalogRebuildPhase2::ProcessServer(TSrvSession* Session) {
  TDbTables Tables;
  Session->UseCoreTables(Tables);
  TDbStartup::RebuildCatalogPhase2(Tables, *Session, CatalogRebuild);
}
