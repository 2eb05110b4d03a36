#pragma once

class QTextDocument;
struct TrMdvRtfDocument;

// Fills the document with the RTF reader's paragraphs (ZuW/MdvRtfReader.h) over the document's
// default font. Below the reading pane, so that the rich-text viewer, the printed message
// (ZuC/Ui/CltOutlookUi) and the note editor lay a rich-text body out alike.
void MdvRtfFillDocument(QTextDocument* Document, const TrMdvRtfDocument& Rtf);
