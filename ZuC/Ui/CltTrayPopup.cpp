/*
 * Builds, fills and slides in the new-mail alert window, and supplies the pictures drawn by its
 * labels and by the tray icon. Show puts the HTML into the main label, sizes the window from its
 * labels and starts the slide; SlideStep, driven by a timer, raises the window and starts the
 * display time once it is in place. Link clicks and the time-out take one route, through the
 * window to the pop-up's OnAnchorClick. The window is created once, by Show or GetDisplayString,
 * and Hide keeps it, so its position carries over to the next Show.
 */
#include "ZuC/Ui/CltTrayPopup.h"

#include <QAbstractTextDocumentLayout>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QScreen>

#include "Lum/LumUtf.h"
#include "Lum/LumUtils.h"
#include "Lum/Ui/LumTextCanvas.h"
#include "Lum/Ui/LumUi.h"
#include "Zu/ZuConfiguration.h"
#include "ZuC/Ui/FormImages.h"

inline constexpr char rsCltTrayTitle[] = "KEP New Mail";

namespace {

// An empty function means that the real screen is asked. The static is built on first use, so it
// does not depend on the start-up order of other files.
std::function<QRect()>& WorkAreaFunc() {
  static std::function<QRect()> F;
  return F;
}

int PaneFontSize() { return TZuConfiguration::Instance().KepPaneFontDef().AsInteger(); }

// The tray pictures of the shared picture lists, at their designed size.
QImage DrawImage(int Index) {
  return TFormImages::Instance().ImagesTray.Pixmap(Index).toImage();
}

}  // namespace

QImage CltTrayImage(int Index) { return DrawImage(Index); }

// The position in the vector is the image index, and the loop includes C_CltTrayPlainImage itself.
// The vector is built on the first call, which needs a running QGuiApplication for the pixmaps,
// and then stays, so a caller may hold its address.
const std::vector<QIcon>& CltTrayIcons() {
  static const std::vector<QIcon> Icons = [] {
    std::vector<QIcon> V;
    for (int I = 0; I <= C_CltTrayPlainImage; ++I) V.emplace_back(QPixmap::fromImage(DrawImage(I)));
    return V;
  }();
  return Icons;
}

// ---- TCltTrayHTMLabel --------------------------------------------------------------------------

TCltTrayHTMLabel::TCltTrayHTMLabel(QWidget* Parent)
    : QWidget(Parent), FDocument(std::make_unique<QTextDocument>()) {
  FDocument->setDocumentMargin(0);
  // Registered under their "idx:N" names, the pictures are found by the document itself when the
  // HTML refers to them.
  for (int I = 0; I <= C_CltTrayPlainImage; ++I)
    FDocument->addResource(QTextDocument::ImageResource, QUrl(QString("idx:%1").arg(I)),
                           QVariant(DrawImage(I)));
  setCursor(Qt::ArrowCursor);
  setAttribute(Qt::WA_TranslucentBackground);
}

// FHtml keeps the text as given, indent tags included; only the copy for the document is
// rewritten.
void TCltTrayHTMLabel::SetHTMLText(const std::string& Html) {
  FHtml = Html;
  // The indent tag of the original label: a run of blanks of about the same width.
  QString Text = QString::fromUtf8(Html);
  static const QRegularExpression Indent(QStringLiteral("<IND x=\"(\\d+)\">"),
                                         QRegularExpression::CaseInsensitiveOption);
  QRegularExpressionMatch M;
  // Each pass replaces the first tag left, and the blanks put in contain no tag, so the loop ends.
  // An x of 40 gives 40 / 4 = 10 blanks; an x of 3 gives 0, raised to 1, as does a number too
  // large for toInt, which then returns 0.
  while ((M = Indent.match(Text)).hasMatch()) {
    const int Blanks = std::max(1, M.captured(1).toInt() / 4);
    QString Spaces;
    for (int I = 0; I < Blanks; ++I) Spaces += QStringLiteral("&nbsp;");
    Text.replace(M.capturedStart(), M.capturedLength(), Spaces);
  }
  FDocument->setDefaultFont(font());
  FDocument->setHtml(Text);
  FitToText();
  // A new text of the same size causes no resize, so the repaint is asked for here.
  update();
}

