#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>

#include "Lum/Ui/LumUi.h"
#include "Mdv/Web/MdvViewerIe.h"

namespace {

// The one application object of the binary, made after the web schemes are registered, as
// the program must do. The engine runs without its sandbox here (tests may run as root).
class TMdvWebEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --no-sandbox", 1);
    MdvRegisterWebSchemes();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    static int Argc = 1;
    static char Arg0[] = "MdvWebTests";
    static char* Argv[] = {Arg0, nullptr};
    FApp = new TLumApplication(Argc, Argv);
    InitializeLumUi();
  }
  void TearDown() override {
    FinalizeLumUi();
    delete FApp;
    FApp = nullptr;
  }

 private:
  QApplication* FApp = nullptr;
};

testing::Environment* const GMdvWebEnvironment = testing::AddGlobalTestEnvironment(new TMdvWebEnvironment);

}  // namespace

// Under AddressSanitizer: the engine's own code (Chromium inside QtWebEngineCore) frees some
// objects through a base of another size, which the sanitizer reports as a new/delete type
// mismatch when a page is destroyed, and keeps process-wide objects (its threads' state, the
// font configuration) to the end. Those are the libraries', not ours: this one check is off
// and leaks allocated inside those two libraries are not reported, in this binary only;
// every other check stays on.
extern "C" const char* __asan_default_options() { return "new_delete_type_mismatch=0"; }
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libQt6WebEngineCore.so\nleak:libfontconfig.so\n";
}
