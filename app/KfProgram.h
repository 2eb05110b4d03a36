#pragma once
#include <functional>
#include <memory>

#include "Zu/ZuCommand.h"

class ILumDialogService;
class QWidget;

// The program body: everything main does between the start-up guard and its shut-down.
//
//   KepFind -c <command> [argument]   the command mode for the installer: runs the command,
//                                     writes its result to the registry and ends; no window
//                                     and no display are needed.
//   KepFind [switches]                the interactive mode: the main window and the event loop.
//                                     SIGTERM and SIGINT close the main window as the user
//                                     would (the catalog closes in order; exit code 0), after
//                                     the open boxes and the work under them have ended; a
//                                     second signal ends the process at once. The display's
//                                     loss closes the catalog without the display (exit code 1).
//
// The test build of the program (KepFindTest, app/KepFindTest.cpp) registers its hooks
// (app/KfTestHooks.h) through KfSetProgramTestHooks; the program a user runs (KepFind) has none.

// True when the first argument is exactly "-c" or "-C" (only the first argument counts).
bool KfIsCommandMode(int argc, const char* const* argv);

// main's body, shared by KepFind and KepFindTest: the locale, the start-up guard (two starts in
// the same second run once), KfRunProgram, and the restart asked for while it ran.
int KfMain(int argc, char** argv);

// Runs the body and answers the process's exit code. Never raises.
int KfRunProgram(int argc, char** argv);

// Fills the engine's seams that the program body owns: the item classes (InitializeMdo), the
// catalog's file names for the
// command mode, and the support site (the configuration's WebTask SupportSite) that the
// knowledge-base texts of catalog errors link to. Call after InitializeZuConfiguration;
// KfUnregisterEngineSeams empties them again before the configuration ends.
void KfRegisterEngineSeams();
void KfUnregisterEngineSeams();

// The catalog's file names for the command that deletes every catalog: the engine's list of a
// catalog folder's files, and the generations of the backed-up files.
TZuCatalogFileNames KfCatalogFileNames();

// The request progress form: the body makes it after the main window, with the main window as
// its parent, and keeps it until the event loop ends. Without a registered factory it is the
// catalog server's form (CreateFormTxnProgress); tests register their own.
using TfKfCreateProgressForm = std::function<std::unique_ptr<QWidget>(QWidget* MainWindow)>;
void KfSetProgressFormFactory(TfKfCreateProgressForm Factory);

// The hooks of the program's test build, called where the body acts on them; an empty member
// does nothing. Register before KfMain; the program a user runs registers none.
struct TKfProgramTestHooks {
  // Without a screen: the dialog service to register in place of none, given the service of the
  // unattended answers (nullptr: none).
  std::function<std::unique_ptr<ILumDialogService>(ILumDialogService* Unattended)> HeadlessDialogs;
  // The main window shows and the event loop is about to run; Ui is the dialog service of the
  // interactive program.
  std::function<void(QWidget* MainWindow, ILumDialogService* Ui)> WindowShown;
  // The event loop has ended; the main window still exists.
  std::function<void()> LoopEnded;
};
void KfSetProgramTestHooks(const TKfProgramTestHooks& Hooks);
