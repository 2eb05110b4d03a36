#pragma once
#include <exception>
#include <string>

// The catalog open's answer to a database it cannot use: a Catalog.db that SQLite finds
// damaged (SQLITE_CORRUPT, SQLITE_NOTADB), or one in a folder (or a file) that cannot be
// written. Instead of the raw SQL error, the user gets one warning that names the catalog and
// its ways on, and the catalog stays closed: no synchronisation ever runs on it.

// Checks the catalog's database once the open's existence check has opened its connection
// (SQLiteCheckCatalogFile); nothing when the connection is not on sCatalogPath's Catalog.db.
// Raises the check's failure.
void CltCheckCatalogDatabase(const std::string& sCatalogPath);

// When Failure is the catalog database's damage, or a catalog file or folder that cannot be
// written: closes the catalog's connection if it is on that file (nothing of the catalog is
// left open on it), tells the user once through the dialog service (the catalog's name and
// file, and the commands that help: File menu | Catalog | Restore from Backup and Rebuild
// Catalog; or that the folder or file is read-only) and answers true. False, with nothing done,
// for any other failure (a SQLITE_CANTOPEN whose folder and file can be written among them).
bool CltTellUnusableCatalog(std::exception_ptr Failure, const std::string& sCatalogName,
                            const std::string& sCatalogPath);

// The texts of the warning (plain values; the text is HTML).
std::string CltCatalogDamagedText(const std::string& sCatalogName, const std::string& sDbFile);
std::string CltCatalogReadOnlyText(const std::string& sCatalogName, const std::string& sPath,
                                   bool bFolder);

// Damage that no check at open found (a catalog too large to be read whole at every open)
// shows where a statement first reads the damaged page: the record engine, a view, the
// synchronisation. Wherever that is, the session then goes the same way as at open: one
// warning names the catalog and its ways on, no further box reports the damage (the exception
// handler only logs it), and no synchronisation runs on the catalog until it is opened again.

// Registers the watch (the SQLite wrapper's damage hook, the exception handler's told query).
void CltInitializeCatalogDamageWatch();
void CltFinalizeCatalogDamageWatch();
// A catalog open begins: what an earlier open noticed is forgotten.
void CltCatalogDamageNewOpen();
// Whether the open catalog's database met SQLITE_CORRUPT or SQLITE_NOTADB in this open.
// Safe from any thread.
bool CltCatalogDamageNoticed();
// Whether Failure reports the damage of the open catalog's database that has been noticed.
bool CltIsNoticedCatalogDamage(std::exception_ptr Failure);
// The warning's text when the damage was found while the catalog was in use.
std::string CltCatalogDamageFoundText(const std::string& sCatalogName, const std::string& sDbFile);
