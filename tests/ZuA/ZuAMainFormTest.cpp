/*
 * Drives the real main window inside a test process, with settings, mail store and catalog all in
 * scratch folders. The start is split into layers: engine, window parts, then the window itself.
 * The first two each leave a flag behind, and StopProgram goes by those flags, taking the window
 * down first and the engine last. Waiting is done by polling a condition while Qt events and the
 * main-thread queue are pumped on the test's own thread.
 */
#include "tests/ZuA/ZuAMainFormTest.h"

#include <QApplication>
#include <QTimer>

#include <chrono>
#include <cstdlib>

#include "Lum/LumMainThread.h"
#include "Mdv/MdvInit.h"
#include "Platform/PlatRegistry.h"
#include "Zu/ZuCatalogRegistry.h"
#include "Zu/ZuConfiguration.h"
#include "Zu/ZuGlobal.h"
#include "Zu/ZuRunParameters.h"
#include "ZuA/ActActions.h"
#include "ZuA/ActMenus.h"
#include "ZuA/CltDockingManager.h"
#include "ZuC/CltCatalog.h"
#include "ZuC/CltDialogRegistry.h"
#include "ZuC/CltGlobal.h"
#include "ZuC/CltManager.h"
#include "ZuC/Ui/FormImages.h"
#include "ZuC/Ui/ZuCUi.h"
#include "ZuS/Db/DbBaseClasses.h"
#include "ZuS/Srv/SrvCatalogConfig.h"
#include "ZuS/Srv/ZuRouter.h"
#include "app/KfProgram.h"
#include "tests/Support/KfTestEnv.h"

namespace fs = std::filesystem;

void TZuAMainFormTest::SetUp() {
  // The old values must be read before the setenv calls below replace them.
  for (const char* Var : {"XDG_CONFIG_HOME", "MAILDIR"})
    if (const char* Old = std::getenv(Var)) FOldVariables.emplace_back(Var, Old);
  setenv("XDG_CONFIG_HOME", KfTestEnv::MakeTempDir(FHint + "-config").c_str(), 1);
  FMaildir = KfTestEnv::MakeTempDir(FHint + "-maildir");
  for (const char* Sub : {"cur", "new", "tmp"}) fs::create_directories(FMaildir / Sub);
  setenv("MAILDIR", FMaildir.c_str(), 1);
  TPlatRegistry::ResetCache();
}

void TZuAMainFormTest::TearDown() {
  // Stopping comes first, so that the program still sees the scratch variables while it closes.
  StopProgram();
  InitializeZuGlobal();
  for (const auto& [Var, Value] : FOldVariables) setenv(Var.c_str(), Value.c_str(), 1);
  TPlatRegistry::ResetCache();
}

void TZuAMainFormTest::StartEngine() {
  SqlMigratedTable = true;
  SqlMigrationChecked = false;
  InitializeZuGlobal();
  InitializeZuConfiguration();
  KfRegisterEngineSeams();
  FEngineStarted = true;
  // The folder's path outlives StopProgram, so a second start in the same test finds the same
  // catalog with what the first run left in it.
  if (FCatalogFolder.empty()) {
    FCatalogFolder = KfTestEnv::MakeTempDir(FHint + "-catalog");
    auto Config = TSrvCatalogConfig::CreateCopy(FCatalogFolder.string());
    Config->FCatalogName = u"Desk";
    Config->Save();
    TZuRouter Opener;
    Opener.OpenCatalog(FCatalogFolder.string());
    Opener.CloseCatalog();
  }
  TZuCatalogRegistry::Instance().RegisterCatalog("Desk", FCatalogFolder.string());
  // With qApp as context the callback runs on the application's thread, and only while events are
  // being processed, as in ProcessEventsUntil.
  TCltManager::SetTimerHook(
      [](int32_t Ms, std::function<void()> Fn) { QTimer::singleShot(Ms, qApp, std::move(Fn)); });
  TCltManager::SetClosedPause([] {});
}

void TZuAMainFormTest::StartWindowParts() {
  InitializeZuCUi();
  InitializeMdv();
  TActMenus::Initialize();
  FWindowPartsStarted = true;
}

void TZuAMainFormTest::SetRunParameters(const std::vector<std::string>& Extra) {
  std::vector<std::string> Args = {"KepFind"};
  Args.insert(Args.end(), Extra.begin(), Extra.end());
  Args.insert(Args.end(), {"-o", "Desk"});
  InitializeZuRunParameters(Args);
}

bool TZuAMainFormTest::ShowUntilStarted(TKepFormMain& Window, QSize Size) {
  // The default QSize is -1 by -1 and so not valid, which leaves the window its own size.
  if (Size.isValid()) Window.resize(Size);
  Window.show();
  return ProcessEventsUntil([] { return !bKEPStartingUp; });
}

// A failed ASSERT returns from this method only; the calling test would run on without its own
// check.
void TZuAMainFormTest::StartMainForm(QSize Size) {
  FWindow = std::make_unique<TKepFormMain>();
  ASSERT_TRUE(ShowUntilStarted(*FWindow, Size)) << "the start-up did not end";
  ASSERT_NE(Catalog, nullptr);
  ASSERT_EQ(Catalog->OpenState(), zuCatalogOpen);
  ASSERT_NE(DockingManager, nullptr);
  ASSERT_NE(Actions, nullptr);
  // The window system activates each window it shows in its own time: the activation of a window
  // that the start-up showed and closed again can come after the main window's and leave no
  // window active (and no control with the keyboard). Asked for once more, the main window's
  // activation comes after every one of those.
  QApplication::setActiveWindow(FWindow.get());
  FWindow->activateWindow();
  QApplication::processEvents();
  // The condition also acts: each round that finds another window active, or none, asks for
  // activation again.
  ASSERT_TRUE(ProcessEventsUntil([this] {
    if (QApplication::activeWindow() == FWindow.get()) return true;
    FWindow->activateWindow();
    return false;
  })) << "the main window did not become active";
}

// Can be called twice, as when a test stops the program itself and TearDown follows: the null
// window and cleared flags turn the second pass into little more than a cache reset.
void TZuAMainFormTest::StopProgram() {
  if (FWindow) {
    if (FWindow->isVisible()) FWindow->close();
    QApplication::processEvents();
    FWindow.reset();
  }
  if (FWindowPartsStarted) {
    TCltDialogRegistry::Clear();
    TKepFormMain::ResetRegistrations();
    FinalizeMdv();
    FinalizeZuCUi();
    TFormImages::FreeInstance();
    FWindowPartsStarted = false;
  }
  if (FEngineStarted) {
    TCltManager::ResetRegistrations();
    TCltCatalog::ResetRegistrations();
    FinalizeZuRunParameters();
    KfUnregisterEngineSeams();
    FinalizeZuConfiguration();
    FinalizeZuGlobal();
    FEngineStarted = false;
  }
  TPlatRegistry::ResetCache();
}

bool TZuAMainFormTest::ProcessEventsUntil(const std::function<bool()>& Done, int Seconds) {
  const auto Limit = std::chrono::steady_clock::now() + std::chrono::seconds(Seconds);
  // The condition is tested before any event is processed, so one that already holds returns true
  // at once. The 20 ms caps a round of event handling and is no pause.
  while (!Done()) {
    if (std::chrono::steady_clock::now() > Limit) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    TLumMainThread::Drain();
  }
  return true;
}

void TZuAMainFormTest::SavePicture(QWidget& Window, const char* Name) {
  Window.grab().save(QString(KEPFIND_TEST_PICTURE_DIR) + "/" + Name);
}
