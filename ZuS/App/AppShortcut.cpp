/*
 * Keeps the rows that place a message, or one of its attachments, in a folder, together with the
 * folder counts, dates and sort keys that depend on them. A row is keyed by folder, message and
 * attachment; its flags come from the message's summary and its sort key from the folder's sort
 * column. The single-row helpers change a folder record in memory, and the caller that read it
 * under lock writes it back after its last row. A pending list collects the adds, deletes and
 * keeps of one message, and UpdateDatabase applies them, through one AddAll call where it can and
 * otherwise entry by entry. Apart from the search results, which are committed in batches, the
 * methods open no transaction themselves.
 */
#include "ZuS/App/AppShortcut.h"

#include <algorithm>
#include <mutex>

#include "Lum/LumException.h"
#include "Lum/LumFormat.h"
#include "Lum/LumLog.h"
#include "Lum/LumUtf.h"
#include "Zu/ZuConfiguration.h"
#include "Zu/ZuRelativeDate.h"
#include "Zu/ZuResourceString.h"
#include "Zu/ZuSortKey.h"
#include "Zu/ZuUtils.h"
#include "ZuS/App/AppFolderPromote.h"
#include "ZuS/Db/SQLiteTable.h"
#include "ZuS/Srv/SrvCaches.h"
#include "ZuS/Srv/ZuEvent.h"
#include "ZuS/Startup/DbStartup.h"
#include "ZuS/Tables/BtrTableShortcut.h"

namespace {

constexpr char rsMultipleFolders[] = "Transaction contains shortcuts from multiple folders.";
constexpr char rsShortcutsCannotBeDeleted[] = "These shortcuts cannot be deleted.";
// Raised by UpdateDatabase for an entry that carries none of the add, delete and keep flags.
constexpr char rsShortcutListFlagsNotSet[] = "Software error - ShortcutList flags not set.";
// The Names column of the sort key holds at most this many characters: only the first two
// decide the key.
constexpr int32_t C_NameKeyChars = 8;

// Turns a missing table into an exception before the pointer is used, so callers can work with the
// reference without a test of their own.
TDbTable& ShortcutTable(TDbTables& Tables) {
  if (!Tables.Shortcut) throw ELumException("Assertion failure");
  return *Tables.Shortcut;
}

// The importance rank of the sort key: high first, then normal, then low.
uint8_t ImportanceSortKey(TeMdoImportance eImportance) {
  switch (eImportance) {
    // BuildSortKey combines the rank with the date key, so messages of one importance are still
    // ordered by date. A value other than high or low ranks as normal.
    case mdoImportanceHigh: return 0;
    case mdoImportanceLow: return 2;
    default: return 1;
  }
}

// Without an event queue the event is dropped and the database change stands.
void QueueShortcutEvent(TDbTables& Tables, TeZuEvent eEvent, const TDbDataShortcut& Shortcut) {
  if (Tables.EventQueue) Tables.EventQueue->QueueShortcutEvent(eEvent, Shortcut);
}

void ReadSummary(TDbTables& Tables, int32_t iMessageId, TDbDataSummary& Summary,
                 TeDbLockMode eLockMode) {
  if (!Tables.Summary) throw ELumException("Assertion failure");
  // The record is reset first so that no field of an earlier message survives; the primary key
  // read then needs only MessageId.
  Summary = TDbDataSummary();
  Summary.MessageId = iMessageId;
  TSQLiteTable Cursor;
  Tables.Summary->Read2(Summary, dbSummaryPrimaryKey, dbReadEqual, eLockMode, dbReadSqlPK, Cursor);
  // A missing summary is an error here. Callers that may meet deleted messages read the table
  // themselves and skip the row.
  if (Tables.Summary->CheckResultEofNotFound())
    throw EZuErrorSummaryNotFound(std::string(rsZuErrorSummaryNotFound) + " MessageId: " +
                                  std::to_string(iMessageId));
}

// The range [iStart, iStart + iCount) of the list, cut at its end; a negative count: to the end.
size_t RangeEnd(const TZuCidList& Cids, int32_t iStart, int32_t iCount) {
  // With 10 entries, start 4 and count 3 end at 7, while start 8 and count 5 give 13, cut to 10. A
  // negative start counts as 0, the same clamp the calling loops apply to their first index. A
  // start beyond the list gives an end at or below it, so the loop does not run.
  const size_t End = iCount < 0 ? Cids.Count() : size_t(std::max(0, iStart)) + size_t(iCount);
  return std::min(End, Cids.Count());
}

}  // namespace

// ---- Building shortcuts -------------------------------------------------------------------------

void TAppShortcut::BuildMessageKey(TDbDataShortcut& Shortcut, int32_t iFolderId,
                                   int32_t iMessageId, int32_t iAttachmentId) {
  // Sets the three key fields and leaves the rest of the row alone. Attachment id 0 stands for the
  // message itself; the id is stored in 16 bits.
  Shortcut.FolderId = iFolderId;
  Shortcut.MessageId = iMessageId;
  Shortcut.AttachmentId = static_cast<uint16_t>(iAttachmentId);
}

// Fills the key and the fields copied from the summary, but no sort field. It needs neither the
// folder record nor a table, which lets UpdateDatabase compare a fresh row with the stored one
// before it decides to read anything. The caller supplies the user flag because a replaced row
// must keep the one it has.
void TAppShortcut::BuildShortcutMinusSortKey(TDbDataShortcut& Shortcut, int32_t iFolderId,
                                             const TDbDataSummary& Summary, int32_t iAttachmentId,
                                             bool bIsUserShortcut) {
  BuildMessageKey(Shortcut, iFolderId, Summary.MessageId, iAttachmentId);
  Shortcut.IsUserShortcut = bIsUserShortcut;
  Shortcut.MailClass = Summary.MailClass;
  Shortcut.Direction = Summary.Direction;
  Shortcut.IsUnread = Summary.IsUnread;
  Shortcut.Active = Summary.Active;
  Shortcut.ToDo = Summary.ToDo;
  Shortcut.Flag = Summary.Flag;
  Shortcut.Keep = Summary.Keep;
  Shortcut.RecipientType = Summary.RecipientType;
  Shortcut.HasAttachment = Summary.HasAttachment;
  Shortcut.Importance = Summary.Importance;
  Shortcut.IsFiled = Summary.IsFiled;
  Shortcut.Sensitivity = Summary.Sensitivity;
  Shortcut.Identity = Summary.Identity;
  Shortcut.ConversationCrc = Summary.ConversationCrc;
}

