/*
 * Turns a help context number into a web address and hands it to TLumUrl for the browser. A
 * request arrives through the ShowHelp service, is looked up in a fixed topic table, joined to the
 * configured support site and navigated to. One file-level viewer serves these requests;
 * registering creates it and installs the service, freeing takes both away again.
 */
#include "Mdv/HtmlHelpViewer.h"

#include <map>
#include <memory>

#include "Lum/LumException.h"
#include "Lum/LumUrl.h"
#include "Platform/Mapi/PlatMapiValue.h"
#include "Zu/ZuConfiguration.h"

namespace {

// True while an instance lives, whether GViewer or other code made it.
bool GExists = false;
std::unique_ptr<THtmlHelpViewer> GViewer;

// The maker's site, for a configuration without a support site of its own.
constexpr const char* C_DefaultSupportSite = "https://www.morva.com";

}  // namespace

THtmlHelpViewer::THtmlHelpViewer() {
  // A refused construction leaves the flag set for the living instance, because the destructor
  // does not run for an object whose constructor threw.
  if (GExists) throw ELumError("Only 1 instance of THtmlHelpViewer is allowed");
  GExists = true;
}

THtmlHelpViewer::~THtmlHelpViewer() { GExists = false; }

std::string THtmlHelpViewer::ContextIdToLink(int32_t HelpContext) {
  // Built once, on the first call. Several numbers may share a page and differ only in the part
  // after "#".
  static const std::map<int32_t, const char*> Topics = {
      {3, "T9005.htm#GeneralOptions"},
      {4, "T9026.htm"},
      {5, "T9005.htm#FormattingOptions"},
      {6, "T9005.htm#WorkflowOptions"},
      {10, "T9010.htm#SnoozeUntilLater"},
      {11, "T9014.htm#FolderPropertiesGeneral"},
      {12, "KF_Quick_Reference.htm"},
      {13, "T9028.htm"},
      {18, "T9002.htm#StepsToGetYouGoing"},
      {42, "T9006.htm#SyncingWithOutlook"},
      {43, "T9005.htm#YourAddresses"},
      {61, "T9027.htm#ShortcutKeys"},
      {62, "T9027.htm#Symbols"},
      {88, "T9009.htm#HTMLViewer"},
      {123, "T9014.htm#FolderPropertiesTopLevel"},
      {124, "T9017.htm#AssigningCategories"},
      {125, "T9005.htm#ReadingPaneOptions"},
      {127, "T9022.htm#CreatingANewCatalog"},
      {128, "T9006.htm#DisableOutlookSound"},
      {132, "T9005.htm#EmailImproperlyCongfigured"},
      {134, "T9022.htm#RebuildingACatalog"},
      {135, "T9022.htm#RestoringACatalog"},
      {136, "T9022.htm#CatalogProperties"},
      {137, "T9022.htm#ImportingCatalogSettings"},
      {139, "T9016.htm#EnteringEmailAddressesAndNames"},
      {147, "T9008.htm#MessageProperties"},
      {150, "T9016.htm#ChooseAddressBehavior"},
      {151, "T9016.htm#AdvancedAddressSettings"},
      {158, "T9016.htm#OrganizingCorrespondentAndBulkMail"},
      {159, "T9016.htm"},
      {160, "T9016.htm#OrganizingSubjectAndBulkMail"},
      {168, "T9005.htm#NewMailAlertOptions"},
      {169, "T9005.htm#MiscellaneousOptions"},
      {176, "T9014.htm#FolderPropertiesCorrespondentOrBulkMail"},
      {182, "T9014.htm#FolderPropertiesGroup"},
      {185, "T9019.htm#Searching"},
      {197, "T9020.htm#SpamFolderExclusion"},
      {198, "T9020.htm#ImapSentItemFolder"},
      {212, "T9022.htm#MessageStoresAdding"},
      {231, "T9011.htm#NewMailIntoActiveMail"},
      {242, "T9014.htm#FolderPropertiesUnsorted"},
      {243, "T9014.htm#FolderPropertiesSpamSenders"},
  };
  auto It = Topics.find(HelpContext);
  return It == Topics.end() ? "T9000.htm" : It->second;
}

std::string THtmlHelpViewer::KnowledgeBaseUrl(const std::string& Topic) {
  std::string Site;
  try {
    Site = TZuConfiguration::Instance().WebTaskSupportSite().AsString();
  } catch (...) {
  }
  // A configuration that throws when read ends up here with an empty site, just like one with no
  // site set. The slashes are stripped afterwards, so a site ending in "//" still gets exactly one
  // before "kb".
  if (Site.empty()) Site = C_DefaultSupportSite;
  while (!Site.empty() && Site.back() == '/') Site.pop_back();
  return Site + "/kb/" + Topic;
}

void THtmlHelpViewer::DisplayHelpByContext(int32_t HelpContext, const std::string&) {
  // For example, 11 gives "T9014.htm#FolderPropertiesGeneral", opened as the site +
  // "/kb/T9014.htm#FolderPropertiesGeneral".
  TLumUrl::Navigate(TPlatMapiValue::ToUtf16(KnowledgeBaseUrl(ContextIdToLink(HelpContext))),
                    lumNewBrowserIfShiftDown);
}

void RegisterHtmlHelpViewer() {
  if (!GViewer) GViewer = std::make_unique<THtmlHelpViewer>();
  // The current services are copied and only ShowHelp is replaced, so handlers registered by
  // others stay in place.
  TLumUrlServices Services = TLumUrl::Services();
  Services.ShowHelp = [](int HelpContext) {
    // Looks at GViewer at the time of the call, so a copy of the services kept beyond
    // FreeHtmlHelpViewer does nothing.
    if (GViewer) GViewer->DisplayHelpByContext(HelpContext);
  };
  TLumUrl::SetServices(Services);
}

void FreeHtmlHelpViewer() {
  TLumUrlServices Services = TLumUrl::Services();
  Services.ShowHelp = nullptr;
  TLumUrl::SetServices(Services);
  // The destructor clears GExists, which lets a later RegisterHtmlHelpViewer create a viewer
  // again.
  GViewer.reset();
}

// Null before registration and after freeing; GViewer keeps ownership, so callers must not delete
// it.
THtmlHelpViewer* HtmlHelpViewer() { return GViewer.get(); }
