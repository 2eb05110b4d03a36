// The dialogs that ask for new folder names and name parts: their layouts and answers, and the
// rename of a correspondent folder in a catalog (names saved as typed, the hidden name prefix
// and suffix kept, a refused save keeping the dialog open).
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "Lum/LumDialogScript.h"
#include "ZuC/CltFolder.h"
#include "ZuC/CltFolders.h"
#include "ZuD/FormFolderNames.h"
#include "ZuS/Txn/TxnFolder.h"
#include "ZuS/Txn/TxnNameFolder.h"
#include "tests/Lum/Ui/LumUiTestEnv.h"
#include "tests/ZuC/CltCatalogFixture.h"

namespace {

// Button must be the exact object name of a QPushButton below Dialog, because the result of
// findChild is used without a null check. The click runs its handlers before it returns.
void Press(QWidget* Dialog, const char* Button) { Dialog->findChild<QPushButton*>(Button)->click(); }

TEST(ZuDFolderNameDialogsTest, EnterNameAnswersTheTrimmedNameAndBlanksAsACancel) {
  struct Case {
    const char* Typed;
    const char* Button;
    std::u16string Want;
  };
  // The last two rows want the same empty answer for different reasons: three blanks trim to
  // nothing, and Cancel drops the typed "Kept". A caller of this dialog therefore cannot tell a
  // blank OK from a Cancel.
  const Case Cases[] = {{"  Projects ", "ButtonOK", u"Projects"}, {"   ", "ButtonOK", u""}, {"Kept", "ButtonCancel", u""}};
  for (const Case& C : Cases) {
    // The script has to exist before the modal call below, which returns only when the dialog has
    // closed; the typing and the button press happen inside that call.
    TModalScript Script({[&](QWidget* D) {
      EXPECT_EQ(D->windowTitle(), "Create Group Folder");
      D->findChild<QLineEdit*>("EditName")->setText(C.Typed);
      Press(D, C.Button);
    }});
    EXPECT_EQ(TFormEnterName::CreateAndShowModal("Create Group Folder"), C.Want) << C.Typed;
  }
}

TEST(ZuDFolderNameDialogsTest, NewCorrespondentKeepsOneNameDisplayAndCannotTurnIntoAGroupWhenHidden) {
  TFormNewCorresp Form;
  EXPECT_TRUE(Form.RadioCorresp->isChecked());
  EXPECT_TRUE(Form.EditName->isHidden()) << "the correspondent layout";
  // Both directions are tried: switching off the folder name turns the original name on, and
  // switching that off turns the folder name back on, so neither order leaves both boxes empty.
  Form.CheckDisplayFolderName->setChecked(false);
  EXPECT_TRUE(Form.CheckDisplayOriginalName->isChecked()) << "one of the two stays checked";
  Form.CheckDisplayOriginalName->setChecked(false);
  EXPECT_TRUE(Form.CheckDisplayFolderName->isChecked());
  Form.RadioGroup->click();
  EXPECT_FALSE(Form.EditName->isHidden()) << "the group layout";
  LumUiSavePicture(&Form, "NewFolderGroup.png");
  // Called while the group choice is selected, so it must switch the choice and the layout back to
  // a correspondent as well as disable the radio button.
  Form.HideGroupInfo();
  EXPECT_FALSE(Form.RadioGroup->isEnabled());
  EXPECT_TRUE(Form.RadioCorresp->isChecked());
  EXPECT_TRUE(Form.EditName->isHidden());
  Form.show();
  LumUiSavePicture(&Form, "NewFolderCorrespondent.png");

  // The folder model's use: a bulk folder starts with the original name only; the answer is
  // trimmed and carries the display choice.
  TrCltNewCorrespRequest Request;
  Request.DefaultCaption = "&Bulk Mail folder";
  Request.DisplayOriginalName = true;
  Request.HideGroupInfo = true;
  TrCltNewCorrespAnswer Answer;
  TModalScript Script({[](QWidget* D) {
    auto* F = static_cast<TFormNewCorresp*>(D);
    EXPECT_EQ(F->RadioCorresp->text(), "&Bulk Mail folder");
    EXPECT_FALSE(F->CheckDisplayFolderName->isChecked());
    EXPECT_TRUE(F->CheckDisplayOriginalName->isChecked());
    F->EditLastName->setText(" News ");
    // With the original name already checked, this makes both boxes checked, which the answer
    // reports as zuSummaryDisplayBothNames.
    F->CheckDisplayFolderName->setChecked(true);
    Press(D, "ButtonOK");
  }});
  ASSERT_TRUE(TFormNewCorresp::Ask(Request, Answer));
  EXPECT_FALSE(Answer.GroupFolder);
  EXPECT_EQ(Answer.LastName, u"News");
  EXPECT_EQ(Answer.NameDisplay, zuSummaryDisplayBothNames);
}

TEST(ZuDFolderNameDialogsTest, NewCategoryStartsAsACategoryEachTimeAndACancelAborts) {
  // The first round ends with the group choice selected; the second shows that the next dialog
  // does not start from it.
  for (int Round = 0; Round < 2; ++Round) {
    TModalScript Script({[&](QWidget* D) {
      auto* F = static_cast<TFormNewCategory*>(D);
      EXPECT_TRUE(F->RadioCategory->isChecked()) << "round " << Round;
      F->RadioGroup->click();
      F->EditName->setText(" Travel ");
      Press(D, "ButtonOK");
    }});
    bool bGroup = false;
    EXPECT_EQ(TFormNewCategory::CreateAndShowModal(bGroup), u"Travel");
    EXPECT_TRUE(bGroup);
  }
  TModalScript Cancel({[](QWidget* D) { Press(D, "ButtonCancel"); }});
  bool bGroup = false;
  // A Cancel here leaves by an exception, unlike TFormEnterName, which answers a Cancel with an
  // empty name.
  EXPECT_THROW(TFormNewCategory::CreateAndShowModal(bGroup), EAbort);
}

class ZuDRenameCorrespTest : public TCltCatalogFixture {
 protected:
  // A correspondent folder "Ann Smith" whose stored name has a prefix and a suffix.
  TrZuCid MakeFolder() {
    TTxnNameFolderAdd Add;
    TrZuCid Parent;
    Parent.CidType = zuFolderCid;
    Parent.RowVersion = 0xFFFF;
    Parent.FolderId = zuCorrespCurrentSystemFolder;
    Add.ParentFolderCid = Parent;
    Add.FirstName = u"Ann";
    Add.LastName = u"Smith";
    Add.Process(MainSession, zuImmediateEvents);
    EXPECT_TRUE(Add.Data);
    // The function returns a value, so the check above cannot be an ASSERT that stops here; when
    // the add gave no data, an empty id is used instead of a null pointer.
    const TrZuCid Cid = Add.Data ? Add.Data->GetFolderCid() : TrZuCid();
    TTxnNameFolderUpdate Update;
    Update.FolderCid = Cid;
    Update.Name_Update = true;
    Update.FirstName = u"Ann";
    Update.LastName = u"Smith";
    Update.NamePrefix = u"Dr.";
    Update.NameSuffix = u"PhD";
    Update.Process(MainSession, zuImmediateEvents);
    return Cid;
  }
  // Reads the folder from the catalog in a transaction of its own, so the tests compare what was
  // stored and not what the dialog or the cached folder holds. The result is null when the read
  // gives no data.
  std::unique_ptr<TTxnDataFolderDetail> Detail(const TrZuCid& Cid) {
    TTxnFolderReadDetail Read;
    Read.FolderCid = Cid;
    Read.Process(MainSession, zuImmediateEvents);
    return std::move(Read.Data);
  }
};

TEST_F(ZuDRenameCorrespTest, NamesAreSavedAsTypedAndTheHiddenPrefixAndSuffixStay) {
  TLumDialogScript Script;
  FCatalog->Open(C_ScratchCatalogName, cltOpenExistingCatalog);
  ASSERT_EQ(FCatalog->OpenState(), zuCatalogOpen);
  const TrZuCid Cid = MakeFolder();
  TCltFolder* Folder = TCltFolders::Instance().HashFindFolder(Cid.FolderId, 0);
  ASSERT_NE(Folder, nullptr);
  {
    TFormRenameCorresp Form;
    Form.Initialize(Folder);
    EXPECT_EQ(Form.EditFirstName->text(), "Ann");
    EXPECT_EQ(Form.EditLastName->text(), "Smith");
    LumUiSavePicture(&Form, "RenameFolder.png");
    Form.EditLastName->setText(" Smith-Jones ");
    Form.OkClick();
    EXPECT_EQ(Form.result(), QDialog::Accepted);
  }
  auto D = Detail(Cid);
  ASSERT_TRUE(D);
  EXPECT_EQ(D->LastName, u" Smith-Jones ") << "as typed";
  EXPECT_EQ(D->NamePrefix, u"Dr.") << "the prefix the dialog does not show is kept";
  EXPECT_EQ(D->NameSuffix, u"PhD");

  // Every part empty: the catalog refuses, the message is shown and the dialog stays open.
  TFormRenameCorresp Form;
  Form.Initialize(Folder);
  for (QLineEdit* E : {Form.EditFirstName, Form.EditMiddleName, Form.EditLastName, Form.EditOrganizationName}) E->clear();
  // Queued before the click, because the message comes up inside OkClick.
  Script.PushMessageAnswer(mrOk);
  Form.OkClick();
  // A new QDialog's result is already Rejected, so this shows only that the dialog was not
  // accepted; the message count below shows that the save was tried and refused.
  EXPECT_NE(Form.result(), QDialog::Accepted);
  ASSERT_EQ(Script.FMessages.size(), 1u);
  EXPECT_EQ(Script.FMessages[0].Request.Message, "You must specify a folder name.");
  EXPECT_EQ(Detail(Cid)->LastName, u" Smith-Jones ");
  FCatalog->Close(cltCloseCatalog);
}

}  // namespace
