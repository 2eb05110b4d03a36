/*
 * Provides the windows shown around program start: a splash driven by static calls on one shared
 * instance, and modal notices about the mail client, the mail configuration and the default mail
 * program. CreateAndShow makes the splash, ShowState and UpdateForm paint it directly because
 * start-up work keeps the event loop from running, and CloseAndFree ends it. The notices that have
 * a CreateAndShowModal first check whether anybody is there to answer, and return without a window
 * if not. Configuration may still be null at this stage, so the code here tests it before use.
 */
#include "ZuD/FormStartup.h"

#include <QApplication>
#include <QCheckBox>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include "Lum/LumDialogService.h"
#include "Lum/LumGlobal.h"
#include "Lum/LumUrl.h"
#include "Lum/Ui/LumUi.h"
#include "Mdo/CltOutlookConfig.h"
#include "Platform/Outlook/PlatOutlookClient.h"
#include "Zu/ZuConfiguration.h"
#include "Zu/ZuUIState.h"
#include "Zu/ZuUtils.h"
#include "ZuD/WizUi.h"

namespace {

// The one splash, or null before CreateAndShow and after CloseAndFree. The static methods test it,
// so start-up code may report its state whether or not a splash is up.
TFormSplash* GSplash = nullptr;

// The text passes through FormatProductName before it is shown, so it may carry the "%0:s"
// placeholder, as the bad-configuration notice does.
QLabel* Html(const std::string& sText, QWidget* Parent) {
  auto* Label = new QLabel(WizQ(FormatProductName(sText)), Parent);
  Label->setTextFormat(Qt::RichText);
  Label->setWordWrap(true);
  return Label;
}

// Takes the picture from the parent's style, so Parent must not be null.
QLabel* Icon(QStyle::StandardPixmap Kind, QWidget* Parent) {
  auto* Label = new QLabel(Parent);
  Label->setPixmap(Parent->style()->standardIcon(Kind).pixmap(32, 32));
  Label->setAlignment(Qt::AlignTop);
  return Label;
}

void ShowHelp(int32_t Topic) {
  // Without a registered help service the button does nothing.
  if (auto Help = TLumUrl::Services().ShowHelp) Help(Topic);
}

// Whether a modal notice would wait for nobody: the program runs offscreen with the dialog
// service unregistered (it answers its questions by itself then).
bool NoticeUnattended() { return WizNobodyToAsk() && !TLumDialogService::Registered(); }

}  // namespace

// ---- Splash ----------------------------------------------------------------------------------

TFormSplash::TFormSplash(QWidget* Parent) : QWidget(Parent, Qt::SplashScreen | Qt::FramelessWindowHint) {
  setObjectName("FormSplash");
  setWindowTitle(WizQ(C_LumProductName));
  // The fixed size keeps a long state text from resizing the splash while it is up.
  setFixedSize(389, 256);
  // A plain QWidget subclass does not paint a style sheet background without this attribute.
  setAttribute(Qt::WA_StyledBackground);
  // The selector matches the object name set above, so the border goes round the splash only and
  // not round each label inside it. Renaming the object would lose the style.
  setStyleSheet("QWidget#FormSplash { background: white; border: 2px solid silver; }");
  auto* Layout = new QVBoxLayout(this);
  auto* Logo = new QLabel(WizQ(C_LumProductName), this);
  QFont Big = Logo->font();
  Big.setPointSizeF(Big.pointSizeF() * 1.8);
  Big.setBold(true);
  Logo->setFont(Big);
  Logo->setAlignment(Qt::AlignCenter);
  Layout->addWidget(Logo, 1);
  // With no configuration loaded yet, the label reads "Version" with no number after it.
  LabelVersion = new QLabel(
      WizQ("Version " + std::string(Configuration ? Configuration->FileVersion() : std::string())), this);
  QFont Bold = LabelVersion->font();
  Bold.setBold(true);
  LabelVersion->setFont(Bold);
  LabelVersion->setAlignment(Qt::AlignCenter);
  LabelState = new QLabel(this);
  LabelState->setAlignment(Qt::AlignCenter);
  Layout->addWidget(LabelVersion);
  Layout->addWidget(LabelState);
}

