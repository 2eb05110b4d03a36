#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "Zu/ZuGlobal.h"

class TSrvSession;
class TZuSession;
class TTxn;

// The request progress form as the requests see it: the user interface registers its form
// (FormTxnProgress); without one (command mode, engine tests, a worker thread) a request that
// may show progress simply runs.
class ITxnProgressForm {
 public:
  virtual ~ITxnProgressForm() = default;
  // Runs the request on the session under the modal form (on the main thread) and answers
  // when the form has closed: true when the request ran to its end without being cancelled.
  // A failure of the request has been shown to the user by the form; it is returned in
  // Failure (empty when none).
  virtual bool RunModal(TTxn& Txn, TZuSession* Session, TeZuEventMode eEventMode,
                        std::exception_ptr& Failure) = 0;
  // The progress callback: refreshes the form (at most every 200 ms, and always at 100 %)
  // and turns zuCancelEnabled into zuCancelled when the user has pressed Cancel.
  virtual void Notify(int32_t iTotalCount, float fProcessCount, const std::string& sMessage,
                      TeZuCancel& eCancel) = 0;
};

// The registered progress form (not owned), or nullptr. The form registers itself while it
// exists.
ITxnProgressForm* FormTxnProgress();
void SetFormTxnProgress(ITxnProgressForm* Form);

// Forwards to the registered form's Notify; does nothing without one.
void TxnProgressNotify(int32_t iTotalCount, float fProcessCount, const std::string& sMessage,
                       TeZuCancel& eCancel);

// The base request. Client code creates a request, fills its input fields, runs it against
// a client session (Process) and reads its output fields; then it frees it. The request runs
// on the calling thread through the router into the in-process server, which calls
// ProcessServer with the server session.
class TTxn {
 public:
  TTxn() = default;
  // Frees the output data (FreeData).
  virtual ~TTxn() = default;
  TTxn(const TTxn&) = delete;
  TTxn& operator=(const TTxn&) = delete;

  // Hands the request to the router with the session and the event mode.
  virtual void Process(TZuSession* Session, TeZuEventMode eEventMode);
  // Without FCanShowProgress, or without a registered progress form, or off the main thread:
  // Process. Otherwise the request runs under the modal progress form (with immediate events,
  // whatever mode is given). The request's failure is shown by the form and then reaches the
  // caller as a silent abort (EAbort), so no caller goes on as if the request had succeeded;
  // a request the user cancelled returns normally and sees zuCancelled in its callback.
  void ProcessShowProgress(TZuSession* Session, TeZuEventMode eEventMode);
  // The request's body on the server side.
  virtual void ProcessServer(TSrvSession* Session) = 0;
  // Frees the output data; the base has none.
  virtual void FreeData() {}
  // The class name, for error texts ("Software error - incomplete transaction ...").
  virtual std::string ClassName() const { return "TTxn"; }

  // When wRowVersion equals the row version of Cid (read earlier by the caller), the row's
  // version is incremented (65535 is followed by 1); otherwise it stays.
  static void ValidateRowVersion(const std::string& sTableName, const TrZuCid& Cid,
                                 uint16_t& wRowVersion);

  // The largest number of changes a batch-mode request commits in one transaction: the
  // setting "MaxTransactionSize" of the "Database" section, never less than 2.
  static int32_t MaxTransactionSize();

  bool FTxnProcessing = false;  // true: the server wraps ProcessServer in one transaction
  bool FCanShowProgress = false;
  bool FShowUIProgress = false;
  TfZuProgressNotify FProgressNotify;
  ITxnProgressForm* FProgressForm = nullptr;
};

// The parameter record of a connection; its body does nothing.
class TTxnSystemConnect : public TTxn {
 public:
  void ProcessServer(TSrvSession*) override {}
  std::string ClassName() const override { return "TTxnSystemConnect"; }

  std::string OwnerId;
  std::shared_ptr<void> SecurityToken;  // carried and stored; no effect
  uint16_t InterfaceVersion = 1;
  bool EnableNotifications = false;
};

// The summary name format changed: clears the name cache and queues one summary refresh.
// A batch-mode request.
class TTxnSystemSummaryNameFormatChanged : public TTxn {
 public:
  void ProcessServer(TSrvSession* Session) override;
  std::string ClassName() const override { return "TTxnSystemSummaryNameFormatChanged"; }
};
