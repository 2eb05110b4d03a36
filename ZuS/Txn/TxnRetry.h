#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ZuS/Db/DbData.h"
#include "ZuS/Srv/Txn.h"

// Works off one due message retry per run: the Outlook active state the catalog set and could
// not write to the item, or attachments that could not be read when the message was filed.
// The Outlook writes happen between the request's two transactions, never inside one; the
// detail then gets its next try (n times five minutes, at most 51 tries) or its schedule ends.
class TTxnRetryNextDetail : public TTxn {
 public:
  TTxnRetryNextDetail() { FTxnProcessing = false; }
  void ProcessServer(TSrvSession* Session) override;
  std::string ClassName() const override { return "TTxnRetryNextDetail"; }

  double NextRetryDateTime = 0;  // out: UTC; 0: no retry waiting
  // The longest wait (days) a detail with this retry count can have been given: a retry date
  // further ahead of now was written before the clock was set back, and is due now.
  static double LongestRetryWait(int32_t RetryCount);
  bool RetryAborted = false;     // out: the active state could not be written and never will
  std::string ErrorMessage;      // out: the text of the Outlook failure
};

// Hands out the MAPI events whose handling failed earlier, once due: up to MaxEvents rows per
// run. The rows handed out stay in the table until the next run deletes them (the caller's
// list is the claim), so a crash in between hands them out again. One transaction.
class TTxnRetryNextEvent : public TTxn {
 public:
  TTxnRetryNextEvent() { FTxnProcessing = true; }
  void ProcessServer(TSrvSession* Session) override;
  std::string ClassName() const override { return "TTxnRetryNextEvent"; }

  int32_t MaxEvents = 20;
  // In: the rows of the previous run; out: the rows of this one.
  std::vector<std::unique_ptr<TDbDataRetryEvent>> EventList;
  double NextRetryDateTime = 0;  // UTC; 0: none; a past time: come back at once

  // The wait (days) before the next try of an event that failed for the RetryCount-th time:
  // RetryCount² seconds. A stored retry date further ahead of now than its count's wait was
  // written before the clock was set back, and is due now.
  static double RetryWait(int32_t RetryCount);
};

// Keeps a failed MAPI event for a later retry: the row (built by the caller from the event,
// with its next retry time) replaces the stored one of its RetryId, or is added.
class TTxnRetryQueueEvent : public TTxn {
 public:
  TTxnRetryQueueEvent() { FTxnProcessing = true; }
  void ProcessServer(TSrvSession* Session) override;
  std::string ClassName() const override { return "TTxnRetryQueueEvent"; }

  TDbDataRetryEvent Event;
};

// Runs every due timer, in action-time order, committing every MaxTransactionSize actions,
// and re-arms the action timer for the first one still ahead. Messages whose Do Later time
// came are handed to the registered handler on the main thread once their batch has
// committed: nothing inside the transaction waits for the main thread.
class TTxnTimerAction : public TTxn {
 public:
  TTxnTimerAction() { FTxnProcessing = false; }
  void ProcessServer(TSrvSession* Session) override;
  std::string ClassName() const override { return "TTxnTimerAction"; }

  // The main window's part of a Do Later that fell due (the item marked unread, its to-do
  // state finished, the item returned to the Inbox). None registered: nothing more happens.
  using TfDoLaterFinished = std::function<void(int32_t iMessageId)>;
  static void SetDoLaterFinishedHandler(TfDoLaterFinished Handler);

  int32_t ActionCount = 0;  // out: timers run
};