void TCltTrayHTMLabel::FitToText() {
  FDocument->setDefaultFont(font());
  // A text width of -1 turns wrapping off, so size() is the natural size of the text. Otherwise
  // the present width stays and only the height follows the wrapped lines. Rounding up keeps a
  // fraction of a pixel from being cut off.
  if (FAutoSize) {
    FDocument->setTextWidth(-1);
    const QSizeF S = FDocument->size();
    resize(int(std::ceil(S.width())), int(std::ceil(S.height())));
  } else {
    FDocument->setTextWidth(width());
    resize(width(), int(std::ceil(FDocument->size().height())));
  }
}

// The document has no margin and is drawn at the label's origin, so a point of the widget is also
// a point of the document.
std::string TCltTrayHTMLabel::AnchorAt(const QPoint& Point) const {
  return FDocument->documentLayout()->anchorAt(Point).toStdString();
}

void TCltTrayHTMLabel::paintEvent(QPaintEvent*) {
  QPainter P(this);
  FDocument->drawContents(&P, rect());
}

// The link under the point of release counts, wherever the button went down.
void TCltTrayHTMLabel::mouseReleaseEvent(QMouseEvent* Event) {
  const std::string Link = AnchorAt(Event->position().toPoint());
  if (!Link.empty() && FOnAnchorClick) FOnAnchorClick(Link);
}

// Only the wrapping follows a new width here; the height stays as it is until FitToText is called.
void TCltTrayHTMLabel::resizeEvent(QResizeEvent* Event) {
  QWidget::resizeEvent(Event);
  if (!FAutoSize) FDocument->setTextWidth(width());
}

// ---- TCltTrayWindow ----------------------------------------------------------------------------

int TCltTrayWindow::Scaled(int Pixels) { return LumMulDiv(Pixels, PaneFontSize(), 8); }

TCltTrayWindow::TCltTrayWindow(QWidget* Owner)
    : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowDoesNotAcceptFocus) {
  Q_UNUSED(Owner);  // a top-level window of the desktop, as the original hint window
  setAttribute(Qt::WA_ShowWithoutActivating);
  QPalette Pal = palette();
  Pal.setColor(QPalette::Window, Pal.color(QPalette::ToolTipBase));
  Pal.setColor(QPalette::WindowText, Pal.color(QPalette::ToolTipText));
  setPalette(Pal);
  // paintEvent fills the whole window itself.
  setAutoFillBackground(false);
  QFont F(QStringLiteral("Tahoma"));
  F.setPointSize(8);
  setFont(F);
  resize(100, 100);

  FLabelTitle = new QLabel(this);
  // The trailing blanks widen the window beyond the title.
  FLabelTitle->setText(QString::fromUtf8(rsCltTrayTitle) + QString(15, QLatin1Char(' ')));
  QFont TitleFont = font();
  TitleFont.setPointSize(Scaled(8));
  TitleFont.setBold(true);
  FLabelTitle->setFont(TitleFont);
  FLabelTitle->move(13, 12);
  FLabelTitle->resize(QFontMetrics(TitleFont).horizontalAdvance(FLabelTitle->text()),
                      QFontMetrics(TitleFont).height());

  FLabelClose = new TCltTrayHTMLabel(this);
  FLabelClose->FAutoSize = true;
  FLabelClose->resize(16, 16);
  FLabelClose->SetHTMLText("<A href=\"close\"><IMG src=\"idx:" + std::to_string(imtrClose) +
                           "\"></A>");
  FLabelClose->move(width() - 10 - FLabelClose->width() + 1, 10);

  FLabelMain = new TCltTrayHTMLabel(this);
  QFont MainFont = font();
  MainFont.setPointSize(Scaled(8));
  FLabelMain->setFont(MainFont);
  // bottom() is the last row inside the title, so + 1 is the first row below it and 7 rows stay
  // free. The height of 10 set next is provisional until ResizeToLabels.
  FLabelMain->move(10, FLabelTitle->geometry().bottom() + 1 + 7);
  FLabelMain->resize(width() - 15, 10);

  FLabelClose->FOnAnchorClick = [this](const std::string& L) { LabelAnchorClick(L); };
  FLabelMain->FOnAnchorClick = [this](const std::string& L) { LabelAnchorClick(L); };

  FTimer.setInterval(30000);
  FTimer.setSingleShot(false);
  // The timer is a member, so the connection ends with the window and the captured pointer cannot
  // outlive it.
  QObject::connect(&FTimer, &QTimer::timeout, [this] { TimerTimer(); });
}

