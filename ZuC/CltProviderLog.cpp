/*
 * Routes provider lines by the number of open runs: while GRuns is above zero they gather in
 * GPending, otherwise they go straight to the error log. BeginRun and EndRun must be paired for
 * that count to hold. GLock guards both and is released before anything is logged.
 */
#include "ZuC/CltProviderLog.h"

#include <mutex>

#include "Lum/LumDialogService.h"
#include "Lum/LumException.h"
#include "Lum/LumMainThread.h"
#include "Platform/Mapi/PlatMaildirStore.h"

namespace {
std::mutex GLock;
int GRuns = 0;
std::vector<std::string> GPending;

void LogToErrorLog(const std::string& Line) {
  TLumExceptionHandler::Instance().LogText("Mail store: " + Line);
}
}  // namespace

void TCltProviderLog::Initialize() {
  PlatMapiSetLogHandler(&TCltProviderLog::Report);
  PlatMapiSetWarningHandler(&TCltProviderLog::Warn);
}

void TCltProviderLog::Finalize() {
  PlatMapiSetWarningHandler(nullptr);
  PlatMapiSetLogHandler(nullptr);
}

void TCltProviderLog::BeginRun() {
  std::lock_guard Guard(GLock);
  ++GRuns;
}

void TCltProviderLog::EndRun() {
  std::vector<std::string> Left;
  {
    std::lock_guard Guard(GLock);
    // With two runs open, the first EndRun takes GRuns from 2 to 1 and leaves the lines for the
    // other; the second reaches 0 and takes what remains.
    if (GRuns > 0 && --GRuns == 0) Left.swap(GPending);
  }
  for (const std::string& Line : Left) LogToErrorLog(Line);
}

std::vector<std::string> TCltProviderLog::TakeRunReports() {
  std::vector<std::string> Out;
  std::lock_guard Guard(GLock);
  Out.swap(GPending);
  return Out;
}

void TCltProviderLog::Report(const std::string& Line) {
  {
    std::lock_guard Guard(GLock);
    if (GRuns > 0) {
      GPending.push_back(Line);
      return;
    }
  }
  LogToErrorLog(Line);
}

void TCltProviderLog::Warn(const std::string& Text) {
  // Not inside the provider's call that met it: that may hold the store's locks.
  TLumMainThread::Post([Text] {
    if (!TLumDialogService::Registered()) return;
    TLumDialogService::MessageDlg(Text, mtWarning, TMsgDlgButtons{mbOK});
  });
}
