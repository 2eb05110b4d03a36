#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPrinter>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>
#include <QTimer>
#include <QWidget>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "Lum/LumEnvironment.h"
#include "Lum/LumMainThread.h"
#include "ZuC/Ui/CltOutlookUi.h"
#include "ZuW/MdvHtmlBound.h"
#include "tests/Lum/Ui/LumUiTestEnv.h"
#include "tests/Mdv/MdvLocalFiles.h"
#include "tests/Support/KfTestEnv.h"
#include "tests/ZuW/MdvHtmlBoundSamples.h"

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

// The tables in Frame and in every frame inside it.
int CltPrintTables(QTextFrame* Frame) {
  int N = qobject_cast<QTextTable*>(Frame) ? 1 : 0;
  for (QTextFrame* Child : Frame->childFrames()) N += CltPrintTables(Child);
  return N;
}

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

// Bodies that kept the window's thread in the text document for minutes (25 nested tables),
// overflowed its stack (5,000) or froze it (100,000 nested divisions), a table whose layout
// took seconds, tables whose spans made grids of billions of places, and 3 MB of HTML: the printed document holds the heading and the words of
// every level under the notice, or the body's first 2 MB with the notice after them, and is
// laid out in pages as printing does.
TEST_F(CltOutlookUiTest, ABodyTooDeepTooComplexOrTooLongPrintsAsTextOrCutWithANotice) {
  struct Case {
    const char* Why;
    std::string Html;
    const char* Notice;
  };
  const char* const Deep = "This message is nested too deeply to show with its formatting: its text is shown.";
  const char* const Complex = "This message's layout is too complex to show with its formatting: its text is shown.";
  const Case Cases[] = {
      {"25 nested tables",
       "<p>Outer words</p>" +
           MdvBoundNested("<table border=1><tr><td>level ", "</td></tr></table>", 25, "The deepest words"),
       Deep},
      {"5,000 nested tables",
       "<p>Outer words</p>" + MdvBoundNested("<table><tr><td>", "</td></tr></table>", 5000, "The deepest words"),
       Deep},
      {"100,000 nested divisions",
       "<p>Outer words</p>" + MdvBoundNested("<div>", "</div>", 100000, "The deepest words"), Deep},
      {"a table of 30,000 rows",
       "<p>Outer words</p><table>" + MdvBoundRepeat("<tr><td>a</td><td>b</td></tr>", 30000) +
           "<tr><td>The deepest words</td></tr></table>",
       Complex},
      {"5 x 5 cells spanning 65,535 columns and rows",
       "<p>Outer words</p><table>" +
           MdvBoundRepeat("<tr>" + MdvBoundRepeat("<td colspan=65535 rowspan=65535>x</td>", 5) + "</tr>", 5) +
           "<tr><td>The deepest words</td></tr></table>",
       Complex},
      {"400 cells of 65,535 columns in a row",
       "<p>Outer words</p><table><tr>" + MdvBoundRepeat("<td colspan=65535>x</td>", 400) +
           "<td>The deepest words</td></tr></table>",
       Complex},
  };
  for (const Case& C : Cases) {
    TCltOutlookPrintJob Job = SampleJob();
    Job.Html = C.Html;
    std::unique_ptr<QTextDocument> Doc(CltOutlookPrintDocument(Job));
    Doc->setPageSize(QSizeF(600, 800));
    EXPECT_GE(Doc->pageCount(), 1) << C.Why;
    const QString Text = Doc->toPlainText();
    EXPECT_TRUE(Text.contains("Quarterly <plans> & more")) << C.Why << ": the heading stays";
    const qsizetype Notice = Text.indexOf(C.Notice);
    EXPECT_GE(Notice, 0) << C.Why << ": " << Text.left(400).toStdString();
    EXPECT_GT(Text.indexOf("Outer words"), Notice) << C.Why;
    EXPECT_GT(Text.indexOf("The deepest words"), Notice) << C.Why;
    EXPECT_EQ(CltPrintTables(Doc->rootFrame()), 1) << C.Why << ": only the heading's table is markup";
    if (&C == &Cases[0]) {
      // A picture of the printed page for the reviewer.
      Doc->setTextWidth(600);
      QImage Page(600, int(Doc->size().height()) + 20, QImage::Format_ARGB32);
      Page.fill(Qt::white);
      QPainter Painter(&Page);
      Doc->drawContents(&Painter);
      Painter.end();
      const std::filesystem::path Dir = KEPFIND_TEST_PICTURE_DIR;
      EXPECT_TRUE(Page.save(QString::fromStdString((Dir / "CltOutlookPrintDeep.png").string())));
    }
  }

  TCltOutlookPrintJob Job = SampleJob();
  Job.Html = "<html><body>" + MdvBoundRepeat("<p>Some words of a long message.</p>\n", 90000) +
             "<p>The last words.</p></body></html>";
  std::unique_ptr<QTextDocument> Doc(CltOutlookPrintDocument(Job));
  const QString Text = Doc->toPlainText();
  EXPECT_TRUE(Text.contains("Quarterly <plans> & more"));
  EXPECT_TRUE(Text.contains("Some words of a long message."));
  EXPECT_FALSE(Text.contains("The last words"));
  EXPECT_TRUE(Text.endsWith("This message is too long to show whole: only its first 2 MB of 3.2 MB are shown."))
      << Text.right(200).toStdString();
}

