/*
 * Decides in which folders a message appears and keeps its shortcut rows in step. AddShortcuts
 * works out the folders from the summary, addresses and attachments and gathers them in
 * FShortcutList; the Delete methods walk the stored rows and put removals on the same list.
 * Nothing on that list reaches the shortcut table until WriteShortcuts hands it over. On the way
 * the summary itself changes (source folder, active state, read time), so the caller has to store
 * it afterwards. The static recycle methods bypass the list and delete rows directly.
 */
#include "ZuS/App/AppMessageShortcuts.h"

#include <unicode/unistr.h>

#include <cmath>
#include <filesystem>
#include <vector>

#include "Lum/LumException.h"
#include "Lum/LumFormat.h"
#include "Lum/LumLog.h"
#include "Lum/LumUtf.h"
#include "Lum/LumUtils.h"
#include "Zu/ZuConfiguration.h"
#include "Zu/ZuRelativeDate.h"
#include "ZuS/App/AppMessageAddress.h"
#include "ZuS/App/AppTimer.h"
#include "ZuS/Db/SQLiteTable.h"
#include "ZuS/Srv/SrvCaches.h"
#include "ZuS/Tables/BtrTableShortcut.h"

namespace {

constexpr char rsCannotCreateSourceShortcut[] = "Cannot create source shortcut";

// Relies on the flag colours being contiguous in the enumeration, from red to purple.
bool IsFlagOn(TeMdoFlag eFlag) { return eFlag >= mdoFlagRed && eFlag <= mdoFlagPurple; }
bool IsToDoOn(TeMdoToDo eToDo) {
  return eToDo == mdoToDoHigh || eToDo == mdoToDoNormal || eToDo == mdoToDoLow;
}

// Uses ICU's full case mapping, which can change the length (a sharp s becomes "SS"), so the
// result is sized from U and not from s.
std::u16string UpperCase(const std::u16string& s) {
  icu::UnicodeString U(reinterpret_cast<const UChar*>(s.data()), static_cast<int32_t>(s.size()));
  U.toUpper();
  return std::u16string(reinterpret_cast<const char16_t*>(U.getBuffer()), size_t(U.length()));
}

}  // namespace

// Gives the folder name for an attachment's type: "report.pdf" gives "PDF" and "a.tar.gz" gives
// "GZ". Names without a usable extension share the folder "Other".
std::u16string TAppMessageShortcuts::AttachFileType(const std::u16string& sMailFilename) {
  // The sender chooses the name, and a folder name must not hold a control character: U+0001
  // separates the levels of a folder path, so "a.p<U+0001>df" would file into a folder "P" with a
  // folder "DF" inside it. Such characters (C0, DEL, C1) are dropped before the name is read.
  std::u16string sFilename;
  sFilename.reserve(sMailFilename.size());
  for (char16_t c : sMailFilename)
    if (c >= 0x20 && !(c >= 0x7F && c <= 0x9F)) sFilename += c;
  const std::u16string sOther = u"Other";
  size_t Dots = 0;
  for (char16_t c : sFilename) {
    if (c == u'=' || c == u'&' || c == u';') return sOther;
    if (c == u'.') ++Dots;
  }
  // The dots of the whole name count, so "1.2.3.4.pdf" with its four dots goes to "Other" although
  // its extension is short.
  if (Dots > 3) return sOther;
  const size_t Dot = sFilename.rfind(u'.');
  if (Dot == std::u16string::npos) return sOther;
  const std::u16string Ext = sFilename.substr(Dot + 1);
  // A trailing dot leaves an empty extension. The limit is four UTF-16 units, so "docx" passes and
  // "html5" does not.
  if (Ext.empty() || Ext.size() > 4) return sOther;
  return UpperCase(Ext);
}

