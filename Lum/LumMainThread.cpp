/*
 * Hands tasks from other threads to one marked thread through a single locked queue. Post and
 * RunAndWait append entries, signal the condition variable and call the hook; Drain pops entries
 * one by one on the main thread and runs them with the lock released. A worker in RunAndWait
 * shares a TWait with its entry and sleeps until Drain, BeginShutDown or Finalize sets a flag
 * there. ProcessUntil sleeps on the same condition variable and uses WakeCount to notice a Wake
 * that came before it slept.
 */
#include "Lum/LumMainThread.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "Lum/LumException.h"

namespace {

// What a worker waiting in RunAndWait is told when its task has run or has been given up.
struct TWait {
  // The fields are guarded by TState::Lock. Done is set once the task has returned or thrown,
  // Released when its entry left the queue without running.
  bool Done = false;
  bool Released = false;
  std::exception_ptr Error;
};

struct TEntry {
  TLumMainThread::TTask Task;
  std::shared_ptr<TWait> Wait;  // none for posted work
};

struct TState {
  std::mutex Lock;
  // Signalled when work is queued, when a waited-for task has run or was released, and by Wake.
  std::condition_variable Changed;
  std::deque<TEntry> Queue;
  std::thread::id Main;
  bool HasMain = false;
  bool ShutDown = false;
  uint64_t WakeCount = 0;
  std::function<void()> Hook;
  std::function<void(const std::string&)> WrongThread;
};

// Built on first use, which C++ makes safe when several threads arrive together, so work can be
// posted before Initialize.
TState& State() {
  static TState S;
  return S;
}

// Must be called without the lock: it takes the lock to copy the hook, then calls the copy
// unlocked, because a hook may call back into this class and the mutex is not recursive.
void CallHook() {
  TState& S = State();
  std::function<void()> Hook;
  {
    std::lock_guard<std::mutex> Guard(S.Lock);
    Hook = S.Hook;
  }
  if (Hook) {
    try {
      Hook();
    } catch (...) {
      // The hook only nudges the event loop; the work stays queued for the next drain.
    }
  }
}

// Takes every entry that a worker waits for out of the queue and releases its worker. Posted
// work stays. Called with the lock held.
void ReleaseWaitsLocked(TState& S, std::deque<TEntry>& Dropped) {
  for (auto It = S.Queue.begin(); It != S.Queue.end();) {
    if (It->Wait) {
      It->Wait->Released = true;
      // The entry is moved out, not destroyed, so that the caller can destroy the task after
      // unlocking. The caller must also call notify_all, or the released workers sleep on.
      Dropped.push_back(std::move(*It));
      It = S.Queue.erase(It);
    } else {
      ++It;
    }
  }
}

void RunPosted(const TLumMainThread::TTask& Task) {
  try {
    Task();
  } catch (...) {
    TLumExceptionHandler::Instance().HandleApplicationException();
  }
}

}  // namespace

void TLumMainThread::Initialize() {
  TState& S = State();
  std::lock_guard<std::mutex> Guard(S.Lock);
  S.Main = std::this_thread::get_id();
  S.HasMain = true;
  S.ShutDown = false;
}

void TLumMainThread::Finalize() {
  TState& S = State();
  std::deque<TEntry> Dropped;
  {
    std::lock_guard<std::mutex> Guard(S.Lock);
    ReleaseWaitsLocked(S, Dropped);
    // Only posted entries are left by now; they are dropped without being run.
    for (TEntry& E : S.Queue) Dropped.push_back(std::move(E));
    S.Queue.clear();
    S.HasMain = false;
    S.Main = std::thread::id();
    S.ShutDown = false;
    S.Hook = nullptr;
    ++S.WakeCount;
  }
  S.Changed.notify_all();
  // Dropped tasks are destroyed here, outside the lock: their captures may do anything.
}

bool TLumMainThread::HasMainThread() {
  TState& S = State();
  std::lock_guard<std::mutex> Guard(S.Lock);
  return S.HasMain;
}

bool TLumMainThread::IsMainThread() {
  TState& S = State();
  std::lock_guard<std::mutex> Guard(S.Lock);
  return S.HasMain && S.Main == std::this_thread::get_id();
}

std::thread::id TLumMainThread::MainThreadId() {
  TState& S = State();
  std::lock_guard<std::mutex> Guard(S.Lock);
  return S.Main;
}

void TLumMainThread::Post(TTask Task) {
  if (!Task) return;
  TState& S = State();
  {
    std::lock_guard<std::mutex> Guard(S.Lock);
    S.Queue.push_back(TEntry{std::move(Task), nullptr});
  }
  S.Changed.notify_all();
  CallHook();
}

