#include "ZuC/Ui/CltSummaryTreeUi.h"

#include <fcntl.h>
#include <unistd.h>

#include <QAbstractTableModel>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QProxyStyle>
#include <QScrollBar>
#include <QStandardPaths>
#include <QStyleFactory>
#include <QTextLayout>
#include <QTimer>
#include <QUrl>
#include <QtMath>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <mutex>

#include "Lum/LumException.h"
#include "Lum/LumUtf.h"
#include "Zu/ZuConfiguration.h"
#include "ZuC/Ui/CltFolderView.h"
#include "ZuC/Ui/FormImages.h"
#include "ZuS/Db/DbData.h"

namespace {

QColor FromColorRef(uint32_t C, const QColor& System) {
  if (C & 0xFF000000u) return System;  // a system colour: the palette's
  return QColor(int(C & 0xFF), int((C >> 8) & 0xFF), int((C >> 16) & 0xFF));
}

QColor ColorOption(TLumRegIniEntry& (TZuConfiguration::*Entry)() const, const QColor& Default,
              const QColor& System = QColor()) {
  if (!Configuration) return Default;
  try {
    return FromColorRef((Configuration->*Entry)().AsColor(), System.isValid() ? System : Default);
  } catch (...) {
    return Default;
  }
}

QString Q(const std::u16string& S) {
  return QString::fromUtf16(S.data(), static_cast<qsizetype>(S.size()));
}

// The icon a column shows for a summary, or -1.
int IconOf(const TTxnDataSummary& S, TeZuSummaryColumn eColumn, int* Overlay) {
  *Overlay = 0;
  switch (eColumn) {
    case zuscImportance: return S.ImageImportance;
    case zuscStatus: *Overlay = S.ImageStatusOverlay; return S.ImageStatus;
    case zuscFlag: return S.ImageFlag;
    case zuscAttach:
      if (S.NoteId != 0) return S.ImageAttach == TDbDataSummary::C_NoImage ? 78 : 79;
      return S.ImageAttach;
    case zuscDirection: return S.ImageDirection;
    case zuscToDo: *Overlay = S.ImageActiveOverlay; return S.ImageToDo;
    case zuscKeep: return S.ImageKeep;
    case zuscCorresp: return S.ImageCorresp;
    case zuscIsFiled: return S.IsRecycled ? S.ImageIsDeleted : S.ImageIsFiled;
    default: return -1;
  }
}

// A safe file name for the drag: the subject's name, created exclusively in Folder.
std::filesystem::path CreateExclusive(const std::filesystem::path& Folder, const std::u16string& Name,
                                      int* Fd) {
  std::filesystem::path Base = std::filesystem::path(Utf16ToUtf8(Name));
  const std::string Stem = Base.stem().string(), Ext = Base.extension().string();
  for (int N = 1; N < 10000; ++N) {
    const std::filesystem::path P =
        Folder / (N == 1 ? Stem + Ext : Stem + " (" + std::to_string(N) + ")" + Ext);
    *Fd = ::open(P.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (*Fd >= 0) return P;
    if (errno != EEXIST) break;
  }
  return {};
}

// The drag's data: the ".eml" files are written only when a drop target asks for the URLs.
class TSummaryMimeData : public QMimeData {
 public:
  std::vector<const TTxnDataSummary*> Summaries;
  std::function<std::string(const TTxnDataSummary&)> Bytes;
  std::filesystem::path Folder;
  mutable QList<QUrl> Written;
  mutable bool Done = false;

  QStringList formats() const override { return {"text/uri-list"}; }
  bool hasFormat(const QString& Format) const override { return Format == "text/uri-list"; }

 protected:
  QVariant retrieveData(const QString& Format, QMetaType Type) const override {
    if (Format != "text/uri-list") return QMimeData::retrieveData(Format, Type);
    if (!Done) {
      Done = true;
      std::error_code Ec;
      std::filesystem::create_directories(Folder, Ec);
      std::filesystem::permissions(Folder, std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::replace, Ec);
      for (const TTxnDataSummary* S : Summaries) {
        int Fd = -1;
        const std::filesystem::path P = CreateExclusive(Folder, S->GetSubjectAsFileName(u".eml"), &Fd);
        if (Fd < 0) continue;
        std::string Data;
        try {
          Data = Bytes(*S);
        } catch (...) {
          // The drop fails for this file only.
        }
        size_t Off = 0;
        while (Off < Data.size()) {
          const ssize_t W = ::write(Fd, Data.data() + Off, Data.size() - Off);
          if (W <= 0) break;
          Off += size_t(W);
        }
        ::close(Fd);
        Written.push_back(QUrl::fromLocalFile(QString::fromStdString(P.string())));
      }
    }
    QVariantList L;
    for (const QUrl& U : Written) L.push_back(U);
    return L;
  }
};

// The list's own style over the application's, for two things its base style does slowly.
// (1) It draws the list's scroll bar in bands of at most C_BandLines lines. Qt's raster engine
// hands a fill of 96 lines or more to its GUI thread pool in pieces, and waking the pool costs more
// than the fill: the groove of a list's scroll bar is such a fill, painted whenever a folder switch
// changes the range. Each band is drawn into an image of its own height (every fill there stays
// below the split) and copied out; the groove's opaque fill comes first, so the pixels are those
// the style draws directly. (2) Qt's tree view asks for every cell's row panel
// (PE_PanelItemViewRow) and every row's branch indicator, and Fusion works out a handful of its
// colours for each such call before finding that a plain cell or a row without children has nothing
// to draw: 13 % of a repaint of the list. Those calls end here at once, with the same pixels.
class TSummaryListStyle : public QProxyStyle {
 public:
  static constexpr int C_BandLines = 88;
  explicit TSummaryListStyle(const QString& Key)
      : QProxyStyle(Key), FFusion(Key.compare(QLatin1String("fusion"), Qt::CaseInsensitive) == 0) {}
  void drawPrimitive(PrimitiveElement Element, const QStyleOption* Option, QPainter* Painter,
                     const QWidget* Widget) const override {
    if (FFusion && Option) {
      if (Element == PE_PanelItemViewRow) {
        const auto* Item = qstyleoption_cast<const QStyleOptionViewItem*>(Option);
        if (Item && !(Item->state & State_Selected) &&
            !(Item->features & QStyleOptionViewItem::Alternate))
          return;
      }
      if (Element == PE_IndicatorBranch && !(Option->state & State_Children)) return;
    }
    QProxyStyle::drawPrimitive(Element, Option, Painter, Widget);
  }
  void drawComplexControl(ComplexControl Control, const QStyleOptionComplex* Option, QPainter* Painter,
                          const QWidget* Widget) const override {
    const QRect R = Option->rect;
    const QPaintDevice* Device = Painter->device();
    const qreal Ratio = Device ? Device->devicePixelRatioF() : 1;
    // A band's lines in the device's pixels stay below the split; a fractional ratio would put
    // the bands' seams between pixels: drawn directly then.
    const int Lines = std::max(8, int(C_BandLines / std::max<qreal>(Ratio, 1)));
    if (Control != CC_ScrollBar || R.height() <= Lines || !Device || Ratio != std::round(Ratio) ||
        Painter->transform().type() > QTransform::TxTranslate) {
      QProxyStyle::drawComplexControl(Control, Option, Painter, Widget);
      return;
    }
    const QSize Pixels(qCeil(R.width() * Ratio), qCeil(Lines * Ratio));
    if (FBand.size() != Pixels || FBand.devicePixelRatio() != Ratio) {
      FBand = QImage(Pixels, QImage::Format_ARGB32_Premultiplied);
      FBand.setDevicePixelRatio(Ratio);
    }
    for (int Top = R.top(); Top <= R.bottom(); Top += Lines) {
      const int Height = std::min(Lines, R.bottom() + 1 - Top);
      FBand.fill(Qt::transparent);
      {
        QPainter Band(&FBand);
        Band.setRenderHints(Painter->renderHints());
        Band.setFont(Painter->font());
        Band.translate(-R.left(), -Top);
        QProxyStyle::drawComplexControl(Control, Option, &Band, Widget);
      }
      Painter->drawImage(QRectF(R.left(), Top, R.width(), Height), FBand,
                         QRectF(0, 0, R.width() * Ratio, Height * Ratio));
    }
  }

 private:
  mutable QImage FBand;
  const bool FFusion;
};

// The header's own model: the list's columns and no rows. The header follows it rather than
// the rows' model, so that showing another folder (a reset of the rows) neither measures the
// column captions again nor repaints the header. The columns are the same thirteen for the
// list's life; their order, widths and visibility live in the header's sections.
class TSummaryColumnModel : public QAbstractTableModel {
 public:
  TSummaryColumnModel(const QAbstractItemModel& Rows, QObject* Parent)
      : QAbstractTableModel(Parent), FRows(Rows) {}
  int rowCount(const QModelIndex&) const override { return 0; }
  int columnCount(const QModelIndex& Parent) const override {
    return Parent.isValid() ? 0 : FRows.columnCount();
  }
  QVariant data(const QModelIndex&, int) const override { return {}; }
  QVariant headerData(int Section, Qt::Orientation Orientation, int Role) const override {
    return FRows.headerData(Section, Orientation, Role);
  }

 private:
  const QAbstractItemModel& FRows;
};

// The list's header. The tree view lays its rows out again whenever it shows another folder
// and has its header do the same, which repaints the whole header; the header's columns (its
// own model's) have not changed then, so it only settles its geometry.
// Its size hint, which the tree view asks for whenever it lays its rows out, measures every
// shown caption again each time; it depends only on the font, the style and the sections shown.
class TSummaryHeader : public QHeaderView {
 public:
  using QHeaderView::QHeaderView;
  void doItemsLayout() override {
    if (FLaidOut && model() && count() == model()->columnCount(rootIndex())) {
      updateGeometries();
      return;
    }
    FLaidOut = true;
    QHeaderView::doItemsLayout();
  }
  QSize sizeHint() const override {
    std::vector<bool> Hidden(static_cast<size_t>(count()));
    for (int I = 0; I < count(); ++I) Hidden[static_cast<size_t>(I)] = isSectionHidden(I);
    if (!FHint.isValid() || Hidden != FHidden || style() != FStyle || !(font() == FFont) ||
        font().resolveMask() != FFont.resolveMask()) {
      FHint = QHeaderView::sizeHint();
      FHidden = std::move(Hidden);
      FStyle = style();
      FFont = font();
    }
    return FHint;
  }

 private:
  bool FLaidOut = false;
  mutable QSize FHint;
  mutable std::vector<bool> FHidden;
  mutable const QStyle* FStyle = nullptr;
  mutable QFont FFont;
};

std::mutex GSeamLock;
std::function<void(const QPoint&)> GItemPopup;

}  // namespace

// ---- Model --------------------------------------------------------------------------------------

TCltSummaryModel::TCltSummaryModel(TCltSummaryTree& Tree, QObject* Parent)
    : QAbstractItemModel(Parent), FTree(Tree) {}

// An index carries no row pointer: a root row's internal id is 0, a child's is its root's
// row + 1. Structure questions are answered from the rows as last rebuilt, so an index the view
// still holds while the tree has already freed its rows is never followed into them.
TCltSummaryNode* TCltSummaryModel::NodeOf(const QModelIndex& Index) const {
  if (!Index.isValid() || Index.model() != this) return nullptr;
  const quintptr Id = Index.internalId();
  if (Id == 0) return NodeAt(Index.row());
  const auto It = FChildren.find(static_cast<int>(Id - 1));
  if (It == FChildren.end() || Index.row() < 0 || static_cast<size_t>(Index.row()) >= It->second.size())
    return nullptr;
  return It->second[static_cast<size_t>(Index.row())];
}

QModelIndex TCltSummaryModel::index(int Row, int Column, const QModelIndex& Parent) const {
  if (Row < 0 || Column < 0 || static_cast<size_t>(Column) >= FTree.FColumns.size()) return {};
  if (!Parent.isValid())
    return static_cast<size_t>(Row) < FVisible.size() ? createIndex(Row, Column, quintptr(0)) : QModelIndex();
  if (Parent.internalId() != 0) return {};
  const auto It = FChildren.find(Parent.row());
  if (It == FChildren.end() || static_cast<size_t>(Row) >= It->second.size()) return {};
  return createIndex(Row, Column, quintptr(Parent.row() + 1));
}

QModelIndex TCltSummaryModel::parent(const QModelIndex& Child) const {
  if (!Child.isValid() || Child.internalId() == 0) return {};
  return createIndex(static_cast<int>(Child.internalId() - 1), 0, quintptr(0));
}

bool TCltSummaryModel::hasChildren(const QModelIndex& Parent) const {
  if (!Parent.isValid()) return !FVisible.empty();
  return rowCount(Parent) > 0;
}

int TCltSummaryModel::rowCount(const QModelIndex& Parent) const {
  if (!Parent.isValid()) return static_cast<int>(FVisible.size());
  if (Parent.column() != 0 || Parent.internalId() != 0) return 0;
  const auto It = FChildren.find(Parent.row());
  return It == FChildren.end() ? 0 : static_cast<int>(It->second.size());
}

int TCltSummaryModel::columnCount(const QModelIndex&) const {
  return static_cast<int>(FTree.FColumns.size());
}

int TCltSummaryModel::ShownRowOf(const TCltSummaryNode* Node) const {
  const int32_t Row = Node->ViewRow;
  return Row >= 0 && static_cast<size_t>(Row) < FVisible.size() && FVisible[static_cast<size_t>(Row)] == Node
             ? Row
             : -1;
}

QModelIndex TCltSummaryModel::IndexOf(const TCltSummaryNode* Node, int Column) const {
  if (!Node) return {};
  if (const int Row = ShownRowOf(Node); Row >= 0) return index(Row, Column);
  const auto C = FChildRowOf.find(Node);
  if (C == FChildRowOf.end()) return {};
  return createIndex(C->second.second, Column, quintptr(C->second.first + 1));
}

std::pair<int, int> TCltSummaryModel::OrderOf(const TCltSummaryNode* Node) const {
  if (!Node) return {-1, -1};
  if (const int Row = ShownRowOf(Node); Row >= 0) return {Row, -1};
  const auto C = FChildRowOf.find(Node);
  return C == FChildRowOf.end() ? std::pair<int, int>{-1, -1} : C->second;
}

TCltSummaryNode* TCltSummaryModel::NodeAt(int Row) const {
  return Row >= 0 && static_cast<size_t>(Row) < FVisible.size() ? FVisible[Row] : nullptr;
}

int TCltSummaryModel::RowOf(const TCltSummaryNode* Node) const { return Node ? ShownRowOf(Node) : -1; }

void TCltSummaryModel::EnsureInitialized(TCltSummaryNode* Node) const {
  if (!Node || Node->Initialized) return;
  FInData = true;
  try {
    FTree.TreeInitNode(Node);
  } catch (...) {
    FInData = false;
    // Shown once per failure while the tree's quota lasts; the tree swallows the rest.
    QTimer::singleShot(0, [] {});
    TLumExceptionHandler::Instance().HandleApplicationException();
    return;
  }
  FInData = false;
}

QVariant TCltSummaryModel::data(const QModelIndex& Index, int Role) const {
  TCltSummaryNode* Node = NodeOf(Index);
  if (!Node || Index.column() < 0 || static_cast<size_t>(Index.column()) >= FTree.FColumns.size())
    return {};
  if (Role == Qt::DisplayRole || Role == Qt::UserRole) {
    if (!Node->Initialized) {
      ++FInitializedByView;
      EnsureInitialized(Node);
    }
  }
  if (Role == Qt::DisplayRole)
    return Q(FTree.CellText(*Node, FTree.FColumns[static_cast<size_t>(Index.column())].Tag));
  if (Role == Qt::UserRole) return QVariant::fromValue<void*>(Node);
  return {};
}

QVariant TCltSummaryModel::headerData(int Section, Qt::Orientation Orientation, int Role) const {
  if (Orientation != Qt::Horizontal || Section < 0 ||
      static_cast<size_t>(Section) >= FTree.FColumns.size())
    return {};
  const TrCltSummaryColumn& C = FTree.FColumns[static_cast<size_t>(Section)];
  if (Role == Qt::DisplayRole) return C.Resizable ? Q(C.Caption) : QString();
  if (Role == Qt::ToolTipRole) return Q(C.Caption);
  if (Role == Qt::DecorationRole && C.Icon != 255)
    return TFormImages::Instance().ImagesSummaryCorrectDPI.Pixmap(C.Icon);
  return {};
}

Qt::ItemFlags TCltSummaryModel::flags(const QModelIndex& Index) const {
  return Index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled
                         : Qt::NoItemFlags;
}

void TCltSummaryModel::Rebuild() {
  FQueued = false;
  beginResetModel();
  FVisible.clear();
  FVisible.reserve(FTree.Rows().size());
  FChildren.clear();
  FChildRowOf.clear();
  for (const auto& N : FTree.Rows())
    if (!N->IsHidden()) {
      const int Row = static_cast<int>(FVisible.size());
      N->ViewRow = Row;
      FVisible.push_back(N.get());
      if (N->Children.empty()) continue;
      FChildren[Row] = N->Children;
      for (size_t I = 0; I < N->Children.size(); ++I) FChildRowOf[N->Children[I]] = {Row, static_cast<int>(I)};
    }
  endResetModel();
  if (FOnRebuilt) FOnRebuilt();
}

void TCltSummaryModel::StructureChanged() {
  if (!FInData) {
    Rebuild();
    return;
  }
  // Never reset the model inside data(): the view is walking it.
  if (FQueued) return;
  FQueued = true;
  QMetaObject::invokeMethod(this, [this] {
    if (!FQueued) return;
    Rebuild();
    if (auto* W = qobject_cast<TCltSummaryTreeWidget*>(QObject::parent())) W->SelectionChanged();
  }, Qt::QueuedConnection);
}

// ---- Delegate -----------------------------------------------------------------------------------

TCltSummaryDelegate::TCltSummaryDelegate(TCltSummaryTree& Tree, QObject* Parent)
    : QStyledItemDelegate(Parent), FTree(Tree) {}

QSize TCltSummaryDelegate::sizeHint(const QStyleOptionViewItem& Option, const QModelIndex& Index) const {
  const int Line = CellFont(Option.font, false, false, false).Metrics.height() + FTree.FFontSize / 2 + 3;
  // Children of a conversation keep one line in the two-line layout.
  const auto* M = qobject_cast<const TCltSummaryModel*>(Index.model());
  const TCltSummaryNode* Node = M ? M->NodeOf(Index) : nullptr;
  return QSize(50, FTree.FMultiLine && !(Node && Node->Parent) ? 2 * Line : Line);
}

int TCltSummaryDelegate::BoldTextWidth(const QFont& Base, const QString& Text) const {
  return CellFont(Base, true, false, false).Metrics.horizontalAdvance(Text);
}

const TCltSummaryDelegate::TrCellFont& TCltSummaryDelegate::CellFont(const QFont& Base, bool bBold,
                                                                     bool bItalic, bool bStrikeOut) const {
  if (FBaseFontSize != FTree.FFontSize || !(FBaseFont == Base) ||
      FBaseFont.resolveMask() != Base.resolveMask()) {
    FBaseFont = Base;
    FBaseFontSize = FTree.FFontSize;
    for (TrCellFont& C : FCellFonts) C.Made = false;
  }
  TrCellFont& C = FCellFonts[(bBold ? 1 : 0) | (bItalic ? 2 : 0) | (bStrikeOut ? 4 : 0)];
  if (!C.Made) {
    C.Font = Base;
    C.Font.setPointSize(FTree.FFontSize + 1);
    C.Font.setBold(bBold);
    C.Font.setItalic(bItalic);
    C.Font.setStrikeOut(bStrikeOut);
    C.Metrics = QFontMetrics(C.Font);
    C.Advance = 0;
    C.Made = true;
    ForgetShapedTexts();
  }
  return C;
}

namespace {

// One line of a text in a font, laid out as QPainter::drawText lays out a single line; its
// glyphs are kept for drawing it again. The caller places it (the layout is left aligned).
std::unique_ptr<QTextLayout> LayOutLine(const QString& Text, const QFont& Font,
                                        QPaintDevice* Device, qreal& Width) {
  auto Layout = std::make_unique<QTextLayout>(Text, Font, Device);
  QTextOption Option(Qt::AlignLeft | Qt::AlignVCenter);
  Option.setWrapMode(QTextOption::ManualWrap);
  Layout->setTextOption(Option);
  Layout->setCacheEnabled(true);
  Layout->beginLayout();
  QTextLine Line = Layout->createLine();
  Line.setLineWidth(1e6);
  Layout->endLayout();
  // A line separator inside the text ends the line early: such a text is not kept whole.
  if (!Line.isValid() || Line.textLength() != Text.size()) return nullptr;
  Width = Line.naturalTextWidth();
  return Layout;
}

void DrawLine(QPainter& P, const QRect& Rect, Qt::Alignment Align, const QTextLayout& Layout,
              qreal Width) {
  const QTextLine Line = Layout.lineAt(0);
  const qreal XOff = (Align & Qt::AlignRight) ? Rect.width() - Width : 0;
  const qreal YOff = (Rect.height() - Line.height()) / 2;
  Line.draw(&P, QPointF(Rect.x() + XOff - Line.x(), Rect.y() + YOff));
}

}  // namespace

void TCltSummaryDelegate::ForgetShapedTexts() const {
  FShaped.clear();
  FShapedOlder.clear();
}

TCltSummaryDelegate::TrShapedText& TCltSummaryDelegate::ShapedText(const QString& Text,
                                                                   int Font) const {
  TrShapedKey Key{Text, Font};
  if (auto It = FShaped.find(Key); It != FShaped.end()) return It->second;
  if (FShaped.size() >= C_ShapedPerGeneration) {
    FShapedOlder = std::move(FShaped);
    FShaped.clear();
  }
  TrShapedText Kept;
  if (auto It = FShapedOlder.find(Key); It != FShapedOlder.end()) {
    Kept = std::move(It->second);
    FShapedOlder.erase(It);
  }
  return FShaped.emplace(std::move(Key), std::move(Kept)).first->second;
}

void TCltSummaryDelegate::DrawCellText(QPainter& P, const QRect& Rect, Qt::Alignment Align,
                                       const QString& Text, const TrCellFont& Font) const {
  if (Text.isEmpty() || Rect.width() <= 0) return;
  // The layouts are made for the device's resolution.
  QPaintDevice* Device = P.device();
  if (Device && (Device->logicalDpiX() != FShapedDpiX || Device->logicalDpiY() != FShapedDpiY)) {
    ForgetShapedTexts();
    FShapedDpiX = Device->logicalDpiX();
    FShapedDpiY = Device->logicalDpiY();
  }
  TrShapedText& Shaped = ShapedText(Text, int(&Font - FCellFonts));
  if (Shaped.Whole && Shaped.WholeWidth <= Rect.width()) {
    DrawLine(P, Rect, Align, *Shaped.Whole, Shaped.WholeWidth);
    return;
  }
  if (Shaped.Elided && Shaped.ElidedFor == Rect.width()) {
    DrawLine(P, Rect, Align, *Shaped.Elided, Shaped.ElidedWidth);
    return;
  }
  // A text far wider than the cell by its length is elided at once (elidedText gives back a
  // text that fits as it is, so a wrong guess costs time, never a different picture). The
  // length is weighed by the advance per character of the texts this font has laid out (the
  // font's average character is narrower than a subject's, whose capitals and spaces make a
  // text that seems to fit too wide: laid out, then elided, it was shaped once more).
  const double Advance = Font.Advance > 0 ? Font.Advance : Font.Metrics.averageCharWidth();
  const bool bSurelyTooWide =
      double(Text.size()) * Advance > Rect.width() * (Font.Advance > 0 ? 1.1 : 1.25);
  if (!Shaped.Whole && !bSurelyTooWide) {
    Shaped.Whole = LayOutLine(Text, Font.Font, Device, Shaped.WholeWidth);
    if (Shaped.Whole) {
      const double PerChar = Shaped.WholeWidth / double(Text.size());
      Font.Advance = Font.Advance > 0 ? (7 * Font.Advance + PerChar) / 8 : PerChar;
      if (Shaped.WholeWidth <= Rect.width()) {
        DrawLine(P, Rect, Align, *Shaped.Whole, Shaped.WholeWidth);
        return;
      }
    }
  }
  const QString Elided = Font.Metrics.elidedText(Text, Qt::ElideRight, Rect.width());
  Shaped.Elided = LayOutLine(Elided, Font.Font, Device, Shaped.ElidedWidth);
  Shaped.ElidedFor = Rect.width();
  if (Shaped.Elided) {
    DrawLine(P, Rect, Align, *Shaped.Elided, Shaped.ElidedWidth);
    return;
  }
  // A text with a line separator: as QPainter draws it.
  P.setFont(Font.Font);
  P.drawText(Rect, Align, Elided);
}

void TCltSummaryDelegate::paint(QPainter* P, const QStyleOptionViewItem& Option,
                                const QModelIndex& Index) const {
  try {
    auto* Node = static_cast<TCltSummaryNode*>(Index.data(Qt::UserRole).value<void*>());
    const QRect R = Option.rect;
    const QPalette& Pal = Option.palette;
    TTxnDataSummary* S = Node ? Node->Data.Summary : nullptr;
    // The viewport fills itself with its base colour before the rows are drawn; a cell of
    // that colour needs no fill of its own there (elsewhere, as in a drag's picture, it does).
    auto FillBack = [&](const QColor& Colour) {
      const auto* View = qobject_cast<const QAbstractItemView*>(parent());
      const QWidget* Viewport = View ? View->viewport() : nullptr;
      if (Viewport && P->device() == Viewport && Viewport->autoFillBackground()) {
        const QBrush& Base = Viewport->palette().brush(Viewport->backgroundRole());
        if (Base.style() == Qt::SolidPattern && Base.color() == Colour) return;
      }
      P->fillRect(R, Colour);
    };
    if (!S) {
      FillBack(Pal.base().color());
      return;
    }
    const bool bSelected = Option.state & QStyle::State_Selected;
    const bool bFocus = FHasFocus ? FHasFocus() : (Option.state & QStyle::State_HasFocus);
    QColor Back = FTree.FIsFiltered
                      ? ColorOption(&TZuConfiguration::FormatFilterBackgroundColor, QColor(227, 237, 249))
                      : Pal.base().color();
    if (bSelected) Back = bFocus ? QColor(167, 205, 240) : QColor(197, 206, 216);
    FillBack(Back);

    const TeZuSummaryColumn Tag = FTree.FColumns[static_cast<size_t>(Index.column())].Tag;
    int Overlay = 0;
    const int Icon = IconOf(*S, Tag, &Overlay);
    const TrCellFont& Font =
        CellFont(Option.font, S->IsUnread, S->Submitted, S->RemoteDelete == mdoRemoteDeleteMarked);
    const QFontMetrics& M = Font.Metrics;
    const int Line = M.height() + FTree.FFontSize / 2 + 3;
    const QRect Cell = R.adjusted(0, 2, 0, 0);
    if (Node == FTree.Focused() && bFocus) {
      // The focused row's rectangle while the list has the keyboard focus.
      P->save();
      P->setPen(QPen(Pal.text().color(), 1, Qt::DotLine));
      P->drawLine(R.topLeft(), R.topRight());
      P->drawLine(R.bottomLeft(), R.bottomRight());
      P->restore();
    }
    if (Icon >= 0) {
      if (Icon != TDbDataSummary::C_NoImage) {
        const QPoint At(Cell.left() + (Tag == zuscStatus ? 2 : 0), Cell.top());
        TFormImages::Instance().ImagesSummaryCorrectDPI.Draw(*P, At, Icon, Overlay);
      }
      return;
    }

    QColor Text = ColorOption(&TZuConfiguration::FormatSentColor, Pal.text().color(), Pal.text().color());
    if (S->Direction == mdoDirectionReceive) {
      Text = ColorOption(&TZuConfiguration::FormatReceivedColor, Qt::blue);
      if (S->Color || TCltSummaryTree::FolderHasMessageColor(*S)) Text = Qt::red;
      if (S->ToDo == mdoDoLater) Text = ColorOption(&TZuConfiguration::FormatSnoozeColor, QColor(255, 117, 51));
      else if (S->ToDo == mdoDoLaterFinished)
        Text = ColorOption(&TZuConfiguration::FormatSnoozeExpireColor, QColor(0, 128, 0));
    }
    QString T = Q(FTree.CellText(*Node, Tag));
    if (Tag == zuscFolderName) {
      std::u16string Store, Path;
      TCltSummaryTree::FolderNameParts(*S, Store, Path);
      T = Q(TCltSummaryTree::FitFolderName(Store, Path, Cell.width(), [&M](const std::u16string& X) {
        return M.horizontalAdvance(Q(X));
      }));
    }
    P->setPen(Text);
    // A conversation's members stand indented under its row's names.
    const int Indent = Node->Parent && Tag == zuscName ? 14 : 0;
    const QRect TextRect(Cell.left() + 4 + Indent, Cell.top(), std::max(0, Cell.width() - 8 - Indent),
                         Line - 2);
    const Qt::Alignment Align = (Tag == zuscSize ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter;
    DrawCellText(*P, TextRect, Align, T, Font);
    if (FTree.FMultiLine && Tag == zuscName && !Node->Parent) {
      // The subject goes under the names in two-line rows (a conversation's members keep one
      // line: see sizeHint).
      P->setPen(bSelected ? Text : QColor(Qt::gray));
      const QRect Second = TextRect.translated(0, M.height() + 4);
      DrawCellText(*P, Second, Qt::AlignLeft | Qt::AlignVCenter, Q(FTree.CellText(*Node, zuscSubject)),
                   CellFont(Option.font, false, S->Submitted, S->RemoteDelete == mdoRemoteDeleteMarked));
    }
  } catch (...) {
    // A failed cell stays as far as it was drawn.
  }
}

// ---- Widget -------------------------------------------------------------------------------------

TCltSummaryTreeWidget::TCltSummaryTreeWidget(QWidget* Parent)
    : QTreeView(Parent), FTree(std::make_unique<TCltSummaryTree>()) {
  FTree->Initialize();
  FTree->SetView(this);
  // Long enough for the next folder's first screen to be painted first.
  FEmptyLeftRows.setSingleShot(true);
  FEmptyLeftRows.setInterval(200);
  connect(&FEmptyLeftRows, &QTimer::timeout, this, [this] { FTree->EmptyLeftRows(); });
  // The list's own style for its rows and its scroll bar (the widget owns it), over a style of
  // the application's kind: one the style factory cannot make is left to draw them itself.
  if (QStyleFactory::keys().contains(QApplication::style()->name(), Qt::CaseInsensitive)) {
    auto* Style = new TSummaryListStyle(QApplication::style()->name());
    Style->setParent(this);
    verticalScrollBar()->setStyle(Style);
    setStyle(Style);
  }
  FModel = new TCltSummaryModel(*FTree, this);
  FDelegate = new TCltSummaryDelegate(*FTree, this);
  FDelegate->FHasFocus = [this] { return hasFocus(); };
  setHeader(new TSummaryHeader(Qt::Horizontal, this));
  setModel(FModel);
  header()->setModel(new TSummaryColumnModel(*FModel, this));
  setItemDelegate(FDelegate);
  setRootIsDecorated(false);
  setUniformRowHeights(true);
  setAllColumnsShowFocus(true);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setDragEnabled(true);
  setDragDropMode(QAbstractItemView::DragOnly);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSortingEnabled(false);
  setFrameShape(QFrame::NoFrame);
  QFont F = font();
  F.setFamily("Tahoma");
  F.setPointSize(FTree->FFontSize + 1);
  setFont(F);
  header()->setMinimumSectionSize(8);
  header()->setSectionsMovable(true);
  header()->setSectionsClickable(true);
  header()->setSortIndicatorShown(true);
  header()->setStretchLastSection(false);
  header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  connect(header(), &QHeaderView::sectionClicked, this, &TCltSummaryTreeWidget::HeaderClicked);
  header()->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(header(), &QHeaderView::customContextMenuRequested, this, [this](const QPoint& At) {
    std::unique_ptr<QMenu> Menu(CreateHeaderPopup());
    Menu->exec(header()->mapToGlobal(At));
  });
  FTree->FOnFocusMessage = [this] {
    QMetaObject::invokeMethod(this, [this] {
      if (!qobject_cast<QLineEdit*>(QApplication::focusWidget())) setFocus(Qt::OtherFocusReason);
    }, Qt::QueuedConnection);
  };
  connect(header(), &QHeaderView::sectionMoved, this, [this] { HeaderMoved(); });
  connect(header(), &QHeaderView::sectionResized, this, &TCltSummaryTreeWidget::HeaderResized);
  connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this] { ViewSelectionChanged(); });
  connect(selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this] { ViewSelectionChanged(); });
  FModel->FOnRebuilt = [this] {
    RestoreExpanded();
    // The rows' layout, and with it the scroll bar's range and the header, settled now rather
    // than from inside the next paint: laid out there, they ask for a second paint of the
    // viewport, the scroll bar and the header once the first is done.
    executeDelayedItemsLayout();
  };
  connect(this, &QTreeView::expanded, this, [this](const QModelIndex& I) {
    if (FSyncing) return;
    FInExpand = true;
    FExpandChanged = false;
    try {
      FTree->TreeExpanding(FModel->NodeOf(I));
    } catch (...) {
      TLumExceptionHandler::Instance().HandleApplicationException();
    }
    FInExpand = false;
    // Before anything paints: a child whose message is gone was freed by the expand.
    if (FExpandChanged) {
      FExpandChanged = false;
      FModel->Rebuild();
      SelectionChanged();
    }
  });
  connect(this, &QTreeView::collapsed, this, [this](const QModelIndex& I) {
    if (FSyncing) return;
    FTree->TreeCollapsing(FModel->NodeOf(I));
  });
  if (FTree->GetConversationView()) ConversationViewChanged(FTree->IsConversationView());
  ApplyColumns();
}

