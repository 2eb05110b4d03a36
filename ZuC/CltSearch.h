#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Zu/ZuGlobal.h"
#include "ZuC/CltThread.h"

class TSeSearchRequest;
class TSeSearchResult;
class TTxnDataFolder;
class TZuSession;

enum TeCltSearchStatus : uint8_t {
  cltSearchInitialized = 0,
  cltSearchStarted = 1,
  cltSearchCancelRequested = 2,
  cltSearchCompleted = 3,
  cltSearchCancelled = 4,
  cltSearchException = 5,
};

enum TeCltSearchStep : uint8_t {
  cltSearchStepNone = 0,
  cltSearchStepUpdate = 1,
  cltSearchStepSearch = 2,
  cltSearchStepDelete = 3,
  cltSearchStepInstantiate = 4,
};

// What the status form and the search thread share. The thread writes the step, the status and
// the percentage; the form's Cancel button writes the cancel request. Both run at once, so the
// three are atomic and a cancel request only replaces a running status.
class TCltSearchContext {
 public:
  TeCltSearchStatus Status() const { return SearchStatus.load(); }
  // From the form's button: cltSearchStarted becomes cltSearchCancelRequested. False when the
  // run had not started, was cancelled already or has ended.
  bool RequestCancel();
  // True for the three states in which the run is over.
  bool IsFinal() const;

  std::atomic<TeCltSearchStatus> SearchStatus{cltSearchInitialized};
  std::atomic<TeCltSearchStep> SearchStep{cltSearchStepNone};
  std::atomic<float> ProgressPercent{0};
  TSeSearchRequest* SearchRequest = nullptr;  // not owned
  TSeSearchResult* SearchResult = nullptr;    // not owned
  TrZuCid TargetFolderCid;
};

// The thread of one search run: the search, then emptying the target folder, then writing the
// found messages into it, each a request on the given session. It never raises: a failure ends
// the run with cltSearchException and is reported by the thread's own exception handler. A
// failed run leaves the target folder as it was: a failure of the search step (a phrase the
// evaluator refuses, say) has changed nothing, and one after the folder was emptied puts its
// previous items back.
class TCltSearchThread : public TCltThread {
 public:
  TCltSearchThread(TZuSession* Session, TCltSearchContext& Context);
  ~TCltSearchThread() override;
  std::string ClassName() const override { return "TCltSearchThread"; }

  TZuSession* FSession;
  TCltSearchContext& FContext;

 protected:
  void Execute() override;
};

// The progress callback of the three requests: turns their counts into the weighted percentage
// of the context's step (search 0-50, delete 50-75, instantiate 75-100), answers a pending
// cancel request with zuCancelled, and tells the status form.
void SearchThreadNotify(TCltSearchContext& Context, int32_t iTotalCount, float fProcessCount,
                        const std::string& sText, TeZuCancel& eCancel);
// Tells the status form (when one is shown) that the context changed.
void SearchStatusChanged(bool bForceUpdate);

// The search runner: fills the folder "Current Search" or a saved search folder with what its
// request finds, under the modal status form, and saves the request as the folder's criteria.
class TCltSearch {
 public:
  // The form that shows a run: creates its search thread on the session, shows itself modally
  // and returns once the run has ended and the form has closed. The Qt side registers it;
  // without one the thread runs while the caller waits (command mode, engine tests).
  using TfSearchStatusForm = std::function<void(TZuSession* Session, TCltSearchContext& Context)>;
  static void SetStatusForm(TfSearchStatusForm Form);
  // Where SearchStatusChanged goes: the status form registers itself while it is shown.
  static void SetStatusListener(std::function<void(bool bForceUpdate)> Listener);
  // Tests: called on the search thread at every progress report, before the cancel check.
  static void SetNotifyHook(std::function<void(TCltSearchContext& Context)> Hook);

  TCltSearch();
  ~TCltSearch();
  TCltSearch(const TCltSearch&) = delete;
  TCltSearch& operator=(const TCltSearch&) = delete;

  // Runs FSearchRequest into the folder on the main session (main thread). A phrase that does
  // not compile raises ELumMessage "Search : " and the compiler's message. A run that failed
  // or did not compile leaves the folder's shortcuts and saved criteria as they were. Returns
  // the run's final status.
  TeCltSearchStatus Execute(const TTxnDataFolder& Folder);

  std::unique_ptr<TSeSearchRequest> FSearchRequest;
  std::unique_ptr<TSeSearchResult> FSearchResult;
};
