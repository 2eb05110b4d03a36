#include <gtest/gtest.h>

#include <QBuffer>
#include <QAbstractTextDocumentLayout>
#include <QClipboard>
#include <QFontMetricsF>
#include <QMimeData>
#include <QScrollBar>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTextBlock>
#include <QTextFragment>
#include <QTextFrame>
#include <QTextTable>
#include <QTextLayout>
#include <QVBoxLayout>

#include "Lum/LumDialogScript.h"
#include "Mdv/MdvViewer.h"
#include "ZuW/MdvHtmlBound.h"
#include "Mdv/MdvViewerPBear.h"
#include "Zu/ZuConfiguration.h"
#include "ZuC/Ui/CltStatusBar.h"
#include "tests/Lum/Ui/LumUiTestEnv.h"
#include "tests/ZuW/MdvHtmlBoundSamples.h"
#include "tests/Mdv/MdvLocalFiles.h"
#include "tests/Mdv/MdvLoopbackServer.h"
#include "tests/Mdv/MdvTestSupport.h"
#include "tests/Support/KfTestEnv.h"

namespace {

// A viewer inside a visible window of a fixed size, so positions and pictures are stable.
template <typename TViewer>
struct THost {
  template <typename... A>
  explicit THost(A&&... Args) : Window(new QWidget) {
    Window->resize(520, 300);
    auto* Layout = new QVBoxLayout(Window.get());
    Viewer = std::make_unique<TViewer>(Window.get(), std::forward<A>(Args)...);
    Layout->addWidget(Viewer->TabControl());
    Viewer->SetVisible(true);
    Window->show();
    QApplication::processEvents();
  }
  std::unique_ptr<QWidget> Window;
  std::unique_ptr<TViewer> Viewer;
};

}  // namespace

// After a match at P the next search starts at P + the match's length: every adjacent match
// is marked (resuming at P + 2 would skip every other one of a one-letter phrase).
TEST(TMdvViewerText, MarksEveryMatchOfTheSearchText) {
  struct Case {
    const char* Body;
    const char* Phrase;
    std::vector<int> Marked;
    const char* Why;
  };
  const Case Cases[] = {
      {"aaa", "a", {0, 1, 2}, "adjacent one-letter matches"},
      {"aaaa", "aa", {0, 1, 2, 3}, "two-letter matches end to end"},
      {"xAx a", "a", {1, 4}, "case ignored"},
      {"nothing here", "zz", {}, "no match, no mark"},
  };
  for (const Case& C : Cases) {
    THost<TMdvViewerText> H("Text", true);
    H.Viewer->SetSearchText(C.Phrase);
    H.Viewer->Load(MdvStream(C.Body).get(), nullptr);
    EXPECT_EQ(MdvMarkedPositions(H.Viewer->RichEdit()->document()), C.Marked) << C.Why;
    EXPECT_EQ(H.Viewer->HighlightCount(), static_cast<int>(C.Marked.size() / strlen(C.Phrase))) << C.Why;
  }
}

// A plain-text body of 32 MB held the window for half a minute: the viewer shows its first part
// with the notice below it, after a blank line, and what it shows ends with a whole line.
TEST(TMdvViewerText, ShowsTheFirstPartOfAHugeTextWithANotice) {
  THost<TMdvViewerText> H("Text", true);
  std::string Body;
  for (int i = 0; Body.size() < 3 * 1024 * 1024; ++i) Body += "line " + std::to_string(i) + " of a long body\n";
  Body += "the last line\n";
  H.Viewer->Load(MdvStream(Body).get(), nullptr);
  const QString Shown = H.Viewer->RichEdit()->document()->toPlainText();
  EXPECT_FALSE(Shown.contains("the last line"));
  EXPECT_LE(Shown.size(), static_cast<qsizetype>(MdvInternalTextLimit + 200));
  EXPECT_TRUE(Shown.endsWith(" of a long body\n\nThis message is too long to show whole: only its first 2 MB of 3 MB are shown."))
      << Shown.right(200).toStdString();
}

namespace {

// The longest block of a document, and its text without the line breaks between blocks.
size_t MdvLongestBlock(QTextDocument* Doc) {
  size_t Longest = 0;
  for (QTextBlock B = Doc->begin(); B.isValid(); B = B.next())
    Longest = std::max(Longest, static_cast<size_t>(B.length() - 1));
  return Longest;
}

QString MdvWithoutBreaks(QString Text) {
  Text.remove('\r');
  Text.remove('\n');
  return Text;
}

}  // namespace

