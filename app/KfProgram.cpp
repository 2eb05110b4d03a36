#include "app/KfProgram.h"

#include <fenv.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "Lum/LumDebug.h"
#include "Lum/LumDialogService.h"
#include "Lum/LumException.h"
#include "Lum/LumFormat.h"
#include "Lum/LumGlobal.h"
#include "Lum/LumRegistryDamage.h"
#include "Lum/Ui/LumUi.h"
#include "Zu/Ui/ZuUi.h"
#include "Zu/ZuConfiguration.h"
#include "Zu/ZuGlobal.h"
#include "Zu/ZuRunParameters.h"
#include "Zu/ZuUtils.h"
#include "ZuS/Db/BtrDatabase.h"
#include "ZuS/Db/DbBaseClasses.h"
#include "ZuS/Srv/SrvServer.h"
#include "ZuS/Srv/Ui/FormTxnProgress.h"
#include "ZuW/ZuWGlobal.h"
#include "app/KfStandInMainWindow.h"

namespace {

TfKfCreateProgressForm GProgressFormFactory;

// The files that a catalog's backup keeps in three generations ("Catalog_0.db" is the newest).
constexpr const char* C_BackedUpFiles[] = {"Catalog.db", "CatalogConfig.xml"};
constexpr int C_BackupGenerations = 3;

// Hands an exception that escaped the body to the error log (there may be no display to show
// it on) and says so on the standard error.
void LogEscapedException() {
  const std::string Text = TLumExceptionHandler::Instance().HandleException(
      lumLogException, lumResultConsole);
  std::fprintf(stderr, "%s\n", Text.c_str());
}

// Tells the user of settings files that the start found damaged (they were kept aside and the
// start goes on with what could be read). Qt's offscreen and minimal platforms show no window:
// a question there would wait for ever, so the dialog service answers it as it does without a
// user interface, and logs it.
void ReportDamagedSettings() {
  const QString Platform = qGuiApp ? QGuiApplication::platformName() : QString();
  const bool Headless = Platform == "offscreen" || Platform == "minimal";
  ILumDialogService* Ui = Headless ? TLumDialogService::Register(nullptr) : nullptr;
  LumReportDamagedRegistryFiles();
  if (Headless) TLumDialogService::Register(Ui);
}

void InitializeEngine(int argc, char** argv) {
  InitializeLumGlobal();
  InitializeZuGlobal();
  InitializeZuConfiguration();
  ReportDamagedSettings();
  InitializeZuRunParameters(argc, argv);
  LumInstallCrashHandler();
  KfRegisterEngineSeams();
}

void FinalizeEngine() {
  KfUnregisterEngineSeams();
  FinalizeZuRunParameters();
  FinalizeZuConfiguration();
  FinalizeZuGlobal();
}

int RunCommandMode(int argc, char** argv) {
  try {
    InitializeEngine(argc, argv);
    ExecuteCommand();
  } catch (...) {
    // The installer reads the result from the registry; the process itself ends normally.
    LogEscapedException();
  }
  try {
    FinalizeEngine();
  } catch (...) {
    LogEscapedException();
  }
  return 0;
}

// Claims the test's restart request: only the start that removes the file restarts.
void TakeTestRestartRequest() {
  const char* File = std::getenv("KEPFIND_TEST_RESTART_FILE");
  if (!File || !*File) return;
  std::error_code Ec;
  if (std::filesystem::remove(File, Ec)) RestartUsingMutex = true;
}

int RunInteractive(int argc, char** argv) {
  TLumApplication App(argc, argv);
  App.setApplicationName(QString::fromUtf8(C_LumProductAbbreviation));
  App.setApplicationDisplayName(QString::fromUtf8(C_LumProductName));
  // The engine writes numbers with "." whatever the user's locale (Qt has just set every
  // category from the environment).
  std::setlocale(LC_NUMERIC, "C");
  int Result = 0;
  try {
    InitializeLumUi();
    InitializeZuUi();
    InitializeEngine(argc, argv);
    TraceStartup(Format("%s %s started (process %d)",
                        {C_LumProductName, Configuration->FileVersion(), int(getpid())}));
    {
      TKfStandInMainWindow MainWindow;
      LumUiSetMainForm(&MainWindow);
      std::unique_ptr<QWidget> ProgressForm;
      if (!GProgressFormFactory) GProgressFormFactory = CreateFormTxnProgress;
      ProgressForm = GProgressFormFactory(&MainWindow);
      MainWindow.show();
      const char* CloseAtOnce = std::getenv("KEPFIND_TEST_CLOSE_MAIN_WINDOW");
      if (CloseAtOnce && std::strcmp(CloseAtOnce, "1") == 0)
        QTimer::singleShot(0, &MainWindow, &QWidget::close);
      Result = App.exec();
      TakeTestRestartRequest();
      ProgressForm.reset();
      LumUiSetMainForm(nullptr);
    }
    TraceShutdown(Format("%s ended (process %d)", {C_LumProductName, int(getpid())}));
  } catch (...) {
    LogEscapedException();
    Result = 1;
  }
  try {
    FinalizeEngine();
    FinalizeZuUi();
    FinalizeLumUi();
  } catch (...) {
    LogEscapedException();
  }
  return Result;
}

}  // namespace

void KfRegisterEngineSeams() {
  SetZuCatalogFileNamesProvider(KfCatalogFileNames);
  // The catalog server: the router, and its answers to the start-up's and importers' seams.
  InitializeZuSSrv();
  // The word index's tables belong to every catalog: register them before one is opened.
  InitializeZuW();
  // The knowledge-base texts of catalog errors link to the support site's topic pages.
  TBtrDatabase::SetKnowledgeBaseSite(Configuration->WebTaskSupportSite().AsString());
}

void KfUnregisterEngineSeams() {
  FinalizeZuSSrv();
  TBtrDatabase::SetKnowledgeBaseSite("");
  SetZuCatalogFileNamesProvider(nullptr);
}

bool KfIsCommandMode(int argc, const char* const* argv) {
  return argc > 1 && argv[1] && (std::strcmp(argv[1], "-c") == 0 || std::strcmp(argv[1], "-C") == 0);
}

int KfRunProgram(int argc, char** argv) {
  // The floating-point environment found at start is restored at the end; meanwhile every
  // floating-point exception is masked, so an overflow gives infinity rather than a trap.
  fenv_t Saved;
  fegetenv(&Saved);
  fedisableexcept(FE_ALL_EXCEPT);
  const int Result =
      KfIsCommandMode(argc, argv) ? RunCommandMode(argc, argv) : RunInteractive(argc, argv);
  fesetenv(&Saved);
  return Result;
}

TZuCatalogFileNames KfCatalogFileNames() {
  TZuCatalogFileNames Names;
  TDbTables::GetFileNames(Names.CatalogFiles);
  for (const std::string File : C_BackedUpFiles) {
    const size_t Dot = File.rfind('.');
    for (int Generation = 0; Generation < C_BackupGenerations; ++Generation)
      Names.BackupFiles.push_back(File.substr(0, Dot) + "_" + std::to_string(Generation) +
                                  File.substr(Dot));
    // A backup that a crash interrupted leaves its generation under the name "new".
    Names.BackupFiles.push_back(File.substr(0, Dot) + "_new" + File.substr(Dot));
  }
  return Names;
}

void KfSetProgressFormFactory(TfKfCreateProgressForm Factory) {
  GProgressFormFactory = std::move(Factory);
}
