#include <sys/stat.h>

#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QScreen>
#include <QStyle>
#include <QRadioButton>
#include <QTimer>

#include "Lum/LumDialogScript.h"
#include "Lum/LumException.h"
#include "Lum/LumUtils.h"
#include "Mdv/MdvAttach.h"
#include "Mdv/MdvFormAttach.h"
#include "Platform/Mapi/PlatMaildirMessage.h"
#include "Platform/PlatFolders.h"
#include "Zu/ZuUserKeys.h"
#include "Zu/Ui/ZuUiUtils.h"
#include "Zu/ZuUtils.h"
#include "tests/Mdv/MdvLocalFiles.h"
#include "tests/Mdv/MdvPaneFixture.h"
#include "tests/Platform/Mapi/MapiBigMessage.h"

namespace {

std::string Part(const std::string& Name, const std::string& Type, const std::string& Base64) {
  return "--MIX\nContent-Type: " + Type + "; name=\"" + Name + "\"\nContent-Disposition: attachment; filename=\"" +
         Name + "\"\nContent-Transfer-Encoding: base64\n\n" + Base64 + "\n";
}

// "%PDF-1.4 report" and "MZ program" in base 64.
const char* const PdfBase64 = "JVBERi0xLjQgcmVwb3J0";
const char* const ExeBase64 = "TVogcHJvZ3JhbQ==";

std::string AttachmentMessage(const std::string& Subject, const std::vector<std::string>& Parts) {
  std::string M = "From: Ann <ann@example.org>\nTo: Bob <bob@example.org>\nSubject: " + Subject +
                  "\nDate: Mon, 12 Jan 2004 10:20:30 +0100\nMessage-ID: <" + Subject +
                  "@example.org>\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"MIX\"\n\n"
                  "--MIX\nContent-Type: text/plain\n\nSee the attached files.\n";
  for (const std::string& P : Parts) M += P;
  return M + "--MIX--\n";
}

std::string ReadFile(const std::filesystem::path& P) {
  std::ifstream In(P, std::ios::binary);
  std::stringstream S;
  S << In.rdbuf();
  return S.str();
}

class TMdvAttachTest : public TMdvPaneTest {
 protected:
  void SetUp() override {
    TMdvPaneTest::SetUp();
    // exe may not be opened at all, js only saved; everything else is safe.
    TMdvAttach::SetSecurityQuery([](const std::string& E) {
      return E == "exe" ? cltAttachLevel1 : E == "js" ? cltAttachLevel2 : cltAttachSafe;
    });
    TLumUrlServices S;
    S.AssociatedCommand = [](const std::string&, const std::string& Target) {
      return std::vector<std::string>{"viewer", Target};
    };
    S.StartProgram = [this](const std::vector<std::string>& Argv, std::string*) {
      Started.push_back(Argv.back());
      return 4242;
    };
    TLumUrl::SetServices(S);
    // The folder picker answers SaveFolder (none set: cancelled); the save dialog is the
    // dialog service's, answered by each test's script.
    SetDirectoryPicker([this](const std::string&, const std::string&, std::string& Directory, TSelectDirExtOpts) {
      if (SaveFolder.empty()) return false;
      Directory = SaveFolder.string();
      return true;
    });
    Private = TPlatFolders::PrivateTempFolder();
  }
  void TearDown() override {
    TMdvAttach::SetSecurityQuery(nullptr);
    SetDirectoryPicker(nullptr);
    TLumUrl::ResetServices();
    TZuUserKeys::FreeInstance();
    TMdvPaneTest::TearDown();
  }

  // Shows the message and builds its attachment menu.
  QMenu* MenuOf(const std::string& Subject) {
    Show(Summary(Subject));
    Frame().BuildAttachMenu();
    return Frame().FMenuAttach;
  }
  static QAction* Entry(QMenu* Menu, const QString& Prefix) {
    for (QAction* A : Menu->actions())
      if (A->text().startsWith(Prefix)) return A;
    return nullptr;
  }
  static std::vector<std::string> Texts(QMenu* Menu) {
    std::vector<std::string> Out;
    for (QAction* A : Menu->actions())
      Out.push_back(A->isSeparator() ? "-" : A->text().toStdString() + (A->isEnabled() ? "" : " (disabled)"));
    return Out;
  }
  std::vector<std::string> Recorded() {
    std::vector<std::string> Out;
    TZuUserKeys& K = TZuUserKeys::Instance();
    const int N = K.GetNumberOfTempFiles();
    std::string R = K.GetFirstTempFile();
    for (int I = 0; I < N && !R.empty(); ++I, R = K.GetNextTempFile()) Out.push_back(R);
    for (const std::string& P : Out) K.AddTempFile(P);
    return Out;
  }

  std::vector<std::string> Started;
  std::filesystem::path SaveFolder;
  std::filesystem::path Private;
};

}  // namespace

TEST_F(TMdvAttachTest, TheMenuListsTheRealAttachmentsWithTheirSizes) {
  MakeStore({{TMapiTestStore::UniqueName(1),
              AttachmentMessage("Two files", {Part("report.pdf", "application/pdf", PdfBase64),
                                              Part("setup.exe", "application/octet-stream", ExeBase64)})},
             {TMapiTestStore::UniqueName(2), AttachmentMessage("One file", {Part("report.pdf", "application/pdf",
                                                                                 PdfBase64)})}});
  MakePane();
  QMenu* Menu = MenuOf("Two files");
  EXPECT_EQ(Texts(Menu), (std::vector<std::string>{"report.pdf, 15 B", "setup.exe, 10 B (disabled)", "-",
                                                   "Save all attachments", "-", "Delete all attachments"}));
  EXPECT_EQ(Frame().HeaderText("Attached"), "report.pdf; setup.exe");
  Menu->popup(Frame().ButtonAttach->mapToGlobal(QPoint(0, Frame().ButtonAttach->height())));
  QApplication::processEvents();
  LumUiSavePicture(Menu, "MdvAttachMenu.png");
  Menu->hide();
  // One attachment: "Save attachment" only once "open" is remembered for its type.
  EXPECT_EQ(Texts(MenuOf("One file")), (std::vector<std::string>{"report.pdf, 15 B", "-", "Delete attachment"}));
  TZuUserKeys::Instance().RememberAttachType("pdf", "open");
  EXPECT_EQ(Texts(MenuOf("One file")),
            (std::vector<std::string>{"report.pdf, 15 B", "-", "Save attachment", "-", "Delete attachment"}));
}

