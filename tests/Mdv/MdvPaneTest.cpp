/*
 * Runs the reading pane over a small Maildir store and checks what a reader would see: the viewer
 * chosen, the header rows, the notices, the caption and the remote-image bar. A test first fills
 * the store, then makes the pane, then shows summaries, because a summary takes its entry id from
 * the listing that MakeStore leaves behind. Show() hands the row to the pane's Refresh() and runs
 * the event loop, after which the frame can be examined. The window's side is the fixture's
 * Source, which records what the pane asks of it. Configuration and the frame's static hooks are
 * shared by the whole process, so they must not outlive a test.
 */
#include "tests/Mdv/MdvPaneFixture.h"
#include <QAction>
#include <QApplication>
#include <QPushButton>
#include <QTextEdit>
#include "Mdv/FramePreview.h"
#include "tests/Mdv/MdvLoopbackServer.h"

// The sender's row carries the address in brackets while the To row has the name alone, although
// both headers give name and address. The message has no Cc header, which is what the empty row
// stands on.
TEST_F(TMdvPaneTest, ShowsAPlainTextMessageWithItsHeaderRows) {
  MakeStore({{TMapiTestStore::UniqueName(1), PlainMessage}});
  MakePane();
  Show(Summary("Plain hello"));
  EXPECT_EQ(Pane->GetViewerDescription(), "Plain text");
  EXPECT_EQ(Frame().HeaderText("Subject"), "Plain hello");
  EXPECT_EQ(Frame().HeaderText("From"), "Ann Example [ann@example.org]");
  EXPECT_EQ(Frame().HeaderText("To"), "Bob");
  EXPECT_EQ(Frame().HeaderText("Cc"), "") << "an empty row is hidden";
  EXPECT_EQ(Frame().HeaderText("Folder"), "Personal/Inbox");
  // "Sent" shows the delivery time (the newest Received header), not the Date header.
  TLumTimestamp Delivered, Written;
  // Both times go through the same formatting as the row, so the comparison does not depend on the
  // local time zone. They lie two days apart, so their texts differ and the second check would
  // catch the Date header being used.
  Delivered.PutRFC822("Wed, 14 Jan 2004 08:00:00 +0100");
  Written.PutRFC822("Mon, 12 Jan 2004 10:20:30 +0100");
  EXPECT_EQ(Frame().HeaderText("Sent").toStdString(), Delivered.FormatDateTime("ddd ddddd t"));
  EXPECT_NE(Frame().HeaderText("Sent").toStdString(), Written.FormatDateTime("ddd ddddd t"));
  EXPECT_EQ(Frame().TextViewer()->RichEdit()->toPlainText(),
            "Hello Bob,\nthe minutes are at https://example.org/minutes now.\nRegards, Ann\n");
  EXPECT_FALSE(Frame().ButtonAttach->isVisible());
  EXPECT_EQ(Source.Caption, u"Plain hello");
  LumUiSavePicture(Host.get(), "MdvPanePlain.png");
}

// The \par between the two sentences becomes a line break, and the closing one adds no empty line
// to the text.
TEST_F(TMdvPaneTest, ShowsAnRtfBodyWithItsBoldRuns) {
  MakeStore({{TMapiTestStore::UniqueName(1), RtfMessage}});
  MakePane();
  Show(Summary("Rich hello"));
  EXPECT_EQ(Pane->GetViewerDescription(), "Rich text");
  QTextDocument* Doc = Frame().RtfViewer()->RichEdit()->document();
  EXPECT_EQ(Doc->toPlainText(), "Dear Bob,\nthe bold plan is ready.");
  QTextCursor C(Doc);
  // A cursor's charFormat() is that of the character before it, hence the + 1. "plan" starts at
  // index 19 of the text, so position 20 reads the format of its "p". Plain text indexes serve as
  // document positions here because a paragraph break counts as one character in both.
  C.setPosition(Doc->toPlainText().indexOf("plan") + 1);
  EXPECT_EQ(C.charFormat().fontWeight(), QFont::Bold);
  // The same step on unformatted text: "Dear" is at index 0, so position 1 reads the "D". Without
  // this check a document that is bold throughout would pass.
  C.setPosition(Doc->toPlainText().indexOf("Dear") + 1);
  EXPECT_NE(C.charFormat().fontWeight(), QFont::Bold);
  LumUiSavePicture(Host.get(), "MdvPaneRtf.png");
}

