#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPrinter>
#include <QTextDocument>
#include <QTimer>
#include <QWidget>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "Lum/LumEnvironment.h"
#include "Lum/LumMainThread.h"
#include "ZuC/Ui/CltOutlookUi.h"
#include "tests/Lum/Ui/LumUiTestEnv.h"
#include "tests/Mdv/MdvLocalFiles.h"
#include "tests/Support/KfTestEnv.h"

namespace {

class TInputCounter : public QWidget {
 public:
  int Inputs = 0;
  int Others = 0;

 protected:
  bool event(QEvent* E) override {
    if (E->type() == QEvent::KeyPress || E->type() == QEvent::MouseButtonPress)
      ++Inputs;
    else if (E->type() == QEvent::User)
      ++Others;
    return QWidget::event(E);
  }
};

TCltOutlookPrintJob SampleJob() {
  TCltOutlookPrintJob Job;
  Job.Subject = "Quarterly <plans> & more";
  Job.From = "Carol <carol@example.org>";
  Job.To = "ann@example.org; dave@example.org";
  Job.Date = "Mon, 12 Jan 2004 10:20:30 +0100";
  Job.Text = "Dear all,\n\nthe plans are attached.\n\nCarol";
  return Job;
}

class CltOutlookUiTest : public testing::Test {
 protected:
  void SetUp() override { TLumMainThread::Initialize(); }
  void TearDown() override {
    FinalizeCltOutlookUi();
    TLumMainThread::Finalize();
  }
};

TEST_F(CltOutlookUiTest, TheWaitPaintsAndServesWorkersButDropsTheUsersInput) {
  TInputCounter Widget;
  Widget.show();
  QApplication::processEvents();
  bool Ran = false;
  TLumMainThread::Post([&] { Ran = true; });
  QCoreApplication::postEvent(&Widget, new QKeyEvent(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a"));
  QCoreApplication::postEvent(&Widget, new QMouseEvent(QEvent::MouseButtonPress, QPointF(1, 1), QPointF(1, 1),
                                                       Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
  QCoreApplication::postEvent(&Widget, new QEvent(QEvent::User));
  CltOutlookProcessMessages();
  EXPECT_TRUE(Ran) << "the workers' requests to the main thread are served";
  EXPECT_EQ(Widget.Others, 1) << "other events are delivered";
  QApplication::processEvents();
  EXPECT_EQ(Widget.Inputs, 0) << "input is dropped, not delivered later";
}

TEST_F(CltOutlookUiTest, AMessagePrintsWithItsHeadingAndBody) {
  const std::filesystem::path Dir = KEPFIND_TEST_PICTURE_DIR;
  const std::filesystem::path Pdf = Dir / "CltOutlookPrint.pdf";
  std::filesystem::remove(Pdf);
  QPrinter Printer(QPrinter::HighResolution);
  Printer.setOutputFormat(QPrinter::PdfFormat);
  Printer.setOutputFileName(QString::fromStdString(Pdf.string()));
  CltOutlookPrintTo(SampleJob(), Printer);
  std::ifstream In(Pdf, std::ios::binary);
  char Magic[5] = {};
  In.read(Magic, 4);
  EXPECT_STREQ(Magic, "%PDF");

  std::unique_ptr<QTextDocument> Doc(CltOutlookPrintDocument(SampleJob()));
  const QString Text = Doc->toPlainText();
  EXPECT_TRUE(Text.contains("Quarterly <plans> & more")) << "the subject is text, not markup";
  EXPECT_TRUE(Text.contains("carol@example.org"));
  EXPECT_TRUE(Text.contains("the plans are attached."));
  // A picture of the printed page for the reviewer.
  Doc->setTextWidth(600);
  QImage Page(600, int(Doc->size().height()) + 20, QImage::Format_ARGB32);
  Page.fill(Qt::white);
  QPainter Painter(&Page);
  Doc->drawContents(&Painter);
  Painter.end();
  EXPECT_TRUE(Page.save(QString::fromStdString((Dir / "CltOutlookPrint.png").string())));
}

TEST_F(CltOutlookUiTest, WithoutAUserThePrintDialogIsNotShown) {
  InitializeCltOutlookUi();
  // A dialog shown here would wait for a person for ever: one that appears is noted and
  // closed, so the test fails instead of hanging.
  bool Shown = false;
  QTimer::singleShot(0, [&] {
    if (auto* Dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
      Shown = true;
      Dialog->reject();
    }
  });
  CltOutlookPrintWithDialog(SampleJob());  // offscreen: returns at once, nothing printed
  QApplication::processEvents();
  EXPECT_FALSE(Shown) << "the print dialog was shown with nobody to answer it";
  std::ifstream In(TLumEnvironment::Instance().FLogDataPath + "/KEPFindTempLogFile.txt",
                   std::ios::binary);
  const std::string Log((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  EXPECT_NE(Log.find("Print dialog not shown (no user interface): \"Quarterly <plans> & more\""),
            std::string::npos)
      << "the skipped printout is logged with its subject: " << Log;
}

// A printed message's body is its own markup: the page is laid out, drawn and printed without
// opening a local file the markup names, in any form an address can take.
TEST_F(CltOutlookUiTest, APrintedMessageOpensNoLocalFileItsBodyNames) {
  const std::filesystem::path Dir = KfTestEnv::MakeTempDir("canary");
  TMdvPagesNamingLocalFiles Files(Dir);
  ASSERT_TRUE(Files.Ready());
  for (const auto& C : Files.Pages()) {
    TCltOutlookPrintJob Job = SampleJob();
    Job.Html = C.Html;
    std::unique_ptr<QTextDocument> Doc(CltOutlookPrintDocument(Job));
    Doc->setTextWidth(600);
    QImage Page(600, int(Doc->size().height()) + 20, QImage::Format_ARGB32);
    QPainter Painter(&Page);
    Doc->drawContents(&Painter);
    Painter.end();
    QPrinter Printer(QPrinter::HighResolution);
    Printer.setOutputFormat(QPrinter::PdfFormat);
    Printer.setOutputFileName(QString::fromStdString((Dir / "printed.pdf").string()));
    Doc->print(&Printer);
    EXPECT_EQ(Files.Opened(), std::vector<std::string>{}) << C.Why;
  }
}

}  // namespace
