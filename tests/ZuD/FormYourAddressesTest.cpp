// "Your Addresses" over the open scratch catalog: typing an address, OK, and what a failed
// re-file leaves owed.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "Lum/LumDialogScript.h"
#include "ZuD/FormYourAddresses.h"
#include "ZuD/FrameIdentity.h"
#include "ZuS/Txn/TxnAddress.h"
#include "tests/ZuC/CltCatalogFixture.h"
#include "tests/Lum/Ui/LumUiTestEnv.h"

namespace fs = std::filesystem;

namespace {


// Drives the dialog over an open scratch catalog and checks what reaches CatalogConfig.xml and the
// re-file request. An address goes from the entry dialog into the identity frame; OK saves the
// configuration and then runs the re-file. A re-file that throws leaves the saved configuration in
// place and is run again by the next OK.
class FormYourAddressesTest : public TCltCatalogFixture {
 protected:
  void SetUp() override {
    TCltCatalogFixture::SetUp();
    FCatalog->Open(C_ScratchCatalogName, cltOpenExistingCatalog);
    // A fatal failure here makes gtest skip the test body, but TearDown still runs.
    ASSERT_EQ(FCatalog->OpenState(), zuCatalogOpen);
  }
  void TearDown() override {
    // The runner is static and outlives the form, while the tests' lambdas hold references to
    // their own locals, so it must not carry over into the next test.
    TFormYourAddresses::SetRefileRunner(nullptr);
    FCatalog->Close(cltCloseCatalog);
    TCltCatalogFixture::TearDown();
  }
  // Reads the file afresh on each call, so it sees what was saved and not what the dialog holds. A
  // missing file gives an empty string.
  std::string ConfigText() const {
    std::ifstream In(FFolder / "CatalogConfig.xml");
    std::stringstream S;
    S << In.rdbuf();
    return S.str();
  }
  // Types the address into the "Add Email Address" dialog as a person would.
  void AddThroughTheDialog(TFormYourAddresses& Form, const QString& Address) {
    // Set up before the click below, since the click returns only after the entry dialog has
    // closed.
    TModalScript Modal({[Address](QWidget* Dialog) {
      auto* Enter = qobject_cast<TFormEnterEmailAddress*>(Dialog);
      ASSERT_TRUE(Enter);
      EXPECT_EQ(Enter->windowTitle(), "Add Email Address");
      Enter->EditAddress->setText(Address);
      LumUiSavePicture(Enter, "FormEnterEmailAddress.png");
      Enter->ButtonOK->click();
    }});
    Form.FrameIdentity->ButtonAdd->click();
    EXPECT_TRUE(Modal.Finished());
  }
};

}  // namespace

TEST_F(FormYourAddressesTest, AnAddedAddressIsSavedAsIdentityOneAndReFiled) {
  TLumDialogScript Script;
  TFormYourAddresses Form;
  Form.show();
  QApplication::processEvents();
  // The blanks around the address must be gone once it is saved: the id looked for below has none.
  AddThroughTheDialog(Form, " me@example.org ");
  ASSERT_EQ(Form.FrameIdentity->Tree->topLevelItemCount(), 1);
  EXPECT_TRUE(Form.FrameIdentity->Tree->topLevelItem(0)->font(0).bold()) << "typed addresses are bold";
  LumUiSavePicture(&Form, "FormYourAddresses.png");
  // The real re-file request on the open catalog.
  Form.ButtonOKClick();
  EXPECT_EQ(Form.result(), QDialog::Accepted);
  const std::string Text = ConfigText();
  EXPECT_NE(Text.find("<identity id=\"1\">"), std::string::npos);
  EXPECT_NE(Text.find("<address id=\"me@example.org\">"), std::string::npos);
  EXPECT_TRUE(Script.Exceptions().empty());
}

TEST_F(FormYourAddressesTest, AFailedReFileIsRunAgainByTheNextOK) {
  std::vector<std::vector<std::string>> Runs;
  bool bFail = true;
  // Records the addresses before throwing, so a failed run counts too. bFail is captured by
  // reference, which lets the test switch the same runner to success later.
  TFormYourAddresses::SetRefileRunner([&](TTxnAddressReprocessAll& Request) {
    Runs.push_back(Request.Addresses);
    if (bFail) throw ELumError("The catalog is busy.");
  });
  TFormYourAddresses Form;
  ASSERT_TRUE(Form.Load());
  ASSERT_GE(Form.FrameIdentity->FIdentity.AddUserAddress("me@example.org"), 0);
  // The address went straight into FIdentity, past the frame's buttons, so the frame has to read
  // it again.
  Form.FrameIdentity->Reload();
  // Called directly instead of through click(), so the exception reaches the test without crossing
  // Qt's signal delivery.
  EXPECT_THROW(Form.ButtonOKClick(), ELumError);
  EXPECT_NE(Form.result(), QDialog::Accepted) << "the dialog stays open";
  EXPECT_NE(ConfigText().find("me@example.org"), std::string::npos) << "the configuration was saved first";

  // Nothing changed since, yet the re-file is still owed.
  bFail = false;
  Form.ButtonOKClick();
  EXPECT_EQ(Form.result(), QDialog::Accepted);
  // One entry from the failed run and one from the retry, both with the same address.
  EXPECT_EQ(Runs, (std::vector<std::vector<std::string>>{{"me@example.org"}, {"me@example.org"}}));
}

// With nothing edited and nothing owed, OK ends as Rejected and the counting runner stays at 0.
TEST_F(FormYourAddressesTest, OKWithoutAChangeRunsNoRequest) {
  int Runs = 0;
  TFormYourAddresses::SetRefileRunner([&](TTxnAddressReprocessAll&) { ++Runs; });
  TFormYourAddresses Form;
  ASSERT_TRUE(Form.Load());
  Form.ButtonOKClick();
  EXPECT_EQ(Form.result(), QDialog::Rejected);
  EXPECT_EQ(Runs, 0);
}
