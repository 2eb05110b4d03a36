/*
 * Keeps a single modeless status window behind static functions, and gives edit controls a common
 * flat border. The file-level pointer FormStatus is the shared state: CreateAndShow fills it,
 * ShowState and UpdateForm do nothing while it is null, and it is cleared by CloseAndFree or when
 * the window is destroyed. Text and window are painted with repaint rather than update, so they
 * appear even if the caller keeps the main thread busy and no event loop runs.
 */
#include "ZuC/Ui/FormStatus.h"

#include <QApplication>
#include <QComboBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScreen>
#include <QStyle>

#include "Lum/Ui/LumElidedLabel.h"
#include "Zu/ZuUtils.h"

namespace {

TFormStatus* FormStatus = nullptr;

// Closes the rule that ApplyFlatLook opens with the class name, then adds the focus rule; the two
// strings make a valid style sheet only together.
constexpr char C_FlatLook[] =
    "border: 1px solid palette(mid); }"
    " :focus { border: 1px solid palette(highlight); }";

void ApplyFlatLook(QWidget* Control, const char* sClass) {
  if (!Control) return;
  Control->setStyleSheet(QString("%1 { %2").arg(sClass, C_FlatLook));
}

}  // namespace

// Both arrays are indexed by TSubjectAction, so their order must follow the enum; saExecute shares
// the wording of saUpdate.
const char* const ActionWorking[3] = {"Subject rule updating...", "Subject rule deleting...",
                                      "Subject rule updating..."};
const char* const ActionDone[3] = {"Subject rule updated", "Subject rule deleted",
                                   "Subject rule updated"};

TFormStatus::TFormStatus() {
  setAttribute(Qt::WA_DeleteOnClose);
  setModal(false);
  setWindowTitle(QString::fromStdString(FormatProductName("%0:s")));
  auto* Layout = new QHBoxLayout(this);
  ImageIcon = new QLabel(this);
  ImageIcon->setObjectName("ImageIcon");
  const QIcon Icon = QApplication::windowIcon().isNull()
                         ? style()->standardIcon(QStyle::SP_MessageBoxInformation)
                         : QApplication::windowIcon();
  ImageIcon->setPixmap(Icon.pixmap(32, 32));
  // The text names the catalog: cut to the window, which keeps its width.
  LabelState = new TLumElidedLabel(this);
  LabelState->setObjectName("LabelState");
  LabelState->setMinimumWidth(280);
  Layout->addWidget(ImageIcon);
  Layout->addWidget(LabelState, 1);
}

TFormStatus* TFormStatus::Instance() { return FormStatus; }

void TFormStatus::CreateAndShow(QScreen* Monitor) {
  if (!FormStatus) {
    FormStatus = new TFormStatus;
    // A closed window is deleted later, when a newer one may already be the status window:
    // only the window itself is forgotten.
    QObject::connect(FormStatus, &QObject::destroyed, [Form = FormStatus] {
      if (FormStatus == Form) FormStatus = nullptr;
    });
  }
  FormStatus->show();
  // Done after show, when the window has the size and screen that the centring works with.
  if (Monitor) SetMonitor(Monitor);
  FormStatus->repaint();
}

void TFormStatus::ShowState(const std::string& sText) {
  if (!FormStatus) return;
  FormStatus->LabelState->setText(QString::fromStdString(sText));
  FormStatus->LabelState->repaint();
}

void TFormStatus::UpdateForm() {
  if (FormStatus) FormStatus->repaint();
}

void TFormStatus::CloseAndFree() {
  TFormStatus* Form = FormStatus;
  // Cleared before closing, so a call made while the window closes finds none, and the next
  // CreateAndShow builds a new one.
  FormStatus = nullptr;
  if (!Form) return;
  try {
    Form->close();  // frees itself on close
  } catch (...) {
  }
}

void TFormStatus::SetMonitor(QScreen* Monitor) {
  // The pointer is looked up among the current screens before it is used, so one kept from a
  // removed screen is not dereferenced.
  if (!FormStatus || !Monitor || !QGuiApplication::screens().contains(Monitor)) return;
  if (FormStatus->screen() == Monitor) return;
  const QRect Area = Monitor->geometry();
  // On a screen 1920 wide that begins at x 1920, a window 400 wide goes to 1920 + 1520 / 2 = 2680.
  FormStatus->move(Area.left() + (Area.width() - FormStatus->width()) / 2,
                   Area.top() + (Area.height() - FormStatus->height()) / 2);
}

void ConfigureEditControl(QLineEdit* Control) {
  ApplyFlatLook(Control, "QLineEdit");
  // The height is taken after the style is set, so the hint includes the new border.
  if (Control) Control->setFixedHeight(Control->sizeHint().height());  // sized to its font
}

void ConfigureButtonEditControl(QLineEdit* Control) { ApplyFlatLook(Control, "QLineEdit"); }

void ConfigureComboBox(QComboBox* Control) { ApplyFlatLook(Control, "QComboBox"); }

void ConfigureMemoControl(QPlainTextEdit* Control) { ApplyFlatLook(Control, "QPlainTextEdit"); }
