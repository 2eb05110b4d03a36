#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ZuS/App/AppFolder.h"
#include "ZuS/Db/DbBaseClasses.h"
#include "ZuS/Db/DbData.h"

class TSQLiteTable;

// The two rows of a catalog message, its summary and its detail: read with the catalog's
// not-found errors, written with their derived checksums kept current and the summary event
// queued, found by Outlook entry id or identity checksum, given a retry schedule, and marked
// read or unread with all their shortcuts. Class-level operations inside the caller's
// transaction.
class TAppMessage : public TApp {
 public:
  // The most attempts a retry schedule allows, counting from 0.
  static constexpr int32_t C_MaxRetryCount = 50;
  // The wait before the n-th retry is n times this many seconds.
  static constexpr int32_t C_RetryStepSeconds = 300;

  // A keyed read; nothing found with appException raises EZuErrorSummaryNotFound (its text
  // followed by " MessageId: " and the row's MessageId).
  static bool ReadSummary(TDbTables& Tables, TDbDataSummary& Summary, TeDbKeyId eKeyId,
                          TeDbReadMode eReadMode, TeDbLockMode eLockMode, TeAppHandling eHandling,
                          TeDbReadSql eReadModeSql, TSQLiteTable& SqlTable);
  static bool ReadSummaryPK(TDbTables& Tables, TDbDataSummary& Summary, TeDbLockMode eLockMode,
                            TeAppHandling eHandling);
  // As ReadSummary; EZuErrorDetailNotFound.
  static bool ReadDetail(TDbTables& Tables, TDbDataDetail& Detail, TeDbKeyId eKeyId,
                         TeDbReadMode eReadMode, TeDbLockMode eLockMode, TeAppHandling eHandling,
                         TeDbReadSql eReadModeSql, TSQLiteTable& SqlTable);
  static bool ReadDetailPK(TDbTables& Tables, TDbDataDetail& Detail, TeDbLockMode eLockMode,
                           TeAppHandling eHandling);

  // Summary.EntryIdCrc from the store's checksum of its EntryId; the detail's TopicCrc.
  static void SetCalculatedFields(TDbDataSummary& Summary, TDbDataDetail& Detail,
                                  const IAppEntryIdStore& Store);
  // 0 for an empty Topic, else the CRC-32 register (reflected, all bits set at the start, not
  // inverted at the end) over Topic's UTF-16LE code units, case as stored.
  static void SetTopicCrc(TDbDataDetail& Detail);

  // With its texts when it carries them (HasVData), else its fixed part; result checked.
  static void UpdateSummaryNoEvent(TDbTables& Tables, TDbDataSummary& Summary, TeDbKeyId eKeyId);
  // UpdateSummaryNoEvent, then zuEventSummaryModify for the summary alone.
  static void UpdateSummary(TDbTables& Tables, TDbDataSummary& Summary, TeDbKeyId eKeyId,
                            bool bVDataChanged);
  static void UpdateDetail(TDbTables& Tables, TDbDataDetail& Detail, TeDbKeyId eKeyId);
  // Writes both rows of a changed message (the store of Summary.StoreId gives the entry-id
  // checksum; an unknown store raises) and queues zuEventSummaryModify with the old rows
  // (either may be null) for the views to compare.
  static void Update(TDbTables& Tables, TDbDataSummary& Summary, TeDbKeyId eSummaryKeyId,
                     TDbDataDetail& Detail, TeDbKeyId eDetailKeyId,
                     const TDbDataSummary* OldSummary, const TDbDataDetail* OldDetail);

  // The retry schedule: a message whose attachments could not be read, or whose active state
  // must still be written to Outlook, is retried at most 51 times, the n-th time n times five
  // minutes from now (an earlier retry already scheduled wins); otherwise the schedule is
  // cleared.
  static void SetRetryInfo(const TDbDataSummary& Summary, TDbDataDetail& Detail);

  // True with Summary filled when the store has a message of that entry id (the store's own
  // comparison decides between ids of the same checksum).
  static bool FindByEntryId(TDbTables& Tables, const IAppEntryIdStore& Store,
                            const std::string& EntryId, TDbDataSummary& Summary);
  // True with Summary filled when a summary of that identity checksum has exactly that
  // creation time.
  static bool FindByIdentityCrc(TDbTables& Tables, int32_t iIdentityCrc, double CreateDateTime,
                                TDbDataSummary& Summary, TSQLiteTable& SqlTable);

  // ELumMessage unless the folder is in the recycle subtree, or unless it is not.
  static void DoRecycleEdits(const TDbDataFolder& Folder);
  static void DoUnrecycleEdits(const TDbDataFolder& Folder);
  // Moves one message into a recycle folder (its other shortcuts go); a recycled message is
  // left alone; a target outside the recycle subtree raises ELumMessage "Invalid recycle target
  // folder". Writer lock first.
  static void DoRecycle(TDbTables& Tables, int32_t iMessageId, int32_t iRecycleFolderId);
  // Brings a recycled message back: its shortcuts are filed again from its addresses and
  // attachments as for a store event. Store: the message's store (none: found by its id).
  static void DoUnrecycle(TDbTables& Tables, const IAppEntryIdStore* Store, int32_t iMessageId);
  // Sets the unread state of the message and of every shortcut of it, with the folders'
  // unread counters (writer lock first).
  static void DoSetUnread(TDbTables& Tables, int32_t iMessageId, bool bIsUnread);

  // The store of a catalog store id, for Update; null when the store is not known. The store
  // layer's session answers unless another finder is registered (tests).
  using TfFindStore = std::function<std::shared_ptr<const IAppEntryIdStore>(uint32_t StoreId)>;
  static void SetStoreFinder(TfFindStore Finder);
  static std::shared_ptr<const IAppEntryIdStore> FindStore(uint32_t StoreId);
};
