#pragma once
#include <QAbstractItemModel>
#include <QByteArray>
#include <QFont>
#include <QFontMetrics>
#include <QMenu>
#include <QMimeData>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <QTimer>
#include <QTreeView>

#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "ZuC/CltSummaryTree.h"

// The message list on screen: a QTreeView over a model of our own that shows the rows of a
// TCltSummaryTree. The model exposes the rows that are not hidden placeholders; a row is first
// initialised (its shortcut, then its summary run read) when the view asks for its data, which
// it does only for the rows it paints. A structure change found while the view asks (surplus
// placeholders hidden by a read) is applied by a queued call, never inside data(). In
// conversation view a root row's children are its child rows; an index points at its row.
class TCltSummaryModel : public QAbstractItemModel {
  Q_OBJECT
 public:
  explicit TCltSummaryModel(TCltSummaryTree& Tree, QObject* Parent = nullptr);

  QModelIndex index(int Row, int Column, const QModelIndex& Parent = {}) const override;
  QModelIndex parent(const QModelIndex& Child) const override;
  bool hasChildren(const QModelIndex& Parent = {}) const override;
  int rowCount(const QModelIndex& Parent = {}) const override;
  int columnCount(const QModelIndex& Parent = {}) const override;
  QVariant data(const QModelIndex& Index, int Role) const override;
  QVariant headerData(int Section, Qt::Orientation Orientation, int Role) const override;
  Qt::ItemFlags flags(const QModelIndex& Index) const override;

  // The row list is rebuilt from the tree (a model reset).
  void Rebuild();
  // Now, or by a queued call while the view is inside data().
  void StructureChanged();
  TCltSummaryNode* NodeAt(int Row) const;
  int RowOf(const TCltSummaryNode* Node) const;
  TCltSummaryNode* NodeOf(const QModelIndex& Index) const;
  // The index of a root or child row (invalid when the row is not shown).
  QModelIndex IndexOf(const TCltSummaryNode* Node, int Column = 0) const;
  // Root rows and children in the order the list shows them (root row, then its children).
  std::pair<int, int> OrderOf(const TCltSummaryNode* Node) const;
  // Called after every rebuild (the widget expands the rows that were expanded).
  std::function<void()> FOnRebuilt;
  // The row is initialised as a paint would do it.
  void EnsureInitialized(TCltSummaryNode* Node) const;
  // Rows initialised through data() so far (what the view has asked for).
  int InitializedByView() const { return FInitializedByView; }

  TCltSummaryTree& FTree;

 private:
  // The root row a node stands in, by its ViewRow checked against FVisible; -1: not shown.
  int ShownRowOf(const TCltSummaryNode* Node) const;
  std::vector<TCltSummaryNode*> FVisible;
  // The children of the root rows that have some, as last rebuilt, and each child's place.
  std::unordered_map<int, std::vector<TCltSummaryNode*>> FChildren;
  std::unordered_map<const TCltSummaryNode*, std::pair<int, int>> FChildRowOf;
  mutable bool FInData = false;
  mutable bool FQueued = false;
  mutable int FInitializedByView = 0;
};

// Draws the cells: texts in the pane font, bold for unread, italic for a message not yet sent,
// struck out for one marked for deletion on the server; the row colours of the selection and
// of the direction; icons from the shared message-list image list; two-line rows put the
// subject under the names.
class TCltSummaryDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  TCltSummaryDelegate(TCltSummaryTree& Tree, QObject* Parent = nullptr);
  void paint(QPainter* Painter, const QStyleOptionViewItem& Option,
             const QModelIndex& Index) const override;
  QSize sizeHint(const QStyleOptionViewItem& Option, const QModelIndex& Index) const override;

  // The width of Text in an unread (bold) row's cell font over Base.
  int BoldTextWidth(const QFont& Base, const QString& Text) const;

  TCltSummaryTree& FTree;
  std::function<bool()> FHasFocus;

 private:
  // A cell's font: the pane font one point larger, bold, italic and struck out as the row
  // says. Kept per look, so that a cell neither builds a font nor looks up its engine.
  struct TrCellFont {
    QFont Font;
    QFontMetrics Metrics{QFont()};
    bool Made = false;
    // The mean advance per character of the texts laid out in this font (0: none yet).
    mutable double Advance = 0;
  };
  const TrCellFont& CellFont(const QFont& Base, bool bBold, bool bItalic, bool bStrikeOut) const;
  // Draws a text that fits its rectangle as one layout, else elided as
  // QFontMetrics::elidedText cuts it; either is shaped once and kept (see FShaped).
  void DrawCellText(QPainter& P, const QRect& Rect, Qt::Alignment Align, const QString& Text,
                    const TrCellFont& Font) const;
  mutable QFont FBaseFont;
  mutable int FBaseFontSize = -1;
  mutable TrCellFont FCellFonts[8];

  // A text laid out in one cell font: the whole text once it was laid out, and the text elided
  // to the width it was last drawn at, if it did not fit.
  struct TrShapedText {
    std::unique_ptr<QTextLayout> Whole;
    qreal WholeWidth = 0;
    std::unique_ptr<QTextLayout> Elided;
    qreal ElidedWidth = 0;
    int ElidedFor = -1;
  };
  struct TrShapedKey {
    QString Text;
    int Font;
    bool operator==(const TrShapedKey& O) const { return Font == O.Font && Text == O.Text; }
  };
  struct TrShapedKeyHash {
    size_t operator()(const TrShapedKey& K) const { return qHash(K.Text, size_t(K.Font)); }
  };
  using TShapedTexts = std::unordered_map<TrShapedKey, TrShapedText, TrShapedKeyHash>;
  // The texts drawn lately, shaped. Every paint of the list draws every visible cell again (a
  // selection or focus change, scrolling back, coming back to a folder), and shaping a text
  // costs more than drawing its glyphs. Two generations: a text drawn again moves to the
  // newer one, and the older one is dropped when the newer is full, so the texts kept are
  // those of the last few screens and at most twice C_ShapedPerGeneration.
  static constexpr size_t C_ShapedPerGeneration = 600;
  TrShapedText& ShapedText(const QString& Text, int Font) const;
  void ForgetShapedTexts() const;
  mutable TShapedTexts FShaped, FShapedOlder;
  mutable int FShapedDpiX = 0, FShapedDpiY = 0;
};

