/*
 * Provides the base of the message boxes, with their measures, icon, buttons and answers, and the
 * plain text box built on it. Requests run from LumShowMessage through LumMessageDlg and
 * LumMessageDlgPosHelp to the dialog service. LumCreateMessageDialog lays out a form in a fixed
 * order: font, Measure, text size, width of the button row, then icon, label and buttons, as later
 * steps use the numbers of earlier ones. A click ends in ButtonClicked, which closes the dialog
 * with a modal result or, for Help, leaves it open.
 */
#include "Lum/Ui/LumMessageDialog.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QStyle>

#include <algorithm>

#include "Lum/LumGlobal.h"
#include "Lum/LumUrl.h"
#include "Lum/Ui/LumUi.h"

namespace {

// The flags the plain message is measured and drawn with, so that it wraps the same way in
// both.
constexpr int C_MessageTextFlags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap |
                                   Qt::TextExpandTabs;

// A label that draws its text exactly as QFontMetrics::boundingRect measured it (QLabel's own
// word wrap may break a line elsewhere and cut off the last word).
class TMeasuredLabel : public QLabel {
 public:
  using QLabel::QLabel;

 protected:
  // Replaces QLabel's painting entirely. The text wraps at the width of rect(), so the label must
  // be given the measured size.
  void paintEvent(QPaintEvent*) override {
    QPainter P(this);
    P.setPen(palette().color(QPalette::WindowText));
    P.drawText(rect(), C_MessageTextFlags, text());
  }
};

QString NormalisedLineBreaks(const std::string& Text) {
  QString S = QString::fromStdString(Text);
  // Pairs go first: "a\r\nb" becomes "a\nb". With the single \r replaced first it would become
  // "a\n\nb", an extra empty line.
  S.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  S.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return S;
}

QRect ScreenRect() {
  const QScreen* Screen = QGuiApplication::primaryScreen();
  return Screen ? Screen->geometry() : QRect(0, 0, 1024, 768);
}

}  // namespace

// ---- TLumMessageForm ------------------------------------------------------------------------

TLumMessageForm::TLumMessageForm(QWidget* Parent)
    : QDialog(Parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
  setWindowTitle(QString::fromUtf8(C_LumProductAbbreviation));
  setModal(true);
}

QSize TLumMessageForm::AverageCharSize(const QFont& Font) {
  const QFontMetrics M(Font);
  const int Width =
      M.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  return QSize(Width / 52, M.height());
}

// Horizontal units are a quarter of the average character width, vertical ones an eighth of the
// height. Characters of 8 x 16 give margins of 16, spacings of 20 and buttons of 100 x 31 with 8
// between them. Set the font before the call, since a later change doesn't reach these fields.
void TLumMessageForm::Measure() {
  const QSize Avg = AverageCharSize(font());
  const int32_t X = Avg.width();
  const int32_t Y = Avg.height();
  HorzMargin = LumMulDiv(8, X, 4);
  VertMargin = LumMulDiv(8, Y, 8);
  HorzSpacing = LumMulDiv(10, X, 4);
  VertSpacing = LumMulDiv(10, Y, 8);
  ButtonWidth = LumMulDiv(50, X, 4);
  ButtonHeight = LumMulDiv(15, Y, 8) + 1;
  ButtonSpacing = LumMulDiv(4, X, 4);
}

void TLumMessageForm::AddIcon(TMsgDlgType Kind) {
  QStyle::StandardPixmap Pixmap;
  switch (Kind) {
    case mtWarning:
      Pixmap = QStyle::SP_MessageBoxWarning;
      break;
    case mtError:
      Pixmap = QStyle::SP_MessageBoxCritical;
      break;
    case mtInformation:
      Pixmap = QStyle::SP_MessageBoxInformation;
      break;
    case mtConfirmation:
      Pixmap = QStyle::SP_MessageBoxQuestion;
      break;
    default:
      return;
  }
  auto* Image = new QLabel(this);
  Image->setObjectName(QStringLiteral("Image"));
  Image->setGeometry(HorzMargin, VertMargin, 32, 32);
  Image->setPixmap(style()->standardIcon(Pixmap, nullptr, this).pixmap(32, 32));
}

