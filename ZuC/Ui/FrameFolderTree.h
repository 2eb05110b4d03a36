#pragma once
#include <functional>
#include <string>
#include <vector>

#include <QWidget>

#include "ZuC/CltFolderTreeLogic.h"

class QButtonGroup;
class QLineEdit;
class QToolButton;
class TCltFolderTree;
class TFrameSearch;

// The folder tree frame of a folder-pane view (Correspondents, Search, Outlook) and of the
// folder picker: the find strip (three order buttons, the find box and its Clear button) or, in
// the Search view, the search panel, above the tree. The rules live in FLogic
// (TCltFolderTreeLogic); the frame shows them and forwards what the user does. Main thread.
class TFrameFolderTree : public QWidget, public ICltFolderTreeView {
  Q_OBJECT
 public:
  // The commands' folder pop-up menu at a screen position (none: no menu).
  static void SetFolderPopupMenu(std::function<void(TCltFolder*, const QPoint&)> Menu);

  explicit TFrameFolderTree(QWidget* Owner);
  ~TFrameFolderTree() override;

  // Sets the tree up for the view (the Search view gets the search panel) and registers with
  // the folder cache. REQUIRES: FLogic.FDisplayContext set before.
  void Initialize(TeCltContentId ViewId);
  void Finalize();
  void Load(int32_t iRootFolderId, int32_t iSubrootFolderId, uint32_t iUserView,
            const std::vector<std::string>& StateList, bool bOrderChanged);
  void SaveState(std::vector<std::string>& StateList) { FLogic.SaveState(StateList); }
  void RestoreState(const std::vector<std::string>& StateList, bool bOrderChanged) {
    FLogic.RestoreState(StateList, bOrderChanged);
  }
  // The find strip shown (enabled, its height restored) or hidden (height 0, disabled).
  void SetFindVisible(bool bVisible);
  // Posted requests of the folder view: the find box, or the search phrase box, takes the focus.
  void PostFocusFind();
  void PostFocusSearch();
  void FocusFind();
  void FocusSearch();
  void AppsKeyDown();
  void EditFolderName(int32_t iFolderId) { FLogic.EditFolderName(iFolderId); }
  void ApplyColors();
  TCltFolder* GetFocusedFolder() const { return FLogic.GetFocusedFolder(); }
  bool GetIsFindFocused();
  bool GetIsSearchPhraseFocused();

  // ---- ICltFolderTreeView ----
  void BeginUpdate() override;
  void EndUpdate() override;
  void EventBatchOpened() override;
  void NodeChanged(TCltFolderTreeNode* Node) override;
  void FocusChanged() override;
  void OrderChanged() override;
  void SetFindBoxText(const std::u16string& swText) override;
  TCltFolderTreeNode* GetTopNode() override;
  void SetTopNode(TCltFolderTreeNode* Node) override;
  int GetLocationWidth() override;
  void SetLocationWidth(int Width) override;
  int GetLocationFittedWidth() override;
  bool IsFindFocused() override { return GetIsFindFocused(); }
  bool IsSearchPhraseFocused() override { return GetIsSearchPhraseFocused(); }
  void EditNode(TCltFolderTreeNode* Node) override;
  void Repaint() override;

  TCltFolderTreeLogic FLogic;
  TeCltContentId FViewId = cltContentNoId;
  QWidget* BorderTop = nullptr;
  QToolButton* ButtonSortTree = nullptr;
  QToolButton* ButtonSortAlpha = nullptr;
  QToolButton* ButtonSortDate = nullptr;
  QButtonGroup* SortButtons = nullptr;
  QLineEdit* EditFind = nullptr;
  QToolButton* ButtonErase = nullptr;
  TFrameSearch* PanelSearch = nullptr;
  TCltFolderTree* FTree = nullptr;
  // The tree was clicked (the owner refreshes at once), and the tree took the focus.
  std::function<void()> FOnTreeClick;
  std::function<void()> FOnTreeEnter;

 protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  void UpdateSortButtons();
  bool NavigateKey(QKeyEvent* Key);

  int FBorderTopHeight = 0;
  // The folder to show at the top once the update ends, by id: the events of a delivery may
  // free its node meanwhile.
  int32_t FPendingTopFolderId = 0;
  bool FInUpdate = false;
  bool FOrderChanged = false;
  int FLocationWidth = 0;
};
