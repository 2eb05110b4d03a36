/*
 * Checks the folder picker, clipboard, image scaling and registration helpers of the window layer
 * on real Qt objects. A picker call blocks until its dialog closes, so a test that expects one
 * first sets up a TModalScript, whose steps act on the dialogs as they appear and copy what they
 * see into locals; the checks follow once the call has returned. The fixture registers the window
 * layer before a test and takes it away afterwards.
 */
#include "Zu/Ui/ZuUiUtils.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "Lum/LumMainThread.h"
#include "Lum/Ui/LumMessageDialog.h"
#include "tests/Lum/Ui/LumUiTestEnv.h"
#include "tests/Zu/Ui/ZuUiTestFixture.h"

namespace fs = std::filesystem;

namespace {

QFileDialog* AsPicker(QWidget* W) {
  auto* D = qobject_cast<QFileDialog*>(W);
  EXPECT_NE(D, nullptr) << (W ? W->metaObject()->className() : "no dialog");
  return D;
}

// Types a path into the picker's name box and accepts it, as a person would.
void TypeAndAccept(QFileDialog* D, const std::string& Path) {
  // The full path is put into the name box after selectFile, so accept works on exactly this text.
  // accept is protected in QFileDialog, hence the call by name.
  D->selectFile(QString::fromStdString(Path));
  if (auto* Edit = D->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
    Edit->setText(QString::fromStdString(Path));
  // The dialog's own accept, as its Choose button calls it.
  QMetaObject::invokeMethod(D, "accept", Qt::DirectConnection);
}

}  // namespace

TEST_F(ZuUiTest, DirectoryPickerReturnsTheChosenFolder) {
  const fs::path Root = KfTestEnv::MakeTempDir("picker");
  fs::create_directories(Root / "Mail" / "Archive");
  std::string Caption;
  bool ReadOnly = false, DirsOnly = false;
  TModalScript Script({[&](QWidget* W) {
    QFileDialog* D = AsPicker(W);
    Caption = D->windowTitle().toStdString();
    ReadOnly = D->testOption(QFileDialog::ReadOnly);
    DirsOnly = D->testOption(QFileDialog::ShowDirsOnly);
    TypeAndAccept(D, (Root / "Mail" / "Archive").string());
  }});
  // Starts as a folder that does not exist, so only a choice written back by the picker can
  // satisfy the check below.
  std::string Directory = (Root / "missing").string();
  EXPECT_TRUE(DirectorySelect("Choose the catalog folder", Root.string(), Directory, {sdNewUI}));
  EXPECT_TRUE(Script.Finished());
  EXPECT_EQ(Directory, (Root / "Mail" / "Archive").string());
  EXPECT_EQ(Caption, "Choose the catalog folder");
  EXPECT_TRUE(ReadOnly) << "no new-folder button without sdNewFolder";
  EXPECT_TRUE(DirsOnly) << "folders only without sdShowFiles";
}

TEST_F(ZuUiTest, DirectoryPickerCancelledKeepsTheFolder) {
  const fs::path Root = KfTestEnv::MakeTempDir("picker");
  QString StartedIn;
  // Starts as the opposite of the expected value, so the check fails if the step never ran.
  bool ReadOnly = true;
  TModalScript Script({[&](QWidget* W) {
    QFileDialog* D = AsPicker(W);
    StartedIn = D->directory().absolutePath();
    ReadOnly = D->testOption(QFileDialog::ReadOnly);
    D->reject();
  }});
  std::string Directory = Root.string();
  EXPECT_FALSE(DirectorySelect("Pick", "/", Directory, {sdNewFolder, sdShowFiles}));
  EXPECT_EQ(Directory, Root.string());
  EXPECT_FALSE(ReadOnly) << "sdNewFolder allows new folders";
  // The root argument is "/", yet the picker opens in the parent of Directory: here the current
  // folder decides the starting point.
  EXPECT_EQ(StartedIn.toStdString(), Root.parent_path().string())
      << "starts beside the current folder, which is selected";
}

// Three dialogs in a row: the picker, the refusal box, the picker again. The first step only
// queues its typing and returns, because accept opens the refusal box from within and that box
// needs the second step to answer it.
TEST_F(ZuUiTest, DirectoryPickerRefusesATypedPathThatIsNoFolder) {
  const fs::path Root = KfTestEnv::MakeTempDir("picker");
  const fs::path File = Root / "notes.txt";
  { std::ofstream(File) << "x"; }
  std::string Refusal;
  int PickerShown = 0;
  TModalScript Script({[&](QWidget* W) {
                         ++PickerShown;
                         // A file typed into a picker that shows files. Queued: the refusal
                         // is a dialog of its own, answered by the next step.
                         QFileDialog* D = AsPicker(W);
                         QTimer::singleShot(0, D, [D, &File] { TypeAndAccept(D, File.string()); });
                       },
                       [&](QWidget* W) {
                         auto* Box = qobject_cast<TLumMessageForm*>(W);
                         ASSERT_NE(Box, nullptr) << W->metaObject()->className();
                         Refusal = Box->findChild<QLabel*>(QStringLiteral("Message"))
                                       ->text().toStdString();
                         Box->Button(mbOK)->click();
                       },
                       [&](QWidget* W) {
                         // Root is a real folder, so this accept passes and ends the call.
                         ++PickerShown;
                         TypeAndAccept(AsPicker(W), Root.string());
                       }});
  std::string Directory;
  EXPECT_TRUE(DirectorySelect("Pick", Root.string(), Directory, {sdShowFiles, sdValidateDir}));
  EXPECT_TRUE(Script.Finished());
  EXPECT_EQ(Refusal, "\"" + File.string() + "\" is an invalid path");
  EXPECT_EQ(PickerShown, 2) << "the picker stays open after the refusal";
  EXPECT_EQ(Directory, Root.string());
}

TEST_F(ZuUiTest, DirectoryPickerOfAWorkerRunsOnTheMainThread) {
  const fs::path Root = KfTestEnv::MakeTempDir("picker");
  bool OnMainThread = false;
  TModalScript Script({[&](QWidget* W) {
    OnMainThread = QThread::currentThread() == QApplication::instance()->thread();
    TypeAndAccept(AsPicker(W), Root.string());
  }});
  std::atomic<bool> Done{false};
  std::string Directory;
  bool Ok = false;
  // The worker waits inside DirectorySelect while the dialog runs on the main thread, so the main
  // thread has to keep processing events; joining at once would block both.
  std::thread Worker([&] {
    Ok = DirectorySelect("Pick", "", Directory, {});
    // Set last, so the loop ends only after the result is stored.
    Done = true;
  });
  while (!Done) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  Worker.join();
  EXPECT_TRUE(Ok);
  EXPECT_TRUE(OnMainThread);
  EXPECT_EQ(Directory, Root.string());
}

TEST_F(ZuUiTest, ClipboardDataIsTakenOverWithEveryFormat) {
  QClipboard* Clipboard = QApplication::clipboard();
  auto* Data = new QMimeData;
  Data->setText(QStringLiteral("Hello"));
  Data->setHtml(QStringLiteral("<b>Hello</b>"));
  // The clipboard takes ownership of Data.
  Clipboard->setMimeData(Data);
  const QMimeData* Before = Clipboard->mimeData();

  ResetClipBoard(false);
  EXPECT_EQ(Clipboard->mimeData(), Before) << "only when asked on this platform";

  ResetClipBoard(true);
  const QMimeData* After = Clipboard->mimeData();
  ASSERT_NE(After, nullptr);
  // Before is compared by address only, as the replaced object may be gone by now.
  EXPECT_NE(After, Before) << "the program owns a copy now";
  EXPECT_EQ(After->text(), QStringLiteral("Hello"));
  EXPECT_EQ(After->html(), QStringLiteral("<b>Hello</b>"));
}

TEST_F(ZuUiTest, ButtonGlyphsScaleWithThePaneFont) {
  struct Case { int Pane; int Width; bool Double; int Want; };
  // The sizes fit width * pane / 8 with a ceiling of 32, or 64 when Double is set: 16 * 12 / 8 =
  // 24, while 24 * 16 / 8 = 48 is cut to 32 and stays 48 with Double.
  const Case Cases[] = {{8, 16, false, 16}, {12, 16, false, 24}, {16, 24, false, 32},
                        {16, 24, true, 48}, {16, 48, true, 64}};
  for (const Case& C : Cases) {
    TZuConfiguration::Instance().KepPaneFontDef().SetAsInteger(C.Pane);
    TZuConfiguration::Instance().Write();
    QPixmap Glyph(C.Width, C.Width);
    Glyph.fill(Qt::red);
    ResizeButtonGlyph(Glyph, C.Double);
    EXPECT_EQ(Glyph.size(), QSize(C.Want, C.Want)) << C.Pane << " " << C.Width;
  }
  QPixmap Image(40, 40);
  Image.fill(Qt::blue);
  ResizeBitmap(Image, 20, 10);
  EXPECT_EQ(Image.size(), QSize(20, 10));
  EXPECT_EQ(Image.toImage().pixelColor(19, 9), QColor(Qt::blue)) << "the whole source shows";
}

TEST_F(ZuUiTest, RegistrationReachesTheEngine) {
  // The HTML dialog scales by the configuration's pane font size.
  TZuConfiguration::Instance().KepPaneFontDef().SetAsInteger(12);
  TZuConfiguration::Instance().Write();
  EXPECT_EQ(LumUiPaneFontSize(), 12);
  FinalizeZuUi();
  // With the window layer gone, the configured 12 no longer counts and the size falls back to 8.
  EXPECT_EQ(LumUiPaneFontSize(), 8);
  std::string Directory = "/";
  EXPECT_FALSE(DirectorySelect("Pick", "", Directory, {})) << "no picker: as if cancelled";
  // Registered again because TearDown finalizes once more.
  InitializeZuUi();
}
