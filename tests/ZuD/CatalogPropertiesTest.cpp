// "Catalog Properties" over the open scratch catalog and a Maildir profile of two stores.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTabWidget>
#include <QTreeWidget>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "Lum/LumDialogScript.h"
#include "Mdo/MdoSession.h"
#include "Mdo/MdoStore.h"
#include "Platform/Mapi/PlatMaildirStore.h"
#include "Zu/ZuCatalogRegistry.h"
#include "ZuD/CatalogProperties.h"
#include "ZuD/FrameSelectStores.h"
#include "tests/Platform/Mapi/MapiTestStore.h"
#include "tests/ZuC/CltCatalogFixture.h"
#include "tests/Lum/Ui/LumUiTestEnv.h"

namespace fs = std::filesystem;

namespace {


// Opens the scratch catalog with both Maildir stores entered in its configuration, and replaces
// the dialog's actions with recorders. Tests read FCalls for which actions ran and in what order,
// and FSynced for the stores handed to the synchronisation.
class CatalogPropertiesTest : public TCltCatalogFixture {
 protected:
  void SetUp() override {
    // The base goes first: it supplies the catalog and folder that the rest of the setup uses.
    TCltCatalogFixture::SetUp();
    PlatMapiSetLogHandler([](const std::string&) {});
    // The stores must exist before the profile is written, since the profile names their root
    // folders, and the logon then uses that profile.
    FA = std::make_unique<TMapiTestStore>("props-a");
    FB = std::make_unique<TMapiTestStore>("props-b");
    WriteMapiTestProfile("Props", {{FA->Root().string(), "Mail A", true}, {FB->Root().string(), "Mail B"}});
    TMdoSession::Instance().Logon("Props", false, true);
    FCatalog->Open(C_ScratchCatalogName, cltOpenExistingCatalog);
    ASSERT_EQ(FCatalog->OpenState(), zuCatalogOpen);
    {
      // Both stores are the catalog's.
      TSrvCatalogConfigLock Lock;
      // The picker takes the stores of the session just logged on and writes them to the locked
      // configuration; Save puts them in the file. The lock ends with the block, before a dialog
      // is built.
      TWizStorePicker Picker;
      Picker.LoadSessionStores();
      Picker.UpdateCatalogConfig(*Lock.Config());
      Lock.Config()->Save();
    }
    // The recorders are set on the class and capture this fixture, so they must be reset before it
    // goes away.
    TFormCatalogProperties::SetActions({[this] { FCalls.push_back("remap"); },
                                        [this](const std::vector<TSrvStoreConfig*>& Stores) {
                                          FCalls.push_back("sync");
                                          FSynced = Stores;
                                        },
                                        [this] { FCalls.push_back("index"); },
                                        [this] { FCalls.push_back("background"); }});
  }
  // The actions go first because they point into this object. The catalog is closed before the
  // base fixture is torn down, and FA and FB, being members, are destroyed only after this method.
  void TearDown() override {
    TFormCatalogProperties::ResetActions();
    FCatalog->Close(cltCloseCatalog);
    TCltCatalogFixture::TearDown();
    TMdoSession::FreeSingleton();
    PlatMapiSetLogHandler(nullptr);
  }
  // Reads the file afresh from disk, so a test sees what was saved and not what is in memory. A
  // missing file gives an empty text.
  std::string ConfigText() const {
    std::ifstream In(FFolder / "CatalogConfig.xml");
    std::stringstream S;
    S << In.rdbuf();
    return S.str();
  }

  std::unique_ptr<TMapiTestStore> FA, FB;
  std::vector<std::string> FCalls;
  std::vector<TSrvStoreConfig*> FSynced;
};

}  // namespace

