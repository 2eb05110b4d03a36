#pragma once

// Registers the reading pane's note editor (TFrameNoteEditor) and the message dialogs of the
// item commands (message properties, reorganisation) with their seams; Finalize takes them out.
void InitializeZuDNoteDialogs();
void FinalizeZuDNoteDialogs();