// A body whose text is one line with no place to break it (base64 or minified data pasted as
// text, a long log line) held every user's window for minutes, in the plain-text and the
// rich-text mode alike: no line reaches the document longer than the limit, every character
// is there, and the notice above the text says why the lines break where they do. Lines
// within the limit show as they are, without a notice.
TEST(TMdvViewerText, BreaksLinesTooLongToLayOutAndKeepsEveryCharacter) {
  const std::string Word(300000, 'Q');
  const std::string AtLimit(MdvInternalLineLimit, 'a');
  std::string Words;
  while (Words.size() < 25000) Words += "lorem ipsum ";
  struct Case {
    const char* Why;
    bool Plain;
    std::string Body;
    std::string Text;  // what the body's text is
    bool Broken;
  };
  const Case Cases[] = {
      {"one line of 300,000 letters", true, Word, Word, true},
      {"a long line among short ones, CRLF", true, "Hello,\r\n" + Word + "\r\nBye\r\n", "Hello," + Word + "Bye", true},
      {"a long line of words", true, Words, Words, true},
      {"a line at the limit", true, AtLimit + "\n" + AtLimit, AtLimit + AtLimit, false},
      {"a rich-text word of 300,000 letters", false, "{\\rtf1\\ansi " + Word + "}", Word, true},
      {"a rich-text paragraph with a long bold run", false,
       "{\\rtf1\\ansi Start {\\b " + Word + "} end\\par next}", "Start " + Word + " endnext", true},
      {"rich text at the limit", false, "{\\rtf1\\ansi " + AtLimit + "\\par " + AtLimit + "}", AtLimit + AtLimit,
       false},
  };
  const QString Notice = QString::fromStdString(MdvLongLinesNotice(MdvInternalLineLimit));
  for (const Case& C : Cases) {
    THost<TMdvViewerText> H(C.Plain ? "Text" : "RichEdit", C.Plain);
    H.Viewer->Load(MdvStream(C.Body).get(), nullptr);
    QTextDocument* Doc = H.Viewer->RichEdit()->document();
    EXPECT_LE(MdvLongestBlock(Doc), MdvInternalLineLimit) << C.Why;
    QString Text = Doc->toPlainText();
    EXPECT_EQ(Text.startsWith(Notice + "\n"), C.Broken) << C.Why << ": " << Text.left(200).toStdString();
    if (C.Broken) Text.remove(0, Notice.size() + 1);
    EXPECT_EQ(MdvWithoutBreaks(Text).toStdString(), C.Text) << C.Why;
  }
  // The bold run broken in two keeps its format on both sides.
  THost<TMdvViewerText> H("RichEdit", false);
  H.Viewer->Load(MdvStream(Cases[5].Body).get(), nullptr);
  QTextDocument* Doc = H.Viewer->RichEdit()->document();
  const QTextBlock Second = Doc->begin().next().next();
  ASSERT_TRUE(Second.isValid());
  EXPECT_TRUE(Second.text().startsWith("QQQ")) << Second.text().left(20).toStdString();
  EXPECT_EQ(Second.begin().fragment().charFormat().fontWeight(), QFont::Bold);
  EXPECT_TRUE(Doc->begin().charFormat().fontItalic() || Doc->begin().begin().fragment().charFormat().fontItalic())
      << "the notice is in italics";
  LumUiSavePicture(H.Window.get(), "MdvLongLine.png");
}

// A rich-text body of 3 MB is cut as a text body is, its notice below what is shown.
TEST(TMdvViewerText, ShowsTheFirstPartOfAHugeRichTextWithANotice) {
  THost<TMdvViewerText> H("RichEdit", false);
  std::string Body = "{\\rtf1\\ansi ";
  for (int i = 0; Body.size() < 3 * 1024 * 1024; ++i) Body += "line " + std::to_string(i) + " of a long body\\par\n";
  Body += "the last line}";
  H.Viewer->Load(MdvStream(Body).get(), nullptr);
  const QString Shown = H.Viewer->RichEdit()->document()->toPlainText();
  EXPECT_FALSE(Shown.contains("the last line"));
  EXPECT_LE(Shown.size(), static_cast<qsizetype>(MdvInternalTextLimit + 200));
  EXPECT_TRUE(Shown.endsWith(" of a long body\n\nThis message is too long to show whole: only its first 2 MB of 2.6 MB are shown."))
      << Shown.right(200).toStdString();
}

// The rich-text document takes a body's paragraphs in as one change: a change for each
// paragraph had the window lay the document out again after each (a body of 100,000
// paragraphs took half a minute).
TEST(TMdvViewerText, TakesARichTextBodyInAsOneChange) {
  THost<TMdvViewerText> H("RichEdit", false);
  std::string Body = "{\\rtf1\\ansi ";
  for (int i = 0; i < 1000; ++i) Body += "paragraph {\\b " + std::to_string(i) + "}\\par\n";
  Body += "}";
  int Changes = 0;
  QObject::connect(H.Viewer->RichEdit()->document(), &QTextDocument::contentsChange, H.Window.get(),
                   [&](int, int, int) { ++Changes; });
  H.Viewer->Load(MdvStream("{\\rtf1\\ansi one {\\b paragraph}}").get(), nullptr);
  const int OneParagraph = Changes;
  Changes = 0;
  H.Viewer->Load(MdvStream(Body).get(), nullptr);
  EXPECT_TRUE(H.Viewer->RichEdit()->toPlainText().endsWith("paragraph 999"));
  EXPECT_EQ(Changes, OneParagraph) << "as many changes as for a body of one paragraph";
}

TEST(TMdvViewerText, ClickedLinkGoesToTheProgramsUrlHandling) {
  TMdvRecordingUrls Urls;
  TCltStatusBar Bar(nullptr);
  THost<TMdvViewerText> H("Text", true);
  H.Viewer->Load(MdvStream("Read https://example.org/page now.\r\nWrite to mailto:ann@example.org").get(), nullptr);
  const QString Text = H.Viewer->RichEdit()->toPlainText();
  ASSERT_EQ(Text, "Read https://example.org/page now.\nWrite to mailto:ann@example.org");
  // Hovering shows the address in the status bar; a click hands it to the desktop.
  QTextCursor C(H.Viewer->RichEdit()->document());
  C.setPosition(Text.indexOf("example") + 1);
  QTest::mouseMove(H.Viewer->RichEdit()->viewport(), H.Viewer->RichEdit()->cursorRect(C).center() + QPoint(3, 0));
  EXPECT_TRUE(MdvWaitFor([&] { return Bar.MessageDisplayText() == "https://example.org/page"; }))
      << Bar.MessageDisplayText();
  MdvClickAt(H.Viewer->RichEdit(), Text.indexOf("example") + 1);
  MdvClickAt(H.Viewer->RichEdit(), Text.indexOf("ann@") + 1);
  MdvClickAt(H.Viewer->RichEdit(), Text.indexOf("now"));  // plain text: nothing
  EXPECT_EQ(Urls.FOpened, (std::vector<std::string>{"https://example.org/page", "mailto:ann@example.org"}));
  LumUiSavePicture(H.Window.get(), "MdvTextViewer.png");
}