// Builds a complete row for a new shortcut. Whether it counts as a user shortcut follows from the
// folder's type alone, and the names for the sort key are read from the correspondent's folder,
// not from the name cache.
void TAppShortcut::BuildShortcut(TDbTables& Tables, TDbDataShortcut& Shortcut,
                                 const TDbDataFolder& Folder, const TDbDataSummary& Summary,
                                 const TDbDataAttach* Attach) {
  BuildShortcutMinusSortKey(Shortcut, Folder.FolderId, Summary, Attach ? Attach->AttachmentId : 0,
                            teZuFoldersUserCreatedShortcuts.Contains(Folder.FolderType));
  BuildSortKey(Tables, Shortcut, Folder, Summary, Attach, false);
}

void TAppShortcut::BuildSortKey(TDbTables& Tables, TDbDataShortcut& Shortcut,
                                const TDbDataFolder& Folder, const TDbDataSummary& Summary,
                                const TDbDataAttach* Attach, bool bGetNamesFromCache) {
  // A hidden message gets no sort data: the sort fields stay as the caller passed them.
  if (Summary.IsHidden) return;
  Shortcut.SortColumn = Folder.SummarySortColumn;
  Shortcut.SortDirection = Folder.SummarySortDirection;
  // Ties within one sort value read newest first in the folder's display order: the date key
  // runs against the folder's direction.
  const double MessageDate = Summary.GetMessageDateTime();
  Shortcut.DateTimeKey = DateTimeToKey(
      MessageDate,
      Folder.SummarySortDirection == zuSortDescending ? zuSortAscending : zuSortDescending);
  // Columns with few distinct values put the value in front of the date key, so equal values fall
  // back to the date. The lambda reads DateTimeKey from the row, which therefore has to be set
  // before the switch.
  auto WithDate = [&Shortcut](int32_t Value) {
    return ByteToSortKey(static_cast<uint8_t>(Value), Shortcut.DateTimeKey);
  };

  switch (Folder.SummarySortColumn) {
    case zuscDateTime:
      // The date itself is the sort value here, so the key is built ascending whatever the
      // folder's direction is; the leading byte is a constant 0.
      Shortcut.SortKey = ByteToSortKey(0, DateTimeToKey(MessageDate, zuSortAscending));
      break;
    case zuscToDo: Shortcut.SortKey = WithDate(Summary.GetImageToDo()); break;
    case zuscStatus: Shortcut.SortKey = WithDate(Summary.GetImageStatus()); break;
    case zuscFlag: Shortcut.SortKey = WithDate(Summary.GetImageFlag()); break;
    case zuscKeep: Shortcut.SortKey = WithDate(Summary.GetImageKeep()); break;
    case zuscCorresp: Shortcut.SortKey = WithDate(Summary.GetImageCorresp()); break;
    case zuscAttach: Shortcut.SortKey = WithDate(Summary.GetImageAttach()); break;
    case zuscAttachFilename:
      // A shortcut to the message itself has no file name, and its SortKey stays unchanged.
      if (Attach) Shortcut.SortKey = UnicodeToSortKey(Attach->Filename);
      break;
    case zuscToDoDateTime:
      Shortcut.SortKey = ByteToSortKey(0, DateTimeToKey(Summary.ToDoDateTime, zuSortAscending));
      break;
    case zuscDirection: Shortcut.SortKey = WithDate(Summary.Direction); break;
    case zuscName:
      Shortcut.SortKey = BuildNameSortKey(Tables, Folder, Summary, bGetNamesFromCache);
      break;
    case zuscSubject: {
      // The subject sorts without its prefix: "RE: Budget" with a prefix length of 4 sorts as
      // "Budget". The length is cut to the subject's size because substr throws when it starts
      // beyond the end; a length of 9 on a subject of 3 characters leaves an empty text.
      const size_t Prefix = std::min<size_t>(Summary.SubjectPrefixLength, Summary.Subject.size());
      Shortcut.SortKey = UnicodeToSortKey(std::u16string_view(Summary.Subject).substr(Prefix));
      break;
    }
    case zuscSize:
      // An attachment shortcut sorts by the attachment's own size, any other by the size of the
      // message.
      Shortcut.SortKey = IntegerToSortKey(Attach ? Attach->Size : Summary.Size);
      break;
    case zuscCategories: Shortcut.SortKey = UnicodeToSortKey(Summary.Categories); break;
    case zuscImportance: Shortcut.SortKey = WithDate(ImportanceSortKey(Summary.Importance)); break;
    case zuscIsFiled: Shortcut.SortKey = WithDate(Summary.IsFiled ? 1 : 0); break;
    case zuscFolderName: {
      std::string Hex;
      static const char Digits[] = "0123456789ABCDEF";
      // The entry id is binary, so it is written as hex digits to give a sortable text. Store 2
      // with the bytes 00 A7 becomes "2\00A7", which keeps the messages of one store and folder
      // together. Reading the bytes as unsigned keeps the shifted index within 0 to 15.
      for (unsigned char C : Summary.FolderEntryId) {
        Hex += Digits[C >> 4];
        Hex += Digits[C & 15];
      }
      Shortcut.SortKey =
          UnicodeToSortKey(Utf8ToUtf16(std::to_string(Summary.StoreId) + "\\" + Hex));
      break;
    }
    // A column without a rule of its own clears the key, so no key of an earlier sort setting
    // remains in a reused row.
    default: Shortcut.SortKey = TrZuShortcutSortKey(); break;
  }
}

