// The new-catalog wizard offscreen, driven page by page as a person would, over a Maildir
// profile; the first synchronisation is a recording stand-in whose status the test reports.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QTextDocument>
#include <QTreeWidget>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "Lum/LumDialogScript.h"
#include "Lum/LumEnvironment.h"
#include "Lum/LumMainThread.h"
#include "Lum/LumUrl.h"
#include "Mdo/MdoSession.h"
#include "Mdo/MdoStore.h"
#include "Platform/Mapi/PlatMaildirStore.h"
#include "Zu/ZuCatalogRegistry.h"
#include "Zu/ZuConfiguration.h"
#include "ZuC/CltSync.h"
#include "ZuD/FormNewCatalog.h"
#include "ZuD/FrameIdentity.h"
#include "ZuD/FrameSelectFolders.h"
#include "ZuD/FrameSelectStores.h"
#include "ZuD/WizNewCatalog.h"
#include "tests/Platform/Mapi/MapiTestStore.h"
#include "tests/Platform/PlatTestOpener.h"
#include "tests/ZuC/CltCatalogFixture.h"
#include "tests/Lum/Ui/LumUiTestEnv.h"

namespace fs = std::filesystem;

namespace {


// Takes the place of the synchronisation without doing any work. It records the requested
// foreground types and keeps the status callbacks, so a test decides when a synchronisation
// starts, completes or is cancelled, and on which thread the wizard hears of it.
class TStatusSync : public ICltCatalogSync {
 public:
  void QueueSyncForeground(TeZuSyncType eSyncType) override { Foreground.push_back(eSyncType); }
  void QueueSyncBackground(TeZuSyncType, double) override {}
  // The type goes into the same list as plain foreground requests, but only this method stores a
  // callback. The two lists therefore share indexes only while no plain request has been queued.
  void QueueSyncForegroundWithStatus(TeZuSyncType eSyncType, TfCltSyncStatusChange OnStatus) override {
    Foreground.push_back(eSyncType);
    Callbacks.push_back(std::move(OnStatus));
  }
  std::vector<TeZuSyncType> Foreground;
  std::vector<TfCltSyncStatusChange> Callbacks;
};

// Fixture that logs on to a one-store Maildir profile and drives the wizard through its real
// buttons. Open shows the form, Next clicks forward and checks the page reached, and WaitForState
// pumps the queues until a reported status has changed the page. The catalog, registry and
// configuration come from the base fixture, while synchronisation and program termination are
// replaced by recorders.
class FormNewCatalogTest : public TCltCatalogFixture {
 protected:
  void SetUp() override {
    TCltCatalogFixture::SetUp();
    TCltCatalog::SetSync(&FSync);
    PlatMapiSetLogHandler([](const std::string&) {});
    FTree = std::make_unique<TMapiTestStore>("wizard-mail");
    FTree->MakeFolder(".Sent");
    FTree->MakeFolder(".Junk");
    FTree->AddMessage("", TMapiTestStore::UniqueName(1), TMapiTestStore::Message("hello"));
    // The profile points at the folder tree built above and must be written before the logon below
    // asks for it by name.
    WriteMapiTestProfile("Wizard", {{FTree->Root().string(), "Mail", true}});
    TMdoSession::Instance().Logon("Wizard", false, true);
    FTerminated = 0;
    // Counts the request to end the program instead of ending the test binary.
    TFormNewCatalog::SetTerminate([this] { ++FTerminated; });
  }
  void TearDown() override {
    // The form goes first, while the hooks, the catalog and the session it worked with are still
    // there.
    FForm.reset();
    // The handler set in SetUp captures this fixture, so it must not stay installed after the
    // test.
    TFormNewCatalog::SetTerminate(nullptr);
    TWizCatalogCreation::ResetPhases();
    TCltCatalogFixture::TearDown();
    TMdoSession::FreeSingleton();
    PlatMapiSetLogHandler(nullptr);
  }

