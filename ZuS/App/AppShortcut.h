#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "Zu/ZuCatalogId.h"
#include "Zu/ZuGlobal.h"
#include "ZuS/App/AppFolder.h"
#include "ZuS/App/AppTimer.h"
#include "ZuS/Db/DbBaseClasses.h"
#include "ZuS/Db/DbData.h"
#include "ZuS/Tables/BtrShortcutReader.h"

class TDbStartupSession;

// One item a search found, as the search folder takes it over.
struct TrAppSearchHit {
  int32_t MessageId = 0;
  int32_t AttachmentId = 0;
};

// The shortcut service: the only code that writes shortcut rows (the entries of messages in
// folders). It keeps each folder's counters, its newest and oldest dates and its promotion
// state in step with its shortcuts, computes the 4-byte sort key under which a folder's message
// list is stored in display order, and posts a shortcut event for every change. Class-level
// operations on the bundle of the caller's session, inside the caller's transaction.
class TAppShortcut : public TApp {
 public:
  // Reads the folder's fixed part (locked), adds the shortcut and writes the folder. True when
  // the folder is hot and of a hot new-mail type.
  static bool Add(TDbTables& Tables, int32_t iFolderId, const TDbDataSummary& Summary,
                  const TDbDataAttach* Attach);
  // AddIncrementFolder, then writes the folder (auto-delete on).
  static void Add(TDbTables& Tables, TDbDataFolder& Folder, const TDbDataSummary& Summary,
                  const TDbDataAttach* Attach);
  // Inserts the shortcut and updates the folder row in memory: dates, counters; a new message
  // wakes a dormant folder (unless the PromoteControl switch is on). A shortcut that exists
  // already changes nothing and posts nothing.
  static void AddIncrementFolder(TDbTables& Tables, TDbDataFolder& Folder,
                                 const TDbDataSummary& Summary, const TDbDataAttach* Attach);
  // AddIncrementFolder's steps after the insert of a new shortcut: the folder's dates and
  // counters, its wake-up, the shortcut event.
  static void IncrementFolder(TDbTables& Tables, TDbDataFolder& Folder,
                              const TDbDataSummary& Summary, const TDbDataShortcut& Shortcut);
  // Whether a new shortcut in the folder wakes it (moves or rewrites it, DoPromoteFolder).
  static bool WakesDormantFolder(const TDbDataFolder& Folder);

  static void BuildMessageKey(TDbDataShortcut& Shortcut, int32_t iFolderId, int32_t iMessageId,
                              int32_t iAttachmentId);
  // Every field but the sort fields.
  static void BuildShortcutMinusSortKey(TDbDataShortcut& Shortcut, int32_t iFolderId,
                                        const TDbDataSummary& Summary, int32_t iAttachmentId,
                                        bool bIsUserShortcut);
  static void BuildShortcut(TDbTables& Tables, TDbDataShortcut& Shortcut,
                            const TDbDataFolder& Folder, const TDbDataSummary& Summary,
                            const TDbDataAttach* Attach);
  // SortColumn, SortDirection, DateTimeKey and SortKey from the folder's sort column; a hidden
  // summary leaves them as they are.
  static void BuildSortKey(TDbTables& Tables, TDbDataShortcut& Shortcut,
                           const TDbDataFolder& Folder, const TDbDataSummary& Summary,
                           const TDbDataAttach* Attach, bool bGetNamesFromCache);
  static TrZuShortcutSortKey BuildNameSortKey(TDbTables& Tables, const TDbDataFolder& Folder,
                                              const TDbDataSummary& Summary,
                                              bool bGetNamesFromCache);

  // Rebuilds an existing shortcut (fields and keys) from the summary and writes it and its
  // folder; posts zuEventShortcutModify.
  static void Replace(TDbTables& Tables, int32_t iFolderId, const TDbDataSummary& Summary,
                      const TDbDataAttach* Attach);
  // Deletes one shortcut (when it exists) and writes its folder (auto-delete on).
  static void Delete(TDbTables& Tables, const TDbDataShortcut& Shortcut, bool bCorrectOffset);
  // Deletes the row and updates the folder row in memory; posts zuEventShortcutDelete.
  static void DeleteDecrementFolder(TDbTables& Tables, const TDbDataShortcut& Shortcut,
                                    TDbDataFolder& Folder, bool bCorrectOffset);
  // Only for the Current Search folder: deletes all its shortcuts in one statement.
  static void DeleteFolderShortcuts(TDbTables& Tables, int32_t iFolderId);

