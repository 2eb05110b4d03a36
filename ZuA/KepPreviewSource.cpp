/*
 * Forwards each request of the reading pane to a main-window object that is looked up anew on
 * every call. The class keeps no state, so an answer holds only for the moment it is given. While
 * the object asked for does not exist, queries return an empty or false result and actions do
 * nothing.
 */
#include "ZuA/KepPreviewSource.h"

#include <QComboBox>
#include <QPoint>

#include "ZuA/ActMenus.h"
#include "ZuA/CltDockingManager.h"
#include "ZuC/CltFolder.h"
#include "ZuC/CltFolders.h"
#include "ZuC/Ui/CltFolderView.h"
#include "ZuC/Ui/CltSummaryList.h"
#include "ZuC/Ui/FrameFolderTree.h"
#include "ZuC/Ui/FrameSearch.h"

// An entry id the cache does not know returns Info as constructed, so callers must test Found
// before using Path or IsSpam.
TrMdvFolderInfo TKepPreviewSource::FindFolder(uint32_t StoreId, const std::string& FolderEntryId) {
  TrMdvFolderInfo Info;
  TCltFolders& Cache = TCltFolders::Instance();
  TCltFolder* Folder = Cache.FindFolderByEntryId(StoreId, FolderEntryId);
  if (!Folder) return Info;
  Info.Found = true;
  Info.Path = Cache.GetFolderPath(Folder->FolderId, 0, true, false);
  Info.IsSpam = Folder->FolderType == zuSyncSpamFolder;
  return Info;
}

// Reads the box's present text, whether or not a search has run with it. An empty result can also
// mean that another view is active.
std::string TKepPreviewSource::ActiveSearchPhrase() {
  if (!DockingManager) return {};
  auto* View = dynamic_cast<TCltFolderView*>(DockingManager->GetActiveView());
  if (!View || View->ContentId() != cltViewSearch || !View->Frame() || !View->Frame()->PanelSearch) return {};
  QComboBox* Phrase = View->Frame()->PanelSearch->ComboSearchPhrase;
  return Phrase ? Phrase->currentText().toStdString() : std::string();
}

void TKepPreviewSource::SaveFocusedAsXML(const std::string& FileName) {
  if (TCltSummaryList* List = TCltSummaryList::Current()) List->SaveFocusedAsXML(FileName, true);
}

void TKepPreviewSource::RefreshListContent() {
  if (TCltSummaryList* List = TCltSummaryList::Current()) List->RefreshContent(cltImmediateRefresh);
}

// Focused only receives the list's output and is dropped; the return value alone matters.
bool TKepPreviewSource::HasFocusedMessage() {
  TCltSummaryList::TrFocusedMessage Focused;
  TCltSummaryList* List = TCltSummaryList::Current();
  return List && List->GetFocusedMessage(Focused);
}

void TKepPreviewSource::PopupItemMenu(int GlobalX, int GlobalY) {
  // The message commands' menu, the one the message list opens (none before the commands exist).
  if (TActMenus* Menus = TActMenus::Instance()) Menus->PopupItemAt(QPoint(GlobalX, GlobalY));
}

// PanePreview() must be non-null whenever DockingManager is set.
void TKepPreviewSource::SetPaneCaption(const std::u16string& Caption) {
  if (DockingManager) DockingManager->PanePreview()->SetWideCaption(Caption);
}

void TKepPreviewSource::UndockPane() {
  // The reading pane stays in the window (it may not be undocked).
  if (DockingManager) DockingManager->Undock(DockingManager->PanePreview());
}