// Returns the time, in days, until which a read message stays in the unread folder; 0 means that
// it does not stay there.
double TAppMessageShortcuts::RecentlyReadExpiry(double ReadDateTime, int32_t iUnreadFolderHours) {
  if (ReadDateTime == 0 || iUnreadFolderHours == 0) return 0;
  // The sum is in hours and is cut to the full hour below. With a setting of 1, a message read at
  // 10:20 gets three hours added, 13:20, and expires at 13:00. The stay is thus longer than twice
  // the setting, by at most one hour.
  const double Hours = (ReadDateTime + (2.0 * iUnreadFolderHours + 1) / 24.0) * 24.0;
  // A tiny margin keeps a time stored as an exact hour from falling into the hour before.
  return std::floor(Hours + 1e-7) / 24.0;
}

void TAppMessageShortcuts::AddShortcuts(TDbDataSummary& Summary,
                                        const TDbDataSummary& PreviousSummary,
                                        TDbDataDetail& Detail, const IAppEntryIdStore& Store,
                                        TMdoAddresses* Addresses,
                                        const TAppAttachList* Attachments, TeZuSyncType eSyncType,
                                        bool bResolveAddresses) {
  TraceEntered("TAppMessageShortcuts.AddShortcuts");
  // Goes first because the resolution can set the spam type, direction and mail class that the
  // decisions below read.
  if (bResolveAddresses && Addresses)
    TAppMessageAddress::ResolveAddresses(FTables, Summary, Detail, *Addresses, FShortcutList);
  FShortcutList.Add(zuAllItemsFolder);
  // Recycled and spam messages stay out of the attachment, date, category and state folders; they
  // keep the all-items and source shortcuts, besides whatever the address resolution added.
  if (Summary.IsRecycled || Summary.SpamType == zuSpamFolder ||
      Summary.SpamType == zuSpamBlockedSender) {
    AddSourceShortcut(Summary, Store);
  } else {
    if (Summary.SpamType != zuNotActiveMailFolder) DecideNewSince(Summary, PreviousSummary, eSyncType);
    AddSourceShortcut(Summary, Store);
    if (Attachments) AddAttachShortcuts(*Attachments);
    if (!Summary.IsUnsent) AddDateShortcuts(Summary);
    AddCategoryShortcuts(Summary, PreviousSummary);
    AddStateShortcuts(Summary, PreviousSummary);
  }
  if (Summary.IsRecycled) {
    FShortcutList.Add(zuRecycledFolder);
  } else if (Summary.NoteId != 0) {
    std::error_code Error;
    // The overload with an error code does not throw: a note file that cannot be examined counts
    // as absent, and the message is still filed.
    if (std::filesystem::exists(MakeMessageNoteFileName(Summary.NoteId, ".note"), Error))
      FShortcutList.Add(zuNotedFolder);
  }
}

void TAppMessageShortcuts::AddSourceShortcut(TDbDataSummary& Summary,
                                             const IAppEntryIdStore& Store) {
  const int32_t iFolderId = TAppFolder::FindIdByEntryId(FTables, Store, Summary.FolderEntryId);
  // Without a source folder the message cannot be filed, so the exception ends the whole
  // AddShortcuts call before anything is written from the list.
  if (iFolderId == 0) throw EAppNoSourceFolder(rsCannotCreateSourceShortcut);
  Summary.SourceFolderId = iFolderId;
  FShortcutList.Add(iFolderId);
}

