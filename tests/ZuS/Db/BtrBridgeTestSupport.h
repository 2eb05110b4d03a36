#pragma once
// A fixture that starts the real bridge program for the record engine's tests and ends it
// afterwards, and records the message dialogs shown meanwhile.

#include <gtest/gtest.h>

#include <signal.h>

#include <vector>

#include "Lum/LumDialogService.h"
#include "ZuS/Db/BtrBridge.h"
#include "ZuS/Db/BtrWrapper.h"

class TBtrRecordedDialogs : public ILumDialogService {
 public:
  TModalResult MessageDialog(const TLumMessageRequest& Request) override {
    Shown.push_back(Request.Message);
    return mrOk;
  }
  TLumExceptionDialogAnswer ExceptionDialog(const TLumExceptionDialogRequest&) override {
    return {};
  }
  std::vector<std::string> Shown;
};

class BtrBridgeFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    Previous = TLumDialogService::Register(&Dialogs);
    TBtrBridge::SetProgramFile(KEPFIND_RORARIDO);
    TBtrBridge::SetClosingDelay(-1);
  }
  void TearDown() override {
    const uint32_t Pid = TBtrBridge::MemMapProcessId();
    TBtrBridge::SetClosingDelay(-1);
    TBtrBridge::ShutDown();
    // A bridge that did not take the quit request is not left running after the test.
    if (Pid > 0) kill(pid_t(Pid), SIGKILL);
    TBtrBridge::SetProgramFile("");
    TBtrBridge::SetPause({});
    TBtrBridge::SetKillTool({});
    TLumDialogService::Register(Previous);
  }

  TBtrRecordedDialogs Dialogs;
  ILumDialogService* Previous = nullptr;
};
