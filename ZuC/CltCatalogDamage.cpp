#include "ZuC/CltCatalogDamage.h"

#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <filesystem>

#include "Lum/LumDialogService.h"
#include "Lum/LumExceptionTold.h"
#include "Lum/LumMainThread.h"
#include "Lum/LumFormat.h"
#include "Lum/LumGlobal.h"
#include "Lum/LumUtils.h"
#include "Zu/ZuGlobal.h"
#include "Zu/ZuUtils.h"  // TraceStartup
#include "ZuS/Db/SQLiteCatalogCheck.h"
#include "ZuS/Db/SQLiteTable.h"
#include "ZuC/CltCatalog.h"

namespace {

namespace fs = std::filesystem;

constexpr char C_DamageDbFile[] = "Catalog.db";

constexpr char rsCatalogDamaged[] =
    "<B>The catalog '%1:s' is damaged.</B><BR><BR>Its database file \"%2:s\" cannot be read "
    "as a catalog: %0:s has not opened it, and runs no synchronisation on it.<BR><BR>To "
    "recover the catalog, click File menu | Catalog | Restore from Backup to put back its last "
    "backup, or File menu | Catalog | Rebuild Catalog to build it again from your message "
    "stores (tick \"Reset KEP folders\" there if the rebuild cannot read the damaged file).";
constexpr char rsCatalogDamagedFound[] =
    "<B>The catalog '%1:s' is damaged.</B><BR><BR>Its database file \"%2:s\" cannot be read "
    "as a catalog any more: %0:s has stopped showing its errors, and runs no synchronisation "
    "on it.<BR><BR>To recover the catalog, click File menu | Catalog | Restore from Backup to "
    "put back its last backup, or File menu | Catalog | Rebuild Catalog to build it again from "
    "your message stores (tick \"Reset KEP folders\" there if the rebuild cannot read the "
    "damaged file).";
constexpr char rsCatalogFolderReadOnly[] =
    "<B>The catalog '%1:s' cannot be opened: the catalog folder \"%2:s\" is read-only.</B>"
    "<BR><BR>%0:s writes in the catalog's folder, beside the catalog's files. Give yourself "
    "the right to write in the folder (or move the catalog to a folder you can write in) and "
    "open the catalog again.";
constexpr char rsCatalogFileReadOnly[] =
    "<B>The catalog '%1:s' cannot be opened: the catalog file \"%2:s\" is read-only.</B>"
    "<BR><BR>Give yourself the right to write the file and open the catalog again.";

bool DamageConnectionIsOn(const fs::path& DbFile) {
  std::error_code Ec;
  return CatalogSqlDb && fs::equivalent(fs::path(CatalogSqlDb->FileName()), DbFile, Ec);
}

// Whether Path exists and this process may not write it (permissions, an immutable folder,
// a read-only file system).
bool DamageNotWritable(const fs::path& Path) {
  if (::access(Path.c_str(), F_OK) != 0) return false;
  return ::access(Path.c_str(), W_OK) != 0 &&
         (errno == EACCES || errno == EPERM || errno == EROFS);
}

// The damage of the open catalog's database in this open: noticed (from any thread), and told.
std::atomic<bool> GDamageNoticed{false};
std::atomic<bool> GDamageTold{false};
std::atomic<uint64_t> GOpenSerial{0};

// On the main thread, after the statement that met the damage: one warning per open.
void TellDamageFound(uint64_t Serial, const std::string& sDbFile, const std::string& Detail) {
  if (Serial != GOpenSerial.load() || GDamageTold.load()) return;
  // Met while the catalog opens: the open's failure tells it in its own warning.
  if (!Catalog || Catalog->OpenState() != zuCatalogOpen) return;
  GDamageTold = true;
  TraceStartup("--> The catalog's database is damaged: " + Detail);
  std::string sName;
  std::error_code Ec;
  if (Catalog && !Catalog->CatalogPath().empty() &&
      fs::equivalent(fs::path(Catalog->CatalogPath()) / C_DamageDbFile, fs::path(sDbFile), Ec))
    sName = Catalog->CatalogName();
  TLumDialogService::HtmlMessageDlg(CltCatalogDamageFoundText(sName, sDbFile), mtWarning,
                                    TMsgDlgButtons{mbOK});
}

// The SQLite wrapper's damage hook: runs on the statement's thread under the catalog lock, so
// it only notes the damage and hands the warning to the main thread.
void NoteDamage(const TSQLiteDatabase& Db, const std::string& SQL, const std::string& Detail) {
  if (&Db != CatalogSqlDb) return;  // a backup, a probe, another catalog's file
  // An attached file's damage (an older catalog imported, the previous catalog of a rebuild)
  // is that file's, which its own step reports.
  size_t First = SQL.find_first_not_of(" \t\r\n");
  if (First != std::string::npos && SQL.size() - First >= 6) {
    std::string Verb = SQL.substr(First, 6);
    for (char& C : Verb) C = char(std::toupper(static_cast<unsigned char>(C)));
    if (Verb == "ATTACH") return;
  }
  if (GDamageNoticed.exchange(true)) return;
  const uint64_t Serial = GOpenSerial.load();
  TLumMainThread::Post([Serial, sDbFile = Db.FileName(), Detail] {
    TellDamageFound(Serial, sDbFile, Detail);
  });
}

}  // namespace

