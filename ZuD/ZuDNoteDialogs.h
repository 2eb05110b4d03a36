#pragma once

// Registers the reading pane's note editor (TFrameNoteEditor, TFramePreview's note editor
// seam) and "Message Properties" (TFormMessageProperties, the dialog registry's
// "MessageProperties": the active message list's focused message) and "Reorganize Message"
// (TFormReorganizeMessage, TCltSummaryList::SetReorganizeDialog); Finalize takes them out.
// The log viewer that message properties opens is its own seam,
// TFormMessageProperties::SetLogViewer, filled by whoever builds the log viewer.
void InitializeZuDNoteDialogs();
void FinalizeZuDNoteDialogs();
