/*
 * Connects the engine to Qt: dialogs, the main-thread queue, error-report queries, URL helpers and
 * the font sizes that layouts use. InitializeLumUi installs these hooks and FinalizeLumUi takes
 * them out again, so the engine calls into this code between the two. Work queued by another
 * thread reaches WakeMainThread, which posts a drain to the application object's event loop.
 * Exceptions from event handlers end in TLumApplication::notify. The main form, the dialog service
 * and the pane font function are shared globals, of which the last is guarded by a lock.
 */
#include "Lum/Ui/LumUi.h"

#include <QFileDialog>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTextDocument>
#include <QWidget>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Lum/LumException.h"
#include "Lum/LumMainThread.h"
#include "Lum/LumUrl.h"
#include "Lum/LumUtils.h"
#include "Lum/Ui/LumExceptionForm.h"
#include "Lum/Ui/LumHtmlMessageDialog.h"
#include "Lum/Ui/LumMessageDialog.h"
#include "Lum/Ui/LumRegAssocUi.h"

namespace {

// A QPointer, so a main form that has been destroyed reads as null instead of dangling.
QPointer<QWidget> GMainForm;
std::mutex GPaneFontLock;
std::function<int32_t()> GPaneFontSizeFunc;

std::unique_ptr<TLumUiDialogService> GService;
// The service that was registered before this one; FinalizeLumUi puts it back.
ILumDialogService* GPreviousService = nullptr;

int ZeroHeight() { return LumUiZeroHeight(); }

// The screen for the error report's "Display" line.
bool DisplayInfo(int& Width, int& Height, int& Bpp) {
  // The outputs are written just when a screen is found, so the caller must look at the result
  // before using them.
  bool Known = false;
  // Main thread only; a worker's report leaves the line empty.
  if (TLumMainThread::IsMainThread()) {
    if (const QScreen* Screen = QGuiApplication::primaryScreen()) {
      Width = Screen->geometry().width();
      Height = Screen->geometry().height();
      Bpp = Screen->depth();
      Known = true;
    }
  }
  return Known;
}

// The focused widget and its parents (class name and object name, the focused one first) for
// the error report.
std::vector<std::pair<std::string, std::string>> ActiveControls() {
  std::vector<std::pair<std::string, std::string>> Chain;
  if (!TLumMainThread::IsMainThread()) return Chain;
  for (const QWidget* W = QApplication::focusWidget(); W; W = W->parentWidget())
    Chain.emplace_back(W->metaObject()->className(), W->objectName().toStdString());
  return Chain;
}

// Posted from any thread: the application object lives on the main thread, so the drain runs
// there at the event loop's next turn (also inside a modal dialog's loop).
void WakeMainThread() {
  // Without an application object nothing is posted; InitializeLumUi checks for work that is still
  // pending.
  if (QCoreApplication* App = QCoreApplication::instance())
    QMetaObject::invokeMethod(App, [] { TLumMainThread::Drain(); }, Qt::QueuedConnection);
}

}  // namespace

int32_t LumMulDiv(int32_t Number, int32_t Numerator, int32_t Denominator) {
  if (Denominator == 0) return -1;
  // The product of two 32-bit numbers is exact in a double; lround rounds halves away from
  // zero.
  return static_cast<int32_t>(std::lround(double(Number) * Numerator / Denominator));
}

void LumUiSetMainForm(QWidget* MainForm) { GMainForm = MainForm; }

QWidget* LumUiMainForm() { return GMainForm.data(); }

QWidget* LumUiDialogOwner() {
  // An open modal dialog comes first, because it blocks input to the main form and a new dialog
  // should belong to the window in use.
  if (QWidget* Modal = QApplication::activeModalWidget()) return Modal;
  return LumUiMainForm();
}

void LumUiSetPaneFontSizeFunc(std::function<int32_t()> Func) {
  std::lock_guard<std::mutex> Guard(GPaneFontLock);
  GPaneFontSizeFunc = std::move(Func);
}

int32_t LumUiPaneFontSize() {
  std::function<int32_t()> Func;
  {
    // The function is copied under the lock and called outside it, so it may take its time or even
    // call LumUiSetPaneFontSizeFunc without a deadlock.
    std::lock_guard<std::mutex> Guard(GPaneFontLock);
    Func = GPaneFontSizeFunc;
  }
  int32_t Size = 8;
  try {
    if (Func) Size = Func();
  } catch (...) {
    // An unreadable setting leaves the designed size.
  }
  // A size outside 8 to 16 falls back to 8 and is not moved to the nearest bound: 20 gives 8, not
  // 16.
  return (Size >= 8 && Size <= 16) ? Size : 8;
}