  // A range of shortcuts of one folder (start index, count; -1: to the end of the list).
  static void DoCopy(TDbTables& Tables, int32_t iSourceFolderId, int32_t iDestinationFolderId,
                     const TZuCidList& Cids, int32_t iStart, int32_t iCount);
  static void DoDelete(TDbTables& Tables, int32_t iFolderId, const TZuCidList& Cids,
                       int32_t iStart, int32_t iCount);
  static void DoMove(TDbTables& Tables, int32_t iSourceFolderId, int32_t iDestinationFolderId,
                     const TZuCidList& Cids, int32_t iStart, int32_t iCount);
  // Files the messages of a range of a month folder's shortcuts into This Week or Last Week
  // (by their local receive date), each with a timer that takes it out at the end of the
  // current week; messages of neither week are left alone.
  static void DoPopulateWeekFolders(TDbTables& Tables, int32_t iMonthFolderId,
                                    const TZuCidList& Cids, int32_t iStart, int32_t iCount);
  // Deletes every shortcut of the message of the mail class (no counters, no events).
  static void DeleteMessageId(TDbTables& Tables, int32_t iMessageId, TeZuMailClass eMailClass);

  // Writes the items a search found as shortcuts of the target folder, in message-id order, in
  // transactions of "MaxTransactionSize" shortcuts each, on the session (which must have no
  // transaction open). With iRestrictFolderId -1 (no folder restriction) recycled messages and
  // spam are left out. After each committed batch the progress callback (when given) hears
  // (hits, index of the next hit); a cancel stops the loop, and the batches committed stay. A
  // failure aborts only its own batch. Returns the number of shortcuts created.
  static int32_t DoInstantiateSearchResult(TDbStartupSession& Session, TDbTables& Tables,
                                           int32_t iRestrictFolderId,
                                           std::vector<TrAppSearchHit> Hits,
                                           int32_t iTargetFolderId,
                                           const TfZuProgressNotify& ProgressNotify);

  // Marks in Result every message that has a shortcut in the folder (the shortcut table's
  // reader does the work).
  static void RestrictSearchResult(TDbTables& Tables, IBtrSearchRestriction& Result,
                                   int32_t iFolderId);

  // Keyed read; nothing found with appException raises EZuErrorShortcutNotFound.
  static bool Read2(TDbTables& Tables, TDbDataShortcut& Shortcut, TeDbKeyId eKeyId,
                    TeDbReadMode eReadMode, TeDbLockMode eLockMode, TeAppHandling eHandling,
                    TeDbReadSql eReadModeSql, TSQLiteTable& SqlTable);
  static bool ReadMessageKey(TDbTables& Tables, TDbDataShortcut& Shortcut, TeDbLockMode eLockMode,
                             TeAppHandling eHandling);
  // Writes the row by the key and checks the result.
  static void Update(TDbTables& Tables, TDbDataShortcut& Shortcut, TeDbKeyId eKeyId);
};

enum TeAppShortcutAction : uint8_t { appAddShortcut, appDeleteShortcut, appKeepShortcut };

// One pending change of a message's shortcut in one folder.
struct TAppShortcutEntry {
  int32_t FolderId = 0;
  int32_t AttachmentId = 0;
  TeZuTimerAction TimerAction = zuTimerNone;
  double ActionDateTime = 0;
  bool AddShortcut = false;
  bool DeleteShortcut = false;
  bool KeepShortcut = false;
  const TDbDataAttach* Attach = nullptr;  // not owned
  std::unique_ptr<TDbDataShortcut> OldShortcut;
};

// Which shortcuts of one message are to be added, deleted or kept, applied at once.
class TAppShortcutList {
 public:
  void Add(int32_t iFolderId);
  void AddAttach(int32_t iFolderId, const TDbDataAttach& Attach);
  void AddAction(int32_t iFolderId, TeZuTimerAction eTimerAction, double ActionDateTime);
  void Delete(const TDbDataShortcut& Shortcut);
  void Keep(const TDbDataShortcut& Shortcut);
  // Applies every entry in order; zuHot when an added shortcut landed in a hot new-mail folder.
  TeZuHotType UpdateDatabase(TDbTables& Tables, const TDbDataSummary& Summary,
                             const TDbDataSummary* PreviousSummary);

  std::vector<std::unique_ptr<TAppShortcutEntry>> FList;

 private:
  // A list of new shortcuts only (2 to TBtrTableShortcut::C_MaxAddAll, SQL form untraced):
  // their rows in one statement, then each folder's steps as Add takes them, with the same
  // rows, counts and events. False, with nothing written, when the list must go row by row.
  bool AddAllAtOnce(TDbTables& Tables, const TDbDataSummary& Summary, TeZuHotType& eResult);
  void Update(int32_t iFolderId, int32_t iAttachmentId, TeAppShortcutAction eAction,
              const TDbDataShortcut* Shortcut, TeZuTimerAction eTimerAction,
              double ActionDateTime, const TDbDataAttach* Attach);
};
