#include <QTcpServer>
#include <QTcpSocket>
#include <QContextMenuEvent>
#include <QPushButton>
#include <QWebEngineFindTextResult>
#include <QWebEngineView>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "Lum/LumDialogScript.h"
#include "Lum/LumEnvironment.h"
#include "ZuW/MdvHtmlBound.h"
#include "Mdv/MdvViewerPBear.h"
#include "Mdv/Web/IeContext.h"
#include "Mdv/Web/MdvViewerIe.h"
#include "ZuC/Ui/CltStatusBar.h"
#include "tests/Mdv/MdvLoopbackServer.h"
#include "tests/ZuW/MdvHtmlBoundSamples.h"
#include "tests/Mdv/MdvPaneFixture.h"

namespace {

// The web viewer in the reading pane over the test Maildir.
class TMdvWebTest : public TMdvPaneTest {
 protected:
  void SetUp() override {
    TMdvPaneTest::SetUp();
    InitializeMdvWeb();
    TZuConfiguration::Instance().OptionsHtmlViewer().SetAsInteger(0);
    TZuConfiguration::Instance().Write();
  }
  void TearDown() override {
    TIeDocHost::SetNavigateUrl(nullptr);
    TMdvPaneTest::TearDown();
    TFramePreview::SetWebViewerFactory(nullptr);
    TIeContext::FreeInstance();
  }
  TMdvViewerIe* Viewer() { return dynamic_cast<TMdvViewerIe*>(Frame().IeViewer()); }
  // Shows the message and waits until its page has loaded.
  bool ShowAndLoad(TSummary& S, TeCltRefresh Refresh = cltImmediateRefresh) {
    const int Before = Viewer() ? Viewer()->FLoads : 0;
    Show(S, Refresh);
    return Viewer() && MdvWaitFor([&] { return Viewer()->FLoads > Before; });
  }
  QString PageText() {
    QString Text;
    bool Done = false;
    Viewer()->View()->page()->toPlainText([&](const QString& T) {
      Text = T;
      Done = true;
    });
    MdvWaitFor([&] { return Done; });
    return Text;
  }
};

}  // namespace

TEST_F(TMdvWebTest, ShowsTheBodyAndItsCidPictureThroughTheMessageScheme) {
  MakeStore({{TMapiTestStore::UniqueName(1), HtmlMessage()}});
  MakePane();
  TSummary& S = Summary("Picture");
  ASSERT_TRUE(ShowAndLoad(S));
  EXPECT_EQ(Pane->GetViewerDescription(), "HTML");
  EXPECT_EQ(Frame().ActiveViewer(), Frame().IeViewer());
  EXPECT_TRUE(PageText().contains("Our font of the month")) << PageText().toStdString();
  EXPECT_EQ(Viewer()->Handler()->FBodyRequests, 1);
  EXPECT_GE(Viewer()->Handler()->FPartRequests, 1) << "the cid: picture came from its part";
  // The picture the body showed is no attachment; the one it did not show is.
  EXPECT_TRUE(MdvWaitFor([&] { return Frame().HeaderText("Attached") == "unused.png"; }))
      << Frame().HeaderText("Attached").toStdString();
  QTest::qWait(500);  // the engine paints a moment after the load
  LumUiSavePicture(Host.get(), "MdvWebViewer.png");
  // A reload of the page asks for the body again and gets it whole, from its start.
  const int Loads = Viewer()->FLoads;
  Viewer()->View()->reload();
  ASSERT_TRUE(MdvWaitFor([&] { return Viewer()->FLoads > Loads; }));
  EXPECT_EQ(Viewer()->Handler()->FBodyRequests, 2);
  EXPECT_TRUE(PageText().contains("Our font of the month")) << PageText().toStdString();
  // So does showing the message again.
  ASSERT_TRUE(ShowAndLoad(S, cltForcedRefresh));
  EXPECT_EQ(Viewer()->Handler()->FBodyRequests, 3);
  EXPECT_TRUE(PageText().contains("Our font of the month")) << PageText().toStdString();
}