// A second call while the splash exists keeps its position, shows it again and resets the state
// text.
void TFormSplash::CreateAndShow() {
  if (!GSplash) {
    GSplash = new TFormSplash(LumUiMainForm());
    // Centred on the main form's screen, then up by 105 pixels at 96 dpi and left by 40.
    QWidget* Main = LumUiMainForm();
    // Without a main form the primary screen is used. If there is no screen at all, placement is
    // left to the window system.
    if (QScreen* Screen = Main ? Main->screen() : QGuiApplication::primaryScreen()) {
      const QRect Area = Screen->availableGeometry();
      // Scales the offset with the screen: 96 dpi gives 105 pixels, 144 dpi gives 157 after
      // truncation.
      const int Up = int(Screen->logicalDotsPerInch() * 105 / 96);
      // move sets the top left corner, so half the size is taken off as well. At 96 dpi the corner
      // lies 194 + 40 = 234 pixels left of the centre and 128 + 105 = 233 above it.
      GSplash->move(Area.center() - QPoint(GSplash->width() / 2 + 40, GSplash->height() / 2 + Up));
    }
  }
  GSplash->show();
  // The start-up runs on without the event loop until the splash closes: let the window
  // system map the splash first (a bounded wait), so that it is drawn at all.
  for (int Turn = 0; Turn < 10 && GSplash->windowHandle() && !GSplash->windowHandle()->isExposed(); ++Turn) {
    // Each turn runs a short event loop of about 20 ms, so ten turns wait some 200 ms at most. The
    // loop ends early once the window is exposed.
    QEventLoop Wait;
    QTimer::singleShot(20, &Wait, &QEventLoop::quit);
    // User input is held back so that no click or key can start an action while the program is
    // only half started.
    Wait.exec(QEventLoop::ExcludeUserInputEvents);
  }
  // repaint draws at once; update would only queue a paint event that nobody processes until the
  // event loop runs.
  GSplash->repaint();
  ShowState("Initializing...");
}

void TFormSplash::ShowState(const std::string& sText) {
  if (!GSplash) return;
  GSplash->LabelState->setText(WizQ(sText));
  GSplash->LabelState->repaint();
}

void TFormSplash::UpdateForm() {
  if (GSplash) GSplash->repaint();
}

// The shared pointer is cleared before the window is closed, so a ShowState or UpdateForm that
// arrives meanwhile finds no splash instead of one being destroyed. Exceptions are swallowed so
// that closing the splash cannot stop the start-up.
void TFormSplash::CloseAndFree() {
  TFormSplash* Splash = GSplash;
  GSplash = nullptr;
  try {
    if (Splash) {
      Splash->close();
      delete Splash;
    }
  } catch (...) {
  }
}

TFormSplash* TFormSplash::Instance() { return GSplash; }

// ---- Start the mail client first ----------------------------------------------------------