  void Open() {
    FForm = std::make_unique<TFormNewCatalog>();
    FForm->Initialize();
    FForm->show();
    QApplication::processEvents();
  }
  int32_t State() const { return FForm->CurrentStateId(); }
  // Expected is the page after the click and may equal the current one when the wizard should stay
  // put. A failed ASSERT leaves only this helper, so the calling test goes on and may report
  // further failures.
  void Next(int32_t Expected, const char* Picture = nullptr) {
    FForm->ButtonNext->click();
    QApplication::processEvents();
    ASSERT_EQ(State(), Expected);
    if (Picture) LumUiSavePicture(FForm.get(), Picture);
  }
  // Lets the queued status reach the wizard.
  void WaitForState(int32_t Expected) {
    const auto Limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The page changes on this thread, so the loop has to keep running Qt's events and the
    // main-thread queue; a plain sleep would hold back the very update it waits for. After ten
    // seconds it gives up and the check below reports the page that was reached.
    while (State() != Expected && std::chrono::steady_clock::now() < Limit) {
      QApplication::processEvents();
      TLumMainThread::Drain();
    }
    ASSERT_EQ(State(), Expected);
  }
  // A file that cannot be opened reads as an empty string. A check that some text is absent would
  // then pass too, so such checks need another one showing that the file or catalog exists.
  static std::string ReadText(const fs::path& File) {
    std::ifstream In(File);
    std::stringstream S;
    S << In.rdbuf();
    return S.str();
  }
  static bool IsRegistered(const std::string& Name) {
    std::vector<std::string> Names;
    TZuCatalogRegistry::Instance().GetCatalogNames(Names);
    return std::find(Names.begin(), Names.end(), Name) != Names.end();
  }

  // Declared before FForm and so destroyed after it; SetUp hands its address to TCltCatalog.
  TStatusSync FSync;
  std::unique_ptr<TMapiTestStore> FTree;
  std::unique_ptr<TFormNewCatalog> FForm;
  int FTerminated = 0;
};

}  // namespace