TCltTrayWindow::~TCltTrayWindow() { FTimer.stop(); }

// The width is settled first, because the main label's height depends on where its lines wrap.
// With a pane font of 8, a title 200 pixels wide gives W = 200 + 16 + 40 = 256 and a main label of
// 256 - 15 = 241; with a font of 12 the additions grow to 24 and 60.
void TCltTrayWindow::ResizeToLabels() {
  const int W = FLabelTitle->width() + Scaled(16) + Scaled(40);
  resize(W, height());
  // A hidden window gets its resize event only when shown: the anchored labels follow now.
  AnchorLabels();
  FLabelMain->FitToText();
  resize(W, FLabelMain->y() + FLabelMain->height() + Scaled(20));
}

void TCltTrayWindow::AnchorLabels() {
  FLabelClose->move(width() - 10 - FLabelClose->width() + 1, 10);
  FLabelMain->resize(width() - 15, FLabelMain->height());
}

void TCltTrayWindow::resizeEvent(QResizeEvent* Event) {
  QWidget::resizeEvent(Event);
  AnchorLabels();
}

void TCltTrayWindow::LabelAnchorClick(const std::string& Link) {
  if (FOnAnchorClick) FOnAnchorClick(Link);
}

void TCltTrayWindow::TimerTimer() {
  // One report per showing: the next Show starts the display time again.
  FTimer.stop();
  LabelAnchorClick("timer");
}

void TCltTrayWindow::paintEvent(QPaintEvent*) {
  QPainter P(this);
  QRect R = rect();
  P.fillRect(R, palette().color(QPalette::Window));
  const QColor Face = palette().color(QPalette::Button);
  const int B = FBorderSize;
  P.fillRect(QRect(0, 0, R.width(), B), Face);
  P.fillRect(QRect(R.width() - B, 0, B, R.height()), Face);
  P.fillRect(QRect(0, R.height() - B, R.width(), B), Face);
  P.fillRect(QRect(0, 0, B, R.height()), Face);
  // A raised outer edge and a sunken inner one.
  auto Edge = [&P](QRect E, const QColor& TopLeft, const QColor& BottomRight) {
    P.setPen(TopLeft);
    P.drawLine(E.bottomLeft(), E.topLeft());
    P.drawLine(E.topLeft(), E.topRight());
    // Drawn second, so the two corners shared with the first pair of lines take this colour.
    P.setPen(BottomRight);
    P.drawLine(E.topRight(), E.bottomRight());
    P.drawLine(E.bottomRight(), E.bottomLeft());
  };
  Edge(R.adjusted(0, 0, -1, -1), Qt::white, Qt::gray);
  Edge(R.adjusted(B, B, -B - 1, -B - 1), Qt::gray, Qt::white);
}

// ---- TCltTrayPopup -----------------------------------------------------------------------------

TCltTrayPopup::TCltTrayPopup(QWidget* Owner) : FOwner(Owner) {
  FSlideTimer.setInterval(30);
  QObject::connect(&FSlideTimer, &QTimer::timeout, [this] { SlideStep(); });
}

TCltTrayPopup::~TCltTrayPopup() { FSlideTimer.stop(); }

void TCltTrayPopup::SetWorkAreaFunc(std::function<QRect()> Func) {
  WorkAreaFunc() = std::move(Func);
}

