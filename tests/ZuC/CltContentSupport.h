/*
 * Lets tests run delayed refreshes without real waiting. A content asks the registered factory for
 * a timer, the timer enters itself in its clock's list, and advancing the clock calls the timer's
 * callback, which can lead to an entry in the recording content's list. Clock and log are held by
 * reference, so both must outlive the objects that use them.
 */
#pragma once
// Test doubles for the content panes: a manual clock that drives the refresh timers, a docking
// control, a windowed control that logs what is done to it, and a content that records its
// refreshes.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ZuC/CltContent.h"

// Owns the time; the timers it makes tick only when the test advances it.
class TCltManualClock {
 public:
  class TTimer : public ICltRefreshTimer {
   public:
    TTimer(TCltManualClock& Clock, std::function<void()> OnTick)
        : FClock(Clock), FOnTick(std::move(OnTick)) {
      FClock.FTimers.push_back(this);
    }
    // Leaves the clock's list on destruction, so Advance cannot meet a dangling pointer; the clock
    // therefore has to be destroyed after its timers.
    ~TTimer() override { std::erase(FClock.FTimers, this); }
    // Starting a running timer again moves its due time: with 300 ms, a start at 0 and another at
    // 100 leave one tick due at 400, not 300.
    void Start(uint32_t IntervalMs) override {
      FInterval = IntervalMs;
      FDue = FClock.FNow + IntervalMs;
      FActive = true;
    }
    void Stop() override { FActive = false; }

    TCltManualClock& FClock;
    std::function<void()> FOnTick;
    uint32_t FInterval = 0;
    int64_t FDue = 0;
    bool FActive = false;
  };

  // The factory captures this clock by address, so it must be replaced or cleared before the clock
  // goes away.
  void Register() {
    TCltContent::SetRefreshTimerFactory([this](std::function<void()> OnTick) {
      return std::unique_ptr<ICltRefreshTimer>(new TTimer(*this, std::move(OnTick)));
    });
  }

  // Moves time on by Ms, ticking every timer that falls due on the way, earliest first.
  void Advance(int64_t Ms) {
    const int64_t Target = FNow + Ms;
    for (;;) {
      TTimer* Next = nullptr;
      // The search starts afresh after each tick because a callback may start, stop or destroy
      // timers. On equal due times the strict comparison picks the timer created first.
      for (TTimer* T : FTimers)
        if (T->FActive && T->FDue <= Target && (!Next || T->FDue < Next->FDue)) Next = T;
      if (!Next) break;
      FNow = Next->FDue;
      // Set before the callback, so that a Stop or Start made there has the last word. The minimum
      // step of 1 keeps a zero interval from looping forever at the same time.
      Next->FDue += std::max<uint32_t>(Next->FInterval, 1);  // a repeating timer, as the platform's
      Next->FOnTick();
    }
    FNow = Target;
  }

  int64_t FNow = 0;
  std::vector<TTimer*> FTimers;
};

class TFakeDockingControl : public ICltDockingControl {
 public:
  TFakeDockingControl(TeCltContentId Id, TeCltContentType Type, std::u16string Name = u"")
      : FId(Id), FType(Type), FName(std::move(Name)) {}
  TeCltContentId ContentId() const override { return FId; }
  TeCltContentType ContentType() const override { return FType; }
  std::u16string Name() const override { return FName; }
  bool IsHiddenOrMinimized() const override { return false; }

  TeCltContentId FId;
  TeCltContentType FType;
  std::u16string FName;
};

class TFakeControl : public ICltContentControl {
 public:
  TFakeControl(std::string Name, std::vector<std::string>& Log) : FName(std::move(Name)), FLog(Log) {}
  ICltContentControl* GetParent() const override { return FParent; }
  void SetParent(ICltContentControl* Parent) override { FParent = Parent; }
  void BringToFront() override { FLog.push_back(FName + " front"); }
  void SendToBack() override { FLog.push_back(FName + " back"); }
  void Repaint() override { FLog.push_back(FName + " repaint"); }
  bool CanFocus() const override { return FCanFocus; }
  void SetFocus() override { FLog.push_back(FName + " focus"); }
  // The object's own address serves as a handle that is distinct for each live control.
  uintptr_t Handle() const override { return reinterpret_cast<uintptr_t>(this); }
  bool FormIsActive() const override { return FFormActive; }
  bool FormCanFocus() const override { return true; }
  void ActivateForm() override { FLog.push_back(FName + " activate form"); }

  std::string FName;
  std::vector<std::string>& FLog;
  ICltContentControl* FParent = nullptr;
  bool FCanFocus = true;
  bool FFormActive = true;
};

struct TRecordedRefresh {
  int64_t Time = 0;
  void* Sender = nullptr;
  void* Context = nullptr;
  TeCltRefresh Refresh = cltImmediateRefresh;
  bool SetFocus = false;
};

class TRecordingContent : public TCltContent {
 public:
  TRecordingContent(ICltDockingControl* Control, TCltManualClock& Clock)
      : TCltContent(Control), FClock(Clock) {}
  void InternalRefresh(void* Sender, void* Context, TeCltRefresh Refresh, bool bSetFocus) override {
    // Stamped with the manual time, so a test can check when a refresh ran as well as its
    // arguments.
    FRefreshes.push_back({FClock.FNow, Sender, Context, Refresh, bSetFocus});
  }
  void InternalRefreshTree2(void*, void*, TeCltRefresh, bool) override {}

  TCltManualClock& FClock;
  std::vector<TRecordedRefresh> FRefreshes;
};