// Chooses the text a message sorts by in a name column. It is either the names stored with the
// message or the formatted name of its first correspondent folder, which comes from the name cache
// when the caller allows it and from the folder table otherwise.
TrZuShortcutSortKey TAppShortcut::BuildNameSortKey(TDbTables& Tables, const TDbDataFolder&,
                                                   const TDbDataSummary& Summary,
                                                   bool bGetNamesFromCache) {
  // The message's folder ids: 32-bit values; a leading group mark is passed over.
  const std::string& Ids = Summary.CombinedFolderIds;
  // Assembles the id from its lowest byte upwards in memory: the loop starts at byte 3 and shifts
  // down to byte 0, so 2C 01 00 00 gives 300. The cast to an unsigned byte stops a byte of 80 hex
  // or more from setting the higher bits.
  auto IdAt = [&Ids](size_t I) {
    int32_t V = 0;
    for (int B = 3; B >= 0; --B) V = (V << 8) | static_cast<uint8_t>(Ids[I * 4 + size_t(B)]);
    return V;
  };
  // The division drops an incomplete id at the end: 10 bytes hold 2 ids. This count also keeps
  // IdAt within the string.
  const size_t Count = Ids.size() / 4;
  int32_t iCorrespId = 0;
  if (Count > 0) {
    iCorrespId = IdAt(0);
    // A negative first value is the group mark. The ids -1, 300 give 300, while a lone -1 gives 0
    // and so leads to the message's own names.
    if (iCorrespId < 0) iCorrespId = Count > 1 ? IdAt(1) : 0;
  }
  // Without a usable correspondent id there is no folder to take a name from. Recycled, spam and
  // unsent messages use their stored names even when they have an id.
  const bool bOwnNames = Count == 0 || iCorrespId == 0 || Summary.IsRecycled ||
                         Summary.SpamType == zuSpamFolder ||
                         Summary.SpamType == zuSpamBlockedSender || Summary.IsUnsent;
  std::u16string Names;
  if (bOwnNames) {
    Names = Summary.CombinedNames;
  } else if (bGetNamesFromCache && Tables.NameCache) {
    // The buffer has one place more than the key length, and the same size is passed to
    // FormatNames as the limit. Only the returned length is copied into Names.
    char16_t Buffer[C_NameKeyChars + 1] = {};
    const std::u16string Lines = Summary.CombinedNames;
    const std::string sFormat = TZuConfiguration::Instance().FormatSummaryNames().AsString();
    const int32_t Length = Tables.NameCache->FormatNames(Tables, sFormat, u' ', 1, &iCorrespId,
                                                         Lines.c_str(), Buffer, C_NameKeyChars + 1);
    Names.assign(Buffer, static_cast<size_t>(Length));
  } else {
    TDbDataFolder Corresp;
    Corresp.FolderId = iCorrespId;
    // No lock is needed, since the folder is only read for its name. An id without a folder raises
    // an exception and no key is built.
    TAppFolder::ReadPK(Tables, Corresp, dbNoLock, appException);
    // A folder can be set to show the name as the message gave it; its messages then sort by that
    // name too, so order and display agree.
    if (Corresp.SummaryNameDisplay != zuSummaryDisplayOriginalName)
      Names = FormatName(TZuConfiguration::Instance().FormatSummaryNames().AsString(),
                         Corresp.FirstName, Corresp.MiddleName, Corresp.LastName,
                         Corresp.NamePrefix, Corresp.NameSuffix, Corresp.OrganizationName);
    else
      Names = Summary.CombinedNames;
  }
  return UnicodeToSortKey(Names);
}

// ---- Adding, replacing, deleting ------------------------------------------------------------------

void TAppShortcut::AddIncrementFolder(TDbTables& Tables, TDbDataFolder& Folder,
                                      const TDbDataSummary& Summary, const TDbDataAttach* Attach) {
  // Adds one row and brings the folder record up to date in memory. The folder is not written
  // here, so a caller can add many rows and write it once; it must have read the folder under lock
  // and must call TAppFolder::Update afterwards.
  TraceEntered("TAppShortcut.AddIncrementFolder");
  TDbTable& Table = ShortcutTable(Tables);
  TDbDataShortcut Shortcut;
  BuildShortcut(Tables, Shortcut, Folder, Summary, Attach);
  Table.Add(Shortcut, dbShortcutMessageKey);
  // A duplicate is an accepted outcome, so it is tested before CheckResult. Returning here keeps
  // the shortcut from being counted twice and queues no event. The flag stays set on the table,
  // where DoInstantiateSearchResult reads it.
  if (Table.FAlreadyExists) return;
  Table.CheckResult();
  IncrementFolder(Tables, Folder, Summary, Shortcut);
}

// A folder counts as dormant through its promotion state, if its type is one of the promoted ones,
// or through its hot type. A PromoteControl setting that is on keeps it asleep in both cases.
// AddAllAtOnce asks the same question to find out whether it may insert its rows together.
bool TAppShortcut::WakesDormantFolder(const TDbDataFolder& Folder) {
  // The folder's own state first: the setting is read only for a dormant folder, not for
  // each of the filing's shortcuts.
  return ((teZuPromotedFolders.Contains(Folder.FolderType) &&
           Folder.PromotionState == zuStateDormant) ||
          Folder.HotType == zuHotDormant) &&
         !TZuConfiguration::Instance().PromoteControl().AsBoolean();
}

// The folder steps that belong to one row already in the table: dates, counts, a possible wake-up,
// then the event. AddAllAtOnce calls this directly after its joint insert, so a new step for added
// shortcuts belongs here and not in AddIncrementFolder.
void TAppShortcut::IncrementFolder(TDbTables& Tables, TDbDataFolder& Folder,
                                   const TDbDataSummary& Summary, const TDbDataShortcut& Shortcut) {
  Folder.MruDateTime = TAppFolder::GetMruDateTime(Folder, Summary);
  Folder.OldestDateTime = TAppFolder::GetOldestDateTime(Folder, Summary);
  TAppFolder::IncrementFolderShortcutCounts(Tables, Folder, Shortcut);

  if (WakesDormantFolder(Folder)) {
    // The new dates and counts exist only in memory so far. They are written before the promotion,
    // which would otherwise start from a stored folder that lacks this shortcut.
    TAppFolder::DoUpdate(Tables, Folder);
    TAppFolderPromote::DoPromoteFolder(Tables, Folder, true);
  }
  QueueShortcutEvent(Tables, zuEventShortcutAdd, Shortcut);
}

