#pragma once
#include <gtest/gtest.h>

#include <QApplication>

#include "Lum/Ui/LumUi.h"
#include "tests/Lum/Ui/LumUiTestEnv.h"

// The binary's one QApplication. The dialogs' tests come from more than one file; whichever
// environment runs first makes the application and the others find it.
class TZuDUiTestEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    if (QApplication::instance()) return;
    static int Argc = 1;
    static char Arg0[] = "ZuDTests";
    static char* Argv[] = {Arg0, nullptr};
    FApp = new TLumApplication(Argc, Argv);
    InitializeLumUi();
  }
  void TearDown() override {
    if (!FApp) return;
    FinalizeLumUi();
    delete FApp;
    FApp = nullptr;
  }

 private:
  QApplication* FApp = nullptr;
};
