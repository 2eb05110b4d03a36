/*
 * Builds message boxes with rich text and passes on the requests that ask for one.
 * LumHtmlMessageDlg fills in defaults for LumHtmlMessageDlgPosHelp, which hands a request to the
 * dialog service and returns its answer. LumCreateMessageDialog makes the form itself: it measures
 * the font, sizes the label, places icon and buttons and ends with FitToLabel. When the form is
 * shown, showEvent fits it again and centres it, so its final height and place are settled only
 * then.
 */
#include "Lum/Ui/LumHtmlMessageDialog.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

#include <algorithm>
#include <cmath>

#include "Lum/Ui/LumUi.h"

namespace {

// A design measure for 8 points grows in proportion to the pane font: a height of 112 becomes 112
// * 12 / 8 = 168 at size 12.
int Scaled(int Value, int32_t PaneFontSize) { return LumMulDiv(Value, PaneFontSize, 8); }

}  // namespace

THtmlMessageForm::THtmlMessageForm(QWidget* Parent) : TLumMessageForm(Parent) {
  // The designed form: the platform's dialog font at 8 points, scaled by the pane font size.
  const int32_t Pane = LumUiPaneFontSize();
  QFont F = QApplication::font("QMessageBox");
  // pointSizeF is -1 for a font given in pixels, and 8 points stand in then. A 9 point font at
  // pane size 12 becomes 9 * 12 / 8 = 13.5 points.
  F.setPointSizeF(F.pointSizeF() > 0 ? F.pointSizeF() * Pane / 8.0 : 8.0 * Pane / 8.0);
  setFont(F);
  resize(Scaled(C_DesignClientWidth, Pane), Scaled(C_DesignClientHeight, Pane));
  FHtmlLabel = new QLabel(this);
  FHtmlLabel->setObjectName(QStringLiteral("HtmlLabel"));
  FHtmlLabel->setTextFormat(Qt::RichText);
  FHtmlLabel->setWordWrap(true);
  FHtmlLabel->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
  FHtmlLabel->setOpenExternalLinks(false);
  FHtmlLabel->setGeometry(Scaled(C_DesignLabelLeft, Pane), Scaled(C_DesignLabelTop, Pane),
                          Scaled(C_DesignLabelWidth, Pane), FHtmlLabel->sizeHint().height());
  // The handler is looked up at the click, because LumCreateMessageDialog assigns it only after
  // construction; while it is empty a click does nothing.
  connect(FHtmlLabel, &QLabel::linkActivated, this, [this](const QString& Target) {
    if (FLinkHandler) FLinkHandler(Target.toStdString());
  });
}

void THtmlMessageForm::FitToLabel() {
  int LabelHeight = FHtmlLabel->heightForWidth(FHtmlLabel->width());
  if (LabelHeight < 0) LabelHeight = FHtmlLabel->sizeHint().height();
  if (FHasIcon) LabelHeight = std::max(LabelHeight, 32);
  FHtmlLabel->resize(FHtmlLabel->width(), LabelHeight);
  MoveButtons(LabelHeight + VertMargin + VertSpacing);
  // Less room than the two full margins LumCreateMessageDialog first allows: with VertMargin 16
  // this is trunc(27.2) = 27, of which 16 lie above the label and 11 below the buttons.
  setFixedSize(width(), LabelHeight + ButtonHeight + VertSpacing +
                            static_cast<int>(std::trunc(1.7 * VertMargin)));
}

void THtmlMessageForm::CentreOverMainForm() {
  const QWidget* Main = LumUiMainForm();
  QRect Over;
  if (Main && Main->isVisible()) {
    Over = Main->frameGeometry();
  } else {
    const QScreen* Screen = QGuiApplication::primaryScreen();
    Over = Screen ? Screen->geometry() : QRect(0, 0, 1024, 768);
  }
  const QScreen* Screen = QGuiApplication::primaryScreen();
  const QRect Desktop = Screen ? Screen->availableVirtualGeometry() : QRect(0, 0, 1024, 768);
  const int Left = std::max(Desktop.left(), Over.left() + (Over.width() - width()) / 2);
  const int Top = std::max(Desktop.top(), Over.top() + (Over.height() - height()) / 2);
  move(Left, Top);
}

