#pragma once
#include <QDialog>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

#include "ZuC/CltFolder.h"

class QTreeWidget;
class QTreeWidgetItem;
class QPushButton;
class QLabel;
class TFrameFolderTree;
class TTxnDataFolder;
class TTxnDataSummary;

// A one-column list ("Folder") of folders for a dialog to pick from. It does not own the
// folders: the caller keeps them alive while the list shows them. Typing searches the names
// from their start, ignoring case.
class TFrameFolderList : public QWidget {
  Q_OBJECT
 public:
  explicit TFrameFolderList(QWidget* Parent = nullptr);
  // Appends a row unless that very folder is already listed.
  void AddFolder(TCltFolder* Folder);
  TCltFolder* GetFirstFolder() const;
  TCltFolder* GetFocusedFolder() const;
  TCltFolder* GetFolder(QTreeWidgetItem* Node) const;
  void FocusFirstFolder();
  void FocusNode(QTreeWidgetItem* Node);
  int Count() const { return static_cast<int>(FFolders.size()); }

  std::function<void(TFrameFolderList*)> OnFolderClick;
  std::function<void(TFrameFolderList*)> OnFolderDblClick;
  QTreeWidget* Tree = nullptr;

 private:
  std::vector<TCltFolder*> FFolders;
};

// "Folder Target": a folder tree below the root of a given folder, for moving, copying and
// combining. The tree's expanded folders and order are remembered per root folder and catalog.
// The dialog is sized for the pane font size (the tree already shows that font): larger sizes
// scale it, and compact the tree's find strip so that the find box keeps its room.
class TFormFolderTarget : public QDialog {
  Q_OBJECT
 public:
  // The designed size at pane font size 8, and the least size at any.
  static constexpr int C_DesignWidth = 420;
  static constexpr int C_DesignHeight = 460;
  static constexpr int C_MinWidth = 350;
  static constexpr int C_MinHeight = 200;
  // The find strip's measures at pane font sizes other than 8.
  static constexpr int C_SortButtonSize = 18;
  static constexpr int C_EraseToSortGap = 8;
  static constexpr int C_FindToEraseRight = 15;  // the find box's width is the Clear button's left less this

  explicit TFormFolderTarget(QWidget* Parent = nullptr);
  ~TFormFolderTarget() override;
  // The chosen folder; a cancel (or OK with nothing chosen) raises a silent abort.
  static TCltFolder* CreateAndShowModal(const TrCltFolderTargetRequest& Request);
  // Loads the tree for the request (no dialog shown).
  void Initialize(const TrCltFolderTargetRequest& Request);
  // Stores the tree's state under its root for the open catalog.
  void SaveTreeState();
  void OkClick();
  void NewClick();
  void UpdateNewButton();

  TFrameFolderTree* FrameTree = nullptr;
  QLabel* LabelDescription = nullptr;
  QPushButton* ButtonNew = nullptr;
  QPushButton* ButtonProperties = nullptr;
  TCltFolder* FFolder = nullptr;
  TteCltNewChildOptions FNewChildOptions;
  // The pane font size the dialog was made for (the configuration's, 8 without one).
  int FontSizeDefined = 8;

 private:
  void ScaleToPaneFont();
  void CompactFindStrip();
  std::string FStateKey;
  uint32_t FUserView = 0;
};

// "Jump to Folder": the folders that hold a message; the chosen one is shown with the message
// focused. One folder jumps at once without the dialog.
class TFormJumpToFolder : public QDialog {
  Q_OBJECT
 public:
  explicit TFormJumpToFolder(QWidget* Parent = nullptr);
  ~TFormJumpToFolder() override;
  static void CreateAndShowModal(const TTxnDataSummary& Summary);
  // Reads and lists the folders; answers the number of rows.
  int Initialize(const TTxnDataSummary& Summary);
  // Lists the folders in their order (see Rank), leaving out the catalog's finder and
  // conversation folders, and focuses the first; answers the number of rows.
  int ListFolders(std::vector<TCltFolder*> Folders);
  void Jump();

  // The order of the rows: correspondent, bulk-mail, category, Outlook folders, others, each
  // by name. Folders of the catalog's finder and conversation kinds are left out.
  static int Rank(TeZuFolderType Type);

  TFrameFolderList* FrameList = nullptr;
  // What a jump asks the message list to do (none: the active message list's JumpToFolder).
  static void SetJumpHook(std::function<void(TeCltContentId, const TrZuCid& Folder, const TrZuCid& Message)> Hook);

 private:
  const TTxnDataSummary* FSummary = nullptr;
  std::vector<std::unique_ptr<TTxnDataFolder>> FFolderList;
};