TEST_F(TMdvWebTest, RemoteImagesLoadOnlyWhenAllowed) {
  for (bool Allowed : {false, true}) {
    QTcpServer Server;
    ASSERT_TRUE(Server.listen(QHostAddress::LocalHost));
    std::vector<std::string> Requests;
    QObject::connect(&Server, &QTcpServer::newConnection, [&] {
      QTcpSocket* Socket = Server.nextPendingConnection();
      QObject::connect(Socket, &QTcpSocket::readyRead, [Socket, &Requests] {
        Requests.push_back(Socket->readAll().toStdString());
        Socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        Socket->disconnectFromHost();
      });
    });
    const std::string Url = "http://localhost:" + std::to_string(Server.serverPort()) + "/remote.png";
    Tree.AddMessage("", TMapiTestStore::UniqueName(Allowed ? 11 : 10),
                    "From: Ann <ann@example.org>\nTo: Bob <bob@example.org>\nSubject: Remote " +
                        std::string(Allowed ? "on" : "off") +
                        "\nDate: Mon, 12 Jan 2004 10:20:30 +0100\nMIME-Version: 1.0\n"
                        "Content-Type: text/html; charset=utf-8\n\n<p>Picture: <img src=\"" + Url + "\"></p>\n",
                    "S");
    if (!Store) {
      Store = Logon(Tree, "Pane");
      Store->SetStoreId(1);
      MakePane();
    }
    Listed = Ids(Store, Store->FInboxEntryIdString);
    TZuConfiguration::Instance().OptionsGetInternetImages().SetAsBoolean(Allowed);
    TZuConfiguration::Instance().Write();
    ASSERT_TRUE(ShowAndLoad(Summary(Allowed ? "Remote on" : "Remote off")));
    if (Allowed) {
      EXPECT_TRUE(MdvWaitFor([&] { return !Requests.empty(); }));
    } else {
      QTest::qWait(300);
      EXPECT_TRUE(Requests.empty());
      EXPECT_GE(Viewer()->Interceptor()->FBlocked.load(), 1);
    }
  }
}

namespace {

// A body that asks for everything a page can fetch: style sheets (linked and imported), a
// font, a prefetch and a preload, video and audio that play by themselves, a frame, a link's
// ping, and one picture. Only the picture is an image.
std::string MdvWebRemoteEverything(const TMdvLoopbackServer& Server) {
  const auto U = [&](const char* Path) { return Server.Url(Path); };
  return "<html><head><link rel=\"stylesheet\" href=\"" + U("/linked.css") + "\">"
         "<link rel=\"prefetch\" href=\"" + U("/prefetch.html") + "\">"
         "<link rel=\"preconnect\" href=\"" + U("") + "\"><link rel=\"dns-prefetch\" href=\"" + U("") + "\">"
         "<link rel=\"preload\" as=\"style\" href=\"" + U("/preload.css") + "\">"
         "<style>@import url(\"" + U("/imported.css") + "\");"
         "@font-face { font-family: Remote; src: url(\"" + U("/face.woff") + "\"); }"
         "p { font-family: Remote; }</style></head><body><p>The news of the week.</p>"
         "<p><img src=\"" + U("/open.png") + "\" width=\"1\" height=\"1\"></p>"
         "<video src=\"" + U("/clip.mp4") + "\" autoplay muted></video>"
         "<audio src=\"" + U("/sound.mp3") + "\" autoplay></audio>"
         "<iframe src=\"" + U("/frame.html") + "\"></iframe>"
         "<a ping=\"" + U("/ping") + "\" href=\"https://example.org/\">news</a></body></html>";
}

}  // namespace

// Reading a message must not tell its sender: with remote images off (the default) nothing of
// the body reaches the server and the bar says pictures were held back; "Show images" loads
// the message's pictures, and only pictures, nothing else it asks for.
TEST_F(TMdvWebTest, RemoteContentIsOnlyPicturesAndOnlyAfterShowImages) {
  TMdvLoopbackServer Server;
  ASSERT_TRUE(Server.Listening());
  MakeStore({{TMapiTestStore::UniqueName(1),
              "From: Ann <ann@example.org>\nTo: Bob <bob@example.org>\nSubject: Everything\n"
              "Date: Mon, 12 Jan 2004 10:20:30 +0100\nMIME-Version: 1.0\nContent-Type: text/html; charset=utf-8\n\n" +
                  MdvWebRemoteEverything(Server) + "\n"},
             {TMapiTestStore::UniqueName(2), HtmlMessage()}});
  MakePane();
  TSummary& Everything = Summary("Everything");
  ASSERT_TRUE(ShowAndLoad(Everything));
  EXPECT_GE(Viewer()->Interceptor()->FHeldBack.load(), 1);
  EXPECT_TRUE(Frame().RemoteBarShown());
  EXPECT_TRUE(Server.FPaths.empty()) << testing::PrintToString(Server.FPaths);
  EXPECT_EQ(Server.FConnections, 0) << "nothing may reach the sender's server";
  // A body with no remote picture has no bar.
  ASSERT_TRUE(ShowAndLoad(Summary("Picture")));
  EXPECT_FALSE(Frame().RemoteBarShown());
  ASSERT_TRUE(ShowAndLoad(Everything));
  ASSERT_TRUE(MdvWaitFor([&] { return Frame().RemoteBarShown(); }));
  const int Loads = Viewer()->FLoads;
  QTest::mouseClick(Frame().ButtonShowImages, Qt::LeftButton);
  ASSERT_TRUE(MdvWaitFor([&] { return Viewer()->FLoads > Loads && !Server.FPaths.empty(); }));
  EXPECT_EQ(Server.FPaths, std::vector<std::string>{"/open.png"}) << "only the picture";
  EXPECT_FALSE(Frame().RemoteBarShown());
  EXPECT_EQ(Viewer()->Interceptor()->FHeldBack.load(), 0);
}

