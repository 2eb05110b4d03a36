#include "ZuS/Srv/ZuEvent.h"

#include <algorithm>

#include "Lum/LumLog.h"
#include "Zu/ZuCatalogId.h"

namespace {

bool IsFolderEventKind(TeZuEvent eEvent) {
  return eEvent >= zuEventFolderAdd && eEvent <= zuEventFolderRefresh;
}

}  // namespace

void TZuEventQueue::AbortTransaction() {
  TLumLog::WriteLogFileNoMax(" TZuEventQueue.AbortTransaction AbortTransaction");
  while (FEvents.size() > FRollbackPosition) FEvents.pop_back();
}

void TZuEventQueue::QueueEvent(TeZuEvent eEvent) {
  if (!FEnabled) return;
  Append(std::make_unique<TZuEvent>(eEvent));
}

void TZuEventQueue::QueueEventAtHead(TeZuEvent eEvent) {
  if (!FEnabled) return;
  FEvents.push_front(std::make_unique<TZuEvent>(eEvent));
}

void TZuEventQueue::QueueUniqueEvent(TeZuEvent eEvent) {
  if (!FEnabled) return;
  std::erase_if(FEvents, [eEvent](const std::unique_ptr<TZuEvent>& E) { return E->Event == eEvent; });
  QueueEvent(eEvent);
}

void TZuEventQueue::QueueFolderEvent(TeZuEvent eEvent, const TDbDataFolder& Folder) {
  if (!FEnabled) return;
  auto Event = std::make_unique<TZuFolderEvent>(eEvent);
  Event->Data = CreateTxnClientFolder(Folder.FolderType);
  Event->Data->BuildFields(Folder, FFolderNameFormat);
  if (eEvent == zuEventFolderDelete)
    FEvents.push_front(std::move(Event));
  else
    Append(std::move(Event));
}

void TZuEventQueue::QueueUniqueFolderEvent(TeZuEvent eEvent, const TDbDataFolder& Folder) {
  if (!FEnabled) return;
  std::erase_if(FEvents, [&](const std::unique_ptr<TZuEvent>& E) {
    if (!IsFolderEventKind(E->Event)) return false;
    auto* FolderEvent = dynamic_cast<TZuFolderEvent*>(E.get());
    if (!FolderEvent || !FolderEvent->Data || FolderEvent->Data->FolderId != Folder.FolderId)
      return false;
    return eEvent == zuEventFolderDelete || E->Event == eEvent;
  });
  QueueFolderEvent(eEvent, Folder);
}

void TZuEventQueue::QueueNewMailEvent(const TDbDataSummary& Summary, TeZuHotType eHotType) {
  if (!FEnabled) return;
  auto Event = std::make_unique<TZuNewMailEvent>();
  Event->MessageCid = BuildCid(zuMessageCid, 0, {0, Summary.MessageId, 0});
  Event->Data.BuildFixedFields(Summary);
  Event->HotType = eHotType;
  Append(std::move(Event));
}

void TZuEventQueue::QueueShortcutEvent(TeZuEvent eEvent, const TDbDataShortcut& Shortcut) {
  if (!FEnabled) return;
  auto Event = std::make_unique<TZuShortcutEvent>(eEvent);
  BuildTxnDataShortcutFromDbData(Shortcut, Event->Data);
  Append(std::move(Event));
}

void TZuEventQueue::QueueSummaryEvent(TeZuEvent eEvent, const TDbDataSummary& Summary,
                                      const TDbDataSummary* OldSummary,
                                      const TDbDataDetail* Detail, const TDbDataDetail* OldDetail,
                                      bool bVDataChanged) {
  if (!FEnabled) return;
  auto Event = std::make_unique<TZuSummaryEvent>(eEvent);
  Event->MessageCid = BuildCid(zuMessageCid, 0, {0, Summary.MessageId, 0});
  Event->Data.BuildFixedFields(Summary);
  Event->VDataChanged =
      OldSummary ? TTxnDataSummary::HasVDataChanged(Summary, *OldSummary) : bVDataChanged;
  if (Detail && OldDetail && OldSummary)
    Event->PreviewChanged = Detail->Names != OldDetail->Names || Detail->Notes != OldDetail->Notes ||
                            Summary.Subject != OldSummary->Subject ||
                            Summary.Categories != OldSummary->Categories ||
                            Summary.FolderEntryId != OldSummary->FolderEntryId;
  Append(std::move(Event));
}

void TZuEventQueue::PopHead() {
  if (!FEvents.empty()) FEvents.pop_front();
}

std::unique_ptr<TZuEvent> TZuEventQueue::TakeHead() {
  if (FEvents.empty()) return nullptr;
  std::unique_ptr<TZuEvent> Event = std::move(FEvents.front());
  FEvents.pop_front();
  return Event;
}

void TZuEventQueue::Clear() { FEvents.clear(); }