// A text/rtf body that began with a blank line showed as its RTF source. Blank lines, blanks
// and a byte-order mark before its "{\rtf" leave it rich text; what does not begin as RTF
// shows as the text it is.
TEST_F(TMdvPaneTest, AnRtfBodyAfterBlankLinesOrAByteOrderMarkShowsAsRichText) {
  const std::string Rtf = "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\f0 Dear Bob,\\par the {\\b bold plan} is ready.\\par}";
  struct Case {
    const char* Subject;
    std::string Body;
    bool Rich;
  };
  // The first six differ only in what stands before the same RTF. The seventh has that RTF too,
  // but after words, so finding "{\rtf" somewhere in the body is not enough to make it rich text.
  const Case Cases[] = {
      {"nothing before", Rtf, true},
      {"a blank line", "\n" + Rtf, true},
      {"CR LF lines", "\r\n\r\n" + Rtf, true},
      {"blanks and a tab", "  \t " + Rtf, true},
      {"a byte-order mark", "\xEF\xBB\xBF" + Rtf, true},
      {"a byte-order mark and lines", "\xEF\xBB\xBF\r\n\n" + Rtf, true},
      {"text before", "Dear Bob, " + Rtf, false},
      {"no RTF at all", "Dear Bob,\nthe plain plan is ready.", false},
  };
  std::map<std::string, std::string> Messages;
  int N = 0;
  // The case's name is the message's subject, which is how Summary() finds its entry in the
  // listing. The names must therefore differ from one another.
  for (const Case& C : Cases)
    Messages[TMapiTestStore::UniqueName(++N)] =
        std::string("From: Ann <ann@example.org>\nTo: Bob <bob@example.org>\nSubject: ") + C.Subject +
        "\nDate: Mon, 12 Jan 2004 10:20:30 +0100\nContent-Type: text/rtf\n\n" + C.Body + "\n";
  MakeStore(Messages);
  MakePane();
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Subject);
    Show(Summary(C.Subject));
    // Plain and rich text viewers both derive from this type, so the cast accepts either; the bold
    // run checked below tells them apart. Another kind of viewer gives null and ends the test with
    // its description.
    auto* Viewer = dynamic_cast<TMdvViewerText*>(Frame().ActiveViewer());
    ASSERT_NE(Viewer, nullptr) << Pane->GetViewerDescription();
    QTextDocument* Doc = Viewer->RichEdit()->document();
    if (!C.Rich) {
      EXPECT_TRUE(Doc->toPlainText().startsWith("Dear Bob,")) << Doc->toPlainText().toStdString();
      // Compares two answers instead of expecting one: "text before" must still show its RTF
      // source, and "no RTF at all" must show none.
      EXPECT_EQ(Doc->toPlainText().contains("{\\rtf1"), C.Body.find("{\\rtf1") != std::string::npos)
          << "shown as the text it is";
      continue;
    }
    EXPECT_EQ(Doc->toPlainText(), "Dear Bob,\nthe bold plan is ready.");
    QTextCursor Cursor(Doc);
    Cursor.setPosition(Doc->toPlainText().indexOf("plan") + 1);
    EXPECT_EQ(Cursor.charFormat().fontWeight(), QFont::Bold);
  }
  Show(Summary("a blank line"));
  LumUiSavePicture(Host.get(), "MdvPaneRtfAfterBlankLine.png");
}