// A link to an address written as digits hides where it leads: the text viewers ask before
// they open one, as the HTML viewers do, and only Yes opens it.
TEST(TMdvViewerText, ALinkToALiteralAddressAsksFirst) {
  TMdvRecordingUrls Urls;
  TLumDialogScript Script;
  THost<TMdvViewerText> H("Text", true);
  H.Viewer->Load(MdvStream("Log in at http://192.0.2.7/login today.\r\nNews at https://example.org/news").get(),
                 nullptr);
  const QString Text = H.Viewer->RichEdit()->toPlainText();
  const int Literal = Text.indexOf("192.0") + 1;
  Script.PushMessageAnswer(mrNo);
  MdvClickAt(H.Viewer->RichEdit(), Literal);
  Script.PushMessageAnswer(mrCancel);
  MdvClickAt(H.Viewer->RichEdit(), Literal);
  EXPECT_TRUE(Urls.FOpened.empty()) << "opened without Yes";
  Script.PushMessageAnswer(mrYes);
  MdvClickAt(H.Viewer->RichEdit(), Literal);
  MdvClickAt(H.Viewer->RichEdit(), Text.indexOf("example") + 1);
  ASSERT_EQ(Script.FMessages.size(), 3u) << "a link to a name is not asked about";
  EXPECT_EQ(Script.FMessages[0].Request.Message, "This link can be unsafe, execute anyway?");
  EXPECT_EQ(Urls.FOpened, (std::vector<std::string>{"http://192.0.2.7/login", "https://example.org/news"}));
}

TEST(TMdvViewerText, RichTextModeShowsTheRtfFormats) {
  THost<TMdvViewerText> H("RichEdit", false);
  H.Viewer->Load(MdvStream(R"({\rtf1\ansi{\fonttbl{\f0 Arial;}}{\colortbl;\red200\green0\blue0;})"
                           R"(Dear {\b Ann},\par please {\i read} the {\cf1\ul red note}.\par {\fs36 Big}})")
                     .get(),
                 nullptr);
  QTextDocument* Doc = H.Viewer->RichEdit()->document();
  EXPECT_EQ(Doc->toPlainText(), "Dear Ann,\nplease read the red note.\nBig");
  const auto FormatAt = [&](const char* Word) {
    QTextCursor C(Doc);
    C.setPosition(Doc->toPlainText().indexOf(Word) + 1);
    return C.charFormat();
  };
  EXPECT_EQ(FormatAt("Ann").fontWeight(), QFont::Bold);
  EXPECT_NE(FormatAt("Dear").fontWeight(), QFont::Bold);
  EXPECT_TRUE(FormatAt("read").fontItalic());
  EXPECT_TRUE(FormatAt("red").fontUnderline());
  EXPECT_EQ(FormatAt("red").foreground().color(), QColor(200, 0, 0));
  EXPECT_EQ(FormatAt("Big").fontPointSize(), 18.0);
  LumUiSavePicture(H.Window.get(), "MdvRtfViewer.png");
}

TEST(TMdvViewerText, RichTextThatIsNoRtfShowsAsText) {
  THost<TMdvViewerText> H("RichEdit", false);
  H.Viewer->Load(MdvStream("not {\\b rtf} at all").get(), nullptr);
  EXPECT_EQ(H.Viewer->RichEdit()->toPlainText(), "not {\\b rtf} at all");
}

TEST(TMdvViewerText, SpaceDoesNotScroll) {
  THost<TMdvViewerText> H("Text", true);
  std::string Long;
  for (int I = 0; I < 200; ++I) Long += "line " + std::to_string(I) + "\n";
  H.Viewer->Load(MdvStream(Long).get(), nullptr);
  QApplication::processEvents();
  QScrollBar* Bar = H.Viewer->RichEdit()->verticalScrollBar();
  ASSERT_GT(Bar->maximum(), 0);
  QTest::keyClick(H.Viewer->RichEdit(), Qt::Key_Space);
  EXPECT_EQ(Bar->value(), 0);
  QTest::keyClick(H.Viewer->RichEdit(), Qt::Key_PageDown);
  EXPECT_GT(Bar->value(), 0);
}

TEST(TMdvViewerError, ShowsNoticesWithTheirIconAndOpensTheirLinks) {
  TMdvRecordingUrls Urls;
  THost<TMdvViewerError> H("Error");
  struct Case {
    TeMdvIcon Icon;
    bool HasPicture;
  };
  for (const Case& C : {Case{mdvIconInformation, true}, Case{mdvIconWarning, true}, Case{mdvIconNone, false}}) {
    H.Viewer->ShowHtmlError("<B>Notice</B><BR>text", C.Icon);
    EXPECT_EQ(!H.Viewer->Panel()->FImage->pixmap().isNull(), C.HasPicture) << int(C.Icon);
  }
  H.Viewer->ShowHtmlError("<B>Not viewable</B><BR><BR>Click <a href=\"https://example.org/kb\">here</a>.",
                          mdvIconInformation);
  emit H.Viewer->Panel()->FLabel->linkActivated("https://example.org/kb");
  EXPECT_EQ(Urls.FOpened, std::vector<std::string>{"https://example.org/kb"});
  LumUiSavePicture(H.Window.get(), "MdvNotice.png");
  // A right click on the picture reports the place in the panel.
  std::vector<QPoint> Clicks;
  H.Viewer->FOnRightClick = [&](TMdvViewer*, int X, int Y) { Clicks.emplace_back(X, Y); };
  QLabel* Image = H.Viewer->Panel()->FImage;
  QTest::mouseClick(Image, Qt::RightButton, Qt::NoModifier, QPoint(5, 6));
  ASSERT_EQ(Clicks.size(), 1u);
  EXPECT_EQ(Clicks[0], Image->pos() + QPoint(5, 6));
}

