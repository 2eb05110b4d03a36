/*
 * Fills the callbacks through which the engine reaches this folder's dialogs, so that the engine
 * needs no include of them. InitializeZuD hands lambdas or static methods to the client classes
 * and to the dialog registry; nothing is shown until one of them is called. FinalizeZuD overwrites
 * the same six hooks and three registry names with empty values, so an entry added to one function
 * needs its partner in the other.
 */
#include "ZuD/ZuDInit.h"

#include "Mdo/CltOutlookConfig.h"
#include "ZuC/CltDialogRegistry.h"
#include "ZuC/CltManager.h"
#include "ZuD/CatalogProperties.h"
#include "ZuD/FormCatalogImport.h"
#include "ZuD/FormNewCatalog.h"
#include "ZuD/FormStartup.h"
#include "ZuD/FormYourAddresses.h"
#include "ZuS/Srv/SrvCatalogConfig.h"

void InitializeZuD() {
  TCltManager::SetNewCatalogWizard([] { TFormNewCatalog::CreateAndShowModal(); });
  // The wizard's "Import Catalog Settings..." picks the older catalog in the import dialog.
  TFormNewCatalog::SetImportDialog(
      [](const std::vector<TVxImporter*>& Importers) { TFormCatalogImport::CreateAndShowModal(Importers); });
  TCltManager::SetStartOutlookFirstNotice([] { TFormStartOutlookFirst::CreateAndShowModal(); });
  TCltManager::SetSplashHooks({&TFormSplash::CreateAndShow, &TFormSplash::ShowState, &TFormSplash::CloseAndFree});
  TCltOutlookConfig::SetConfigErrorForm(
      [](const std::string& sMessage, bool) { TFormBadConfig::CreateAndShowModal(sMessage); });
  // The form lives on the stack: exec() returns once it is closed, so Config only has to outlive
  // this call.
  TCltOutlookConfig::SetNotDefaultClientForm([](TCltOutlookConfig& Config) {
    TFormNotDefaultClient Form(Config);
    Form.exec();
  });
  TCltDialogRegistry::Register("NewCatalog", [] { TFormNewCatalog::CreateAndShowModal(); });
  TCltDialogRegistry::Register("YourAddresses", [] { TFormYourAddresses::CreateAndShowModal(); });
  TCltDialogRegistry::Register("CatalogProperties", [] { TFormCatalogProperties::CreateAndShowModal(false); });
}

// The names stay the registry's keys, so their spelling must match the registrations above
// exactly.
void FinalizeZuD() {
  TCltManager::SetNewCatalogWizard(nullptr);
  TFormNewCatalog::SetImportDialog(nullptr);
  TCltManager::SetStartOutlookFirstNotice(nullptr);
  TCltManager::SetSplashHooks({});
  TCltOutlookConfig::SetConfigErrorForm(nullptr);
  TCltOutlookConfig::SetNotDefaultClientForm(nullptr);
  TCltDialogRegistry::Register("NewCatalog", nullptr);
  TCltDialogRegistry::Register("YourAddresses", nullptr);
  TCltDialogRegistry::Register("CatalogProperties", nullptr);
}