TEST_F(TMdvPaneTest, AnHtmlBodyShowsItsInlinePictureAndOffersTheOtherAttachment) {
  MakeStore({{TMapiTestStore::UniqueName(1), HtmlMessage()}});
  MakePane();
  // The phrase has to be in place before the message is shown, since the highlights counted below
  // come from that one showing.
  Source.Phrase = "font*";
  Show(Summary("Picture"));
  ASSERT_EQ(Pane->GetViewerDescription(), "HTML");
  TMdvViewerPBear* Viewer = Frame().PBearViewer();
  // The document keeps the picture under the address the markup uses, so the cid: URL is the key.
  // The size then tells which part was taken: the shown picture is 24 by 16, the unused one 8 by
  // 8.
  const QVariant Picture =
      Viewer->Control()->document()->resource(QTextDocument::ImageResource, QUrl("cid:pic1@example.org"));
  ASSERT_TRUE(Picture.canConvert<QImage>());
  EXPECT_EQ(Picture.value<QImage>().size(), QSize(24, 16));
  // The picture the body shows is no attachment of the menu; the one it does not show is.
  EXPECT_EQ(Frame().HeaderText("Attached"), "unused.png");
  EXPECT_TRUE(Frame().ButtonAttach->isVisible());
  EXPECT_EQ(Frame().HeaderText("Cc"), "Carol");
  // The Search view's phrase, without its wildcard, is marked in the text: "font", "fonts".
  EXPECT_EQ(Viewer->HighlightCount(), 2);
  LumUiSavePicture(Host.get(), "MdvPaneHtml.png");
}

TEST_F(TMdvPaneTest, ShowsANoticeInPlaceOfMessagesItCannotRead) {
  const std::string Gone = TMapiTestStore::UniqueName(2);
  MakeStore({{TMapiTestStore::UniqueName(1), PlainMessage},
             {Gone, TMapiTestStore::Message("Deleted a moment ago")},
             {TMapiTestStore::UniqueName(3), TMapiTestStore::Message("Junk")}});
  MakePane();
  struct Case {
    // A function instead of a finished row, so that the summary is made when the case's turn comes
    // and can differ in its submitted flag or store id.
    std::function<TSummary&()> Make;
    std::function<void()> Before;
    const char* Starts;
    bool HeaderShown;
    TeMdvIcon Icon;
    const char* Why;
  };
  const Case Cases[] = {
      {[&]() -> TSummary& { return Summary("Plain hello", true); }, [] {},
       "<B>This message cannot be viewed in the Reading Pane</B><BR><BR>This message is waiting to be sent",
       false, mdvIconInformation, "an Outbox message is not read"},
      {[&]() -> TSummary& { return Summary("Plain hello", false, 9); }, [] {},
       "<B>This message is not currently viewable</B>", false, mdvIconInformation, "a store not in the profile"},
      {[&]() -> TSummary& { return Summary("Deleted a moment ago"); },
       [&] {
         // The file is found by the start of its name, because a Maildir name goes on with its
         // flags after the unique part. rfind() with position 0 tests the beginning and nothing
         // else.
         for (const auto& E : std::filesystem::directory_iterator(Tree.Root() / "cur"))
           if (E.path().filename().string().rfind(Gone, 0) == 0) std::filesystem::remove(E.path());
       },
       "<B>This message is not currently viewable</B>", false, mdvIconInformation, "a message deleted meanwhile"},
      {[&]() -> TSummary& { return Summary("Junk"); }, [&] { Source.Folder.IsSpam = true; },
       "<B>Messages from excluded folders cannot be viewed.</B>", true, mdvIconWarning, "a junk-mail folder"},
  };
  // The order of the cases matters: the junk-mail case switches Source.Folder.IsSpam on and
  // nothing in the loop switches it off, so it has to come last.
  for (const Case& C : Cases) {
    // The row is made first and the change comes after it, as when a message disappears while the
    // list still holds its summary.
    TSummary& S = C.Make();
    C.Before();
    Show(S);
    EXPECT_EQ(Pane->GetViewerDescription(), "Error text") << C.Why;
    EXPECT_TRUE(Notice().startsWith(C.Starts)) << C.Why << ": " << Notice().toStdString();
    EXPECT_EQ(Frame().HeaderVisible(), C.HeaderShown) << C.Why;
    EXPECT_EQ(Frame().ErrorViewer()->Icon(), C.Icon) << C.Why;
  }
  // Undoes what the last case left behind, so the next two notices come from the submitted flag
  // and the unknown store, not from the folder.
  Source.Folder.IsSpam = false;
  Show(Summary("Plain hello", true));
  LumUiSavePicture(Host.get(), "MdvPaneNotice.png");
  // The store that is not open says so in place of a MAPI error code.
  Show(Summary("Plain hello", false, 9));
  EXPECT_TRUE(Notice().endsWith("(store not open)")) << Notice().toStdString();
  // With the option on, a junk-mail folder's message shows its body.
  TZuConfiguration::Instance().PreviewSpamItems().SetAsBoolean(true);
  TZuConfiguration::Instance().Write();
  // The same folder state and the same message as in the last case of the loop. The option is the
  // one difference, so the body shown now is its effect.
  Source.Folder.IsSpam = true;
  Show(Summary("Junk"));
  EXPECT_EQ(Pane->GetViewerDescription(), "Plain text");
}