// The message list control. It owns its rows (the Qt-free TCltSummaryTree) and mirrors the
// rows' focus and selection, columns and sort order.
class TCltSummaryTreeWidget : public QTreeView, public ICltSummaryTreeView {
  Q_OBJECT
 public:
  explicit TCltSummaryTreeWidget(QWidget* Parent = nullptr);
  ~TCltSummaryTreeWidget() override;

  TCltSummaryTree& Tree() { return *FTree; }
  TCltSummaryModel& Model() { return *FModel; }

  // Columns, widths, order and visibility from the rows' column list into the header, and the
  // sort indicator.
  void ApplyColumns();
  // The two-line decision and the column widths for the widget's width, then ApplyColumns.
  void FitColumns();
  // The header's own bytes (QHeaderView::saveState): the column stream of the layout files.
  QByteArray SaveHeaderState() const;
  bool RestoreHeaderState(const QByteArray& State);
  // The row height of one text line: the font's height plus 7.
  int LineHeight() const;
  void SetIsFiltered(bool bFiltered);

  // The header's column chooser (owned by the caller): a checkable entry per column it
  // offers; choosing one shows or hides the column and fits the columns again.
  QMenu* CreateHeaderPopup();

  // The item pop-up menu of the commands, at a screen position. None: no menu.
  static void SetItemPopupMenu(std::function<void(const QPoint& GlobalPos)> Popup);
  // The context-menu key: the menu at the left of the focused row's first cell, below the row.
  void AppsKeyDown();

  // ICltSummaryTreeView
  void StructureChanged() override;
  void ContentsChanged() override;
  void SelectionChanged() override;
  int ClientHeight() override;
  int RowHeight() override;
  int ScrollOffsetY() override;
  void SetScrollOffsetY(int Offset) override;
  void ScrollIntoView(TCltSummaryNode* Node) override;
  bool LeftButtonDown() override;
  bool HasKeyboardFocus() override;
  void ConversationViewChanged(bool bOn) override;
  bool EmptyLeftRowsLater() override;
  // Expands the rows the tree has expanded (after the model was rebuilt).
  void RestoreExpanded();

  // The drag of the selection out of the list: the ".eml" files of the selected messages,
  // written into the private temporary folder when the drop asks for them. Raised around the
  // drag so that the list pane can flag it.
  std::function<void(bool bDragging)> FOnDragging;
  // Reads the stored message bytes of a summary (the drag's file contents). None: the drag
  // offers nothing.
  std::function<std::string(const TTxnDataSummary&)> FMessageBytes;
  std::function<void()> FOnEnter;
  // The drag's data for the selection (nullptr: nothing to drag); the caller owns it. Its
  // "text/uri-list" writes the files when first asked for.
  QMimeData* MakeDragData();

 protected:
  void mousePressEvent(QMouseEvent* Event) override;
  void mouseReleaseEvent(QMouseEvent* Event) override;
  void mouseDoubleClickEvent(QMouseEvent* Event) override;
  void keyPressEvent(QKeyEvent* Event) override;
  void focusInEvent(QFocusEvent* Event) override;
  void resizeEvent(QResizeEvent* Event) override;
  void startDrag(Qt::DropActions Actions) override;
  void contextMenuEvent(QContextMenuEvent* Event) override;
  void paintEvent(QPaintEvent* Event) override;

 private:
  void ViewSelectionChanged();
  void HeaderClicked(int Section);
  void HeaderMoved();
  void HeaderResized(int Section, int Old, int New);

  std::unique_ptr<TCltSummaryTree> FTree;
  // Empties the rows of a folder left once the next one is shown (declared after the tree, so
  // it stops before the tree goes).
  QTimer FEmptyLeftRows;
  TCltSummaryModel* FModel = nullptr;
  TCltSummaryDelegate* FDelegate = nullptr;
  bool FSyncing = false;
  bool FLeftDown = false;
  bool FInExpand = false;
  bool FExpandChanged = false;
  QString FSearchText;
};