// Measure must have run and ButtonGroupWidth be set. Three buttons of 100 with two gaps of 8 make
// 316; in a client width of 400 the row starts at (400 - 316) / 2 = 42 and the buttons stand at
// 42, 150 and 258, leaving 42 on the right.
void TLumMessageForm::AddButtons(const TMsgDlgButtons& Buttons, int ClientWidth, int Top) {
  const std::optional<TMsgDlgBtn> Default = LumDefaultButton(Buttons);
  const std::optional<TMsgDlgBtn> Cancel = LumCancelButton(Buttons);
  int X = (ClientWidth - ButtonGroupWidth) / 2;
  // Walks the kinds rather than the set, so the order on screen is that of the enumeration;
  // entries of absent kinds stay null.
  for (int I = 0; I < int(FButtons.size()); ++I) {
    const auto Kind = static_cast<TMsgDlgBtn>(I);
    if (!Buttons.Contains(Kind)) continue;
    auto* B = new QPushButton(QString::fromUtf8(LumButtonCaption(Kind)), this);
    B->setObjectName(QString::fromUtf8(LumButtonName(Kind)));
    B->setProperty("ModalResult", LumButtonModalResult(Kind));
    B->setGeometry(X, Top, ButtonWidth, ButtonHeight);
    connect(B, &QPushButton::clicked, this, [this, Kind] { ButtonClicked(Kind); });
    FButtons[I] = B;
    X += ButtonWidth + ButtonSpacing;
  }
  // Without a default button Enter presses whichever button has the focus, as on every
  // dialog of the desktop.
  if (Default) {
    // The default must be one of the set's buttons, because its entry is used without a null test.
    FDefaultButton = FButtons[*Default];
    FDefaultButton->setDefault(true);
    FDefaultButton->setFocus();
  }
  if (Cancel) FCancelButton = FButtons[*Cancel];
}

void TLumMessageForm::MoveButtons(int Top) {
  for (QPushButton* B : FButtons)
    if (B) B->move(B->x(), Top);
}

void TLumMessageForm::ButtonClicked(TMsgDlgBtn Kind) {
  switch (Kind) {
    case mbHelp: {
      // Help opens the dialog's help topic and leaves the dialog open.
      const TLumUrlServices S = TLumUrl::Services();
      if (S.ShowHelp) S.ShowHelp(FHelpContext);
      return;
    }
    case mbClose:
      // A button captioned Close closes: it answers what the close box answers.
      done(mrCancel);
      return;
    default:
      done(LumButtonModalResult(Kind));
  }
}

// Esc is taken before QDialog sees it, which would close the dialog even when the set has no
// cancel button. Clicking the button makes the answer that button's own.
void TLumMessageForm::keyPressEvent(QKeyEvent* Event) {
  if (Event->key() == Qt::Key_Escape && Event->modifiers() == Qt::NoModifier) {
    // Esc presses the cancel button; without one it does nothing.
    if (FCancelButton) FCancelButton->click();
    Event->accept();
    return;
  }
  QDialog::keyPressEvent(Event);
}

// QDialog's own version would answer Rejected, which is 0 and not the modal result callers expect.
// The window's close box arrives here through QDialog's close handling.
void TLumMessageForm::reject() { done(mrCancel); }

// ---- TMessageForm ---------------------------------------------------------------------------

TMessageForm::TMessageForm(QWidget* Parent) : TLumMessageForm(Parent) {
  // The system's message font: the application's font on this platform.
  setFont(QApplication::font("QMessageBox"));
}

