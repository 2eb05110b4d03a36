/*
 * Builds and runs the modal error dialog: a top panel with icon, message and OK, and a bottom
 * panel with error details, Send and Close that is shown only while the dialog is expanded.
 * CreateAndShowModal drives it: the constructor builds the controls through FormCreate, Initialize
 * fills them from the request, exec() blocks, and Answer reads the outcome. ResizeControls does
 * the layout for both states from the wrapped line count of the message and FExceptionInfoVisible,
 * using the surrounding heights FormCreate measured. The send and solution forms are callbacks
 * registered from outside, shared by all instances and guarded by one lock.
 */
#include "Lum/Ui/LumExceptionForm.h"

#include <QApplication>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QTextLayout>
#include <QTextOption>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>

#include "Lum/LumFormat.h"
#include "Lum/LumGlobal.h"
#include "Lum/LumLog.h"
#include "Lum/Ui/LumLogViewerForm.h"
#include "Lum/Ui/LumUi.h"

namespace {

// Guards both callbacks below. The click handlers hold it only while copying a callback, never
// while running one.
std::mutex GFormsLock;
TLumExceptionForm::TSupportForm GErrorSendForm;
TLumExceptionForm::TSupportForm GErrorCheckForm;

// The designed measures (pixels of a font whose text is 13 pixels high); the form scales them
// to its own font.
constexpr int C_DesignClientWidth = 393;
constexpr int C_DesignTopPanelHeight = 106;
constexpr int C_DesignMargin = 12;
constexpr int C_DesignMessageLeft = 60;
constexpr int C_DesignMessageTop = 18;
constexpr int C_DesignMessageRight = 17;
constexpr int C_DesignButtonWidth = 75;
constexpr int C_DesignButtonHeight = 25;
// Unlike the measures above, the icon size is used unscaled, so the icon stays 32 pixels whatever
// the font.
constexpr int C_IconSize = 32;

// The CR LF pair has to go first: replacing single CRs first would turn "a\r\nb" into "a\n\nb" and
// add an empty line, which would also raise the line count the layout is based on.
QString NormalisedLineBreaks(const std::string& Text) {
  QString S = QString::fromStdString(Text);
  S.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  S.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return S;
}

// A read-only memo without border whose client area is its text: no frame, no document
// margin, no scroll bars, no tab stop.
QPlainTextEdit* NewMemo(QWidget* Parent, const char* Name, bool WordWrap) {
  auto* M = new QPlainTextEdit(Parent);
  M->setObjectName(QString::fromUtf8(Name));
  M->setReadOnly(true);
  M->setFrameShape(QFrame::NoFrame);
  // Without focus the memo cannot take the keyboard from the buttons, so Enter and Esc keep
  // working on them.
  M->setFocusPolicy(Qt::NoFocus);
  M->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  M->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  M->setLineWrapMode(WordWrap ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
  M->document()->setDocumentMargin(0);
  // The parent's colour: the memo reads as part of the form.
  QPalette P = M->palette();
  P.setColor(QPalette::Base, Parent->palette().color(QPalette::Window));
  M->setPalette(P);
  M->setBackgroundVisible(false);
  return M;
}

QLabel* NewLinkLabel(QWidget* Parent, const char* Name, const char* Html) {
  auto* L = new QLabel(QString::fromUtf8(Html), Parent);
  L->setObjectName(QString::fromUtf8(Name));
  L->setTextFormat(Qt::RichText);
  L->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
  // With external opening off, a click only emits linkActivated. The href values are therefore
  // plain names, and the connected handlers decide what happens.
  L->setOpenExternalLinks(false);
  return L;
}

QFrame* NewBevel(QWidget* Parent, const char* Name) {
  auto* B = new QFrame(Parent);
  B->setObjectName(QString::fromUtf8(Name));
  B->setFrameShape(QFrame::HLine);
  B->setFrameShadow(QFrame::Sunken);
  return B;
}

// The lines of Text wrapped at Width in Font, as a word-wrapping memo shows them (an empty
// text is one line).
int WrappedLineCount(const QString& Text, const QFont& Font, int Width) {
  int Count = 0;
  QTextOption Option;
  // Has to match the wrap mode the message memo uses, or the computed height would differ from the
  // text shown. A word wider than the line is broken inside the word.
  Option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  for (const QString& Paragraph : Text.split(QLatin1Char('\n'))) {
    QTextLayout Layout(Paragraph, Font);
    Layout.setTextOption(Option);
    Layout.beginLayout();
    int Lines = 0;
    for (;;) {
      QTextLine Line = Layout.createLine();
      if (!Line.isValid()) break;
      // Setting the width is what decides how much text the line takes, so it must happen before
      // the next createLine(). The lower bound of 1 keeps a zero or negative width out of the
      // layout.
      Line.setLineWidth(std::max(1, Width));
      ++Lines;
    }
    Layout.endLayout();
    // An empty paragraph still takes up a row: "a\n\nb" counts as 3 lines, and an empty text as 1.
    Count += std::max(1, Lines);
  }
  return Count;
}

}  // namespace

// Only builds the controls. Initialize has to follow before the form is shown, since the message,
// the details and the expanded state come from the request.
TLumExceptionForm::TLumExceptionForm(QWidget* Parent)
    : QDialog(Parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
  setObjectName(QStringLiteral("LumExceptionForm"));
  setModal(true);
  FormCreate();
}

// Creates the controls once and records the heights that ResizeControls later combines with the
// real message height. The order matters: the top panel is measured at its designed size, before
// any resizing, and the event filters go in last so that they reach every child.
void TLumExceptionForm::FormCreate() {
  const QFontMetrics M(font());
  // Design pixels in this font.
  const double Scale = std::max(1.0, M.height() / 13.0);
  // Scales a design measure to the font and rounds it. With a font 26 pixels high the scale is 2,
  // so a margin of 12 becomes 24; a font below 13 pixels does not shrink the form.
  auto D = [Scale](int V) { return static_cast<int>(std::lround(V * Scale)); };
  const int Width = ClientWidth();

  PanelTop = new QFrame(this);
  PanelTop->setObjectName(QStringLiteral("PanelTop"));
  PanelTop->setGeometry(0, 0, Width, D(C_DesignTopPanelHeight));

  ImageIcon = new QLabel(PanelTop);
  ImageIcon->setObjectName(QStringLiteral("ImageIcon"));
  ImageIcon->setGeometry(D(C_DesignMargin), D(C_DesignMargin), C_IconSize, C_IconSize);

  MemoMessage = NewMemo(PanelTop, "MemoMessage", true);
  // Works upwards from the panel's bottom edge. At scale 1 the button starts at 106 - 12 - 25 =
  // 69, which leaves the message 69 - 12 - 18 = 39 pixels.
  const int ButtonTop = PanelTop->height() - D(C_DesignMargin) - D(C_DesignButtonHeight);
  FMessageMemoHeight = ButtonTop - D(C_DesignMargin) - D(C_DesignMessageTop);
  MemoMessage->setGeometry(D(C_DesignMessageLeft), D(C_DesignMessageTop),
                           Width - D(C_DesignMessageLeft) - D(C_DesignMessageRight),
                           FMessageMemoHeight);

  ButtonOk = new QPushButton(QStringLiteral("OK"), PanelTop);
  ButtonOk->setObjectName(QStringLiteral("ButtonOk"));
  ButtonOk->setGeometry(Width - D(C_DesignMargin) - D(C_DesignButtonWidth), ButtonTop,
                        D(C_DesignButtonWidth), D(C_DesignButtonHeight));

  LabelMoreInfo = NewLinkLabel(PanelTop, "LabelMoreInfo", "<A href=\"MoreInfo\">More info...</A>");
  LabelCheckForSolution = NewLinkLabel(PanelTop, "LabelCheckForSolution",
                                       "<A href=\"Check\">Check for solution...</A>");
  // Hidden explicitly because ResizeControls asks isVisibleTo(), which would report a label that
  // was never hidden as visible. Initialize sets the final state.
  LabelCheckForSolution->hide();
  // Both links sit at the same place in the OK row, so no more than one may be visible;
  // ResizeControls hides "More info" while the solution link is shown.
  for (QLabel* L : {LabelMoreInfo, LabelCheckForSolution}) {
    L->adjustSize();
    L->move(D(C_DesignMessageLeft), ButtonTop + (ButtonOk->height() - L->height()) / 2);
  }

  PanelBottom = new QFrame(this);
  PanelBottom->setObjectName(QStringLiteral("PanelBottom"));
  auto* Bottom = new QVBoxLayout(PanelBottom);
  Bottom->setContentsMargins(D(C_DesignMargin), D(6), D(C_DesignMargin), D(8));
  Bottom->setSpacing(D(6));
  Label2 = new QLabel(
      QStringLiteral("If you send an error report, we can tell you whether there is a resolution."),
      PanelBottom);
  Label2->setObjectName(QStringLiteral("Label2"));
  Label2->setWordWrap(true);
  Bottom->addWidget(Label2);
  LabelReport = NewLinkLabel(PanelBottom, "LabelReport",
                             "To see error report information, <A href=\"ErrorReport\">click "
                             "here</A>.");
  Bottom->addWidget(LabelReport);
  Bevel1 = NewBevel(PanelBottom, "Bevel1");
  Bottom->addWidget(Bevel1);
  auto* Buttons = new QHBoxLayout();
  Buttons->addStretch(1);
  ButtonSend = new QPushButton(QStringLiteral("&Send Error Report..."), PanelBottom);
  ButtonSend->setObjectName(QStringLiteral("ButtonSend"));
  ButtonSend->setToolTip(QStringLiteral("Send error report"));
  ButtonSend->setMinimumHeight(D(C_DesignButtonHeight));
  ButtonClose = new QPushButton(QStringLiteral("&Close"), PanelBottom);
  ButtonClose->setObjectName(QStringLiteral("ButtonClose"));
  ButtonClose->setMinimumSize(D(C_DesignButtonWidth), D(C_DesignButtonHeight));
  Buttons->addWidget(ButtonSend);
  Buttons->addWidget(ButtonClose);
  Bottom->addLayout(Buttons);
  Bevel = NewBevel(PanelBottom, "Bevel");
  Bottom->addWidget(Bevel);
  auto* Info = new QHBoxLayout();
  Info->setSpacing(10);
  MemoTitle = NewMemo(PanelBottom, "MemoTitle", false);
  MemoInfo = NewMemo(PanelBottom, "MemoInfo", false);
  // Room for three rows, one for each detail Initialize can add, plus 2 spare pixels. The memos
  // have no scroll bars, so a further row would need a larger height here.
  const int InfoHeight = 3 * QFontMetrics(MemoInfo->font()).lineSpacing() + 2;
  MemoTitle->setFixedSize(D(55), InfoHeight);
  MemoInfo->setFixedHeight(InfoHeight);
  Info->addWidget(MemoTitle);
  Info->addWidget(MemoInfo, 1);
  Bottom->addLayout(Info);
  // Label2 wraps, so the height of the panel depends on its width and has to be asked for at the
  // form's width. The result is kept and reused each time the form expands.
  FBottomPanelHeight = Bottom->hasHeightForWidth() ? Bottom->totalHeightForWidth(Width)
                                                   : Bottom->totalSizeHint().height();
  PanelBottom->setGeometry(0, PanelTop->height(), Width, FBottomPanelHeight);

  // The panel less the message is what surrounds the message; less the row of the OK button
  // as well it is what surrounds it once that row is dropped.
  FTopPanelHeight1 = PanelTop->height() - FMessageMemoHeight;
  FButtonBottomMargin = PanelTop->height() - (ButtonOk->y() + ButtonOk->height());
  const int MessageBottom = MemoMessage->y() + MemoMessage->height();
  // At scale 1 the first height is 106 - 39 = 67. The OK row with its gap takes 94 - 57 = 37 of
  // that, so this one is 30: the 18 above the message and 12 below it.
  FTopPanelHeight2 =
      PanelTop->height() - FMessageMemoHeight - (ButtonOk->y() + ButtonOk->height() - MessageBottom);

  setWindowTitle(QString::fromStdString(
      Format("%0:s Error", {std::string(C_LumProductAbbreviation)})));
  if (TLumLog::FullLoggingOn())
    TLumLog::WriteLogFileNoMax("+++ TLumExceptionForm.FormCreate - " +
                               windowTitle().toStdString() + " form ENTERED +++");

  // OK and Close both end the dialog with mrOk. What the user chose besides closing is carried by
  // FAction, not by the modal result.
  connect(ButtonOk, &QPushButton::clicked, this, [this] { done(mrOk); });
  connect(ButtonClose, &QPushButton::clicked, this, [this] { done(mrOk); });
  connect(ButtonSend, &QPushButton::clicked, this, &TLumExceptionForm::ButtonSendClick);
  connect(LabelMoreInfo, &QLabel::linkActivated, this,
          &TLumExceptionForm::LabelMoreInfoAnchorClick);
  connect(LabelCheckForSolution, &QLabel::linkActivated, this,
          &TLumExceptionForm::LabelCheckForSolutionAnchorClick);
  connect(LabelReport, &QLabel::linkActivated, this, &TLumExceptionForm::LabelReportAnchorClick);

  // Key preview: the form sees the keys first, wherever the focus is.
  for (QWidget* W : findChildren<QWidget*>()) W->installEventFilter(this);
  // A provisional size with the bottom panel outside the visible area; ResizeControls sets the
  // real one.
  setFixedSize(Width, PanelTop->height());
}

// Repeats the scale calculation of FormCreate so that both agree on the width. A font 26 pixels
// high gives 393 * 2 = 786.
int TLumExceptionForm::ClientWidth() const {
  const double Scale = std::max(1.0, QFontMetrics(font()).height() / 13.0);
  return static_cast<int>(std::lround(C_DesignClientWidth * Scale));
}

// Fills the form from the request and lays it out. It may find the form in any earlier state, so
// it clears the detail memos and forces a new layout at the end.
void TLumExceptionForm::Initialize(const TLumExceptionDialogRequest& Request) {
  // Kept because the link and button handlers need the request long after this call has returned.
  FRequest = Request;
  // An exception opens expanded at once; other kinds start collapsed unless the request asks for
  // the expanded view.
  FExceptionInfoVisible =
      Request.DisplayFlags == lumDisplayAsException || Request.Expanded;
  LabelCheckForSolution->setVisible(Request.ShowCheckForSolution);

  const QStyle::StandardPixmap Icon = Request.DisplayFlags == lumDisplayAsException
                                          ? QStyle::SP_MessageBoxCritical
                                          : QStyle::SP_MessageBoxWarning;
  ImageIcon->setPixmap(style()->standardIcon(Icon, nullptr, this).pixmap(C_IconSize, C_IconSize));
  ImageIcon->setAccessibleName(Icon == QStyle::SP_MessageBoxCritical ? QStringLiteral("Error")
                                                                     : QStringLiteral("Warning"));

  std::string Message = Request.Message;
  // The article text becomes part of the message after a blank line, so it counts towards the
  // message height as well.
  if (!Request.KbArticle.empty()) Message += std::string(sCRLF2) + Request.KbArticle;
  MemoMessage->setPlainText(NormalisedLineBreaks(Message));
  if (TLumLog::FullLoggingOn())
    TLumLog::WriteLogFileNoMax("+++ FExceptionHandler Classname/Message: " + Request.ClassName +
                               "; " + Request.Message);

  MemoTitle->clear();
  MemoInfo->clear();
  const QFontMetrics TitleMetrics(MemoTitle->font());
  int TitleWidth = 0;
  QStringList Titles;
  QStringList Values;
  auto AddInfo = [&](const char* Title, const std::string& Value) {
    // A detail without a value is dropped from both lists, which keeps titles and values on
    // matching rows. Each value has to be a single line, because a line break inside it would push
    // the later values away from their titles.
    if (Value.empty()) return;
    const QString T = QString::fromUtf8(Title).trimmed() + QLatin1Char(':');
    TitleWidth = std::max(TitleWidth, TitleMetrics.horizontalAdvance(T));
    Titles << T;
    Values << QString::fromStdString(Value);
  };
  AddInfo("Error code", Request.ErrorCodeInfo);
  AddInfo("Error class", Request.ClassName);
  AddInfo("Error signature", Request.Signature);
  MemoTitle->setPlainText(Titles.join(QLatin1Char('\n')));
  MemoInfo->setPlainText(Values.join(QLatin1Char('\n')));
  // The title memo is as wide as its widest title (with room for the caret); the values start
  // 10 pixels to its right and reach the form's right edge.
  MemoTitle->setFixedWidth(TitleWidth + MemoTitle->cursorWidth() + 1);

  // No text has -1 lines, so the next ResizeControls cannot return early. That matters when a new
  // request has the same line count but a different link or display kind, which the early check
  // does not compare.
  FPrevMessageLineCount = -1;
  ResizeControls();
}

void TLumExceptionForm::SetExceptionInfoVisible(bool Value) {
  FExceptionInfoVisible = Value;
  ResizeControls();
}

// The caret's width is taken off because the memo keeps that space free when it wraps its text.
int TLumExceptionForm::MessageLineCount() const {
  return WrappedLineCount(MemoMessage->toPlainText(), MemoMessage->font(),
                          MemoMessage->width() - MemoMessage->cursorWidth());
}

// Lays out the form for the current message and state, and switches buttons and links to match.
// Initialize, SetExceptionInfoVisible, showEvent and paintEvent all lead here, so a call with
// nothing changed has to be cheap.
void TLumExceptionForm::ResizeControls() {
  const int Lines = MessageLineCount();
  // Also stops a loop: the layout causes a repaint, and paintEvent queues another call only while
  // these remembered values differ from the current ones.
  if (Lines == FPrevMessageLineCount && FExceptionInfoVisible == FPrevExceptionInfoVisible)
    return;
  FPrevMessageLineCount = Lines;
  FPrevExceptionInfoVisible = FExceptionInfoVisible;

  const QFontMetrics M(MemoMessage->font());
  // The memo cannot scroll, so it must be tall enough for every line: 3 lines at 16 pixels need
  // 48. Its width is left alone, which keeps the line count valid.
  const int MessageHeight = std::max(M.height(), M.lineSpacing()) * Lines;
  MemoMessage->resize(MemoMessage->width(), MessageHeight);

  // Asks whether the link would show once the form is shown. isVisible() would be false here
  // during Initialize, when the form itself is still hidden.
  const bool SolutionLink = LabelCheckForSolution->isVisibleTo(this);
  // Expanding drops the OK row unless the solution link still needs it. At scale 1, a message 13
  // pixels high gives 67 + 13 = 80 collapsed, but 30 + 13 = 43 expanded, which the icon minimum
  // below raises to 12 + 32 + 6 = 50.
  int TopHeight;
  if (FExceptionInfoVisible)
    TopHeight = (SolutionLink ? FTopPanelHeight1 : FTopPanelHeight2) + MessageHeight;
  else
    TopHeight = FTopPanelHeight1 + MessageHeight;
  // The icon is never cut off by a short message.
  TopHeight = std::max(TopHeight, ImageIcon->y() + ImageIcon->height() + ImageIcon->y() / 2);
  PanelTop->resize(PanelTop->width(), TopHeight);

  // The row of the OK button (and of the links) is anchored to the bottom of the top panel.
  const int OkTop = TopHeight - FButtonBottomMargin - ButtonOk->height();
  ButtonOk->move(ButtonOk->x(), OkTop);
  for (QLabel* L : {LabelMoreInfo, LabelCheckForSolution})
    L->move(L->x(), OkTop + (ButtonOk->height() - L->height()) / 2);

  PanelBottom->setGeometry(0, TopHeight, ClientWidth(), FBottomPanelHeight);
  PanelBottom->setVisible(FExceptionInfoVisible);
  setFixedSize(ClientWidth(), FExceptionInfoVisible ? TopHeight + FBottomPanelHeight : TopHeight);

  // Hidden for plain messages, while the solution link holds the same place, and once there is
  // nothing left to expand.
  LabelMoreInfo->setVisible(FRequest.DisplayFlags != lumDisplayAsMessage && !SolutionLink &&
                            !FExceptionInfoVisible);

  // OK belongs to the collapsed form, Close and Send to the expanded one. The default button moves
  // along with the state so that Enter presses a visible, enabled button.
  const bool Collapsed = !FExceptionInfoVisible;
  ButtonOk->setEnabled(Collapsed);
  ButtonOk->setVisible(Collapsed);
  ButtonOk->setDefault(Collapsed);
  ButtonClose->setEnabled(!Collapsed);
  ButtonClose->setVisible(!Collapsed);
  ButtonClose->setDefault(!Collapsed);
  ButtonSend->setEnabled(!Collapsed);
  ButtonSend->setVisible(!Collapsed);
  // Before the form is visible, showEvent sets the focus instead.
  if (isVisible()) (Collapsed ? ButtonOk : ButtonClose)->setFocus();
}

// Meaningful after exec() has returned, when result() holds the value passed to done(). Expanded
// reports the state in which the user left the form.
TLumExceptionDialogAnswer TLumExceptionForm::Answer() const {
  TLumExceptionDialogAnswer A;
  A.ModalResult = result();
  A.Action = FAction;
  A.Expanded = FExceptionInfoVisible;
  return A;
}

// Closing the window by its title bar comes through here, so the dialog ends with mrOk in this
// case too and not with the usual rejected result.
void TLumExceptionForm::reject() { done(mrOk); }

void TLumExceptionForm::ViewErrorReport() {
  // The report comes from a callable that is run only when the user asks to see it; without one
  // the request does nothing.
  if (!FRequest.FullReport) return;
  LumViewErrorReport({FRequest.FullReport()});
}

bool TLumExceptionForm::FormKeyDown(const QKeyEvent* Event) {
  // The keypad flag is ignored, but the other modifiers must match exactly: Ctrl+Alt+X works,
  // Ctrl+Alt+Shift+X does not. Both shortcuts expand the form and never collapse it.
  const Qt::KeyboardModifiers Mods = Event->modifiers() & ~Qt::KeypadModifier;
  if ((Event->key() == Qt::Key_X && Mods == (Qt::ControlModifier | Qt::AltModifier)) ||
      (Event->key() == Qt::Key_Z && Mods == (Qt::ControlModifier | Qt::ShiftModifier))) {
    SetExceptionInfoVisible(true);
    return true;
  }
  return false;
}

// Sees key presses of the child widgets before they do. Returning true consumes the shortcut, so
// the focused button does not get it.
bool TLumExceptionForm::eventFilter(QObject* Watched, QEvent* Event) {
  if (Event->type() == QEvent::KeyPress && FormKeyDown(static_cast<QKeyEvent*>(Event)))
    return true;
  return QDialog::eventFilter(Watched, Event);
}

// Handles keys that reach the form itself, either directly or because the focused child ignored
// them.
void TLumExceptionForm::keyPressEvent(QKeyEvent* Event) {
  if (FormKeyDown(Event)) {
    Event->accept();
    return;
  }
  if (Event->key() == Qt::Key_Escape && Event->modifiers() == Qt::NoModifier) {
    // Esc presses the cancel button: OK while collapsed, Close while expanded.
    (FExceptionInfoVisible ? ButtonClose : ButtonOk)->click();
    Event->accept();
    return;
  }
  QDialog::keyPressEvent(Event);
}

// Checks the layout again before the form appears, because its fonts may have changed since
// Initialize; with the same line count and state this returns at once.
void TLumExceptionForm::showEvent(QShowEvent* Event) {
  ResizeControls();
  QDialog::showEvent(Event);
  raise();
  activateWindow();
  (FExceptionInfoVisible ? ButtonClose : ButtonOk)->setFocus();
}

void TLumExceptionForm::paintEvent(QPaintEvent* Event) {
  // The layout is redone only when the message's lines or the state changed; never from
  // inside a paint.
  if (MessageLineCount() != FPrevMessageLineCount ||
      FExceptionInfoVisible != FPrevExceptionInfoVisible)
    QMetaObject::invokeMethod(this, &TLumExceptionForm::ResizeControls, Qt::QueuedConnection);
  QDialog::paintEvent(Event);
}

void TLumExceptionForm::LabelMoreInfoAnchorClick() {
  {
    // The inner block ends the busy cursor before the report viewer can open.
    TLumBusyCursor Busy;
    SetExceptionInfoVisible(true);
  }
  if (QApplication::keyboardModifiers() & (Qt::ControlModifier | Qt::ShiftModifier))
    ViewErrorReport();
}

void TLumExceptionForm::LabelCheckForSolutionAnchorClick() {
  // The callback is copied under the lock and run outside it. Running it while locked would block
  // any thread that registers a form, and a registration from inside the callback would lock the
  // same mutex twice.
  TSupportForm Form;
  {
    std::lock_guard<std::mutex> Guard(GFormsLock);
    Form = GErrorCheckForm;
  }
  if (Form) Form(FRequest);
  // Set before done(), so that Answer can report it. The action is recorded and the dialog closes
  // even when no check form is registered.
  FAction = lumExceptionDialogCheckSolution;
  done(mrOk);
}

void TLumExceptionForm::LabelReportAnchorClick() { ViewErrorReport(); }

// Works as the solution link does, with the send form: the callback returns first, and only then
// does this dialog close.
void TLumExceptionForm::ButtonSendClick() {
  TSupportForm Form;
  {
    std::lock_guard<std::mutex> Guard(GFormsLock);
    Form = GErrorSendForm;
  }
  if (Form) Form(FRequest);
  FAction = lumExceptionDialogSendReport;
  done(mrOk);
}

// Replaces the earlier callback; an empty one unregisters it. A click already in progress keeps
// running the copy it took.
void TLumExceptionForm::SetErrorSendForm(TSupportForm Form) {
  std::lock_guard<std::mutex> Guard(GFormsLock);
  GErrorSendForm = std::move(Form);
}

void TLumExceptionForm::SetErrorCheckForm(TSupportForm Form) {
  std::lock_guard<std::mutex> Guard(GFormsLock);
  GErrorCheckForm = std::move(Form);
}

TLumExceptionDialogAnswer TLumExceptionForm::CreateAndShowModal(
    const TLumExceptionDialogRequest& Request) {
  TLumBusyCursor Busy;
  QWidget* Owner = LumUiDialogOwner();
  auto Form = std::make_unique<TLumExceptionForm>(Owner);
  Form->Initialize(Request);
  // The busy cursor covers only building and filling the form. It has to go before exec(), which
  // does not return until the user closes the dialog.
  Busy.Release();
  Form->exec();
  // Read while the form still exists; the unique_ptr destroys it on return.
  return Form->Answer();
}