// Hundreds of attachments made the menu spread into columns past the screen's edge, with
// "Save all attachments" and "Delete all attachments" in the last one, out of reach. The menu
// scrolls instead: it is no wider than the screen and its last entries can be scrolled to.
TEST_F(TMdvAttachTest, AMenuOfHundredsOfAttachmentsStaysOnTheScreen) {
  std::vector<std::string> Parts;
  for (int I = 0; I < 400; ++I)
    Parts.push_back(Part("photo" + std::to_string(I) + ".jpg", "image/jpeg", PdfBase64));
  MakeStore({{TMapiTestStore::UniqueName(1), AttachmentMessage("Holiday", Parts)}});
  MakePane();
  QMenu* Menu = MenuOf("Holiday");
  ASSERT_EQ(Menu->actions().size(), 400 + 4);
  const QRect Screen = Frame().screen()->availableGeometry();
  Menu->popup(Screen.topLeft());
  QApplication::processEvents();
  EXPECT_LE(Menu->width(), Screen.width() / 2) << "one column, not many";
  EXPECT_LE(Menu->height(), Screen.height());
  EXPECT_TRUE(Menu->style()->styleHint(QStyle::SH_Menu_Scrollable, nullptr, Menu));
  QAction* SaveAll = Entry(Menu, "Save all attachments");
  ASSERT_NE(SaveAll, nullptr);
  // The keyboard's End reaches the last entry; its place is inside the menu once scrolled to.
  Menu->setActiveAction(Menu->actions().back());
  QApplication::processEvents();
  EXPECT_TRUE(Menu->rect().contains(Menu->actionGeometry(Menu->actions().back()))) << "scrolled to";
  Menu->hide();
}

// A part without a name (the footer list software appends after the attachments, a picture
// or data of a type nobody knows) is listed, shown and offered for saving under a name made of
// its place among the message's parts and its type, never as a blank.
TEST_F(TMdvAttachTest, APartWithoutANameIsListedAndSavedUnderItsPlaceAndType) {
  const std::string Footer(137, 'x');
  MakeStore({{TMapiTestStore::UniqueName(1),
              AttachmentMessage("List mail", {Part("report.pdf", "application/pdf", PdfBase64),
                                              "--MIX\nContent-Type: text/plain; charset=us-ascii\n\n" + Footer + "\n",
                                              "--MIX\nContent-Type: image/png\nContent-Transfer-Encoding: base64\n\n" +
                                                  PngBytes(4, 4) + "\n",
                                              "--MIX\nContent-Type: application/x-never-heard-of\n\nDATA\n"})}});
  MakePane();
  QMenu* Menu = MenuOf("List mail");
  const std::vector<std::string> Entries = Texts(Menu);
  ASSERT_EQ(Entries.size(), 8u) << ::testing::PrintToString(Entries);
  EXPECT_EQ(Entries[0], "report.pdf, 15 B");
  EXPECT_EQ(Entries[1], "Part 3.txt, 137 B");
  EXPECT_EQ(Entries[2].rfind("Part 4.png, ", 0), 0u) << Entries[2];
  EXPECT_EQ(Entries[3], "Part 5.bin, 4 B");
  EXPECT_EQ(Frame().HeaderText("Attached"), "report.pdf; Part 3.txt; Part 4.png; Part 5.bin");
  Menu->popup(Frame().ButtonAttach->mapToGlobal(QPoint(0, Frame().ButtonAttach->height())));
  QApplication::processEvents();
  LumUiSavePicture(Menu, "MdvAttachMenuUnnamed.png");
  Menu->hide();
  // Saved, the footer is offered under that name.
  SaveFolder = KfTestEnv::MakeTempDir("unnamed");
  TLumDialogScript Files;
  Files.PushSaveFileAnswer((SaveFolder / "Part 3.txt").string());
  TModalScript Ask({[&](QWidget* D) {
    auto* Form = qobject_cast<TMdvFormAttach*>(D);
    ASSERT_NE(Form, nullptr);
    Form->RadioSave->setChecked(true);
    Form->ButtonOk->click();
  }});
  Entry(MenuOf("List mail"), "Part 3.txt")->trigger();
  EXPECT_TRUE(Ask.Finished());
  ASSERT_EQ(Files.FSaveFiles.size(), 1u);
  EXPECT_EQ(Files.FSaveFiles[0].FileName, "Part 3.txt");
  EXPECT_EQ(ReadFile(SaveFolder / "Part 3.txt"), Footer);
}

// A file name is the sender's text: an "&" in it is shown, and takes no shortcut key.
TEST_F(TMdvAttachTest, AnAttachmentNamedWithAnAmpersandShowsIt) {
  MakeStore({{TMapiTestStore::UniqueName(1),
              AttachmentMessage("Q and A", {Part("Q&A.pdf", "application/pdf", PdfBase64)})}});
  MakePane();
  QAction* A = Entry(MenuOf("Q and A"), "Q");
  ASSERT_NE(A, nullptr);
  EXPECT_EQ(A->text(), "Q&&A.pdf, 15 B");
  EXPECT_TRUE(QKeySequence::mnemonic(A->text()).isEmpty());
}

// Opening writes the file GetSpecificTempFileName made for it and records it; another file
// already under that name is never written or opened.
TEST_F(TMdvAttachTest, OpeningWritesANewPrivateFileAndRecordsIt) {
  MakeStore({{TMapiTestStore::UniqueName(1),
              AttachmentMessage("One file", {Part("report.pdf", "application/pdf", PdfBase64)})}});
  MakePane();
  TZuUserKeys::Instance().RememberAttachType("pdf", "open");
  // A file of that name is there already (an earlier opening, or a planted one).
  std::ofstream(Private / "report.pdf") << "earlier";
  Entry(MenuOf("One file"), "report.pdf")->trigger();
  ASSERT_EQ(Started.size(), 1u);
  const std::filesystem::path Opened = Started[0];
  EXPECT_EQ(Opened, Private / "report_1.pdf");
  EXPECT_EQ(ReadFile(Opened), "%PDF-1.4 report");
  EXPECT_EQ(ReadFile(Private / "report.pdf"), "earlier");
  struct stat St {};
  ASSERT_EQ(::stat(Opened.c_str(), &St), 0);
  EXPECT_EQ(St.st_mode & 0777, 0600u);
  const std::vector<std::string> Records = Recorded();
  ASSERT_EQ(Records.size(), 1u);
  std::string Path;
  int64_t Ns = 0;
  ASSERT_TRUE(TMdvAttach::ParseTempFileRecord(Records[0], Path, Ns));
  EXPECT_EQ(Path, Opened.string());
}

