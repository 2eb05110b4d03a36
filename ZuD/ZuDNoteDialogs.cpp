/*
 * Supplies the reading pane, the message list and the properties dialog with the note editor and
 * dialogs they open through hooks. Each factory call builds a new editor and passes its ownership
 * to the caller. Finalize empties the same four entries.
 */
#include "ZuD/ZuDNoteDialogs.h"

#include "ZuD/FormLogViewer.h"

#include "Mdv/FramePreview.h"
#include "ZuC/CltContent.h"
#include "ZuC/CltDialogRegistry.h"
#include "ZuC/Ui/CltSummaryList.h"
#include "ZuD/FormAddressMove.h"
#include "ZuD/FormMsgProp.h"
#include "ZuD/FrameNoteEditor.h"

void InitializeZuDNoteDialogs() {
  TFramePreview::SetNoteEditorFactory(
      [](QWidget* Parent) -> std::unique_ptr<IMdvNoteEditor> { return std::make_unique<TFrameNoteEditor>(Parent); });
  // The summary is fetched when the command runs, because focus changes between calls. Without an
  // active list or a focused message nothing opens.
  TCltDialogRegistry::Register("MessageProperties", [] {
    TCltSummaryList* List = TCltSummaryList::Active();
    TTxnDataSummary* Summary = List ? List->GetFocusedSummary() : nullptr;
    if (Summary) TFormMessageProperties::CreateAndShowModal(Summary);
  });
  TCltSummaryList::SetReorganizeDialog(
      [](TTxnDataSummary& Summary, TCltFolder* Target) { TFormReorganizeMessage::CreateAndShowModal(Summary, Target); });
  // The diagnostics of Message Properties open in the log viewer.
  TFormMessageProperties::SetLogViewer([](const std::string& File) { TFormLogViewer::CreateAndShowModal(File); });
}

void FinalizeZuDNoteDialogs() {
  TFramePreview::SetNoteEditorFactory(nullptr);
  TCltDialogRegistry::Register("MessageProperties", nullptr);
  TCltSummaryList::SetReorganizeDialog(nullptr);
  TFormMessageProperties::SetLogViewer(nullptr);
}