void TAppMessageShortcuts::AddAttachShortcuts(const TAppAttachList& Attachments) {
  bool bLoggedTooMany = false;
  for (const auto& Attach : Attachments) {
    // Embedded content and OLE objects get no attachment shortcuts.
    if (Attach->AttachmentType != mdoAttachmentExternal || Attach->AttachMethod == mdoAttachOleObject)
      continue;
    // The shortcut record keeps an attachment's id in one byte. A message with more
    // attachments is still filed whole (its attachment rows hold every one); only those
    // beyond the record's reach get no shortcut in the attachment folders.
    if (Attach->AttachmentId > TBtrTableShortcut::C_MaxAttachmentId) {
      if (!bLoggedTooMany)
        TLumLog::WriteLogFile(Format(
            "Message %d has attachments beyond number %d: they get no attachment shortcuts.",
            {Attach->MessageId, TBtrTableShortcut::C_MaxAttachmentId}));
      bLoggedTooMany = true;
      // Goes on instead of stopping, so the loop does not depend on the attachments being sorted
      // by id.
      continue;
    }
    FShortcutList.AddAttach(zuAttachAllFolder, *Attach);
    // An attached message is filed as a message, and its name is not searched for a file type.
    if (Attach->AttachMethod == mdoAttachItem) {
      FShortcutList.AddAttach(zuAttachMessageFolder, *Attach);
      continue;
    }
    const std::u16string FileType = AttachFileType(Attach->Filename);
    int32_t iFolderId = TAppFolder::FindByFolderName(FTables, 0, TteZuFolderType{zuAttachFolder}, FileType);
    // Type folders are made on demand, when the first attachment of that type is filed.
    if (iFolderId == 0)
      iFolderId = TAppFolder::CreateFolderPath(FTables, zuAttachRootFolder, FileType, zuAttachFolder, "");
    FShortcutList.AddAttach(iFolderId, *Attach);
  }
}

// Files the message under its month, which is permanent, and under the relative date folders,
// whose shortcuts carry a time at which they are to be deleted.
void TAppMessageShortcuts::AddDateShortcuts(const TDbDataSummary& Summary) {
  const std::u16string MonthName = TAppFolder::SetMonthFolderName(FTables, Summary.ReceiveDateTime);
  int32_t iMonthId = TAppFolder::FindByFolderName(FTables, 0, TteZuFolderType{zuMonthFolder}, MonthName);
  if (iMonthId == 0) {
    const std::string Utf8 = Utf16ToUtf8(MonthName);
    int32_t iYear = 0, iMonth = 0;
    // Expects a name that starts with a four-digit year, one separator and a two-digit month. A
    // shorter name leaves both numbers at 0.
    if (Utf8.size() >= 7) {
      iYear = std::atoi(Utf8.substr(0, 4).c_str());
      iMonth = std::atoi(Utf8.substr(5, 2).c_str());
    }
    // Year and month are counted backwards and padded with zeros, so that a later month gives a
    // smaller text. March 2024 gives 7976 and 09 after the folder type, April 2024 gives 7976 and
    // 08.
    const std::string Prefix =
        Format("%.3d/%.4d/%.2d", {int32_t(zuMonthFolder), 10000 - iYear, 12 - iMonth});
    iMonthId = TAppFolder::CreateFolderPath(FTables, zuDateRootFolder, MonthName, zuMonthFolder, Prefix);
  }
  FShortcutList.Add(iMonthId);

  const double Now = ZuNow();
  // The result is a set of bits, so one message can be in the day, week and 30-day folders
  // together. The receive time is converted to local time because the day limits are local.
  const int Relative = CalculateRelativeDate(TAppTimer::UtcToLocal(Summary.ReceiveDateTime));
  const double Midnight = TAppTimer::NextMidnight(Now);
  if (Relative & C_ZuRelativeToday)
    FShortcutList.AddAction(zuTodayFolder, zuTimerShortcutDelete, Midnight);
  else if (Relative & C_ZuRelativeYesterday)
    FShortcutList.AddAction(zuYesterdayFolder, zuTimerShortcutDelete, Midnight);
  // Week shortcuts last until the end of the current week, the others only until the next
  // midnight.
  if (Relative & C_ZuRelativeThisWeek)
    FShortcutList.AddAction(zuThisWeekFolder, zuTimerShortcutDelete, EndOfWeek(Now));
  else if (Relative & C_ZuRelativeLastWeek)
    FShortcutList.AddAction(zuLastWeekFolder, zuTimerShortcutDelete, EndOfWeek(Now));
  if (Relative & C_ZuRelativeLast30Days)
    FShortcutList.AddAction(zuLast30DaysFolder, zuTimerShortcutDelete, Midnight);
}