// A body printed as its text may hold a word of 300,000 letters, which the page would wrap in
// time in the square of its length: no line of the printed text is longer than the viewers'
// limit, every letter is there, and the notices say why.
TEST_F(CltOutlookUiTest, ABodyPrintedAsTextBreaksItsLongLines) {
  TCltOutlookPrintJob Job = SampleJob();
  const std::string Word(300000, 'Q');
  Job.Html = "<p>Outer words</p><table><tr>" + MdvBoundRepeat("<td colspan=65535>x</td>", 400) + "</tr></table><p>" +
             Word + "</p>";
  std::unique_ptr<QTextDocument> Doc(CltOutlookPrintDocument(Job));
  int Longest = 0;
  for (QTextBlock B = Doc->begin(); B.isValid(); B = B.next()) Longest = std::max(Longest, B.length() - 1);
  EXPECT_LE(Longest, static_cast<int>(MdvInternalLineLimit));
  QString Text = Doc->toPlainText();
  EXPECT_TRUE(Text.contains("This message's layout is too complex to show with its formatting: its text is shown.\n" +
                            QString::fromStdString(MdvLongLinesNotice(MdvInternalLineLimit))))
      << Text.left(600).toStdString();
  Text.remove('\n');
  EXPECT_TRUE(Text.contains(QString::fromStdString(Word)));
  Doc->setPageSize(QSizeF(600, 800));
  EXPECT_GE(Doc->pageCount(), 1);
}

// Ordinary mail prints as before: the body below the heading is the document Qt makes of the
// markup itself.
TEST_F(CltOutlookUiTest, AnOrdinaryHtmlBodyPrintsAsItIs) {
  TCltOutlookPrintJob Job = SampleJob();
  Job.Html = MdvBoundNewsletter();
  std::unique_ptr<QTextDocument> Doc(CltOutlookPrintDocument(Job));
  QTextDocument Same;
  Same.setHtml(QString::fromStdString(Job.Html));
  const QString Text = Doc->toPlainText();
  EXPECT_TRUE(Text.contains("Quarterly <plans> & more"));
  EXPECT_TRUE(Text.endsWith(Same.toPlainText())) << Text.right(200).toStdString();
  EXPECT_FALSE(Text.contains("formatting")) << "no notice";
  EXPECT_EQ(CltPrintTables(Doc->rootFrame()), CltPrintTables(Same.rootFrame()) + 1)
      << "the heading's table and every table of the body";
}

