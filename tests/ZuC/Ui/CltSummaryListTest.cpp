// The message list pane on screen: the view reads only the rows it paints, one-line and
// two-line pictures, the header bytes, the drag of messages out of the list, the drag flag
// that workers read, the frame's resizes, and the accessors while the catalog closes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLineEdit>
#include <QMainWindow>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QStyleOptionSlider>
#include <QUrl>
#include <QtMath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "Lum/LumDialogScript.h"
#include "Lum/LumUtf.h"
#include "ZuC/CltConversationList.h"
#include "ZuC/CltFolder.h"
#include "ZuC/CltFolderDropMenu.h"
#include "ZuC/CltGlobal.h"
#include "ZuC/CltTaskManager.h"
#include "ZuC/Ui/CltFolderDropMenuUi.h"
#include "ZuC/Ui/CltSummaryList.h"
#include "ZuC/Ui/FormImages.h"
#include "ZuC/Ui/ZuCUi.h"
#include "ZuS/Srv/ZuEvent.h"
#include "tests/ZuC/CltContentSupport.h"
#include "tests/ZuC/CltSummaryTreeSupport.h"

namespace {

std::filesystem::path PictureDir() { return KEPFIND_TEST_PICTURE_DIR; }

void SavePng(QWidget& W, const char* Name) {
  W.grab().save(QString::fromStdString((PictureDir() / Name).string()));
}

// Lets the event loop run a while, so that pending timers fire.
void RunEvents(int Ms) {
  QElapsedTimer T;
  T.start();
  while (T.elapsed() < Ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Runs the event loop until Done holds (false after a limit that only a timer that never fires
// reaches: a loaded machine takes longer, never fails), then lets the events it posted (layouts,
// paints) be handled.
bool SumListRunUntil(const std::function<bool()>& Done) {
  QElapsedTimer T;
  T.start();
  while (!Done() && T.elapsed() < 60000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  for (int I = 0; I < 5; ++I) QCoreApplication::processEvents();
  return Done();
}

// Counts the paint events of the widgets it watches.
class TPaintCounter : public QObject {
 public:
  std::map<QObject*, int> Paints;
  void Watch(QObject* O) {
    Paints[O] = 0;
    O->installEventFilter(this);
  }
  bool eventFilter(QObject* Watched, QEvent* Event) override {
    if (Event->type() == QEvent::Paint) ++Paints[Watched];
    return false;
  }
};

// A paint device whose engine only records how tall (in device lines) each drawing operation
// is: what would reach Qt's raster engine as one fill.
class TTallestDrawDevice : public QPaintDevice {
 public:
  TTallestDrawDevice(int W, int H) : FEngine(this), FWidth(W), FHeight(H) {}
  QPaintEngine* paintEngine() const override { return &FEngine; }
  int Tallest() const { return FEngine.Tallest; }
  int Operations() const { return FEngine.Operations; }

 protected:
  int metric(PaintDeviceMetric M) const override {
    switch (M) {
      case PdmWidth: return FWidth;
      case PdmHeight: return FHeight;
      case PdmDepth: return 32;
      case PdmDpiX: case PdmDpiY: case PdmPhysicalDpiX: case PdmPhysicalDpiY: return 96;
      case PdmDevicePixelRatio: return 1;
      case PdmDevicePixelRatioScaled: return int(devicePixelRatioFScale());
      default: return QPaintDevice::metric(M);
    }
  }

 private:
  class TEngine : public QPaintEngine {
   public:
    explicit TEngine(TTallestDrawDevice*) : QPaintEngine(AllFeatures) {}
    int Tallest = 0;
    int Operations = 0;
    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    Type type() const override { return User; }
    void updateState(const QPaintEngineState& State) override {
      if (State.state() & DirtyTransform) FTransform = State.transform();
    }
    void drawRects(const QRectF* Rects, int Count) override {
      for (int I = 0; I < Count; ++I) Note(Rects[I]);
    }
    void drawRects(const QRect* Rects, int Count) override {
      for (int I = 0; I < Count; ++I) Note(QRectF(Rects[I]));
    }
    void drawLines(const QLineF* Lines, int Count) override {
      for (int I = 0; I < Count; ++I) Note(QRectF(Lines[I].p1(), Lines[I].p2()).normalized());
    }
    void drawLines(const QLine* Lines, int Count) override {
      for (int I = 0; I < Count; ++I) Note(QRectF(QPointF(Lines[I].p1()), QPointF(Lines[I].p2())).normalized());
    }
    void drawPath(const QPainterPath& Path) override { Note(Path.boundingRect()); }
    void drawPolygon(const QPointF* Points, int Count, PolygonDrawMode) override {
      Note(QPolygonF(QList<QPointF>(Points, Points + Count)).boundingRect());
    }
    void drawPolygon(const QPoint* Points, int Count, PolygonDrawMode) override {
      Note(QPolygonF(QPolygon(QList<QPoint>(Points, Points + Count))).boundingRect());
    }
    void drawPixmap(const QRectF& R, const QPixmap&, const QRectF&) override { Note(R); }
    void drawImage(const QRectF& R, const QImage&, const QRectF&, Qt::ImageConversionFlags) override { Note(R); }
    void drawTiledPixmap(const QRectF& R, const QPixmap&, const QPointF&) override { Note(R); }
    void drawTextItem(const QPointF& At, const QTextItem&) override { Note(QRectF(At, QSizeF(1, 1))); }

   private:
    void Note(const QRectF& R) {
      ++Operations;
      Tallest = std::max(Tallest, qCeil(FTransform.mapRect(R).height()));
    }
    QTransform FTransform;
  };
  mutable TEngine FEngine;
  int FWidth, FHeight;
};

std::string ReadAll(const std::filesystem::path& P) {
  std::ifstream In(P, std::ios::binary);
  std::stringstream S;
  S << In.rdbuf();
  return S.str();
}

class TCltSummaryListTest : public TCltSummaryTreeFixture {
 protected:
  void SetUp() override {
    TCltSummaryTreeFixture::SetUp();
    bKEPClosingDown = false;
    bCatalogClosing = false;
    InitializeZuCUi();
    ReadSession = MainSession = FSession;
    TCltSummaryList::SetMessageBytesReader([](const TTxnDataSummary& S) {
      return "Message-Id: <" + std::to_string(S.ShortcutCid.MessageId) + "@test>\r\nSubject: " +
             Utf16ToUtf8(std::u16string(S.pcwSubject, S.SubjectLength)) + "\r\n\r\nBody\r\n";
    });
  }
  void TearDown() override {
    FList.reset();
    TCltSummaryList::SetMessageBytesReader(nullptr);
    ReadSession = MainSession = nullptr;
    bCatalogClosing = false;
    FinalizeZuCUi();
    TCltSummaryTreeFixture::TearDown();
  }

  std::vector<TrTestMessage> Mail(int n) {
    static const char16_t* Subjects[] = {u"Quarterly report", u"Re: lunch on Friday?",
                                         u"Invoice 2291", u"Holiday photos", u"Build failed",
                                         u"Welcome aboard"};
    std::vector<TrTestMessage> M(static_cast<size_t>(n));
    for (int I = 0; I < n; ++I) {
      M[I].Time = TestTime(I * 37);
      M[I].Subject = std::u16string(Subjects[I % 6]) + u" " + Utf8ToUtf16(std::to_string(I));
      M[I].Unread = I % 4 == 0;
      M[I].Importance = I % 7 == 0 ? mdoImportanceHigh : mdoImportanceNormal;
      static const char16_t* Names[] = {u"Ann Orr", u"Bob Stein", u"Carla Diaz", u"Dev Team"};
      M[I].Names = Names[I % 4];
    }
    return M;
  }

  TCltSummaryList& List() {
    if (!FList) {
      std::unique_ptr<TCltList> L = TCltList::CreateList(&FControl);
      FList.reset(static_cast<TCltSummaryList*>(L.release()));
    }
    return *FList;
  }

  TFakeDockingControl FControl{cltPaneList, cltContentList, u"List"};
  std::unique_ptr<TCltSummaryList> FList;
};

TEST_F(TCltSummaryListTest, TheViewReadsOnlyTheRowsItPaints) {
  const int32_t F = MakeFolder(u"Inbox", Mail(5000));
  QWidget* W = List().Widget();
  W->resize(900, 500);
  W->show();
  List().TreeWidget()->Tree().SetReader(&FReader);
  List().InternalRefresh(nullptr, Folder(F), cltImmediateRefresh, false);
  QApplication::processEvents();
  W->grab();
  QApplication::processEvents();
  EXPECT_EQ(FReader.ShortcutsRead.size(), 5000u);
  for (const auto& [Id, Times] : FReader.ShortcutsRead) ASSERT_EQ(Times, 1) << Id;
  const size_t Read = FReader.SummariesRead.size();
  EXPECT_GT(Read, 0u);
  EXPECT_LT(Read, 120u) << "the first screen's runs, not the folder";
  EXPECT_LT(List().TreeWidget()->Model().InitializedByView(), 100);
  // The reading pane gets the focused row.
  TCltSummaryList::TrFocusedMessage M;
  ASSERT_TRUE(List().GetFocusedMessage(M));
  EXPECT_EQ(M.MessageCid.FolderId, F);
  EXPECT_NE(M.MessageCid.MessageId, 0);
}

// Switching folders reuses the rows of the one left; the view must find every shown row where
// it stands, also after a summary run sorted rows that share a quarter-hour key by their exact
// times (filed here in the opposite order) and after going back to the first folder.
TEST_F(TCltSummaryListTest, EveryShownRowIsFoundWhereItStandsAcrossFolderSwitches) {
  std::vector<TrTestMessage> Crowded = Mail(400);
  for (size_t I = 0; I < Crowded.size(); ++I)
    Crowded[I].Time = TestTime(double(I / 10) * 15 + double(9 - I % 10));  // 10 a quarter hour
  const int32_t A = MakeFolder(u"Inbox", Crowded);
  const int32_t B = MakeFolder(u"Other", Mail(40));
  QWidget* W = List().Widget();
  W->resize(900, 500);
  W->show();
  TCltSummaryTreeWidget& View = *List().TreeWidget();
  auto CheckRows = [&](const char* What) {
    const TCltSummaryModel& M = View.Model();
    int Shown = 0, WithSummary = 0;
    for (const auto& N : View.Tree().Rows()) {
      if (N->IsHidden()) continue;
      const QModelIndex I = M.IndexOf(N.get());
      ASSERT_TRUE(I.isValid()) << What << ": row " << Shown;
      EXPECT_EQ(I.row(), Shown) << What;
      EXPECT_EQ(M.NodeOf(I), N.get()) << What;
      EXPECT_EQ(M.RowOf(N.get()), Shown) << What;
      if (N->Data.Summary) {
        ++WithSummary;
        EXPECT_EQ(N->Data.Summary->ShortcutCid.MessageId, N->Data.MessageId) << What;
      }
      ++Shown;
    }
    EXPECT_GT(WithSummary, 10) << What << ": the first screen was read";
    // The focused row is the view's current row.
    if (View.Tree().Focused()) {
      EXPECT_EQ(View.currentIndex().row(), M.RowOf(View.Tree().Focused())) << What;
    }
  };
  auto Show = [&](int32_t F) {
    List().InternalRefresh(nullptr, Folder(F), cltImmediateRefresh, false);
    QApplication::processEvents();
    W->grab();
    QApplication::processEvents();
  };
  Show(A);
  CheckRows("first folder");
  // Rows of one quarter hour come newest first, though filed oldest first.
  const auto& Rows = View.Tree().Rows();
  ASSERT_TRUE(Rows[0]->Data.Summary && Rows[1]->Data.Summary);
  EXPECT_GT(Rows[0]->Data.Summary->MessageDateTime, Rows[1]->Data.Summary->MessageDateTime);
  Show(B);
  CheckRows("second folder");
  Show(A);
  CheckRows("first folder again");
  View.Tree().FocusNode(View.Tree().Rows()[5].get());
  QApplication::processEvents();
  EXPECT_EQ(View.currentIndex().row(), 5);
}

// The list keeps its texts shaped between paints: a cell drawn again at another width, in
// another font or with another text looks as a delegate that keeps nothing draws it.
TEST_F(TCltSummaryListTest, ACellDrawnAgainLooksAsIfDrawnAfresh) {
  const int32_t F = MakeFolder(u"Inbox", Mail(8));
  TCltSummaryTreeWidget* View = List().TreeWidget();
  List().Widget()->resize(1000, 300);
  List().Widget()->show();
  List().InternalRefresh(nullptr, Folder(F), cltImmediateRefresh, false);
  QApplication::processEvents();
  auto* Kept = qobject_cast<TCltSummaryDelegate*>(View->itemDelegate());
  ASSERT_TRUE(Kept);
  const int Subject =
      static_cast<int>(View->Tree().FindColumn(zuscSubject) - View->Tree().FColumns.data());
  auto Paint = [&](QAbstractItemDelegate& D, int Row, int Width) {
    QImage Image(Width, 24, QImage::Format_ARGB32_Premultiplied);
    Image.fill(Qt::white);
    QPainter P(&Image);
    QStyleOptionViewItem Option;
    Option.initFrom(View);
    Option.state &= ~QStyle::State_HasFocus;
    Option.rect = QRect(0, 0, Width, 24);
    D.paint(&P, Option, View->model()->index(Row, Subject));
    return Image;
  };
  TTxnDataSummary* First = View->Tree().Rows()[0]->Data.Summary;
  ASSERT_TRUE(First);
  struct Step {
    int Row, Width;
    bool ToggleUnread;
    const char* Why;
  } Steps[] = {
      {0, 400, false, "the whole text"},
      {0, 70, false, "the same text narrower, elided"},
      {0, 400, false, "whole again"},
      {0, 110, false, "elided at another width"},
      {1, 110, false, "another text at that width"},
      {0, 400, true, "the same text in the other weight (read or unread)"},
      {0, 70, false, "elided in that weight"},
      {0, 70, true, "and back"},
  };
  for (const Step& S : Steps) {
    if (S.ToggleUnread) First->IsUnread = !First->IsUnread;
    TCltSummaryDelegate Fresh(View->Tree());
    EXPECT_EQ(Paint(*Kept, S.Row, S.Width), Paint(Fresh, S.Row, S.Width)) << S.Why;
  }
}

// The header keeps its measured height between folder switches, but not past a change of its
// font.
TEST_F(TCltSummaryListTest, TheHeadersHeightFollowsItsFont) {
  const int32_t A = MakeFolder(u"Inbox", Mail(6));
  const int32_t B = MakeFolder(u"Archive", Mail(3));
  QHeaderView* Header = List().TreeWidget()->header();
  List().Widget()->resize(800, 300);
  List().Widget()->show();
  List().InternalRefresh(nullptr, Folder(A), cltImmediateRefresh, false);
  QApplication::processEvents();
  const int Before = Header->sizeHint().height();
  List().InternalRefresh(nullptr, Folder(B), cltImmediateRefresh, false);
  QApplication::processEvents();
  EXPECT_EQ(Header->sizeHint().height(), Before);
  QFont Large = Header->font();
  Large.setPointSize(Large.pointSize() * 3);
  Header->setFont(Large);
  EXPECT_GT(Header->sizeHint().height(), Before);
}

// A folder switch shows the next folder before it empties the rows it left; the list empties
// them once the next one is shown.
TEST_F(TCltSummaryListTest, TheRowsOfAFolderLeftAreEmptiedOnceTheNextIsShown) {
  const int32_t A = MakeFolder(u"Inbox", Mail(40));
  const int32_t B = MakeFolder(u"Archive", Mail(3));
  TCltSummaryTree& Tree = List().TreeWidget()->Tree();
  List().Widget()->resize(800, 300);
  List().Widget()->show();
  List().InternalRefresh(nullptr, Folder(A), cltImmediateRefresh, false);
  QApplication::processEvents();
  ASSERT_TRUE(Tree.Rows()[0]->Data.Summary);
  QElapsedTimer Switch;
  Switch.start();
  List().InternalRefresh(nullptr, Folder(B), cltImmediateRefresh, false);
  QApplication::processEvents();
  ASSERT_EQ(Tree.Rows().size(), 3u);
  // (A machine too slow to show three rows in well under the widget's 200 ms may have had its
  // turn already.)
  if (Switch.elapsed() < 150) {
    EXPECT_GT(Tree.RowsLeftToEmpty(), 0u) << "emptied before the next folder was shown";
  }
  EXPECT_TRUE(SumListRunUntil([&] { return Tree.RowsLeftToEmpty() == 0; }));
  // The rows come back as the next folder's, emptied.
  List().InternalRefresh(nullptr, Folder(A), cltImmediateRefresh, false);
  QApplication::processEvents();
  ASSERT_EQ(Tree.Rows().size(), 40u);
  EXPECT_TRUE(Tree.Rows()[0]->Data.Summary);
}

TEST_F(TCltSummaryListTest, PicturesOfOneLineAndTwoLineRows) {
  TFormImages::Instance();
  const int32_t F = MakeFolder(u"Inbox", Mail(40));
  QWidget* W = List().Widget();
  W->resize(1000, 420);
  W->show();
  List().InternalRefresh(nullptr, Folder(F), cltImmediateRefresh, false);
  List().TreeWidget()->Tree().FocusNode(List().TreeWidget()->Tree().Rows()[2].get());
  QApplication::processEvents();
  List().TreeWidget()->FitColumns();
  EXPECT_FALSE(List().TreeWidget()->Tree().FMultiLine);
  SavePng(*W, "MessageListOneLine.png");

  W->resize(420, 420);
  List().TreeWidget()->FitColumns();
  List().TreeWidget()->doItemsLayout();
  QApplication::processEvents();
  EXPECT_TRUE(List().TreeWidget()->Tree().FMultiLine);
  const int Subject = static_cast<int>(List().TreeWidget()->Tree().FindColumn(zuscSubject) -
                                       List().TreeWidget()->Tree().FColumns.data());
  EXPECT_TRUE(List().TreeWidget()->header()->isSectionHidden(Subject));
  EXPECT_EQ(List().TreeWidget()->sizeHintForRow(0), 2 * List().TreeWidget()->LineHeight());
  SavePng(*W, "MessageListTwoLine.png");
}

// The rows read again (a folder shown by the tree itself, a view filter changed) settle the
// rows' layout, the scroll bar's range and the header before the first paint: the list and its
// scroll bar are painted once, not once with the old layout and again when the layout done
// inside that paint asks for it. (The first screen's summaries are read before, as the focus
// of a folder shown by the pane reads them, so that no read inside the paint asks for more.)
TEST_F(TCltSummaryListTest, RowsReadAgainPaintTheListAndItsScrollBarOnce) {
  const int32_t A = MakeFolder(u"Inbox", Mail(400));
  const int32_t B = MakeFolder(u"Other", Mail(60));
  QWidget* W = List().Widget();
  W->resize(900, 500);
  W->show();
  TCltSummaryTreeWidget& View = *List().TreeWidget();
  TCltSummaryTree& Tree = View.Tree();
  // The first showing also brings the scroll bar up, which lays the viewport out again; the
  // list fits its columns 100 ms after a resize, which repaints it: both settle before counting
  // (the fit is waited for: a wait of fixed length may end before it on a loaded machine).
  // What is counted then is what the reading asks for; the timers left (the emptying of the
  // rows left, the search box's cursor) paint no part of the list.
  Tree.FolderInitialize(Folder(A));
  ASSERT_TRUE(SumListRunUntil([&] { return !List().ColumnsFitPending(); }));
  TPaintCounter Counter;
  Counter.Watch(View.viewport());
  Counter.Watch(View.verticalScrollBar());
  struct TrCase {
    std::function<void()> Read;
    int ScrollBarPaints;  // the range changes with the folder, not with a filter
    const char* What;
  };
  auto FirstScreen = [&] { View.Model().EnsureInitialized(Tree.Rows().front().get()); };
  const TrCase Cases[] = {
      {[&] { Tree.FolderInitialize(Folder(B)); FirstScreen(); }, 1, "to the small folder"},
      {[&] { Tree.FolderInitialize(Folder(A)); FirstScreen(); }, 1, "back to the large folder"},
      {[&] { Tree.FilterChanged(); FirstScreen(); }, 0, "the view filter changed"},
  };
  for (const TrCase& C : Cases) {
    C.Read();
    for (auto& [O, N] : Counter.Paints) N = 0;
    for (int I = 0; I < 5; ++I) QApplication::processEvents();
    EXPECT_EQ(Counter.Paints[View.viewport()], 1) << C.What;
    EXPECT_EQ(Counter.Paints[View.verticalScrollBar()], C.ScrollBarPaints) << C.What;
    EXPECT_EQ(View.verticalScrollBar()->maximum(),
              View.Model().rowCount() - View.viewport()->height() / View.LineHeight())
        << C.What << ": the range of the rows shown";
  }
}

// The summaries of a run (the rows around a row first shown) are read in one transaction: one
// snapshot of the catalog for the whole run, and SQLite's read lock taken once instead of once
// per lookup.
TEST_F(TCltSummaryListTest, ARunsSummariesAreReadInOneTransaction) {
  const int32_t F = MakeFolder(u"Inbox", Mail(120));
  QWidget* W = List().Widget();
  W->resize(900, 500);
  W->show();
  ASSERT_NE(CatalogSqlDb, nullptr);
  std::vector<std::string> Queries;
  CatalogSqlDb->SetOnQuery([&](const std::string& Sql) { Queries.push_back(Sql); });
  List().InternalRefresh(nullptr, Folder(F), cltImmediateRefresh, false);
  for (int I = 0; I < 3; ++I) QApplication::processEvents();
  CatalogSqlDb->SetOnQuery(nullptr);
  int SummaryReads = 0, Brackets = 0;
  bool bInside = false;
  std::set<int> ReadIn;  // the transactions that read summaries
  for (const std::string& Q : Queries) {
    if (Q.rfind("BEGIN", 0) == 0) {
      bInside = true;
      ++Brackets;
    } else if (Q.rfind("COMMIT", 0) == 0 || Q.rfind("ROLLBACK", 0) == 0) {
      bInside = false;
    } else if (Q.find("KSMv620") != std::string::npos) {
      ++SummaryReads;
      EXPECT_TRUE(bInside) << "read outside a transaction: " << Q;
      ReadIn.insert(Brackets);
    }
  }
  EXPECT_GT(SummaryReads, 20) << "the first screen's summaries";
  EXPECT_LE(ReadIn.size(), 2u) << "a transaction per run, not per summary";
}

// The scroll bar's drawing never gives the raster engine a fill of 96 lines or more (the size
// from which Qt splits a fill among its GUI thread pool, whose wake-ups cost more than the
// fill), and its pixels are those of the application's style drawing it directly.
TEST_F(TCltSummaryListTest, TheScrollBarIsDrawnInShortBandsWithTheStylesOwnPixels) {
  TFormImages::Instance();
  const int32_t F = MakeFolder(u"Inbox", Mail(400));
  QWidget* W = List().Widget();
  W->resize(700, 600);
  W->show();
  List().InternalRefresh(nullptr, Folder(F), cltImmediateRefresh, false);
  QApplication::processEvents();
  QScrollBar* Bar = List().TreeWidget()->verticalScrollBar();
  ASSERT_GT(Bar->height(), 400);
  ASSERT_GT(Bar->maximum(), 0);
  for (int Value : {0, Bar->maximum() / 2, Bar->maximum()}) {
    Bar->setValue(Value);
    QStyleOptionSlider Option;
    Option.initFrom(Bar);
    Option.subControls = QStyle::SC_All;
    Option.orientation = Bar->orientation();
    Option.minimum = Bar->minimum();
    Option.maximum = Bar->maximum();
    Option.sliderPosition = Option.sliderValue = Bar->value();
    Option.singleStep = Bar->singleStep();
    Option.pageStep = Bar->pageStep();
    Option.upsideDown = false;
    if (Option.orientation == Qt::Horizontal) Option.state |= QStyle::State_Horizontal;
    TTallestDrawDevice Device(Bar->width(), Bar->height());
    {
      QPainter P(&Device);
      Bar->style()->drawComplexControl(QStyle::CC_ScrollBar, &Option, &P, Bar);
    }
    EXPECT_GT(Device.Operations(), 0) << Value;
    EXPECT_LT(Device.Tallest(), 96) << "at " << Value;
  }
  // The same pixels as the application's style gives, for a handle at the top, the middle and
  // the end, on screen and drawn at twice the resolution.
  for (int Value : {0, Bar->maximum() / 2, Bar->maximum()}) {
    Bar->setValue(Value);
    QStyle* Own = Bar->style();
    const QImage Banded = Bar->grab().toImage();
    Bar->setStyle(QApplication::style());
    const QImage Direct = Bar->grab().toImage();
    Bar->setStyle(Own);
    EXPECT_EQ(Banded, Direct) << "at " << Value;
    QStyleOptionSlider Option;
    Option.initFrom(Bar);
    Option.subControls = QStyle::SC_All;
    Option.orientation = Qt::Vertical;
    Option.minimum = Bar->minimum();
    Option.maximum = Bar->maximum();
    Option.sliderPosition = Option.sliderValue = Value;
    Option.singleStep = Bar->singleStep();
    Option.pageStep = Bar->pageStep();
    auto Draw = [&](QStyle* Style) {
      QImage Image(Bar->size() * 2, QImage::Format_ARGB32_Premultiplied);
      Image.setDevicePixelRatio(2);
      Image.fill(Qt::white);
      QPainter P(&Image);
      Style->drawComplexControl(QStyle::CC_ScrollBar, &Option, &P, Bar);
      P.end();
      return Image;
    };
    EXPECT_EQ(Draw(Own), Draw(QApplication::style())) << "twice the resolution, at " << Value;
  }
}

TEST_F(TCltSummaryListTest, TheHeaderBytesBringTheColumnsBack) {
  const int32_t F = MakeFolder(u"Inbox", Mail(5));
  List().InternalRefresh(nullptr, Folder(F), cltImmediateRefresh, false);
  const QByteArray Saved = List().SaveHeaderState();
  ASSERT_FALSE(Saved.isEmpty());
  QHeaderView* H = List().TreeWidget()->header();
  const int Date = static_cast<int>(List().TreeWidget()->Tree().FindColumn(zuscDateTime) -
                                    List().TreeWidget()->Tree().FColumns.data());
  const int Visual = H->visualIndex(Date);
  const int Width = H->sectionSize(Date);
  H->moveSection(Visual, 1);
  H->resizeSection(Date, Width + 40);
  ASSERT_NE(H->visualIndex(Date), Visual);
  EXPECT_TRUE(List().RestoreHeaderState(Saved));
  EXPECT_EQ(H->visualIndex(Date), Visual);
  EXPECT_EQ(H->sectionSize(Date), Width);
  EXPECT_EQ(List().TreeWidget()->Tree().FindColumn(zuscDateTime)->Position, Visual)
      << "the rows' column list follows the header";
  EXPECT_FALSE(List().RestoreHeaderState(QByteArray("garbage")));
}

// An unread row's date and time are drawn bold, one point above the pane font: at every width of
// the list, one-line or two-line, and at a larger pane font, the Date/Time column shows them whole
// (the time was cut to "17:..." at the designed pixel width).
TEST_F(TCltSummaryListTest, AnUnreadRowsDateAndTimeFitTheirColumnAtEveryWidth) {
  TFormImages::Instance();
  std::vector<TrTestMessage> M = Mail(12);
  for (TrTestMessage& X : M) X.Unread = true;
  const int32_t F = MakeFolder(u"Inbox", M);
  List().InternalRefresh(nullptr, Folder(F), cltImmediateRefresh, false);
  TCltSummaryTreeWidget* W = List().TreeWidget();
  TCltSummaryTree& T = W->Tree();
  const int Date = static_cast<int>(T.FindColumn(zuscDateTime) - T.FColumns.data());
  W->show();
  for (int FontSize : {8, 11}) {
    T.FFontSize = FontSize;
    QFont Bold(W->font());
    Bold.setPointSize(FontSize + 1);
    Bold.setBold(true);
    const QFontMetrics Metrics(Bold);
    for (int Width : {1400, 900, 640, 420}) {
      W->resize(Width, 400);
      W->FitColumns();
      QApplication::processEvents();
      for (const auto& Row : T.Rows()) {
        T.TreeInitNode(Row.get());
        const QString Text = QString::fromStdU16String(T.CellText(*Row, zuscDateTime));
        ASSERT_FALSE(Text.isEmpty());
        EXPECT_LE(Metrics.horizontalAdvance(Text) + 8, W->header()->sectionSize(Date))
            << Text.toStdString() << " at list width " << Width << ", font size " << FontSize;
      }
    }
  }
  T.FFontSize = 8;
  List().Widget()->resize(900, 300);
  QApplication::processEvents();
  W->FitColumns();
  QApplication::processEvents();
  SavePng(*List().Widget(), "MessageListUnread.png");
}

// Header bytes saved by a wide list (one-line rows, Subject shown) brought into a narrow one:
// the rows stay two-line and the Subject column stays hidden (it is shown under the name), so
// the date is not pushed out of view.
TEST_F(TCltSummaryListTest, HeaderBytesOfAWideListKeepTheSubjectHiddenInTwoLineRows) {
  const int32_t F = MakeFolder(u"Inbox", Mail(5));
  List().InternalRefresh(nullptr, Folder(F), cltImmediateRefresh, false);
  TCltSummaryTreeWidget* W = List().TreeWidget();
  TCltSummaryTree& T = W->Tree();
  const int Subject = static_cast<int>(T.FindColumn(zuscSubject) - T.FColumns.data());
  W->resize(1400, 400);
  W->FitColumns();
  ASSERT_FALSE(T.FMultiLine);
  ASSERT_FALSE(W->header()->isSectionHidden(Subject));
  const QByteArray Wide = List().SaveHeaderState();
  W->resize(300, 400);
  W->FitColumns();
  ASSERT_TRUE(T.FMultiLine);
  EXPECT_TRUE(List().RestoreHeaderState(Wide));
  EXPECT_TRUE(W->header()->isSectionHidden(Subject));
  EXPECT_FALSE(T.FindColumn(zuscSubject)->Visible);
}

TEST_F(TCltSummaryListTest, DraggingThreeMessagesGivesThreeFilesNamedAfterTheSubjects) {
  std::vector<TrTestMessage> M = Mail(6);
  M[1].Subject = u"Plans: a/b?";
  M[2].Subject = u"Plans: a/b?";  // the same name twice: the second file gets its own name
  std::vector<int32_t> Ids;
  const int32_t F = MakeFolder(u"Inbox", M, zuscDateTime, zuSortAscending, &Ids);
  List().InternalRefresh(nullptr, Folder(F), cltImmediateRefresh, false);
  TCltSummaryTree& T = List().TreeWidget()->Tree();
  for (size_t I = 0; I < T.Rows().size(); ++I) T.TreeInitNode(T.Rows()[I].get());
  T.SetSelection({T.Rows()[1].get(), T.Rows()[2].get(), T.Rows()[4].get()});
  std::unique_ptr<QMimeData> Data(List().TreeWidget()->MakeDragData());
  ASSERT_TRUE(Data);
  EXPECT_TRUE(Data->hasUrls());
  const QList<QUrl> Urls = Data->urls();
  ASSERT_EQ(Urls.size(), 3);
  std::set<std::string> Names;
  for (int I = 0; I < 3; ++I) {
    const std::filesystem::path P = Urls[I].toLocalFile().toStdString();
    Names.insert(P.filename().string());
    const TTxnDataSummary* S = T.Rows()[I == 2 ? 4 : size_t(I + 1)]->Data.Summary;
    std::string Expected = "Message-Id: <" + std::to_string(S->ShortcutCid.MessageId) + "@test>";
    EXPECT_EQ(ReadAll(P).rfind(Expected, 0), 0u) << P << ": the stored message's bytes";
    EXPECT_EQ(std::filesystem::status(P.parent_path()).permissions() & std::filesystem::perms::others_all,
              std::filesystem::perms::none)
        << "a private folder";
  }
  EXPECT_EQ(Names.size(), 3u) << "files are created exclusively, never overwritten";
  EXPECT_TRUE(Names.count("Plans  a b.eml")) << *Names.begin();
  EXPECT_EQ(Data->urls(), Urls) << "the files are written once";
}

TEST_F(TCltSummaryListTest, WorkersSeeTheDragFlagAlsoAfterTheListIsGone) {
  List();
  EXPECT_FALSE(TCltSummaryList::GetIsDragging());
  List().TreeWidget()->FOnDragging(true);
  EXPECT_TRUE(TCltSummaryList::GetIsDragging());
  TCltTaskManager::Instance();
  EXPECT_TRUE(TCltTaskManager::Instance().IsUserActive())
      << "the task manager asks the drag together with the event thread";
  FList.reset();
  EXPECT_FALSE(TCltSummaryList::GetIsDragging()) << "no drag outlives the list";
  EXPECT_FALSE(TCltTaskManager::Instance().IsUserActive());
  TCltTaskManager::FreeSingleton();
}

TEST_F(TCltSummaryListTest, AFrameResizeNeverChangesTheMainWindowsSize) {
  QMainWindow Main;
  Main.resize(1000, 700);
  Main.setCentralWidget(List().Widget());
  Main.show();
  QApplication::processEvents();
  const QSize Before = Main.size();
  for (int I = 0; I < 5; ++I) {
    List().Widget()->resize(600 + I * 10, 400);
    QApplication::processEvents();
  }
  ASSERT_TRUE(SumListRunUntil([&] { return !List().ColumnsFitPending(); })) << "the burst's fit ran";
  EXPECT_EQ(Main.size(), Before);
  // A resize burst still pending when the list goes: its timer goes with it.
  List().Widget()->resize(500, 300);
  Main.takeCentralWidget();
  FList.reset();
  RunEvents(250);
}

TEST_F(TCltSummaryListTest, WhileTheCatalogClosesTheAccessorsTouchNoTree) {
  const int32_t F = MakeFolder(u"Inbox", Mail(5));
  List().InternalRefresh(nullptr, Folder(F), cltImmediateRefresh, false);
  TCltSummaryTree& T = List().TreeWidget()->Tree();
  T.FocusNode(T.Rows()[0].get());
  ASSERT_NE(List().GetFocusedSummary(), nullptr);
  ASSERT_EQ(List().GetSelectedCount(), 1);
  bCatalogClosing = true;
  EXPECT_EQ(List().GetActiveSummaryTree(), nullptr);
  EXPECT_EQ(List().GetFocusedSummary(), nullptr);
  EXPECT_EQ(List().GetFirstSelected(), nullptr);
  EXPECT_EQ(List().GetSelectedCount(), 0);
  EXPECT_FALSE(List().CanMoveFocus(1));
  EXPECT_FALSE(TCltSummaryList::GetIsDragging());
  bCatalogClosing = false;
}

// A folder's name may be a sender's or another program's: the caption shows it as it is.
TEST_F(TCltSummaryListTest, TheCaptionShowsAFolderNameWithMarkupAsItIs) {
  const int32_t F = MakeFolder(u"<i>Ann</i> & Co", Mail(3));
  List().TreeWidget()->Tree().SetReader(&FReader);
  List().InternalRefresh(nullptr, Folder(F), cltImmediateRefresh, false);
  QLabel* Caption = List().Frame()->Caption();
  EXPECT_EQ(Caption->text(), "<i>Ann</i> & Co");
  EXPECT_EQ(Caption->textFormat(), Qt::PlainText);
}

TEST_F(TCltSummaryListTest, TheSameFolderIsNotReloadedUnlessForced) {
  const int32_t F = MakeFolder(u"Inbox", Mail(30));
  TCltFolder* Shown = Folder(F);
  List().TreeWidget()->Tree().SetReader(&FReader);
  List().InternalRefresh(nullptr, Shown, cltImmediateRefresh, false);
  EXPECT_EQ(FReader.ShortcutReads, 1);
  for (TeCltRefresh R : {cltImmediateRefresh, cltDelayedRefresh})
    List().InternalRefresh(nullptr, Shown, R, false);
  EXPECT_EQ(FReader.ShortcutReads, 1);
  List().InternalRefresh(nullptr, Shown, cltForcedRefresh, false);
  EXPECT_EQ(FReader.ShortcutReads, 2);
  List().InternalRefresh(nullptr, nullptr, cltImmediateRefresh, false);
  EXPECT_TRUE(List().TreeWidget()->Tree().Rows().empty());
  EXPECT_TRUE(List().Frame()->Caption()->text().isEmpty());
}

}  // namespace

namespace {

TEST_F(TCltSummaryListTest, TheExportsWriteWhatTheyCanAndGoOnPastAnUnreadableMessage) {
  const int32_t F = MakeFolder(u"Inbox", Mail(3), zuscDateTime, zuSortAscending);
  List().InternalRefresh(nullptr, Folder(F), cltImmediateRefresh, false);
  TCltSummaryTree& T = List().TreeWidget()->Tree();
  for (const auto& N : T.Rows()) T.TreeInitNode(N.get());
  const std::filesystem::path Dir = PictureDir() / "exports";
  std::filesystem::remove_all(Dir);
  std::filesystem::create_directories(Dir);

  // Nothing focused: the XML and diagnostics exports write no file, the text export does.
  T.SetFocusedNode(nullptr);
  T.SetSelection({});
  List().SaveFocusedAsXML((Dir / "a" / "focused.xml").string(), false);
  List().SaveFocusedAsDiagnostics((Dir / "focused.dgn").string());
  EXPECT_FALSE(std::filesystem::exists(Dir / "a" / "focused.xml"));
  EXPECT_FALSE(std::filesystem::exists(Dir / "focused.dgn"));
  List().SaveSelectedAsText((Dir / "none.txt").string());
  EXPECT_TRUE(std::filesystem::exists(Dir / "none.txt"));
  EXPECT_EQ(std::filesystem::file_size(Dir / "none.txt"), 0u);

  // The stores are not in the session: every body is replaced by the error line.
  T.SetSelection({T.Rows()[0].get(), T.Rows()[2].get()});
  List().SaveSelectedAsText((Dir / "two.txt").string());
  const std::string Text = ReadAll(Dir / "two.txt");
  size_t Errors = 0;
  for (size_t At = Text.find("Error reading item contents: "); At != std::string::npos;
       At = Text.find("Error reading item contents: ", At + 1))
    ++Errors;
  EXPECT_EQ(Errors, 2u) << Text;
  EXPECT_NE(Text.find("\r\n\r\n====================\r\n"), std::string::npos) << "one separator";
  EXPECT_EQ(Text.find("===================="), Text.rfind("====================")) << Text;
}

}  // namespace

namespace {

TEST_F(TCltSummaryListTest, TheColumnChooserOffersTheUsersColumnsAndKeepsTheLastOne) {
  const int32_t F = MakeFolder(u"Inbox", Mail(3));
  List().InternalRefresh(nullptr, Folder(F), cltImmediateRefresh, false);
  TCltSummaryTreeWidget* W = List().TreeWidget();
  TCltSummaryTree& T = W->Tree();
  auto Tags = [](const std::vector<TrCltHeaderPopupEntry>& E) {
    std::vector<int> Out;
    for (const auto& X : E) Out.push_back(X.Tag);
    return Out;
  };
  // Display order, without the Conversations column; hidden columns are offered unchecked.
  EXPECT_EQ(Tags(T.HeaderPopupEntries()),
            (std::vector<int>{zuscImportance, zuscStatus, zuscFlag, zuscAttach, zuscAttachFilename,
                              zuscDirection, zuscName, zuscSubject, zuscCategories, zuscDateTime,
                              zuscSize, zuscFolderName}));

  std::unique_ptr<QMenu> Menu(W->CreateHeaderPopup());
  QAction* Size = nullptr;
  for (QAction* A : Menu->actions())
    if (A->data().toInt() == zuscSize) Size = A;
  ASSERT_NE(Size, nullptr);
  EXPECT_FALSE(Size->isChecked());
  Size->trigger();
  EXPECT_TRUE(T.FindColumn(zuscSize)->Visible) << "choosing an entry shows its column";
  const int SizeSection = static_cast<int>(T.FindColumn(zuscSize) - T.FColumns.data());
  EXPECT_FALSE(W->header()->isSectionHidden(SizeSection));

  struct Case {
    bool Conversations;
    const char* Why;
  };
  for (const Case& C : {Case{false, "the last visible column cannot be hidden"},
                        Case{true, "the Conversations column counts as visible"}}) {
    for (auto& Col : T.FColumns) Col.Visible = Col.Tag == zuscDateTime;
    T.FindColumn(zuscConversation)->Visible = C.Conversations;
    for (const auto& E : T.HeaderPopupEntries()) {
      if (E.Tag == zuscDateTime) {
        EXPECT_EQ(E.Enabled, C.Conversations) << C.Why;
      }
    }
  }
}

}  // namespace

namespace {

TEST_F(TCltSummaryListTest, TheDropMenuIsAQMenuWithItsDefaultAndCancel) {
  TCltFolderDropMenuUi* Menu = CltFolderDropMenuUi();
  ASSERT_NE(Menu, nullptr) << "registered by InitializeZuCUi";
  int Chosen = 0;
  TCltFolderDropMenu::Initialize();
  TCltFolderDropMenu::AddItem(true, 0, "Mo&ve within Outlook Folders", [&] { Chosen = 1; });
  TCltFolderDropMenu::AddItem(false, 0, "&Copy within Outlook Folders", [&] { Chosen = 2; });
  Menu->FExec = [](QMenu& M) {
    M.popup(QPoint(100, 100));
    QApplication::processEvents();
    SavePng(M, "FolderDropMenu.png");
    M.hide();
    return M.actions()[1];
  };
  TCltFolderDropMenu::PopupAtCursor();
  Menu->FExec = nullptr;
  const QList<QAction*> A = Menu->Menu().actions();
  ASSERT_EQ(A.size(), 4);
  EXPECT_EQ(A[0]->text(), "Mo&ve within Outlook Folders");
  EXPECT_EQ(Menu->Menu().defaultAction(), A[0]) << "the default is drawn bold";
  EXPECT_TRUE(A[2]->isSeparator());
  EXPECT_EQ(A[3]->text(), "C&ancel");
  EXPECT_EQ(Chosen, 2) << "the chosen entry ran after the menu closed";
  // The message list's tree is a source of messages.
  List();
  std::unique_ptr<TTxnDataFolder> Notes = TCltFolder::Factory(zuSyncNonEmailFolder);
  Notes->FolderType = zuSyncNonEmailFolder;
  Notes->SourceFolderType = mdoFolderNotes;
  TrCltFolderDrop Over;
  Over.Source = List().TreeWidget()->viewport();
  static_cast<TCltFolder*>(Notes.get())->DragOver(Over);
  EXPECT_TRUE(Over.Accept);
}

}  // namespace

namespace {

// A folder view that records the searches the frame starts.
class TSearchView : public TCltView {
 public:
  using TCltView::TCltView;
  void InternalRefresh(void*, void*, TeCltRefresh, bool) override {}
  void InternalRefreshTree2(void*, void*, TeCltRefresh, bool) override {}
  TCltFolder* GetFocusedFolder() override { return Focused; }
  void SearchInFolder(TCltFolder* F) override { Calls.push_back(F == Focused ? "folder" : "other"); }
  void NewSearch() override { Calls.push_back("catalog"); }
  bool RunSearchPhrase(const std::u16string& Phrase, bool bClearFirst) override {
    if (!HasPanel) return false;
    Calls.push_back((bClearFirst ? "clear, go: " : "go: ") +
                    std::string(Phrase.begin(), Phrase.end()));
    return true;
  }
  TCltFolder* Focused = nullptr;
  bool HasPanel = true;
  std::vector<std::string> Calls;
};

class TSearchDocking : public ICltDockingManager {
 public:
  TCltView* GetActiveView() override { return View; }
  TCltContent* GetActiveContent() override { return View; }
  TeCltContentId GetActiveContentId() override { return cltViewCorresp; }
  TCltView* GetView(TeCltContentId) override { return View; }
  bool GetDockingTabName(TeCltContentId, std::u16string&) override { return false; }
  void ActivateView(TeCltContentId) override {}
  void ShowView(TeCltContentId) override {}
  bool IsPreviewVisible() override { return true; }
  TCltView* View = nullptr;
};

// The list's search box: Enter searches the folder focused in the active view, the button the
// whole catalog; either puts the typed phrase into the Search view's panel and runs it.
TEST_F(TCltSummaryListTest, TheSearchEditRunsATypedPhraseInTheSearchView) {
  TFakeDockingControl ViewControl{cltViewCorresp, cltContentView, u"Correspondents"};
  TSearchView View(&ViewControl);
  std::unique_ptr<TTxnDataFolder> Corresp = TCltFolder::Factory(zuCorrespFolder);
  Corresp->FolderType = zuCorrespFolder;
  TCltFolder Plain;  // a folder kind that cannot be searched
  View.Focused = static_cast<TCltFolder*>(Corresp.get());
  TSearchDocking Docking;
  Docking.View = &View;
  TCltContent::SetDockingManager(&Docking);
  TFrameSummaryTree* Frame = List().Frame();
  QLineEdit* Edit = Frame->SearchEdit();
  EXPECT_EQ(Edit->placeholderText(), "Search") << "the prompt";
  EXPECT_TRUE(Edit->property("TakesEnter").toBool())
      << "the window's Return command would take Enter";
  QAction* Catalog = Edit->actions().back();

  Q_EMIT Edit->returnPressed();
  Catalog->trigger();
  EXPECT_TRUE(View.Calls.empty()) << "nothing while the edit shows the prompt";

  Edit->setText("invoice");
  Q_EMIT Edit->returnPressed();
  EXPECT_EQ(View.Calls, (std::vector<std::string>{"folder", "go: invoice"}))
      << "Enter restricts the Search view to the focused folder, then runs the phrase there";
  EXPECT_TRUE(Edit->text().isEmpty()) << "the prompt shows again";

  View.Calls.clear();
  Edit->setText("invoice march");
  Catalog->trigger();
  EXPECT_EQ(View.Calls, (std::vector<std::string>{"catalog", "clear, go: invoice march"}));
  EXPECT_TRUE(Edit->text().isEmpty());

  // Nothing takes the phrase: it stays for the user.
  View.Calls.clear();
  View.HasPanel = false;
  Edit->setText("invoice");
  Catalog->trigger();
  EXPECT_EQ(View.Calls, std::vector<std::string>{"catalog"});
  EXPECT_EQ(Edit->text(), "invoice");
  View.HasPanel = true;

  // A folder that refuses the search in it: it says so, nothing is searched, the phrase stays.
  View.Calls.clear();
  View.Focused = &Plain;
  {
    TLumDialogScript Script;
    Q_EMIT Edit->returnPressed();
    EXPECT_EQ(Script.FMessages.size(), 1u);
    for (const auto& Shown : Script.FMessages)
      EXPECT_EQ(Shown.Request.Message, "The requested action is not permitted for this folder");
  }
  EXPECT_TRUE(View.Calls.empty());
  EXPECT_EQ(Edit->text(), "invoice");
  TCltContent::SetDockingManager(nullptr);
}

}  // namespace

namespace {

// A folder view as the list sees it: its content refreshes go to its content with the folder
// it has focused, as the folder views' do; the kinds are recorded.
class TRefreshingView : public TCltView {
 public:
  using TCltView::TCltView;
  void InternalRefresh(void*, void*, TeCltRefresh, bool) override {}
  void InternalRefreshTree2(void*, void*, TeCltRefresh, bool) override {}
  TCltFolder* GetFocusedFolder() override { return Focused; }
  void RefreshContent(TeCltRefresh eRefresh) override {
    Kinds.push_back(eRefresh);
    if (Content()) Content()->Refresh(this, Focused, eRefresh, true);
  }
  TCltFolder* Focused = nullptr;
  std::vector<TeCltRefresh> Kinds;
};

// In conversation view the list's folder is shown anew through the active folder view: after
// switching the view, and about 100 ms after the last batch of catalog events (forced, so read
// again, when a message or folder went; immediate otherwise).
TEST_F(TCltSummaryListTest, TheConversationViewRefreshesItsFolderThroughTheActiveFolderView) {
  TCltManualClock Clock;
  Clock.Register();
  const int32_t F = MakeFolder(u"Inbox", Mail(30));
  TCltConversationList::SetValidFoldersQuery([F] { return std::vector<int32_t>{F}; });
  TFakeDockingControl ViewControl{cltViewCorresp, cltContentView, u"Correspondents"};
  TRefreshingView View(&ViewControl);
  View.Focused = Folder(F);
  View.SetContent(&List());
  TSearchDocking Docking;
  Docking.View = &View;
  TCltContent::SetDockingManager(&Docking);
  TCltSummaryTree& Tree = List().TreeWidget()->Tree();
  Tree.SetReader(&FReader);
  List().InternalRefresh(nullptr, Folder(F), cltImmediateRefresh, false);

  int Reads = FReader.ShortcutReads;
  Tree.SetConversationView(true);
  EXPECT_EQ(View.Kinds, std::vector<TeCltRefresh>{cltForcedRefresh}) << "switching the view";
  EXPECT_GT(FReader.ShortcutReads, Reads) << "the folder is read again through the view";

  View.Kinds.clear();
  Reads = FReader.ShortcutReads;
  TZuEvent Begin(zuEventBeginUpdate), End(zuEventEndUpdate), Moved(zuEventFolderMove);
  Tree.HandleServerEvents(Begin);
  Tree.HandleServerEvents(Moved);
  Tree.HandleServerEvents(End);
  Clock.Advance(150);
  EXPECT_EQ(View.Kinds, std::vector<TeCltRefresh>{cltForcedRefresh}) << "a folder moved";
  EXPECT_GT(FReader.ShortcutReads, Reads);

  Tree.HandleServerEvents(Begin);
  Tree.HandleServerEvents(End);
  Clock.Advance(150);
  EXPECT_EQ(View.Kinds, (std::vector<TeCltRefresh>{cltForcedRefresh, cltImmediateRefresh}));
  EXPECT_EQ(Tree.FFolder, View.Focused) << "the folder shown stays";

  TCltContent::SetDockingManager(nullptr);
  FList.reset();
  TCltContent::SetRefreshTimerFactory(nullptr);
  TCltConversationList::SetValidFoldersQuery(nullptr);
}

}  // namespace
