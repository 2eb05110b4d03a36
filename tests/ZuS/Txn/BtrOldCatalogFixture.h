#pragma once
// Builds an older catalog for the migration's tests: the record files KAD.dat, KFLv620.dat
// and KSB.dat written through the bridge with the program's own table classes in their
// Btrieve form, as the outside engine's catalogs held them. Catalog.db, which the database
// object makes beside them, is removed again, so the folder looks like a catalog that was
// never migrated.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>

#include "Zu/ZuGlobal.h"
#include "ZuS/Db/BtrBridge.h"
#include "ZuS/Db/BtrDatabase.h"
#include "ZuS/Db/BtrSession.h"
#include "ZuS/Db/DbData.h"
#include "ZuS/Db/SQLiteTable.h"
#include "ZuS/Tables/BtrTableAddress.h"
#include "ZuS/Tables/BtrTableFolder.h"
#include "ZuS/Tables/BtrTableSubject.h"

struct TBtrOldCatalogContent {
  int Folders = 5;
  int Addresses = 4;
  int Subjects = 3;
};

inline void BuildOldCatalog(const std::string& Folder, const TBtrOldCatalogContent& C) {
  const bool bWasActive = ActiveBtrieveDLL;
  const bool bWasSql = SqlMigratedTable;
  ActiveBtrieveDLL = true;
  SqlMigratedTable = false;
  {
    TBtrDatabase Database(Folder);
    TBtrSession Session(&Database, 9, dbOpenSharedReadWrite, "Builder");
    ASSERT_TRUE(TBtrTableFolder::CreateTable(&Session, "KFLv620.dat", true));
    ASSERT_TRUE(TBtrTableAddress::CreateTable(&Session, "KAD.dat", true));
    ASSERT_TRUE(TBtrTableSubject::CreateTable(&Session, "KSB.dat", true));
    TBtrTableFolder Folders;
    TBtrTableAddress Addresses;
    TBtrTableSubject Subjects;
    Session.OpenTable(&Folders, "KFLv620.dat");
    Session.OpenTable(&Addresses, "KAD.dat");
    Session.OpenTable(&Subjects, "KSB.dat");
    for (int I = 1; I <= C.Folders; ++I) {
      TDbDataFolder Row;
      Row.ParentFolderId = I == 1 ? 0 : 1;
      Row.FolderType = zuFinderFolder;
      Row.FolderName = u"Folder " + std::u16string(1, char16_t(u'A' + I));
      Row.FolderNameKey = Row.FolderName;
      Row.EntryId = "entry-" + std::to_string(I);
      Folders.Add(Row, dbFolderPrimaryKey);
      ASSERT_EQ(Folders.FRawResult, 0);
      ASSERT_EQ(Row.FolderId, I);
    }
    for (int I = 1; I <= C.Addresses; ++I) {
      TDbDataAddress Row;
      Row.FolderId = 1 + I % C.Folders;
      Row.DomainCrc = 100 + I;
      Row.MailboxCrc = 200 + I;
      Row.AddressCrc = 300 + I;
      Row.NameSpace = "SMTP";
      Row.Domain = "@example.org";
      Row.Mailbox = "person" + std::to_string(I);
      Addresses.Add(Row, dbAddressPrimaryKey);
      ASSERT_EQ(Addresses.FRawResult, 0);
    }
    for (int I = 1; I <= C.Subjects; ++I) {
      TDbDataSubject Row;
      Row.FolderId = 1;
      Row.RuleActive = true;
      Row.Subject = u"Subject " + std::u16string(1, char16_t(u'0' + I));
      Subjects.Add(Row, dbSubjectPrimaryKey);
      ASSERT_EQ(Subjects.FRawResult, 0);
    }
    Folders.Close();
    Addresses.Close();
    Subjects.Close();
  }
  CloseCatalogSqlDb();
  std::error_code Ec;
  for (const char* Name : {"Catalog.db", "Catalog.db-wal", "Catalog.db-shm", "Catalog.db-journal"})
    std::filesystem::remove(std::filesystem::path(Folder) / Name, Ec);
  ActiveBtrieveDLL = bWasActive;
  SqlMigratedTable = bWasSql;
}

// The older catalog's record files by name, each with its bytes, to show that a migration left
// them as they were.
inline std::map<std::string, std::string> OldCatalogFiles(const std::string& Folder) {
  std::map<std::string, std::string> Files;
  for (const char* Name : {"KAD.dat", "KFLv620.dat", "KSB.dat"}) {
    std::ifstream In(std::filesystem::path(Folder) / Name, std::ios::binary);
    if (In) Files[Name] = std::string(std::istreambuf_iterator<char>(In), {});
  }
  return Files;
}

// Replaces a record file by bytes the engine cannot read, as a damaged file or one another
// engine wrote would be.
inline void SpoilRecordFile(const std::string& Folder, const std::string& Name) {
  std::ofstream Out(std::filesystem::path(Folder) / Name, std::ios::binary | std::ios::trunc);
  for (int I = 0; I < 256; ++I) Out << "not a record file, line " << I << "\n";
}