void TAppMessageShortcuts::AddCategoryShortcuts(const TDbDataSummary& Summary,
                                                const TDbDataSummary& PreviousSummary) {
  if (Summary.Categories.empty()) {
    FShortcutList.Add(zuNoCategoryFolder);
    return;
  }
  size_t Start = 0;
  // Splits at line feeds and skips empty names: "Work\n\nHome" gives "Work", an empty piece and
  // "Home". After the last name Start is size + 1, which ends the loop.
  while (Start <= Summary.Categories.size()) {
    size_t End = Summary.Categories.find(u'\n', Start);
    if (End == std::u16string::npos) End = Summary.Categories.size();
    const std::u16string Name = Summary.Categories.substr(Start, End - Start);
    Start = End + 1;
    if (Name.empty()) continue;
    int32_t iFolderId = TAppFolder::FindByFolderName(FTables, 0, teZuCategoryFolders, Name);
    if (iFolderId == 0) {
      int32_t iParentId = zuCategoryCurrentSystemFolder;
      // An unknown category that arrives with a newly received message goes under the new
      // categories; one from a sent or already known message goes straight under the current ones.
      if (PreviousSummary.MessageId == 0 && Summary.Direction == mdoDirectionReceive) {
        iParentId = zuCategoryNewSystemFolder;
        TSrvSystemFolderCacheEntry Entry;
        if (FTables.SystemFolderCache &&
            FTables.SystemFolderCache->GetRelatedNewEntry(zuCategoryPublicFolder, Entry) &&
            Entry.AutoCleanup == zuAutoPromoteNewToCurrent) {
          TDbDataFolder Fresh;
          const double Oldest = TAppFolder::GetOldestDateTime(Fresh, Summary);
          // A message older than the cleanup period would make the new folder due for promotion at
          // once, so the folder starts as current. With 14 days, a message from 20 days ago does
          // this.
          if (Oldest < UTCNow() - Entry.AutoCleanupDays) iParentId = zuCategoryCurrentSystemFolder;
        }
      }
      TDbDataFolder Folder;
      Folder.ParentFolderId = iParentId;
      Folder.FolderType = zuCategoryPublicFolder;
      Folder.FolderName = Name;
      TAppFolder::Add(FTables, Folder, appNoDuplicatesAnywhere, teZuCategoryFolders);
      // Add has filled in the id of the folder.
      iFolderId = Folder.FolderId;
    }
    FShortcutList.Add(iFolderId);
  }
}

void TAppMessageShortcuts::AddStateShortcuts(TDbDataSummary& Summary,
                                             const TDbDataSummary& PreviousSummary) {
  if (!Summary.IsUnread || Summary.IsUnsent) {
    // The read time is stamped only when a known message changes from unread to read. Filing a
    // read message again keeps its old time, so its stay in the unread folder is not prolonged.
    if (PreviousSummary.MessageId != 0 && PreviousSummary.IsUnread && !PreviousSummary.IsUnsent)
      Summary.ReadDateTime = UTCNow();
    const int32_t iHours = TZuConfiguration::Instance().OptionsUnreadFolderTimer().AsInteger();
    const double Expiry = RecentlyReadExpiry(Summary.ReadDateTime, iHours);
    // The expiry is compared in UTC, but the timer action takes local time.
    if (Expiry != 0 && Expiry > UTCNow())
      FShortcutList.AddAction(zuUnreadFolder, zuTimerShortcutDelete, TAppTimer::UtcToLocal(Expiry));
  } else {
    FShortcutList.Add(zuUnreadFolder);
  }
  if (IsFlagOn(Summary.Flag)) FShortcutList.Add(zuFlaggedFolder);
  if (Summary.Keep) FShortcutList.Add(zuKeptFolder);
  // The to-do states exclude each other, so at most one of these folders is chosen; a postponed
  // message leaves its folder when its to-do time comes.
  if (IsToDoOn(Summary.ToDo))
    FShortcutList.Add(zuDoNowFolder);
  else if (Summary.ToDo == mdoDoLater)
    FShortcutList.AddAction(zuDoLaterFolder, zuTimerShortcutDelete,
                            TAppTimer::UtcToLocal(Summary.ToDoDateTime));
  else if (Summary.ToDo == mdoDoLaterFinished)
    FShortcutList.Add(zuDoLaterFinishedFolder);
  if (Summary.Importance == mdoImportanceHigh) FShortcutList.Add(zuImportantFolder);
}

