#pragma once
#include <QString>

#include <functional>

class ILumDialogService;
class QWidget;

// The test hook KEPFIND_TEST_SWEEP=<report file>: once the first synchronisation has completed,
// runs every command of the command registry in each place a person works from, and says in the
// report (UTF-8, tab-separated lines) what each one did, so that a test can find the controls
// that do nothing.
//
// The places, in turn: the message list with its first message selected, the folder pane, the
// reading pane, and last the window without a catalog (the hook closes the catalog through its
// command). For each place a line "context" names the content the commands see, then one line
// "command" per command: its name, caption, whether it is visible and enabled, and for a visible
// enabled one what running it (as a click on it runs it) did:
//   window:<class>/<object name> '<title>'   a window or menu was shown (the hook closes it as
//                                            Escape would, so modal loops end: a destructive
//                                            question is thereby answered No or Cancel)
//   url:<target>                             the desktop's opener was handed a target (the test
//                                            puts an opener on PATH that appends its argument
//                                            as a line to "<report file>.opened")
//   task:<name>                              a background task was queued or scheduled
//   state:<what>,...                         what of the window changed (checks, focus, view,
//                                            list, panes, title, status bar, clipboard, settings,
//                                            the mail folder ...)
//   log:<line>                               a line the program wrote to its log (seen by no one
//                                            at the window)
//   submenu:<menu>                           a command without a handler of its own opens a menu
//   none                                     nothing that could be seen
//   skipped                                  named in KEPFIND_TEST_SWEEP_SKIP (comma-separated
//                                            command names: those that end the program or its
//                                            fixture)
// The commands are the registry's and then the view filter's. A command shown as a control in a
// bar (the age box) is run by working that control in each bar or ribbon group that shows it
// (another entry chosen, a button clicked) and setting it back, each with a line "control": the
// place, the command, the bar, the control's class and what working it did (as above; the
// control's own text does not count); the command's effect is what its controls did.
// The checks a command toggles are toggled back. Ui is the dialog service the interactive
// program would use: the sweep lets the messages of the commands be shown (and closed) rather
// than answered unseen, and puts the headless service back at the end. Done runs after the
// report is written.
void KfTestSweep(QWidget* Window, const QString& ReportFile, ILumDialogService* Ui, std::function<void()> Done);