TEST_F(FormNewCatalogTest, CreatesTheCatalogInAnEmptyFolderAndWaitsForTheFirstSync) {
  TLumDialogScript Script;
  // A folder the user picks with Browse; an accented name is kept as it is spelled.
  const fs::path Folder = KfTestEnv::MakeTempDir("wizard") / "Catalogue élève";
  // Lies outside the catalog folder on purpose: only a backup path that differs from the
  // location's own Backup is expected in the registry further down.
  const fs::path Backup = KfTestEnv::MakeTempDir("wizard-backup") / "Sauvegarde";
  Open();
  LumUiSavePicture(FForm.get(), "FormNewCatalog-1-Start.png");
  ASSERT_EQ(State(), TFormNewCatalog::stStart);
  EXPECT_EQ(FForm->EditName->text(), "Email Catalog");
  EXPECT_EQ(FForm->windowTitle(), "KEP Vazo - New Catalog");
  Next(TFormNewCatalog::stLocation);
  // The answer has to be queued before the click, because Browse asks for it while the click is
  // still being handled. The wizard keeps the folder of the chosen file: picking CatalogConfig.xml
  // in Folder gives Folder as location and Folder/Backup as backup.
  Script.PushSaveFileAnswer((Folder / "CatalogConfig.xml").string());
  FForm->ButtonBrowseLocation->click();
  ASSERT_EQ(Script.FSaveFiles.size(), 1u);
  EXPECT_EQ(Script.FSaveFiles[0].Title, "Choose a folder for the KEP Vazo catalog");
  EXPECT_EQ(Script.FSaveFiles[0].FileName, "CatalogConfig.xml");
  EXPECT_EQ(FForm->EditLocation->text().toStdString(), Folder.string());
  EXPECT_EQ(FForm->EditBackup->text().toStdString(), (Folder / "Backup").string());
  FForm->EditBackup->setText(QString::fromStdString(Backup.string()));
  LumUiSavePicture(FForm.get(), "FormNewCatalog-2-Location.png");
  Next(TFormNewCatalog::stImport, "FormNewCatalog-3-Import.png");
  Next(TFormNewCatalog::stStores, "FormNewCatalog-4-Stores.png");
  EXPECT_EQ(FForm->FrameStores->Tree->topLevelItem(0)->checkState(0), Qt::Checked);
  Next(TFormNewCatalog::stSpam, "FormNewCatalog-5-Spam.png");
  Next(TFormNewCatalog::stIdentity, "FormNewCatalog-8-Identity.png");
  ASSERT_EQ(FForm->FrameIdentity->Tree->topLevelItemCount(), 1);
  EXPECT_EQ(FForm->FrameIdentity->Tree->topLevelItem(0)->text(0), "ann@example.org") << "the profile's address";
  // Without IMAP stores the two IMAP pages are skipped both ways.
  FForm->ButtonBack->click();
  // Back from the identity page lands on the spam page, not on the all-items page that precedes it
  // when there is an IMAP store.
  EXPECT_EQ(State(), TFormNewCatalog::stSpam);
  Next(TFormNewCatalog::stIdentity);
  Next(TFormNewCatalog::stReady, "FormNewCatalog-9-Ready.png");
  // The streamed operand is evaluated only when the check fails, so indexing the list does no harm
  // when it is empty.
  EXPECT_TRUE(Script.Messages().empty()) << Script.Messages()[0].Request.Message;

  // Next creates the catalog and waits, every button disabled, for the first synchronisation.
  Next(TFormNewCatalog::stReady);
  EXPECT_FALSE(FForm->ButtonNext->isEnabled());
  EXPECT_FALSE(FForm->ButtonBack->isEnabled());
  EXPECT_FALSE(FForm->ButtonCancel->isEnabled());
  // Called directly because Escape and the window's close button reach reject without going
  // through the disabled Cancel button.
  FForm->reject();
  EXPECT_TRUE(FForm->isVisible()) << "the wizard cannot be closed while the catalog synchronises";
  EXPECT_TRUE(fs::exists(Folder / "Catalog.db"));
  const std::string Config = ReadText(Folder / "CatalogConfig.xml");
  EXPECT_NE(Config.find("<version>8</version>"), std::string::npos);
  EXPECT_NE(Config.find("<name>Email Catalog</name>"), std::string::npos);
  EXPECT_NE(Config.find("<store id=\"1\">"), std::string::npos);
  EXPECT_NE(Config.find("<address id=\"ann@example.org\">"), std::string::npos);
  EXPECT_NE(Config.find("<first_sync_pending>true</first_sync_pending>"), std::string::npos)
      << "until its first synchronisation completes the catalog says that it is not complete";
  EXPECT_EQ(TZuCatalogRegistry::Instance().GetCatalogPath("Email Catalog"), Folder.string());
  EXPECT_EQ(TZuCatalogRegistry::Instance().GetCatalogPathBackup("Email Catalog"), Backup.string())
      << "a backup folder other than the location's Backup is registered";
  // Comparing the whole list also proves that nothing else was queued in the foreground.
  ASSERT_EQ(FSync.Foreground, std::vector<TeZuSyncType>{zuSyncNewCatalog});
  EXPECT_EQ(Catalog->OpenState(), zuCatalogOpen);

  // The status arrives from the synchronisation's worker.
  std::thread Worker([this] {
    // Both statuses are reported off the main thread and the worker is joined before the wait, so
    // the page can change only through what WaitForState then runs on this thread.
    FSync.Callbacks[0](nullptr, cltSyncStarted);
    FSync.Callbacks[0](nullptr, cltSyncCompleted);
  });
  Worker.join();
  WaitForState(TFormNewCatalog::stComplete);
  EXPECT_EQ(ReadText(Folder / "CatalogConfig.xml").find("first_sync_pending"), std::string::npos)
      << "the completed synchronisation ended the creation";
  LumUiSavePicture(FForm.get(), "FormNewCatalog-10-Complete.png");
  EXPECT_EQ(FForm->ButtonNext->text(), "Finish");
  EXPECT_TRUE(FForm->ButtonCancel->isEnabled());
  FForm->ButtonNext->click();
  EXPECT_EQ(FForm->result(), QDialog::Accepted);
  EXPECT_FALSE(Configuration->UIStateHelpWelcomePage().AsBoolean()) << "the welcome topic opens once";
  // The wizard leaves the new catalog open, so the test closes it before the fixture is torn down.
  Catalog->Close(cltCloseCatalog);
}