int LumUiZeroHeight() {
  // Fonts cannot be measured before the application object exists, so a fixed height is returned
  // until then.
  if (!QCoreApplication::instance()) return 13;
  const QWidget* Main = LumUiMainForm();
  return QFontMetrics(Main ? Main->font() : QApplication::font()).height();
}

// ---- The dialog service ---------------------------------------------------------------------

TModalResult TLumUiDialogService::MessageDialog(const TLumMessageRequest& Request) {
  std::unique_ptr<TLumMessageForm> Form;
  if (Request.Html) {
    Form = LumCreateMessageDialog(Request.Message, Request.Kind, Request.Buttons,
                                  Request.LabelWidth, Request.LinkHandler);
  } else {
    auto Plain = LumCreateMessageDialog(Request.Message, Request.Kind, Request.Buttons);
    // The HTML form centres itself over the main form when shown; the plain one is placed.
    if (Request.X >= 0) Plain->move(Request.X, Plain->y());
    // The coordinates work separately, and a negative one keeps the form's own place: X = 100 with
    // Y = -1 moves it sideways only.
    if (Request.Y >= 0) Plain->move(Plain->x(), Request.Y);
    Form = std::move(Plain);
  }
  Form->SetHelpContext(Request.HelpContext);
  Form->SetHelpFile(Request.HelpFile);
  // Blocks in the dialog's own event loop until it is closed; the form is destroyed on return.
  return Form->exec();
}

TLumExceptionDialogAnswer TLumUiDialogService::ExceptionDialog(
    const TLumExceptionDialogRequest& Request) {
  return TLumExceptionForm::CreateAndShowModal(Request);
}

// Qt's tool tips detect markup by themselves. Text that looks like markup is escaped here, so
// "<b>x</b>" appears with its tags as typed; other text passes unchanged.
QString LumUiPlainToolTip(const QString& Text) {
  return Qt::mightBeRichText(Text) ? Qt::convertFromPlainText(Text, Qt::WhiteSpaceNormal) : Text;
}

QStringList LumUiNameFilters(const std::string& Filter) {
  QStringList Parts = QString::fromStdString(Filter).split('|');
  QStringList Filters;
  for (qsizetype I = 0; I + 1 < Parts.size(); I += 2)
    Filters << Parts[I] + " (" + QString(Parts[I + 1]).replace(';', ' ') + ")";
  return Filters;
}

std::optional<std::string> TLumUiDialogService::OpenFileDialog(const TLumOpenFileRequest& Request) {
  QFileDialog Dialog(LumUiMainForm(), QString::fromStdString(Request.Title),
                     QString::fromStdString(Request.InitialDir));
  // Qt's dialog works in-process, so it never changes the current folder (lumOpenNoChangeDir).
  Dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  Dialog.setAcceptMode(QFileDialog::AcceptOpen);
  Dialog.setFileMode(Request.Options.Contains(lumOpenFileMustExist) ? QFileDialog::ExistingFile
                                                                    : QFileDialog::AnyFile);
  Dialog.setOption(QFileDialog::ReadOnly, false);
  Dialog.setSizeGripEnabled(Request.Options.Contains(lumOpenEnableSizing));
  const QStringList Filters = LumUiNameFilters(Request.Filter);
  if (!Filters.isEmpty()) Dialog.setNameFilters(Filters);
  if (!Request.FileName.empty()) Dialog.selectFile(QString::fromStdString(Request.FileName));
  if (!Request.DefaultExt.empty()) Dialog.setDefaultSuffix(QString::fromStdString(Request.DefaultExt));
  // Cancelling and accepting without a file both give no value, so a returned name comes from an
  // accepted dialog.
  if (Dialog.exec() != QDialog::Accepted || Dialog.selectedFiles().isEmpty()) return std::nullopt;
  return Dialog.selectedFiles().first().toStdString();
}

