#pragma once
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>

// The one queue of work for the main thread. Forms and dialogs live on the main thread only, so
// a worker that must show something hands the work over here and (usually) waits for it.
//
// The program marks its main thread at start-up (Initialize), registers a wake-up hook that
// makes its event loop call Drain soon, and drains the queue from the event loop. Tests call
// Initialize on the test thread and Drain by hand.
//
// Shut-down: BeginShutDown releases every worker that waits for the main thread (its wait
// reports that the work did not run, and the worker goes on with a default answer) and refuses
// later waits, so the main thread can join its workers without a deadlock.
//
// Without a marked main thread (no Initialize: command-line tools, most engine tests) there is
// no event loop to hand work to: RunAndWait runs the work on the calling thread.
//
// Every function is safe from any thread unless it says otherwise.
class TLumMainThread {
 public:
  using TTask = std::function<void()>;

  // Marks the calling thread as the main thread and leaves the shut-down state. Work queued
  // before stays queued.
  static void Initialize();
  // Forgets the main thread, the hook and every queued task (waiting workers are released as
  // by BeginShutDown) and leaves the shut-down state; tests call it in their tear-down.
  static void Finalize();

  static bool HasMainThread();
  // True on the marked main thread; false everywhere when none is marked.
  static bool IsMainThread();
  static std::thread::id MainThreadId();

  // Queues Task to run at the main thread's next Drain and returns at once. Queued also during
  // shut-down (Drain still runs posted work). An exception that escapes a posted task reaches
  // the process-wide exception handler like one that escapes a user action.
  static void Post(TTask Task);

  // Runs Task on the main thread and waits until it has run. On the main thread, or without a
  // marked one, the task runs at once on the calling thread. Returns true when the task ran;
  // false when the wait was released by shut-down (the task did not run and never will). An
  // exception that escapes the task is raised again on the calling thread.
  static bool RunAndWait(TTask Task);

  // Runs Func on the main thread (as RunAndWait) and returns its result, or Default when
  // shut-down released the wait.
  template <typename T, typename F>
  static T Invoke(F&& Func, T Default) {
    std::optional<T> Result;
    if (!RunAndWait([&] { Result.emplace(Func()); }) || !Result) return Default;
    return std::move(*Result);
  }

  // Runs the tasks queued when it is called (work queued meanwhile waits for the next Drain)
  // and returns how many ran. Main thread only: elsewhere it does nothing and returns 0.
  static size_t Drain();

  // Main thread only: runs queued work until Done() holds. Whoever makes Done() true must call
  // Wake() afterwards. A main thread that waits for a worker this way keeps serving the
  // worker's requests, so the worker can finish.
  static void ProcessUntil(const std::function<bool()>& Done);
  // Wakes ProcessUntil to test its condition again, and calls the wake-up hook.
  static void Wake();

  // The event loop's hook: called after work is queued (on the queuing thread, with no lock
  // held), so that the loop drains the queue promptly. An empty function removes it.
  static void SetWakeUpHook(std::function<void()> Hook);

  // Releases every waiting worker and refuses further waits until Initialize or Finalize.
  static void BeginShutDown();
  static bool ShuttingDown();

  // Number of tasks waiting in the queue.
  static size_t PendingCount();

  // Work that belongs to the main thread (a delivery of events to the windows and models, a
  // call of a widget) asked for on another thread is a programming error: Qt objects are not
  // safe from other threads, and the main thread may be reading the same data meanwhile.
  // True on the main thread or when none is marked; otherwise the error is reported (sWhat
  // says what was asked for) and the caller must refuse the work.
  static bool CheckMainThread(const char* sWhat);
  // Where CheckMainThread reports; called on the offending thread. None: a line in the error
  // log. Tests register one that fails the test, so that such a call never passes unseen.
  static void SetWrongThreadHandler(std::function<void(const std::string& sWhat)> Handler);
};