// The set function wins over the screen; without a primary screen a fixed 800 by 600 area keeps
// the placing defined.
QRect TCltTrayPopup::WorkArea() const {
  if (WorkAreaFunc()) return WorkAreaFunc()();
  QScreen* Screen = QGuiApplication::primaryScreen();
  return Screen ? Screen->availableGeometry() : QRect(0, 0, 800, 600);
}

void TCltTrayPopup::CreateWindow() {
  if (FWindow) return;
  FWindow = std::make_unique<TCltTrayWindow>(FOwner);
  // OnAnchorClick is looked up at the click, so the owner may set or change it after the window
  // exists.
  FWindow->FOnAnchorClick = [this](const std::string& Link) {
    if (OnAnchorClick) OnAnchorClick(Link);
  };
  FWindow->ResizeToLabels();
  // Just out of sight below the work area, to slide up from there.
  FWindow->move(FWindow->x(), WorkArea().bottom() + 1);
}

void TCltTrayPopup::Show(const std::string& Html) {
  // Kept for the whole slide, so that its steps aim at one and the same place.
  FWorkArea = WorkArea();
  CreateWindow();
  FWindow->FLabelMain->SetHTMLText(Html);
  FWindow->show();
  FWindow->ResizeToLabels();
  // With a work area from 0 to 799 and a window 256 wide, x is 799 + 1 - 256 - 5 = 539, which
  // leaves 5 pixels free at the right.
  FWindow->move(FWorkArea.right() + 1 - FWindow->width() - 5, FWindow->y());
  // The slide steps run from the event loop, so other main-thread work goes on meanwhile.
  FWindow->FTimer.stop();
  // The first step is taken at once; false means that the window has reached its place and no
  // slide is needed.
  if (!SlideStep()) return;
  FSlideTimer.start();
}

// With a work area ending at row 599 and a window 105 high, Bottom is 600 and Final 495. From y =
// 600 the steps give 590, 580 and so on to 500; the next would be 490, which is past Final, so it
// becomes 495. That step falls through to the end, where the slide stops and the display time
// starts. A window that has become shorter drops straight to its new Final.
bool TCltTrayPopup::SlideStep() {
  if (!FWindow) return false;
  const int Bottom = FWorkArea.bottom() + 1;
  const int Final = Bottom - FWindow->height();
  if (FWindow->y() + FWindow->height() > Bottom) {
    FWindow->move(FWindow->x(), FWindow->y() - 10 < Final ? Final : FWindow->y() - 10);
    if (FWindow->y() > Final) return true;
  }
  FSlideTimer.stop();
  FWindow->move(FWindow->x(), Final);
  FWindow->FTimer.stop();
  FWindow->FTimer.start();
  return false;
}

// Both timers stop, so a hidden window neither moves nor reports "timer".
void TCltTrayPopup::Hide() {
  if (!FWindow) return;
  FSlideTimer.stop();
  FWindow->FTimer.stop();
  FWindow->hide();
}

std::u16string TCltTrayPopup::GetDisplayString(const std::string& Name,
                                               const std::string& CountText) {
  // The window is needed for its label's font and width, even before the first Show.
  CreateWindow();
  QFont Font = FWindow->FLabelMain->font();
  if (PaneFontSize() > 8) Font.setPointSize(PaneFontSize());
  TLumQtTextCanvas Canvas(Font);
  const int CountWidth = Canvas.TextWidth(Utf8ToUtf16(CountText));
  // The room for the name is what the count and the scaled gaps leave: at a pane font of 8, a
  // label of 241 and a count of 25 give 241 - 25 - 16 - 20 = 180.
  const int Room = FWindow->FLabelMain->width() - CountWidth - TCltTrayWindow::Scaled(16) -
                   TCltTrayWindow::Scaled(20);
  // Shortened before it is escaped, so that the plain characters are measured and no HTML entity
  // is cut in two.
  const std::u16string Short = GetDisplayStringW(&Canvas, Utf8ToUtf16(Name), 0, Room);
  return Utf8ToUtf16(EscapeHTML(Utf16ToUtf8(Short)));
}