void CltInitializeCatalogDamageWatch() {
  SQLiteSetDamageHook(&NoteDamage);
  LumSetExceptionToldQuery(&CltIsNoticedCatalogDamage);
}

void CltFinalizeCatalogDamageWatch() {
  SQLiteSetDamageHook(nullptr);
  LumSetExceptionToldQuery(nullptr);
}

void CltCatalogDamageNewOpen() {
  ++GOpenSerial;
  GDamageNoticed = false;
  GDamageTold = false;
}

bool CltCatalogDamageNoticed() { return GDamageNoticed.load(); }

bool CltIsNoticedCatalogDamage(std::exception_ptr Failure) {
  if (!Failure || !GDamageNoticed.load()) return false;
  try {
    std::rethrow_exception(Failure);
  } catch (const std::exception& E) {
    return SQLiteFileFault(E) == sqlFileDamaged;
  } catch (...) {
  }
  return false;
}

std::string CltCatalogDamageFoundText(const std::string& sCatalogName, const std::string& sDbFile) {
  return Format(rsCatalogDamagedFound, {std::string(C_LumProductAbbreviation),
                                        EscapeHTML(sCatalogName), EscapeHTML(sDbFile)});
}

std::string CltCatalogDamagedText(const std::string& sCatalogName, const std::string& sDbFile) {
  return Format(rsCatalogDamaged,
                {std::string(C_LumProductAbbreviation), EscapeHTML(sCatalogName), EscapeHTML(sDbFile)});
}

std::string CltCatalogReadOnlyText(const std::string& sCatalogName, const std::string& sPath,
                                   bool bFolder) {
  return Format(bFolder ? rsCatalogFolderReadOnly : rsCatalogFileReadOnly,
                {std::string(C_LumProductAbbreviation), EscapeHTML(sCatalogName), EscapeHTML(sPath)});
}

void CltCheckCatalogDatabase(const std::string& sCatalogPath) {
  if (sCatalogPath.empty()) return;
  const fs::path DbFile = fs::path(sCatalogPath) / C_DamageDbFile;
  if (!DamageConnectionIsOn(DbFile)) return;
  SQLiteCheckCatalogFile(*CatalogSqlDb);
}

bool CltTellUnusableCatalog(std::exception_ptr Failure, const std::string& sCatalogName,
                            const std::string& sCatalogPath) {
  if (!Failure || sCatalogPath.empty()) return false;
  TeSQLiteFileFault Fault = sqlFileNoFault;
  std::string Detail;
  try {
    std::rethrow_exception(Failure);
  } catch (const std::exception& E) {
    Fault = SQLiteFileFault(E);
    Detail = E.what();
  } catch (...) {
  }
  if (Fault == sqlFileNoFault) return false;

  const fs::path Folder(sCatalogPath);
  const fs::path DbFile = Folder / C_DamageDbFile;
  std::string Text;
  if (Fault == sqlFileDamaged) {
    Text = CltCatalogDamagedText(sCatalogName, DbFile.string());
  } else if (DamageNotWritable(Folder)) {
    Text = CltCatalogReadOnlyText(sCatalogName, Folder.string(), true);
  } else if (DamageNotWritable(DbFile)) {
    Text = CltCatalogReadOnlyText(sCatalogName, DbFile.string(), false);
  } else {
    return false;
  }
  // SQLite's own words go to the start-up trace, for support; the user gets the warning.
  TraceStartup("--> The catalog cannot be used: " + Detail);
  if (DamageConnectionIsOn(DbFile)) {
    try {
      CloseCatalogSqlDb();
    } catch (...) {
    }
  }
  // The open's statement that met the damage has noted it too: the warning is this one.
  if (Fault == sqlFileDamaged) GDamageTold = true;
  TLumDialogService::HtmlMessageDlg(Text, mtWarning, TMsgDlgButtons{mbOK});
  return true;
}
