/*
 * Checks the shared user interface helpers: tooltip text, measuring and shortening text, scaling
 * by the main form's font, file type icons and the open file dialog, and also that posted work and
 * escaping exceptions are dealt with by the event loop. Expected text sizes are computed from Qt's
 * font metrics, so they follow whatever font is installed. The tests for posted work and
 * exceptions turn the event loop themselves a limited number of times, so work that never arrives
 * ends in a failed check.
 */
#include "Lum/Ui/LumUi.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QFontMetrics>
#include <QMainWindow>
#include <QPushButton>
#include <QTextDocument>
#include <QTimer>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "Lum/LumDialogService.h"
#include "Lum/LumException.h"
#include "Lum/LumMainThread.h"
#include "Lum/LumUtils.h"
#include "Lum/Ui/LumRegAssocUi.h"
#include "Lum/Ui/LumTextCanvas.h"
#include "tests/Lum/Ui/LumUiTestEnv.h"
#include "tests/Support/KfTestEnv.h"

// Names and subjects in tooltips come from outside: what shows is the text itself.
TEST(LumUi, APlainToolTipShowsItsTextAsItIs) {
  for (const char* Text : {"Inbox", "<i>Bold</i> & Co", "<b>x", "a < b & c > d", "&lt;tag&gt;"}) {
    const QString Tip = LumUiPlainToolTip(QString::fromUtf8(Text));
    QTextDocument Shown;
    // The tip is read back as rich or plain text according to Qt's own guess, and either way the
    // original must come out. Left unescaped, "<i>Bold</i> & Co" would show as "Bold & Co".
    if (Qt::mightBeRichText(Tip))
      Shown.setHtml(Tip);
    else
      Shown.setPlainText(Tip);
    EXPECT_EQ(Shown.toPlainText().toStdString(), Text);
  }
  EXPECT_EQ(LumUiPlainToolTip("Inbox"), "Inbox") << "a plain text is left alone";
}

TEST(LumUi, TextShorteningMeasuresWithTheFont) {
  QFont F = QApplication::font();
  F.setPointSize(10);
  const TLumQtTextCanvas Canvas(F);
  const QFontMetrics M(F);
  const std::u16string Text = u"Quarterly report of the catalog";
  EXPECT_EQ(Canvas.TextWidth(Text), M.horizontalAdvance(QString::fromStdU16String(Text)));

  // The room is the width of thirteen characters of the text plus the dots, measured in the same
  // font.
  const int Max = M.horizontalAdvance(QStringLiteral("Quarterly rep..."));
  const std::u16string Short = GetDisplayStringW(&Canvas, Text, 1, Max);
  EXPECT_EQ(Short.substr(Short.size() - 3), u"...");
  EXPECT_LE(Canvas.TextWidth(Short), Max);
  // More than six characters means at least four of the text's own before the three dots, which
  // rules out a result cut far too short.
  EXPECT_GT(Short.size(), 6u) << "the room is used";
  EXPECT_EQ(GetDisplayStringW(&Canvas, Text, 1, 10000), Text) << "a text that fits";
}

TEST(LumUi, ScaleDimensionFollowsTheMainForm) {
  QMainWindow Main;
  QFont F = Main.font();
  F.setPixelSize(26);
  Main.setFont(F);
  LumUiSetMainForm(&Main);
  const int ZeroHeight = QFontMetrics(F).height();
  EXPECT_EQ(LumUiZeroHeight(), ZeroHeight);
  // A font height of 13 leaves sizes as they are. At a height of 26, 130 would become 260; the
  // real height depends on the font, so it is measured.
  EXPECT_EQ(ScaleDimension(130), static_cast<int>(std::lround(130.0 * ZeroHeight / 13)));
  // Main is a local, so the pointer to it is cleared here. Without a main form the height comes
  // from the application's font.
  LumUiSetMainForm(nullptr);
  EXPECT_EQ(LumUiZeroHeight(), QFontMetrics(QApplication::font()).height());
}

TEST(LumUi, FileTypesGetTheirIcons) {
  const QPixmap Html = GetAssociatedBitmap32("page.html", Qt::white);
  EXPECT_EQ(Html.size(), QSize(32, 32));
  const QPixmap Small = GetAssociatedBitmap16("page.html", Qt::white);
  EXPECT_EQ(Small.size(), QSize(16, 16));
  // A type nobody knows still gets the plain file icon, never nothing.
  EXPECT_FALSE(GetAssociatedIcon("x.no-such-extension-at-all").isNull());
  // With an icon theme installed, the type's own icon is drawn, not the plain file icon.
  if (QIcon::hasThemeIcon(QStringLiteral("text-html"))) {
    EXPECT_NE(Html.toImage(), GetAssociatedBitmap32("x.no-such-extension-at-all", Qt::white).toImage());
  }
  // The corner shows the background colour the icon is drawn over.
  const QPixmap Red = GetAssociatedBitmap32("x.no-such-extension-at-all", Qt::red);
  // This relies on the icon leaving its corner pixel transparent.
  EXPECT_EQ(Red.toImage().pixelColor(0, 0).rgb(), QColor(Qt::red).rgb());
}

