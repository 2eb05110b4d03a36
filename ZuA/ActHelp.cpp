// The Help menu's commands: the online help, the maker's web pages, the support forms and the
// update check.
#include <QApplication>
#include <QWidget>

#include "Lum/LumDialogService.h"
#include "Lum/LumFormat.h"
#include "Lum/LumGlobal.h"
#include "Lum/LumHook.h"
#include "Lum/LumUrl.h"
#include "Lum/LumWebService.h"
#include "Prj/VobRoServer/VobRoClient.h"
#include "ZuA/ActActions.h"
#include "ZuA/ActHelp.h"
#include "ZuA/CltDockingManager.h"
#include "ZuC/CltDialogRegistry.h"
#include "ZuC/CltWebTask.h"

namespace {

// Format puts the product name in place of %0:s. The text is HTML and has to be shown with
// HtmlMessageDlg.
constexpr char rsNoUpdates[] =
    "<B><FONT size=\"10\">No updates are available.</FONT></B><BR><BR>You are running the latest version of %0:s.";
constexpr char rsCheckNotAvailable[] = "The check for updates is not available.";
// Ends in a slash, because the rows append bare page names such as "support" to it.
constexpr char C_MakerSite[] = "https://www.morva.com/";

// Holds the function that CheckForUpdate asks. While none is set, the command answers that the
// check is not available.
TLumHook<TActHelp::TfUpdateCheck> GUpdateCheck;

// Widens byte by byte, one char to one UTF-16 unit, which is right for ASCII only. An address with
// other characters must be percent-encoded before it gets here.
void Open(const std::string& Url) { TLumUrl::Navigate(std::u16string(Url.begin(), Url.end()), lumNewBrowserIfShiftDown); }

// The topic through the program's help link, which the help viewer answers.
void OpenHelp(int Context) { TLumUrl::ShowHelpTopic(Context); }

}  // namespace

void TActHelp::SetUpdateCheck(TfUpdateCheck Check) { GUpdateCheck.Set(std::move(Check)); }

// Asks the installed check and turns its answer into at most one dialog. The check fills Message,
// which is used only when an update is available.
void TActHelp::CheckForUpdate() {
  auto Check = GUpdateCheck.Get();
  std::string Message;
  const TeActUpdateAnswer Answer = Check ? Check(Message) : actUpdateNotAvailable;
  switch (Answer) {
    case actUpdateNotAvailable:
      TLumDialogService::HtmlMessageDlg(rsCheckNotAvailable, mtInformation, TMsgDlgButtons{mbOK});
      break;
    case actUpdateNone:
      TLumDialogService::HtmlMessageDlg(Format(rsNoUpdates, {std::string(C_LumProductName)}), mtInformation,
                                        TMsgDlgButtons{mbOK});
      break;
    case actUpdateAvailable:
      // The registered dialog has precedence. If Show returns false, the check's own text appears
      // in a plain message box instead.
      if (!TCltDialogRegistry::Show("UpdateAvailable"))
        TLumDialogService::HtmlMessageDlg(Message, mtInformation, TMsgDlgButtons{mbOK});
      break;
    case actUpdateNoService:
      TLumDialogService::HtmlMessageDlg(C_LumWebServiceNotSetUp, mtInformation, TMsgDlgButtons{mbOK});
      break;
    // Stays silent: ActHelpServiceUpdateCheck gives this answer after it has passed the exception
    // to HandleException, and a second message would only repeat the failure.
    case actUpdateDeclined:
      break;
  }
}

// An update check in the form the hook takes. It tests the configuration first, so without a
// service there is neither a wait cursor nor a call. An Exception from the call becomes
// actUpdateDeclined and does not reach the caller.
TeActUpdateAnswer ActHelpServiceUpdateCheck(std::string& Message) {
  if (!TVobRoClient::ServiceConfigured()) return actUpdateNoService;
  try {
    bool bAvailable = false;
    {
      // The service may take a while to answer (up to the connection's time-outs).
      QApplication::setOverrideCursor(Qt::WaitCursor);
      // Qt keeps override cursors on a stack, so each set needs one restore. The destructor does
      // it on a normal exit and on a throw alike, and the inner block makes it run before the
      // catch handler: whatever HandleException shows appears with the normal cursor.
      struct TRestore {
        ~TRestore() { QApplication::restoreOverrideCursor(); }
      } Restore;
      bAvailable = TCltWebTask::CheckForUpdateNow(Message);
    }
    return bAvailable ? actUpdateAvailable : actUpdateNone;
  } catch (const Exception& E) {
    TVobRoClient::HandleException(E);
    return actUpdateDeclined;
  }
}

