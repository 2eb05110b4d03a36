#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "Zu/ZuGlobal.h"
#include "ZuS/Srv/Txn.h"
#include "ZuS/Srv/TxnData.h"

// The name-folder requests: create a correspondent folder, switch a name folder between the
// correspondent and the bulk trees, fill one from a contact, change its names and display, and
// re-file its messages. Every change of a name drops the folder's cached name after the commit.

// Adds a correspondent or bulk folder (transaction mode). Several may carry the same name.
class TTxnNameFolderAdd : public TTxn {
 public:
  TTxnNameFolderAdd();
  void ProcessServer(TSrvSession* Session) override;
  void FreeData() override { Data.reset(); }
  std::string ClassName() const override { return "TTxnNameFolderAdd"; }

  std::string NameFormat;
  TeZuFolderType FolderType = zuCorrespFolder;
  double ModifyDateTime = 0;
  TrZuCid ParentFolderCid;
  std::u16string FirstName, MiddleName, LastName, OrganizationName;
  TeZuSummaryNameDisplay SummaryNameDisplay = zuSummaryDisplayFolderName;
  bool GenerateUniqueName = false;
  std::unique_ptr<TTxnDataFolder> Data;  // out
};

// Moves a name folder to the other tree (New, Current, Dormant keep their place), gives its
// addresses the new type and re-files its messages after the commit.
class TTxnNameFolderChangeType : public TTxn {
 public:
  TTxnNameFolderChangeType();
  void ProcessServer(TSrvSession* Session) override;
  std::string ClassName() const override { return "TTxnNameFolderChangeType"; }

  std::string NameFormat;
  TrZuCid FolderCid;
  TeZuFolderType FolderType = zuCorrespFolder;
};

// Fills every folder holding the SMTP address from a contact's data, or creates one
// correspondent folder under Current with the address.
class TTxnNameFolderImport : public TTxn {
 public:
  TTxnNameFolderImport();
  void ProcessServer(TSrvSession* Session) override;
  std::string ClassName() const override { return "TTxnNameFolderImport"; }

  std::string NameFormat;
  std::string EmailAddress;
  std::u16string FirstName, MiddleName, LastName, OrganizationName;
  std::u16string BusinessPhone, HomePhone, MobilePhone;
  uint8_t SummaryColor = 0;
};

// Re-files the messages of a name folder.
class TTxnNameFolderReprocess : public TTxn {
 public:
  TTxnNameFolderReprocess();
  void ProcessServer(TSrvSession* Session) override;
  std::string ClassName() const override { return "TTxnNameFolderReprocess"; }

  std::string NameFormat;
  TrZuCid FolderCid;
};

// Changes the flagged fields of a name folder.
class TTxnNameFolderUpdate : public TTxn {
 public:
  TTxnNameFolderUpdate();
  void ProcessServer(TSrvSession* Session) override;
  void FreeData() override { Data.reset(); }
  std::string ClassName() const override { return "TTxnNameFolderUpdate"; }

  std::string NameFormat;
  TrZuCid FolderCid;
  std::u16string FirstName, MiddleName, LastName, NamePrefix, NameSuffix, OrganizationName;
  bool Name_Update = false;
  std::u16string BusinessPhone, HomePhone, MobilePhone;
  bool Phone_Update = false;
  bool IsPending = false;
  bool IsPending_Update = false;
  TeZuSummaryNameDisplay SummaryNameDisplay = zuSummaryDisplayFolderName;
  bool SummaryNameDisplay_Update = false;
  uint8_t SummaryColor = 0;
  bool SummaryColor_Update = false;
  std::unique_ptr<TTxnDataFolderDetail> Data;  // out
};
