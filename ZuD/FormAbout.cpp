/*
 * Builds two fixed-width modal dialogs in code: the About box and the notice of a newer release.
 * The About box fills its labels from the configuration and the registered web service, and
 * reaches the update check and the engine switch through two file-wide callbacks that have to be
 * installed with the static setters first. The notice gets its text, build number and check box
 * visibility from Initialize, which must run before the dialog is shown because the window height
 * is worked out there. Clicked web links in both dialogs go through ZuDRunGuarded to TLumUrl.
 */
#include "ZuD/FormAbout.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "Lum/LumFormat.h"
#include "Lum/LumGlobal.h"
#include "Lum/LumUrl.h"
#include "Lum/LumUtf.h"
#include "Lum/LumUtils.h"
#include "Lum/LumWebService.h"
#include "Lum/Ui/LumUi.h"
#include "Zu/ZuConfiguration.h"
#include "ZuD/FormCatalogOpen.h"

namespace {

// Both callbacks are shared by every About box and tested before they are called, so an empty one,
// the state at program start, turns its link or key into a no-op.
std::function<void()> GUpdateCheck;
std::function<void()> GEngineSwitch;

constexpr char C_Mpl[] =
    "SQLite is in the public domain and does not require a license. Virtual Treeview, "
    "TurboPower SysTools and JEDI Code Library are licensed under the Mozilla Public License "
    "version 1.1.";

// The product logo: the abbreviation on a blue band.
QPixmap Logo() {
  // The coordinates depend on each other: the band is 56 high with 8 free above and below (8 + 56
  // + 8 = 72), and the name starts 12 to the right of the 72 wide band, at 84, with 236 to use,
  // which ends at the pixmap's width of 320.
  QPixmap P(320, 72);
  P.fill(Qt::white);
  QPainter G(&P);
  G.setRenderHint(QPainter::Antialiasing);
  G.setBrush(QColor(0x1F, 0x4E, 0x9A));
  G.setPen(Qt::NoPen);
  G.drawRoundedRect(QRectF(0, 8, 72, 56), 10, 10);
  G.setPen(Qt::white);
  QFont F("DejaVu Sans", 20, QFont::Bold);
  G.setFont(F);
  G.drawText(QRectF(0, 8, 72, 56), Qt::AlignCenter, "KEP");
  G.setPen(QColor(0x1F, 0x4E, 0x9A));
  F.setPointSize(17);
  G.setFont(F);
  G.drawText(QRectF(84, 8, 236, 56), Qt::AlignVCenter | Qt::AlignLeft,
             QString::fromUtf8(C_LumProductName));
  return P;
}

// Changes a copy of the widget's palette, so only the Window role differs from the theme;
// autoFillBackground makes Qt paint that colour before the widget draws itself.
void WhiteBackground(QWidget* W) {
  QPalette Pal = W->palette();
  Pal.setColor(QPalette::Window, Qt::white);
  W->setPalette(Pal);
  W->setAutoFillBackground(true);
}

// Empty when no web service is registered or when it names no site; the constructor uses that to
// hide the link.
std::string SupportSite() {
  ILumWebService* S = TLumWebService::Registered();
  return S ? S->SupportSite() : std::string();
}

}  // namespace

void TFormAbout::SetUpdateCheck(std::function<void()> Check) { GUpdateCheck = std::move(Check); }
void TFormAbout::SetEngineSwitch(std::function<void()> Show) { GEngineSwitch = std::move(Show); }