TCltSummaryTreeWidget::~TCltSummaryTreeWidget() {
  FTree->SetView(nullptr);
  // The model and delegate refer to the rows: they go first.
  setModel(nullptr);
  delete FModel;
  FModel = nullptr;
}

int TCltSummaryTreeWidget::LineHeight() const {
  return QFontMetrics(font()).height() + FTree->FFontSize / 2 + 3;
}

void TCltSummaryTreeWidget::ApplyColumns() {
  FSyncing = true;
  QHeaderView* H = header();
  for (size_t I = 0; I < FTree->FColumns.size(); ++I) {
    const TrCltSummaryColumn& C = FTree->FColumns[I];
    const int Logical = static_cast<int>(I);
    H->setSectionHidden(Logical, !C.Visible);
    H->resizeSection(Logical, C.Width);
    H->setSectionResizeMode(Logical, C.Resizable ? QHeaderView::Interactive : QHeaderView::Fixed);
  }
  for (TrCltSummaryColumn* C : FTree->ColumnsInOrder()) {
    const int Logical = static_cast<int>(C - FTree->FColumns.data());
    const int From = H->visualIndex(Logical);
    if (From != C->Position && C->Position < H->count()) H->moveSection(From, C->Position);
  }
  int SortSection = -1;
  for (size_t I = 0; I < FTree->FColumns.size(); ++I)
    if (FTree->FColumns[I].Tag == FTree->FSortColumn) SortSection = static_cast<int>(I);
  H->setSortIndicator(SortSection,
                      FTree->FSortDirection == zuSortAscending ? Qt::AscendingOrder : Qt::DescendingOrder);
  FSyncing = false;
}