// Finish opens the welcome topic in the browser; where no program opens web pages (no browser,
// as under xvfb-run) one Finish still closes the wizard, and the failure goes to the error log.
TEST_F(FormNewCatalogTest, OneFinishClosesTheWizardWhereNoProgramOpensTheWelcomeTopic) {
  TLumDialogScript Script;
  const fs::path Tries = KfTestEnv::MakeTempDir("welcome-opener") / "tries";
  TPlatTestOpener Opener("printf '%s\\n' \"$1\" >> '" + Tries.string() +
                         "'\necho \"xdg-open: no method available for opening '$1'\" >&2\nexit 3\n");
  // The help viewer as the program has it: the topic's page on the knowledge base, to the
  // desktop's opener.
  TLumUrlServices Services = TLumUrl::Services();
  // Only the help handler is changed in this copy of the services. ASSERT_EQ is allowed inside the
  // lambda because it returns nothing.
  Services.ShowHelp = [](int Topic) {
    ASSERT_EQ(Topic, 12);
    TLumUrl::Navigate(u"https://www.morva.com/kb/KF_Quick_Reference.htm", lumNewBrowserIfShiftDown);
  };
  TLumUrl::SetServices(Services);
  const fs::path Folder = KfTestEnv::MakeTempDir("wizard-welcome") / "Catalog";
  Open();
  Next(TFormNewCatalog::stLocation);
  FForm->EditLocation->setText(QString::fromStdString(Folder.string()));
  FForm->EditBackup->setText(QString::fromStdString((Folder / "Backup").string()));
  // stReady is listed twice: the first click arrives at the ready page, the second starts the
  // creation and stays there until a status comes in.
  for (int32_t S : {TFormNewCatalog::stImport, TFormNewCatalog::stStores, TFormNewCatalog::stSpam,
                    TFormNewCatalog::stIdentity, TFormNewCatalog::stReady, TFormNewCatalog::stReady})
    Next(S);
  ASSERT_EQ(FSync.Callbacks.size(), 1u);
  FSync.Callbacks[0](nullptr, cltSyncStarted);
  FSync.Callbacks[0](nullptr, cltSyncCompleted);
  WaitForState(TFormNewCatalog::stComplete);
  // Makes sure that the flag is still set before Finish, so finding it cleared afterwards can be
  // put down to that click.
  ASSERT_TRUE(Configuration->UIStateHelpWelcomePage().AsBoolean()) << "the welcome topic is still to be shown";

  FForm->ButtonNext->click();
  // Takes the test's handler out again before the checks, so that later tests do not call it.
  Services.ShowHelp = nullptr;
  TLumUrl::SetServices(Services);
  EXPECT_FALSE(FForm->isVisible()) << "one Finish closes the wizard";
  EXPECT_EQ(FForm->result(), QDialog::Accepted);
  // The opener appends, so a second attempt would show up as a second line and break the equality.
  EXPECT_EQ(ReadText(Tries), "https://www.morva.com/kb/KF_Quick_Reference.htm\n") << "the topic was tried once";
  EXPECT_FALSE(Configuration->UIStateHelpWelcomePage().AsBoolean()) << "the next start does not try again";
  EXPECT_TRUE(fs::exists(Folder / "Catalog.db"));
  EXPECT_EQ(ReadText(Folder / "CatalogConfig.xml").find("first_sync_pending"), std::string::npos)
      << "the catalog is made as normal";
  EXPECT_TRUE(Script.Exceptions().empty()) << "a courtesy that failed asks nothing of the user: "
                                           << Script.Exceptions()[0].Request.Message;
  // The failure must be traceable even though the user is not told: the log has to hold both the
  // wizard's own sentence and the text the opener wrote to stderr.
  const std::string Log = ReadText(TLumEnvironment::Instance().FErrorLog);
  EXPECT_NE(Log.find("The welcome help topic was not shown"), std::string::npos) << Log;
  EXPECT_NE(Log.find("xdg-open: no method available for opening"), std::string::npos) << "the reason is logged\n"
                                                                                       << Log;
  Catalog->Close(cltCloseCatalog);
}

TEST_F(FormNewCatalogTest, AFailedSyncShowsTheFailedPage) {
  TLumDialogScript Script;
  const fs::path Folder = KfTestEnv::MakeTempDir("wizard-failed");
  Open();
  Next(TFormNewCatalog::stLocation);
  FForm->EditLocation->setText(QString::fromStdString(Folder.string()));
  FForm->EditBackup->setText(QString::fromStdString((Folder / "Backup").string()));
  for (int32_t S : {TFormNewCatalog::stImport, TFormNewCatalog::stStores, TFormNewCatalog::stSpam,
                    TFormNewCatalog::stIdentity, TFormNewCatalog::stReady, TFormNewCatalog::stReady})
    Next(S);
  // The backup typed above is exactly Folder/Backup, the default for this location, so the
  // registry has no separate path to return.
  EXPECT_TRUE(TZuCatalogRegistry::Instance().GetCatalogPathBackup("Email Catalog").empty())
      << "the location's own Backup is not registered";
  ASSERT_EQ(FSync.Callbacks.size(), 1u);
  // The synchronisation is cancelled without ever having reported a start, which must still take
  // the wizard off the ready page.
  FSync.Callbacks[0](nullptr, cltSyncCancelled);
  WaitForState(TFormNewCatalog::stFailed);
  LumUiSavePicture(FForm.get(), "FormNewCatalog-11-Failed.png");
  FForm->ButtonBack->click();
  EXPECT_EQ(State(), TFormNewCatalog::stFailed) << "no way back once the catalog exists";
  EXPECT_TRUE(fs::exists(Folder / "Catalog.db")) << "the catalog stays created";
  EXPECT_NE(ReadText(Folder / "CatalogConfig.xml").find("<first_sync_pending>true</first_sync_pending>"),
            std::string::npos)
      << "the next open finishes what the cancelled synchronisation left";
  Catalog->Close(cltCloseCatalog);
}