TEST_F(TMdvAttachTest, AFileThatCannotBeMadeRaisesAndOpensNothing) {
  MakeStore({{TMapiTestStore::UniqueName(1),
              AttachmentMessage("One file", {Part("report.pdf", "application/pdf", PdfBase64)})}});
  MakePane();
  Show(Summary("One file"));
  TMdoAttachment* A = Pane->FItem->GetAttachments().FAttachmentList[0].get();
  // The private folder cannot hold files: a plain file stands where it should be.
  std::filesystem::remove_all(Private);
  std::ofstream(Private) << "not a folder";
  EXPECT_THROW(TMdvAttach::OpenAttachment(A), ELumMessage);
  EXPECT_TRUE(Started.empty());
  EXPECT_TRUE(Recorded().empty());
}

TEST_F(TMdvAttachTest, AnAttachmentNamedWithAPathIsOpenedFromTheThePrivateFolder) {
  MakeStore({{TMapiTestStore::UniqueName(1),
              AttachmentMessage("Sly", {Part("../../x.pdf", "application/octet-stream", ExeBase64)})}});
  MakePane();
  Show(Summary("Sly"));
  TMdoAttachment* A = Pane->FItem->GetAttachments().FAttachmentList[0].get();
  const std::string Path = TMdvAttach::OpenAttachment(A);
  EXPECT_EQ(std::filesystem::path(Path).parent_path(), Private);
  EXPECT_EQ(std::filesystem::path(Path).filename().string().find(".."), std::string::npos) << Path;
  EXPECT_EQ(ReadFile(Path), "MZ program");
}

// At shut-down an unchanged file goes, an edited one stays, and a recorded path that is not a
// regular file directly in the private folder is forgotten and left alone.
TEST_F(TMdvAttachTest, DeleteTempFilesRemovesOnlyOurUnchangedFiles) {
  const std::filesystem::path Outside = KfTestEnv::MakeTempDir("outside") / "keep.txt";
  std::ofstream(Outside) << "mine";
  const std::filesystem::path Nested = Private / "sub";
  std::filesystem::create_directories(Nested);
  std::ofstream(Nested / "deep.txt") << "deep";
  std::filesystem::create_symlink(Outside, Private / "link.txt");
  struct Case {
    std::string Name;
    std::filesystem::path Path;
    bool Edited;
    bool Exists;
  };
  const Case Cases[] = {
      {"unchanged", Private / "a.pdf", false, false},
      {"edited", Private / "b.doc", true, true},
      {"outside the folder", Outside, false, true},
      {"in a subfolder", Nested / "deep.txt", false, true},
      {"a link to a file outside", Private / "link.txt", false, true},
      {"through ..", Private / ".." / std::filesystem::relative(Outside, Private.parent_path()), false, true},
  };
  TZuUserKeys& K = TZuUserKeys::Instance();
  for (const Case& C : Cases) {
    if (!std::filesystem::exists(C.Path) && !std::filesystem::is_symlink(C.Path)) std::ofstream(C.Path) << C.Name;
    struct stat St {};
    ASSERT_EQ(::lstat(C.Path.c_str(), &St), 0) << C.Name;
    const int64_t Ns = static_cast<int64_t>(St.st_mtim.tv_sec) * 1000000000LL + St.st_mtim.tv_nsec;
    K.AddTempFile(TMdvAttach::TempFileRecord(C.Path.string(), Ns));
    if (C.Edited)
      std::filesystem::last_write_time(C.Path, std::filesystem::last_write_time(C.Path) + std::chrono::seconds(5));
  }
  TMdvAttach::DeleteTempFiles();
  for (const Case& C : Cases)
    EXPECT_EQ(std::filesystem::exists(C.Path) || std::filesystem::is_symlink(C.Path), C.Exists) << C.Name;
  EXPECT_EQ(ReadFile(Outside), "mine");
  EXPECT_TRUE(Recorded().empty()) << "every record is dealt with";
}

TEST_F(TMdvAttachTest, TheSecurityLevelDecidesThePrompt) {
  MakeStore({{TMapiTestStore::UniqueName(1),
              AttachmentMessage("Files", {Part("script.js", "application/javascript", ExeBase64),
                                          Part("notes.txt", "text/plain", PdfBase64)})}});
  MakePane();
  SaveFolder = KfTestEnv::MakeTempDir("saved");
  TLumDialogScript Files;
  Files.PushSaveFileAnswer((SaveFolder / "script.js").string());
  // A type that may harm: only the save warning, whose default button is Cancel.
  bool CancelIsDefault = false;
  TModalScript Warning({[&](QWidget* D) {
    auto* Form = qobject_cast<TMdvFormAttachSave*>(D);
    ASSERT_NE(Form, nullptr);
    CancelIsDefault = Form->ButtonCancel->isDefault();
    LumUiSavePicture(Form, "MdvAttachSaveWarning.png");
    Form->ButtonSave->click();
  }});
  Entry(MenuOf("Files"), "script.js")->trigger();
  EXPECT_TRUE(Warning.Finished());
  EXPECT_TRUE(CancelIsDefault);
  EXPECT_EQ(ReadFile(SaveFolder / "script.js"), "MZ program");
  ASSERT_EQ(Files.FSaveFiles.size(), 1u);
  EXPECT_EQ(Files.FSaveFiles[0].Title, "Save Attachment");
  EXPECT_EQ(Files.FSaveFiles[0].FileName, "script.js") << "the attachment's name is offered";
  EXPECT_TRUE(Started.empty());
  // A safe type without a remembered action: "Open Attachment" with Save chosen; opening with
  // "always ask" cleared remembers it, so the next click opens at once.
  bool SavePreselected = false;
  TModalScript Ask({[&](QWidget* D) {
    auto* Form = qobject_cast<TMdvFormAttach*>(D);
    ASSERT_NE(Form, nullptr);
    SavePreselected = Form->RadioSave->isChecked();
    LumUiSavePicture(Form, "MdvAttachOpen.png");
    Form->RadioOpen->setChecked(true);
    Form->CheckAlwaysAsk->setChecked(false);
    Form->ButtonOk->click();
  }});
  Entry(MenuOf("Files"), "notes.txt")->trigger();
  EXPECT_TRUE(Ask.Finished());
  EXPECT_TRUE(SavePreselected);
  EXPECT_EQ(TZuUserKeys::Instance().GetAttachAction("txt"), "open");
  Entry(MenuOf("Files"), "notes.txt")->trigger();
  ASSERT_EQ(Started.size(), 2u);
  EXPECT_EQ(std::filesystem::path(Started[1]).filename(), "notes_1.txt");
}

