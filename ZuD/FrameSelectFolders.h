#pragma once
#include <QWidget>

#include "ZuD/WizPickers.h"

class QTreeWidget;
class QTreeWidgetItem;

// The folder pickers: a tree of the chosen stores' mail folders with check boxes (the store
// rows bold, without one). TFrameSpamFolders, TFrameSentFolders and TFrameAllItemsFolders
// only fix which list of the configuration the tree edits (TWizFolderPicker holds the rules).
class TFrameSelectFolders : public QWidget {
  Q_OBJECT

 public:
  explicit TFrameSelectFolders(TFolderTypeSelect Select, QWidget* Parent = nullptr);

  void Initialize();
  void ShowSelectedStores(const std::vector<TMdoStore*>& Stores);
  void ApplyPrevConfig(TSrvCatalogConfig* Config);
  // Shows the picker's rows again.
  void Reload();

  TWizFolderPicker FPicker;
  QTreeWidget* Tree = nullptr;

 private:
  void AddNode(QTreeWidgetItem* Parent, TWizFolderNode& Node);
  void ItemChanged(QTreeWidgetItem* Item);
  bool FLoading = false;
};

class TFrameSpamFolders : public TFrameSelectFolders {
 public:
  explicit TFrameSpamFolders(QWidget* Parent = nullptr) : TFrameSelectFolders(ftsSpamFolder, Parent) {}
};
class TFrameSentFolders : public TFrameSelectFolders {
 public:
  explicit TFrameSentFolders(QWidget* Parent = nullptr) : TFrameSelectFolders(ftsSentFolder, Parent) {}
};
class TFrameAllItemsFolders : public TFrameSelectFolders {
 public:
  explicit TFrameAllItemsFolders(QWidget* Parent = nullptr) : TFrameSelectFolders(ftsAllItemsFolder, Parent) {}
};
