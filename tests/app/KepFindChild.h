#pragma once
// A KepFind process started in the background with this process's environment, for the tests
// that act on it while it runs (a signal, a second instance). One that is still running when the
// object ends is killed, so a failing test leaves no process behind.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

class TKepFindChild {
 public:
  explicit TKepFindChild(std::vector<std::string> Args) {
    Args.insert(Args.begin(), KEPFIND_EXE);
    std::vector<char*> Argv;
    for (std::string& A : Args) Argv.push_back(A.data());
    Argv.push_back(nullptr);
    if (posix_spawn(&FPid, KEPFIND_EXE, nullptr, nullptr, Argv.data(), environ) != 0) FPid = -1;
  }
  ~TKepFindChild() {
    if (FPid <= 0 || FStatus) return;
    ::kill(FPid, SIGKILL);
    int Status = 0;
    ::waitpid(FPid, &Status, 0);
  }
  TKepFindChild(const TKepFindChild&) = delete;
  TKepFindChild& operator=(const TKepFindChild&) = delete;

  pid_t Pid() const { return FPid; }

  // The wait status once the process has ended; nullopt while it still runs after LimitSeconds
  // (a generous safety limit that only a hanging process reaches).
  std::optional<int> Wait(int LimitSeconds) {
    const auto GiveUp = std::chrono::steady_clock::now() + std::chrono::seconds(LimitSeconds);
    while (!FStatus && FPid > 0) {
      int Status = 0;
      const pid_t Done = ::waitpid(FPid, &Status, WNOHANG);
      if (Done == FPid) FStatus = Status;
      else if (std::chrono::steady_clock::now() > GiveUp) break;
      else std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return FStatus;
  }

 private:
  pid_t FPid = -1;
  std::optional<int> FStatus;
};

// Looks again and again until Done holds or the safety limit passed (only a hanging process
// reaches it); answers Done's last answer.
inline bool KfWaitUntil(const std::function<bool()>& Done, int LimitSeconds = 60) {
  const auto GiveUp = std::chrono::steady_clock::now() + std::chrono::seconds(LimitSeconds);
  while (!Done()) {
    if (std::chrono::steady_clock::now() > GiveUp) return Done();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}
