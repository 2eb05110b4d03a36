#include "Lum/LumThread.h"

#include <gtest/gtest.h>
#include <sched.h>

namespace {

// A pool sized by the processors follows what the process may use, not the machine's count:
// a run pinned to one processor (taskset) counts one.
TEST(TLumThreadProcessors, UsableProcessorsFollowTheAffinity) {
  const int All = TLumThread::UsableProcessors();
  EXPECT_GE(All, 1);
  cpu_set_t Before;
  ASSERT_EQ(sched_getaffinity(0, sizeof Before, &Before), 0);
  int First = 0;
  while (!CPU_ISSET(First, &Before)) ++First;
  cpu_set_t One;
  CPU_ZERO(&One);
  CPU_SET(First, &One);
  ASSERT_EQ(sched_setaffinity(0, sizeof One, &One), 0);
  EXPECT_EQ(TLumThread::UsableProcessors(), 1);
  ASSERT_EQ(sched_setaffinity(0, sizeof Before, &Before), 0);
  EXPECT_EQ(TLumThread::UsableProcessors(), All);
}

}  // namespace