void TAppShortcut::Add(TDbTables& Tables, TDbDataFolder& Folder, const TDbDataSummary& Summary,
                       const TDbDataAttach* Attach) {
  AddIncrementFolder(Tables, Folder, Summary, Attach);
  // Writes the counts and dates that AddIncrementFolder left in the record.
  TAppFolder::Update(Tables, Folder, dbFolderPrimaryKey, true);
}

// Reads the folder under lock before the shared Add changes its counts. The result tells
// UpdateDatabase whether the folder is one of the new-mail folders and is hot, judged on the
// record as it stands after the add.
bool TAppShortcut::Add(TDbTables& Tables, int32_t iFolderId, const TDbDataSummary& Summary,
                       const TDbDataAttach* Attach) {
  TDbDataFolder Folder;
  Folder.FolderId = iFolderId;
  TAppFolder::ReadFixedPK(Tables, Folder, dbLockWait, appException);
  Add(Tables, Folder, Summary, Attach);
  return teZuHotOn.Contains(Folder.HotType) && teZuHotNewMailFolders.Contains(Folder.FolderType);
}

void TAppShortcut::Replace(TDbTables& Tables, int32_t iFolderId, const TDbDataSummary& Summary,
                           const TDbDataAttach* Attach) {
  TraceEntered("TAppShortcut.Replace");
  TDbDataFolder Folder;
  Folder.FolderId = iFolderId;
  TAppFolder::ReadFixedPK(Tables, Folder, dbLockWait, appException);
  TDbDataShortcut Shortcut;
  BuildMessageKey(Shortcut, iFolderId, Summary.MessageId, Attach ? Attach->AttachmentId : 0);
  // The row must exist: a missing shortcut raises an exception instead of being added.
  ReadMessageKey(Tables, Shortcut, dbLockWait, appException);
  // The old row leaves the counts while it still holds its stored flags, and the new one enters
  // them after its fields are set. Decrementing after the rebuild would subtract values the folder
  // never counted.
  TAppFolder::DecrementFolderShortcutCounts(Tables, Folder, Shortcut);
  // Saved because the flag belongs to the existing shortcut; it is not worked out again from the
  // folder type as for a new row.
  const bool bUser = Shortcut.IsUserShortcut;
  BuildShortcutMinusSortKey(Shortcut, iFolderId, Summary, Shortcut.AttachmentId, bUser);
  BuildSortKey(Tables, Shortcut, Folder, Summary, Attach, false);
  TAppFolder::IncrementFolderShortcutCounts(Tables, Folder, Shortcut);
  Update(Tables, Shortcut, dbShortcutMessageKey);
  TAppFolder::Update(Tables, Folder, dbFolderPrimaryKey, true);
  QueueShortcutEvent(Tables, zuEventShortcutModify, Shortcut);
}

// Removes one row and takes it out of the folder's counts in memory. Shortcut must be the row as
// read from the table, not just a key, because its stored flags decide what is subtracted. The
// caller writes the folder.
void TAppShortcut::DeleteDecrementFolder(TDbTables& Tables, const TDbDataShortcut& Shortcut,
                                         TDbDataFolder& Folder, bool bCorrectOffset) {
  TDbTable& Table = ShortcutTable(Tables);
  // The condition names the whole key, so at most one shortcut is meant. It is state on the table
  // and has to be set directly before each Delete.
  Table.FSqlDeleteCondition =
      Format(" WHERE (KS5_MId = %d) AND (KS5_AId = %d)  AND (KS5_FId = %d)",
             {Shortcut.MessageId, int32_t(Shortcut.AttachmentId), Shortcut.FolderId});
  Table.Delete(true, bCorrectOffset);
  Table.CheckResult();
  TAppFolder::DecrementFolderShortcutCounts(Tables, Folder, Shortcut);
  QueueShortcutEvent(Tables, zuEventShortcutDelete, Shortcut);
}

void TAppShortcut::Delete(TDbTables& Tables, const TDbDataShortcut& Key, bool bCorrectOffset) {
  TraceEntered("TAppShortcut.Delete");
  TDbDataFolder Folder;
  Folder.FolderId = Key.FolderId;
  TAppFolder::ReadFixedPK(Tables, Folder, dbLockWait, appException);
  TDbDataShortcut Shortcut;
  BuildMessageKey(Shortcut, Key.FolderId, Key.MessageId, Key.AttachmentId);
  // Key supplies just the ids; the row is read again so that the counts are reduced by what is
  // stored. A shortcut that is already gone ends the call without changing anything.
  if (!ReadMessageKey(Tables, Shortcut, dbLockWait, appNoException)) return;
  DeleteDecrementFolder(Tables, Shortcut, Folder, bCorrectOffset);
  TAppFolder::Update(Tables, Folder, dbFolderPrimaryKey, true);
}

void TAppShortcut::DeleteFolderShortcuts(TDbTables& Tables, int32_t iFolderId) {
  // Only the current search folder can be emptied this way; for another folder the call does
  // nothing. The rows go in a single statement, without a count change or an event for each.
  if (iFolderId != zuCurrentSearchFolder) return;
  TDbTable& Table = ShortcutTable(Tables);
  if (!Table.FIsSqlEnabled) return;
  Table.FSqlDeleteCondition = Format(" WHERE (KS5_FId = %d)", {iFolderId});
  Table.Delete(true, false);
  Table.CheckResult();
}