// Creates the Help actions in R and returns the group, which the caller owns. The handlers hang on
// the registry's actions and capture neither R nor the group.
std::unique_ptr<TActGroup> CreateActHelp(TActActions& R) {
  auto Group = std::make_unique<TActHelp>();
  // The text is captured by value, because the handler runs long after the row's temporary string
  // is gone.
  auto Url = [](std::string U) { return [U](TActAction*) { Open(U); }; };
  // Keeps only the pointer, so Name must be a string literal or live just as long.
  auto Dialog = [](const char* Name) { return [Name](TActAction*) { TCltDialogRegistry::Show(Name); }; };
  // A named local, so that the c_str() in the About row stays valid until ActCreateRows has run.
  const std::string About = Format("&About %0:s", {std::string(C_LumProductName)});
  const std::vector<TActRow> Rows = {
      {"MHelpHelp", "KEP &Help", "", {54, actImageSingle, "F1"}, actAlways,
       [](TActAction*) {
         // The search panel has a topic of its own.
         const bool bSearch = DockingManager && DockingManager->GetActiveContentId() == cltViewSearch;
         // Topic 185 while the search view is active, otherwise 12, also when there is no docking
         // manager.
         OpenHelp(bSearch ? 185 : 12);
       }},
      {"MHelpWhatsThis", "&What's This?", "", {117, actImageSingle, "Shift+F1"}, actAlways,
       [](TActAction*) {
         QWidget* W = QApplication::focusWidget();
         if (!W) return;
         // The nearest topic of the control or its parents; none is topic 0, which the help
         // viewer answers with its start page.
         int Context = 0;
         // A control without the property yields 0 and the walk goes on to its parent. For
         // example, an edit without a topic inside a panel with topic 40 opens 40; the first
         // non-zero value ends the loop, so an inner topic wins over an outer one.
         for (; W && !Context; W = W->parentWidget()) Context = W->property("HelpContext").toInt();
         OpenHelp(Context);
       }},
      {"MHelpGettingStarted", "&Quick Start", "", {113}, actAlways, [](TActAction*) { OpenHelp(18); }},
      {"MHelpTutorial", "KEP &Tutorials", "", {114}, actAlways, {}},
      {"MHelpQuestions", "&Common Questions", "", {115}, actAlways, {}},
      {"MHelpSupport", "&Support Online", "", {118}, actAlways, Url(std::string(C_MakerSite) + "support")},
      {"MHelpReportProblem", "Get Support...", "", {119}, actCustom, Dialog("ReportProblem")},
      {"MHelpEmailComment", "&Request Feature", "", {120}, actAlways, Url("mailto:comments@morva.com")},
      {"MHelpContactUs", "&Contact Us", "", {}, actAlways, Url(std::string(C_MakerSite) + "contact")},
      {"MHelpAffiliate", "&Affiliate Program", "", {}, actAlways, Url(std::string(C_MakerSite) + "affiliate")},
      {"MHelpKeyboard", "&Keyboard Shortcuts", "", {116}, actAlways, {}},
      {"MHelpSymbols", "Symbols Explained", "", {117}, actAlways, {}},
      {"MHelpAbout", About.c_str(), "", {}, actCustom, Dialog("About")},
      {"MHelpHelpbar", "Helpbar", "", {55}, actOff, {}},
      {"MHelpHomePage", "Morva &Home", "", {}, actAlways, Url(C_MakerSite)},
      {"MHelpPartners", "Email Efficiency Partner", "", {127}, actAlways, Url(std::string(C_MakerSite) + "partners")},
      {"MHelpRefer", "S&hare KEP (online)", "", {122}, actAlways, {}},
      {"MHelpCheckForUpdate", "Check for &Updates", "", {125}, actAlways, [](TActAction*) { TActHelp::CheckForUpdate(); }},
      {"MHelpViewLogFile", "&View Log Files", "", {121}, actCustom, Dialog("LogViewer")},
      {"MHelpMorvaSubmenu", "Mo&rva Online", "", {123}, actAlways, {}},
      {"MPartersSubmenu", "Email Efficiency &Partners", "", {124}, actAlways, {}},
      // The help viewer of that old system has no counterpart here.
      {"MHelpVistaHelp", "&Get missing Vista help files", "", {}, actOff, {}},
  };
  ActCreateRows(R, Rows);
  // Covers the three actCustom rows; each name pair must match the row and the dialog that row
  // opens. The actions have to exist by now, hence after ActCreateRows.
  for (const auto& [Name, Dlg] : std::vector<std::pair<const char*, const char*>>{
           {"MHelpReportProblem", "ReportProblem"}, {"MHelpAbout", "About"}, {"MHelpViewLogFile", "LogViewer"}})
    if (TActAction* A = R.Find(Name)) {
      // A structured binding cannot be captured by a lambda in C++17, so the pointer is copied
      // first. It points to a literal and outlives the temporary vector.
      const char* D = Dlg;
      // Asked anew at each update, so a dialog registered later enables its command without
      // further work here.
      A->FOnUpdate = [D](TActAction* Act) { Act->setEnabled(TCltDialogRegistry::IsRegistered(D)); };
      A->Update();
    }
  return Group;
}