void TCltSummaryTreeWidget::FitColumns() {
  const bool bWasMulti = FTree->FMultiLine;
  int Widest = 0;
  for (const std::u16string& Sample : FTree->DateTimeSamples())
    Widest = std::max(Widest, FDelegate->BoldTextWidth(font(), Q(Sample)));
  // The cell's text margins (4 pixels each side) and one for rounding.
  FTree->SetDateTimeMinWidth(Widest + 9);
  FTree->ResizeColumns(width() - 2 * frameWidth(), style()->pixelMetric(QStyle::PM_ScrollBarExtent));
  ApplyColumns();
  if (bWasMulti != FTree->FMultiLine) doItemsLayout();
}

QByteArray TCltSummaryTreeWidget::SaveHeaderState() const { return header()->saveState(); }

bool TCltSummaryTreeWidget::RestoreHeaderState(const QByteArray& State) {
  if (!header()->restoreState(State)) return false;
  HeaderMoved();
  for (int I = 0; I < header()->count(); ++I) {
    FTree->FColumns[static_cast<size_t>(I)].Width = header()->sectionSize(I);
    FTree->FColumns[static_cast<size_t>(I)].Visible = !header()->isSectionHidden(I);
  }
  // The bytes may come from a list of another width: two-line rows show the subject under the
  // name, so the Subject column stays hidden while the list has them.
  if (FTree->FMultiLine) {
    FTree->SetMultiLine(true);
    ApplyColumns();
  }
  return true;
}

