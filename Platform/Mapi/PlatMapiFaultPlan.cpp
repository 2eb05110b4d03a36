#include "Platform/Mapi/PlatMapiFaultPlan.h"

#include <atomic>

namespace {
std::atomic<bool> GHasRules{false};
}

TPlatMapiFaultPlan& TPlatMapiFaultPlan::Instance() {
  static TPlatMapiFaultPlan Plan;
  return Plan;
}

void TPlatMapiFaultPlan::Fail(std::string_view Object, std::string_view Call, HRESULT Result, int Nth) {
  std::lock_guard Lock(FMutex);
  FRules.push_back(TRule{std::string(Object), std::string(Call), Result, Nth < 1 ? 1 : Nth});
  GHasRules.store(true, std::memory_order_relaxed);
}

void TPlatMapiFaultPlan::Do(std::string_view Object, std::string_view Call, std::function<void()> Action, int Nth) {
  std::lock_guard Lock(FMutex);
  FRules.push_back(TRule{std::string(Object), std::string(Call), S_OK, Nth < 1 ? 1 : Nth, 0, std::move(Action)});
  GHasRules.store(true, std::memory_order_relaxed);
}

void TPlatMapiFaultPlan::Clear() {
  std::lock_guard Lock(FMutex);
  FRules.clear();
  GHasRules.store(false, std::memory_order_relaxed);
}

HRESULT TPlatMapiFaultPlan::Check(std::string_view Kind, std::string_view Name, std::string_view Call) {
  if (!GHasRules.load(std::memory_order_relaxed)) return S_OK;
  std::vector<std::function<void()>> Due;
  std::unique_lock Lock(FMutex);
  HRESULT Result = S_OK;
  for (auto& R : FRules) {
    if (R.Call != Call) continue;
    bool Matches = R.Object == Kind;
    if (!Matches && R.Object.size() == Kind.size() + 1 + Name.size() &&
        R.Object.compare(0, Kind.size(), Kind) == 0 && R.Object[Kind.size()] == ':' &&
        R.Object.compare(Kind.size() + 1, std::string::npos, Name) == 0)
      Matches = true;
    if (!Matches) continue;
    ++R.Uses;
    if (R.Action) {
      if (R.Uses == R.Nth) Due.push_back(R.Action);
      continue;
    }
    if (R.Uses >= R.Nth && Result == S_OK) Result = R.Result;
  }
  Lock.unlock();
  for (auto& Action : Due) Action();
  return Result;
}

int TPlatMapiFaultPlan::Uses(std::string_view Object, std::string_view Call) {
  std::lock_guard Lock(FMutex);
  int N = 0;
  for (const auto& R : FRules)
    if (R.Object == Object && R.Call == Call) N += R.Uses;
  return N;
}
