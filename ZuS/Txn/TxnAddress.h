#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Zu/ZuGlobal.h"
#include "ZuS/Srv/Txn.h"
#include "ZuS/Srv/TxnData.h"

class TZuSession;

// The address requests: list a folder's addresses, find duplicates, add, move, delete and mark
// addresses, block the senders of messages, merge two name folders, and run or measure the
// re-filing queues of "CatalogState.ini". The address rules do the work and open their own
// transactions; these bodies validate, call them and shape the results.

enum TeTxnAddressSort : uint8_t {
  txnAddressSortNone,
  txnAddressSortByAddress,
  txnAddressSortByDisplayAddress,
  txnAddressSortByFolderName,
};

using TTxnDataAddressList = std::vector<std::unique_ptr<TTxnDataAddress>>;

// Sorts in place: by address (letter case ignored), by display address or by folder name (the
// user's locale, letter case ignored).
void SortAddresses(TTxnDataAddressList& DataList, TeTxnAddressSort eAddressSort);
// Runs the queue under the progress form when anything is queued.
void ProcessAddressQueue(TZuSession* Session);
// The number of entries of both queues.
int32_t GetAddressQueueLength(TZuSession* Session);

// The addresses of one folder, each carrying the folder's display name.
class TTxnAddressRead : public TTxn {
 public:
  TTxnAddressRead();
  void ProcessServer(TSrvSession* Session) override;
  void FreeData() override { DataList.clear(); }
  std::string ClassName() const override { return "TTxnAddressRead"; }

  std::string NameFormat;
  TrZuCid FolderCid;
  bool ResolveExchangeAddresses = false;
  TeTxnAddressSort AddressSort = txnAddressSortNone;
  TTxnDataAddressList DataList;  // out
};

// The rows elsewhere that are the address, or whose pattern matches it fully; same domain only.
class TTxnAddressFindDuplicates : public TTxn {
 public:
  TTxnAddressFindDuplicates();
  void ProcessServer(TSrvSession* Session) override;
  void FreeData() override { DataList.clear(); }
  std::string ClassName() const override { return "TTxnAddressFindDuplicates"; }

  std::string NameFormat;
  std::string Address;
  int32_t ExcludeFolderId = 0;
  bool ResolveExchangeAddresses = false;
  TeTxnAddressSort AddressSort = txnAddressSortNone;
  TTxnDataAddressList DataList;  // out
};

class TTxnAddressAdd : public TTxn {
 public:
  void ProcessServer(TSrvSession* Session) override;
  std::string ClassName() const override { return "TTxnAddressAdd"; }

  TrZuCid FolderCid;
  std::string NameSpace;
  std::string Address;
  TeZuAddressRule AddressRule = zuAddressRuleDirect;
  TrZuCid AddressCid;  // out: OtherId is the new address id
};

class TTxnAddressAddOrMove : public TTxn {
 public:
  void ProcessServer(TSrvSession* Session) override;
  std::string ClassName() const override { return "TTxnAddressAddOrMove"; }

  TrZuCid DestinationFolderCid;
  std::string NameSpace;
  std::string Address;
  TeZuAddressRule AddressRule = zuAddressRuleDirect;
  TrZuCid MessageCid;  // its MessageId: the message whose folders are re-filed; 0: none
  bool ProcessAllFolders = false;
};

// Files the senders of the messages as spam senders, message by message; a refusal stops the
// run and leaves the earlier senders blocked.
class TTxnAddressBlockSender : public TTxn {
 public:
  void ProcessServer(TSrvSession* Session) override;
  std::string ClassName() const override { return "TTxnAddressBlockSender"; }

  TZuCidList* CidList = nullptr;  // not owned
};

class TTxnAddressDelete : public TTxn {
 public:
  void ProcessServer(TSrvSession* Session) override;
  std::string ClassName() const override { return "TTxnAddressDelete"; }

  TrZuCid AddressCid;
};

class TTxnAddressMove : public TTxn {
 public:
  TTxnAddressMove();
  void ProcessServer(TSrvSession* Session) override;
  std::string ClassName() const override { return "TTxnAddressMove"; }

  TrZuCid AddressCid;
  TrZuCid SourceFolderCid;
  TrZuCid DestinationFolderCid;
};

class TTxnAddressMergeFolders : public TTxn {
 public:
  TTxnAddressMergeFolders();
  void ProcessServer(TSrvSession* Session) override;
  std::string ClassName() const override { return "TTxnAddressMergeFolders"; }

  std::string NameFormat;
  TrZuCid SourceFolderCid;
  TrZuCid DestinationFolderCid;
};

class TTxnAddressProcessQueue : public TTxn {
 public:
  TTxnAddressProcessQueue();
  void ProcessServer(TSrvSession* Session) override;
  std::string ClassName() const override { return "TTxnAddressProcessQueue"; }

  std::string NameFormat;
};

class TTxnAddressQueueLength : public TTxn {
 public:
  void ProcessServer(TSrvSession* Session) override;
  std::string ClassName() const override { return "TTxnAddressQueueLength"; }

  int32_t QueueLength = 0;  // out
};

class TTxnAddressReprocessAll : public TTxn {
 public:
  TTxnAddressReprocessAll();
  void ProcessServer(TSrvSession* Session) override;
  std::string ClassName() const override { return "TTxnAddressReprocessAll"; }

  std::string NameFormat;
  std::vector<std::string> Addresses;  // empty: every address
};

// Makes one address its folder's default (transaction mode).
class TTxnAddressSetDefault : public TTxn {
 public:
  TTxnAddressSetDefault() { FTxnProcessing = true; }
  void ProcessServer(TSrvSession* Session) override;
  std::string ClassName() const override { return "TTxnAddressSetDefault"; }

  TrZuCid AddressCid;
};