TEST_F(TMdvPaneTest, RereadsOnlyWhenTheMessageChangedOrTheRefreshIsForced) {
  MakeStore({{TMapiTestStore::UniqueName(1), PlainMessage},
             {TMapiTestStore::UniqueName(2), TMapiTestStore::Message("Second")}});
  MakePane();
  // The reference stays good when more summaries are made: the fixture's list holds pointers, so
  // its growth does not move the rows.
  TSummary& First = Summary("Plain hello");
  Show(First);
  ASSERT_NE(Pane->FItem, nullptr);
  // A mark on the item read: a new read has none.
  Pane->FItem->FSubject = u"marked";
  Show(First, cltImmediateRefresh);
  EXPECT_EQ(Pane->FItem->FSubject, u"marked") << "the shown message is not read again";
  Show(First, cltForcedRefresh);
  EXPECT_EQ(Pane->FItem->FSubject, u"Plain hello") << "a forced refresh reads it again";
  Show(Summary("Second"));
  EXPECT_EQ(Frame().HeaderText("Subject"), "Second");
  // No focused message: an empty text viewer, no header, no caption.
  Pane->Refresh(nullptr, nullptr, cltImmediateRefresh, false);
  // With no row there is nothing to read, yet the pane does not keep the earlier message: "Second"
  // was on show just before, and its text, header, caption and item must all be gone.
  EXPECT_EQ(Pane->GetViewerDescription(), "Plain text");
  EXPECT_TRUE(Frame().TextViewer()->RichEdit()->toPlainText().isEmpty());
  EXPECT_FALSE(Frame().HeaderVisible());
  EXPECT_EQ(Source.Caption, u"");
  EXPECT_EQ(Pane->FItem, nullptr);
}

TEST_F(TMdvPaneTest, ALinkClickGoesToTheUrlHandlingAndThePaneStaysOnTheMessage) {
  TMdvRecordingUrls Urls;
  MakeStore({{TMapiTestStore::UniqueName(1), PlainMessage}});
  MakePane();
  TSummary& S = Summary("Plain hello");
  Show(S);
  TMdvRichEdit* Edit = Frame().TextViewer()->RichEdit();
  // The click lands inside the address and not at its start: "example.org" begins at index 38 of
  // the text, so position 40 is hit. The whole URL must still be opened, from its scheme to
  // "/minutes".
  MdvClickAt(Edit, Edit->toPlainText().indexOf("example.org") + 2);
  EXPECT_EQ(Urls.FOpened, std::vector<std::string>{"https://example.org/minutes"});
  // Compares addresses, so it holds only while the pane points at the very row it was given.
  EXPECT_EQ(Pane->FSummary, &S.Row);
  EXPECT_EQ(Frame().HeaderText("Subject"), "Plain hello");
  EXPECT_TRUE(Edit->toPlainText().startsWith("Hello Bob,"));
}