void THtmlMessageForm::showEvent(QShowEvent* Event) {
  // The style may have changed the label's font on polishing: fit again before the first
  // paint, then centre.
  FitToLabel();
  // Needs the height FitToLabel has just set, and replaces a position given to the form earlier.
  CentreOverMainForm();
  TLumMessageForm::showEvent(Event);
}

std::unique_ptr<THtmlMessageForm> LumCreateMessageDialog(
    const std::string& Msg, TMsgDlgType DlgType, const TMsgDlgButtons& Buttons,
    int32_t LabelWidth, std::function<void(const std::string& Target)> LinkHandler) {
  auto Form = std::make_unique<THtmlMessageForm>(LumUiMainForm());
  // Must come first: the margins, spacings and button sizes used below are 0 until the font is
  // measured.
  Form->Measure();
  QLabel* Label = Form->FHtmlLabel;
  if (LabelWidth != 0) Label->resize(LabelWidth, Label->height());
  Label->setText(QString::fromStdString(Msg));
  Form->FLinkHandler = std::move(LinkHandler);
  int LabelHeight = Label->heightForWidth(Label->width());
  if (LabelHeight < 0) LabelHeight = Label->sizeHint().height();
  Form->IconTextWidth = Label->width();
  Form->FHasIcon = DlgType != mtCustom;
  if (Form->FHasIcon) {
    Form->IconTextWidth += Form->HorzSpacing + 32;
    LabelHeight = std::max(LabelHeight, 32);
  }
  Label->resize(Label->width(), LabelHeight);
  Form->ButtonCount = static_cast<int32_t>(Buttons.Count());
  Form->ButtonGroupWidth =
      Form->ButtonCount > 0
          ? Form->ButtonCount * Form->ButtonWidth + (Form->ButtonCount - 1) * Form->ButtonSpacing
          : 0;
  const int ClientWidth =
      std::max(Form->IconTextWidth, Form->ButtonGroupWidth) + 2 * Form->HorzMargin;
  const int ClientHeight =
      LabelHeight + Form->ButtonHeight + Form->VertSpacing + 2 * Form->VertMargin;
  Form->setFixedSize(ClientWidth, ClientHeight);
  if (Form->FHasIcon) Form->AddIcon(DlgType);
  // The difference is 0 without an icon and HorzSpacing + 32 with one, which puts the label to the
  // right of the icon.
  Label->move(Form->IconTextWidth - Label->width() + Form->HorzMargin, Form->VertMargin);
  Form->AddButtons(Buttons, ClientWidth, LabelHeight + Form->VertMargin + Form->VertSpacing);
  // Replaces the height set above with the tighter one and keeps the width.
  Form->FitToLabel();
  return Form;
}

TModalResult LumHtmlMessageDlgPosHelp(const std::string& Msg, TMsgDlgType DlgType,
                                      const TMsgDlgButtons& Buttons, int32_t HelpCtx, int32_t X,
                                      int32_t Y, const std::string& HelpFileName,
                                      int32_t LabelWidth,
                                      std::function<void(const std::string& Target)> LinkHandler) {
  TLumMessageRequest R;
  R.Message = Msg;
  R.Html = true;
  R.Kind = DlgType;
  R.Buttons = Buttons;
  R.HelpContext = HelpCtx;
  R.X = X;
  R.Y = Y;
  R.HelpFile = HelpFileName;
  R.LabelWidth = LabelWidth;
  R.LinkHandler = std::move(LinkHandler);
  return TLumDialogService::MessageDlg(R);
}

TModalResult LumHtmlMessageDlg(const std::string& Msg, TMsgDlgType DlgType,
                               const TMsgDlgButtons& Buttons, int32_t HelpCtx, int32_t LabelWidth,
                               std::function<void(const std::string& Target)> LinkHandler) {
  // The -1 for X and Y stands for no position asked for.
  return LumHtmlMessageDlgPosHelp(Msg, DlgType, Buttons, HelpCtx, -1, -1, std::string(),
                                  LabelWidth, std::move(LinkHandler));
}