void TCltSummaryTreeWidget::SetIsFiltered(bool bFiltered) {
  FTree->FIsFiltered = bFiltered;
  viewport()->update();
}

void TCltSummaryTreeWidget::HeaderClicked(int Section) {
  if (Section < 0 || static_cast<size_t>(Section) >= FTree->FColumns.size()) return;
  const TrCltSummaryColumn& C = FTree->FColumns[static_cast<size_t>(Section)];
  if (!C.Clickable) {
    ApplyColumns();
    return;
  }
  QApplication::setOverrideCursor(Qt::WaitCursor);
  try {
    FTree->TreeHeaderClick(C.Tag, QApplication::mouseButtons() != Qt::RightButton);
  } catch (...) {
    QApplication::restoreOverrideCursor();
    ApplyColumns();
    TLumExceptionHandler::Instance().HandleApplicationException();
    return;
  }
  QApplication::restoreOverrideCursor();
  ApplyColumns();
}

void TCltSummaryTreeWidget::HeaderMoved() {
  if (FSyncing) return;
  for (int I = 0; I < header()->count(); ++I)
    FTree->FColumns[static_cast<size_t>(I)].Position = header()->visualIndex(I);
}

void TCltSummaryTreeWidget::HeaderResized(int Section, int, int New) {
  if (FSyncing || Section < 0 || static_cast<size_t>(Section) >= FTree->FColumns.size()) return;
  FTree->FColumns[static_cast<size_t>(Section)].Width = New;
}