std::optional<std::string> TLumUiDialogService::SaveFileDialog(const TLumOpenFileRequest& Request) {
  QFileDialog Dialog(LumUiMainForm(), QString::fromStdString(Request.Title),
                     QString::fromStdString(Request.InitialDir));
  Dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  // The caller asks its own question about an existing file.
  Dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
  Dialog.setAcceptMode(QFileDialog::AcceptSave);
  // The name may be new, so the file need not exist.
  Dialog.setFileMode(QFileDialog::AnyFile);
  const QStringList Filters = LumUiNameFilters(Request.Filter);
  if (!Filters.isEmpty()) Dialog.setNameFilters(Filters);
  if (!Request.FileName.empty()) Dialog.selectFile(QString::fromStdString(Request.FileName));
  // Qt adds this suffix when the name is entered without one.
  if (!Request.DefaultExt.empty()) Dialog.setDefaultSuffix(QString::fromStdString(Request.DefaultExt));
  if (Dialog.exec() != QDialog::Accepted || Dialog.selectedFiles().isEmpty()) return std::nullopt;
  return Dialog.selectedFiles().first().toStdString();
}

// ---- The application ------------------------------------------------------------------------

TLumApplication::TLumApplication(int& Argc, char** Argv) : QApplication(Argc, Argv) {}

// Qt does not support exceptions passing through its event loop. One thrown by an event handler is
// reported here, the event counts as not handled, and the loop goes on.
bool TLumApplication::notify(QObject* Receiver, QEvent* Event) {
  try {
    return QApplication::notify(Receiver, Event);
  } catch (...) {
    TLumExceptionHandler::Instance().HandleApplicationException();
    return false;
  }
}

// ---- Start-up -------------------------------------------------------------------------------

bool LumUiIsThreadingWarning(const QString& Text) {
  // Qt's own texts for an object used from the wrong thread.
  static const char* const Texts[] = {
      "threads started with QThread",
      "Cannot create children for a parent that is in a different thread",
      "Timers cannot be started from another thread",
      "Timers cannot be stopped from another thread",
      "Timers can only be used with threads started with QThread",
      "Cannot send events to objects owned by a different thread",
      "Cannot send posted events for objects in another thread",
      "Socket notifiers cannot be enabled or disabled from another thread",
      "Cannot set parent, new parent is in a different thread",
      "Cannot move objects with a parent",
      "is not the object's thread",
      "It is not safe to use pixmaps outside the GUI thread",
      "Widgets must be created in the GUI thread",
      "QThread: Destroyed while thread is still running",
  };
  // The texts are matched as parts of the message, since Qt puts class names, object names or
  // addresses around some of them.
  for (const char* T : Texts)
    if (Text.contains(QLatin1String(T))) return true;
  return false;
}

void InitializeLumUi() {
  TLumMainThread::Initialize();
  TLumMainThread::SetWakeUpHook(&WakeMainThread);
  // On a repeated call the service is kept; registering it again would record it as its own
  // predecessor.
  if (!GService) {
    GService = std::make_unique<TLumUiDialogService>();
    GPreviousService = TLumDialogService::Register(GService.get());
  }
  SetMainFormZeroHeightFunc(&ZeroHeight);
  LumUiChooseIconTheme();
  TLumExceptionHandler::SetDisplayInfoQuery(&DisplayInfo);
  TLumExceptionHandler::SetActiveControlQuery(&ActiveControls);

  // The present set is copied, two entries are replaced and the set is written back, so the other
  // services keep their values.
  TLumUrlServices Services = TLumUrl::Services();
  Services.IsShiftDown = [] {
    // Asks for the keys held at this moment; the modifiers of the last event could be out of date.
    return bool(QGuiApplication::queryKeyboardModifiers() & Qt::ShiftModifier);
  };
  // Qt keeps override cursors on a stack, so a call with true needs a matching call with false.
  Services.SetBusyCursor = [](bool Busy) {
    if (Busy)
      QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    else
      QGuiApplication::restoreOverrideCursor();
  };
  TLumUrl::SetServices(Services);

  // Work queued before the event loop existed is drained at its first turn.
  if (TLumMainThread::PendingCount() > 0) WakeMainThread();
}

void FinalizeLumUi() {
  if (GService) {
    // The earlier service is registered before ours is destroyed, so the registry does not point
    // to a deleted object in between.
    TLumDialogService::Register(GPreviousService);
    GPreviousService = nullptr;
    GService.reset();
  }
  SetMainFormZeroHeightFunc(nullptr);
  TLumExceptionHandler::SetDisplayInfoQuery({});
  TLumExceptionHandler::SetActiveControlQuery({});
  // The hook is removed before the queue is finalized, the reverse of the order at start-up.
  TLumMainThread::SetWakeUpHook({});
  TLumMainThread::Finalize();
  // Clears just the two entries set at start-up, whose functions need a living application object.
  TLumUrlServices Services = TLumUrl::Services();
  Services.IsShiftDown = {};
  Services.SetBusyCursor = {};
  TLumUrl::SetServices(Services);
  GMainForm = nullptr;
}