void TAppShortcut::DoCopy(TDbTables& Tables, int32_t iSourceFolderId,
                          int32_t iDestinationFolderId, const TZuCidList& Cids, int32_t iStart,
                          int32_t iCount) {
  TraceEntered("TAppShortcut.DoCopy");
  Cids.RaiseErrorIfMultipleFolders(iSourceFolderId, rsMultipleFolders);
  // The root folder is locked before any other folder. The other bulk methods do the same, so two
  // of them cannot each hold a folder that the other is waiting for.
  TAppFolder::LockRootFolder(Tables);
  TDbDataFolder Source, Destination;
  Source.FolderId = iSourceFolderId;
  Destination.FolderId = iDestinationFolderId;
  TAppFolder::ReadFixedPK(Tables, Source, dbLockWait, appException);
  TAppFolder::ReadFixedPK(Tables, Destination, dbLockWait, appException);
  // Needs both folder types, so it follows the reads, and it comes before the first row is
  // written.
  ValidateCopy(iSourceFolderId, Source.FolderType, iDestinationFolderId, Destination.FolderType,
               zuShortcutCid);
  for (size_t I = size_t(std::max(0, iStart)); I < RangeEnd(Cids, iStart, iCount); ++I) {
    const TrZuCid& Cid = *Cids.Get(I);
    TDbDataShortcut Shortcut;
    BuildMessageKey(Shortcut, Cid.FolderId, Cid.MessageId, Cid.OtherId);
    // A shortcut that has vanished since the list was made is skipped. It is read without a lock
    // because a copy leaves the source row as it is.
    if (!ReadMessageKey(Tables, Shortcut, dbNoLock, appNoException)) continue;
    TDbDataSummary Summary;
    ReadSummary(Tables, Shortcut.MessageId, Summary, dbNoLock);
    // The copy is made for the message, not the attachment. If the list holds message 40 with
    // attachments 1 and 2, both lead to the destination row for message 40 with attachment 0; the
    // second one already exists and is not counted.
    AddIncrementFolder(Tables, Destination, Summary, nullptr);
  }
  TAppFolder::Update(Tables, Destination, dbFolderPrimaryKey, true);
}

void TAppShortcut::DoDelete(TDbTables& Tables, int32_t iFolderId, const TZuCidList& Cids,
                            int32_t iStart, int32_t iCount) {
  TraceEntered("TAppShortcut.DoDelete");
  Cids.RaiseErrorIfMultipleFolders(iFolderId, rsMultipleFolders);
  TAppFolder::LockRootFolder(Tables);
  TDbDataFolder Folder;
  Folder.FolderId = iFolderId;
  TAppFolder::ReadFixedPK(Tables, Folder, dbLockWait, appException);
  // The folder type has to be in one of the two sets. The test precedes the loop, so a refused
  // call has deleted nothing.
  if (!teZuFoldersUserCanAddDeleteShortcuts.Contains(Folder.FolderType) &&
      !teZuFoldersClientCanAddDeleteShortcuts.Contains(Folder.FolderType))
    throw ELumMessage(rsShortcutsCannotBeDeleted);
  for (size_t I = size_t(std::max(0, iStart)); I < RangeEnd(Cids, iStart, iCount); ++I) {
    const TrZuCid& Cid = *Cids.Get(I);
    TDbDataShortcut Shortcut;
    BuildMessageKey(Shortcut, Cid.FolderId, Cid.MessageId, Cid.OtherId);
    // An entry that is already gone is passed over, and the counts change only for rows that were
    // found.
    if (ReadMessageKey(Tables, Shortcut, dbLockWait, appNoException))
      DeleteDecrementFolder(Tables, Shortcut, Folder, false);
  }
  TAppFolder::Update(Tables, Folder, dbFolderPrimaryKey, true);
}

void TAppShortcut::DoMove(TDbTables& Tables, int32_t iSourceFolderId,
                          int32_t iDestinationFolderId, const TZuCidList& Cids, int32_t iStart,
                          int32_t iCount) {
  TraceEntered("TAppShortcut.DoMove");
  Cids.RaiseErrorIfMultipleFolders(iSourceFolderId, rsMultipleFolders);
  TAppFolder::LockRootFolder(Tables);
  TDbDataFolder Source, Destination;
  Source.FolderId = iSourceFolderId;
  Destination.FolderId = iDestinationFolderId;
  TAppFolder::ReadFixedPK(Tables, Source, dbLockWait, appException);
  TAppFolder::ReadFixedPK(Tables, Destination, dbLockWait, appException);
  ValidateMove(iSourceFolderId, Source.FolderType, iDestinationFolderId, Destination.FolderType,
               zuShortcutCid);
  for (size_t I = size_t(std::max(0, iStart)); I < RangeEnd(Cids, iStart, iCount); ++I) {
    const TrZuCid& Cid = *Cids.Get(I);
    TDbDataShortcut Shortcut;
    BuildMessageKey(Shortcut, Cid.FolderId, Cid.MessageId, Cid.OtherId);
    // Unlike in a copy the row is locked, as it is about to be deleted.
    if (!ReadMessageKey(Tables, Shortcut, dbLockWait, appNoException)) continue;
    // The source loses the row and its count first, then the message is added to the destination.
    // If the destination already has it, the add changes nothing there and the shortcut is still
    // gone from the source.
    DeleteDecrementFolder(Tables, Shortcut, Source, false);
    TDbDataSummary Summary;
    ReadSummary(Tables, Shortcut.MessageId, Summary, dbNoLock);
    AddIncrementFolder(Tables, Destination, Summary, nullptr);
  }
  // Each folder is written once, with the sum of the changes its record gathered in the loop.
  TAppFolder::Update(Tables, Source, dbFolderPrimaryKey, true);
  TAppFolder::Update(Tables, Destination, dbFolderPrimaryKey, true);
}

