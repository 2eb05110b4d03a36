// The message note editor: the note file's header byte for byte, the order of a first save
// (file first, then catalog and store), a failed write that keeps the text, Delete note and a
// new note after it, the RTF writer read back with the reading pane's reader, and the editor
// in the reading pane.
#include <gtest/gtest.h>

#include <QTextBlock>
#include <QTextList>

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QToolButton>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "Lum/LumDialogScript.h"
#include "Mdv/FramePreview.h"
#include "Zu/ZuConfiguration.h"
#include "Zu/ZuGlobal.h"
#include "ZuD/FrameNoteEditor.h"
#include "ZuD/ZuDNoteDialogs.h"
#include "ZuD/ZuDNoteFile.h"
#include "ZuD/ZuDNoteRtf.h"
#include "ZuS/Srv/TxnData.h"
#include "tests/Lum/Ui/LumUiTestEnv.h"
#include "tests/Mdv/MdvLocalFiles.h"
#include "tests/Support/KfTestEnv.h"

namespace fs = std::filesystem;

namespace {

std::string ReadAll(const fs::path& File) {
  std::ifstream In(File, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
}

// The catalog and store side of a note, as the editor calls it.
struct TRecordedCall {
  std::string What;
  int32_t NoteId;
  bool FileThere;  // the note's file existed when the call came
};

class ZuDNoteEditorTest : public testing::Test {
 protected:
  void SetUp() override {
    InitializeZuGlobal();
    InitializeZuConfiguration();
    FCatalog = KfTestEnv::MakeTempDir("catalog");
    SetZuCatalogPathProvider([this] { return FCatalog.string(); });
    TrZuDNoteServices S;
    S.CatalogAdd = [this](TTxnDataSummary& Row) {
      Calls.push_back({"add", Row.NoteId, fs::exists(MakeMessageNoteFileName(Row.NoteId, ".note"))});
      if (FailAdd) throw ELumException("catalog refused");
    };
    S.CatalogRemove = [this](TTxnDataSummary& Row) {
      Calls.push_back({"remove", Row.NoteId, fs::exists(MakeMessageNoteFileName(Row.NoteId, ".note"))});
    };
    S.StoreNote = [this](TTxnDataSummary&, uint32_t Id) { StoreNotes.push_back(Id); };
    TFrameNoteEditor::SetServices(S);
    Editor = std::make_unique<TFrameNoteEditor>();
    Editor->resize(600, 300);
  }
  void TearDown() override {
    Editor.reset();
    TFrameNoteEditor::SetServices({});
    SetZuCatalogPathProvider(nullptr);
    SetZuRandomSource(nullptr);
    FinalizeZuConfiguration();
    FinalizeZuGlobal();
  }

  void Type(const QString& Text) {
    QTextCursor C = Editor->NoteEdit->textCursor();
    C.movePosition(QTextCursor::End);
    C.insertText(Text);
  }
  fs::path NoteFile(int32_t Id) const { return MakeMessageNoteFileName(Id, ".note"); }

  fs::path FCatalog;
  TTxnDataSummary Row;
  std::vector<TRecordedCall> Calls;
  std::vector<uint32_t> StoreNotes;  // the store's "Note" property as written
  bool FailAdd = false;
  std::unique_ptr<TFrameNoteEditor> Editor;
};

TEST_F(ZuDNoteEditorTest, AFirstSaveWritesTheHeaderByteForByteBeforeTheCatalogListsTheNote) {
  ASSERT_FALSE(Editor->Load(&Row)) << "a message without a note";
  EXPECT_EQ(Editor->BackgroundColor(), QColor(0xFF, 0xFF, 0xCC)) << "NoteBackgroundColor 0xCCFFFF";
  EXPECT_TRUE(Editor->ActionWordWrap->isChecked());
  Type("Call Ann about the {budget} \\ plan");
  ASSERT_TRUE(Editor->IsModified());
  Editor->ExitFrame();

  ASSERT_GE(Row.NoteId, 10000000);
  ASSERT_LE(Row.NoteId, 99999999);
  ASSERT_EQ(Calls.size(), 1u);
  EXPECT_EQ(Calls[0].What, "add");
  EXPECT_EQ(Calls[0].NoteId, Row.NoteId);
  EXPECT_TRUE(Calls[0].FileThere) << "the catalog names the note only once its file is in place";
  EXPECT_EQ(StoreNotes, std::vector<uint32_t>{static_cast<uint32_t>(Row.NoteId)}) << "the store's \"Note\" property";
  EXPECT_FALSE(Editor->IsModified());

  const std::string Bytes = ReadAll(NoteFile(Row.NoteId));
  const std::string Head("\x58\x02\x2C\x01\xFF\xFF\xCC\x00\x01", 9);
  ASSERT_GT(Bytes.size(), 32u);
  EXPECT_EQ(Bytes.substr(0, 9), Head);
  EXPECT_EQ(Bytes.substr(9, 23), std::string(23, '\0'));
  EXPECT_EQ(Bytes.substr(32, 5), "{\\rtf");
  for (const auto& E : fs::directory_iterator(FCatalog / "Notes"))
    EXPECT_EQ(E.path().extension(), ".note") << "no temporary file is left: " << E.path();

  // Loaded again, the text and the header come back; a later save touches neither catalog
  // nor store and keeps the spare bytes.
  TTxnDataSummary Other;
  Editor->Load(&Other);
  ASSERT_TRUE(Editor->Load(&Row));
  EXPECT_EQ(Editor->NoteEdit->toPlainText(), "Call Ann about the {budget} \\ plan");
  Type(" today");
  Editor->ExitFrame();
  EXPECT_EQ(Calls.size(), 1u);
  EXPECT_EQ(ReadAll(NoteFile(Row.NoteId)).substr(0, 32), Bytes.substr(0, 32));
}

TEST_F(ZuDNoteEditorTest, AFailedWriteKeepsTheTextTheMarkAndTheCatalogUntouched) {
  // A plain file where the Notes folder should be: no write can succeed, even as root.
  Editor.reset();
  fs::remove_all(FCatalog / "Notes");
  std::ofstream(FCatalog / "Notes") << "in the way";
  Editor = std::make_unique<TFrameNoteEditor>();
  TLumDialogScript Script;
  Editor->Load(&Row);
  Type("Keep me");
  EXPECT_FALSE(Editor->Save());
  EXPECT_EQ(Editor->NoteEdit->toPlainText(), "Keep me");
  EXPECT_TRUE(Editor->IsModified()) << "the next leave tries again";
  EXPECT_EQ(Row.NoteId, 0) << "the catalog holds no note id";
  EXPECT_TRUE(Calls.empty());
  ASSERT_EQ(Script.Messages().size(), 1u);
  EXPECT_EQ(Script.Messages()[0].Request.Kind, mtError);
  EXPECT_NE(Script.Messages()[0].Request.Message.find("could not be saved"), std::string::npos);
}

TEST_F(ZuDNoteEditorTest, ARefusedFirstListingRemovesTheNewFile) {
  Editor->Load(&Row);
  Type("Refused");
  FailAdd = true;
  EXPECT_ANY_THROW(Editor->Save());
  ASSERT_EQ(Calls.size(), 1u);
  EXPECT_FALSE(fs::exists(NoteFile(Calls[0].NoteId))) << "no file the catalog does not list";
  EXPECT_EQ(Row.NoteId, 0);
  EXPECT_TRUE(Editor->IsModified());
  EXPECT_EQ(Editor->NoteEdit->toPlainText(), "Refused");
}

TEST_F(ZuDNoteEditorTest, DeleteNoteThenANewNoteGivesANewIdEverywhere) {
  // Two different draws in turn: 1 2345678, then 8 7654321.
  std::vector<uint32_t> Draws{0, 2, 3, 4, 5, 6, 7, 8, 7, 7, 6, 5, 4, 3, 2, 1};
  size_t Next = 0;
  SetZuRandomSource([&](uint32_t) { return Draws[Next++ % Draws.size()]; });
  Editor->Load(&Row);
  Type("First");
  Editor->ExitFrame();
  const int32_t First = Row.NoteId;
  ASSERT_EQ(First, 12345678);

  Editor->ActionDelete->trigger();
  EXPECT_FALSE(fs::exists(NoteFile(First)));
  EXPECT_EQ(Row.NoteId, 0) << "the lent row follows the catalog";
  EXPECT_TRUE(Editor->NoteEdit->document()->isEmpty());
  EXPECT_FALSE(Editor->IsModified());

  Type("Second");
  Editor->ExitFrame();
  ASSERT_EQ(Calls.size(), 3u);
  EXPECT_EQ(Calls[1].What, "remove");
  EXPECT_EQ(Calls[1].NoteId, First);
  EXPECT_EQ(Calls[2].What, "add") << "the second note is a new note, listed anew";
  EXPECT_EQ(Row.NoteId, 87654321);
  EXPECT_TRUE(fs::exists(NoteFile(Row.NoteId)));

  // Emptied and left, the note goes from all three places.
  Editor->NoteEdit->clear();
  Editor->ExitFrame();
  EXPECT_FALSE(fs::exists(NoteFile(87654321)));
  ASSERT_EQ(Calls.size(), 4u);
  EXPECT_EQ(Calls[3].What, "remove");
  EXPECT_EQ(Row.NoteId, 0);
  EXPECT_EQ(StoreNotes, (std::vector<uint32_t>{12345678, 0, 87654321, 0})) << "set, cleared, set, cleared";
}

TEST_F(ZuDNoteEditorTest, AnEditorMadeBeforeTheCatalogOpensFindsItsNotesLater) {
  Editor->Load(&Row);
  Type("Made early");
  Editor->ExitFrame();
  const int32_t Id = Row.NoteId;
  ASSERT_NE(Id, 0);
  // The reading pane is built at start-up, before any catalog is open.
  Editor.reset();
  SetZuCatalogPathProvider([] { return std::string(); });
  Editor = std::make_unique<TFrameNoteEditor>();
  SetZuCatalogPathProvider([this] { return FCatalog.string(); });
  EXPECT_TRUE(Editor->Load(&Row)) << "the note of the catalog opened since";
  EXPECT_EQ(Editor->NoteEdit->toPlainText(), "Made early");
}

TEST_F(ZuDNoteEditorTest, CommandStatesFollowTheCaret) {
  Editor->Load(&Row);
  EXPECT_FALSE(Editor->ActionDelete->isEnabled()) << "no text";
  EXPECT_FALSE(Editor->ActionSave->isEnabled()) << "not modified";
  EXPECT_FALSE(Editor->ActionNumBullet->isEnabled());
  Type("a");
  EXPECT_FALSE(Editor->ActionMoveL->isEnabled());
  Editor->ActionMoveR->trigger();
  EXPECT_EQ(Editor->NoteEdit->toPlainText(), "a\t");
  EXPECT_TRUE(Editor->ActionMoveL->isEnabled()) << "a tab before the caret";
  Editor->ActionMoveL->trigger();
  EXPECT_EQ(Editor->NoteEdit->toPlainText(), "a");
  EXPECT_TRUE(Editor->ActionDelete->isEnabled());
  EXPECT_TRUE(Editor->ActionSave->isEnabled());

  Editor->ActionAddDateTimeStamp->trigger();
  const QString Stamp = QApplication::clipboard()->text();
  EXPECT_FALSE(Stamp.isEmpty()) << "the stamp stays on the clipboard";
  EXPECT_EQ(Editor->NoteEdit->toPlainText(), "a" + Stamp) << "and is pasted at the caret";

  Editor->ActionWordWrap->trigger();
  EXPECT_FALSE(TZuConfiguration::Instance().NoteWordWrap().AsBoolean()) << "the default follows at once";
  Editor->ActionWordWrap->trigger();
}

// "Save as" and "Load" ask the dialog service: the note written as RTF reads back with its
// text and bold; a text file loads as plain text; a cancelled dialog changes nothing.
TEST_F(ZuDNoteEditorTest, SaveAsWritesTheNoteAsRtfAndLoadReadsItBack) {
  const fs::path Folder = KfTestEnv::MakeTempDir("files");
  const fs::path Rtf = Folder / "note.rtf";
  Editor->Load(&Row);
  Type("Plain and ");
  QTextCharFormat Bold;
  Bold.setFontWeight(QFont::Bold);
  QTextCursor End = Editor->NoteEdit->textCursor();
  End.movePosition(QTextCursor::End);
  End.insertText("bold", Bold);
  TLumDialogScript Script;
  Script.PushSaveFileAnswer(Rtf.string());
  Editor->ActionSave->trigger();
  ASSERT_EQ(Script.FSaveFiles.size(), 1u);
  EXPECT_EQ(Script.FSaveFiles[0].Title, "Save as");
  EXPECT_EQ(Script.FSaveFiles[0].Filter, "Rich Text Format|*.rtf");
  EXPECT_EQ(ReadAll(Rtf).substr(0, 5), "{\\rtf");
  EXPECT_FALSE(Editor->IsModified());

  Editor->NoteEdit->clear();
  Script.PushOpenFileAnswer(Rtf.string());
  Editor->ActionLoad->trigger();
  ASSERT_EQ(Script.FOpenFiles.size(), 1u);
  EXPECT_EQ(Script.FOpenFiles[0].Title, "Load");
  EXPECT_EQ(Script.FOpenFiles[0].Filter, "Text file|*.txt|Rich Text Format|*.rtf");
  EXPECT_TRUE(Script.FOpenFiles[0].Options.Contains(lumOpenFileMustExist));
  EXPECT_EQ(Editor->NoteEdit->toPlainText(), "Plain and bold");
  QTextCursor C(Editor->NoteEdit->document());
  C.movePosition(QTextCursor::End);
  EXPECT_EQ(C.charFormat().fontWeight(), QFont::Bold) << "the bold word stays bold";
  C.setPosition(2);
  EXPECT_NE(C.charFormat().fontWeight(), QFont::Bold);

  const fs::path Txt = Folder / "plain.txt";
  std::ofstream(Txt, std::ios::binary) << "{not rtf} \xC3\xA9t\xC3\xA9";
  Script.PushOpenFileAnswer(Txt.string());
  Editor->ActionLoad->trigger();
  EXPECT_EQ(Editor->NoteEdit->toPlainText(), QString::fromUtf8("{not rtf} \xC3\xA9t\xC3\xA9"));

  // Cancelled: neither the text nor the file changes.
  Editor->ActionLoad->trigger();
  EXPECT_EQ(Editor->NoteEdit->toPlainText(), QString::fromUtf8("{not rtf} \xC3\xA9t\xC3\xA9"));
  const std::string Saved = ReadAll(Rtf);
  Type("!");
  Editor->ActionSave->trigger();
  EXPECT_EQ(ReadAll(Rtf), Saved);
  EXPECT_TRUE(Editor->IsModified());
  EXPECT_EQ(Script.FSaveFiles.size(), 2u);
}

// "Load" takes a file as RTF by the reading pane's rule: "{\rtf" after a byte-order mark and
// blank lines, as many editors save it; a text file that only mentions "{\rtf" stays text.
TEST_F(ZuDNoteEditorTest, LoadReadsRtfAfterAByteOrderMarkOrBlankLines) {
  const fs::path Folder = KfTestEnv::MakeTempDir("files");
  const std::string Rtf = "{\\rtf1\\ansi Loaded {\\b bold}\\par}";
  struct Case {
    std::string Bytes;
    const char* Shown;
    bool Rich;  // read as RTF: "bold" is bold
    const char* Why;
  };
  const Case Cases[] = {
      {Rtf, "Loaded bold", true, "RTF as it stands"},
      {"\xEF\xBB\xBF" + Rtf, "Loaded bold", true, "a UTF-8 byte-order mark first"},
      {"\n\n  \t" + Rtf, "Loaded bold", true, "blank lines and blanks first"},
      {"\r\n\r\n" + Rtf, "Loaded bold", true, "CR LF line ends first"},
      {"My note: {\\rtf1 is how RTF starts}", "My note: {\\rtf1 is how RTF starts}", false,
       "text that mentions {\\rtf later on"},
  };
  Editor->Load(&Row);
  TLumDialogScript Script;
  int N = 0;
  for (const Case& C : Cases) {
    const fs::path File = Folder / ("note" + std::to_string(++N) + ".rtf");
    std::ofstream(File, std::ios::binary) << C.Bytes;
    Script.PushOpenFileAnswer(File.string());
    Editor->ActionLoad->trigger();
    EXPECT_EQ(Editor->NoteEdit->toPlainText().toStdString(), C.Shown) << C.Why;
    const QTextCursor Bold = Editor->NoteEdit->document()->find("bold");
    EXPECT_EQ(!Bold.isNull() && Bold.charFormat().fontWeight() == QFont::Bold, C.Rich) << C.Why;
  }
}

TEST(ZuDNoteRtfTest, TheWriterReadsBackWithTheReadingPanesReader) {
  struct Case {
    const char* Why;
    std::function<void(QTextCursor&)> Write;
    QString Text;
    std::function<bool(const QTextCharFormat&)> Format;
  };
  const Case Cases[] = {
      {"bold", [](QTextCursor& C) { QTextCharFormat F; F.setFontWeight(QFont::Bold); C.insertText("Bold", F); },
       "Bold", [](const QTextCharFormat& F) { return F.fontWeight() >= QFont::Bold; }},
      {"italic and underline",
       [](QTextCursor& C) { QTextCharFormat F; F.setFontItalic(true); F.setFontUnderline(true); C.insertText("Iu", F); },
       "Iu", [](const QTextCharFormat& F) { return F.fontItalic() && F.fontUnderline(); }},
      {"size and colour",
       [](QTextCursor& C) { QTextCharFormat F; F.setFontPointSize(14); F.setForeground(QColor(200, 10, 20)); C.insertText("Red", F); },
       "Red", [](const QTextCharFormat& F) { return F.fontPointSize() == 14 && F.foreground().color() == QColor(200, 10, 20); }},
      {"RTF's own characters and a tab", [](QTextCursor& C) { C.insertText("a{b}\\c\td"); }, "a{b}\\c\td", nullptr},
      {"beyond ASCII", [](QTextCursor& C) { C.insertText(QString::fromUtf8("Grüße \u20AC \u4E2D")); },
       QString::fromUtf8("Grüße \u20AC \u4E2D"), nullptr},
      {"two paragraphs", [](QTextCursor& C) { C.insertText("one"); C.insertBlock(); C.insertText("two"); }, "one\ntwo", nullptr},
  };
  for (const Case& C : Cases) {
    QTextDocument In;
    QTextCursor Cur(&In);
    C.Write(Cur);
    const std::string Rtf = ZuDNoteDocumentToRtf(In);
    QTextDocument Out;
    ZuDNoteDocumentFromRtf(&Out, Rtf);
    EXPECT_EQ(Out.toPlainText(), C.Text) << C.Why << "\n" << Rtf;
    if (C.Format) {
      QTextCursor R(&Out);
      R.movePosition(QTextCursor::NextCharacter);
      EXPECT_TRUE(C.Format(R.charFormat())) << C.Why << "\n" << Rtf;
    }
  }
}

// A note's paragraph layout survives a save and a reopen: alignment and bullets (written by
// the note's writer, read back by the reading pane's reader), so saving a reopened note again
// loses nothing of it.
TEST(ZuDNoteRtfTest, AlignmentAndBulletsSurviveASaveAndAReopen) {
  QTextDocument In;
  QTextCursor C(&In);
  C.insertText("Title");
  QTextBlockFormat Center;
  Center.setAlignment(Qt::AlignHCenter);
  C.setBlockFormat(Center);
  C.insertBlock();
  QTextBlockFormat Left;
  Left.setAlignment(Qt::AlignLeft);
  C.setBlockFormat(Left);
  QTextListFormat List;
  List.setStyle(QTextListFormat::ListDisc);
  C.createList(List);
  C.insertText("first");
  C.insertBlock();
  C.insertText("second");
  C.insertBlock();
  if (QTextList* L = C.block().textList()) L->remove(C.block());
  QTextBlockFormat Right;
  Right.setAlignment(Qt::AlignRight);
  C.setBlockFormat(Right);
  C.insertText("signed");
  for (int Round = 0; Round < 2; ++Round) {
    const std::string Rtf = ZuDNoteDocumentToRtf(In);
    QTextDocument Out;
    ZuDNoteDocumentFromRtf(&Out, Rtf);
    ASSERT_EQ(Out.blockCount(), 4) << Rtf;
    const QTextBlock B0 = Out.findBlockByNumber(0), B1 = Out.findBlockByNumber(1), B2 = Out.findBlockByNumber(2),
                     B3 = Out.findBlockByNumber(3);
    EXPECT_TRUE(B0.blockFormat().alignment() & Qt::AlignHCenter) << "round " << Round << "\n" << Rtf;
    EXPECT_EQ(B0.textList(), nullptr);
    ASSERT_NE(B1.textList(), nullptr) << Rtf;
    EXPECT_EQ(B1.textList(), B2.textList()) << "one list";
    EXPECT_EQ(B3.textList(), nullptr);
    EXPECT_TRUE(B3.blockFormat().alignment() & Qt::AlignRight) << Rtf;
    EXPECT_EQ(Out.toPlainText(), "Title\nfirst\nsecond\nsigned");
    In.setHtml(Out.toHtml());  // the reopened note is what the next save writes
  }
}

TEST_F(ZuDNoteEditorTest, TheReadingPaneShowsTheEditorForANoteAndDeletesIt) {
  InitializeZuDNoteDialogs();
  Editor->Load(&Row);
  Type("Bring the signed contract to the Monday meeting.");
  Editor->ExitFrame();
  const int32_t Id = Row.NoteId;
  Editor.reset();

  TTxnDataSummary Plain;
  {
    TFramePreview Frame;
    Frame.Initialize();
    Frame.resize(700, 360);
    Frame.show();
    ASSERT_NE(Frame.NoteEditor(), nullptr);
    ASSERT_FALSE(Frame.ButtonNote->isHidden()) << "the note button comes with the editor";
    Frame.Show(nullptr, u"", "<b>Body</b>", mdvIconInformation, &Row);
    QApplication::processEvents();
    EXPECT_TRUE(Frame.IsEditorShown()) << "a message with a note";
    LumUiSavePicture(&Frame, "ReadingPaneNoteEditor.png");
    auto* E = static_cast<TFrameNoteEditor*>(Frame.NoteEditor());
    E->PopupMenu->popup(E->mapToGlobal(QPoint(20, 20)));
    QApplication::processEvents();
    LumUiSavePicture(E->PopupMenu, "NoteEditorMenu.png");
    E->PopupMenu->hide();

    Frame.Show(nullptr, u"", "<b>Body</b>", mdvIconInformation, &Plain);
    EXPECT_FALSE(Frame.IsEditorShown()) << "a message without a note";
    Frame.ButtonNote->click();
    EXPECT_TRUE(Frame.IsEditorShown()) << "the button adds a note";

    // A notice in place of a message hides the note.
    Frame.Show(nullptr, u"", "<b>Body</b>", mdvIconInformation, &Row);
    EXPECT_TRUE(Frame.IsEditorShown());
    Frame.ShowHtmlError("<b>The store is not open</b>", mdvIconWarning);
    EXPECT_FALSE(Frame.IsEditorShown());

    Frame.Show(nullptr, u"", "<b>Body</b>", mdvIconInformation, &Row);
    Frame.ActionDeleteNote->trigger();
    EXPECT_FALSE(Frame.IsEditorShown());
    EXPECT_FALSE(fs::exists(NoteFile(Id)));
    EXPECT_EQ(Row.NoteId, 0);
  }
  FinalizeZuDNoteDialogs();
}

}  // namespace

namespace {

TEST(ZuDNoteFileTest, AFailedRewriteLeavesTheOldNoteWhole) {
  const fs::path Dir = KfTestEnv::MakeTempDir("notes");
  const std::string File = (Dir / "12345678.note").string();
  TNoteProperties P;
  P.Width = 600;
  P.Dummy[22] = 7;
  ASSERT_EQ(MySave(File, "{\\rtf1 old}", P), "");
  // Something in the way of the temporary file: the write fails before the note is touched.
  fs::create_directory(File + ".saving");
  const std::string Error = MySave(File, "{\\rtf1 new}", TNoteProperties());
  EXPECT_NE(Error, "");
  std::string Text;
  TNoteProperties Back;
  ASSERT_TRUE(MyLoad(File, Text, Back));
  EXPECT_EQ(Text, "{\\rtf1 old}");
  EXPECT_EQ(Back.Width, 600);
  EXPECT_EQ(Back.Dummy[22], 7) << "spare bytes are read back as written";
}

}  // namespace

// HTML copied from a message names local files in every way markup can. Pasted (or dropped)
// into a note, none of them may be opened: a note serves no resource, and the document would
// otherwise read them from the disk, and Qt's image drawing loads a picture by its name. Each
// markup is pasted into an empty note (the document is then empty while the markup is parsed)
// and after text, then drawn and copied as a person would.
TEST_F(ZuDNoteEditorTest, PastedMarkupOpensNoLocalFileItNames) {
  TMdvPagesNamingLocalFiles Files(KfTestEnv::MakeTempDir("canary"));
  ASSERT_TRUE(Files.Ready());
  Editor->show();
  for (const auto& C : Files.Pages()) {
    for (const bool AfterText : {false, true}) {
      Editor->NoteEdit->clear();
      if (AfterText) Type("Before ");
      auto* Copied = new QMimeData;
      Copied->setHtml(QString::fromStdString(C.Html));
      QApplication::clipboard()->setMimeData(Copied);
      Editor->ActionPaste->trigger();
      Editor->grab();
      Editor->ActionSelectAll->trigger();
      Editor->ActionCopy->trigger();
      if (const QMimeData* Out = QApplication::clipboard()->mimeData())
        for (const QString& Format : Out->formats()) Out->data(Format);
      EXPECT_EQ(Files.Opened(), std::vector<std::string>{}) << C.Why << (AfterText ? ", after text" : ", alone");
    }
  }
  LumUiSavePicture(Editor.get(), "NotePastedMarkup.png");
}