// Search marks go on the rendered text only: the markup (a link's address, an image's name)
// that holds the phrase stays as it was, and the link still opens.
TEST(TMdvViewerPBear, MarksTheSearchTextWithoutTouchingTheMarkup) {
  TMdvRecordingUrls Urls;
  THost<TMdvViewerPBear> H("PBear");
  H.Viewer->SetSearchText("font");
  H.Viewer->Load(MdvStream("<html><body><p class=\"font\">A font list: <a href=\"http://example.org/font\">"
                           "fonts</a> <img src=\"font.png\" alt=\"font\"> FONT.</p></body></html>")
                     .get(),
                 nullptr, 65001);
  QTextDocument* Doc = H.Viewer->Control()->document();
  const QString Text = Doc->toPlainText();
  EXPECT_EQ(H.Viewer->HighlightCount(), 3) << Text.toStdString();
  // The link keeps its address and the image its name.
  QString Href, Image;
  for (QTextBlock B = Doc->begin(); B.isValid(); B = B.next())
    for (auto It = B.begin(); !It.atEnd(); ++It) {
      const QTextCharFormat F = It.fragment().charFormat();
      if (F.isAnchor()) Href = F.anchorHref();
      if (F.isImageFormat()) Image = F.toImageFormat().name();
    }
  EXPECT_EQ(Href, "http://example.org/font");
  EXPECT_EQ(Image, "font.png");
  MdvClickAt(H.Viewer->Control(), Text.indexOf("fonts") + 1);
  EXPECT_EQ(Urls.FOpened, std::vector<std::string>{"http://example.org/font"});
  LumUiSavePicture(H.Window.get(), "MdvHtmlSearch.png");
}

TEST(TMdvViewerPBear, OpensLinksAsTheViewerShould) {
  TMdvRecordingUrls Urls;
  TLumDialogScript Script;
  THost<TMdvViewerPBear> H("PBear");
  std::string Html = "<html><body><a name=\"top\"></a>";
  for (int I = 0; I < 100; ++I) Html += "<p>line " + std::to_string(I) + "</p>";
  Html += "<a name=\"end\">end</a></body></html>";
  H.Viewer->Load(MdvStream(Html).get(), nullptr, 65001);
  QApplication::processEvents();
  QScrollBar* Bar = H.Viewer->Control()->verticalScrollBar();
  H.Viewer->HotSpotClick(QUrl("#end"));
  EXPECT_GT(Bar->value(), 0) << "an anchor scrolls to its place";
  H.Viewer->HotSpotClick(QUrl("#TOP"));
  EXPECT_EQ(Bar->value(), 0) << "#top scrolls to the top";
  // A literal address asks first; only Yes opens it.
  Script.PushMessageAnswer(mrNo);
  H.Viewer->HotSpotClick(QUrl("http://192.168.1.1/login"));
  Script.PushMessageAnswer(mrCancel);
  H.Viewer->HotSpotClick(QUrl("http://192.168.1.1/login"));
  Script.PushMessageAnswer(mrYes);
  H.Viewer->HotSpotClick(QUrl("http://192.168.1.1/login"));
  H.Viewer->HotSpotClick(QUrl("https://example.org/"));
  EXPECT_EQ(Script.FMessages.size(), 3u);
  EXPECT_EQ(Urls.FOpened, (std::vector<std::string>{"http://192.168.1.1/login", "https://example.org/"}));
  EXPECT_EQ(H.Viewer->Control()->GetFullURL("page.html"), "page.html") << "no base: unchanged";
  H.Viewer->Load(MdvStream("<html><head><base href=\"http://example.org/dir/\"></head><body>"
                           "<a href=\"page.html\">relative</a></body></html>")
                     .get(),
                 nullptr, 65001);
  EXPECT_EQ(H.Viewer->Control()->GetFullURL("page.html"), "http://example.org/dir/page.html");
  EXPECT_EQ(H.Viewer->Control()->GetFullURL("https://other.org/x"), "https://other.org/x");
  EXPECT_EQ(H.Viewer->Control()->GetFullURL("#part"), "#part");
  H.Viewer->HotSpotClick(QUrl("page.html"));
  EXPECT_EQ(Urls.FOpened.back(), "http://example.org/dir/page.html");
}

// A file link is offered by a form before anything opens; a link to a folder must not open the
// file manager unasked either.
TEST(TMdvViewerPBear, ALinkToAFolderAsksBeforeTheFileManagerOpens) {
  TMdvRecordingUrls Urls;
  TLumDialogScript Script;
  THost<TMdvViewerPBear> H("PBear");
  const std::filesystem::path Folder = KfTestEnv::MakeTempDir("linked folder");
  const QUrl Link = QUrl::fromLocalFile(QString::fromStdString(Folder.string()));
  H.Viewer->Load(MdvStream("<p><a href=\"" + Link.toString(QUrl::FullyEncoded).toStdString() + "\">the folder</a></p>").get(),
                 nullptr, 65001);
  const int At = H.Viewer->Control()->toPlainText().indexOf("folder") + 1;
  Script.PushMessageAnswer(mrNo);
  MdvClickAt(H.Viewer->Control(), At);
  MdvClickAt(H.Viewer->Control(), At);  // nobody answers
  EXPECT_TRUE(Urls.FOpened.empty()) << "the file manager opened unasked";
  Script.PushMessageAnswer(mrYes);
  MdvClickAt(H.Viewer->Control(), At);
  EXPECT_EQ(Script.FMessages.size(), 3u);
  EXPECT_EQ(Urls.FOpened, std::vector<std::string>{Folder.string()});
}

