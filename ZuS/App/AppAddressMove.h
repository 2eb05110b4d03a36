#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Zu/ZuGlobal.h"
#include "ZuS/App/AppFolder.h"
#include "ZuS/Db/DbBaseClasses.h"
#include "ZuS/Db/DbData.h"

class TSrvSession;

// One queued address: what the re-filing needs to recognise the messages that carry it.
struct TAppAddressListEntry {
  std::string NameSpace;  // "*" for the entry that stands for every address
  TeZuAddressPattern AddressPattern = zuNoAddressPattern;
  std::string AddressPatternString;  // lower-cased; empty for the all-addresses entry
  std::string NamePatternString;     // lower-cased; empty unless a name pattern
};

// A set of queued addresses, sorted by their text without regard to letter case; adding a text
// that is already there keeps the first entry. Stored in the address queues of the catalog
// state file as comma text of entries "<pattern ordinal>.<name space>.<address>".
class TAppAddressList {
 public:
  TAppAddressList() = default;
  TAppAddressList(const TAppAddressList&) = delete;
  TAppAddressList& operator=(const TAppAddressList&) = delete;

  // The row's address text with its name space and pattern kind.
  void Add(const TDbDataAddress& Address);
  // One entry; a name space other than "*" gets its two pattern strings.
  void Add(const std::string& sNameSpace, const std::string& sAddress,
           TeZuAddressPattern eAddressPattern);
  // An address text: its name space and pattern kind are parsed, the text is lower-cased.
  void Add(const std::string& sAddress);
  void AddAllAddresses();
  void Clear() { FList.clear(); }
  bool Exists(const std::string& sAddress) const;
  int32_t Count() const { return static_cast<int32_t>(FList.size()); }
  const std::string& NameSpaces(int32_t Index) const { return FList[Index].second->NameSpace; }
  const std::string& Addresses(int32_t Index) const { return FList[Index].first; }
  TeZuAddressPattern AddressPatterns(int32_t Index) const {
    return FList[Index].second->AddressPattern;
  }

  // The comma text of the encoded entries: an entry holding a blank, a comma, a double quote or
  // a control character is quoted, inner double quotes doubled.
  std::string GetCommaText() const;
  // Parses such a text and adds each decoded entry.
  void AppendCommaText(const std::string& sCommaText);
  static std::string Encode(TeZuAddressPattern eAddressPattern, const std::string& sNameSpace,
                            const std::string& sAddress);
  // The first field is the pattern (not a number: zuNoAddressPattern), the second the name
  // space, the rest (dots included) the address.
  static void Decode(const std::string& sEntry, TeZuAddressPattern& eAddressPattern,
                     std::string& sNameSpace, std::string& sAddress);

  // True as soon as one entry matches a message's whole line-feed separated address list
  // (lower-cased) and name list: the all-addresses entry matches everything, any other entry
  // when its patterns match somewhere in the lists.
  bool Matches(const std::string& sAddresses, const std::string& sNames) const;

 private:
  int32_t Find(const std::string& sAddress, bool& bFound) const;

  std::vector<std::pair<std::string, std::unique_ptr<TAppAddressListEntry>>> FList;
};

// Changes which name folder an address belongs to, and re-files the messages affected later,
// through the address queues of "CatalogState.ini". Unlike the other rules it manages its
// transactions: each change and each re-filed message runs in a transaction of its own on the
// given server session, after the writer lock. Queue writes and pattern-cache updates follow
// the transaction's end.
class TAppAddressMove : public TApp {
 public:
  // Adds the address to a name folder and queues it for every folder; answers the new row's id.
  static int32_t DoAddAddress(TDbTables& Tables, TSrvSession* ServerSession, int32_t iFolderId,
                              const std::string& sNameSpace, const std::string& sAddress,
                              TeZuAddressRule eAddressRule);
  // Removes every row of the address and (unless the destination is the unsorted bulk folder)
  // adds it to the destination; answers the new row's id, 0 for the unsorted folder. The old
  // folders are queued, and the address for all folders or for the folders of the message.
  static int32_t DoAddOrMoveAddress(TDbTables& Tables, TSrvSession* ServerSession,
                                    int32_t iDestinationFolderId, const std::string& sNameSpace,
                                    const std::string& sAddress, TeZuAddressRule eAddressRule,
                                    int32_t iMessageId, bool bProcessAllFolders);
  static void DoDeleteAddress(TDbTables& Tables, TSrvSession* ServerSession, int32_t iAddressId);
  // A move to the unsorted bulk folder deletes the row.
  static void DoMoveAddress(TDbTables& Tables, TSrvSession* ServerSession, int32_t iAddressId,
                            int32_t iSourceFolderId, int32_t iDestinationFolderId);
  // Moves every address of the source to the destination, each in a transaction of its own;
  // the queue run deletes the emptied source.
  static void DoMergeFolders(TDbTables& Tables, TSrvSession* ServerSession,
                             int32_t iSourceFolderId, int32_t iDestinationFolderId,
                             const std::string& sNameFormat, const TfZuProgressNotify& fProgressNotify);
  // Queues the addresses (none or empty: every address) for all folders and runs the queue.
  static void DoProcessAll(TDbTables& Tables, TSrvSession* ServerSession,
                           const std::vector<std::string>* Addresses, const std::string& sNameFormat,
                           const TfZuProgressNotify& fProgressNotify);
  // Queues every address for the folder and runs the queue.
  static void DoProcessFolder(TDbTables& Tables, TSrvSession* ServerSession, int32_t iFolderId,
                              const std::string& sNameFormat,
                              const TfZuProgressNotify& fProgressNotify);
  // Drains the queues. A message that fails is left as it was and goes to the retry queue
  // (reported once per entry); the other messages of the entry are re-filed and the entry is
  // done. Each run first tries the retry queue's messages again, one by one; a message that
  // still fails after C_MaxRetryRuns runs is logged and dropped.
  // A cancel through the callback raises EAbort inside and ends the run quietly.
  static void DoProcessQueue(TDbTables& Tables, TSrvSession* ServerSession,
                             const std::string& sNameFormat,
                             const TfZuProgressNotify& fProgressNotify);
  // Re-files one message in a transaction of its own; a deleted message is passed over.
  static void ProcessOneMessage(TDbTables& Tables, TSrvSession* ServerSession, int32_t iMessageId);

  // The runs that try a failed message again before it is given up.
  static constexpr int32_t C_MaxRetryRuns = 5;

 private:
  static void QueueAddressesForMessage(TDbTables& Tables, int32_t iMessageId,
                                       const TAppAddressList& List);
  // Re-files the matching messages of the folder (-1: of the catalog); the ids of the messages
  // that failed are appended to Failed, and Failure holds the first failure.
  static void ProcessEntry(TDbTables& Tables, TSrvSession* ServerSession, int32_t iFolderId,
                           const TAppAddressList& List, const std::string& sNameFormat,
                           const TfZuProgressNotify& fProgressNotify, std::vector<int32_t>& Failed,
                           std::exception_ptr& Failure);
  // One try more for each message of the retry queue.
  static void RetryFailedMessages(TDbTables& Tables, TSrvSession* ServerSession);
};