std::unique_ptr<TMessageForm> LumCreateMessageDialog(const std::string& Msg, TMsgDlgType DlgType,
                                                     const TMsgDlgButtons& Buttons) {
  auto Form = std::make_unique<TMessageForm>(LumUiMainForm());
  Form->Measure();
  const QString Text = NormalisedLineBreaks(Msg);
  const QRect Screen = ScreenRect();
  // The height of 0 sets no limit; only the width makes lines wrap. On a screen 1920 wide they
  // break at 960, and a shorter text gives a narrower dialog.
  const QRect TextRect = QFontMetrics(Form->font())
                             .boundingRect(QRect(0, 0, Screen.width() / 2, 0),
                                           C_MessageTextFlags, Text);
  const int TextWidth = TextRect.width();
  const int TextHeight = TextRect.height();
  int IconTextWidth = TextWidth;
  int IconTextHeight = TextHeight;
  const bool HasIcon = DlgType != mtCustom;
  if (HasIcon) {
    IconTextWidth += Form->HorzSpacing + 32;
    IconTextHeight = std::max(IconTextHeight, 32);
  }
  Form->ButtonCount = static_cast<int32_t>(Buttons.Count());
  Form->ButtonGroupWidth =
      Form->ButtonCount > 0
          ? Form->ButtonCount * Form->ButtonWidth + (Form->ButtonCount - 1) * Form->ButtonSpacing
          : 0;
  const int ClientWidth = std::max(IconTextWidth, Form->ButtonGroupWidth) + 2 * Form->HorzMargin;
  const int ClientHeight =
      IconTextHeight + Form->ButtonHeight + Form->VertSpacing + 2 * Form->VertMargin;
  Form->setFixedSize(ClientWidth, ClientHeight);
  Form->move(Screen.left() + Screen.width() / 2 - ClientWidth / 2,
             Screen.top() + Screen.height() / 2 - ClientHeight / 2);
  if (HasIcon) Form->AddIcon(DlgType);
  Form->FMessage = new TMeasuredLabel(Text, Form.get());
  Form->FMessage->setObjectName(QStringLiteral("Message"));
  Form->FMessage->setWordWrap(true);
  Form->FMessage->setTextFormat(Qt::PlainText);
  // With an icon, a text of 200 x 16, margins of 16 and spacings of 20, IconTextWidth is 200 + 20
  // + 32 = 252 and the label's left edge 252 - 200 + 16 = 68, which is the icon's right edge at 48
  // plus the spacing. Without an icon the label starts at the margin.
  Form->FMessage->setGeometry(IconTextWidth - TextWidth + Form->HorzMargin, Form->VertMargin,
                              TextWidth, TextHeight);
  Form->AddButtons(Buttons, ClientWidth,
                   IconTextHeight + Form->VertMargin + Form->VertSpacing);
  return Form;
}

TModalResult LumMessageDlgPosHelp(const std::string& Msg, TMsgDlgType DlgType,
                                  const TMsgDlgButtons& Buttons, int32_t HelpCtx, int32_t X,
                                  int32_t Y, const std::string& HelpFileName) {
  TLumMessageRequest R;
  R.Message = Msg;
  R.Html = false;
  R.Kind = DlgType;
  R.Buttons = Buttons;
  R.HelpContext = HelpCtx;
  R.X = X;
  R.Y = Y;
  R.HelpFile = HelpFileName;
  return TLumDialogService::MessageDlg(R);
}

TModalResult LumMessageDlg(const std::string& Msg, TMsgDlgType DlgType,
                           const TMsgDlgButtons& Buttons, int32_t HelpCtx) {
  // As in the HTML variant, -1 asks for no position; the help file stays empty.
  return LumMessageDlgPosHelp(Msg, DlgType, Buttons, HelpCtx, -1, -1, std::string());
}

TModalResult LumShowMessage(const std::string& Msg) {
  return LumMessageDlg(Msg, mtCustom, {mbOK}, 0);
}