void TAppShortcut::DoPopulateWeekFolders(TDbTables& Tables, int32_t iMonthFolderId,
                                         const TZuCidList& Cids, int32_t iStart,
                                         int32_t iCount) {
  TraceEntered("TAppShortcut.DoPopulateWeekFolders");
  Cids.RaiseErrorIfMultipleFolders(iMonthFolderId, rsMultipleFolders);
  TAppFolder::LockRootFolder(Tables);
  TDbDataFolder ThisWeek, LastWeek;
  ThisWeek.FolderId = zuThisWeekFolder;
  LastWeek.FolderId = zuLastWeekFolder;
  TAppFolder::ReadFixedPK(Tables, ThisWeek, dbLockWait, appException);
  TAppFolder::ReadFixedPK(Tables, LastWeek, dbLockWait, appException);
  const double Now = ZuNow();
  // Computed once for the whole run, so the timers of both week folders expire at the same moment.
  const double WeekEnd = EndOfWeek(Now);
  for (size_t I = size_t(std::max(0, iStart)); I < RangeEnd(Cids, iStart, iCount); ++I) {
    TDbDataSummary Summary;
    Summary.MessageId = Cids.Get(I)->MessageId;
    TSQLiteTable Cursor;
    Tables.Summary->Read2(Summary, dbSummaryPrimaryKey, dbReadEqual, dbLockWait, dbReadSqlPK,
                          Cursor);
    // A message deleted in the meantime is left out, where ReadSummary would end the run with an
    // exception.
    if (Tables.Summary->CheckResultEofNotFound()) continue;
    const int Relative = CalculateRelativeDate(TAppTimer::UtcToLocal(Summary.ReceiveDateTime));
    // The relative date is a set of bits. This week is tested first and wins if both bits are set;
    // a message with neither bit gets no shortcut and no timer.
    TDbDataFolder* Week = (Relative & C_ZuRelativeThisWeek)   ? &ThisWeek
                          : (Relative & C_ZuRelativeLastWeek) ? &LastWeek
                                                              : nullptr;
    if (!Week) continue;
    AddIncrementFolder(Tables, *Week, Summary, nullptr);
    // The timer that removes the shortcut at the end of the week. It is set even when the shortcut
    // was already there.
    TAppTimer::AddUpdate(Tables, Summary.MessageId, Week->FolderId, 0, zuTimerShortcutDelete,
                         WeekEnd);
  }
  TAppFolder::Update(Tables, ThisWeek, dbFolderPrimaryKey, true);
  TAppFolder::Update(Tables, LastWeek, dbFolderPrimaryKey, true);
}

void TAppShortcut::DeleteMessageId(TDbTables& Tables, int32_t iMessageId,
                                   TeZuMailClass eMailClass) {
  TDbTable& Table = ShortcutTable(Tables);
  // The message's shortcuts first, deleted after the scan: a delete must not shift the page.
  std::vector<TDbDataShortcut> Doomed;
  TDbDataShortcut Row;
  Row.MessageId = iMessageId;
  TSQLiteTable Cursor;
  Table.Read2(Row, dbShortcutMessageKey, dbReadAll, dbLockWait, dbReadSqlFirst, Cursor);
  // Rows come in message key order, so the first other MessageId ends the message's block.
  while (!Table.CheckResultEofNotFound() && Row.MessageId == iMessageId) {
    // Rows of another mail class under the same message id are left in place.
    if (Row.MailClass == eMailClass) Doomed.push_back(Row);
    Table.Read2(Row, dbShortcutMessageKey, dbReadNext, dbLockWait, dbReadSqlNext, Cursor);
  }
  // Only the rows are deleted here: no folder is read, so no count changes and no event is queued.
  for (const TDbDataShortcut& S : Doomed) {
    Table.FSqlDeleteCondition =
        Format(" WHERE (KS5_MId = %d) AND (KS5_AId = %d)  AND (KS5_FId = %d)",
               {S.MessageId, int32_t(S.AttachmentId), S.FolderId});
    Table.Delete(true, false);
    Table.CheckResult();
  }
}

int32_t TAppShortcut::DoInstantiateSearchResult(TDbStartupSession& Session, TDbTables& Tables,
                                                int32_t iRestrictFolderId,
                                                std::vector<TrAppSearchHit> Hits,
                                                int32_t iTargetFolderId,
                                                const TfZuProgressNotify& ProgressNotify) {
  TraceEntered("TAppShortcut.DoInstantiateSearchResult");
  // Brings the hits of one message together in a fixed order. Hits is the method's own copy, so
  // the caller's list keeps its order.
  std::sort(Hits.begin(), Hits.end(), [](const TrAppSearchHit& A, const TrAppSearchHit& B) {
    return A.MessageId != B.MessageId ? A.MessageId < B.MessageId
                                      : A.AttachmentId < B.AttachmentId;
  });
  int32_t iCreated = 0;
  size_t Next = 0;
  while (Next < Hits.size()) {
    // One transaction for each batch, so a large result does not hold its locks until the end.
    // With a limit of 500 and 1200 hits that all give new shortcuts, the batches add 500, 500 and
    // 200.
    Session.BeginTransaction();
    try {
      // Read again for each batch; a setting below 2 counts as 2, so the inner loop can make
      // progress.
      const int32_t iBatchSize =
          std::max(2, TZuConfiguration::Instance().DbMaxTransactionSize().AsInteger());
      TAppFolder::LockRootFolder(Tables);
      // Read afresh in each transaction, because the lock and the counts of the previous batch
      // ended with its commit.
      TDbDataFolder Folder;
      Folder.FolderId = iTargetFolderId;
      TAppFolder::ReadFixedPK(Tables, Folder, dbLockWait, appException);
      // Set before the first row is built, since BuildSortKey takes column and direction from this
      // record. Update stores the same settings with the folder, so rows and folder agree on
      // newest first.
      Folder.SummarySortColumn = zuscDateTime;
      Folder.SummarySortDirection = zuSortDescending;
      int32_t iAdded = 0;
      while (Next < Hits.size() && iAdded < iBatchSize) {
        // Next moves on before the tests below, so a skipped hit is not tried again. Skipped hits
        // do not count towards the batch.
        const TrAppSearchHit& Hit = Hits[Next++];
        TDbDataSummary Summary;
        Summary.MessageId = Hit.MessageId;
        TSQLiteTable Cursor;
        Tables.Summary->ReadFixed2(Summary, dbSummaryPrimaryKey, dbReadEqual, dbNoLock,
                                   dbReadSqlCurrent, Cursor);
        if (Tables.Summary->CheckResultEofNotFound()) continue;
        // A restriction of -1 means no folder was chosen, and recycled and spam messages stay out
        // of the result. With a chosen folder they are kept.
        if (iRestrictFolderId == -1 &&
            (Summary.IsRecycled || Summary.SpamType == zuSpamFolder ||
             Summary.SpamType == zuSpamBlockedSender))
          continue;
        AddIncrementFolder(Tables, Folder, Summary, nullptr);
        // A message found twice (its own text and an attachment's) has one shortcut.
        if (!Tables.Shortcut->FAlreadyExists) {
          ++iAdded;
          ++iCreated;
        }
      }
      TAppFolder::Update(Tables, Folder, dbFolderPrimaryKey, true);
      Session.EndTransaction();
    } catch (...) {
      TLumLog::WriteLogFileNoMax(" TAppShortcut.DoInstantiateSearchResult AbortTransaction");
      // A failure of the abort is swallowed so that the rethrow below passes on the error that
      // caused it.
      try {
        Session.AbortTransaction();
      } catch (...) {
      }
      throw;
    }
    // Called after the commit, outside any transaction. A cancel therefore keeps the batches
    // written so far, and the returned count includes them. The position counts the hits handled,
    // not the shortcuts created.
    if (ProgressNotify) {
      TeZuCancel eCancel = zuCancelEnabled;
      ProgressNotify(static_cast<int32_t>(Hits.size()), static_cast<float>(Next), std::string(),
                     eCancel);
      if (eCancel == zuCancelled) break;
    }
  }
  return iCreated;
}