void TCltSummaryTreeWidget::StructureChanged() {
  // Inside an expand the rows are rebuilt once it is done.
  if (FInExpand) {
    FExpandChanged = true;
    return;
  }
  FModel->StructureChanged();
  SelectionChanged();
}

void TCltSummaryTreeWidget::RestoreExpanded() {
  const bool bWas = FSyncing;
  FSyncing = true;
  for (const auto& N : FTree->Rows())
    if (N->Expanded && !N->Children.empty()) {
      const QModelIndex I = FModel->IndexOf(N.get());
      if (I.isValid()) setExpanded(I, true);
    }
  FSyncing = bWas;
}

void TCltSummaryTreeWidget::ConversationViewChanged(bool bOn) {
  setRootIsDecorated(bOn);
  setItemsExpandable(bOn);
  // Children are one line high in the two-line layout: rows differ in height.
  setUniformRowHeights(!bOn);
  if (TrCltSummaryColumn* C = FTree->FindColumn(zuscConversation)) C->Visible = bOn;
  FitColumns();
  // Back to the folder's item count once conversations are no longer counted.
  if (!bOn && (FTree->FActiveTree || !FTree->FIsTree2)) TCltFolderView::ShowFolderCount();
}

void TCltSummaryTreeWidget::ContentsChanged() { viewport()->update(); }

