#pragma once
#include <cstdint>

#include "Lum/LumException.h"
#include "Zu/ZuGlobal.h"
#include "ZuS/App/AppAttach.h"
#include "ZuS/App/AppFolder.h"
#include "ZuS/App/AppShortcut.h"
#include "ZuS/Db/DbBaseClasses.h"
#include "ZuS/Db/DbData.h"

class TMdoAddresses;

// "Cannot create source shortcut": the message's folder has no mirror in the catalog. Shown and
// logged as the ELumMessage it is; its own type lets the synchronisation tell it apart (a
// message that another program moved, after its folder was listed, to a folder the run has not
// mirrored yet).
class EAppNoSourceFolder : public ELumMessage {
 public:
  using ELumMessage::ELumMessage;
};

// The system folders a filed message belongs in besides its correspondent folders: All
// Items, the mirror of its Outlook folder, the date, attachment and category folders and the
// status folders, collected as one pending list together with the timers that later take a
// shortcut away again, and written in one pass. One instance per message.
class TAppMessageShortcuts : public TApp {
 public:
  explicit TAppMessageShortcuts(TDbTables& Tables) : FTables(Tables) {}

  // Marks every shortcut the message must have, with their timers. PreviousSummary has
  // MessageId 0 for a new message. Summary changes in memory (SourceFolderId, Active,
  // ReadDateTime and what address resolution sets). A message whose Outlook folder has no
  // mirror raises EAppNoSourceFolder "Cannot create source shortcut".
  void AddShortcuts(TDbDataSummary& Summary, const TDbDataSummary& PreviousSummary,
                    TDbDataDetail& Detail, const IAppEntryIdStore& Store,
                    TMdoAddresses* Addresses, const TAppAttachList* Attachments,
                    TeZuSyncType eSyncType, bool bResolveAddresses);
  // Marks every shortcut of the message for deletion, user shortcuts for keeping.
  void DeleteShortcuts(int32_t iMessageId);
  void DeleteNameShortcuts(int32_t iMessageId);
  void DeleteNotedShortcuts(int32_t iMessageId);
  // Applies the pending list; zuHot when an added shortcut landed in a hot new-mail folder.
  TeZuHotType WriteShortcuts(const TDbDataSummary& Summary, const TDbDataSummary* PreviousSummary);

  // Remove every shortcut of a message that is not (yet) recycled but the one in
  // iKeepFolderId; or every shortcut of a recycled message.
  static void RecycleShortcuts(TDbTables& Tables, const TDbDataSummary& Summary,
                               const TDbDataDetail& Detail, int32_t iKeepFolderId);
  static void UnrecycleShortcuts(TDbTables& Tables, const TDbDataSummary& Summary,
                                 const TDbDataDetail& Detail);

  // The file-type folder name of an attachment's file name: its extension upper-cased, or
  // "Other" for none, a long one or a name that looks like a query text. Control characters
  // of the name are dropped first, so the answer never holds one (nor the path separator).
  static std::u16string AttachFileType(const std::u16string& sMailFilename);
  // When a message read at ReadDateTime (UTC) leaves Unread: the read time plus twice the
  // option's hours plus one hour, cut to the whole hour; 0 when the option is 0.
  static double RecentlyReadExpiry(double ReadDateTime, int32_t iUnreadFolderHours);

  TAppShortcutList FShortcutList;

 private:
  void AddSourceShortcut(TDbDataSummary& Summary, const IAppEntryIdStore& Store);
  void AddAttachShortcuts(const TAppAttachList& Attachments);
  void AddDateShortcuts(const TDbDataSummary& Summary);
  void AddCategoryShortcuts(const TDbDataSummary& Summary, const TDbDataSummary& PreviousSummary);
  void AddStateShortcuts(TDbDataSummary& Summary, const TDbDataSummary& PreviousSummary);
  void DecideNewSince(TDbDataSummary& Summary, const TDbDataSummary& PreviousSummary,
                      TeZuSyncType eSyncType);
  template <typename F>
  void ForEachShortcut(int32_t iMessageId, F&& Body);

  TDbTables& FTables;
};
