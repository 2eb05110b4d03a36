/*
 * Runs the catalog dialogs without a user, over folders that hold only one-byte files and are
 * entered in the catalog registry. The fixture gives each test a new temporary root and drops the
 * registry and configuration singletons around it. Tests fill the registry first, then build a
 * dialog, drive its widgets and check labels, result, disk and registry. Questions the dialogs ask
 * are answered from a TLumDialogScript, which must be queued before the click that raises them.
 * The import test bypasses the registry and hands the dialog fake importers instead.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>

#include <filesystem>
#include <fstream>

#include "Lum/LumDialogScript.h"
#include "Lum/LumException.h"
#include "Lum/LumTimestamp.h"
#include "Mdo/MdoSession.h"
#include "tests/Support/KfTestEnv.h"
#include "tests/Lum/Ui/LumUiTestEnv.h"
#include "Zu/ZuCatalogRegistry.h"
#include "Zu/ZuConfiguration.h"
#include "ZuD/FormCatalogImport.h"
#include "ZuD/FormCatalogOpen.h"
#include "ZuD/FormCatalogRebuild.h"
#include "ZuS/Startup/DbStartup.h"
#include "ZuS/Startup/VxImporter.h"

namespace {

namespace fs = std::filesystem;

// The temporary stream closes at the end of the statement, so the file is complete on disk, with
// its date set, before a dialog looks at it.
void Touch(const fs::path& File) { std::ofstream(File) << "x"; }

class CatalogDialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both singletons are process-wide; an instance left by an earlier test could bring its
    // catalogs into the lists checked here.
    TZuConfiguration::FreeInstance();
    TZuCatalogRegistry::FreeInstance();
    Root = KfTestEnv::MakeTempDir("catalogs");
  }
  void TearDown() override {
    TZuCatalogRegistry::FreeInstance();
    TZuConfiguration::FreeInstance();
  }
  // Registers a catalog under the profile; its folder holds the files named.
  fs::path AddCatalog(const std::string& Name, const std::string& Profile,
                      std::initializer_list<const char*> Files) {
    // The registry gets the name and path first, then the profile the catalog was opened under.
    // That second entry is what the open dialog filters by: a catalog remembered under another
    // profile appears only after "all profiles" is chosen.
    const fs::path Folder = Root / Name;
    fs::create_directories(Folder);
    for (const char* F : Files) Touch(Folder / F);
    TZuCatalogRegistry::Instance().RegisterCatalog(Name, Folder.string());
    TZuCatalogRegistry::Instance().RememberCatalogOpen(Name, Profile);
    return Folder;
  }
  // Exactly one row must match. A failed ASSERT leaves only this helper, so the calling test runs
  // on with the previous selection.
  void Select(QListWidget* List, const char* Name) {
    auto Found = List->findItems(Name, Qt::MatchExactly);
    ASSERT_EQ(Found.size(), 1) << Name;
    List->setCurrentItem(Found.first());
  }
  fs::path Root;
};

// A fake edition: two registered catalogs, and a folder it cannot open.
class TFakeImporter : public TVxImporter {
 public:
  // FCaption belongs to the base class, so it is assigned in the body and cannot stand in the
  // initializer list.
  explicit TFakeImporter(std::string Caption) { FCaption = std::move(Caption); }
  // Added in reverse alphabetical order, so that a list starting with Alpha proves the dialog
  // sorts.
  void BuildCatalogList() override {
    AddCatalogInfo("Zeta", "/cat/zeta");
    AddCatalogInfo("Alpha", "/cat/alpha");
  }
  void Open() override {
    // Counted before the throw, so a failed attempt counts too. FCatalogPath must already hold the
    // chosen folder when Open is called.
    ++Opens;
    if (FCatalogPath == "/cat/alpha") throw EAbort("");  // its files are missing
  }
  void Close() override {}
  void ImportFolders(TZuSession*) override {}
  void ImportRegistry() override {}
  int Opens = 0;
};

}  // namespace

TEST_F(CatalogDialogsTest, OpenListsTheProfilesCatalogsWithLastUseOfCatalogDb) {
  // The same function names the profile here and in the other tests, so the catalogs fall under
  // the dialog's initial "current profile" choice.
  const std::string Profile = MdoProfileNameOrDefault();
  const fs::path Mail = AddCatalog("Mail", Profile, {"Catalog.db", "CatalogConfig.xml"});
  AddCatalog("Empty", Profile, {"CatalogConfig.xml", "KFLv620.dat"});
  AddCatalog("Elsewhere", "Another profile", {"Catalog.db"});

  TFormCatalogOpen Form(nullptr);
  Form.show();
  EXPECT_TRUE(Form.RadioCurrentProfile->isChecked());
  // Mail was registered first, yet Empty leads: the names come sorted, and Elsewhere is held back
  // by its profile.
  EXPECT_EQ(Form.Names(), (QStringList{"Empty", "Mail"}));
  Select(Form.ListCatalogs, "Mail");
  EXPECT_EQ(Form.LabelPath->text().toStdString(), Mail.string());
  // The expected text is built from the file's real date with the same formatter, so the check
  // depends on neither the clock nor the regional settings.
  const std::string Used =
      LumFormatDateTime("dddddd t", TDbStartup::GetFileDate((Mail / "Catalog.db").string()));
  EXPECT_EQ(Form.LabelLastUsed->text().toStdString(), Used);
  EXPECT_FALSE(Form.LabelLastUsed->font().bold());
  LumUiSavePicture(&Form, "FormCatalogOpen.png");
  // The record-file engine's marker file does not count: only the database shows a use.
  Select(Form.ListCatalogs, "Empty");
  EXPECT_EQ(Form.LabelLastUsed->text(), "<catalog files not found>");
  EXPECT_TRUE(Form.LabelLastUsed->font().bold());

  // The wider choice refills the list in sorted order with the third catalog included.
  Form.RadioAllProfiles->click();
  EXPECT_EQ(Form.Names(), (QStringList{"Elsewhere", "Empty", "Mail"}));
}

// Two passes over one catalog: the No pass must leave it whole, or the Yes pass has nothing to
// delete. In each block the form is declared after the script and so is destroyed before it.
TEST_F(CatalogDialogsTest, DeleteAsksFirstAndClosesAlsoOnNo) {
  const fs::path Folder =
      AddCatalog("Old Mail", MdoProfileNameOrDefault(), {"Catalog.db", "CatalogConfig.xml"});
  {
    TLumDialogScript Script;
    Script.PushMessageAnswer(mrNo);
    TFormCatalogDelete Form(nullptr);
    Form.show();
    LumUiSavePicture(&Form, "FormCatalogDelete.png");
    // Nothing was selected by hand; the name in the question shows that the dialog had already
    // picked its only catalog.
    Form.ButtonOK->click();
    ASSERT_EQ(Script.FMessages.size(), 1u);
    EXPECT_NE(Script.FMessages[0].Request.Message.find("Delete catalog \"Old Mail\"?"),
              std::string::npos);
    // Accepted is the result after No as well as after Yes, so it does not tell whether anything
    // was deleted. Only the folder does.
    EXPECT_EQ(Form.result(), QDialog::Accepted);
    EXPECT_TRUE(fs::exists(Folder / "Catalog.db"));
  }
  {
    TLumDialogScript Script;
    Script.PushMessageAnswer(mrYes);
    TFormCatalogDelete Form(nullptr);
    Form.show();
    Form.ButtonOK->click();
    EXPECT_EQ(Form.result(), QDialog::Accepted);
    // Yes removes both halves, the folder with its files and the registry entry.
    EXPECT_FALSE(fs::exists(Folder));
    EXPECT_EQ(TZuCatalogRegistry::Instance().GetCatalogPath("Old Mail"), "");
  }
}

TEST_F(CatalogDialogsTest, RebuildAndRestoreWithoutAnOpenCatalogOfferOnlyOtherCatalogs) {
  AddCatalog("Mail", MdoProfileNameOrDefault(), {"Catalog.db"});
  AddCatalog("Work", "Another profile", {"Catalog.db"});
  TFormCatalogRebuild Rebuild(nullptr);
  Rebuild.show();
  EXPECT_FALSE(Rebuild.RadioCurrent->isEnabled());
  EXPECT_TRUE(Rebuild.RadioOther->isChecked());
  // Both catalogs are listed although they belong to different profiles; this list is not limited
  // to the current one.
  ASSERT_EQ(Rebuild.ListCatalogs->count(), 2);
  EXPECT_EQ(Rebuild.ChosenCatalog(), "Mail");
  // Bulk assignment can be chosen only together with the reset of the folders.
  EXPECT_FALSE(Rebuild.CheckBulkAssign->isEnabled());
  Rebuild.CheckResetFolders->click();
  EXPECT_TRUE(Rebuild.CheckBulkAssign->isEnabled());
  LumUiSavePicture(&Rebuild, "FormCatalogRebuild.png");
  {
    // Declining the reset question does nothing: the dialog stays open.
    TLumDialogScript Script;
    Script.PushMessageAnswer(mrNo);
    Rebuild.ButtonOK->click();
    EXPECT_EQ(Script.FMessages.size(), 1u);
    // The form stays usable after No, so the choices can be changed and OK pressed again.
    EXPECT_TRUE(Rebuild.isVisible());
    EXPECT_TRUE(Rebuild.ButtonOK->isEnabled());
  }

  TFormCatalogRestore Restore(nullptr);
  Restore.show();
  LumUiSavePicture(&Restore, "FormCatalogRestore.png");
  Select(Restore.ListCatalogs, "Work");
  // The earlier script ended with its block, so the message count starts again from zero.
  TLumDialogScript Script;
  Script.PushMessageAnswer(mrNo);
  Restore.ButtonOK->click();
  ASSERT_EQ(Script.FMessages.size(), 1u);
  EXPECT_NE(Script.FMessages[0].Request.Message.find("Restore catalog \"Work\" from backup"),
            std::string::npos);
  EXPECT_TRUE(Restore.isVisible());
}

TEST_F(CatalogDialogsTest, ImportMakesTheOpenedImporterActiveOrNone) {
  // Both fakes offer the same two catalogs, so only the caption and the later check by address
  // tell them apart.
  TFakeImporter First("KEP Vazo catalog"), Second("KEP Pro catalog");
  // The list holds plain pointers and owns nothing; the importers are declared before the forms
  // and outlive them.
  const std::vector<TVxImporter*> List = {&First, &Second};
  {
    TFormCatalogImport Form(nullptr, List);
    Form.show();
    ASSERT_EQ(Form.ComboVersion->count(), 2);
    ASSERT_EQ(Form.ListCatalogs->count(), 2);
    EXPECT_EQ(Form.ListCatalogs->item(0)->text(), "Alpha");  // sorted by name
    EXPECT_EQ(Form.LabelPath->text(), "/cat/alpha");
    LumUiSavePicture(&Form, "FormCatalogImport.png");
    // The version is switched before the row is chosen, so the row refers to the second importer's
    // list. Sorted, row 0 is Alpha and row 1 is Zeta, which gives "/cat/zeta", a path the fake
    // opens without throwing.
    Form.ComboVersion->setCurrentIndex(1);
    Form.ListCatalogs->setCurrentRow(1);
    Form.ButtonOK->click();
    EXPECT_EQ(Form.result(), QDialog::Accepted);
    EXPECT_EQ(TVxImporter::GetActiveImporter(List), &Second);
    EXPECT_EQ(Second.FCatalogPath, "/cat/zeta");
  }
  {
    // A folder the importer cannot open: none is made active, and OK still closes.
    TFakeImporter Other("KEP Vazo catalog");
    // With no row chosen, OK takes the first one, Alpha, whose Open throws. The count of 1 shows
    // that the opening was really tried.
    const std::vector<TVxImporter*> Fresh = {&Other};
    TFormCatalogImport Form(nullptr, Fresh);
    Form.show();
    Form.ButtonOK->click();
    EXPECT_EQ(Other.Opens, 1);
    EXPECT_EQ(Form.result(), QDialog::Accepted);
    EXPECT_EQ(TVxImporter::GetActiveImporter(Fresh), nullptr);
  }
}
