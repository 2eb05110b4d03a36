#pragma once
#include <unordered_map>
#include <vector>

#include <QAbstractItemModel>
#include <QStyledItemDelegate>
#include <QTreeView>

#include "ZuC/CltFolderTreeLogic.h"

class TFrameFolderTree;

// The folder tree's model: the visible nodes of the tree logic, two columns ("Name" and
// "Location"). It is closed and opened again around every change of the nodes (the logic's tree
// update); between those only texts, pictures and colours change.
class TCltFolderTreeModel : public QAbstractItemModel {
  Q_OBJECT
 public:
  // The folder's unread count text and its colour, drawn by the delegate after the name.
  static constexpr int CountTextRole = Qt::UserRole + 1;
  static constexpr int CountColorRole = Qt::UserRole + 2;

  TCltFolderTreeModel(TCltFolderTreeLogic& Logic, QObject* Parent);

  QModelIndex index(int Row, int Column, const QModelIndex& Parent = {}) const override;
  QModelIndex parent(const QModelIndex& Index) const override;
  int rowCount(const QModelIndex& Parent = {}) const override;
  int columnCount(const QModelIndex& Parent = {}) const override;
  QVariant data(const QModelIndex& Index, int Role) const override;
  QVariant headerData(int Section, Qt::Orientation Orientation, int Role) const override;
  Qt::ItemFlags flags(const QModelIndex& Index) const override;
  bool setData(const QModelIndex& Index, const QVariant& Value, int Role) override;

  TCltFolderTreeNode* NodeOf(const QModelIndex& Index) const;
  // The node's index; invalid for the root, a hidden node or one below a hidden node.
  QModelIndex IndexOf(TCltFolderTreeNode* Node, int Column = 0) const;
  void BeginReset();
  void EndReset();
  void NodeChanged(TCltFolderTreeNode* Node);

  // A colour of the folder kinds (0x00BBGGRR or a system colour) as Qt's.
  static QColor ToQColor(TCltColor Color);

 private:
  const std::vector<TCltFolderTreeNode*>& Rows(TCltFolderTreeNode* Node) const;

  TCltFolderTreeLogic& FLogic;
  // The shown children of each parent listed so far since the last reset (each child's row
  // is in its ModelRow).
  mutable std::unordered_map<const TCltFolderTreeNode*, std::vector<TCltFolderTreeNode*>> FRows;
};

// Draws the unread count after the folder name, in the count's colour.
class TCltFolderTreeDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* Painter, const QStyleOptionViewItem& Option, const QModelIndex& Index) const override;
  QSize sizeHint(const QStyleOptionViewItem& Option, const QModelIndex& Index) const override;
  // Whether the count text is drawn (only in the folder pane, not in the picker).
  bool FShowCounts = true;
};

// The tree control of the folder tree frame.
class TCltFolderTree : public QTreeView {
  Q_OBJECT
 public:
  TCltFolderTree(TFrameFolderTree* Frame, TCltFolderTreeLogic& Logic);

  TCltFolder* GetFolder(TCltFolderTreeNode* Node) const { return Node ? Node->Folder() : nullptr; }
  TCltFolder* GetFocusedFolder() const { return FLogic.GetFocusedFolder(); }
  TCltFolderTreeModel* Model() const { return FModel; }
  TCltFolderTreeNode* NodeAt(const QPoint& ViewportPos) const;
  // The drop as the folder kinds see it: this tree as target, the source widget, the keys and
  // the mouse button held (left, else middle, else right), the proposed effect (1 copy, 2 move).
  TrCltFolderDrop MakeDrop(QObject* Source, Qt::KeyboardModifiers Keys, Qt::MouseButtons Buttons,
                           Qt::DropAction Proposed);
  // Whether a drag from Source may come here: another tree view, but not another folder tree.
  bool AcceptsSource(QObject* Source) const;
  void keyboardSearch(const QString& Search) override;

  TFrameFolderTree* FFrame;

 protected:
  void currentChanged(const QModelIndex& Current, const QModelIndex& Previous) override;
  void keyPressEvent(QKeyEvent* Event) override;
  void mousePressEvent(QMouseEvent* Event) override;
  void mouseDoubleClickEvent(QMouseEvent* Event) override;
  void focusInEvent(QFocusEvent* Event) override;
  void startDrag(Qt::DropActions Actions) override;
  void dragEnterEvent(QDragEnterEvent* Event) override;
  void dragMoveEvent(QDragMoveEvent* Event) override;
  void dropEvent(QDropEvent* Event) override;

 private:
  friend class TFrameFolderTree;
  TCltFolderTreeLogic& FLogic;
  TCltFolderTreeModel* FModel;
  TCltFolderTreeDelegate* FDelegate;
  bool FSyncing = false;  // the frame sets the current index or expansions from the logic
  QString FSearchText;    // the incremental search's text so far
};
