/*
 * Runs the open, rebuild and options dialogs against a catalog that is really opened through the
 * fixture's FCatalog. The open dialog has to do the opening itself; the other tests open the
 * catalog first, because their dialogs take settings from it or send requests to it. A
 * TLumDialogScript stands in each test before any form, and exceptions are read from it
 * afterwards. Each test closes the catalog itself once its work is done.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>

#include "Mdo/MdoSession.h"
#include "tests/ZuC/CltCatalogFixture.h"
#include "tests/Lum/Ui/LumUiTestEnv.h"
#include "ZuD/FormCatalogOpen.h"
#include "ZuD/FormCatalogRebuild.h"
#include "ZuD/FormOptions.h"

namespace {
// The dialogs over a real scratch catalog and the client's catalog object.
class CatalogOpenStateTest : public TCltCatalogFixture {};
}  // namespace

TEST_F(CatalogOpenStateTest, OpenDialogOpensTheSelectedCatalog) {
  TLumDialogScript Script;
  // Ties the scratch catalog to the current profile, which the dialog filters by when it opens.
  TZuCatalogRegistry::Instance().RememberCatalogOpen(C_ScratchCatalogName,
                                                     MdoProfileNameOrDefault());
  TFormCatalogOpen Form(nullptr);
  Form.show();
  // With a single name in the list, OK without a selection can only mean this catalog.
  ASSERT_EQ(Form.Names(), QStringList{C_ScratchCatalogName});
  Form.ButtonOK->click();
  EXPECT_EQ(Form.result(), QDialog::Accepted);
  // The dialog's result alone would not prove the opening, so the client's own catalog object is
  // asked for its state and name.
  EXPECT_EQ(FCatalog->OpenState(), zuCatalogOpen);
  EXPECT_EQ(FCatalog->CatalogName(), C_ScratchCatalogName);
  EXPECT_TRUE(Script.FExceptions.empty());
  FCatalog->Close(cltCloseCatalog);
}

TEST_F(CatalogOpenStateTest, WithOnlyTheOpenCatalogRebuildOffersTheCurrentOne) {
  TLumDialogScript Script;
  FCatalog->Open(C_ScratchCatalogName, cltOpenExistingCatalog);
  ASSERT_EQ(FCatalog->OpenState(), zuCatalogOpen);
  {
    // The inner block destroys the form before the catalog it reads from is closed.
    TFormCatalogRebuild Form(nullptr);
    Form.show();
    EXPECT_TRUE(Form.RadioCurrent->isChecked());
    EXPECT_EQ(Form.RadioCurrent->text().toStdString(),
              std::string("&Current catalog (") + C_ScratchCatalogName + ")");
    // The open catalog is not offered as an "other" one, and there is no second, so that whole
    // branch is disabled and ChosenCatalog answers from the current choice.
    EXPECT_FALSE(Form.ListCatalogs->isEnabled());
    EXPECT_FALSE(Form.RadioOther->isEnabled());
    EXPECT_EQ(Form.ChosenCatalog(), C_ScratchCatalogName);
    // The open catalog's settings: bulk assignment on unless the catalog turned it off.
    EXPECT_EQ(Form.CheckBulkAssign->isChecked(), !FCatalog->NoBulkAssign());
    EXPECT_EQ(Form.CheckPunctSensitive->isChecked(), FCatalog->PunctSensitive());
    LumUiSavePicture(&Form, "FormCatalogRebuildCurrent.png");
  }
  FCatalog->Close(cltCloseCatalog);
}

TEST_F(CatalogOpenStateTest, OptionsRunTheWeekRequestsOnTheOpenCatalog) {
  TLumDialogScript Script;
  FCatalog->Open(C_ScratchCatalogName, cltOpenExistingCatalog);
  ASSERT_NE(MainSession, nullptr);
  TrZuDOptionsServices S;  // the real requests; no restart, no viewer questions
  S.Restart = [] {};
  S.BrowserViewerAvailable = [] { return true; };
  S.OutlookBefore2007 = [] { return false; };
  // The services are set on the class and not on one form, so they stay in force until
  // ResetServices below.
  TFormOptions::SetServices(S);
  {
    TFormOptions Form(nullptr);
    Form.Initialize(MainSession, dlgOptionsTabFormat);
    Form.show();
    Form.ComboWeekBegin->setCurrentIndex(6);
    Form.ComboFormatSummaryNames->setCurrentIndex(0);
    Form.ButtonOK->click();
    EXPECT_FALSE(Form.isVisible());
  }
  TFormOptions::ResetServices();
  EXPECT_TRUE(Script.FExceptions.empty());
  // The week start is stored as the row index, 6 for row 6, while the summary names are stored as
  // the text that belongs to row 0.
  EXPECT_EQ(TZuConfiguration::Instance().FormatStartOfWeek().AsInteger(), 6);
  EXPECT_EQ(TZuConfiguration::Instance().FormatSummaryNames().AsString(), "-2, 0 1 - 3");
  FCatalog->Close(cltCloseCatalog);
}
