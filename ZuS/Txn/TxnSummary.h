#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Lum/LumSet.h"
#include "Zu/ZuGlobal.h"
#include "Zu/ZuMdoTypes.h"
#include "ZuS/Db/DbData.h"
#include "ZuS/Srv/Txn.h"
#include "ZuS/Srv/TxnData.h"

class TLumOneWayMemoryManager;
class TDbTables;
class IBtrShortcutListTarget;
class TConversationItem;

// The summary and shortcut requests of the message list: the summaries of list rows, the
// summaries of a folder, the deletion of a list of shortcuts, whether a folder holds kept
// messages, and the Noted folder entry of a message whose note is saved or removed. All are
// batch-mode requests; none shows progress.

// A message-list row as the summary read sees it: the summary it shows (none until read; the
// list owns it once set) and the message and attachment it stands for.
struct TrCltSummaryNodeData {
  TTxnDataSummary* Summary = nullptr;
  int32_t MessageId = 0;
  int32_t AttachmentId = 0;
};

// Fills the summaries of the rows that have none yet.
class TTxnSummaryRead : public TTxn {
 public:
  TTxnSummaryRead();
  void ProcessServer(TSrvSession* Session) override;
  std::string ClassName() const override { return "TTxnSummaryRead"; }

  // The Names column of a summary, through the server's name cache; nothing for a recycled
  // summary or one of the spam folder or of a blocked sender.
  void FormatNames(TDbTables& Tables, TTxnDataSummary& Summary);

  std::vector<void*> NodeList;  // the rows' tree nodes, parallel to NodeDataList
  std::vector<TrCltSummaryNodeData*> NodeDataList;
  TrZuNameFormat NameFormat;
  TLumOneWayMemoryManager* MemoryManager = nullptr;
};

// The summaries of a folder's messages in shortcut order (all, or those listed).
class TTxnSummaryReadFolder : public TTxn {
 public:
  void ProcessServer(TSrvSession* Session) override;
  void FreeData() override { DataList.clear(); }
  std::string ClassName() const override { return "TTxnSummaryReadFolder"; }

  TrZuCid FolderCid;
  TLumOneWayMemoryManager* MemoryManager = nullptr;
  std::vector<std::string> MessageIdList;  // decimal ids; empty: all
  std::vector<std::unique_ptr<TTxnDataSummary>> DataList;  // out
};

// The summaries of the catalogued items of the given kinds (the folder pane asks for contacts)
// that carry one of the addresses, address by address; letter case is ignored. The message
// ids of the records are those of the items; their attachment ids are 0.
class TTxnSummaryReadItemAddresses : public TTxn {
 public:
  void ProcessServer(TSrvSession* Session) override;
  void FreeData() override { DataList.clear(); }
  std::string ClassName() const override { return "TTxnSummaryReadItemAddresses"; }

  const std::vector<std::unique_ptr<TTxnDataAddress>>* AddressList = nullptr;  // not owned
  TLumSet<TeMdoItemType, 16> ItemTypes;
  TLumOneWayMemoryManager* MemoryManager = nullptr;
  std::vector<std::unique_ptr<TTxnDataSummary>> DataList;  // out
};

// Deletes the shortcuts of a list (all of one folder) in batches of the transaction size.
class TTxnShortcutDelete : public TTxn {
 public:
  ~TTxnShortcutDelete() override { FreeData(); }
  void ProcessServer(TSrvSession* Session) override;
  void FreeData() override;
  std::string ClassName() const override { return "TTxnShortcutDelete"; }

  TZuCidList* ShortcutList = nullptr;  // owned by the request
};

class TTxnShortcutReadAreFolderItemsKept : public TTxn {
 public:
  void ProcessServer(TSrvSession* Session) override;
  std::string ClassName() const override { return "TTxnShortcutReadAreFolderItemsKept"; }

  TrZuCid FolderCid;
  bool AreKept = false;  // out
};

// Stores a note id in a message's summary (no transaction of its own: its caller's).
class TTxnSummaryWriteNoteAndReadOne : public TTxn {
 public:
  void ProcessServer(TSrvSession* Session) override;
  std::string ClassName() const override { return "TTxnSummaryWriteNoteAndReadOne"; }
  // The body on the caller's bundle.
  void Write(TDbTables& Tables);

  TTxnDataSummary* Summary = nullptr;
  int32_t NoteId = 0;
  TDbDataSummary* DbDataSummary = nullptr;
  TDbDataAttach* Attach = nullptr;
};

// Puts a noted message into the Noted folder. The note id and the shortcut are written in one
// transaction: a failure leaves neither.
class TTxnShortcutNoteAdd : public TTxn {
 public:
  void ProcessServer(TSrvSession* Session) override;
  std::string ClassName() const override { return "TTxnShortcutNoteAdd"; }

  TTxnDataSummary* Summary = nullptr;  // with its NoteId; not owned
};

// Takes a message out of the Noted folder and clears its note id, in one transaction.
class TTxnShortcutNoteDelete : public TTxn {
 public:
  void ProcessServer(TSrvSession* Session) override;
  std::string ClassName() const override { return "TTxnShortcutNoteDelete"; }

  int32_t MessageId = 0;
  int32_t AttachmentId = 0;  // its low 16 bits are used
};

// Pages a folder's shortcuts into the message list (the list runs it again with the returned
// PrevShortcutData for the next page).
class TTxnShortcutRead : public TTxn {
 public:
  void ProcessServer(TSrvSession* Session) override;
  std::string ClassName() const override { return "TTxnShortcutRead"; }

  TrZuCid FolderCid;
  IBtrShortcutListTarget* SummaryTree = nullptr;  // the message list; not owned
  TeZuSortDirection SortDirection = zuSortAscending;
  int32_t ReadCount = 0;
  bool bMaxReadCount = false;
  TrTxnDataShortcut PrevShortcutData;  // in and out
  int32_t FilteredCount = 0;           // out
  bool EOF_ = false;                   // out (EOF is a macro of the C library)
};

// The conversations of the messages that have a shortcut in one of the valid folders.
class TTxnShortcutConversationRead : public TTxn {
 public:
  void ProcessServer(TSrvSession* Session) override;
  std::string ClassName() const override { return "TTxnShortcutConversationRead"; }

  std::vector<TConversationItem>* ConversationList = nullptr;  // in and out; not owned
  const std::vector<int32_t>* ValidFolderList = nullptr;       // none: every folder
};
