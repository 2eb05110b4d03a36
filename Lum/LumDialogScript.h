#pragma once
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "Lum/LumDialogService.h"

// A dialog service for tests: answers come from queues the test fills, and every question is
// recorded with the thread it was asked on. A question whose queue is empty gets the answer an
// absent user interface would give (LumUnattendedAnswer; the exception dialog closed as it
// opened).
//
// The constructor registers the script and the destructor puts back the service it replaced,
// so a test holds one for its scope:
//   TLumDialogScript Script;
//   Script.PushMessageAnswer(mrNo);
//   ... code under test asks ...
//   EXPECT_EQ(Script.FMessages.size(), 1u);
class TLumDialogScript : public ILumDialogService {
 public:
  // A message dialog as it was asked.
  struct TMessageRecord {
    TLumMessageRequest Request;
    TModalResult Answer = mrNone;
    std::thread::id Thread;
    bool OnMainThread = false;
  };
  // An exception dialog as it was asked (the full report is built and kept when asked for).
  struct TExceptionRecord {
    TLumExceptionDialogRequest Request;
    TLumExceptionDialogAnswer Answer;
    std::vector<std::string> FullReport;
    std::thread::id Thread;
    bool OnMainThread = false;
  };

  explicit TLumDialogScript(bool RegisterNow = true);
  ~TLumDialogScript() override;
  TLumDialogScript(const TLumDialogScript&) = delete;
  TLumDialogScript& operator=(const TLumDialogScript&) = delete;

  void PushMessageAnswer(TModalResult Answer);
  void PushExceptionAnswer(const TLumExceptionDialogAnswer& Answer);
  // The next file-open dialog's answer: a path, or none (cancelled; also when the queue is
  // empty).
  void PushOpenFileAnswer(std::optional<std::string> Answer);
  // The same for the next file-save dialog.
  void PushSaveFileAnswer(std::optional<std::string> Answer);
  // Builds the full report of every exception dialog (through the request's FullReport).
  void SetCollectFullReports(bool Collect) { FCollectFullReports = Collect; }
  // Called (on the dialog's thread) before a message dialog answers; a test can block here to
  // hold the dialog open.
  void SetOnMessage(std::function<void(const TLumMessageRequest&)> Hook) { FOnMessage = std::move(Hook); }

  // Called (on the dialog's thread) while an exception dialog is "showing", before it answers.
  void SetOnException(std::function<void(const TLumExceptionDialogRequest&)> Hook) {
    FOnException = std::move(Hook);
  }

  TModalResult MessageDialog(const TLumMessageRequest& Request) override;
  TLumExceptionDialogAnswer ExceptionDialog(const TLumExceptionDialogRequest& Request) override;
  std::optional<std::string> OpenFileDialog(const TLumOpenFileRequest& Request) override;
  std::optional<std::string> SaveFileDialog(const TLumOpenFileRequest& Request) override;

  // Copies of what was asked so far (the fields below are for single-threaded reading).
  std::vector<TMessageRecord> Messages() const;
  std::vector<TExceptionRecord> Exceptions() const;

  std::vector<TMessageRecord> FMessages;
  std::vector<TExceptionRecord> FExceptions;
  std::vector<TLumOpenFileRequest> FOpenFiles;
  std::vector<TLumOpenFileRequest> FSaveFiles;

 private:
  mutable std::mutex FLock;
  std::deque<TModalResult> FMessageAnswers;
  std::deque<TLumExceptionDialogAnswer> FExceptionAnswers;
  std::deque<std::optional<std::string>> FOpenFileAnswers;
  std::deque<std::optional<std::string>> FSaveFileAnswers;
  bool FCollectFullReports = false;
  std::function<void(const TLumMessageRequest&)> FOnMessage;
  std::function<void(const TLumExceptionDialogRequest&)> FOnException;
  bool FRegistered = false;
  ILumDialogService* FPrevious = nullptr;
};
