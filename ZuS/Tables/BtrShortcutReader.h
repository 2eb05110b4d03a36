#pragma once
#include <cstdint>
#include <vector>

#include "Zu/ZuGlobal.h"
#include "ZuS/Srv/TxnData.h"
#include "ZuS/Tables/BtrTableShortcut.h"

// The bulk readers of the shortcut table: a folder's message list page by page in either
// direction, whether a folder holds a kept message, the restriction of a search result to a
// folder, and the conversation of each message. They read many shortcuts per query without a
// row object per shortcut.
//
// Every reader keeps its window to itself: each query continues from the full key of the last
// row it handed on (folder order: sort key, message, attachment; message order: message,
// attachment, folder), never from a row count or an offset. So readers on several threads
// never share a position, equal sort keys neither repeat nor skip a row, and rows added or
// deleted by others between two windows never shift a window. A window that comes back short
// is the end of the data. The Btrieve form (old catalogs) reads with the engine's extended
// reads instead: a filter on the folder and up to 500 records per call.
//
// The table sits below the server: the readers use the server's plain shortcut record, which
// needs nothing linked.

// The message list as the page reader fills it (the client's list tree): it takes one shortcut
// at a time in reading order and answers true when its filter rejects the shortcut (or the
// shortcut is in the list already), false when it was added.
class IBtrShortcutListTarget {
 public:
  virtual ~IBtrShortcutListTarget() = default;
  virtual bool DataAssignShortcut(const TrTxnDataShortcut& Shortcut) = 0;
};

// What the search-result restriction marks (the search result): the message of each shortcut
// of the folder.
class IBtrSearchRestriction {
 public:
  virtual ~IBtrSearchRestriction() = default;
  virtual void RestrictItem(int32_t iMessageId, int32_t iAttachmentId) = 0;
};

// The conversation of one message: its first shortcut in a valid folder.
class TConversationItem {
 public:
  TConversationItem() = default;
  explicit TConversationItem(const TrBtrRecShortcut& Rec);

  uint32_t ConversationCrc = 0;
  uint32_t MessageId = 0;
  uint32_t FolderId = 0;
  uint8_t AttachmentId = 0;
  TrZuShortcutSortKey SortKey;
  TrZuShortcutDateTimeKey DateTimeKey;
};

class TBtrShortcutReader {
 public:
  static constexpr int32_t C_MinimumReadCount = 200;
  static constexpr int32_t C_ReadRowsLarge = 10000;

  // Reads the next page of the folder's shortcuts in sort-key order (descending: from the
  // highest) into Target, after PrevShortcutData (its ShortcutCid.MessageId 0: the first
  // page). A page is at least 200 shortcuts (10,000 with bMaxReadCount) that the target did
  // not reject, or iReadCount when larger (-1: no limit); rejected ones do not count and are
  // added to iFilteredCount. On return PrevShortcutData is the last shortcut read and bEOF
  // tells whether the folder has no more shortcuts in that direction.
  static void ReadTxnShortcut(TBtrTableShortcut& Table, int32_t iFolderId,
                              IBtrShortcutListTarget& Target, TeZuSortDirection eSortDirection,
                              int32_t iReadCount, bool bMaxReadCount,
                              TrTxnDataShortcut& PrevShortcutData, int32_t& iFilteredCount,
                              bool& bEOF);
  // Whether any shortcut of the folder has its keep state set.
  static bool ReadAreFolderItemsKept(TBtrTableShortcut& Table, int32_t iFolderId);
  // Marks in Result every message that has a shortcut in the folder.
  static void RestrictSearchResult(TBtrTableShortcut& Table, IBtrSearchRestriction& Result,
                                   int32_t iFolderId);
  // One item per message: its first shortcut in message-key order (lowest attachment, then
  // lowest folder) whose conversation checksum is neither 0 nor all ones and whose folder is in
  // ValidFolders (when given).
  static void ReadConversations(TBtrTableShortcut& Table, std::vector<TConversationItem>& Items,
                                const std::vector<int32_t>* ValidFolders);

 private:
  static void ReadTxnShortcutBtrieve(TBtrTableShortcut& Table, int32_t iFolderId,
                                     IBtrShortcutListTarget& Target,
                                     TeZuSortDirection eSortDirection, int32_t iReadCount,
                                     TrTxnDataShortcut& PrevShortcutData, int32_t& iFilteredCount,
                                     bool& bEOF);
};