TEST_F(TMdvAttachTest, SaveAllAsksBeforeOverwritingUntilAnAnswerForAll) {
  MakeStore({{TMapiTestStore::UniqueName(1),
              AttachmentMessage("Three", {Part("a.pdf", "application/pdf", PdfBase64),
                                          Part("b.pdf", "application/pdf", PdfBase64),
                                          Part("c.pdf", "application/pdf", PdfBase64)})}});
  MakePane();
  SaveFolder = KfTestEnv::MakeTempDir("all");
  std::ofstream(SaveFolder / "a.pdf") << "an older and much longer a";
  std::ofstream(SaveFolder / "c.pdf") << "older c";
  {
    TLumDialogScript Script;
    Script.PushMessageAnswer(mrYesToAll);
    Entry(MenuOf("Three"), "Save all")->trigger();
    ASSERT_EQ(Script.FMessages.size(), 1u) << "Yes to All asks no more";
    EXPECT_EQ(Script.FMessages[0].Request.Message, "a.pdf already exists, overwrite?");
  }
  for (const char* Name : {"a.pdf", "b.pdf", "c.pdf"}) EXPECT_EQ(ReadFile(SaveFolder / Name), "%PDF-1.4 report") << Name;
  // Cancel ends the whole operation.
  std::filesystem::remove(SaveFolder / "b.pdf");
  std::filesystem::remove(SaveFolder / "c.pdf");
  TLumDialogScript Script;
  Script.PushMessageAnswer(mrCancel);
  EXPECT_EQ(TMdvAttach::SaveAllAttachments(Pane->FItem.get()), 0);
  EXPECT_FALSE(std::filesystem::exists(SaveFolder / "b.pdf"));
}

TEST_F(TMdvAttachTest, DeletingTheAttachmentAsksAndTakesTheRowAndButtonAway) {
  MakeStore({{TMapiTestStore::UniqueName(1),
              AttachmentMessage("One file", {Part("report.pdf", "application/pdf", PdfBase64)})}});
  MakePane();
  TLumDialogScript Script;
  Script.PushMessageAnswer(mrOk);
  Entry(MenuOf("One file"), "Delete attachment")->trigger();
  ASSERT_EQ(Script.FMessages.size(), 1u);
  EXPECT_EQ(Script.FMessages[0].Request.Message, "Delete attachment?");
  EXPECT_EQ(Frame().HeaderText("Attached"), "");
  EXPECT_FALSE(Frame().ButtonAttach->isVisible());
  EXPECT_EQ(Source.ListRefreshes, 1);
  // The message in the store has lost it.
  Show(Summary("One file"), cltForcedRefresh);
  EXPECT_EQ(Pane->FItem->GetAttachments().GetCount(), 0);
}

TEST_F(TMdvAttachTest, TheOpeningFileFormOffersOpenOnlyForSafeTypes) {
  const std::filesystem::path Folder = KfTestEnv::MakeTempDir("links");
  for (const char* Name : {"notes.txt", "setup.exe"}) std::ofstream(Folder / Name) << Name;
  TMdvFormFile Form;
  Form.Initialize((Folder / "setup.exe").string());
  EXPECT_FALSE(Form.ButtonOpen->isEnabled());
  EXPECT_EQ(Form.LabelFileSource->text().toStdString(), "File: setup.exe from " + Folder.string());
  Form.Initialize((Folder / "notes.txt").string());
  EXPECT_TRUE(Form.ButtonOpen->isEnabled());
  Form.ButtonOpenClick();
  EXPECT_EQ(Started, std::vector<std::string>{(Folder / "notes.txt").string()});
  SaveFolder = KfTestEnv::MakeTempDir("copies");
  TLumDialogScript Files;
  Files.PushSaveFileAnswer((SaveFolder / "notes.txt").string());
  Form.ButtonSaveClick();
  EXPECT_EQ(ReadFile(SaveFolder / "notes.txt"), "notes.txt");
}

// The save dialog does not ask about an existing file: saving asks before replacing it, and No
// shows the dialog again at the name chosen.
TEST_F(TMdvAttachTest, SavingOverAFileAsksAndNoShowsTheSaveDialogAgain) {
  MakeStore({{TMapiTestStore::UniqueName(1),
              AttachmentMessage("One file", {Part("report.pdf", "application/pdf", PdfBase64)})}});
  MakePane();
  Show(Summary("One file"));
  TMdoAttachment* A = Pane->FItem->GetAttachments().FAttachmentList[0].get();
  const std::filesystem::path Folder = KfTestEnv::MakeTempDir("over");
  const std::string Target = (Folder / "old.pdf").string();
  std::ofstream(Target) << "older";
  {
    TLumDialogScript Script;
    Script.PushSaveFileAnswer(Target);
    Script.PushMessageAnswer(mrNo);
    Script.PushSaveFileAnswer(std::nullopt);
    EXPECT_FALSE(TMdvAttach::SaveAttachment(A));
    ASSERT_EQ(Script.FMessages.size(), 1u);
    EXPECT_EQ(Script.FMessages[0].Request.Message, "old.pdf already exists, overwrite?");
    ASSERT_EQ(Script.FSaveFiles.size(), 2u) << "asked again after No";
    EXPECT_EQ(Script.FSaveFiles[1].FileName, "old.pdf");
    EXPECT_EQ(Script.FSaveFiles[1].InitialDir, Folder.string());
    EXPECT_EQ(ReadFile(Target), "older");
  }
  TLumDialogScript Script;
  Script.PushSaveFileAnswer(Target);
  Script.PushMessageAnswer(mrYes);
  EXPECT_TRUE(TMdvAttach::SaveAttachment(A));
  EXPECT_EQ(ReadFile(Target), "%PDF-1.4 report");
}

// An attachment's name is the message's word: read as markup, "<img src=canary.png>" in it
// made the prompt's label load that file. Both prompts show the name as it is.
TEST_F(TMdvAttachTest, ThePromptsShowTheNameAsTextAndOpenNoFileItNames) {
  const std::filesystem::path Dir = KfTestEnv::MakeTempDir("named");
  TMdvOpenWatch Watch;
  ASSERT_TRUE(Watch.Canary(Dir / "canary.png"));
  TMdvWorkingFolder Here(Dir);
  MakeStore({{TMapiTestStore::UniqueName(1),
              AttachmentMessage("Named", {Part("<img src=canary.png>.txt", "text/plain", PdfBase64),
                                          Part("<img src=canary.png>.js", "application/javascript", ExeBase64)})}});
  MakePane();
  struct Case {
    const char* Name;
    const char* Why;
  };
  const Case Cases[] = {{"<img src=canary.png>.txt", "the open prompt"}, {"<img src=canary.png>.js", "the save warning"}};
  for (const Case& C : Cases) {
    QString Shown;
    TModalScript Prompt({[&](QWidget* D) {
      QLabel* Label = nullptr;
      if (auto* Open = qobject_cast<TMdvFormAttach*>(D)) Label = Open->LabelFilename;
      if (auto* Save = qobject_cast<TMdvFormAttachSave*>(D)) Label = Save->LabelFilename;
      ASSERT_NE(Label, nullptr) << C.Why;
      D->grab();
      Shown = Label->text();
      static_cast<QDialog*>(D)->reject();
    }});
    QAction* A = Entry(MenuOf("Named"), C.Name);
    ASSERT_NE(A, nullptr) << C.Why;
    A->trigger();
    EXPECT_TRUE(Prompt.Finished()) << C.Why;
    EXPECT_EQ(Shown, C.Name) << C.Why;
    EXPECT_EQ(Watch.Opened(), std::vector<std::string>{}) << C.Why;
  }
}

