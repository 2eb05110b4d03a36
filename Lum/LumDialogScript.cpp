/*
 * Answers dialogs from queues and records the requests, so code that asks questions can run with
 * no user interface. The Push methods append at the back and the dialog methods take from the
 * front, so answers are used in the order they were pushed. One mutex guards queues and records,
 * since a question may be asked on another thread than the one filling or reading them.
 */
#include "Lum/LumDialogScript.h"

#include "Lum/LumMainThread.h"

TLumDialogScript::TLumDialogScript(bool RegisterNow) {
  if (RegisterNow) {
    FPrevious = TLumDialogService::Register(this);
    FRegistered = true;
  }
}

TLumDialogScript::~TLumDialogScript() {
  // Nested scripts must be destroyed in reverse order of construction, as each puts back the
  // service it found. A script that never registered leaves the registration alone.
  if (FRegistered) TLumDialogService::Register(FPrevious);
}

void TLumDialogScript::PushMessageAnswer(TModalResult Answer) {
  std::lock_guard<std::mutex> Guard(FLock);
  FMessageAnswers.push_back(Answer);
}

void TLumDialogScript::PushExceptionAnswer(const TLumExceptionDialogAnswer& Answer) {
  std::lock_guard<std::mutex> Guard(FLock);
  FExceptionAnswers.push_back(Answer);
}

void TLumDialogScript::PushOpenFileAnswer(std::optional<std::string> Answer) {
  std::lock_guard<std::mutex> Guard(FLock);
  FOpenFileAnswers.push_back(std::move(Answer));
}

std::optional<std::string> TLumDialogScript::OpenFileDialog(const TLumOpenFileRequest& Request) {
  std::lock_guard<std::mutex> Guard(FLock);
  FOpenFiles.push_back(Request);
  if (FOpenFileAnswers.empty()) return std::nullopt;
  // A queued nullopt is a scripted cancel: it uses up one place in the queue, so later answers
  // stay matched to their questions.
  std::optional<std::string> Answer = std::move(FOpenFileAnswers.front());
  FOpenFileAnswers.pop_front();
  return Answer;
}

void TLumDialogScript::PushSaveFileAnswer(std::optional<std::string> Answer) {
  std::lock_guard<std::mutex> Guard(FLock);
  FSaveFileAnswers.push_back(std::move(Answer));
}

std::optional<std::string> TLumDialogScript::SaveFileDialog(const TLumOpenFileRequest& Request) {
  std::lock_guard<std::mutex> Guard(FLock);
  FSaveFiles.push_back(Request);
  if (FSaveFileAnswers.empty()) return std::nullopt;
  std::optional<std::string> Answer = std::move(FSaveFileAnswers.front());
  FSaveFileAnswers.pop_front();
  return Answer;
}

TModalResult TLumDialogScript::MessageDialog(const TLumMessageRequest& Request) {
  // Runs before the lock is taken, so the hook may block or push the answer to this very question
  // without a deadlock.
  if (FOnMessage) FOnMessage(Request);
  std::lock_guard<std::mutex> Guard(FLock);
  TMessageRecord R;
  R.Request = Request;
  R.Answer = LumUnattendedAnswer(Request);
  if (!FMessageAnswers.empty()) {
    R.Answer = FMessageAnswers.front();
    FMessageAnswers.pop_front();
  }
  R.Thread = std::this_thread::get_id();
  R.OnMainThread = TLumMainThread::IsMainThread();
  FMessages.push_back(R);
  return R.Answer;
}

TLumExceptionDialogAnswer TLumDialogScript::ExceptionDialog(
    const TLumExceptionDialogRequest& Request) {
  if (FOnException) FOnException(Request);
  TExceptionRecord R;
  R.Request = Request;
  // Built outside the lock because the callback is the requester's code and may take a while or
  // come back to this object.
  if (FCollectFullReports && Request.FullReport) R.FullReport = Request.FullReport();
  R.Thread = std::this_thread::get_id();
  R.OnMainThread = TLumMainThread::IsMainThread();
  std::lock_guard<std::mutex> Guard(FLock);
  R.Answer.Expanded = Request.Expanded;
  if (!FExceptionAnswers.empty()) {
    // A queued answer replaces the whole default, including the Expanded state copied from the
    // request.
    R.Answer = FExceptionAnswers.front();
    FExceptionAnswers.pop_front();
  }
  FExceptions.push_back(R);
  return R.Answer;
}

std::vector<TLumDialogScript::TMessageRecord> TLumDialogScript::Messages() const {
  std::lock_guard<std::mutex> Guard(FLock);
  return FMessages;
}

std::vector<TLumDialogScript::TExceptionRecord> TLumDialogScript::Exceptions() const {
  std::lock_guard<std::mutex> Guard(FLock);
  return FExceptions;
}