// Reading a message must not tell its sender: its remote pictures stay on their server and a
// bar over the body says so; "Show images" shows that message with them, and only that one.
TEST_F(TMdvPaneTest, RemotePicturesWaitForShowImagesOfTheirMessage) {
  // The server comes first because the message text contains its port, which is known once it
  // listens.
  TMdvLoopbackServer Server;
  ASSERT_TRUE(Server.Listening());
  MakeStore({{TMapiTestStore::UniqueName(1), RemoteImageMessage("Tracked", Server.Url("/open.png"))},
             {TMapiTestStore::UniqueName(2), HtmlMessage()},
             {TMapiTestStore::UniqueName(3), PlainMessage}});
  MakePane();
  TSummary& Tracked = Summary("Tracked");
  // Goes through Frame() at each call, so it counts for the viewer as it is then and not as it was
  // when the lambda was made.
  const auto Requested = [&] { return Frame().PBearViewer()->Control()->FRequested.size(); };
  Show(Tracked);
  ASSERT_EQ(Pane->GetViewerDescription(), "HTML");
  EXPECT_TRUE(Frame().RemoteBarShown());
  EXPECT_TRUE(Frame().LabelRemote->isVisible());
  EXPECT_EQ(Frame().LabelRemote->text(), "Remote images in this message were not downloaded.");
  EXPECT_EQ(Requested(), 0);
  LumUiSavePicture(Host.get(), "MdvPaneRemoteBar.png");
  // Bodies without remote pictures have no bar.
  Show(Summary("Picture"));
  EXPECT_FALSE(Frame().RemoteBarShown()) << "the HTML message's pictures are its own";
  Show(Summary("Plain hello"));
  EXPECT_FALSE(Frame().RemoteBarShown());
  Show(Tracked);
  ASSERT_TRUE(Frame().RemoteBarShown());
  // "Show images": the message again, its picture fetched, the bar gone.
  QTest::mouseClick(Frame().ButtonShowImages, Qt::LeftButton);
  // The click bypasses Show(), so its three rounds of the event loop are repeated here to let the
  // new layout settle.
  for (int I = 0; I < 3; ++I) QApplication::processEvents();
  EXPECT_FALSE(Frame().RemoteBarShown());
  EXPECT_EQ(Frame().HeaderText("Subject"), "Tracked");
  // The picture is fetched asynchronously and the server answers on this same thread, so the test
  // has to wait with the event loop running instead of looking once.
  ASSERT_TRUE(MdvWaitFor([&] { return !Server.FPaths.empty(); }));
  // Comparing the whole list also fails on a second request or on one for another path.
  EXPECT_EQ(Server.FPaths, std::vector<std::string>{"/open.png"});
  // A separate wait, because the server records the path before it writes its answer: a request
  // seen is not yet a picture received.
  EXPECT_TRUE(MdvWaitFor([&] { return Frame().PBearViewer()->Control()->FArrived == 1; }));
  // The same message read again keeps them; another message goes back to the option.
  Show(Tracked, cltForcedRefresh);
  EXPECT_FALSE(Frame().RemoteBarShown());
  EXPECT_EQ(Requested(), 1);
  // Leaving the message ends the permission the button gave. Coming back to it brings the bar
  // again and no request, unlike the forced reread above, which stayed on the message.
  Show(Summary("Plain hello"));
  Show(Tracked);
  EXPECT_TRUE(Frame().RemoteBarShown());
  EXPECT_EQ(Requested(), 0);
}

// A user who chose remote images keeps them: no bar, the picture fetched at once.
TEST_F(TMdvPaneTest, RemotePicturesLoadAtOnceWhileTheOptionIsOn) {
  TMdvLoopbackServer Server;
  ASSERT_TRUE(Server.Listening());
  TZuConfiguration::Instance().OptionsGetInternetImages().SetAsBoolean(true);
  TZuConfiguration::Instance().Write();
  MakeStore({{TMapiTestStore::UniqueName(1), RemoteImageMessage("Tracked", Server.Url("/open.png"))}});
  MakePane();
  Show(Summary("Tracked"));
  EXPECT_FALSE(Frame().RemoteBarShown());
  // Nothing is clicked in this test, so the request can come only from showing the message.
  ASSERT_TRUE(MdvWaitFor([&] { return !Server.FPaths.empty(); }));
  EXPECT_EQ(Server.FPaths, std::vector<std::string>{"/open.png"});
}

