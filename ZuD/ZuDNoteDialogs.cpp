#include "ZuD/ZuDNoteDialogs.h"

#include "Mdv/FramePreview.h"
#include "ZuD/FrameNoteEditor.h"

void InitializeZuDNoteDialogs() {
  TFramePreview::SetNoteEditorFactory(
      [](QWidget* Parent) -> std::unique_ptr<IMdvNoteEditor> { return std::make_unique<TFrameNoteEditor>(Parent); });
}

void FinalizeZuDNoteDialogs() { TFramePreview::SetNoteEditorFactory(nullptr); }
