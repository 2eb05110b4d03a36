#pragma once
#include <string>
#include <vector>

#include "Platform/PlatError.h"

// Starting and finding processes. Programs are always started with an argument vector, never
// through a shell, so no argument can change what runs.
class TPlatProcess {
 public:
  // Starts Argv[0] (looked up in PATH when it has no "/") with Argv, detached from this
  // process (the child is reaped, never left as a zombie). Returns the child's pid, or -1 when
  // it could not be started (Error then says why, and errno holds the reason's number).
  static int Start(const std::vector<std::string>& Argv, std::string* Error = nullptr);
  // Runs Argv and waits for it; returns its exit status (128 + the signal's number when a
  // signal ended it), or -1 when it could not be started. With Output, the program's standard
  // output is collected there (standard error stays this process's).
  static int Run(const std::vector<std::string>& Argv, std::string* Output = nullptr);
  // How long OpenWithDesktop waits for the opener's answer (milliseconds).
  static constexpr int DesktopOpenerWaitMs = 3000;
  // Hands a URL or file to the desktop's opener (xdg-open, looked up in PATH) with an argument
  // vector, and waits up to WaitMs for its exit status: the opener ends as soon as it has
  // handed the target over, and fails when no program takes it. Returns false (Error says why:
  // "No program could open ..." with the opener's own message) when the opener could not be
  // started or ended with a status other than 0. An opener still running after WaitMs (one
  // that runs the program itself) counts as a success; its later status is not seen.
  // Reason, when given, receives the why alone, without the target: for a caller that names
  // the target in its own words (a long mailto URL need not be read twice when the opener's
  // message quotes it already).
  static bool OpenWithDesktop(const std::string& Target, std::string* Error = nullptr,
                              int WaitMs = DesktopOpenerWaitMs, std::string* Reason = nullptr);
  // The executable names (the base name of /proc/<pid>/exe, else comm) of all processes of
  // this machine that can be seen.
  static std::vector<std::string> RunningProcessNames();
  static bool IsProcessRunning(const std::string& ExeName);  // name compare ignores case
};
