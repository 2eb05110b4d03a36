#include "ZuS/Srv/Txn.h"

#include <atomic>

#include "Lum/LumException.h"
#include "Lum/LumMainThread.h"
#include "Lum/LumUtils.h"
#include "Zu/ZuConfiguration.h"
#include "ZuS/Srv/SrvServer.h"
#include "ZuS/Srv/SrvSession.h"
#include "ZuS/Srv/ZuRouter.h"

namespace {

constexpr int32_t C_DefaultMaxTransactionSize = 100;
// A batch of one change would make a batch-mode request commit after every change and never
// make progress on requests that need two changes per step.
constexpr int32_t C_MinTransactionSize = 2;

std::atomic<ITxnProgressForm*> GFormTxnProgress{nullptr};

}  // namespace

ITxnProgressForm* FormTxnProgress() { return GFormTxnProgress; }

void SetFormTxnProgress(ITxnProgressForm* Form) { GFormTxnProgress = Form; }

void TxnProgressNotify(int32_t iTotalCount, float fProcessCount, const std::string& sMessage,
                       TeZuCancel& eCancel) {
  if (ITxnProgressForm* Form = GFormTxnProgress) Form->Notify(iTotalCount, fProcessCount, sMessage, eCancel);
}

void TTxn::Process(TZuSession* Session, TeZuEventMode eEventMode) {
  if (!Router) throw ELumException("Software error.");
  Router->Process(Session, *this, eEventMode);
}

void TTxn::ProcessShowProgress(TZuSession* Session, TeZuEventMode eEventMode) {
  ITxnProgressForm* Form = GFormTxnProgress;
  // The form is modal on the main thread; a worker's request runs without it.
  const bool bWorker = TLumMainThread::HasMainThread() && !TLumMainThread::IsMainThread();
  if (!FCanShowProgress || !Form || bWorker) {
    Process(Session, eEventMode);
    return;
  }
  FProgressNotify = TxnProgressNotify;
  FProgressForm = Form;
  std::exception_ptr Failure;
  try {
    Form->RunModal(*this, Session, eEventMode, Failure);
  } catch (...) {
    FProgressNotify = nullptr;
    FProgressForm = nullptr;
    throw;
  }
  FProgressNotify = nullptr;
  FProgressForm = nullptr;
  if (!Failure) return;
  // The form has shown the failure; the caller must still learn that the request did not
  // succeed, without showing it a second time.
  std::string Message;
  try {
    std::rethrow_exception(Failure);
  } catch (const std::exception& E) {
    Message = E.what();
  } catch (...) {
  }
  throw EAbort(Message);
}

void TTxn::ValidateRowVersion(const std::string& /*sTableName*/, const TrZuCid& Cid,
                              uint16_t& wRowVersion) {
  if (wRowVersion == Cid.RowVersion) IncrementWordWithWrap(wRowVersion);
}

int32_t TTxn::MaxTransactionSize() {
  int32_t Size = C_DefaultMaxTransactionSize;
  if (Configuration) Size = Configuration->DbMaxTransactionSize().AsInteger();
  return Size < C_MinTransactionSize ? C_MinTransactionSize : Size;
}

void TTxnSystemSummaryNameFormatChanged::ProcessServer(TSrvSession* Session) {
  if (Session->FServer && Session->FServer->Caches) Session->FServer->Caches->ClearNameCache();
  Session->FEventQueue->QueueUniqueEvent(zuEventSummaryRefresh);
}