// Moves the mouse over P until the page says that the link to Url is under it. The page reports
// its load before its renderer can always take a pointer event, and under load a single move or
// click can land on nothing: the hover tells when a click at P reaches the link.
static bool MdvWebHoverUntilLink(QWebEngineView* View, QPoint P, const QString& Url) {
  QString Hovered;
  const QMetaObject::Connection C = QObject::connect(
      View->page(), &QWebEnginePage::linkHovered, [&](const QString& U) { Hovered = U; });
  int Turn = 0;
  const bool Found = MdvWaitFor([&] {
    if (Hovered == Url) return true;
    // A move to where the mouse already is sends nothing: step by a pixel each time.
    if (++Turn % 20 == 1) QTest::mouseMove(View->focusProxy(), P + QPoint((Turn / 20) % 2, 0));
    return false;
  });
  QObject::disconnect(C);
  return Found;
}

// A link that asks for a new window (target="_blank") goes where every other link goes:
// through the unsafe-link question to the navigation handler; the pane stays.
TEST_F(TMdvWebTest, ALinkForANewWindowGoesToTheNavigationHandler) {
  std::vector<std::u16string> Navigated;
  TIeDocHost::SetNavigateUrl([&](const std::u16string& Url) { Navigated.push_back(Url); });
  TLumDialogScript Script;
  const char* const Style = "style=\"display:block;width:100%;height:120px;background:#cde\"";
  MakeStore({{TMapiTestStore::UniqueName(1),
              std::string("From: Ann <ann@example.org>\nTo: Bob <bob@example.org>\nSubject: Blank\n"
                          "Date: Mon, 12 Jan 2004 10:20:30 +0100\nMIME-Version: 1.0\n"
                          "Content-Type: text/html; charset=utf-8\n\n<body style=\"margin:0\">"
                          "<a href=\"https://example.org/offer\" target=\"_blank\" ") +
                  Style + ">the offer</a><a href=\"http://192.0.2.7/login\" target=\"_blank\" " + Style +
                  ">log in</a></body>\n"}});
  MakePane();
  ASSERT_TRUE(ShowAndLoad(Summary("Blank")));
  QWidget* Target = Viewer()->View()->focusProxy();
  ASSERT_NE(Target, nullptr);
  ASSERT_TRUE(MdvWebHoverUntilLink(Viewer()->View(), QPoint(40, 40), "https://example.org/offer"));
  QTest::mouseClick(Target, Qt::LeftButton, Qt::NoModifier, QPoint(40, 40));
  ASSERT_TRUE(MdvWaitFor([&] { return !Navigated.empty(); }));
  EXPECT_EQ(Navigated, std::vector<std::u16string>{u"https://example.org/offer"});
  // The literal address is asked about: No opens nothing, Yes opens it.
  Script.PushMessageAnswer(mrNo);
  ASSERT_TRUE(MdvWebHoverUntilLink(Viewer()->View(), QPoint(40, 160), "http://192.0.2.7/login"));
  QTest::mouseClick(Target, Qt::LeftButton, Qt::NoModifier, QPoint(40, 160));
  ASSERT_TRUE(MdvWaitFor([&] { return Script.FMessages.size() == 1; }));
  Script.PushMessageAnswer(mrYes);
  QTest::mouseClick(Target, Qt::LeftButton, Qt::NoModifier, QPoint(40, 160));
  ASSERT_TRUE(MdvWaitFor([&] { return Navigated.size() == 2; }));
  EXPECT_EQ(Navigated[1], u"http://192.0.2.7/login");
  EXPECT_EQ(Script.FMessages.size(), 2u);
  EXPECT_EQ(Viewer()->View()->url().toString(), "vnd.morva.msg:") << "the pane never navigates";
}

