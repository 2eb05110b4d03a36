#pragma once
#include <gtest/gtest.h>

#include <QApplication>

#include "Lum/Ui/LumUi.h"
#include "tests/Lum/Ui/LumUiTestEnv.h"

// The binary's one QApplication for the wizard's tests. Other dialog tests of this binary
// register an environment of their own: whichever runs first makes the application and the
// others find it.
class TZuDWizardTestEnvironment : public testing::Environment {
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