// A desktop entry is a program: attached, it was offered for opening, and a right-to-left
// override in its name made the menu show "A01-rtlpotksed.jpg". Whatever disguises the type
// (an override, a double extension, case, a trailing dot) the attachment is only saved: the
// menu entry stays, the save warning says why instead of the "Open it" form, opening it
// directly is refused before anything is written, and every place shows the name with the
// override replaced.
TEST_F(TMdvAttachTest, AnAttachmentThatRunsAProgramIsOnlySavedWhateverItsNameHides) {
  const std::string R = "\xEF\xBF\xBD";  // U+FFFD
  const char* const DesktopBase64 = "W0Rlc2t0b3AgRW50cnldCkV4ZWM9ZXZpbAo=";  // "[Desktop Entry]\nExec=evil\n"
  struct Case {
    std::string Name, Shown, Why;
  };
  const Case Cases[] = {
      {"A01-rtl\u202Egpj.desktop", "A01-rtl" + R + "gpj.desktop", "an override that shows .jpg"},
      {"photo.jpg.desktop", "photo.jpg.desktop", "a double extension"},
      {"LAUNCH.DESKTOP", "LAUNCH.DESKTOP", "upper case"},
      {"launch.desktop.", "launch.desktop.", "a trailing dot"},
      {"notes.txt\u2069.sh", "notes.txt" + R + ".sh", "a script behind an isolate"},
  };
  std::vector<std::string> Parts, Shown;
  for (const Case& C : Cases) {
    Parts.push_back(Part(C.Name, "application/x-desktop", DesktopBase64));
    Shown.push_back(C.Shown);
  }
  MakeStore({{TMapiTestStore::UniqueName(1), AttachmentMessage("Launchers", Parts)}});
  MakePane();
  // Opening such a type would be remembered or asked for: neither may open it.
  TZuUserKeys::Instance().RememberAttachType("desktop", "open");
  QMenu* Menu = MenuOf("Launchers");
  std::string Attached;
  for (const std::string& S : Shown) Attached += (Attached.empty() ? "" : "; ") + S;
  EXPECT_EQ(Frame().HeaderText("Attached").toStdString(), Attached) << "the header's list";
  SaveFolder = KfTestEnv::MakeTempDir("launchers");
  for (size_t I = 0; I < std::size(Cases); ++I) {
    const Case& C = Cases[I];
    QAction* Entry = nullptr;
    for (QAction* A : Menu->actions())
      if (A->text().startsWith(QString::fromStdString(C.Shown + ", "))) Entry = A;
    ASSERT_NE(Entry, nullptr) << C.Why << ": " << ::testing::PrintToString(Texts(Menu));
    EXPECT_TRUE(Entry->isEnabled()) << C.Why << ": saving stays possible";
    // The entry brings the save warning, which names the reason; Save writes the file.
    const std::filesystem::path Target = SaveFolder / ("saved" + std::to_string(I));
    TLumDialogScript Files;
    Files.PushSaveFileAnswer(Target.string());
    QString Label, Warning;
    TModalScript Prompt({[&](QWidget* D) {
      auto* Form = qobject_cast<TMdvFormAttachSave*>(D);
      ASSERT_NE(Form, nullptr) << C.Why << ": " << D->metaObject()->className();
      Label = Form->LabelFilename->text();
      for (QLabel* L : Form->findChildren<QLabel*>())
        if (L->text().contains("trustworthy")) Warning = L->text();
      if (I == 0) LumUiSavePicture(Form, "MdvAttachLauncherWarning.png");
      Form->ButtonSave->click();
    }});
    Entry->trigger();
    EXPECT_TRUE(Prompt.Finished()) << C.Why;
    EXPECT_EQ(Label.toStdString(), C.Shown) << C.Why;
    EXPECT_TRUE(Warning.contains("cannot be opened here: files of type \"."))
        << C.Why << ": " << Warning.toStdString();
    ASSERT_EQ(Files.FSaveFiles.size(), 1u) << C.Why;
    EXPECT_EQ(Files.FSaveFiles[0].FileName, C.Shown) << C.Why << ": the name offered";
    EXPECT_EQ(ReadFile(Target), "[Desktop Entry]\nExec=evil\n") << C.Why;
    // Asked directly, opening is refused with the reason; nothing goes to the private folder.
    TMdoAttachment* A = Pane->FItem->GetAttachments().FAttachmentList[I].get();
    try {
      TMdvAttach::OpenAttachment(A);
      ADD_FAILURE() << C.Why << ": opened";
    } catch (const ELumMessage& E) {
      EXPECT_EQ(E.Message().find("\u202E"), std::string::npos) << E.Message();
      EXPECT_NE(E.Message().find("\"" + C.Shown + "\" was not opened: files of type \"."), std::string::npos)
          << C.Why << ": " << E.Message();
    }
    // The "Open Attachment" form, were it shown, offers only saving.
    TMdvFormAttach Form(Pane->FItem, A);
    EXPECT_FALSE(Form.RadioOpen->isEnabled()) << C.Why;
  }
  EXPECT_TRUE(Started.empty());
  EXPECT_TRUE(Recorded().empty());
  std::error_code Ec;
  EXPECT_TRUE(!std::filesystem::exists(Private, Ec) || std::filesystem::is_empty(Private, Ec))
      << "nothing written to be opened";
}

