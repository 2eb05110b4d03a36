#include "ZuC/CltCatalogDamage.h"

#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "Lum/LumDialogService.h"
#include "Lum/LumFormat.h"
#include "Lum/LumGlobal.h"
#include "Lum/LumUtils.h"
#include "Zu/ZuGlobal.h"
#include "Zu/ZuUtils.h"  // TraceStartup
#include "ZuS/Db/SQLiteCatalogCheck.h"
#include "ZuS/Db/SQLiteTable.h"

namespace {

namespace fs = std::filesystem;

constexpr char C_DamageDbFile[] = "Catalog.db";

constexpr char rsCatalogDamaged[] =
    "<B>The catalog '%1:s' is damaged.</B><BR><BR>Its database file \"%2:s\" cannot be read "
    "as a catalog: %0:s has not opened it, and runs no synchronisation on it.<BR><BR>To "
    "recover the catalog, click File menu | Catalog | Restore from Backup to put back its last "
    "backup, or File menu | Catalog | Rebuild Catalog to build it again from your message "
    "stores (tick \"Reset KEP folders\" there if the rebuild cannot read the damaged file).";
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

}  // namespace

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
  TLumDialogService::HtmlMessageDlg(Text, mtWarning, TMsgDlgButtons{mbOK});
  return true;
}
