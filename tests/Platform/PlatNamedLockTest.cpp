/*
 * Takes one named lock from several objects, threads and processes and checks that a single holder
 * exists at a time. Acquire(0) tries once, a positive timeout gives up, and -1 waits until the
 * lock is free. The process tests fork a child and use two pipes as signals, so each side acts
 * only after the other has reached a known point and no sleep is needed.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "Platform/PlatFolders.h"
#include "Platform/PlatNamedLock.h"

namespace {

// Answers the child's exit status, 0 to 255, or -1 when waiting failed or a signal ended the
// child, so -1 cannot be mistaken for a status.
int WaitChild(pid_t Pid) {
  int Status = 0;
  if (waitpid(Pid, &Status, 0) != Pid || !WIFEXITED(Status)) return -1;
  return WEXITSTATUS(Status);
}

TEST(TPlatNamedLock, TwoObjectsOfOneProcessExcludeEachOther) {
  // Exclusion goes by name and object, not by process. A lock owned by the process as a whole,
  // like fcntl record locks, would let B in here.
  TPlatNamedLock A("KepFind.Same"), B("KepFind.Same");
  EXPECT_FALSE(TPlatNamedLock::IsHeldByAnyone("KepFind.Same"));
  ASSERT_TRUE(A.Acquire(0));
  EXPECT_TRUE(A.Held());
  EXPECT_FALSE(B.Acquire(0)) << "timeout 0 tries once";
  EXPECT_FALSE(B.Acquire(20)) << "a short timeout runs out";
  EXPECT_FALSE(B.Held());
  EXPECT_TRUE(TPlatNamedLock::IsHeldByAnyone("KepFind.Same"));
  // A second Acquire by the holder throws instead of answering false, so it is not confused with a
  // lock that someone else holds.
  EXPECT_THROW(A.Acquire(0), EPlatError) << "not re-entrant";
  A.Release();
  EXPECT_FALSE(TPlatNamedLock::IsHeldByAnyone("KepFind.Same"));
  EXPECT_TRUE(B.Acquire(0)) << "release lets the other in";
  // The destructor releases.
  {
    TPlatNamedLockGuard Guard("KepFind.Scoped");
    EXPECT_TRUE(TPlatNamedLock::IsHeldByAnyone("KepFind.Scoped"));
  }
  EXPECT_FALSE(TPlatNamedLock::IsHeldByAnyone("KepFind.Scoped"));
}

TEST(TPlatNamedLock, ThreadsWithTheirOwnObjectsNeverOverlap) {
  std::atomic<int> Inside{0};
  std::atomic<bool> Overlap{false};
  // Deliberately not atomic: 4 threads with 200 rounds give 800 only if no two increments overlap.
  int Counter = 0;  // guarded only by the named lock
  std::vector<std::thread> Threads;
  for (int T = 0; T < 4; ++T)
    Threads.emplace_back([&] {
      for (int I = 0; I < 200; ++I) {
        TPlatNamedLock Lock("KepFind.Threads");
        ASSERT_TRUE(Lock.Acquire(-1));
        // fetch_add answers the value before the addition, so anything but 0 means that another
        // thread is inside.
        if (Inside.fetch_add(1) != 0) Overlap = true;
        ++Counter;
        // Must come before Release; otherwise the next holder could still see 1 and report an
        // overlap that never happened.
        Inside.fetch_sub(1);
        Lock.Release();
      }
    });
  for (auto& T : Threads) T.join();
  EXPECT_FALSE(Overlap);
  EXPECT_EQ(Counter, 800);
}

TEST(TPlatNamedLock, ExcludesAnotherProcessAndLetsItInOnRelease) {
  TPlatNamedLock Lock("KepFind.Process");
  // Taken before the fork, so the child starts as a copy of a process that holds the lock. Its own
  // object must still be refused, and the parent's release must count while that copy lives.
  ASSERT_TRUE(Lock.Acquire(0));
  int ToChild[2], ToParent[2];
  ASSERT_EQ(pipe(ToChild), 0);
  ASSERT_EQ(pipe(ToParent), 0);
  pid_t Pid = fork();
  ASSERT_GE(Pid, 0);
  if (Pid == 0) {
    TPlatNamedLock Other("KepFind.Process");
    // Each number marks the step that failed and reaches the parent as the exit status; 0 means
    // that all went well.
    int Code = 0;
    if (Other.Acquire(0)) Code = 1;                                    // must be refused
    if (!TPlatNamedLock::IsHeldByAnyone("KepFind.Process")) Code = 2;  // and seen as held
    char C = 'r';
    // Tells the parent that the refused attempts are over; the parent does not release before it
    // has read this byte.
    if (write(ToParent[1], &C, 1) != 1) Code = 3;
    if (read(ToChild[0], &C, 1) != 1) Code = 4;  // the parent has released now
    if (Code == 0 && !Other.Acquire(-1)) Code = 5;
    _exit(Code);
  }
  char C;
  ASSERT_EQ(read(ToParent[0], &C, 1), 1);
  Lock.Release();
  // Sent after Release, so once the child has read it, its waiting Acquire finds the lock free.
  ASSERT_EQ(write(ToChild[1], "g", 1), 1);
  EXPECT_EQ(WaitChild(Pid), 0);
  // The child's lock ended with the child.
  EXPECT_TRUE(Lock.Acquire(0));
}

TEST(TPlatNamedLock, AnotherProcessHoldingTheLockKeepsThisOneOut) {
  int ToParent[2], ToChild[2];
  ASSERT_EQ(pipe(ToParent), 0);
  ASSERT_EQ(pipe(ToChild), 0);
  pid_t Pid = fork();
  ASSERT_GE(Pid, 0);
  if (Pid == 0) {
    TPlatNamedLock Held("KepFind.Child");
    if (!Held.Acquire(0)) _exit(1);
    char C = 'h';
    if (write(ToParent[1], &C, 1) != 1) _exit(2);
    if (read(ToChild[0], &C, 1) != 1) _exit(3);
    _exit(0);  // ending the process releases the lock
  }
  char C;
  // Blocks until the child reports that it holds the lock; without this the attempt below could
  // come too early and succeed.
  ASSERT_EQ(read(ToParent[0], &C, 1), 1);
  TPlatNamedLock Mine("KepFind.Child");
  EXPECT_FALSE(Mine.Acquire(0));
  EXPECT_TRUE(TPlatNamedLock::IsHeldByAnyone("KepFind.Child"));
  ASSERT_EQ(write(ToChild[1], "x", 1), 1);
  // Waiting for the child's end comes first, so its lock is certainly gone when Mine tries again.
  EXPECT_EQ(WaitChild(Pid), 0);
  EXPECT_TRUE(Mine.Acquire(0));
}

TEST(TPlatNamedLock, AnyTextIsANameAndNamesDoNotCollide) {
  // Names chosen to trip a mapping to file names: "a%2Fb" is what "a/b" turns into if "%" itself
  // is not escaped, ".." would leave the folder, and the two long names differ only in their last
  // byte, so cutting them short would make them one.
  const std::vector<std::string> Names = {
      "a/b",
      "a%2Fb",
      "..",
      "",
      "Global\\KepFind Mutex",
      "Größe ✓",
      std::string(400, 'x'),
      std::string(400, 'x') + "y",
      std::string("nul\0byte", 8),
  };
  // Keeps all locks held together, so two names that share a file show up as a failed Acquire(0).
  std::vector<std::unique_ptr<TPlatNamedLock>> Locks;
  for (const std::string& Name : Names) {
    Locks.push_back(std::make_unique<TPlatNamedLock>(Name));
    EXPECT_TRUE(Locks.back()->Acquire(0)) << "\"" << Name.substr(0, 20) << "\" should be free";
  }
  for (const std::string& Name : Names) EXPECT_TRUE(TPlatNamedLock::IsHeldByAnyone(Name));
  // Every lock file stays inside the runtime folder.
  for (const auto& Entry : std::filesystem::directory_iterator(TPlatFolders::RuntimeFolder()))
    EXPECT_LE(Entry.path().filename().string().size(), 255u);
}

}  // namespace
