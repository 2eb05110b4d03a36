#pragma once
#include <cstdint>

#include "Zu/ZuGlobal.h"
#include "Zu/ZuMdoTypes.h"

class TDbDataSummary;

// A MAPI entry id seen through a pointer: its byte count and its bytes, which live in a
// buffer someone else owns (here the text block of a summary transfer record).
struct TrMdoEntryId {
  uint32_t cb = 0;
  uint8_t* p = nullptr;
};

// The message-list line of one message, as the summary table's transfer reader fills it: the
// fixed fields of the summary row and its texts in one block, with pointers and lengths into
// it. Only what that reader and its callers need is here; the requests and the message list
// add their own fields and operations.
//
// Texts in the block are UTF-16, each followed by a UTF-16 NUL; lengths count UTF-16 code
// units (the folder ids: 32-bit ids, little-endian).
//
// The record owns pcFieldBuffer and pcwNameBuffer when they are set (allocated with new[]) and
// frees them when it is destroyed. A reader that takes the block from a one-way memory
// manager leaves pcFieldBuffer unset, so the pointers stay valid while the manager keeps its
// blocks and nothing is freed twice.
class TTxnDataSummary {
 public:
  TTxnDataSummary() = default;
  ~TTxnDataSummary();
  TTxnDataSummary(const TTxnDataSummary&) = delete;
  TTxnDataSummary& operator=(const TTxnDataSummary&) = delete;

  // Copies the row's fixed fields: StoreId, the twelve image indexes, ItemType to IsFiled,
  // SubjectPrefixLength, MessageDateTime, Size and NoteId. No text field, nor ShortcutCid or
  // ConversationCrc, is touched.
  void BuildFixedFields(const TDbDataSummary& Row);

  // Frees the owned buffers and clears every pointer and length that pointed into them.
  void FreeBuffers();

  TrZuCid ShortcutCid;  // its MessageId names the summary row to read
  uint32_t StoreId = 0;
  int32_t ConversationCrc = 0;
  int32_t NoteId = 0;

  // Indexes into the message list's image list (TDbDataSummary::C_NoImage shows nothing).
  uint8_t ImageActiveOverlay = 0;
  uint8_t ImageToDo = 0;
  uint8_t ImageStatus = 0;
  uint8_t ImageStatusOverlay = 0;
  uint8_t ImageFlag = 0;
  uint8_t ImageKeep = 0;
  uint8_t ImageCorresp = 0;
  uint8_t ImageAttach = 0;
  uint8_t ImageImportance = 0;
  uint8_t ImageIsFiled = 0;
  uint8_t ImageIsDeleted = 0;
  uint8_t ImageDirection = 0;

  TeMdoItemType ItemType = mdoItemUnknown;
  TeMdoMessageType MessageType = mdoMessageNone;
  TeMdoDirection Direction = mdoDirectionUnknown;
  bool IsRecycled = false;
  bool IsUnread = false;
  bool IsUnsent = false;
  bool Submitted = false;
  TeMdoFlag Flag = mdoFlagNone;
  uint8_t Color = 0;
  bool Keep = false;
  bool HasAttachment = false;
  TeZuMailClass MailClass = zuMailClassUnknown;
  TeMdoActive Active = mdoActiveNone;
  bool IsSigned = false;
  bool IsEncrypted = false;
  TeZuSpamType SpamType = zuNotSpam;
  TeMdoRemoteDownload RemoteDownload = mdoRemoteDownloadNone;
  TeMdoRemoteDelete RemoteDelete = mdoRemoteDeleteNone;
  TeMdoToDo ToDo = mdoToDoNoneObsolete;
  TeMdoImportance Importance = mdoImportanceNormal;
  bool IsFiled = false;

  uint16_t SubjectPrefixLength = 0;
  double MessageDateTime = 0;
  int32_t Size = 0;

  // The texts, pointing into pcFieldBuffer (or into a memory manager's block).
  uint16_t CombinedFolderIdCount = 0;
  uint8_t* pcCombinedFolderIds = nullptr;
  uint16_t CombinedNamesLength = 0;
  char16_t* pcwCombinedNames = nullptr;
  uint16_t SubjectLength = 0;
  char16_t* pcwSubject = nullptr;
  uint16_t FlagTextLength = 0;
  char16_t* pcwFlagText = nullptr;
  uint16_t CategoriesLength = 0;
  char16_t* pcwCategories = nullptr;
  TrMdoEntryId rEntryId;
  TrMdoEntryId rFolderEntryId;

  char16_t* pcwNameBuffer = nullptr;  // owned when set
  uint8_t* pcFieldBuffer = nullptr;   // owned when set
};
