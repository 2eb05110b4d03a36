#pragma once
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Lum/LumMainThread.h"
#include "Lum/Ui/LumUi.h"

// Qt's warnings that an object was used from a thread it does not belong to fail the test
// that runs (whichever thread Qt writes them on); Qt's other messages go where they went.
inline QtMessageHandler& LumUiTestPreviousMessageHandler() {
  static QtMessageHandler Previous = nullptr;
  return Previous;
}

inline void LumUiTestOnQtMessage(QtMsgType Type, const QMessageLogContext& Context,
                                 const QString& Text) {
  if (QtMessageHandler Previous = LumUiTestPreviousMessageHandler()) Previous(Type, Context, Text);
  if (Type != QtDebugMsg && Type != QtInfoMsg && LumUiIsThreadingWarning(Text))
    ADD_FAILURE() << "Qt used from the wrong thread: " << Text.toStdString();
}

// The one QApplication of a Qt test binary (offscreen: the shared test main sets
// QT_QPA_PLATFORM), with the library's Qt implementations registered. Each Qt test binary
// registers it once with testing::AddGlobalTestEnvironment. Qt's threading warnings and the
// engine's reports of main-thread work asked for on a worker (TLumMainThread::CheckMainThread)
// fail the test that runs.
class TLumUiTestEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    static int Argc = 1;
    static char Arg0[] = "KepFindUiTests";
    static char* Argv[] = {Arg0, nullptr};
    LumUiTestPreviousMessageHandler() = qInstallMessageHandler(LumUiTestOnQtMessage);
    TLumMainThread::SetWrongThreadHandler(
        [](const std::string& sWhat) { ADD_FAILURE() << sWhat; });
    FApp = new TLumApplication(Argc, Argv);
    InitializeLumUi();
  }
  void TearDown() override {
    FinalizeLumUi();
    delete FApp;
    FApp = nullptr;
    qInstallMessageHandler(LumUiTestPreviousMessageHandler());
  }

 private:
  QApplication* FApp = nullptr;
};

// Answers the modal dialogs of a test the way a person would, without one: each step gets the
// next modal widget that becomes active (a nested one included), in order. A step that does
// not close its dialog leaves it open for later steps. When the steps run out, or none comes
// within a few thousand turns of the event loop, every open modal dialog is closed so the test
// can never hang; Finished() then tells whether all steps ran.
class TModalScript {
 public:
  using TStep = std::function<void(QWidget* Dialog)>;

  explicit TModalScript(std::vector<TStep> Steps) : FSteps(std::move(Steps)) {
    QObject::connect(&FTimer, &QTimer::timeout, [this] { Tick(); });
    FTimer.start(2);
  }
  ~TModalScript() { FTimer.stop(); }

  bool Finished() const { return FNext == FSteps.size(); }
  size_t StepsRun() const { return FNext; }

 private:
  void Tick() {
    if (FLast && !FLast->isVisible()) FLast = nullptr;
    QWidget* Modal = QApplication::activeModalWidget();
    if (Modal && Modal != FLast && Modal->isVisible() && FNext < FSteps.size()) {
      FLast = Modal;
      FTurns = 0;
      FSteps[FNext++](Modal);
      return;
    }
    if (++FTurns > 5000 && Modal) {
      // A dialog nobody answers: close it (the test's expectations then fail).
      ADD_FAILURE() << "a modal dialog was left open: " << Modal->metaObject()->className();
      Modal->close();
    }
  }

  std::vector<TStep> FSteps;
  size_t FNext = 0;
  size_t FTurns = 0;
  QPointer<QWidget> FLast;
  QTimer FTimer;
};

// Lets go of every key: the application takes the modifiers it reports from the last key
// press it delivered, so a test that pressed Ctrl or Shift would leave them held for the tests
// after it (a link click with Ctrl held does more than a plain click).
inline void LumUiReleaseKeys(QWidget* Target) {
  // No widget acts on an unknown key.
  for (QEvent::Type Type : {QEvent::KeyPress, QEvent::KeyRelease}) {
    QKeyEvent Event(Type, Qt::Key_unknown, Qt::NoModifier);
    QApplication::sendEvent(Target, &Event);
  }
}

// Where the tests put their pictures: the build folder of the test binary (CTest names it;
// a binary run by hand knows it from its build), never the source tree.
inline std::filesystem::path LumUiPictureFolder() {
  const char* Dir = std::getenv("KEPFIND_TEST_BINARY_DIR");
  if (Dir && *Dir) return std::filesystem::path(Dir);
#ifdef KEPFIND_TEST_PICTURE_DIR
  return std::filesystem::path(KEPFIND_TEST_PICTURE_DIR);
#else
  return std::filesystem::temp_directory_path();
#endif
}

// Saves a picture of the widget as it is drawn now.
inline void LumUiSavePicture(QWidget* Widget, const std::string& FileName) {
  const std::filesystem::path Path = LumUiPictureFolder() / FileName;
  EXPECT_TRUE(Widget->grab().save(QString::fromStdString(Path.string()), "PNG")) << Path;
}