TEST(TMdvViewerPBear, FontSizeSettingSetsTheDefaultSize) {
  THost<TMdvViewerPBear> H("PBear");
  const std::pair<TeZuFontSize, int> Cases[] = {{zuFontSizeSmallest, 8}, {zuFontSizeSmall, 10},
                                                {zuFontSizeAverage, 12}, {zuFontSizeLarge, 14},
                                                {zuFontSizeLargest, 18}};
  for (const auto& [Size, Points] : Cases) {
    H.Viewer->SetFontSize(Size);
    EXPECT_EQ(H.Viewer->Control()->document()->defaultFont().pointSize(), Points) << int(Size);
  }
}

// A local server stands in for a remote image's host: it must see a request only while the
// option allows remote images.
TEST(TMdvViewerPBear, FetchesRemoteImagesOnlyWhenAllowed) {
  for (bool Allowed : {false, true}) {
    TZuConfiguration::Instance().OptionsGetInternetImages().SetAsBoolean(Allowed);
    TZuConfiguration::Instance().Write();
    QTcpServer Server;
    ASSERT_TRUE(Server.listen(QHostAddress::LocalHost));
    std::vector<std::string> Requests;
    QObject::connect(&Server, &QTcpServer::newConnection, [&] {
      QTcpSocket* S = Server.nextPendingConnection();
      QObject::connect(S, &QTcpSocket::readyRead, [S, &Requests] {
        Requests.push_back(S->readAll().toStdString());
        S->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        S->disconnectFromHost();
      });
    });
    THost<TMdvViewerPBear> H("PBear");
    const std::string Url = "http://localhost:" + std::to_string(Server.serverPort()) + "/remote.png";
    H.Viewer->Load(MdvStream("<p>Picture: <img src=\"" + Url + "\"></p>").get(), nullptr, 65001);
    if (Allowed) {
      ASSERT_TRUE(MdvWaitFor([&] { return !Requests.empty(); }));
      EXPECT_NE(Requests[0].find("GET /remote.png"), std::string::npos) << Requests[0];
    } else {
      QTest::qWait(300);
      EXPECT_TRUE(Requests.empty());
      EXPECT_TRUE(H.Viewer->Control()->FRequested.isEmpty());
    }
  }
}

// A remote image loads only while allowed (the option, off by default, or the frame's "Show
// images" for the message); one held back is reported once, so the pane can say so. What
// would not load when allowed (an address written as digits, a style sheet) is no reason to
// offer it.
TEST(TMdvViewerPBear, HoldsRemoteImagesBackAndSaysSo) {
  TMdvLoopbackServer Server;
  ASSERT_TRUE(Server.Listening());
  struct Case {
    std::string Html;
    bool ShowRemote;
    std::vector<std::string> Fetched;
    bool Held;
    const char* Why;
  };
  const std::string Img = "<img src=\"" + Server.Url("/track.png") + "\">";
  const Case Cases[] = {
      {"<p>Hi " + Img + Img + "</p>", false, {}, true, "off by default: held back, said once"},
      {"<p>Hi " + Img + "</p>", true, {"/track.png"}, false, "shown for this message"},
      {"<p style=\"background-image: url('" + Server.Url("/bg.png") + "')\">Hi</p>"
       "<table background=\"" + Server.Url("/cell.png") + "\"><tr><td>cell</td></tr></table>",
       false, {}, true, "a background picture"},
      {"<p>Hi <img src=\"http://192.0.2.7/track.png\"></p>", true, {}, false, "an address written as digits"},
      {"<html><head><link rel=\"stylesheet\" href=\"" + Server.Url("/style.css") +
           "\"></head><body><p>Hi</p></body></html>",
       true, {}, false, "a style sheet"},
      {"<p>Hi <img src=\"cid:none@example.org\"></p>", false, {}, false, "no remote image"},
  };
  for (const Case& C : Cases) {
    THost<TMdvViewerPBear> H("PBear");
    int Reports = 0;
    H.Viewer->FOnRemoteHeldBack = [&](TMdvViewer*) { ++Reports; };
    H.Viewer->FShowRemoteImages = C.ShowRemote;
    Server.FPaths.clear();
    H.Viewer->Load(MdvStream(C.Html).get(), nullptr, 65001);
    H.Window->grab();
    EXPECT_EQ(H.Viewer->RemoteHeldBack(), C.Held) << C.Why;
    EXPECT_EQ(Reports, C.Held ? 1 : 0) << C.Why;
    if (C.Fetched.empty()) {
      EXPECT_TRUE(H.Viewer->Control()->FRequested.isEmpty()) << C.Why;
    } else {
      EXPECT_TRUE(MdvWaitFor([&] { return Server.FPaths.size() >= C.Fetched.size(); })) << C.Why;
      EXPECT_EQ(Server.FPaths, C.Fetched) << C.Why;
    }
  }
}

namespace {

// Shows the page as a person would see and copy it: laid out, drawn, selected and copied to
// the clipboard, whose every format is read (the copy's OpenDocument form asks the document for
// its images again).
void ShowAndCopy(THost<TMdvViewerPBear>& H, const std::string& Html) {
  H.Viewer->Clear();
  H.Viewer->Load(MdvStream(Html).get(), nullptr, 65001);
  H.Window->grab();
  H.Viewer->SelectAll();
  H.Viewer->CopySelectedToClipboard();
  if (const QMimeData* Copied = QApplication::clipboard()->mimeData())
    for (const QString& Format : Copied->formats()) Copied->data(Format);
}

}  // namespace