// A message whose only body is rich text prints that body under the heading as the reading
// pane's rich-text viewer shows it (its reader, the byte-order mark and blank lines before
// "{\rtf" skipped, formats, alignment and bullets kept); input that is no RTF prints as its
// text, and a plain-text body still comes first.
TEST_F(CltOutlookUiTest, ARichTextBodyAlonePrintsAsTheReadingPaneShowsIt) {
  const std::string Rtf =
      "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\f0 Hello {\\b bold} world\\par\\qc Centred\\par"
      "\\pard{\\pntext\\'B7\\tab}{\\*\\pn\\pnlvlblt{\\pntxtb\\'B7}}Point\\par}";
  struct Case {
    std::string Rtf;
    const char* Text;
    const char* Body;  // what follows the heading
    bool Rich;         // "bold" is bold, "Centred" centred, "Point" bulleted
    const char* Why;
  };
  const Case Cases[] = {
      {Rtf, "", "Hello bold world\nCentred\nPoint", true, "RTF as it stands"},
      {"\xEF\xBB\xBF\r\n\r\n" + Rtf, "", "Hello bold world\nCentred\nPoint", true,
       "a byte-order mark and blank lines first"},
      {"Just words {\\rtf1 later}", "", "Just words {\\rtf1 later}", false, "no RTF: printed as text"},
      {Rtf, "The text body", "The text body", false, "a plain-text body is printed first"},
  };
  for (const Case& C : Cases) {
    TCltOutlookPrintJob Job = SampleJob();
    Job.Text = C.Text;
    Job.Rtf = C.Rtf;
    std::unique_ptr<QTextDocument> Doc(CltOutlookPrintDocument(Job));
    const QString Text = Doc->toPlainText();
    EXPECT_TRUE(Text.startsWith("Quarterly <plans> & more")) << C.Why << ": " << Text.toStdString();
    EXPECT_TRUE(Text.endsWith(QString::fromUtf8(C.Body))) << C.Why << ": " << Text.toStdString();
    if (!C.Rich) continue;
    const QTextCursor Bold = Doc->find("bold");
    ASSERT_FALSE(Bold.isNull()) << C.Why;
    EXPECT_EQ(Bold.charFormat().fontWeight(), QFont::Bold) << C.Why;
    EXPECT_NE(Doc->find("Hello").charFormat().fontWeight(), QFont::Bold) << C.Why;
    EXPECT_TRUE(Doc->find("Centred").block().blockFormat().alignment() & Qt::AlignHCenter) << C.Why;
    EXPECT_NE(Doc->find("Point").block().textList(), nullptr) << C.Why;
  }

  // The printer gets the body too; a picture of the page for the reviewer.
  TCltOutlookPrintJob Job = SampleJob();
  Job.Text.clear();
  Job.Rtf = Rtf;
  const std::filesystem::path Dir = KEPFIND_TEST_PICTURE_DIR;
  const std::filesystem::path Pdf = Dir / "CltOutlookPrintRtf.pdf";
  std::filesystem::remove(Pdf);
  QPrinter Printer(QPrinter::HighResolution);
  Printer.setOutputFormat(QPrinter::PdfFormat);
  Printer.setOutputFileName(QString::fromStdString(Pdf.string()));
  CltOutlookPrintTo(Job, Printer);
  EXPECT_GT(std::filesystem::file_size(Pdf), 0u);
  std::unique_ptr<QTextDocument> Doc(CltOutlookPrintDocument(Job));
  Doc->setTextWidth(600);
  QImage Page(600, int(Doc->size().height()) + 20, QImage::Format_ARGB32);
  Page.fill(Qt::white);
  QPainter Painter(&Page);
  Doc->drawContents(&Painter);
  Painter.end();
  EXPECT_TRUE(Page.save(QString::fromStdString((Dir / "CltOutlookPrintRtf.png").string())));
}

}  // namespace
