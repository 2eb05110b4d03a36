/*
 * Runs Execute on a std::thread and lets other threads stop it, wait for it and read its result.
 * The atomic flags carry the state between Start, Run and WaitFor, while FJoinLock guards the
 * thread handle so that it is joined once. Waiting goes through the main-thread queue, which Run
 * wakes when it ends.
 */
#include "Lum/LumThread.h"

#include <cxxabi.h>
#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <typeinfo>

#include "Lum/LumMainThread.h"

TLumThread::TLumThread() : FExceptionHandler(std::make_unique<TLumExceptionHandler>(this)) {}

TLumThread::~TLumThread() {
  // Terminate, not Stop: during this destructor WakeUp would resolve to the base's empty version.
  if (FStarted && !FFinished) Terminate();
  try {
    WaitFor();
  } catch (...) {
    // A thread destroying itself cannot wait for itself: let it run out on its own.
    std::lock_guard<std::mutex> Guard(FJoinLock);
    if (FThread.joinable()) FThread.detach();
  }
}

void TLumThread::Start() {
  bool Expected = false;
  // The atomic exchange lets one of two simultaneous callers through; the other gets the
  // exception.
  if (!FStarted.compare_exchange_strong(Expected, true))
    throw ELumException("The thread has already been started.");
  std::lock_guard<std::mutex> Guard(FJoinLock);
  FThread = std::thread([this] { Run(); });
}

void TLumThread::Run() {
  try {
    Execute();
  } catch (...) {
    FFatalException = std::current_exception();
    HandleException(lumDefaultDisplay, lumResultNone);
  }
  // The flag is set before Wake: a waiter woken earlier would find it false and wait on.
  FFinished = true;
  TLumMainThread::Wake();
}

int32_t TLumThread::WaitFor() {
  if (!FStarted) return FReturnValue;
  {
    // Held for this check only. Kept during the wait, it would block StopAndJoin until the worker
    // ended.
    std::lock_guard<std::mutex> Guard(FJoinLock);
    // Joined already (StopAndJoin at the process's exit): nothing to wait for, and nothing of
    // the main-thread queue is served.
    if (FJoined) return FReturnValue;
    if (FThread.joinable() && FThread.get_id() == std::this_thread::get_id())
      throw ELumException("A thread cannot wait for itself.");
  }
  // On the main thread this serves the queue meanwhile, so a worker waiting for a dialog
  // finishes; elsewhere it simply waits.
  TLumMainThread::ProcessUntil([this] { return FFinished.load(); });
  std::lock_guard<std::mutex> Guard(FJoinLock);
  // Tested again, since another thread may have joined during the wait.
  if (FThread.joinable()) {
    FThread.join();
    FJoined = true;
  }
  return FReturnValue;
}

void TLumThread::Stop() {
  Terminate();
  WakeUp();
}

void TLumThread::StopAndJoin() {
  if (!FStarted) return;
  Stop();
  std::lock_guard<std::mutex> Guard(FJoinLock);
  if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id()) {
    FThread.join();
    FJoined = true;
  }
}

bool TLumThread::Synchronize(const std::function<void()>& Method) {
  return TLumMainThread::RunAndWait(Method);
}

// Must not be inlined: the return address passed on has to be that of this method's caller.
__attribute__((noinline)) std::string TLumThread::HandleException(TeLumExceptionDisplay Display,
                                                                  TeLumExceptionResult Result,
                                                                  const std::string& Prefix,
                                                                  const std::string& LogInfo) {
  return FExceptionHandler->DoHandleThreadException(Display, Result, Prefix, LogInfo,
                                                    __builtin_return_address(0));
}

std::string TLumThread::ClassName() const {
  // typeid of the object gives the derived class. The demangled text is allocated with malloc,
  // hence std::free.
  const char* Name = typeid(*this).name();
  int Status = 0;
  std::unique_ptr<char, void (*)(void*)> D(abi::__cxa_demangle(Name, nullptr, nullptr, &Status),
                                           std::free);
  return (Status == 0 && D) ? std::string(D.get()) : std::string(Name);
}

int TLumThread::UsableProcessors() {
  cpu_set_t Set;
  CPU_ZERO(&Set);
  if (sched_getaffinity(0, sizeof Set, &Set) == 0) {
    const int Count = CPU_COUNT(&Set);
    if (Count > 0) return Count;
  }
  // hardware_concurrency may return 0 when the number is unknown.
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}