TFormStartOutlookFirst::TFormStartOutlookFirst(QWidget* Parent) : QDialog(Parent) {
  setObjectName("FormStartOutlookFirst");
  setWindowTitle(WizQ(C_LumProductName));
  auto* Outer = new QHBoxLayout(this);
  Outer->addWidget(Icon(QStyle::SP_MessageBoxInformation, this));
  auto* Layout = new QVBoxLayout;
  auto* Top = Html("<B>It's best to start Outlook before KEP, and keep Outlook running.</B>", this);
  Layout->addWidget(Top);
  Layout->addWidget(Html(
      "Otherwise, some Outlook features and some add-ins such as anti-virus tools may not perform properly. ",
      this));
  // The link line is added only when a support site is configured; otherwise the notice stands
  // without it.
  const std::string Site = Configuration ? Configuration->WebTaskSupportSite().AsString() : "";
  if (!Site.empty()) {
    auto* Bottom = Html("See Knowledgebase Topic - <A href=\"" + Site +
                            "\">How to start KEP for best Outlook interaction</A>",
                        this);
    Bottom->setTextInteractionFlags(Qt::TextBrowserInteraction);
    // Here the href is the real address, so the slot navigates to the text it receives.
    connect(Bottom, &QLabel::linkActivated, this, [](const QString& Url) {
      WizGuard([&] {
        TLumUrl::Navigate(Url.toStdU16String(), lumNewBrowserIfShiftDown);
      });
    });
    Layout->addWidget(Bottom);
  }
  CheckOnOutlookStartup = new QCheckBox(WizQ(FormatProductName("&Start %0:s when Outlook starts")), this);
  // Shows the stored option, or an empty box when there is no configuration.
  CheckOnOutlookStartup->setChecked(Configuration && Configuration->OptionsOnOutlookStartup().AsBoolean());
  CheckDoNotShow = new QCheckBox("&Don't notify me again", this);
  Layout->addWidget(CheckOnOutlookStartup);
  Layout->addWidget(CheckDoNotShow);
  ButtonOK = new QPushButton("OK", this);
  ButtonOK->setDefault(true);
  auto* Row = new QHBoxLayout;
  Row->addStretch(1);
  Row->addWidget(ButtonOK);
  Layout->addLayout(Row);
  Outer->addLayout(Layout, 1);
  // Checking silences the notice at once; clearing the box again does not bring it back.
  connect(CheckDoNotShow, &QCheckBox::toggled, this, [](bool bChecked) {
    // Stored under the same key that CreateAndShowModal reads, so the next start skips the notice
    // even if this one is closed without OK.
    if (bChecked) WizGuard([] { TZuUIState::Instance().SetShowForm(C_ClassName, false); });
  });
  connect(ButtonOK, &QPushButton::clicked, this, [this] { WizGuard([this] { ButtonOKClick(); }); });
}

// The start option is saved only here, unlike the other check box, which is stored as soon as it
// is ticked. The option is set before Write so that the new value is part of what is written.
// Without a configuration the dialog just closes.
void TFormStartOutlookFirst::ButtonOKClick() {
  if (Configuration) {
    Configuration->OptionsOnOutlookStartup().SetAsBoolean(CheckOnOutlookStartup->isChecked());
    Configuration->Write();
  }
  accept();
}

void TFormStartOutlookFirst::keyPressEvent(QKeyEvent* Event) {
  // OK is also the cancel button: Escape counts as OK (the close box writes nothing).
  if (Event->key() == Qt::Key_Escape) {
    // Goes through the button so that Escape takes the same path as a click. Returning afterwards
    // keeps QDialog's own handling, which would reject the dialog, from running.
    ButtonOK->click();
    return;
  }
  QDialog::keyPressEvent(Event);
}

void TFormStartOutlookFirst::CreateAndShowModal() {
  // A user who silenced the notice, or a run with nobody to ask, ends here before the mail
  // client's state is looked at.
  if (!TZuUIState::Instance().GetShowForm(C_ClassName) || NoticeUnattended()) return;
  // Where the desktop's mailto: handler is the mail client there is nothing to start first:
  // a notice the user cannot act on would only teach them to ignore notices.
  if (!PlatMailClientExpectedButNotRunning()) return;
  TFormStartOutlookFirst Form(LumUiMainForm());
  Form.exec();
}

// ---- Bad configuration ------------------------------------------------------------------