// A name with hidden characters but of a safe type: the menu, the "Open it" question, the save
// dialog and the file written to be opened all have them replaced.
TEST_F(TMdvAttachTest, HiddenCharactersInASafeNameAreReplacedWhereverItIsShownOrWritten) {
  const std::string R = "\xEF\xBF\xBD";  // U+FFFD
  const std::string Name = "inv\u202Efdp.oice\u200B.pdf";
  const std::string Shown = "inv" + R + "fdp.oice" + R + ".pdf";
  MakeStore({{TMapiTestStore::UniqueName(1), AttachmentMessage("Hidden", {Part(Name, "application/pdf", PdfBase64)})}});
  MakePane();
  EXPECT_EQ(Texts(MenuOf("Hidden")), (std::vector<std::string>{Shown + ", 15 B", "-", "Delete attachment"}));
  EXPECT_EQ(Frame().HeaderText("Attached").toStdString(), Shown);
  SaveFolder = KfTestEnv::MakeTempDir("hidden");
  TLumDialogScript Files;
  Files.PushSaveFileAnswer((SaveFolder / "kept.pdf").string());
  // The "Open it" question, answered Save, then Open.
  std::vector<std::string> Labels;
  TModalScript Ask({[&](QWidget* D) {
                      auto* Form = qobject_cast<TMdvFormAttach*>(D);
                      ASSERT_NE(Form, nullptr);
                      Labels.push_back(Form->LabelFilename->text().toStdString());
                      Form->RadioSave->setChecked(true);
                      Form->ButtonOk->click();
                    },
                    [&](QWidget* D) {
                      auto* Form = qobject_cast<TMdvFormAttach*>(D);
                      ASSERT_NE(Form, nullptr);
                      Labels.push_back(Form->LabelFilename->text().toStdString());
                      EXPECT_TRUE(Form->RadioOpen->isEnabled());
                      Form->RadioOpen->setChecked(true);
                      Form->ButtonOk->click();
                    }});
  Entry(MenuOf("Hidden"), QString::fromStdString(Shown))->trigger();
  Entry(MenuOf("Hidden"), QString::fromStdString(Shown))->trigger();
  EXPECT_TRUE(Ask.Finished());
  EXPECT_EQ(Labels, (std::vector<std::string>{Shown, Shown}));
  ASSERT_EQ(Files.FSaveFiles.size(), 1u);
  EXPECT_EQ(Files.FSaveFiles[0].FileName, Shown);
  EXPECT_EQ(ReadFile(SaveFolder / "kept.pdf"), "%PDF-1.4 report");
  ASSERT_EQ(Started.size(), 1u);
  EXPECT_EQ(std::filesystem::path(Started[0]), Private / Shown) << "the file the program is given";
  EXPECT_EQ(ReadFile(Started[0]), "%PDF-1.4 report");
}

// A message file larger than the store reads (64 MiB) is listed from its first 64 MiB, which
// end inside its attachment: the menu said "survey.bin, 47.4 MB" and Save wrote 49,677,645 of
// its 54,525,952 bytes. Every way its bytes leave the program gives the whole attachment, the
// menu its whole size; deleting it would write the message file anew from what was read, and
// is refused with the reason, the file left as it was.
TEST_F(TMdvAttachTest, AnAttachmentOfAMessageLargerThanTheStoreReadsLeavesWhole) {
  constexpr uint64_t Bytes = 54525952;
  const std::filesystem::path File = Tree.Root() / "cur" / (TMapiTestStore::UniqueName(1) + ":2,S");
  // A type that may be opened (a ".bin" file is only saved), so that every way is taken.
  const std::string Sum = KfWriteBigAttachmentMessage(File, Bytes, "survey.dat");
  ASSERT_GT(std::filesystem::file_size(File), TPlatMaildirMessage::MaxMessageBytes());
  MakeStore({});
  MakePane();
  // "notes.txt" after it lies wholly past the first 64 MiB: not listed, and the list says so.
  EXPECT_EQ(Texts(MenuOf("Survey")),
            (std::vector<std::string>{"survey.dat, 52.0 MB",
                                      "This message is larger than 64 MiB: attachments after its first 64 MiB are not "
                                      "listed. (disabled)",
                                      "-", "Delete attachment"}));
  SaveFolder = KfTestEnv::MakeTempDir("whole");
  TMdoAttachment* A = Pane->FItem->GetAttachments().FAttachmentList[0].get();
  struct Way {
    const char* Name;
    std::function<std::filesystem::path()> Save;
  };
  const Way Ways[] = {
      {"Save",
       [&] {
         TLumDialogScript Script;
         Script.PushSaveFileAnswer((SaveFolder / "saved.bin").string());
         EXPECT_TRUE(TMdvAttach::SaveAttachment(A));
         return SaveFolder / "saved.bin";
       }},
      {"Save all",
       [&] {
         TLumDialogScript Script;
         Script.PushMessageAnswer(mrOk);
         EXPECT_EQ(TMdvAttach::SaveAllAttachments(Pane->FItem.get()), 1);
         EXPECT_EQ(Script.FMessages.size(), 1u) << "only the listed attachments were saved";
         return SaveFolder / "survey.dat";
       }},
      {"Open", [&] { return std::filesystem::path(TMdvAttach::OpenAttachment(A)); }},
  };
  for (const Way& W : Ways) {
    SCOPED_TRACE(W.Name);
    std::filesystem::path Written;
    try {
      Written = W.Save();
    } catch (const std::exception& E) {
      ADD_FAILURE() << E.what();
      continue;
    }
    EXPECT_EQ(std::filesystem::file_size(Written), Bytes);
    EXPECT_EQ(KfFileSha256(Written), Sum) << "the whole attachment, byte for byte";
    std::filesystem::remove(Written);
  }
  EXPECT_EQ(Started.size(), 1u) << "opened once, from the whole file";

  struct stat Before {}, After {};
  ASSERT_EQ(::stat(File.c_str(), &Before), 0);
  TLumDialogScript Script;
  Script.PushMessageAnswer(mrOk);
  try {
    TMdvAttach::DeleteAllAttachments(Pane->FItem.get());
    ADD_FAILURE() << "the attachment was deleted from a message read cut";
  } catch (const std::exception& E) {
    EXPECT_NE(std::string(E.what()).find("The message file is larger than 64 MiB: its attachments are not deleted"),
              std::string::npos)
        << E.what();
  }
  ASSERT_EQ(::stat(File.c_str(), &After), 0);
  EXPECT_EQ(After.st_ino, Before.st_ino) << "not written anew";
  EXPECT_EQ(After.st_size, Before.st_size);
  EXPECT_EQ(After.st_mtim.tv_nsec, Before.st_mtim.tv_nsec);
}