bool TCltSummaryTreeWidget::EmptyLeftRowsLater() {
  FEmptyLeftRows.start();
  return true;
}

void TCltSummaryTreeWidget::SelectionChanged() {
  if (FSyncing) return;
  FSyncing = true;
  QItemSelection Sel;
  for (TCltSummaryNode* N : FTree->Selection()) {
    const QModelIndex First = FModel->IndexOf(N);
    if (First.isValid()) Sel.select(First, FModel->IndexOf(N, FModel->columnCount() - 1));
  }
  selectionModel()->setCurrentIndex(FModel->IndexOf(FTree->Focused()), QItemSelectionModel::NoUpdate);
  selectionModel()->select(Sel, QItemSelectionModel::ClearAndSelect);
  FSyncing = false;
  viewport()->update();
}

void TCltSummaryTreeWidget::ViewSelectionChanged() {
  if (FSyncing) return;
  FSyncing = true;
  std::vector<TCltSummaryNode*> Nodes;
  for (const QModelIndex& I : selectionModel()->selectedRows())
    if (TCltSummaryNode* N = FModel->NodeOf(I)) Nodes.push_back(N);
  std::sort(Nodes.begin(), Nodes.end(), [this](auto* A, auto* B) {
    return FModel->OrderOf(A) < FModel->OrderOf(B);
  });
  FTree->SetSelection(Nodes);
  TCltSummaryNode* Current = FModel->NodeOf(selectionModel()->currentIndex());
  FSyncing = false;
  if (Current != FTree->Focused()) {
    if (Current) FModel->EnsureInitialized(Current);
    FSyncing = true;
    FTree->SetFocusedNode(Current, false);
    FSyncing = false;
  }
}

