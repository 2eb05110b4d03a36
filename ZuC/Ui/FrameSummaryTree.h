#pragma once
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QWidget>

#include <functional>

#include "ZuC/Ui/CltSummaryTreeUi.h"

class TCltFolder;

// The frame of the message list in the List pane: a header strip with the shown folder's name,
// Back and Forward buttons and a search edit with its prompt; the tree fills the rest.
class TFrameSummaryTree : public QWidget {
  Q_OBJECT
 public:
  explicit TFrameSummaryTree(QWidget* Parent = nullptr);

  // The Back and Forward buttons' commands (the view commands). None: the buttons are disabled.
  // Enabled asks whether the history has an entry in that direction.
  static void SetNavigateCommands(std::function<void(bool bForward)> Execute,
                                  std::function<bool(bool bForward)> Enabled);
  // The folder's caption with the filter note when the view filter applies. None: the name.
  static void SetCaptionQuery(std::function<QString(TCltFolder*, bool& bFiltered)> Query);

  // The second pane's frame keeps no search edit and no buttons.
  void Initialize(bool bMainTree);
  void Finalize();
  void SetHeaderCaption(TCltFolder* Folder);
  void ClearTree();
  void UpdateNavigateButtons();
  int GetPanelTopHeight() const;

  TCltSummaryTreeWidget* Tree() const { return FTree; }
  QLabel* Caption() const { return FLabelFolderName; }
  QLineEdit* SearchEdit() const { return FSearchEdit; }
  QToolButton* ButtonBack() const { return FButtonBack; }
  QToolButton* ButtonForward() const { return FButtonForward; }

  // Raised by every resize of the frame (the list pane fits the columns).
  std::function<void()> FOnResize;

 protected:
  void resizeEvent(QResizeEvent* Event) override;

 private:
  void SearchLocalFolder();
  void SearchCatalog();
  // The typed phrase into the Search view's panel and Go; the edit is emptied once a panel
  // took it.
  void RunPhraseInSearchView(bool bClearFirst);

  QWidget* FPanelTop = nullptr;
  QLabel* FLabelFolderName = nullptr;
  QToolButton* FButtonBack = nullptr;
  QToolButton* FButtonForward = nullptr;
  QLineEdit* FSearchEdit = nullptr;
  TCltSummaryTreeWidget* FTree = nullptr;
};