TEST_F(TMdvWebTest, AClickedLinkGoesToTheNavigationHandlerAndThePaneStays) {
  std::vector<std::u16string> Navigated;
  TIeDocHost::SetNavigateUrl([&](const std::u16string& Url) { Navigated.push_back(Url); });
  MakeStore({{TMapiTestStore::UniqueName(1),
              "From: Ann <ann@example.org>\nTo: Bob <bob@example.org>\nSubject: Link\n"
              "Date: Mon, 12 Jan 2004 10:20:30 +0100\nMIME-Version: 1.0\nContent-Type: text/html; charset=utf-8\n\n"
              "<body style=\"margin:0\"><a href=\"https://example.org/news\" style=\"display:block;width:100%;"
              "height:300px;background:#cde\">the news</a></body>\n"}});
  MakePane();
  ASSERT_TRUE(ShowAndLoad(Summary("Link")));
  QWidget* Target = Viewer()->View()->focusProxy();
  ASSERT_NE(Target, nullptr);
  // Hovering shows the address in the status bar.
  TCltStatusBar Bar(nullptr);
  QTest::mouseMove(Target, QPoint(40, 40));
  EXPECT_TRUE(MdvWaitFor([&] { return Bar.MessageDisplayText() == "https://example.org/news"; }))
      << Bar.MessageDisplayText();
  QTest::mouseClick(Target, Qt::LeftButton, Qt::NoModifier, QPoint(40, 40));
  ASSERT_TRUE(MdvWaitFor([&] { return !Navigated.empty(); }));
  EXPECT_EQ(Navigated[0], u"https://example.org/news");
  QTest::qWait(200);
  EXPECT_EQ(Viewer()->View()->url().toString(), "vnd.morva.msg:") << "the pane never navigates";
  EXPECT_TRUE(PageText().contains("the news"));
}

TEST_F(TMdvWebTest, MarksTheSearchPhraseAndGivesTheRightClickToThePane) {
  MakeStore({{TMapiTestStore::UniqueName(1), HtmlMessage()}});
  MakePane();
  Source.Phrase = "font*";
  int Matches = -1;
  InitializeMdvWeb();
  Show(Summary("Picture"));
  ASSERT_NE(Viewer(), nullptr);
  QObject::connect(Viewer()->View()->page(), &QWebEnginePage::findTextFinished,
                   [&](const QWebEngineFindTextResult& R) { Matches = R.numberOfMatches(); });
  ASSERT_TRUE(MdvWaitFor([&] { return Matches >= 0; }));
  EXPECT_EQ(Matches, 2) << "\"font\" and \"fonts\"";
  // The engine's own menu never shows: the item menu of the list opens at the click.
  QWidget* Target = Viewer()->View()->focusProxy();
  ASSERT_NE(Target, nullptr);
  QTest::mousePress(Target, Qt::RightButton, Qt::NoModifier, QPoint(30, 20));
  QTest::mouseRelease(Target, Qt::RightButton, Qt::NoModifier, QPoint(30, 20));
  ASSERT_TRUE(MdvWaitFor([&] { return !Source.Menus.empty(); }));
  const QPoint Global = Viewer()->View()->mapToGlobal(QPoint(30, 20));
  EXPECT_EQ(Source.Menus[0], std::make_pair(Global.x(), Global.y()));
}

TEST_F(TMdvWebTest, TheProgramsStartLeavesHtmlToTheInternalViewerForTheSuperuserAndSaysWhy) {
  // The engine ends a process of the superuser that has its sandbox on: the program must never
  // make a web view for user 0 (this binary turned the sandbox off for its own pages).
  const std::string Why = "Running as root: HTML bodies are shown by the internal viewer";
  struct Case {
    uid_t User;
    bool Web;
  };
  const std::string LogFile = TLumEnvironment::Instance().FLogDataPath + "/Startup.log";
  MakeStore({{TMapiTestStore::UniqueName(1), HtmlMessage()}});
  for (const Case& C : {Case{0, false}, Case{1000, true}}) {
    TFramePreview::SetWebViewerFactory(nullptr);
    std::remove(LogFile.c_str());
    EXPECT_EQ(MdvStartWebViewer(C.User, [](const std::u16string&) {}), C.Web) << C.User;
    MakePane();
    TSummary& S = Summary("Picture");
    if (C.Web) {
      ASSERT_TRUE(ShowAndLoad(S));
      EXPECT_TRUE(PageText().contains("Our font of the month")) << PageText().toStdString();
    } else {
      Show(S);
      EXPECT_EQ(Frame().IeViewer(), nullptr) << "no web view was made";
      ASSERT_NE(Frame().PBearViewer(), nullptr);
      EXPECT_EQ(Frame().ActiveViewer(), Frame().PBearViewer());
    }
    EXPECT_EQ(Pane->GetViewerDescription(), "HTML") << C.User;
    std::ifstream Log(LogFile);
    std::stringstream Text;
    Text << Log.rdbuf();
    EXPECT_EQ(Text.str().find(Why) != std::string::npos, !C.Web) << C.User << ": " << Text.str();
  }
}