TEST_F(FormNewCatalogTest, AFailedCreationTakesBackWhatItMade) {
  // A regular file used as a parent folder. Nothing can be created beneath it whatever rights the
  // test runs with, so the second case fails on the file system itself.
  const fs::path Blocker = KfTestEnv::MakeTempDir("wizard-blocked") / "a file";
  std::ofstream(Blocker) << "not a folder";
  struct Case {
    fs::path Folder;
    bool bFailAfterDatabase;
    const char* Why;
  };
  const Case Cases[] = {
      {KfTestEnv::MakeTempDir("wizard-undo") / "New", true, "a step after the database failed"},
      {Blocker / "Catalog", false, "the folder cannot be written"},
  };
  for (const Case& C : Cases) {
    TLumDialogScript Script;
    TWizCatalogCreation::TPhases Phases;
    // Only the first case replaces a phase, making NewCatalog2 throw once the earlier steps have
    // run. The second keeps the default phases and relies on the blocked path.
    if (C.bFailAfterDatabase)
      Phases.NewCatalog2 = [](const std::string&, TVxImporter*, TfCltSyncStatusChange) {
        throw ELumError("The disk is full.");
      };
    TWizCatalogCreation::SetPhases(Phases);
    // Both cases run in one fixture, so the count must start again for each.
    FTerminated = 0;
    Open();
    Next(TFormNewCatalog::stLocation);
    FForm->EditLocation->setText(QString::fromStdString(C.Folder.string()));
    FForm->EditBackup->setText(QString::fromStdString((C.Folder / "Backup").string()));
    // stReady appears once here, unlike in the tests that succeed, because the click that starts
    // the creation must end on the failed page.
    for (int32_t S : {TFormNewCatalog::stImport, TFormNewCatalog::stStores, TFormNewCatalog::stSpam,
                      TFormNewCatalog::stIdentity, TFormNewCatalog::stReady})
      Next(S);
    Next(TFormNewCatalog::stFailed);
    EXPECT_EQ(FTerminated, 1) << C.Why;
    ASSERT_FALSE(Script.Messages().empty()) << C.Why;
    EXPECT_EQ(Script.Messages().back().Request.Message,
              "Catalog creation failed. KEP Vazo will now close when you click OK.")
        << C.Why;
    EXPECT_FALSE(IsRegistered("Email Catalog")) << C.Why;
    EXPECT_FALSE(fs::exists(C.Folder / "CatalogConfig.xml")) << C.Why;
    EXPECT_FALSE(fs::exists(C.Folder / "Catalog.db")) << C.Why;
    // For the blocked case this asks about a path beneath a regular file, which exists() answers
    // with false instead of throwing.
    EXPECT_FALSE(fs::exists(C.Folder)) << C.Why << ": the folder the creation made goes too";
    EXPECT_EQ(Catalog->OpenState(), zuCatalogClosed) << C.Why;
    // Releases the old form before the next round; otherwise Open would build the second wizard
    // while the first still existed.
    FForm.reset();
  }
}

TEST_F(FormNewCatalogTest, TheDefaultLocationKeepsTheUsersFolderNames) {
  TLumDialogScript Script;
  const fs::path Data = KfTestEnv::MakeTempDir("home") / "zoë" / ".local" / "share" / "KEP";
  // The proposed location is this path plus the catalog name, and the proposed backup is a Backup
  // folder inside that. The ë in the path checks that the name survives the way into the edit
  // field and back.
  TLumEnvironment::Instance().FProductDataPath = Data.string();
  Open();
  Next(TFormNewCatalog::stLocation);
  EXPECT_EQ(FForm->EditLocation->text().toStdString(), (Data / "Email Catalog").string());
  EXPECT_EQ(FForm->EditBackup->text().toStdString(), (Data / "Email Catalog" / "Backup").string());
  // Back to the name: the next forward move proposes the folder of the new name again.
  FForm->EditLocation->setText("/somewhere/else");
  FForm->ButtonBack->click();
  ASSERT_EQ(State(), TFormNewCatalog::stStart);
  // The new name has an accent and an apostrophe, and both must reach the folder name unchanged.
  // The location typed before going back is dropped in favour of the new proposal.
  FForm->EditName->setText("Zoë's mail");
  Next(TFormNewCatalog::stLocation);
  EXPECT_EQ(FForm->EditLocation->text().toStdString(), (Data / "Zoë's mail").string());
  EXPECT_TRUE(Script.Messages().empty());
}

