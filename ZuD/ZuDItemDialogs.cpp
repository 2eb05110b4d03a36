#include "ZuD/ZuDItemDialogs.h"

#include "ZuC/CltDialogRegistry.h"
#include "ZuD/FormImportCorrespondents.h"

void InitializeZuDItemDialogs() {
  TCltDialogRegistry::Register("ImportCorrespondents", [] { TFormImportCorrespondents::CreateAndShowModal(); });
}

void FinalizeZuDItemDialogs() { TCltDialogRegistry::Register("ImportCorrespondents", nullptr); }
