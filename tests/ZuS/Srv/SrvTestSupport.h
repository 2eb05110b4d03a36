#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ZuS/Srv/SrvSession.h"
#include "ZuS/Srv/Txn.h"
#include "ZuS/Srv/ZuRouter.h"

// A catalog opened through the program's router in a fresh folder, with a scratch table
// "Probe" (one integer column V) that the test requests write. The test thread is the main
// thread. Every process-wide object the server uses is reset before and after.
class TSrvCatalogTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The values of Probe, in row order (read on the calling thread).
  std::vector<int64_t> ProbeValues();
  TZuSession* Connect(const std::string& sOwnerId, bool bNotifications = true);

  std::filesystem::path FFolder;
  std::vector<TZuSession*> FSessions;
};

// A request whose body runs a function with the server session.
class TTxnProbe : public TTxn {
 public:
  using TfBody = std::function<void(TSrvSession* Session)>;
  TTxnProbe(bool bTxnProcessing, TfBody Body) : FBody(std::move(Body)) {
    FTxnProcessing = bTxnProcessing;
  }
  void ProcessServer(TSrvSession* Session) override { FBody(Session); }
  std::string ClassName() const override { return "TTxnProbe"; }

 private:
  TfBody FBody;
};

// Inserts V into Probe on the calling thread's transaction (or as a statement of its own).
void InsertProbe(int64_t V);

// Waits (yielding, never sleeping) until Done holds or about ten seconds have passed.
bool WaitUntil(const std::function<bool()>& Done);