TEST_F(TMdvWebTest, ShowsTheBodysLettersWhateverItsCharset) {
  // The store hands the body over in the item's code page (UTF-8 whatever the file's charset
  // was): the page must be read in that, not in the engine's default nor in a meta element's.
  struct Case {
    const char* Subject;
    std::string Part;
  };
  const std::vector<Case> Cases = {
      {"UTF-8", "Content-Type: text/html; charset=utf-8\n\n<p>F\xC3\xB6rvaltnings AB Malm\xC3\xB6</p>\n"},
      {"Latin-1 with meta",
       "Content-Type: text/html; charset=iso-8859-1\n\n<html><head><meta http-equiv=\"Content-Type\" "
       "content=\"text/html; charset=iso-8859-1\"></head>"
       "<body><p>F\xF6rvaltnings AB Malm\xF6</p></body></html>\n"},
  };
  std::map<std::string, std::string> Messages;
  for (size_t I = 0; I < Cases.size(); ++I)
    Messages[TMapiTestStore::UniqueName(static_cast<int>(I) + 1)] =
        std::string("From: Ann <ann@example.org>\nTo: Bob <bob@example.org>\nSubject: ") + Cases[I].Subject +
        "\nDate: Mon, 12 Jan 2004 10:20:30 +0100\nMIME-Version: 1.0\n" + Cases[I].Part;
  MakeStore(Messages);
  MakePane();
  for (const Case& C : Cases) {
    ASSERT_TRUE(ShowAndLoad(Summary(C.Subject))) << C.Subject;
    EXPECT_TRUE(PageText().contains(QString::fromUtf8("F\xC3\xB6rvaltnings AB Malm\xC3\xB6")))
        << C.Subject << ": " << PageText().toStdString();
  }
}

// A 50 MB body grew the renderer past a gigabyte: past 8 MB the page is the body's first part
// with the notice after it.
TEST_F(TMdvWebTest, ShowsTheFirstPartOfAHugeBodyWithANotice) {
  MakeStore({{TMapiTestStore::UniqueName(1),
              "From: Ann <ann@example.org>\nTo: Bob <bob@example.org>\nSubject: Huge\n"
              "Date: Mon, 12 Jan 2004 10:20:30 +0100\nMIME-Version: 1.0\nContent-Type: text/html; charset=utf-8\n\n"
              "<html><body>" +
                  MdvBoundRepeat("<p>Some words of a long message.</p>\n", 250000) +
                  "<p>The last words.</p></body></html>\n"}});
  MakePane();
  const int Before = 0;
  Show(Summary("Huge"));
  ASSERT_NE(Viewer(), nullptr);
  // However busy the machine, the page loads in the end.
  for (int I = 0; I < 60000 && Viewer()->FLoads == Before; ++I) QTest::qWait(10);
  ASSERT_GT(Viewer()->FLoads, Before);
  std::string Served;
  ASSERT_TRUE(TIeContext::Instance().Body(TIeContext::Instance().Generation(), Served));
  EXPECT_LE(Served.size(), MdvWebHtmlLimits.MaxBytes + 200);
  QString Text;
  bool Done = false;
  Viewer()->View()->page()->toPlainText([&](const QString& T) {
    Text = T;
    Done = true;
  });
  for (int I = 0; I < 60000 && !Done; ++I) QTest::qWait(10);
  ASSERT_TRUE(Done);
  EXPECT_TRUE(Text.startsWith("Some words of a long message.")) << Text.left(200).toStdString();
  EXPECT_FALSE(Text.contains("The last words"));
  EXPECT_TRUE(Text.trimmed().endsWith("This message is too long to show whole: only its first 8 MB of 8.8 MB are shown."))
      << Text.right(200).toStdString();
}