TEST_F(CatalogPropertiesTest, UncheckingAStoreMarksItForRemovalAndSynchronisesItOnce) {
  TLumDialogScript Script;
  TFormCatalogProperties Form;
  Form.Tabs->setCurrentIndex(1);
  Form.show();
  QApplication::processEvents();
  LumUiSavePicture(&Form, "FormCatalogProperties-Stores.png");
  QTreeWidget* Tree = Form.FrameStores->Tree;
  ASSERT_EQ(Tree->topLevelItemCount(), 2);
  // value(0) gives null for an empty result, so a missing store fails the next assertion instead
  // of being dereferenced.
  QTreeWidgetItem* MailB = Tree->findItems("Mail B", Qt::MatchExactly).value(0);
  ASSERT_TRUE(MailB);
  EXPECT_EQ(MailB->checkState(0), Qt::Checked) << "the configuration's enabled store";
  MailB->setCheckState(0, Qt::Unchecked);
  Form.ButtonOKClick();

  // The order counts: folders are remapped, then stores synchronised, then indexing requested. The
  // "background" action must not run.
  EXPECT_EQ(FCalls, (std::vector<std::string>{"remap", "sync", "index"}));
  // Mail A was left checked, so only the changed store is handed over.
  ASSERT_EQ(FSynced.size(), 1u);
  EXPECT_EQ(FSynced[0]->FName, u"Mail B");
  EXPECT_EQ(FSynced[0]->FStoreState, srvStoreMarkedForRemoval);
  const std::string Text = ConfigText();
  const size_t B = Text.find("<name>Mail B</name>");
  ASSERT_NE(B, std::string::npos) << Text;
  // The search for the state starts at Mail B's name, so Mail A's state cannot be taken by
  // mistake. The 16 characters are 7 for the opening tag, 1 for the digit and 8 for the closing
  // tag.
  EXPECT_EQ(Text.substr(Text.find("<state>", B), 16), "<state>2</state>") << "marked for removal in the file";
  ASSERT_EQ(Script.Messages().size(), 1u);
  EXPECT_NE(Script.Messages()[0].Request.Message.find("You have added or removed message stores"), std::string::npos);
}

TEST_F(CatalogPropertiesTest, OKWithoutChangesWritesTheFileAndQueuesNothing) {
  // Setup has already written this file; with it removed, finding it after OK proves that OK
  // writes it even when nothing changed.
  fs::remove(FFolder / "CatalogConfig.xml");
  TFormCatalogProperties Form;
  Form.Load();
  LumUiSavePicture(&Form, "FormCatalogProperties-General.png");
  EXPECT_EQ(Form.LabelName->text(), "Test Catalog");
  EXPECT_EQ(Form.LabelBackup->text().toStdString(), (FFolder / "Backup").string());
  EXPECT_EQ(Form.LabelBulk->text(), "Enabled");
  Form.ButtonOKClick();
  EXPECT_TRUE(fs::exists(FFolder / "CatalogConfig.xml"));
  EXPECT_TRUE(FCalls.empty());
}

TEST_F(CatalogPropertiesTest, ABackupFolderIsTakenAsSpelledAndOnlyAnOwnOneIsRegistered) {
  TLumDialogScript Script;
  TFormCatalogProperties Form;
  Form.Load();
  // The backup rule wants an empty folder: the scratch catalog's own backups go first.
  fs::remove_all(FFolder / "Backup");
  // Only the parent is created here, so the folder is chosen before it exists.
  const fs::path Own = KfTestEnv::MakeTempDir("props-backup") / "Sauvegarde élève";
  struct Case {
    fs::path Folder;
    std::string Registered;
    size_t Messages;
    const char* Why;
  };
  const Case Cases[] = {
      {FFolder / "Backup", "", 0, "the catalog's own Backup registers nothing"},
      {Own, Own.string(), 1, "an accented folder is accepted and registered"},
  };
  for (const Case& C : Cases) {
    // A folder is chosen through a save-file dialog: the answer is a file path, and its parent
    // becomes the backup folder.
    Script.PushSaveFileAnswer((C.Folder / "CatalogConfig.xml").string());
    // The script keeps the messages of both rounds, so each case is judged by the increase.
    const size_t Before = Script.Messages().size();
    EXPECT_TRUE(Form.ButtonBrowseClick()) << C.Why;
    EXPECT_EQ(TZuCatalogRegistry::Instance().GetCatalogPathBackup("Test Catalog"), C.Registered) << C.Why;
    EXPECT_EQ(Script.Messages().size() - Before, C.Messages) << C.Why;
    EXPECT_EQ(Form.LabelBackup->text().toStdString(), C.Folder.string()) << C.Why;
  }
  EXPECT_EQ(Script.FSaveFiles.back().Title, "Choose a backup folder for the KEP Vazo catalog");
  EXPECT_EQ(Script.FSaveFiles.front().InitialDir, FFolder.string() + "/Backup");
  EXPECT_EQ(Script.FSaveFiles.back().InitialDir, FFolder.string() + "/Backup");
  // A folder that holds files is refused by the backup rule; the dialog opens again.
  fs::create_directories(Own);
  // One file is enough to make the accepted folder unacceptable. The first answer is then refused,
  // and the second, nullopt, cancels the reopened dialog, so the click returns false.
  std::ofstream(Own / "something") << "x";
  Script.PushSaveFileAnswer((Own / "CatalogConfig.xml").string());
  Script.PushSaveFileAnswer(std::nullopt);
  EXPECT_FALSE(Form.ButtonBrowseClick());
}