TFormAbout::TFormAbout(QWidget* Parent)
    : QDialog(Parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint) {
  setObjectName("FormAbout");
  setWindowTitle(QString::fromStdString(Format("About %0:s", {C_LumProductName})));
  WhiteBackground(this);
  auto* Layout = new QVBoxLayout(this);
  ImageLogo = new QLabel(this);
  ImageLogo->setPixmap(Logo());
  Layout->addWidget(ImageLogo);
  TZuConfiguration& C = TZuConfiguration::Instance();
  // The file version wins; the configuration's current version string is used only when the file
  // version is empty.
  LabelVersion = new QLabel(
      QString::fromStdString(Format("Version %s", {C.FileVersion().empty() ? C.CurrVersionString()
                                                                          : C.FileVersion()})),
      this);
  QFont Bold = LabelVersion->font();
  Bold.setBold(true);
  LabelVersion->setFont(Bold);
  Layout->addWidget(LabelVersion);
  LabelCopyright = new QLabel(QString::fromStdString(C.LegalCopyright()), this);
  LabelCopyright->setWordWrap(true);
  LabelCopyright->setVisible(!C.LegalCopyright().empty());
  Layout->addWidget(LabelCopyright);
  const std::string Site = SupportSite();
  // The site is escaped in both places, as link target and as visible text, because the label
  // parses the string as rich text.
  LabelUrl = new QLabel(
      QString::fromStdString("Visit our website at <A href=\"" + EscapeHTML(Site) + "\">" +
                             EscapeHTML(Site) + "</A>"),
      this);
  LabelUrl->setTextFormat(Qt::RichText);
  // The maker's site is the configured support site; without one there is no link to show.
  LabelUrl->setVisible(!Site.empty());
  connect(LabelUrl, &QLabel::linkActivated, this, [](const QString& Url) {
    ZuDRunGuarded([&] { TLumUrl::Navigate(Utf8ToUtf16(Url.toStdString()), lumNewBrowserIfShiftDown); });
  });
  Layout->addWidget(LabelUrl);
  // The link target is only a marker, not an address: the handler ignores it and runs the
  // installed callback.
  LabelCheckUpdate = new QLabel("<A href=\"check_update\">Check</A> for updates.", this);
  LabelCheckUpdate->setTextFormat(Qt::RichText);
  connect(LabelCheckUpdate, &QLabel::linkActivated, this, [] {
    if (GUpdateCheck) ZuDRunGuarded(GUpdateCheck);
  });
  Layout->addWidget(LabelCheckUpdate);
  LabelMpl = new QLabel(C_Mpl, this);
  LabelMpl->setWordWrap(true);
  QFont Small = LabelMpl->font();
  // Scales the theme's own size instead of setting a fixed one: a 10 point font becomes 8.5.
  Small.setPointSizeF(Small.pointSizeF() * 0.85);
  LabelMpl->setFont(Small);
  Layout->addWidget(LabelMpl);
  auto* Buttons = new QHBoxLayout;
  Buttons->addStretch();
  Button1 = new QPushButton("OK", this);
  Button1->setDefault(true);
  Buttons->addWidget(Button1);
  Layout->addLayout(Buttons);
  connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
  // Has to follow the creation of all child widgets, as findChildren sees only those that exist by
  // now; a widget added later would not pass its keys through eventFilter.
  for (QWidget* W : findChildren<QWidget*>()) W->installEventFilter(this);
  setFixedWidth(380);
}

// Returns true for the shortcut even when no callback is installed, so the key is consumed either
// way. Masking the modifiers keeps others, such as the keypad flag, from spoiling the comparison.
bool TFormAbout::HandleKey(QKeyEvent* Event) {
  const auto Mods = Event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier);
  if (Event->key() == Qt::Key_B && Mods == (Qt::ControlModifier | Qt::ShiftModifier)) {
    if (GEngineSwitch) ZuDRunGuarded(GEngineSwitch);
    return true;
  }
  return false;
}

bool TFormAbout::eventFilter(QObject* Watched, QEvent* Event) {
  // Sees a key press before the focused child does; keyPressEvent covers keys that reach the
  // dialog itself.
  if (Event->type() == QEvent::KeyPress && HandleKey(static_cast<QKeyEvent*>(Event))) return true;
  return QDialog::eventFilter(Watched, Event);
}

void TFormAbout::keyPressEvent(QKeyEvent* Event) {
  if (!HandleKey(Event)) QDialog::keyPressEvent(Event);
}

void TFormAbout::CreateAndShowModal() {
  TLumBusyCursor Busy;
  TFormAbout Form(QApplication::activeModalWidget() ? QApplication::activeModalWidget()
                                                    : LumUiMainForm());
  // The busy cursor covers only the construction and must end before exec, which blocks until the
  // dialog is closed.
  Busy.Release();
  Form.exec();
}