TEST_F(FormNewCatalogTest, AnImapStoreBringsTheSentAndAllMailPages) {
  TLumDialogScript Script;
  // The profile's store as an open IMAP store (the provider reports personal stores).
  TMdoStore* Store = TMdoSession::Instance().GetStore(0);
  // The store is changed after the logon but before Open, so the wizard sees an active IMAP store
  // from its first page on.
  Store->SetIsActive(true);
  Store->FStoreType = mdoImapStore;
  const fs::path Folder = KfTestEnv::MakeTempDir("wizard-imap");
  Open();
  Next(TFormNewCatalog::stLocation);
  FForm->EditLocation->setText(QString::fromStdString(Folder.string()));
  FForm->EditBackup->setText(QString::fromStdString((Folder / "Backup").string()));
  for (int32_t S : {TFormNewCatalog::stImport, TFormNewCatalog::stStores, TFormNewCatalog::stSpam}) Next(S);
  Next(TFormNewCatalog::stSentItemFolder, "FormNewCatalog-6-SentItemFolder.png");
  QTreeWidget* Sent = FForm->FrameSentFolders->Tree;
  ASSERT_EQ(Sent->topLevelItemCount(), 1);
  QTreeWidgetItem* SentRow = nullptr;
  // Looks the row up by its text, so the test does not depend on the order in which the folders
  // are listed.
  for (int i = 0; i < Sent->topLevelItem(0)->childCount(); ++i)
    if (Sent->topLevelItem(0)->child(i)->text(0) == "Sent") SentRow = Sent->topLevelItem(0)->child(i);
  ASSERT_TRUE(SentRow);
  // "Sent" is a special folder: the sent picker takes only plain mail folders.
  SentRow->setCheckState(0, Qt::Checked);
  // Read back without running any events in between, so the picker has to undo the tick at once.
  EXPECT_EQ(SentRow->checkState(0), Qt::Unchecked);
  // No sent folder is ticked at this point, and the wizard must still move on.
  Next(TFormNewCatalog::stImapAllItems, "FormNewCatalog-7-ImapAllItems.png");
  Next(TFormNewCatalog::stIdentity);
  FForm->ButtonBack->click();
  EXPECT_EQ(State(), TFormNewCatalog::stImapAllItems) << "the IMAP pages are not skipped back either";
}

// Every page's text reads as written prose: no word misspelt the way the settings page once had
// it, and no line that is punctuation alone (a full stop left after the page's last link).
TEST_F(FormNewCatalogTest, EveryPageReadsWithoutAStrayLine) {
  Open();
  int Labels = 0;
  // findChildren searches the whole widget tree, so labels on pages that are not showing are read
  // too and the test need not step through the wizard.
  for (QLabel* Label : FForm->findChildren<QLabel*>()) {
    // Converting the label's HTML to plain text keeps tags and link targets from being counted as
    // words.
    QTextDocument Doc;
    Doc.setHtml(Label->text());
    for (const QString& Line : Doc.toPlainText().split(QChar::ParagraphSeparator)) {
      for (const QString& Part : Line.split('\n')) {
        const QString Text = Part.trimmed();
        // A line fails when it has text but no word character: "." is reported, "See the help."
        // passes and an empty line is ignored. Without the Unicode option \w matches only ASCII
        // letters, digits and the underscore, so a line made up solely of accented letters would
        // be reported as well.
        EXPECT_FALSE(!Text.isEmpty() && Text.count(QRegularExpression("[\\w]")) == 0)
            << "a line of punctuation alone: \"" << Text.toStdString() << "\" in "
            << Label->text().toStdString();
      }
    }
    EXPECT_FALSE(Label->text().contains("assigment")) << Label->text().toStdString();
    ++Labels;
  }
  // Guards against an empty pass: if no labels were found, the loop would check nothing and still
  // succeed.
  EXPECT_GT(Labels, 10) << "every page's text was read";
}
