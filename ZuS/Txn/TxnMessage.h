#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Mdo/MdoAddress.h"
#include "Zu/ZuCatalogId.h"
#include "Zu/ZuCategoryList.h"
#include "Zu/ZuGlobal.h"
#include "ZuS/Srv/Txn.h"
#include "ZuS/Srv/TxnData.h"
#include "ZuS/Tables/BtrTableItemIndex.h"

// Deletes messages, each in a transaction of its own; messages deleted before a failure stay
// deleted.
class TTxnMessageDelete : public TTxn {
 public:
  TTxnMessageDelete() { FTxnProcessing = false; }
  void ProcessServer(TSrvSession* Session) override;
  void FreeData() override { ShortcutList.FreeData(); }
  std::string ClassName() const override { return "TTxnMessageDelete"; }

  TZuCidList ShortcutList;  // message kinds
};

// The header of a message as plain text for display and copying: From (and Sent by),
// Received or Sent with the long date and time of the user's locale, To, Cc, Bcc, Subject.
class TTxnMessageReadHeader : public TTxn {
 public:
  void ProcessServer(TSrvSession* Session) override;
  std::string ClassName() const override { return "TTxnMessageReadHeader"; }

  // The long date and long time of a UTC date-time in the user's locale (local time).
  static std::u16string FormatLongDateTime(double UTCDateTime);

  TrZuCid MessageCid;
  std::u16string Header;
};

// Deletes the message of an item index id (nothing when the row is gone or already marked
// deleted). One transaction.
class TTxnMessageDeleteByIndexId : public TTxn {
 public:
  TTxnMessageDeleteByIndexId() { FTxnProcessing = true; }
  void ProcessServer(TSrvSession* Session) override;
  std::string ClassName() const override { return "TTxnMessageDeleteByIndexId"; }

  int32_t IndexId = 0;
};

// Deletes one message of a store; the caller repeats it until EOF to empty a store from the
// catalog. One transaction.
class TTxnMessageDeleteFirstInStore : public TTxn {
 public:
  TTxnMessageDeleteFirstInStore() { FTxnProcessing = true; }
  void ProcessServer(TSrvSession* Session) override;
  std::string ClassName() const override { return "TTxnMessageDeleteFirstInStore"; }

  uint32_t StoreId = 0;
  bool Eof = false;  // out (EOF, a C macro name): the store has no message left
};

// The plain-text dump of how a message's addresses map to folders.
class TTxnMessageDiagnostics : public TTxn {
 public:
  TTxnMessageDiagnostics();
  void ProcessServer(TSrvSession* Session) override;
  std::string ClassName() const override { return "TTxnMessageDiagnostics"; }

  std::string NameFormat;
  TrZuCid MessageCid;
  std::string Diagnostics;  // out
};

// The folders that show a message, each once: in folder-tree order, or for the message's
// properties in the order of its shortcuts.
class TTxnMessageFolders : public TTxn {
 public:
  TTxnMessageFolders();
  void ProcessServer(TSrvSession* Session) override;
  void FreeData() override { FolderList.clear(); }
  std::string ClassName() const override { return "TTxnMessageFolders"; }

  std::string NameFormat;
  TrZuCid MessageCid;
  TteZuFolderType IncludeFolderTypes;  // empty: every type
  bool bMsgProperties = false;
  std::vector<std::unique_ptr<TTxnDataFolder>> FolderList;  // out
};

// The decoded addresses of a message.
class TTxnMessageReadAddresses : public TTxn {
 public:
  TTxnMessageReadAddresses() : Addresses(std::make_unique<TMdoAddresses>()) {}
  void ProcessServer(TSrvSession* Session) override;
  void FreeData() override { Addresses.reset(); }
  std::string ClassName() const override { return "TTxnMessageReadAddresses"; }

  TrZuCid MessageCid;
  std::unique_ptr<TMdoAddresses> Addresses;  // out
};

// The sorted union of the categories of messages; missing messages are skipped.
class TTxnMessageReadCategories : public TTxn {
 public:
  TTxnMessageReadCategories();
  void ProcessServer(TSrvSession* Session) override;
  void FreeData() override { Categories.reset(); }
  std::string ClassName() const override { return "TTxnMessageReadCategories"; }

  const TZuCidList* CidList = nullptr;  // the caller's
  int32_t ItemCount = 0;                      // out: messages found
  std::unique_ptr<TZuCategoryList> Categories;  // out
};

// The correspondent folders of a message's addresses: for a received message its senders, for
// any other its recipients (the first role primary), or every address with AllAddresses.
class TTxnMessageReadCorresp : public TTxn {
 public:
  TTxnMessageReadCorresp();
  void ProcessServer(TSrvSession* Session) override;
  void FreeData() override { DataList.clear(); }
  std::string ClassName() const override { return "TTxnMessageReadCorresp"; }

  TrZuCid MessageCid;
  bool AllAddresses = false;
  std::string NameFormat;
  std::vector<std::unique_ptr<TTxnDataFolderReadCorresp>> DataList;  // out
  bool IsUnsorted = false;  // out: bulk mail that no correspondent folder shows
};

// The live item index ids of a store (bit n: id n), for store synchronisation to find the
// messages whose items are gone.
class TTxnMessageReadMap : public TTxn {
 public:
  void ProcessServer(TSrvSession* Session) override;
  void FreeData() override { Bitmap.clear(); }
  std::string ClassName() const override { return "TTxnMessageReadMap"; }

  uint32_t StoreId = 0;
  TBtrItemIndexBits Bitmap;  // out
};

// The folder to jump to for a message's correspondent: the folder of the sender (received) or
// first recipient (sent), else the first correspondent or bulk folder that shows the message.
class TTxnMessageSenderFolder : public TTxn {
 public:
  TTxnMessageSenderFolder();
  void ProcessServer(TSrvSession* Session) override;
  void FreeData() override { Data.reset(); }
  std::string ClassName() const override { return "TTxnMessageSenderFolder"; }

  std::string NameFormat;
  TrZuCid MessageCid;
  TeMdoDirection Direction = mdoDirectionUnknown;
  std::unique_ptr<TTxnDataFolder> Data;  // out: none when no folder was found
};