TEST_F(TMdvPaneTest, SavesEveryReadMessageAsXmlWhenAsked) {
  MakeStore({{TMapiTestStore::UniqueName(1), PlainMessage}});
  TZuConfiguration::Instance().OptionsAutoSaveAsVobXml().SetAsBoolean(true);
  // The configured name ends in ".txt", while the names expected below end in ".xml": the folder
  // and the stem are kept and the extension is replaced.
  const std::string Txt = (std::filesystem::temp_directory_path() / "Message.txt").string();
  TZuConfiguration::Instance().OptionsFastSaveAsFilename().SetAsString(Txt);
  TZuConfiguration::Instance().Write();
  MakePane();
  Show(Summary("Plain hello"));
  Show(Summary("Plain hello", true));  // a notice counts too
  // Two entries with one name, one for the message and one for the notice. The fake source merely
  // notes the names, so no file is written.
  EXPECT_EQ(Source.XmlFiles, (std::vector<std::string>{
                                 (std::filesystem::temp_directory_path() / "Message.xml").string(),
                                 (std::filesystem::temp_directory_path() / "Message.xml").string()}));
}

TEST_F(TMdvPaneTest, AHiddenPaneReadsOnlyForAnUnconditionalRefresh) {
  MakeStore({{TMapiTestStore::UniqueName(1), PlainMessage}});
  class THidden : public TFakeDockingControl {
   public:
    using TFakeDockingControl::TFakeDockingControl;
    bool IsHiddenOrMinimized() const override { return true; }
  } Hidden(cltPanePreview, cltContentPreview);
  // Made by hand instead of with MakePane(), which would hand over the fixture's own docking
  // control and not the hidden one.
  Pane.reset(static_cast<TCltItemPreview*>(TCltItemPreview::Factory(&Hidden).release()));
  TSummary& S = Summary("Plain hello");
  // Both calls pass the same row and differ in the refresh kind alone. Refresh() is called
  // directly because what counts here is whether an item was read, not how it is laid out.
  Pane->Refresh(nullptr, &S.Row, cltImmediateRefresh, false);
  EXPECT_EQ(Pane->FItem, nullptr);
  Pane->Refresh(nullptr, &S.Row, cltUnconditionalRefresh, false);
  EXPECT_NE(Pane->FItem, nullptr);
}

TEST_F(TMdvPaneTest, InitializeMdvRegistersThePaneAsTheReadingPane) {
  InitializeMdv();
  std::unique_ptr<TCltPreview> Made = TCltPreview::CreatePreview(&Docking);
  auto* Preview = dynamic_cast<TCltItemPreview*>(Made.get());
  ASSERT_NE(Preview, nullptr);
  ASSERT_NE(Preview->Widget(), nullptr);
  EXPECT_EQ(Preview->RefreshDelay(), 300u);
  // The docking control shows the content's widget.
  auto* Owner = dynamic_cast<ICltContentWidget*>(Made.get());
  ASSERT_NE(Owner, nullptr);
  EXPECT_EQ(Owner->ContentWidget(), Preview->Widget());
  // No window of its own: the pane shows once the main window puts it into its dock.
  EXPECT_FALSE(Preview->Widget()->isVisible());
  // Adding the widget to Host's layout makes Host its parent, so it becomes visible when Host is
  // shown and its window() is Host.
  Host->layout()->addWidget(Preview->Widget());
  Host->show();
  EXPECT_TRUE(Preview->Widget()->isVisible());
  EXPECT_EQ(Preview->Widget()->window(), Host.get());
  EXPECT_NE(Preview->TabControl(), nullptr);
  FinalizeMdv();
  // After FinalizeMdv() the factory has nothing registered and gives null, which also shows that
  // the pane made above came from the registration.
  EXPECT_EQ(TCltPreview::CreatePreview(&Docking), nullptr);
  TCltItemPreview::SetSource(&Source);
}

// Every message of the shared corpora, the broken ones among them, shows something and
// never brings the pane down.
TEST_F(TMdvPaneTest, TheCorporasMessagesNeverCrashThePane) {
  int N = 0;
  std::map<std::string, std::string> Files;
  for (const auto& E : std::filesystem::recursive_directory_iterator(KEPFIND_CORPORA)) {
    if (!E.is_regular_file() || E.path().filename() == "README.md") continue;
    // Binary mode keeps the bytes as they are in the file, line ends included, since broken
    // messages are part of what is being tried.
    std::ifstream In(E.path(), std::ios::binary);
    std::stringstream Bytes;
    Bytes << In.rdbuf();
    Files[TMapiTestStore::UniqueName(++N)] = Bytes.str();
  }
  // Guards against an empty or wrong folder, with which the loop below would pass without showing
  // anything.
  ASSERT_GT(N, 20);
  MakeStore(Files);
  MakePane();
  int Shown = 0;
  // The listing is keyed by subject, so messages that share one count once and Shown can be lower
  // than N. Summary() looks up a key that exists, so it adds nothing to the map while the loop
  // walks it.
  for (const auto& [Subject, EntryId] : Listed) {
    Show(Summary(Subject));
    EXPECT_NE(Pane->GetViewerDescription(), "Unknown") << Subject;
    ++Shown;
  }
  EXPECT_GT(Shown, 20);
}