void TAppShortcut::RestrictSearchResult(TDbTables& Tables, IBtrSearchRestriction& Result,
                                        int32_t iFolderId) {
  // The restriction needs this concrete table class. A missing table also gives a null result from
  // the cast and ends in the same exception.
  auto* Table = dynamic_cast<TBtrTableShortcut*>(Tables.Shortcut);
  if (!Table) throw ELumException("Assertion failure");
  TBtrShortcutReader::RestrictSearchResult(*Table, Result, iFolderId);
}

// ---- Reads and writes -------------------------------------------------------------------------

bool TAppShortcut::Read2(TDbTables& Tables, TDbDataShortcut& Shortcut, TeDbKeyId eKeyId,
                         TeDbReadMode eReadMode, TeDbLockMode eLockMode, TeAppHandling eHandling,
                         TeDbReadSql eReadModeSql, TSQLiteTable& SqlTable) {
  // The caller sets the fields of the chosen key in Shortcut before the call. A missing row is an
  // exception or a false result, as eHandling asks.
  TDbTable& Table = ShortcutTable(Tables);
  Table.Read2(Shortcut, eKeyId, eReadMode, eLockMode, eReadModeSql, SqlTable);
  if (!Table.CheckResultEofNotFound()) return true;
  if (eHandling == appException) throw EZuErrorShortcutNotFound(rsZuErrorShortcutNotFound);
  return false;
}

bool TAppShortcut::ReadMessageKey(TDbTables& Tables, TDbDataShortcut& Shortcut,
                                  TeDbLockMode eLockMode, TeAppHandling eHandling) {
  // A local cursor is enough, because an equal read on the key is not continued with a next read.
  TSQLiteTable Cursor;
  return Read2(Tables, Shortcut, dbShortcutMessageKey, dbReadEqual, eLockMode, eHandling,
               dbReadSqlPK, Cursor);
}

void TAppShortcut::Update(TDbTables& Tables, TDbDataShortcut& Shortcut, TeDbKeyId eKeyId) {
  TDbTable& Table = ShortcutTable(Tables);
  Table.Update(Shortcut, eKeyId);
  Table.CheckResult();
}

// ---- TAppShortcutList ---------------------------------------------------------------------------

void TAppShortcutList::Update(int32_t iFolderId, int32_t iAttachmentId,
                              TeAppShortcutAction eAction, const TDbDataShortcut* Shortcut,
                              TeZuTimerAction eTimerAction, double ActionDateTime,
                              const TDbDataAttach* Attach) {
  // A delete needs the stored row, which UpdateDatabase compares with the new one if an add for
  // the same place follows.
  if (eAction == appDeleteShortcut && !Shortcut) throw ELumException("Software error.");
  TAppShortcutEntry* Entry = nullptr;
  // One entry exists for each pair of folder and attachment, so several requests for one place
  // meet in the same entry.
  for (auto& E : FList)
    if (E->FolderId == iFolderId && E->AttachmentId == iAttachmentId) Entry = E.get();
  if (!Entry) {
    FList.push_back(std::make_unique<TAppShortcutEntry>());
    Entry = FList.back().get();
    Entry->FolderId = iFolderId;
    Entry->AttachmentId = iAttachmentId;
  }
  // Timer and attachment are those of the last call, while the flags below add up. Delete followed
  // by AddAction leaves both flags and the timer; the reverse order would reset the timer to none,
  // so deletes and keeps have to come first.
  Entry->TimerAction = eTimerAction;
  Entry->ActionDateTime = ActionDateTime;
  // Only the pointer is kept: the attachment must live until UpdateDatabase has run.
  Entry->Attach = Attach;
  switch (eAction) {
    case appAddShortcut: Entry->AddShortcut = true; break;
    case appDeleteShortcut: Entry->DeleteShortcut = true; break;
    case appKeepShortcut: Entry->KeepShortcut = true; break;
    default: throw ELumException("Software error.");
  }
  // The first stored row is copied and later ones are ignored, so the caller's row may be reused
  // by its scan.
  if ((eAction == appDeleteShortcut || eAction == appKeepShortcut) && Shortcut &&
      !Entry->OldShortcut) {
    Entry->OldShortcut = std::make_unique<TDbDataShortcut>();
    Entry->OldShortcut->Assign(*Shortcut);
  }
}

void TAppShortcutList::Add(int32_t iFolderId) {
  Update(iFolderId, 0, appAddShortcut, nullptr, zuTimerNone, 0, nullptr);
}
void TAppShortcutList::AddAttach(int32_t iFolderId, const TDbDataAttach& Attach) {
  Update(iFolderId, Attach.AttachmentId, appAddShortcut, nullptr, zuTimerNone, 0, &Attach);
}
// A time of 0 means no timer, whatever the action is, because the writing steps test the time
// alone.
void TAppShortcutList::AddAction(int32_t iFolderId, TeZuTimerAction eTimerAction,
                                 double ActionDateTime) {
  Update(iFolderId, 0, appAddShortcut, nullptr, eTimerAction, ActionDateTime, nullptr);
}
void TAppShortcutList::Delete(const TDbDataShortcut& Shortcut) {
  Update(Shortcut.FolderId, Shortcut.AttachmentId, appDeleteShortcut, &Shortcut, zuTimerNone, 0,
         nullptr);
}
void TAppShortcutList::Keep(const TDbDataShortcut& Shortcut) {
  Update(Shortcut.FolderId, Shortcut.AttachmentId, appKeepShortcut, &Shortcut, zuTimerNone, 0,
         nullptr);
}

