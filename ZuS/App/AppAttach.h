#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "ZuS/App/AppFolder.h"
#include "ZuS/Db/DbBaseClasses.h"
#include "ZuS/Db/DbData.h"

class TSQLiteTable;

// The attachment rows of one message, owned by the list.
using TAppAttachList = std::vector<std::unique_ptr<TDbDataAttach>>;

// The attachment rows of catalogued messages (numbered from 1 within their message) and the
// shortcuts an attachment may have in attachment folders. Class-level operations inside the
// caller's transaction.
class TAppAttach : public TApp {
 public:
  // RowVersion 0; added on the primary key; result check.
  static void Add(TDbTables& Tables, TDbDataAttach& Attach);
  // The whole row when it carries its texts, else its fixed part; result check.
  static void Update(TDbTables& Tables, TDbDataAttach& Attach, TeDbKeyId eKeyId);
  // A missing row is nothing with appNoException.
  static void Delete(TDbTables& Tables, int32_t iMessageId, int32_t iAttachmentId,
                     TeAppHandling eHandling);
  // Deletes every shortcut of the attachment, with the folders' counts.
  static void DeleteAttachShortcuts(TDbTables& Tables, int32_t iMessageId, int32_t iAttachmentId);
  // Nothing found with appException raises EZuErrorAttachNotFound.
  static bool Read2(TDbTables& Tables, TDbDataAttach& Attach, TeDbKeyId eKeyId,
                    TeDbReadMode eReadMode, TeDbLockMode eLockMode, TeAppHandling eHandling,
                    TeDbReadSql eReadModeSql, TSQLiteTable& SqlTable);
  static bool ReadPK(TDbTables& Tables, TDbDataAttach& Attach, TeDbLockMode eLockMode,
                     TeAppHandling eHandling);
  // Appends the message's rows, in AttachmentId order, as new rows owned by the list.
  static void ReadMessageAttachments(TDbTables& Tables, int32_t iMessageId,
                                     TAppAttachList& Attachments);
};

// The attachment rows of a newly filed message.
class TAppMessageContent : public TApp {
 public:
  // Row i (from 0) becomes attachment i + 1 of the summary's message; null: nothing.
  static void AddAttachments(TDbTables& Tables, const TDbDataSummary& Summary,
                             TAppAttachList* Attachments);
};

// The removal of a message with all that hangs on it: summary, detail, shortcuts, attachment
// rows, a contact's address links, and its item-index row, which is only marked deleted so
// that its index id is not handed out again while the catalog stays open. The word index is
// told (queue) and a summary-delete event queued.
class TAppMessageDelete : public TApp {
 public:
  // Takes the writer lock; a message without summary or detail row is left as it is.
  static void Delete(TDbTables& Tables, int32_t iMessageId);
  // With a list, the removed rows are handed back in it (AttachmentId order).
  static void DeleteAttachments(TDbTables& Tables, int32_t iMessageId, TAppAttachList* Attachments);
  static void DeleteSummary(TDbTables& Tables, int32_t iMessageId);
  static void DeleteDetail(TDbTables& Tables, int32_t iMessageId);
  static void DeleteShortcuts(TDbTables& Tables, int32_t iMessageId);
  static void LogicallyDeleteItemIndex(TDbTables& Tables, int32_t iMessageId);
};
