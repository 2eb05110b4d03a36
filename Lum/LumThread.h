#pragma once
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "Lum/LumException.h"

// The base of every worker thread: a std::thread running Execute, with an exception handler of
// its own whose dialogs are shown on the main thread while the worker waits.
//
// A thread starts with Start, after construction (inside the base's constructor the derived
// object is not complete yet). A derived class whose Execute uses its own members must call
// WaitFor in its destructor: the base's destructor waits too, but by then the derived part is
// gone. A thread that waits for work (an event, a queue) overrides WakeUp to end that wait, and
// its destructor calls Stop before WaitFor: a destructor that only waits would wait for ever
// for a thread that nobody told to end (a static that the process's exit destroys).
//
// The main thread never blocks on a worker that waits for it: WaitFor on the main thread keeps
// running the main-thread queue while it waits.
class TLumThread {
 public:
  TLumThread();
  virtual ~TLumThread();
  TLumThread(const TLumThread&) = delete;
  TLumThread& operator=(const TLumThread&) = delete;

  // Starts Execute on a new thread. Starting twice raises ELumException.
  void Start();
  // Asks Execute to end: sets Terminated, which Execute tests.
  void Terminate() { FTerminated = true; }
  // Terminate, then WakeUp: a thread that waits for its work sees the request at once.
  void Stop();
  bool Terminated() const { return FTerminated; }
  bool Started() const { return FStarted; }
  bool Finished() const { return FFinished; }

  // Waits until Execute has returned and returns FReturnValue (at once when the thread was
  // never started). The thread itself may not wait for itself (ELumException).
  int32_t WaitFor();
  // Stop, then waits for the thread without serving the main-thread queue: for the process's
  // exit, when the objects that queued work there may be gone. A worker that waits for the
  // main thread must have been released first (TLumMainThread::BeginShutDown).
  void StopAndJoin();

  // Runs Method on the main thread while the calling thread waits; false when shut-down
  // released the wait (Method did not run).
  static bool Synchronize(const std::function<void()>& Method);

  // Handles the exception being handled now through this thread's own handler (call inside a
  // catch block): see TLumExceptionHandler::HandleThreadException.
  std::string HandleException(TeLumExceptionDisplay Display, TeLumExceptionResult Result,
                              const std::string& Prefix = {}, const std::string& LogInfo = {});

  // The class name of the thread object, for the error report's "Thread" line.
  virtual std::string ClassName() const;

  // The processors this process may run on (its affinity; the machine's when that cannot be
  // read), at least 1: what a pool of busy threads should be sized by.
  static int UsableProcessors();

  std::unique_ptr<TLumExceptionHandler> FExceptionHandler;
  std::atomic<int32_t> FReturnValue{0};
  // An exception that escaped Execute; it has been handed to the thread's handler.
  std::exception_ptr FFatalException;

 protected:
  virtual void Execute() = 0;
  // Ends the wait of a thread that waits for its work (Stop calls it after Terminate; from any
  // thread). Nothing by default.
  virtual void WakeUp() {}

 private:
  void Run();

  std::thread FThread;
  std::mutex FJoinLock;
  bool FJoined = false;  // under FJoinLock
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FStarted{false};
  std::atomic<bool> FFinished{false};
};