int TCltSummaryTreeWidget::ClientHeight() { return viewport()->height(); }
int TCltSummaryTreeWidget::RowHeight() { return LineHeight(); }
int TCltSummaryTreeWidget::ScrollOffsetY() { return verticalScrollBar()->value(); }
void TCltSummaryTreeWidget::SetScrollOffsetY(int Offset) { verticalScrollBar()->setValue(Offset); }

void TCltSummaryTreeWidget::ScrollIntoView(TCltSummaryNode* Node) {
  const QModelIndex I = FModel->IndexOf(Node);
  if (I.isValid()) scrollTo(I, QAbstractItemView::EnsureVisible);
}

bool TCltSummaryTreeWidget::LeftButtonDown() { return FLeftDown; }
bool TCltSummaryTreeWidget::HasKeyboardFocus() { return hasFocus(); }

void TCltSummaryTreeWidget::mousePressEvent(QMouseEvent* Event) {
  FLeftDown = Event->button() == Qt::LeftButton;
  QTreeView::mousePressEvent(Event);
}

void TCltSummaryTreeWidget::mouseReleaseEvent(QMouseEvent* Event) {
  QTreeView::mouseReleaseEvent(Event);
  const bool bWasLeft = FLeftDown;
  FLeftDown = false;
  if (bWasLeft && indexAt(Event->position().toPoint()).isValid()) FTree->TreeClick();
}