// A message names local files in every way markup can. The viewer serves only the message's
// own parts: none of the files may be opened, neither by the document's own loader nor by the
// image drawing, which loads a picture by its name when the document has none.
TEST(TMdvViewerPBear, OpensNoLocalFileAMessageNames) {
  TMdvPagesNamingLocalFiles Files(KfTestEnv::MakeTempDir("canary"));
  ASSERT_TRUE(Files.Ready());
  THost<TMdvViewerPBear> H("PBear");
  for (const auto& Page : Files.Pages()) {
    ShowAndCopy(H, Page.Html);
    EXPECT_EQ(Files.Opened(), std::vector<std::string>{}) << Page.Why;
  }
}

// /dev/zero never ends and a FIFO without a writer never answers: reading the one grew the
// process until it died, opening the other would hang the window. Named in each form, both
// are shown at once and never read (the FIFO's writer stands by, so a read would not hang the
// test but be counted; the read limit ends the process on /dev/zero).
TEST(TMdvViewerPBear, ShowsAtOnceWhatNamesDevicesOrFifos) {
  TMdvFifo Fifo(KfTestEnv::MakeTempDir("fifo") / "pipe.png");
  ASSERT_TRUE(Fifo.Made());
  THost<TMdvViewerPBear> H("PBear");
  ShowAndCopy(H, "<p>Fonts and styles are read before the count.</p>");
  TMdvReadLimit Limit(64 << 20);
  for (const std::string& Path : {Fifo.Path().string(), std::string("/dev/zero")}) {
    ShowAndCopy(H, "<html><head><link rel=\"stylesheet\" type=\"text/css\" href=\"" + Path +
                       "\"><style>p { background-image: url(file://" + Path + ") }</style></head><body background=\"" +
                       Path + "\"><p>text <img src=\"file://" + Path + "\"> <img src=\"" + Path + "\"></p></body></html>");
    EXPECT_EQ(Fifo.Opens(), 0) << Path;
  }
  LumUiSavePicture(H.Window.get(), "MdvHtmlDevices.png");
}

namespace {

// A picture of one colour, as the bytes of a PNG file.
QByteArray FilledPng(QSize Size, QColor Color) {
  QImage Image(Size, QImage::Format_RGB32);
  Image.fill(Color);
  QByteArray Png;
  QBuffer Buffer(&Png);
  Buffer.open(QIODevice::WriteOnly);
  Image.save(&Buffer, "PNG");
  return Png;
}

}  // namespace

// What the viewer does not supply leaves the page's look alone: a cell keeps its colour
// under a background it refuses, a refused image draws the missing-image picture in its place,
// and the picture a data: URL carries in the message shows.
TEST(TMdvViewerPBear, RefusedResourcesKeepThePagesLook) {
  const QByteArray Png = FilledPng(QSize(12, 7), QColor(30, 120, 200));
  const std::string Data = "data:image/png;base64," + Png.toBase64().toStdString();
  THost<TMdvViewerPBear> H("PBear");
  H.Viewer->Load(MdvStream("<table><tr><td bgcolor=\"#ff0000\" background=\"nowhere.png\" width=\"160\" height=\"40\">"
                           "cell</td></tr></table><p>missing <img src=\"elsewhere.png\"> data <img src=\"" +
                           Data + "\"></p>")
                     .get(),
                 nullptr, 65001);
  const QImage Drawn = H.Viewer->Control()->viewport()->grab().toImage();
  int Red = 0;
  for (int Y = 0; Y < Drawn.height(); ++Y)
    for (int X = 0; X < Drawn.width(); ++X)
      if (Drawn.pixelColor(X, Y) == QColor(255, 0, 0)) ++Red;
  EXPECT_GT(Red, 2000) << "the cell keeps its colour";
  QTextDocument* Doc = H.Viewer->Control()->document();
  const QImage Missing = Doc->resource(QTextDocument::ImageResource, QUrl("elsewhere.png")).value<QImage>();
  bool Visible = false;
  for (int Y = 0; Y < Missing.height(); ++Y)
    for (int X = 0; X < Missing.width(); ++X) Visible = Visible || Missing.pixelColor(X, Y).alpha() > 0;
  EXPECT_TRUE(Visible) << "a refused image draws the missing-image picture";
  const QImage Carried = Doc->resource(QTextDocument::ImageResource, QUrl(QString::fromStdString(Data))).value<QImage>();
  EXPECT_EQ(Carried.size(), QSize(12, 7));
  LumUiSavePicture(H.Window.get(), "MdvHtmlRefused.png");
}

// A remote image is drawn as missing until it arrives; the picture that arrives then takes
// the missing picture's place.
TEST(TMdvViewerPBear, ARemoteImageThatArrivesReplacesTheMissingPicture) {
  TZuConfiguration::Instance().OptionsGetInternetImages().SetAsBoolean(true);
  TZuConfiguration::Instance().Write();
  const QByteArray Png = FilledPng(QSize(5, 3), QColor(200, 40, 40));
  QTcpServer Server;
  ASSERT_TRUE(Server.listen(QHostAddress::LocalHost));
  QObject::connect(&Server, &QTcpServer::newConnection, [&] {
    QTcpSocket* S = Server.nextPendingConnection();
    QObject::connect(S, &QTcpSocket::readyRead, [S, &Png] {
      S->readAll();
      S->write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: " + QByteArray::number(Png.size()) +
               "\r\nConnection: close\r\n\r\n" + Png);
      S->disconnectFromHost();
    });
  });
  THost<TMdvViewerPBear> H("PBear");
  const QString Url = QString("http://localhost:%1/remote.png").arg(Server.serverPort());
  H.Viewer->Load(MdvStream("<p>Picture: <img src=\"" + Url.toStdString() + "\"></p>").get(), nullptr, 65001);
  QTextDocument* Doc = H.Viewer->Control()->document();
  EXPECT_NE(Doc->resource(QTextDocument::ImageResource, QUrl(Url)).value<QImage>().size(), QSize(5, 3));
  ASSERT_TRUE(MdvWaitFor([&] { return H.Viewer->Control()->FArrived == 1; }));
  EXPECT_EQ(Doc->resource(QTextDocument::ImageResource, QUrl(Url)).value<QImage>().size(), QSize(5, 3));
}