TFormBadConfig::TFormBadConfig(const std::string& sHtmlMessage, QWidget* Parent) : QDialog(Parent) {
  setObjectName("FormBadConfig");
  setWindowTitle(WizQ(C_LumProductName));
  auto* Outer = new QHBoxLayout(this);
  Outer->addWidget(Icon(QStyle::SP_MessageBoxWarning, this));
  auto* Layout = new QVBoxLayout;
  LabelTop = Html(
      "<B>Email may be improperly configured on your computer</B><BR><BR>An inconsistent or incomplete email "
      "configuration has been detected. In order for %0:s to work, your computer must be properly configured."
      "<BR><BR>Click help for instructions for correcting the problem. ",
      this);
  Layout->addWidget(LabelTop);
  Layout->addWidget(Html("<B>Error:</B>", this));
  // Built directly and not with Html, so the caller's text skips FormatProductName and a percent
  // sign in it is not taken for a placeholder. Its markup is still interpreted, so plain text with
  // "<" or "&" has to be escaped by the caller.
  LabelErrorMessage = new QLabel(WizQ(sHtmlMessage), this);
  LabelErrorMessage->setTextFormat(Qt::RichText);
  LabelErrorMessage->setWordWrap(true);
  Layout->addWidget(LabelErrorMessage);
  ButtonHelp = new QPushButton("&Help", this);
  ButtonOK = new QPushButton("OK", this);
  // An auto-default button takes over Enter when it has the focus; switching that off leaves Enter
  // with OK.
  ButtonHelp->setAutoDefault(false);
  ButtonOK->setDefault(true);
  auto* Row = new QHBoxLayout;
  Row->addStretch(1);
  Row->addWidget(ButtonHelp);
  Row->addWidget(ButtonOK);
  Layout->addLayout(Row);
  Outer->addLayout(Layout, 1);
  // Help does not close the dialog, so the error text stays readable beside the instructions.
  connect(ButtonHelp, &QPushButton::clicked, this, [] { ShowHelp(132); });
  connect(ButtonOK, &QPushButton::clicked, this, &QDialog::accept);
}

void TFormBadConfig::CreateAndShowModal(const std::string& sHtmlMessage) {
  // An unattended run drops the message here; nothing is shown and the caller is not told.
  if (NoticeUnattended()) return;
  TFormBadConfig Form(sHtmlMessage, LumUiMainForm());
  Form.exec();
}

// ---- Not the default mail program -----------------------------------------------------

TFormNotDefaultClient::TFormNotDefaultClient(TCltOutlookConfig& Config, QWidget* Parent)
    : QDialog(Parent), FConfig(Config) {
  setObjectName("FormNotDefaultClient");
  setWindowTitle("Palvik Email Organizer");
  auto* Outer = new QHBoxLayout(this);
  Outer->addWidget(Icon(QStyle::SP_MessageBoxWarning, this));
  auto* Layout = new QVBoxLayout;
  Layout->addWidget(Html("<B>Incorrect Default Email Program</B>", this));
  Layout->addWidget(Html("Microsoft Outlook must be configured as your default email program for Palvik Email "
                         "Organizer to work properly. ",
                         this));
  ButtonChangeNow = new QPushButton("&Change Now", this);
  ButtonCancel = new QPushButton("Do &Not Change", this);
  ButtonChangeNow->setDefault(true);
  // Keeps Change Now as the default button even while this one has the focus.
  ButtonCancel->setAutoDefault(false);
  auto* Change = new QHBoxLayout;
  Change->addWidget(ButtonChangeNow);
  Change->addWidget(
      Html("Click here to have Palvik change your default email program to Microsoft Outlook.", this), 1);
  Layout->addLayout(Change);
  auto* Keep = new QHBoxLayout;
  Keep->addWidget(ButtonCancel);
  Keep->addWidget(Html("Click here if you do not want to change your default email program.", this), 1);
  Layout->addLayout(Keep);
  Layout->addWidget(Html("You can change the setting yourself using Internet Options in your Control Panel. Click "
                         "the Programs tab, then select Microsoft Outlook as the E-mail program.",
                         this));
  Outer->addLayout(Layout, 1);
  connect(ButtonChangeNow, &QPushButton::clicked, this, [this] { WizGuard([this] { ButtonChangeNowClick(); }); });
  // Declining ends with Rejected and leaves the configuration object untouched, while a completed
  // change ends with Accepted, so the result of exec tells the two apart.
  connect(ButtonCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TFormNotDefaultClient::ButtonChangeNowClick() {
  // Comes first because an exception from it leaves the method at once, skipping both the success
  // message and accept.
  FConfig.WriteDefaultClient();
  TLumDialogService::MessageDlg("Default email program successfully changed.", mtInformation,
                                TMsgDlgButtons{mbOK});
  accept();
}

// ---- Command mode -----------------------------------------------------------------------

TFormCommand::TFormCommand(QWidget* Parent) : QWidget(Parent, Qt::FramelessWindowHint) { setFixedSize(205, 20); }