TEST(LumUi, PostedWorkRunsFromTheEventLoop) {
  // Work a worker hands over runs at the event loop's next turn, without anybody draining
  // by hand.
  std::atomic<bool> Ran{false};
  std::thread Worker([&] { TLumMainThread::Post([&] { Ran = true; }); });
  // Post must return without waiting for the work to run, since this thread is blocked here and
  // handles no events until the worker has ended.
  Worker.join();
  for (int I = 0; I < 1000 && !Ran; ++I) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_TRUE(Ran);
}

TEST(LumUi, AnExceptionEscapingAnEventReachesTheHandler) {
  // The application's exception event: shown like any other exception, not unwinding Qt.
  std::string Shown;
  TModalScript Script({[&](QWidget* W) {
    Shown = W->metaObject()->className();
    // The click ends the dialog's modal loop, which runs inside the event loop turned below.
    if (auto* Ok = W->findChild<QPushButton*>(QStringLiteral("ButtonOk"))) Ok->click();
  }});
  // Thrown from a timer, the exception starts inside Qt's event delivery and has to be caught
  // before it passes through Qt's own calls.
  QTimer::singleShot(0, [] { throw ELumMessage("Nothing to do"); });
  for (int I = 0; I < 1000 && !Script.Finished(); ++I)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_EQ(Shown, "TLumExceptionForm");
  TLumExceptionHandler::FreeInstance();
}

TEST(LumUi, TheFileDialogStartsWhereAskedAndAnswersTheChosenFile) {
  const std::filesystem::path Folder = KfTestEnv::MakeTempDir("catalogs");
  const std::filesystem::path File = Folder / "CatalogConfig.xml";
  std::ofstream(File) << "<catalog/>";
  TLumOpenFileRequest Request;
  Request.Title = "Open a catalog";
  Request.InitialDir = Folder.string();
  Request.FileName = "CatalogConfig.xml";
  Request.Filter = "Catalog configuration files|CatalogConfig.xml";
  Request.Options = TLumOpenOptions{lumOpenFileMustExist, lumOpenNoChangeDir};
  // Names and patterns alternate between the bars. Semicolons between patterns become spaces
  // inside the brackets.
  EXPECT_EQ(LumUiNameFilters("Text|*.txt|All|*.a;*.b"),
            (QStringList{"Text (*.txt)", "All (*.a *.b)"}));
  // Picking a file in another folder must not move the process's current directory, so it is noted
  // here and compared after both rounds.
  const std::filesystem::path Cwd = std::filesystem::current_path();

  TLumUiDialogService Service;
  // The same request is answered once by choosing the file and once by cancelling.
  for (const bool bChoose : {true, false}) {
    TModalScript Script({[&](QWidget* Dialog) {
      auto* Files = qobject_cast<QFileDialog*>(Dialog);
      ASSERT_NE(Files, nullptr);
      EXPECT_EQ(Files->windowTitle(), "Open a catalog");
      EXPECT_EQ(Files->directory().absolutePath().toStdString(), Folder.string());
      EXPECT_EQ(Files->nameFilters(), QStringList{"Catalog configuration files (CatalogConfig.xml)"});
      EXPECT_EQ(Files->fileMode(), QFileDialog::ExistingFile);
      if (!bChoose) {
        Files->reject();
        return;
      }
      LumUiSavePicture(Files, "LumOpenFileDialog.png");
      Files->selectFile(QString::fromStdString(File.string()));
      // QFileDialog keeps accept protected, so it is called by name through the meta-object. The
      // direct connection runs it at once, within the script.
      QMetaObject::invokeMethod(Files, "accept", Qt::DirectConnection);
    }});
    const std::optional<std::string> Answer = Service.OpenFileDialog(Request);
    EXPECT_TRUE(Script.Finished());
    // Cancelling is told apart from a choice by an empty optional, not by an empty path.
    if (bChoose)
      EXPECT_EQ(Answer, std::optional<std::string>(File.string()));
    else
      EXPECT_EQ(Answer, std::nullopt);
  }
  EXPECT_EQ(std::filesystem::current_path(), Cwd);
}
