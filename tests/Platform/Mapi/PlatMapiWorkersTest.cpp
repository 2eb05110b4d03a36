// The provider's workers: a job runs beside its caller, its exception reaches the caller, jobs
// never wait behind each other, and a worker done with a job takes the next one instead of a
// thread being made for it.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Mapi/PlatMapiWorkers.h"

namespace {

TEST(TPlatMapiWorkersTest, AJobRunsOnAnotherThreadAndItsExceptionReachesItsFuture) {
  std::thread::id Ran;
  TPlatMapiWorkers::Run([&Ran] { Ran = std::this_thread::get_id(); }).get();
  EXPECT_NE(Ran, std::this_thread::get_id());
  std::future<void> Failed = TPlatMapiWorkers::Run([] { throw std::runtime_error("job failed"); });
  try {
    Failed.get();
    FAIL() << "the job's exception was lost";
  } catch (const std::runtime_error& E) {
    EXPECT_EQ(std::string(E.what()), "job failed");
  }
}

// Jobs that wait for each other only finish if none waits behind a busy worker: a pool of a
// fixed size, or a job queued behind the one it waits for, would hang here.
TEST(TPlatMapiWorkersTest, JobsThatWaitForEachOtherAllRun) {
  struct Case {
    int Jobs;
    bool Nested;
    const char* Why;
  };
  const Case Cases[] = {
      {8, false, "eight jobs each waiting until all eight run at once"},
      {3, true, "a job that starts a job and waits for it, three deep"},
  };
  for (const Case& C : Cases) {
    if (C.Nested) {
      std::function<void(int)> Chain = [&Chain](int Left) {
        if (Left > 0) TPlatMapiWorkers::Run([&Chain, Left] { Chain(Left - 1); }).get();
      };
      TPlatMapiWorkers::Run([&Chain, &C] { Chain(C.Jobs); }).get();
      continue;
    }
    std::mutex Lock;
    std::condition_variable AllIn;
    int In = 0;
    std::vector<std::future<void>> Done;
    for (int I = 0; I < C.Jobs; ++I)
      Done.push_back(TPlatMapiWorkers::Run([&] {
        std::unique_lock L(Lock);
        ++In;
        AllIn.notify_all();
        AllIn.wait(L, [&] { return In == C.Jobs; });
      }));
    for (auto& D : Done) D.get();
    EXPECT_EQ(In, C.Jobs) << C.Why;
  }
}

// A batch of rows asks for a few jobs; a thread made and ended for each cost more than the
// work of small batches. One after another, jobs reuse the workers already there.
TEST(TPlatMapiWorkersTest, JobsOneAfterAnotherReuseTheWorkers) {
  TPlatMapiWorkers::Run([] {}).get();
  const size_t Before = TPlatMapiWorkers::ThreadCount();
  ASSERT_GE(Before, 1u);
  for (int I = 0; I < 50; ++I) TPlatMapiWorkers::Run([] {}).get();
  EXPECT_EQ(TPlatMapiWorkers::ThreadCount(), Before);
}

}  // namespace
