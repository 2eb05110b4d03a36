#pragma once
#include <functional>
#include <memory>

#include "Zu/ZuCommand.h"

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
// These environment variables serve the tests of the executable and nothing else:
//   KEPFIND_TEST_CLOSE_MAIN_WINDOW=1  closes the main window as soon as the event loop runs;
//                                     =2 once the client's start-up has completed;
//                                     =3 once the first synchronisation has completed (the
//                                     first run of a catalog also builds its word index);
//   KEPFIND_TEST_SCREENSHOT=<file>    with =2 or =3: the window is saved as a picture (PNG)
//                                     a moment before it closes;
//   KEPFIND_TEST_BROWSE=<caption>     with =3: the folder of that caption and then the list's
//                                     first row are made current before the picture, and
//   KEPFIND_TEST_BROWSE_REPORT=<file> receives the list's rows and the reading pane's text
//                                     (app/KfTestBrowse.h); alone (with =2 or =3), what the
//                                     window shows as it stands, without browsing;
//   KEPFIND_TEST_BROWSE_PANE_WIDTH=<n> with KEPFIND_TEST_BROWSE: the folder pane's separator is
//                                     first moved so that the pane is n pixels wide;
//   KEPFIND_TEST_RESTART_FILE=<file>  when the file exists as the window closes, it is removed
//                                     and a restart is asked for (so only one start restarts);
//   KEPFIND_TEST_FREE_DISK_SPACE=<n>  the synchronisation finds n bytes free on the catalog's disk;
//   KEPFIND_TEST_LEAVE_OPEN, KEPFIND_TEST_BOXES: the boxes of an offscreen run (app/KfTestBoxes.h).

// True when the first argument is exactly "-c" or "-C" (only the first argument counts).
bool KfIsCommandMode(int argc, const char* const* argv);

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
