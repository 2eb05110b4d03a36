#pragma once
// A console reporter that also keeps one time per benchmark, for benches that print one
// benchmark's time as a share of another's (the program's way over the raw SQLite way).
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

class TBenchShareReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& Reports) override {
    ConsoleReporter::ReportRuns(Reports);
    // The median when repetitions are aggregated (a busy machine disturbs it least), else the
    // run's own time.
    for (const Run& R : Reports) {
      if (R.error_occurred) continue;
      if (R.run_type == Run::RT_Aggregate && R.aggregate_name != "median") continue;
      if (R.run_type != Run::RT_Aggregate && R.repetitions > 1) continue;
      FTimes[R.run_name.function_name] = {R.GetAdjustedRealTime(), R.GetAdjustedCPUTime()};
    }
  }

 protected:
  // Benchmark Name's wall-clock and CPU times as shares of benchmark Base's; false when either
  // did not run or Base took no time.
  bool Share(const std::string& Name, const std::string& Base, double& Real, double& Cpu) const {
    const auto N = FTimes.find(Name);
    const auto B = FTimes.find(Base);
    if (N == FTimes.end() || B == FTimes.end()) return false;
    if (B->second.first <= 0 || B->second.second <= 0) return false;
    Real = N->second.first / B->second.first;
    Cpu = N->second.second / B->second.second;
    return true;
  }

 private:
  std::map<std::string, std::pair<double, double>> FTimes;
};
