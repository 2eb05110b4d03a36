#pragma once
#include <QString>

#include <memory>

class ILumDialogService;

// Test hooks for the boxes of a run on Qt's offscreen platform, where the program otherwise
// answers every question unattended (app/KfProgram):
//
//   KEPFIND_TEST_LEAVE_OPEN=<text>   a question whose text holds <text> is shown as on a screen
//                                    and waits for an answer that nobody gives; the others are
//                                    answered unattended and logged as before. With it the
//                                    synchronisation's window also waits for its OK at the end.
//   KEPFIND_TEST_BOXES=<file>        the dialogs that are showing, one a line (title, then
//                                    their texts), rewritten whenever that changes: a test sees
//                                    which box is up before it acts.

// The service to register in place of none: it passes the questions that hold Text to Shown
// (the program's own dialogs) and answers the others as nobody does.
std::unique_ptr<ILumDialogService> KfTestLeaveOpenService(const QString& Text, ILumDialogService* Shown);

// Starts writing the report of the dialogs that are showing into File.
void KfTestReportBoxes(const QString& File);