// When the store cannot read the attachment whole (here: the message file was replaced since
// it was shown), nothing is written as if it were the attachment: a save leaves the file it was
// to replace as it was, Save all makes none, Open opens none, and the error says why (Save all
// and Open find first that another message is in the place of the one shown).
TEST_F(TMdvAttachTest, AnAttachmentThatCannotBeReadWholeWritesNothing) {
  constexpr size_t Bound = 64 * 1024;
  TPlatMaildirMessage::SetMaxMessageBytes(Bound);
  std::string Large;
  while (Large.size() < 4 * Bound) Large += "SlZCRVJpMHhMaklnY21Wd2IzSjAgSlZCRVJpMHhMaklnY21Wd2IzSjAg\n";
  const std::string Text = AttachmentMessage("Large", {Part("large.pdf", "application/pdf", Large)});
  MakeStore({{TMapiTestStore::UniqueName(1), Text}});
  MakePane();
  // 42 bytes a line of 57 characters.
  const int64_t Whole = static_cast<int64_t>((Large.size() + 56) / 57 * 42);
  EXPECT_EQ(Texts(MenuOf("Large")), (std::vector<std::string>{"large.pdf, " + FormatIntegerAsKbMbB(Whole),
                                                               TMdvAttach::ReadCutNotice() + " (disabled)", "-",
                                                               "Delete attachment"}))
      << "the whole size, not the size read";
  TMdoAttachment* A = Pane->FItem->GetAttachments().FAttachmentList[0].get();
  A->ReleaseMapiInterfaces();  // the menu opened it (for its size) from the file as it was
  std::ofstream(Tree.Root() / "cur" / (TMapiTestStore::UniqueName(1) + ":2,S"), std::ios::trunc)
      << AttachmentMessage("Large", {Part("other.pdf", "application/pdf", Large + Large)});
  SaveFolder = KfTestEnv::MakeTempDir("refused");
  std::ofstream(SaveFolder / "kept.pdf") << "older";
  const std::pair<std::function<void()>, const char*> Ways[] = {
      {[&] { TMdvAttach::SaveAttachmentTo(A, (SaveFolder / "kept.pdf").string()); }, "The message changed meanwhile"},
      {[&] { TMdvAttach::SaveAllAttachments(Pane->FItem.get()); },
       "The message was moved or deleted by another program. Nothing was saved."},
      {[&] { TMdvAttach::OpenAttachment(A); }, "The message was moved or deleted by another program. Nothing was opened."},
  };
  for (size_t I = 0; I < std::size(Ways); ++I) {
    SCOPED_TRACE(I);
    try {
      Ways[I].first();
      ADD_FAILURE() << "written";
    } catch (const std::exception& E) {
      EXPECT_NE(std::string(E.what()).find(Ways[I].second), std::string::npos) << E.what();
    }
  }
  EXPECT_EQ(ReadFile(SaveFolder / "kept.pdf"), "older");
  EXPECT_FALSE(std::filesystem::exists(SaveFolder / "large.pdf"));
  EXPECT_TRUE(Started.empty());
  EXPECT_TRUE(Recorded().empty());
  EXPECT_TRUE(!std::filesystem::exists(Private) || std::filesystem::is_empty(Private))
      << "no file of it in the private folder";
}

// A copy that fails half way (the message file was cut in place while the attachment was read)
// leaves no file behind that could pass for the attachment, also where it replaced one.
TEST_F(TMdvAttachTest, ASaveThatFailsHalfWayLeavesNoPartOfTheAttachment) {
  constexpr size_t Bound = 64 * 1024;
  TPlatMaildirMessage::SetMaxMessageBytes(Bound);
  std::string Large;
  while (Large.size() < 8 * Bound) Large += "SlZCRVJpMHhMaklnY21Wd2IzSjAgSlZCRVJpMHhMaklnY21Wd2IzSjAg\n";
  const std::string Text = AttachmentMessage("Large", {Part("large.pdf", "application/pdf", Large)});
  MakeStore({{TMapiTestStore::UniqueName(1), Text}});
  MakePane();
  SaveFolder = KfTestEnv::MakeTempDir("half");
  std::ofstream(SaveFolder / "kept.pdf") << "older";
  const std::filesystem::path File = Tree.Root() / "cur" / (TMapiTestStore::UniqueName(1) + ":2,S");
  for (const char* Target : {"new.pdf", "kept.pdf"}) {
    SCOPED_TRACE(Target);
    std::ofstream(File, std::ios::trunc) << Text;
    Show(Summary("Large"), cltForcedRefresh);
    TMdoAttachment* A = Pane->FItem->GetAttachments().FAttachmentList[0].get();
    ASSERT_TRUE(A->FSizeCut);
    ASSERT_TRUE(A->ReadWholeSize()) << "opened from the file as it is";
    std::filesystem::resize_file(File, 2 * Bound);
    try {
      TMdvAttach::SaveAttachmentTo(A, (SaveFolder / Target).string());
      ADD_FAILURE() << "saved";
    } catch (const ELumMessage& E) {
      EXPECT_EQ(std::string(E.what()), "The attachment could not be read to its end.");
    }
    EXPECT_FALSE(std::filesystem::exists(SaveFolder / Target));
  }
}

namespace {

// A message file past the store's bound of a read (64 MiB), written sparse in an instant:
// its header block, a text, the attachments named in Before, then a nested multipart whose
// preamble is a hole up to past the bound (no part's content: nothing is cut through), and in
// it "late.pdf", which lies wholly past the bound.
void WriteMessagePastTheBound(const std::filesystem::path& File, const std::string& Subject,
                              const std::vector<std::string>& Before) {
  std::ofstream Out(File, std::ios::binary);
  Out << "From: Ann <ann@example.org>\nTo: Bob <bob@example.org>\nSubject: " << Subject
      << "\nDate: Mon, 12 Jan 2004 10:20:30 +0100\nMIME-Version: 1.0\n"
         "Content-Type: multipart/mixed; boundary=\"MIX\"\n\n--MIX\nContent-Type: text/plain\n\nThe files.\n";
  for (const std::string& Name : Before) Out << Part(Name, "application/pdf", PdfBase64);
  Out << "--MIX\nContent-Type: multipart/mixed; boundary=\"LATE\"\n\n";
  Out.seekp(static_cast<std::streamoff>(TPlatMaildirMessage::MaxMessageBytes() + 4096));
  Out << "\n--LATE\nContent-Type: application/pdf; name=\"late.pdf\"\nContent-Disposition: attachment; "
         "filename=\"late.pdf\"\nContent-Transfer-Encoding: base64\n\n"
      << PdfBase64 << "\n--LATE--\n--MIX--\n";
}

}  // namespace

