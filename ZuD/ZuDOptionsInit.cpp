/*
 * Registers the catalog, options, log and support dialogs under their command names and fills the
 * hooks for sending logs, sync options and update notices. The lambdas read MainSession and the
 * task manager only when run, so neither is needed at registration. Finalize empties the entries
 * and then frees the catalog importers.
 */
#include "ZuD/ZuDOptionsInit.h"

#include "ZuC/CltDialogRegistry.h"
#include "ZuC/CltGlobal.h"
#include "ZuC/CltManager.h"
#include "ZuC/CltTaskManager.h"
#include "ZuC/CltWebTask.h"
#include "ZuC/Ui/FormSync.h"
#include "ZuD/FormAbout.h"
#include "ZuD/FormCatalogImport.h"
#include "ZuD/FormCatalogOpen.h"
#include "ZuD/FormCatalogRebuild.h"
#include "ZuD/FormLogViewer.h"
#include "ZuD/FormOptions.h"
#include "ZuD/FormReportProblem.h"

namespace {
// Used only by FinalizeZuDOptions. A name newly registered below must be added here or cleared
// there by hand, as "TaskLogViewer" is; otherwise its handler stays in the registry after
// Finalize.
constexpr const char* C_Names[] = {"OpenCatalog", "DeleteCatalog", "RebuildCatalog",
                                   "RestoreCatalog", "ImportCatalog", "Options",     "LogViewer",
                                   "ReportProblem", "SendLogs",      "About",       "UpdateAvailable"};

// Builds the support log before sending, so that it is up to date when the files go out. The
// "SendLogs" command and TCltManager's hook share this function.
void SendLogs() {
  TFormLogViewer::BuildSupportLog();
  TFormLogViewer::SendAllLogFiles();
}
}  // namespace

void InitializeZuDOptions() {
  TCltDialogRegistry::Register("OpenCatalog", [] { TFormCatalogOpen::CreateAndShowModal(); });
  TCltDialogRegistry::Register("DeleteCatalog", [] { TFormCatalogDelete::CreateAndShowModal(); });
  TCltDialogRegistry::Register("RebuildCatalog",
                               [] { TFormCatalogRebuild::CreateAndShowModal(); });
  TCltDialogRegistry::Register("RestoreCatalog",
                               [] { TFormCatalogRestore::CreateAndShowModal(); });
  // The importers are fetched at each opening and released by ZuDFreeCatalogImporters, so the
  // dialog must not be running at Finalize.
  TCltDialogRegistry::Register("ImportCatalog", [] {
    TFormCatalogImport::CreateAndShowModal(ZuDCatalogImporters());
  });
  TCltDialogRegistry::Register("Options", [] {
    TFormOptions::CreateAndShowModal(MainSession, dlgOptionsTabDefault);
  });
  TCltDialogRegistry::Register("LogViewer", [] { TFormLogViewer::CreateAndShowModal(); });
  // Tools > Background Tasks > View Task Log File: the viewer on the last task's own log.
  TCltDialogRegistry::Register("TaskLogViewer", [] {
    // Exists is asked before Instance; with no task manager the viewer gets an empty file name.
    TFormLogViewer::CreateAndShowModal(TCltTaskManager::Exists() ? TCltTaskManager::Instance().GetLastLogFile()
                                                                 : std::string());
  });
  TCltDialogRegistry::Register("ReportProblem", [] { TFormReportProblem::CreateAndShowModal(); });
  TCltDialogRegistry::Register("SendLogs", SendLogs);
  TCltDialogRegistry::Register("About", [] { TFormAbout::CreateAndShowModal(); });
  // The manual check's notice: its offer, with no build and no do-not-notify choices.
  TCltDialogRegistry::Register("UpdateAvailable", [] {
    TFormUpdateAvailable::CreateAndShowModal(TCltWebTask::ManualOffer(), 0, false);
  });
  TCltManager::SetSendLogs(SendLogs);
  // The synchronise dialog's "To specify syncing when ... starts" link.
  TFormSync::SetOptionsDialog([](TZuSession* Session) {
    // A caller without a session of its own passes null and gets the main session's options.
    TFormOptions::CreateAndShowModal(Session ? Session : MainSession, dlgOptionsTabGeneral);
  });
  // Unlike the manual check, this notice passes the real build number and true for the
  // do-not-notify choices.
  TCltWebTask::SetUpdateNotice([](int32_t Build, const std::string& Message) {
    TFormUpdateAvailable::CreateAndShowModal(Message, Build, true);
  });
}

void FinalizeZuDOptions() {
  for (const char* Name : C_Names) TCltDialogRegistry::Register(Name, {});
  TCltDialogRegistry::Register("TaskLogViewer", {});
  TCltManager::SetSendLogs({});
  TFormSync::SetOptionsDialog({});
  TCltWebTask::SetUpdateNotice({});
  // Comes after "ImportCatalog" is cleared, so no registered command can still ask for the
  // importers being freed.
  ZuDFreeCatalogImporters();
}