// The quick way for a list that only adds. False means that the caller must write the list entry
// by entry, so each false return has to come before a row is in the table.
bool TAppShortcutList::AddAllAtOnce(TDbTables& Tables, const TDbDataSummary& Summary,
                                    TeZuHotType& eResult) {
  auto* Table = dynamic_cast<TBtrTableShortcut*>(Tables.Shortcut);
  const size_t Count = FList.size();
  // A single entry gains nothing from a joint insert, and AddAll has an upper limit for one call.
  if (!Table || !Table->FIsSqlEnabled || Table->FIsSqlLogging || Count < 2 ||
      Count > TBtrTableShortcut::C_MaxAddAll)
    return false;
  for (const auto& Entry : FList)
    if (!Entry->AddShortcut || Entry->DeleteShortcut || Entry->KeepShortcut) return false;
  // Every row is built before any is written: a shortcut's row takes from its folder only the
  // id, the type and the sort settings, which no count write of an earlier shortcut changes.
  // A folder that a new shortcut wakes is moved or rewritten between two inserts: such a
  // list is written row by row.
  std::vector<TDbDataFolder> Folders(Count);
  std::vector<TDbDataShortcut> Rows(Count);
  for (size_t i = 0; i < Count; ++i) {
    const TAppShortcutEntry& Entry = *FList[i];
    Folders[i].FolderId = Entry.FolderId;
    TAppFolder::ReadFixedPK(Tables, Folders[i], dbLockWait, appException);
    if (TAppShortcut::WakesDormantFolder(Folders[i])) return false;
    TAppShortcut::BuildShortcut(Tables, Rows[i], Folders[i], Summary, Entry.Attach);
  }
  if (!Table->AddAll(Rows)) return false;
  // Then each shortcut's folder steps in the list's order, as Add gives them; a folder the list
  // names again (attachments of one type) is read again after its earlier write.
  for (size_t i = 0; i < Count; ++i) {
    const TAppShortcutEntry& Entry = *FList[i];
    TDbDataFolder& Folder = Folders[i];
    // Looks for an earlier entry with the same folder, whose write this record does not show yet.
    // If entries 1 and 3 name a folder with 10 shortcuts, both records say 10; entry 1 writes 11,
    // and without the new read entry 3 would write 11 again instead of 12.
    for (size_t j = 0; j < i; ++j) {
      if (Folders[j].FolderId != Folder.FolderId) continue;
      Folder = TDbDataFolder();
      Folder.FolderId = Entry.FolderId;
      TAppFolder::ReadFixedPK(Tables, Folder, dbLockWait, appException);
      break;
    }
    TAppShortcut::IncrementFolder(Tables, Folder, Summary, Rows[i]);
    TAppFolder::Update(Tables, Folder, dbFolderPrimaryKey, true);
    if (teZuHotOn.Contains(Folder.HotType) && teZuHotNewMailFolders.Contains(Folder.FolderType))
      eResult = zuHot;
    if (Entry.ActionDateTime != 0)
      TAppTimer::AddUpdate(Tables, Summary.MessageId, Entry.FolderId, Entry.AttachmentId,
                           Entry.TimerAction, Entry.ActionDateTime);
  }
  return true;
}

TeZuHotType TAppShortcutList::UpdateDatabase(TDbTables& Tables, const TDbDataSummary& Summary,
                                             const TDbDataSummary* PreviousSummary) {
  TeZuHotType eResult = zuNotHot;
  // Once the joint insert has succeeded the rows, folders and timers are done, and the loop below
  // would add them a second time.
  if (AddAllAtOnce(Tables, Summary, eResult)) return eResult;
  for (const auto& Entry : FList) {
    // A shortcut both deleted and added is one that stays: its row is replaced in place at most,
    // instead of being removed and created again.
    if (Entry->KeepShortcut || (Entry->AddShortcut && Entry->DeleteShortcut)) {
      TDbDataShortcut Fresh;
      const bool bUser = Entry->OldShortcut && Entry->OldShortcut->IsUserShortcut;
      TAppShortcut::BuildShortcutMinusSortKey(Fresh, Entry->FolderId, Summary,
                                              Entry->AttachmentId, bUser);
      // Subject, folder ids and categories feed the sort key but are not among the fields copied
      // into the fresh row, so the two summaries are compared for them. Without a previous summary
      // only the rows are compared; without a stored row the entry counts as changed.
      const bool bChanged =
          !Entry->OldShortcut || !Fresh.IsSameAs(*Entry->OldShortcut) ||
          (PreviousSummary && (PreviousSummary->Subject != Summary.Subject ||
                               PreviousSummary->CombinedFolderIds != Summary.CombinedFolderIds ||
                               PreviousSummary->Categories != Summary.Categories));
      // An unchanged shortcut costs no folder read and no write.
      if (bChanged) TAppShortcut::Replace(Tables, Entry->FolderId, Summary, Entry->Attach);
    } else if (Entry->AddShortcut) {
      // One hot folder is enough: later entries do not reset the result.
      if (TAppShortcut::Add(Tables, Entry->FolderId, Summary, Entry->Attach)) eResult = zuHot;
    } else if (Entry->DeleteShortcut) {
      TDbDataShortcut Key;
      TAppShortcut::BuildMessageKey(Key, Entry->FolderId, Summary.MessageId, Entry->AttachmentId);
      TAppShortcut::Delete(Tables, Key, false);
    } else {
      throw ELumException(rsShortcutListFlagsNotSet);
    }
    // Runs for kept shortcuts too, even when the row did not change, so a new expiry time reaches
    // the timer.
    if (Entry->ActionDateTime != 0)
      TAppTimer::AddUpdate(Tables, Summary.MessageId, Entry->FolderId, Entry->AttachmentId,
                           Entry->TimerAction, Entry->ActionDateTime);
  }
  // The list keeps its entries, so a second call would apply them again.
  return eResult;
}