// Of a message file larger than the store reads (64 MiB) only the attachments in its first
// 64 MiB are listed: "late.pdf" past them was missing from the header, the menu and Save all
// without a word. The list now says that the message holds more than it lists, also when it
// lists nothing, and Save all says that it saved only the listed attachments.
TEST_F(TMdvAttachTest, AMessageReadOnlyInPartSaysThatItsListIsNotWhole) {
  const std::string Notice =
      "This message is larger than 64 MiB: attachments after its first 64 MiB are not listed.";
  ASSERT_EQ(TPlatMaildirMessage::MaxMessageBytes(), size_t{64} << 20);
  WriteMessagePastTheBound(Tree.Root() / "cur" / (TMapiTestStore::UniqueName(1) + ":2,S"), "Cut",
                           {"first.pdf", "second.pdf"});
  WriteMessagePastTheBound(Tree.Root() / "cur" / (TMapiTestStore::UniqueName(2) + ":2,S"), "Nothing listed", {});
  MakeStore({{TMapiTestStore::UniqueName(3),
              AttachmentMessage("Whole", {Part("first.pdf", "application/pdf", PdfBase64),
                                          Part("second.pdf", "application/pdf", PdfBase64)})}});
  MakePane();

  QMenu* Menu = MenuOf("Cut");
  EXPECT_TRUE(Pane->FItem->GetAttachments().ReadCut());
  EXPECT_EQ(Texts(Menu), (std::vector<std::string>{"first.pdf, 15 B", "second.pdf, 15 B", Notice + " (disabled)", "-",
                                                   "Save all attachments", "-", "Delete all attachments"}));
  EXPECT_EQ(Frame().HeaderText("Attached"), "first.pdf; second.pdf");
  EXPECT_EQ(Frame().HeaderText("Not listed").toStdString(), Notice);
  LumUiSavePicture(Host.get(), "MdvPaneReadCut.png");
  Menu->popup(Frame().ButtonAttach->mapToGlobal(QPoint(0, Frame().ButtonAttach->height())));
  QApplication::processEvents();
  LumUiSavePicture(Menu, "MdvAttachMenuReadCut.png");
  Menu->hide();
  SaveFolder = KfTestEnv::MakeTempDir("cut");
  {
    TLumDialogScript Script;
    Script.PushMessageAnswer(mrOk);
    Entry(Menu, "Save all")->trigger();
    ASSERT_EQ(Script.FMessages.size(), 1u);
    EXPECT_EQ(Script.FMessages[0].Request.Message, "Only the listed attachments were saved. " + Notice);
    EXPECT_EQ(Script.FMessages[0].Request.Kind, mtInformation);
  }
  EXPECT_EQ(ReadFile(SaveFolder / "first.pdf"), "%PDF-1.4 report");
  EXPECT_EQ(ReadFile(SaveFolder / "second.pdf"), "%PDF-1.4 report");

  // Nothing before the bound: no button (nothing to open), but the notice all the same.
  Show(Summary("Nothing listed"));
  EXPECT_EQ(Frame().HeaderText("Attached"), "");
  EXPECT_EQ(Frame().HeaderText("Not listed").toStdString(), Notice);
  EXPECT_FALSE(Frame().ButtonAttach->isVisible());

  // A message read whole says nothing of the kind.
  Menu = MenuOf("Whole");
  EXPECT_FALSE(Pane->FItem->GetAttachments().ReadCut());
  EXPECT_EQ(Texts(Menu), (std::vector<std::string>{"first.pdf, 15 B", "second.pdf, 15 B", "-", "Save all attachments",
                                                   "-", "Delete all attachments"}));
  EXPECT_EQ(Frame().HeaderText("Not listed"), "");
  std::filesystem::remove(SaveFolder / "first.pdf");
  std::filesystem::remove(SaveFolder / "second.pdf");
  TLumDialogScript Script;
  EXPECT_EQ(TMdvAttach::SaveAllAttachments(Pane->FItem.get()), 2);
  EXPECT_TRUE(Script.FMessages.empty());
}

// Save all's folder picker opened in the home folder and proposed a folder "home" inside it
// (the setting keeps the folder with a trailing "/"), with Choose disabled and Return answering
// "Directory not found". It proposes a folder that exists, which Choose and Return take: the
// folder last saved to, else (that one gone) the documents folder.
TEST_F(TMdvAttachTest, SaveAllProposesAFolderThatExistsAndReturnTakesIt) {
  namespace fs = std::filesystem;
  MakeStore({{TMapiTestStore::UniqueName(1),
              AttachmentMessage("Two files", {Part("a.pdf", "application/pdf", PdfBase64),
                                              Part("b.pdf", "application/pdf", PdfBase64)})}});
  MakePane();
  Show(Summary("Two files"));
  SetDirectoryPicker(&ZuQtDirectoryPicker);
  const fs::path Last = KfTestEnv::MakeTempDir("last-saved");
  const fs::path Gone = KfTestEnv::MakeTempDir("gone");
  fs::remove(Gone);
  struct Case {
    const char* Why;
    std::optional<std::string> Setting;  // none: as a first start leaves it
    fs::path Proposed;
  };
  const Case Cases[] = {
      {"never saved: the home folder", std::nullopt, TPlatFolders::Home()},
      {"last saved by Save (the folder and a \"/\")", Last.string() + "/", Last},
      {"last saved by Save all", Last.string(), Last},
      {"the folder last saved to is gone", Gone.string() + "/", TPlatFolders::Documents()},
  };
  bool Pictured = false;
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Why);
    if (C.Setting) {
      TZuConfiguration::Instance().UIStateSaveAsPath().SetAsString(*C.Setting);
      TZuConfiguration::Instance().Write();
    }
    std::string Proposed, Refusal;
    bool ChooseEnabled = false;
    TModalScript Script({[&](QWidget* W) {
                           auto* D = qobject_cast<QFileDialog*>(W);
                           ASSERT_NE(D, nullptr) << W->metaObject()->className();
                           QApplication::processEvents();
                           if (!Pictured) LumUiSavePicture(D, "MdvSaveAllFolder.png");
                           Pictured = true;
                           Proposed = QDir::cleanPath(D->selectedFiles().value(0)).toStdString();
                           auto* Buttons = D->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
                           ASSERT_NE(Buttons, nullptr);
                           ChooseEnabled = Buttons->button(QDialogButtonBox::Open)->isEnabled();
                           // Queued: a refusal is a dialog of its own, answered by the next step.
                           QTimer::singleShot(0, D, [D] {
                             QTest::keyClick(D->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")), Qt::Key_Return);
                           });
                         },
                         // Only when Return did not take the folder: the dialog's refusal, then
                         // the picker is cancelled.
                         [&](QWidget* W) {
                           if (auto* Box = qobject_cast<QMessageBox*>(W)) Refusal = Box->text().toStdString();
                           W->close();
                         },
                         [&](QWidget* W) { qobject_cast<QDialog*>(W)->reject(); }});
    const int Written = TMdvAttach::SaveAllAttachments(Pane->FItem.get());
    EXPECT_EQ(Proposed, C.Proposed.string());
    EXPECT_TRUE(fs::is_directory(Proposed));
    EXPECT_TRUE(ChooseEnabled);
    EXPECT_EQ(Refusal, "");
    EXPECT_EQ(Script.StepsRun(), 1u) << "Return took the proposed folder";
    EXPECT_EQ(Written, 2);
    EXPECT_EQ(ReadFile(C.Proposed / "a.pdf"), "%PDF-1.4 report");
    fs::remove(C.Proposed / "a.pdf");
    fs::remove(C.Proposed / "b.pdf");
  }
}
