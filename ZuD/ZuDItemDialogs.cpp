/*
 * Connects folder, correspondent and item commands to their dialogs, partly by name in the dialog
 * registry and partly through hooks on the folder classes. The lambdas look up the list, folder or
 * request when they run, not when they are registered. Finalize clears the same entries and calls
 * the counterpart of InitializeFormPropFolder.
 */
#include "ZuD/ZuDItemDialogs.h"

#include "ZuC/CltDialogRegistry.h"
#include "ZuC/Ui/CltSummaryList.h"
#include "ZuC/CltFolder.h"
#include "ZuC/CltFolderTreeLogic.h"
#include "ZuC/Ui/CltFolderView.h"
#include "Lum/LumException.h"
#include "ZuD/FormAddressRule.h"
#include "ZuD/CatalogProperties.h"
#include "ZuD/FormFolderLists.h"
#include "ZuD/FormFolderNames.h"
#include "ZuD/FormImportCorrespondents.h"
#include "ZuD/FormPropFolder.h"

void InitializeZuDItemDialogs() {
  TCltDialogRegistry::Register("ImportCorrespondents", [] { TFormImportCorrespondents::CreateAndShowModal(); });
  // The stores command opens Catalog Properties on its stores page.
  TCltDialogRegistry::Register("MessageStores", [] { TFormCatalogProperties::CreateAndShowModal(true); });
  // Both the list and its focused summary may be missing, for instance with no list shown; the
  // command then does nothing. The dialog takes a reference, so the null test has to come first.
  TCltDialogRegistry::Register("JumpToFolder", [] {
    TCltSummaryList* List = TCltSummaryList::Current();
    if (const TTxnDataSummary* S = List ? List->GetFocusedSummary() : nullptr) TFormJumpToFolder::CreateAndShowModal(*S);
  });
  TCltFolder::SetEnterNameDialog([](const std::string& Caption) { return TFormEnterName::CreateAndShowModal(Caption); });
  TCltFolder::SetNewCorrespDialog(&TFormNewCorresp::Ask);
  TCltFolderTreeLogic::SetCorrespRenameDialog([](TCltFolder* F) { TFormRenameCorresp::CreateAndShowModal(F); });
  // EAbort is turned into a null folder, so the caller of this hook must take null as a cancel.
  // Other exceptions pass through as real errors.
  TCltFolder::SetFolderTargetDialog([](const TrCltFolderTargetRequest& Request) -> TCltFolder* {
    try {
      return TFormFolderTarget::CreateAndShowModal(Request);
    } catch (const EAbort&) {
      return nullptr;  // cancelled: the operation ends quietly
    }
  });
  InitializeFormPropFolder();
  TCltFolderView::SetSelectAddressDialog(&TFormSelectFolderAddress::SelectOne);
}

void FinalizeZuDItemDialogs() {
  TCltDialogRegistry::Register("ImportCorrespondents", nullptr);
  TCltDialogRegistry::Register("JumpToFolder", nullptr);
  TCltDialogRegistry::Register("MessageStores", nullptr);
  TCltFolder::SetEnterNameDialog(nullptr);
  TCltFolder::SetNewCorrespDialog(nullptr);
  TCltFolderTreeLogic::SetCorrespRenameDialog(nullptr);
  TCltFolder::SetFolderTargetDialog(nullptr);
  FinalizeFormPropFolder();
  TCltFolderView::SetSelectAddressDialog(nullptr);
}