namespace {

// How a word of the shown page was laid out: whether it stayed on one line, the width of its
// block (in a table, the cell's content width) and the word's own width at its font.
struct TMdvWordPlace {
  bool Found = false;
  bool OneLine = false;
  qreal CellWidth = 0;
  qreal WordWidth = 0;
};

TMdvWordPlace PlaceOfWord(QTextDocument* Doc, const QString& Word) {
  TMdvWordPlace P;
  const QTextCursor Hit = Doc->find(Word, 0, QTextDocument::FindCaseSensitively);
  if (Hit.isNull()) return P;
  P.Found = true;
  const QTextBlock Block = Hit.block();
  const QTextLayout* Layout = Block.layout();
  const int First = Hit.selectionStart() - Block.position();
  const int Last = Hit.selectionEnd() - 1 - Block.position();
  P.OneLine = Layout->lineForTextPosition(First).lineNumber() == Layout->lineForTextPosition(Last).lineNumber();
  P.CellWidth = Doc->documentLayout()->blockBoundingRect(Block).width();
  // The cursor's format is that of the word's last letter: bold where the markup says so.
  const QFont Font = Hit.charFormat().font().resolve(Doc->defaultFont());
  P.WordWidth = QFontMetricsF(Font).horizontalAdvance(Word);
  return P;
}

}  // namespace

// Label and value tables (feed notifications, forms, headers of forwarded mail) stay readable:
// no column is squeezed below its longest word, whatever the other columns ask for; a value
// column of 100% still takes the rest of the line, and a word wider than the pane scrolls
// sideways instead of being cut into pieces.
TEST(TMdvViewerPBear, NoTableColumnIsNarrowerThanItsLongestWord) {
  const std::string Long = "Supercalifragilisticexpialidocious" "Supercalifragilisticexpialidocious"
                           "Supercalifragilisticexpialidocious";
  struct Case {
    const char* Picture;
    std::string Html;
    std::vector<QString> Words;
    const char* Rest;  // a word of a column that must still get most of the line; empty: none
    bool WiderThanPane;
    const char* Why;
  };
  const Case Cases[] = {
      {"MdvHtmlTableFeed.png",
       "<table width=\"100%\"><tr><td align=\"right\"><b>Feed:</b></td><td width=\"100%\">"
       "<a href=\"https://example.org/feed\">The weekly notes of a project with a long enough name to wrap</a></td></tr>"
       "<tr><td align=\"right\"><b>Item:</b></td><td width=\"100%\">A new release is out, with a list of the "
       "changes and thanks to everybody who sent a report</td></tr></table>",
       {"Feed:", "Item:"}, "release", false, "a label column beside a 100% value column"},
      {"MdvHtmlTableLongWord.png",
       "<table width=\"100%\"><tr><td width=\"10%\">" + Long + "</td><td width=\"90%\">text beside it</td></tr></table>",
       {QString::fromStdString(Long)}, "", true, "a word wider than the pane in a 10% column"},
      {"MdvHtmlTableOver100.png",
       "<table width=\"100%\"><tr><td width=\"80%\">The first column asks for most of the line</td>"
       "<td width=\"80%\"><b>Subscription:</b></td><td width=\"80%\">Categorisation</td></tr></table>",
       {"Subscription:", "Categorisation"}, "", false, "percentages that sum to 240"},
      {"MdvHtmlTableNested.png",
       "<table width=\"100%\"><tr><td width=\"30%\">Left side of the page</td><td width=\"70%\">"
       "<table width=\"100%\"><tr><td align=\"right\"><b>Author:</b></td><td width=\"100%\">A name and an address "
       "long enough to wrap in the inner table</td></tr></table></td></tr></table>",
       {"Author:"}, "", false, "a label column of a table inside a table"},
  };
  for (const Case& C : Cases) {
    THost<TMdvViewerPBear> H("PBear");
    // The viewer is reused for every message: what it shows after a clear counts.
    H.Viewer->Load(MdvStream("<p>before</p>").get(), nullptr, 65001);
    H.Viewer->Clear();
    H.Viewer->Load(MdvStream(C.Html).get(), nullptr, 65001);
    QApplication::processEvents();
    QTextDocument* Doc = H.Viewer->Control()->document();
    for (const QString& Word : C.Words) {
      const TMdvWordPlace P = PlaceOfWord(Doc, Word);
      ASSERT_TRUE(P.Found) << C.Why;
      EXPECT_TRUE(P.OneLine) << C.Why << ": " << Word.toStdString() << " is broken";
      EXPECT_GE(P.CellWidth + 0.5, P.WordWidth) << C.Why << ": " << Word.toStdString();
    }
    if (*C.Rest) {
      const TMdvWordPlace P = PlaceOfWord(Doc, C.Rest);
      EXPECT_GT(P.CellWidth, H.Viewer->Control()->viewport()->width() * 0.7) << C.Why << ": the value column takes the rest";
    }
    EXPECT_EQ(H.Viewer->Control()->horizontalScrollBar()->maximum() > 0, C.WiderThanPane) << C.Why;
    LumUiSavePicture(H.Window.get(), C.Picture);
  }
}