void TCltSummaryTreeWidget::mouseDoubleClickEvent(QMouseEvent* Event) {
  QTreeView::mouseDoubleClickEvent(Event);
  if (indexAt(Event->position().toPoint()).isValid() && FTree->FOnDblClick) FTree->FOnDblClick();
}

void TCltSummaryTreeWidget::keyPressEvent(QKeyEvent* Event) {
  const QString T = Event->text();
  if (!T.isEmpty() && T[0].isPrint() && !(Event->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
    // Typing finds a row while the list is sorted by a text column.
    FSearchText += T;
    const std::u16string Typed(reinterpret_cast<const char16_t*>(FSearchText.utf16()),
                               static_cast<size_t>(FSearchText.size()));
    if (TCltSummaryNode* N = FTree->IncrementalSearch(Typed, FTree->Focused())) {
      FTree->FocusNode(N);
    } else if (FSearchText.size() > 1) {
      FSearchText = T;
    }
    QTimer::singleShot(1000, this, [this] { FSearchText.clear(); });
    return;
  }
  QTreeView::keyPressEvent(Event);
}

void TCltSummaryTreeWidget::focusInEvent(QFocusEvent* Event) {
  QTreeView::focusInEvent(Event);
  if (FOnEnter) FOnEnter();
}

void TCltSummaryTreeWidget::resizeEvent(QResizeEvent* Event) {
  QTreeView::resizeEvent(Event);
  if (FTree->Focused()) ScrollIntoView(FTree->Focused());
}

QMimeData* TCltSummaryTreeWidget::MakeDragData() {
  if (FTree->Selection().empty() || !FMessageBytes) return nullptr;
  auto* Data = new TSummaryMimeData;
  for (TCltSummaryNode* N : FTree->Selection())
    if (N->Data.Summary) Data->Summaries.push_back(N->Data.Summary);
  Data->Bytes = FMessageBytes;
  const QString Temp = QStandardPaths::writableLocation(QStandardPaths::TempLocation);
  Data->Folder = std::filesystem::path(Temp.toStdString()) /
                 ("kepfind-drag-" + std::to_string(::getuid()));
  return Data;
}

void TCltSummaryTreeWidget::startDrag(Qt::DropActions) {
  QMimeData* Data = MakeDragData();
  if (!Data) return;
  auto* Drag = new QDrag(this);
  Drag->setMimeData(Data);
  if (FOnDragging) FOnDragging(true);
  try {
    Drag->exec(Qt::CopyAction);
  } catch (...) {
    if (FOnDragging) FOnDragging(false);
    throw;
  }
  if (FOnDragging) FOnDragging(false);
}

void TCltSummaryTreeWidget::SetItemPopupMenu(std::function<void(const QPoint&)> Popup) {
  std::lock_guard<std::mutex> G(GSeamLock);
  GItemPopup = std::move(Popup);
}

namespace {
void ShowItemPopup(const QPoint& At) {
  std::function<void(const QPoint&)> Popup;
  {
    std::lock_guard<std::mutex> G(GSeamLock);
    Popup = GItemPopup;
  }
  if (Popup) Popup(At);
}
}  // namespace

void TCltSummaryTreeWidget::paintEvent(QPaintEvent* Event) {
  QTreeView::paintEvent(Event);
  // In conversation view the status panel counts conversations, not the folder's items, once
  // every row is read; the second pane leaves it to the active list.
  if (FTree->IsConversationView() && FTree->FAllShortcutsRead && (FTree->FActiveTree || !FTree->FIsTree2)) {
    int32_t Roots = 0, Rows = 0;
    FTree->ConversationCounts(Roots, Rows);
    TCltFolderView::ShowListCounts(Roots, Rows);
  }
}

void TCltSummaryTreeWidget::contextMenuEvent(QContextMenuEvent* Event) {
  // The item menu for a click on a row; never the parent's menu.
  if (Event->reason() == QContextMenuEvent::Keyboard) AppsKeyDown();
  else if (indexAt(Event->pos()).isValid()) ShowItemPopup(Event->globalPos());
  Event->accept();
}

void TCltSummaryTreeWidget::AppsKeyDown() {
  const QModelIndex I = FModel->IndexOf(FTree->Focused(), header()->logicalIndex(0));
  if (!I.isValid()) return;
  const QRect R = visualRect(I);
  ShowItemPopup(viewport()->mapToGlobal(QPoint(R.left(), R.bottom() + 1)));
}

QMenu* TCltSummaryTreeWidget::CreateHeaderPopup() {
  auto* Menu = new QMenu(this);
  Menu->setObjectName("HeaderPopup");
  for (const TrCltHeaderPopupEntry& E : FTree->HeaderPopupEntries()) {
    QAction* A = Menu->addAction(Q(E.Caption));
    A->setCheckable(true);
    A->setChecked(E.Checked);
    A->setEnabled(E.Enabled);
    A->setData(int(E.Tag));
    connect(A, &QAction::triggered, this, [this, Tag = E.Tag](bool bChecked) {
      if (TrCltSummaryColumn* C = FTree->FindColumn(Tag)) C->Visible = bChecked;
      FitColumns();
    });
  }
  return Menu;
}
