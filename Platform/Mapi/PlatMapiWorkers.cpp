#include "Platform/Mapi/PlatMapiWorkers.h"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace {

struct TJob {
  std::function<void()> Run;
  std::promise<void> Done;
};

struct TPool {
  std::mutex Lock;
  std::condition_variable Wake;
  std::deque<TJob> Jobs;
  size_t Idle = 0;     // workers free to take a job (each takes one)
  size_t Threads = 0;  // workers alive
  std::chrono::milliseconds IdleLimit{5000};
};

TPool& Pool() {
  static TPool* Instance = new TPool;  // never destroyed: workers may outlive statics
  return *Instance;
}

void Work() {
  pthread_setname_np(pthread_self(), "PlatMapiWorker");
  TPool& P = Pool();
  std::unique_lock L(P.Lock);
  ++P.Idle;
  for (;;) {
    if (!P.Wake.wait_for(L, P.IdleLimit, [&P] { return !P.Jobs.empty(); })) {
      --P.Idle;
      --P.Threads;
      return;
    }
    TJob Job = std::move(P.Jobs.front());
    P.Jobs.pop_front();
    --P.Idle;
    L.unlock();
    std::exception_ptr Error;
    try {
      Job.Run();
    } catch (...) {
      Error = std::current_exception();
    }
    Job.Run = nullptr;  // whatever the job holds goes before its caller hears it is done
    // Free again before the caller hears it: a job the caller runs next finds this worker
    // rather than a thread of its own.
    L.lock();
    ++P.Idle;
    L.unlock();
    if (Error)
      Job.Done.set_exception(Error);
    else
      Job.Done.set_value();
    L.lock();
  }
}

}  // namespace

std::future<void> TPlatMapiWorkers::Run(std::function<void()> Job) {
  TPool& P = Pool();
  TJob Task{std::move(Job), {}};
  std::future<void> Done = Task.Done.get_future();
  std::lock_guard L(P.Lock);
  P.Jobs.push_back(std::move(Task));
  // Every free worker takes one job: a job beyond them gets a worker of its own, so that no
  // job waits behind a busy one.
  if (P.Jobs.size() <= P.Idle) {
    P.Wake.notify_one();
  } else {
    try {
      std::thread(Work).detach();
    } catch (...) {
      P.Jobs.pop_back();  // still ours: no worker took a job while the lock was held
      throw;
    }
    ++P.Threads;
  }
  return Done;
}

void TPlatMapiWorkers::SetIdleLimit(std::chrono::milliseconds Limit) {
  TPool& P = Pool();
  std::lock_guard L(P.Lock);
  P.IdleLimit = Limit;  // from each worker's next wait on
}

size_t TPlatMapiWorkers::ThreadCount() {
  TPool& P = Pool();
  std::lock_guard L(P.Lock);
  return P.Threads;
}
