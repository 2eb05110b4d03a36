#include "ZuD/ZuDOptionsInit.h"

#include "ZuC/CltDialogRegistry.h"
#include "ZuC/CltManager.h"
#include "ZuD/FormLogViewer.h"
#include "ZuD/FormReportProblem.h"

namespace {
constexpr const char* C_Names[] = {"LogViewer", "ReportProblem", "SendLogs"};
}

void InitializeZuDOptions() {
  TCltDialogRegistry::Register("LogViewer", [] { TFormLogViewer::CreateAndShowModal(); });
  TCltDialogRegistry::Register("ReportProblem", [] { TFormReportProblem::CreateAndShowModal(); });
  TCltDialogRegistry::Register("SendLogs", [] {
    TFormLogViewer::BuildSupportLog();
    TFormLogViewer::SendAllLogFiles();
  });
  TCltManager::SetSendLogs([] {
    TFormLogViewer::BuildSupportLog();
    TFormLogViewer::SendAllLogFiles();
  });
}

void FinalizeZuDOptions() {
  for (const char* Name : C_Names) TCltDialogRegistry::Register(Name, {});
  TCltManager::SetSendLogs({});
}
