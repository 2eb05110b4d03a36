#pragma once
#include <string>
#include <string_view>

class QTextDocument;

// The note's text as RTF. The note editor formats only bold, italic, underline, font, size,
// text colour, paragraph alignment, bullets and tabs, so a small writer of our own covers it;
// Qt writes no RTF. Text beyond 7-bit ASCII goes out as \uN with a "?" fallback, so the file
// reads the same in any code page.
std::string ZuDNoteDocumentToRtf(const QTextDocument& Document);

// Fills the document from a note's RTF with the reading pane's reader: text, bold, italic,
// underline, size and colour come back; the reader keeps no alignment, bullets or font names.
void ZuDNoteDocumentFromRtf(QTextDocument* Document, std::string_view Rtf);