// Bodies that kept the window's thread in the text document for minutes (25 nested tables),
// overflowed its stack (5,000) or froze it (100,000 nested divisions), and a table whose layout
// took seconds: each shows as its text, the words of every level there, under the notice, and
// the search marks them.
TEST(TMdvViewerPBear, ShowsBodiesTooDeepOrTooComplexAsTheirText) {
  struct Case {
    const char* Why;
    std::string Html;
    const char* Notice;
  };
  const char* const Deep = "This message is nested too deeply to show with its formatting: its text is shown.\n";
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
       "This message's layout is too complex to show with its formatting: its text is shown.\n"},
  };
  THost<TMdvViewerPBear> H("PBear");
  H.Viewer->SetSearchText("deepest");
  for (const Case& C : Cases) {
    H.Viewer->Clear();
    H.Viewer->Load(MdvStream(C.Html).get(), nullptr, 65001);
    H.Window->grab();
    const QString Text = H.Viewer->Control()->toPlainText();
    EXPECT_TRUE(Text.startsWith(C.Notice)) << C.Why << ": " << Text.left(200).toStdString();
    EXPECT_TRUE(Text.contains("Outer words")) << C.Why;
    EXPECT_TRUE(Text.contains("The deepest words")) << C.Why;
    EXPECT_EQ(H.Viewer->HighlightCount(), 1) << C.Why;
  }
}

namespace {

// The places of every table grid in the document.
uint64_t MdvTablePlaces(QTextFrame* Frame) {
  uint64_t N = 0;
  for (QTextFrame* Child : Frame->childFrames()) {
    if (auto* Table = qobject_cast<QTextTable*>(Child)) N += uint64_t(Table->rows()) * uint64_t(Table->columns());
    N += MdvTablePlaces(Child);
  }
  return N;
}

}  // namespace

// Tables whose spans make a grid of billions of places in a few bytes (a 1.5 KB message froze
// the window and asked for gigabytes): the viewer shows their text under the notice, and the
// document holds no grid; a table with ordinary spans shows as a table. The walk counts at
// least the grid Qt makes.
TEST(TMdvViewerPBear, ShowsTablesOfHugeSpansAsTheirText) {
  const std::string Huge5x5 =
      "<table>" +
      MdvBoundRepeat("<tr>" + MdvBoundRepeat("<td colspan=65535 rowspan=65535>cell</td>", 5) + "</tr>", 5) +
      "</table><p>The last words</p>";
  const std::string Wide = "<table><tr>" + MdvBoundRepeat("<td colspan=65535>cell</td>", 400) + "</tr></table>" +
                           "<p>The last words</p>";
  THost<TMdvViewerPBear> H("PBear");
  for (const std::string& Html : {Huge5x5, Wide}) {
    H.Viewer->Clear();
    H.Viewer->Load(MdvStream(Html).get(), nullptr, 65001);
    QTextDocument* Doc = H.Viewer->Control()->document();
    EXPECT_EQ(MdvTablePlaces(Doc->rootFrame()), 0u);
    const QString Text = Doc->toPlainText();
    EXPECT_TRUE(Text.startsWith("This message's layout is too complex to show with its formatting: its text is shown."))
        << Text.left(200).toStdString();
    EXPECT_TRUE(Text.contains("The last words"));
  }
  LumUiSavePicture(H.Window.get(), "MdvHugeSpans.png");

  const char* const Ordinary[] = {
      "<table><tr><th colspan=3>Head<tr><td>a<td>b<td>c</table>",
      "<table><tr><td rowspan=5 colspan=3>a</td></tr><tr><td>b</table>",
      "<table><tr><td rowspan=100>a<td>b<tr><td>c</table>",
      "<table><tr><td colspan=\"&#49;000\">a<tr><td>b<tr><td>c</table>",
      "<table><tr><td colspan=1000/><td>x</td></tr></table>",
      "<td colspan=7>x",
  };
  for (const char* Html : Ordinary) {
    H.Viewer->Clear();
    H.Viewer->Load(MdvStream(Html).get(), nullptr, 65001);
    const uint64_t Places = MdvTablePlaces(H.Viewer->Control()->document()->rootFrame());
    EXPECT_GT(Places, 0u) << Html;
    EXPECT_GE(MdvFitHtml(Html, MdvInternalHtmlLimits).TableCells, Places) << Html;
  }
}

// 3 MB of HTML: the first 2 MB show, the notice after them says so.
TEST(TMdvViewerPBear, ShowsTheFirstPartOfAHugeBodyWithANotice) {
  THost<TMdvViewerPBear> H("PBear");
  const std::string Html = "<html><body>" + MdvBoundRepeat("<p>Some words of a long message.</p>\n", 90000) +
                           "<p>The last words.</p></body></html>";
  H.Viewer->Load(MdvStream(Html).get(), nullptr, 65001);
  H.Window->grab();
  const QString Text = H.Viewer->Control()->toPlainText();
  EXPECT_TRUE(Text.startsWith("Some words of a long message.")) << Text.left(200).toStdString();
  EXPECT_FALSE(Text.contains("The last words"));
  EXPECT_TRUE(Text.endsWith("This message is too long to show whole: only its first 2 MB of 3.2 MB are shown."))
      << Text.right(200).toStdString();
}

// Ordinary mail is not touched: the document is the one Qt makes of the body itself.
TEST(TMdvViewerPBear, ShowsANewsletterAsItIs) {
  THost<TMdvViewerPBear> H("PBear");
  const std::string Html = MdvBoundNewsletter();
  H.Viewer->Load(MdvStream(Html).get(), nullptr, 65001);
  QTextDocument Same;
  Same.setDefaultFont(H.Viewer->Control()->document()->defaultFont());
  Same.setHtml(QString::fromStdString(Html));
  EXPECT_EQ(H.Viewer->Control()->toHtml(), Same.toHtml());
  EXPECT_TRUE(H.Viewer->Control()->toPlainText().contains("Article 19"));
}