// ---- Update notice -----------------------------------------------------------------------------

TFormUpdateAvailable::TFormUpdateAvailable(QWidget* Parent)
    : QDialog(Parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint) {
  setObjectName("FormUpdateAvailable");
  setWindowTitle(QString::fromStdString(Format("%0:s Update Available", {C_LumProductName})));
  WhiteBackground(this);
  auto* Outer = new QHBoxLayout(this);
  auto* Icon = new QLabel(this);
  Icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(32, 32));
  Icon->setAlignment(Qt::AlignTop);
  Outer->addWidget(Icon);
  auto* Layout = new QVBoxLayout;
  Outer->addLayout(Layout, 1);
  LabelMain = new QLabel(this);
  LabelMain->setTextFormat(Qt::RichText);
  LabelMain->setWordWrap(true);
  // Must stay off: with it on, QLabel opens the link itself and does not emit linkActivated.
  LabelMain->setOpenExternalLinks(false);
  connect(LabelMain, &QLabel::linkActivated, this, [](const QString& Url) {
    ZuDRunGuarded([&] { TLumUrl::Navigate(Utf8ToUtf16(Url.toStdString()), lumNewBrowserIfShiftDown); });
  });
  Layout->addWidget(LabelMain);
  CheckDontNotify = new QCheckBox("&Don't notify me again about this particular update", this);
  CheckDisable = new QCheckBox("Disable &automatic checking for updates", this);
  Layout->addWidget(CheckDontNotify);
  Layout->addWidget(CheckDisable);
  auto* Buttons = new QHBoxLayout;
  Buttons->addStretch();
  ButtonOK = new QPushButton("OK", this);
  ButtonOK->setDefault(true);
  Buttons->addWidget(ButtonOK);
  Layout->addLayout(Buttons);
  connect(ButtonOK, &QPushButton::clicked, this, &QDialog::accept);
  // Each box acts when it is clicked; clearing it again undoes nothing.
  connect(CheckDontNotify, &QCheckBox::clicked, this, [this] {
    // Stores the build passed to Initialize and writes the configuration at once, so the choice
    // holds however the dialog is closed afterwards.
    auto& E = TZuConfiguration::Instance().WebTaskCheckIgnoreBuild();
    E.SetAsInteger(FReleaseBuild);
    TZuConfiguration::Instance().Write();
  });
  connect(CheckDisable, &QCheckBox::clicked, this, [] {
    TZuConfiguration::Instance().OptionsCheckForUpdatesOnStartup().SetAsBoolean(false);
    TZuConfiguration::Instance().Write();
  });
  setFixedWidth(420);
}

void TFormUpdateAvailable::Initialize(const std::string& ReleaseMessage, int32_t ReleaseBuild,
                                      bool ShowCheckboxes) {
  FReleaseMessage = ReleaseMessage;
  FReleaseBuild = ReleaseBuild;
  FShowCheckboxes = ShowCheckboxes;
  LabelMain->setText(QString::fromStdString(ReleaseMessage));
  // The manual check shows no boxes: the button moves up under the message.
  CheckDontNotify->setVisible(ShowCheckboxes);
  CheckDisable->setVisible(ShowCheckboxes);
  // Comes last, since both the message and the visibility of the boxes change the height.
  FitToMessage();
}

void TFormUpdateAvailable::FitToMessage() {
  // The window always fits the message, with the same margin below it.
  layout()->activate();
  setFixedHeight(layout()->totalHeightForWidth(width()));
}

void TFormUpdateAvailable::CreateAndShowModal(const std::string& ReleaseMessage,
                                              int32_t ReleaseBuild, bool ShowCheckboxes) {
  TFormUpdateAvailable Form(QApplication::activeModalWidget() ? QApplication::activeModalWidget()
                                                              : LumUiMainForm());
  Form.Initialize(ReleaseMessage, ReleaseBuild, ShowCheckboxes);
  Form.exec();
}
