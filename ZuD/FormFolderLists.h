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
class TFormFolderTarget : public QDialog {
  Q_OBJECT
 public:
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

 private:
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
