#pragma once
#include <chrono>
#include <cstddef>
#include <functional>
#include <future>

// Threads that run the provider's work beside its caller: a contents table's next batch
// prepared while the caller reads this one, and the rows of a batch loaded on several threads.
// That work comes in small jobs, a few for every batch of rows; a thread made for each job
// cost its creation and, at its end, the return of its stack to the system (an 8 MB `madvise`
// that flushes every processor's view of the process's memory), several times a batch. The
// workers wait for the next job instead, and end once they have waited IdleLimit for none.
// Safe to use from any thread.
class TPlatMapiWorkers {
 public:
  // Runs Job on a waiting worker, or on a new one when none waits; the future holds Job's
  // exception. Job never runs on the calling thread and never waits behind another job, so
  // a job may wait for jobs it started itself. Throws std::system_error when no thread can
  // be had (the job is then dropped).
  static std::future<void> Run(std::function<void()> Job);

  // How long a worker waits for a job before it ends (default 5 s; tests).
  static void SetIdleLimit(std::chrono::milliseconds Limit);
  // The workers alive, busy or waiting (tests).
  static size_t ThreadCount();
};