bool TLumMainThread::RunAndWait(TTask Task) {
  if (!Task) return true;
  TState& S = State();
  auto Wait = std::make_shared<TWait>();
  bool Inline;
  {
    std::lock_guard<std::mutex> Guard(S.Lock);
    // The shut-down test and the push share one locked section, so BeginShutDown either comes
    // first and the work is refused, or comes later and finds the entry to release.
    Inline = !S.HasMain || S.Main == std::this_thread::get_id();
    if (!Inline) {
      if (S.ShutDown) return false;
      S.Queue.push_back(TEntry{std::move(Task), Wait});
    }
  }
  if (Inline) {
    Task();
    return true;
  }
  S.Changed.notify_all();
  CallHook();
  std::unique_lock<std::mutex> Guard(S.Lock);
  // The predicate is tested before sleeping, so a task that finished before this line is not
  // missed. A task that Drain had already popped at shut-down is not released; its worker waits
  // for Done.
  S.Changed.wait(Guard, [&] { return Wait->Done || Wait->Released; });
  if (!Wait->Done) return false;
  if (Wait->Error) {
    std::exception_ptr Error = Wait->Error;
    Guard.unlock();
    std::rethrow_exception(Error);
  }
  return true;
}

size_t TLumMainThread::Drain() {
  if (!IsMainThread()) return 0;
  TState& S = State();
  size_t Count;
  {
    std::lock_guard<std::mutex> Guard(S.Lock);
    // Fixing the count first keeps tasks that post more work from holding the loop: with 3 queued
    // and the first posting another, 3 run and 1 stays.
    Count = S.Queue.size();
  }
  size_t Ran = 0;
  for (; Ran < Count; ++Ran) {
    TEntry E;
    {
      std::lock_guard<std::mutex> Guard(S.Lock);
      // The queue can shrink meanwhile, as when a task calls Drain itself or a shut-down removes
      // entries.
      if (S.Queue.empty()) break;
      E = std::move(S.Queue.front());
      S.Queue.pop_front();
    }
    if (!E.Wait) {
      RunPosted(E.Task);
      continue;
    }
    std::exception_ptr Error;
    try {
      E.Task();
    } catch (...) {
      Error = std::current_exception();
    }
    {
      std::lock_guard<std::mutex> Guard(S.Lock);
      E.Wait->Error = Error;
      E.Wait->Done = true;
    }
    S.Changed.notify_all();
  }
  return Ran;
}

void TLumMainThread::ProcessUntil(const std::function<bool()>& Done) {
  TState& S = State();
  for (;;) {
    uint64_t Seen;
    {
      std::lock_guard<std::mutex> Guard(S.Lock);
      // Read before Done() is tested. If Seen is 4 and a Wake makes it 5 just after Done() gave
      // false, the wait below returns at once.
      Seen = S.WakeCount;
    }
    Drain();
    if (Done()) return;
    // Asked before Guard is taken, since IsMainThread locks the same mutex.
    bool Main = IsMainThread();
    std::unique_lock<std::mutex> Guard(S.Lock);
    // Queued work counts only on the main thread; elsewhere Drain runs nothing and the loop would
    // spin.
    S.Changed.wait(Guard, [&] { return S.WakeCount != Seen || (Main && !S.Queue.empty()); });
  }
}

void TLumMainThread::Wake() {
  TState& S = State();
  {
    std::lock_guard<std::mutex> Guard(S.Lock);
    ++S.WakeCount;
  }
  S.Changed.notify_all();
  CallHook();
}

void TLumMainThread::SetWakeUpHook(std::function<void()> Hook) {
  TState& S = State();
  std::lock_guard<std::mutex> Guard(S.Lock);
  S.Hook = std::move(Hook);
}

void TLumMainThread::BeginShutDown() {
  TState& S = State();
  std::deque<TEntry> Dropped;
  {
    std::lock_guard<std::mutex> Guard(S.Lock);
    S.ShutDown = true;
    ReleaseWaitsLocked(S, Dropped);
    ++S.WakeCount;
  }
  S.Changed.notify_all();
}

bool TLumMainThread::ShuttingDown() {
  TState& S = State();
  std::lock_guard<std::mutex> Guard(S.Lock);
  return S.ShutDown;
}

size_t TLumMainThread::PendingCount() {
  TState& S = State();
  std::lock_guard<std::mutex> Guard(S.Lock);
  // A task that Drain is running has already left the queue and is not counted.
  return S.Queue.size();
}

bool TLumMainThread::CheckMainThread(const char* sWhat) {
  TState& S = State();
  std::function<void(const std::string&)> Handler;
  {
    std::lock_guard<std::mutex> Guard(S.Lock);
    if (!S.HasMain || S.Main == std::this_thread::get_id()) return true;
    // Copied so that the handler runs unlocked and may call this class.
    Handler = S.WrongThread;
  }
  const std::string sText = std::string("Software error - off the main thread: ") + sWhat;
  if (Handler) {
    Handler(sText);
    return false;
  }
  try {
    TLumExceptionHandler::Instance().LogText(sText);
  } catch (...) {
  }
  return false;
}

void TLumMainThread::SetWrongThreadHandler(std::function<void(const std::string&)> Handler) {
  TState& S = State();
  std::lock_guard<std::mutex> Guard(S.Lock);
  S.WrongThread = std::move(Handler);
}
