#include "Platform/Mapi/PlatMapiWorkers.h"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace {

struct TPool {
  std::mutex Lock;
  std::condition_variable Wake;
  std::deque<std::packaged_task<void()>> Jobs;
  size_t Idle = 0;     // workers waiting for a job (each takes one)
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
  for (;;) {
    ++P.Idle;
    const bool bJob = P.Wake.wait_for(L, P.IdleLimit, [&P] { return !P.Jobs.empty(); });
    --P.Idle;
    if (!bJob) {
      --P.Threads;
      return;
    }
    std::packaged_task<void()> Job = std::move(P.Jobs.front());
    P.Jobs.pop_front();
    L.unlock();
    Job();     // a packaged task keeps the job's exception for its future
    Job = {};  // whatever the job holds goes before the worker waits again
    L.lock();
  }
}

}  // namespace

std::future<void> TPlatMapiWorkers::Run(std::function<void()> Job) {
  TPool& P = Pool();
  std::packaged_task<void()> Task(std::move(Job));
  std::future<void> Done = Task.get_future();
  std::lock_guard L(P.Lock);
  P.Jobs.push_back(std::move(Task));
  // Every waiting worker takes one job: a job beyond them gets a worker of its own, so that
  // no job waits behind a busy one.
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