// Rich text made from plain text keeps the rich-text viewer only in the code pages that need
// it (65001 among them); in another page it shows as plain text converted from the RTF.
TEST_F(TMdvPaneTest, RichTextMadeFromTextChoosesItsViewerByTheCodePage) {
  // The \fromtext word marks the RTF as made from plain text. Both messages below carry this same
  // RTF, so the viewer chosen cannot depend on its content.
  const std::string Rtf = "{\\rtf1\\ansi\\fromtext Hello Bob,\\par the plan is ready.\\par}";
  const std::string RtfOnly = "From: Ann <ann@example.org>\nTo: Bob <bob@example.org>\nSubject: Rtf only\n"
                              "Date: Mon, 12 Jan 2004 10:20:30 +0100\nContent-Type: text/rtf\n\n" + Rtf + "\n";
  const std::string WithText =
      "From: Ann <ann@example.org>\nTo: Bob <bob@example.org>\nSubject: Rtf and text\n"
      "Date: Mon, 12 Jan 2004 10:20:30 +0100\nMIME-Version: 1.0\n"
      "Content-Type: multipart/alternative; boundary=\"ALT\"\n\n--ALT\nContent-Type: text/plain; charset=utf-8\n\n"
      "Hello Bob,\nthe plan is ready.\n--ALT\nContent-Type: text/rtf\n\n" + Rtf + "\n--ALT--\n";
  MakeStore({{TMapiTestStore::UniqueName(1), RtfOnly}, {TMapiTestStore::UniqueName(2), WithText}});
  MakePane();
  struct Case {
    const char* Subject;
    const char* Viewer;
    const char* Why;
  };
  const Case Cases[] = {
      {"Rtf only", "Plain text", "no code page of the list (the store gives none)"},
      {"Rtf and text", "Rich text", "code page 65001 is in the list"},
  };
  for (const Case& C : Cases) {
    Show(Summary(C.Subject));
    // Makes sure the body was recognised as made from text. Otherwise the viewer checked next
    // would say nothing about the code page rule.
    ASSERT_TRUE(Pane->FItem && Pane->FItem->GetBody().GetIsRtfFromText()) << C.Why;
    EXPECT_EQ(Pane->GetViewerDescription(), C.Viewer) << C.Why << " (code page " << Pane->FItem->FCodePage << ")";
    TMdvViewerText* Viewer = static_cast<TMdvViewerText*>(Frame().ActiveViewer());
    EXPECT_TRUE(Viewer->RichEdit()->toPlainText().contains("the plan is ready.")) << C.Why;
  }
}