// Decides once whether a received message counts as active mail. While Active is mdoActiveNone the
// question is open; after a choice, enabled or disabled, later calls leave it as it is.
void TAppMessageShortcuts::DecideNewSince(TDbDataSummary& Summary,
                                          const TDbDataSummary& PreviousSummary,
                                          TeZuSyncType eSyncType) {
  if (Summary.Direction == mdoDirectionReceive && Summary.Active == mdoActiveNone) {
    const bool bNew = PreviousSummary.MessageId == 0;
    bool bChoose = false;
    if (eSyncType == zuSyncFull || eSyncType == zuSyncFast || eSyncType == zuSyncEvent ||
        eSyncType == zuResyncFolder) {
      // In these kinds of synchronisation a new message qualifies if it was received within the
      // last 30 days, and a known one if it was active before.
      bChoose = (bNew && Summary.ReceiveDateTime > UTCNow() - 30) ||
                PreviousSummary.Active == mdoActiveEnabled;
    } else if (bNew) {
      TDbDataFolder NewSince;
      NewSince.FolderId = zuNewSinceFolder;
      TAppFolder::ReadFixedPKKept(FTables, NewSince);
      // For the other kinds the limit is the date kept in the new-since folder's own row; known
      // messages are not considered.
      bChoose = Summary.ReceiveDateTime > NewSince.NewSinceDateTime;
    }
    if (bChoose) {
      const TZuConfiguration& Config = TZuConfiguration::Instance();
      const TeZuMailClass eClass = Summary.MailClass;
      // A mail class in neither set gives mdoActiveDisabled, whatever the options say.
      const bool bActive =
          (teZuMailClassCorresp.Contains(eClass) && Config.OptionsCorrespInActiveMail().AsBoolean()) ||
          (teZuMailClassBulk.Contains(eClass) && Config.OptionsBulkInActiveMail().AsBoolean());
      Summary.Active = bActive ? mdoActiveEnabled : mdoActiveDisabled;
    }
  }
  // Stands outside the decision so that a message enabled earlier gets its shortcut again whenever
  // it is filed.
  if (Summary.Active == mdoActiveEnabled) FShortcutList.Add(zuNewSinceFolder);
}

// Calls Body for each shortcut row of the message, in message key order. Row is reused for every
// read, so Body must copy what it wants to keep. Body should only queue changes, because deleting
// rows here would disturb the open cursor.
template <typename F>
void TAppMessageShortcuts::ForEachShortcut(int32_t iMessageId, F&& Body) {
  if (!FTables.Shortcut) throw ELumException("Assertion failure");
  TDbTable& Table = *FTables.Shortcut;
  TDbDataShortcut Row;
  // The zeros make a key that sorts before the message's own rows, so the read for a greater key
  // lands on the first of them. The loop ends at the first row of another message.
  TAppShortcut::BuildMessageKey(Row, 0, iMessageId, 0);
  TSQLiteTable Cursor;
  Table.Read2(Row, dbShortcutMessageKey, dbReadGreater, dbNoLock, dbReadSqlFirst, Cursor);
  while (!Table.CheckResultEofNotFound() && Row.MessageId == iMessageId) {
    Body(Row);
    Table.Read2(Row, dbShortcutMessageKey, dbReadNext, dbNoLock, dbReadSqlNext, Cursor);
  }
}

// Queues the removal of the shortcuts that the program made; those made by the user are marked to
// be kept.
void TAppMessageShortcuts::DeleteShortcuts(int32_t iMessageId) {
  ForEachShortcut(iMessageId, [&](const TDbDataShortcut& Row) {
    if (Row.IsUserShortcut)
      FShortcutList.Keep(Row);
    else
      FShortcutList.Delete(Row);
  });
}

