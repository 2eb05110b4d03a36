#pragma once
#include <cstdint>
#include <functional>

#include <QApplication>
#include <QStringList>

#include "Lum/LumDialogService.h"

class QWidget;

// The Qt side of the shared library: the dialog service behind TLumDialogService, the
// main-thread queue's wake-up, the text measures of the engine's utilities, and the small
// registry of what every form needs to know (the main form, the pane font size).
//
// InitializeLumUi is called once by the program body on the main thread after the
// QApplication exists, before any worker thread starts; FinalizeLumUi before the
// QApplication goes away. Everything here is main-thread only unless it says otherwise.

// Registers every Qt implementation of this library with the engine's seams: marks the main
// thread, lets the event loop drain the main-thread queue, registers the dialog service, the
// main form's text height for ScaleDimension, and the Shift key and busy cursor of
// navigation.
void InitializeLumUi();
// Undoes InitializeLumUi: the engine is back to answering dialogs by their defaults.
void FinalizeLumUi();

// Whether a message Qt writes says that a Qt object was used from a thread it does not belong
// to (a timer started, a child made, an event sent on a worker): each is a programming error
// that may end in a crash later. The program's test build and the Qt tests fail on them.
bool LumUiIsThreadingWarning(const QString& Text);

// The program's main form: dialogs are centred over it and it owns them. nullptr (the
// default) while there is none; dialogs are then centred on the screen.
void LumUiSetMainForm(QWidget* MainForm);
QWidget* LumUiMainForm();
// The owner of a dialog opened now: the modal window the user is working in (a wizard, another
// dialog), else the main form. Qt centres a dialog over its owner.
QWidget* LumUiDialogOwner();

// The hourglass for the scope of a long step (no-op without an application object); Release
// gives the normal cursor back early.
class TLumBusyCursor {
 public:
  TLumBusyCursor() : FActive(qApp != nullptr) {
    if (FActive) QApplication::setOverrideCursor(Qt::WaitCursor);
  }
  ~TLumBusyCursor() { Release(); }
  TLumBusyCursor(const TLumBusyCursor&) = delete;
  TLumBusyCursor& operator=(const TLumBusyCursor&) = delete;
  void Release() {
    if (FActive) QApplication::restoreOverrideCursor();
    FActive = false;
  }

 private:
  bool FActive;
};

// The pane font size setting (8 to 16; 8 keeps the designed sizes) that the HTML message
// dialog scales by. The program's configuration registers it; without it the size is 8.
void LumUiSetPaneFontSizeFunc(std::function<int32_t()> Func);
int32_t LumUiPaneFontSize();

// Height of "0" in the main form's font (the application's font without a main form).
int LumUiZeroHeight();

// The dialog service of the user interface: message dialogs and the exception dialog as Qt
// forms, shown modally on the main thread.
class TLumUiDialogService : public ILumDialogService {
 public:
  TModalResult MessageDialog(const TLumMessageRequest& Request) override;
  TLumExceptionDialogAnswer ExceptionDialog(const TLumExceptionDialogRequest& Request) override;
  // QFileDialog (Qt's own, the same on every desktop) over the main form.
  std::optional<std::string> OpenFileDialog(const TLumOpenFileRequest& Request) override;
  std::optional<std::string> SaveFileDialog(const TLumOpenFileRequest& Request) override;
};

// The Qt name filters of a "description|pattern|..." filter: "description (pattern)" each.
QStringList LumUiNameFilters(const std::string& Filter);

// A tooltip's text that shows as it is: Qt reads a tooltip that looks like HTML as markup, so
// such a text (a folder name, a subject) is handed over escaped.
QString LumUiPlainToolTip(const QString& Text);

// The application object of the program: an exception that escapes an event handler reaches
// the process-wide exception handler (as the application's exception event) instead of
// unwinding through the event loop.
class TLumApplication : public QApplication {
 public:
  TLumApplication(int& Argc, char** Argv);
  bool notify(QObject* Receiver, QEvent* Event) override;
};

// Multiplies and divides with the result rounded to the nearest integer (halves away from
// zero), as the dialogs' measures in dialog units need.
int32_t LumMulDiv(int32_t Number, int32_t Numerator, int32_t Denominator);
