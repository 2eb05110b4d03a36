#pragma once
#include <string>
#include <vector>

// The mail-store provider's problem reports (Platform/Mapi/PlatMaildirStore.h,
// PlatMapiSetLogHandler: a folder skipped, unique names shared by several files, message parts
// left out) reach the program's logs: while a synchronisation runs, that run's log
// (Synchronize.log, as "[WARNING] " lines that are not counted as errors); otherwise Error.log.
// The provider says each problem once per process.
// The provider's warnings (PlatMapiWarn: a store whose own data file cannot be written or made,
// read as it stands) are logged as its problems are, and shown to the user as a warning.
class TCltProviderLog {
 public:
  // Registers the provider's handlers (InitializeZuC); Finalize puts standard error back.
  static void Initialize();
  static void Finalize();

  // A synchronisation run collects the reports made while it runs, on whatever thread the
  // provider met the problem; the run's worker takes them into its log (TakeRunReports).
  // Runs may overlap: reports are collected while any runs. EndRun writes what no run took
  // to Error.log.
  static void BeginRun();
  static void EndRun();
  static std::vector<std::string> TakeRunReports();

  // Where one report goes (the handler).
  static void Report(const std::string& Line);
  // Where one warning goes: a warning box on the main thread, from whatever thread met it (with
  // no dialogs registered, as in command mode, the log has it).
  static void Warn(const std::string& Text);
};
