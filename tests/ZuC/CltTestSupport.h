#pragma once
// A catalog opened through the program's router with the client's folder objects registered;
// every client singleton and hook is reset before and after. The test thread is the main
// thread (it drains the main-thread queue by hand).
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "Lum/LumLog.h"
#include "Lum/LumMainThread.h"
#include "ZuC/CltDbFolderActions.h"
#include "ZuC/CltFolders.h"
#include "ZuC/CltGlobal.h"
#include "ZuC/CltQuickFile.h"
#include "ZuC/CltTaskManager.h"
#include "ZuC/CltThread.h"
#include "ZuC/CltTimerEvents.h"
#include "tests/ZuS/App/AppTestSupport.h"

inline void ResetZuCClientState() {
  TerminateTimerEvents();
  SetTimerActionFactory(nullptr);
  TCltTaskManager::FreeSingleton();
  TCltTaskManager::SetClock(nullptr);
  TCltTaskManager::SetSteadyClock(nullptr);
  TCltTaskManager::SetFutureTimerHook(nullptr);
  TCltTaskManager::SetClockSetBackHook(nullptr);
  TCltTaskManager::SetTasksWindow(nullptr);
  TCltTaskManager::SetApplicationActiveQuery(nullptr);
  TCltTaskManager::SetUserActiveQuery(nullptr);
  TCltFolders::FreeSingleton();
  TCltQuickFile::FreeSingleton();
  TCltQuickFile::SetEntryIdComparer(nullptr);
  TCltQuickFile::SetFolderViewFinder(nullptr);
  TCltDbFolderActions::SetMessageRequests(nullptr);
  TCltThread::SetIsDraggingQuery(nullptr);
  TCltThread::SetSleep(nullptr);
  TLumLog::SetClock(nullptr);
  MainSession = ReadSession = TaskSession = nullptr;
}

class TCltCatalogTest : public TAppCatalogTest {
 protected:
  void SetUp() override {
    TAppCatalogTest::SetUp();
    ResetZuCClientState();
    InitializeZuC();
    MainSession = ReadSession = TaskSession = FSession;
  }
  void TearDown() override {
    ResetZuCClientState();
    FinalizeZuC();
    TAppCatalogTest::TearDown();
  }
};

// Runs the main thread's queue (the test thread) until Done holds or about ten seconds passed;
// never sleeps.
inline bool ServeMainThreadUntil(const std::function<bool()>& Done) {
  const auto Limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!Done()) {
    if (std::chrono::steady_clock::now() > Limit) return false;
    TLumMainThread::Drain();
    std::this_thread::yield();
  }
  return true;
}