// The header's previous and next buttons run the item commands and follow their enabled state;
// without the commands they stay disabled. The categories button only shows its hint.
TEST_F(TMdvPaneTest, ThePreviousAndNextButtonsRunTheItemCommandsAndFollowTheirState) {
  QAction Prev("Previous Item"), Next("Next Item");
  int PrevRuns = 0, NextRuns = 0;
  QObject::connect(&Prev, &QAction::triggered, [&] { ++PrevRuns; });
  QObject::connect(&Next, &QAction::triggered, [&] { ++NextRuns; });
  // Disabled before the pane exists, so the new pane has to take over the state it finds and not
  // just later changes.
  Next.setEnabled(false);
  TFramePreview::SetNavigationActions([&](bool bNext) { return bNext ? &Next : &Prev; });
  MakeStore({{TMapiTestStore::UniqueName(1), PlainMessage}});
  MakePane();
  Show(Summary("Plain hello"));
  EXPECT_TRUE(Frame().ButtonPrev->isVisible());
  EXPECT_TRUE(Frame().ButtonPrev->isEnabled());
  EXPECT_FALSE(Frame().ButtonNext->isEnabled());
  Frame().ButtonPrev->click();
  EXPECT_EQ(PrevRuns, 1);
  // The message is not shown again after this: the button has to follow the action's change by
  // itself.
  Next.setEnabled(true);
  EXPECT_TRUE(Frame().ButtonNext->isEnabled());
  Frame().ButtonNext->click();
  EXPECT_EQ(NextRuns, 1);
  EXPECT_EQ(Frame().ButtonCategories->toolTip(), "Open categories selection dialog for current message");
  Frame().ButtonCategories->click();  // no handler: nothing happens
  LumUiSavePicture(Host.get(), "MdvPaneButtons.png");
  // The pane goes first, then the hook, and the new pane therefore starts without commands.
  // Clearing the hook also matters beyond this test, because its lambda refers to the two local
  // actions.
  Pane.reset();
  TFramePreview::SetNavigationActions(nullptr);
  MakePane();
  EXPECT_FALSE(Frame().ButtonPrev->isEnabled());
  EXPECT_FALSE(Frame().ButtonNext->isEnabled());
}

// The note editor is one of the pane's tab stops while it is shown: its text edit takes the
// focus (not the buttons before it), and a hidden or disabled editor is no stop.
TEST_F(TMdvPaneTest, TheShownNoteEditorIsATabStopOfThePane) {
  class TNoteEditor : public IMdvNoteEditor {
   public:
    explicit TNoteEditor(QWidget* Parent) : FWidget(new QWidget(Parent)) {
      auto* Layout = new QVBoxLayout(FWidget);
      // The button is placed before the text edit on purpose: focus given to the first child that
      // accepts it would land here, and the check on the focus widget below would fail.
      Layout->addWidget(new QPushButton("Load", FWidget));
      FEdit = new QTextEdit(FWidget);
      Layout->addWidget(FEdit);
    }
    QWidget* Widget() override { return FWidget; }
    bool Load(TTxnDataSummary*) override { return false; }
    void ExitFrame() override {}
    QSize SavedSize() override { return {}; }
    void DeleteNote() override {}
    QWidget* FWidget;
    QTextEdit* FEdit = nullptr;
  };
  // A borrowed pointer: the factory gives the editor itself away and keeps this address for the
  // checks.
  TNoteEditor* Editor = nullptr;
  TFramePreview::SetNoteEditorFactory([&](QWidget* Parent) {
    auto Made = std::make_unique<TNoteEditor>(Parent);
    Editor = Made.get();
    return Made;
  });
  MakeStore({{TMapiTestStore::UniqueName(1), PlainMessage}});
  MakePane();
  // The pane has called the factory by now, as the next line confirms. Clearing it here keeps a
  // lambda that refers to a local variable from staying in the static hook.
  TFramePreview::SetNoteEditorFactory(nullptr);
  ASSERT_NE(Editor, nullptr);
  Show(Summary("Plain hello"));
  // Keyboard focus belongs to the active window, so without this focusWidget() could not be relied
  // on to report the text edit.
  QApplication::setActiveWindow(Host.get());
  EXPECT_FALSE(Pane->CanFocusNoteEditor()) << "hidden";
  Frame().ShowEditor(true);
  QApplication::processEvents();
  EXPECT_TRUE(Pane->CanFocusNoteEditor());
  EXPECT_FALSE(Pane->IsNoteEditorFocused());
  Pane->FocusNoteEditor();
  EXPECT_EQ(QApplication::focusWidget(), Editor->FEdit);
  EXPECT_TRUE(Pane->IsNoteEditorFocused());
  // Disabling the container disables the text edit inside it as well, while the editor stays
  // shown, so this tests the disabled state alone.
  Editor->FWidget->setEnabled(false);
  EXPECT_FALSE(Pane->CanFocusNoteEditor()) << "disabled";
  // Enabled again before hiding, so that the last check depends on the hiding and not on the
  // disabled state.
  Editor->FWidget->setEnabled(true);
  Frame().ShowEditor(false);
  EXPECT_FALSE(Pane->CanFocusNoteEditor()) << "hidden again";
}
