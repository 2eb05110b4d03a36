#pragma once
#include <string>

#include "ZuC/CltOutlook.h"

class QPrinter;
class QTextDocument;

// The Qt side of the mail client's automation: the wait that keeps the windows painted while
// an operation runs (input to the program is dropped), the "Waiting for Outlook to start..."
// status window, and printing a message through Qt's print dialog.
// FinalizeCltOutlookUi puts the engine's defaults back.
void InitializeCltOutlookUi();
void FinalizeCltOutlookUi();

// One step of the wait: paints the windows and runs the main thread's queue; mouse and
// keyboard input that arrives meanwhile is dropped, not kept for later, except input to a
// modal window opened during the step (the operation's error box answers Return, Escape, OK).
void CltOutlookProcessMessages();

// The document printed for a message: a heading with the subject, the sender, the recipients
// and the date, then the HTML body (else the plain text; a message with neither prints its
// rich-text body as the reading pane shows it). The caller owns the document.
QTextDocument* CltOutlookPrintDocument(const TCltOutlookPrintJob& Job);
// Prints the message on Printer (no dialog).
void CltOutlookPrintTo(const TCltOutlookPrintJob& Job, QPrinter& Printer);
// The print dialog, then the printout. Without a user to ask (offscreen or minimal platform)
// nothing is printed and the fact is logged.
void CltOutlookPrintWithDialog(const TCltOutlookPrintJob& Job);