void TAppMessageShortcuts::DeleteNameShortcuts(int32_t iMessageId) {
  ForEachShortcut(iMessageId, [&](const TDbDataShortcut& Row) {
    // For a system folder the id is also its type, so no folder row has to be read.
    TeZuFolderType eType = static_cast<TeZuFolderType>(Row.FolderId);
    if (Row.FolderId >= 999) {  // the placeholder row; ids below are system folders
      TDbDataFolder Folder;
      Folder.FolderId = Row.FolderId;
      // A shortcut whose folder cannot be read is passed over and stays; the return leaves only
      // this call of Body, and the walk goes on.
      if (!TAppFolder::ReadFixedPK(FTables, Folder, dbNoLock, appNoException)) return;
      eType = static_cast<TeZuFolderType>(Folder.FolderType);
    }
    if (teZuNameFolders.Contains(eType)) FShortcutList.Delete(Row);
  });
}

void TAppMessageShortcuts::DeleteNotedShortcuts(int32_t iMessageId) {
  ForEachShortcut(iMessageId, [&](const TDbDataShortcut& Row) {
    if (Row.FolderId == zuNotedFolder) FShortcutList.Delete(Row);
  });
}

// Applies everything gathered so far, so it belongs after the Add and Delete calls.
TeZuHotType TAppMessageShortcuts::WriteShortcuts(const TDbDataSummary& Summary,
                                                 const TDbDataSummary* PreviousSummary) {
  return FShortcutList.UpdateDatabase(FTables, Summary, PreviousSummary);
}

namespace {

// Every shortcut of the message but the one in iKeepFolderId (0: none kept) is removed, with
// its folder's counts. The rows are gathered in one pass before the first delete: a delete
// takes the row out of the page under the cursor, and a query begun anew starts again at the
// message's first row, which is the kept row once the others are gone.
void RemoveShortcuts(TDbTables& Tables, int32_t iMessageId, int32_t iKeepFolderId) {
  if (!Tables.Shortcut) throw ELumException("Assertion failure");
  TDbTable& Table = *Tables.Shortcut;
  TDbDataShortcut Row;
  TAppShortcut::BuildMessageKey(Row, 0, iMessageId, 0);
  std::vector<TDbDataShortcut> Removed;
  TSQLiteTable Cursor;
  // Reads with a lock, unlike ForEachShortcut, since the rows found are deleted afterwards in the
  // same call.
  Table.Read2(Row, dbShortcutMessageKey, dbReadGreater, dbLockWait, dbReadSqlFirst, Cursor);
  while (!Table.CheckResultEofNotFound() && Row.MessageId == iMessageId) {
    if (Row.FolderId != iKeepFolderId) {
      Removed.emplace_back();
      // A copy is needed because the next read overwrites Row.
      Removed.back().Assign(Row);
    }
    Table.Read2(Row, dbShortcutMessageKey, dbReadNext, dbLockWait, dbReadSqlNext, Cursor);
  }
  for (const TDbDataShortcut& Found : Removed) TAppShortcut::Delete(Tables, Found, true);
}

}  // namespace

// Does nothing for a message already marked as recycled, so the caller sets the mark afterwards.
void TAppMessageShortcuts::RecycleShortcuts(TDbTables& Tables, const TDbDataSummary& Summary,
                                            const TDbDataDetail&, int32_t iKeepFolderId) {
  if (Summary.IsRecycled) return;
  RemoveShortcuts(Tables, Summary.MessageId, iKeepFolderId);
}

// The counterpart works only while the message is still marked as recycled, and the caller then
// files it anew with AddShortcuts.
void TAppMessageShortcuts::UnrecycleShortcuts(TDbTables& Tables, const TDbDataSummary& Summary,
                                              const TDbDataDetail&) {
  if (!Summary.IsRecycled) return;
  RemoveShortcuts(Tables, Summary.MessageId, -1);
}
