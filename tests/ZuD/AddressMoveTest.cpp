// Address moves and message reorganisation: which of a message's addresses may take which
// rule, and the dialogs over a catalog whose messages were filed by their addresses
// ("Reorganize Now" files the message into the new folder and the emptied one goes; "Queue for
// Later" leaves it queued).
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>

#include <set>

#include "Lum/LumException.h"
#include "Lum/LumUtf.h"
#include "Mdo/MdoAddress.h"
#include "Zu/ZuCatalogId.h"
#include "Zu/ZuConfiguration.h"
#include "ZuC/CltFolder.h"
#include "ZuD/FormAddressMove.h"
#include "ZuD/FormFolderLists.h"
#include "ZuD/FormMsgProp.h"
#include "ZuD/FormSelectFolder.h"
#include "ZuD/ZuDAddressMove.h"
#include "ZuS/App/AppFolder.h"
#include "ZuS/App/AppMessage.h"
#include "ZuS/App/AppMessageAddress.h"
#include "ZuS/App/AppShortcut.h"
#include "ZuS/Srv/SrvCatalogConfig.h"
#include "ZuS/Srv/TxnData.h"
#include "ZuS/Txn/TxnAddress.h"
#include "tests/Lum/Ui/LumUiTestEnv.h"
#include "tests/ZuD/ZuDCatalogFixture.h"

namespace {

// Builds an address row as it stands before classification; fields not set here keep their
// defaults.
TrZuDMoveRow Row(TeMdoAddressRole Role, const char* Address) {
  TrZuDMoveRow R;
  R.Role = Role;
  R.NameSpace = "SMTP";
  R.Address = Address;
  return R;
}

// Runs each message through ZuDClassifyAddresses, then ZuDAdjustBehaviour, then ZuDRowUsable. The
// order matters: the behaviour is worked out from the classified rows, and whether a row is usable
// depends on both.
TEST(ZuDAddressMoveRulesTest, TheMessagesDirectionDecidesWhichAddressesMayMove) {
  struct Case {
    const char* Why;
    TeMdoDirection Direction;
    std::vector<TrZuDMoveRow> Rows;
    bool DirectEnabled, DirectChecked, SubscriptionEnabled, SubscriptionChecked;
    std::vector<bool> Usable;
  };
  // In the first case Ann wrote to me, so the direct rule is preselected and her row alone is
  // usable. The list mail names no address of mine, which leaves the subscription rule, with both
  // rows usable. In the mail to myself the same address stands in both rows, yet only the To row
  // is usable, so the role counts and not just the address.
  const Case Cases[] = {
      {"received: the sender and me", mdoDirectionReceive,
       {Row(mdoFromAddress, "ann@example.com"), Row(mdoToAddress, "me@home.org")},
       true, true, true, false, {true, false}},
      {"a mailing list that does not name me", mdoDirectionReceive,
       {Row(mdoFromAddress, "news@lists.example"), Row(mdoToAddress, "list@lists.example")},
       false, false, true, true, {true, true}},
      {"sent by me to me alone", mdoDirectionSend,
       {Row(mdoFromAddress, "me@home.org"), Row(mdoToAddress, "me@home.org")},
       true, true, false, false, {false, true}},
      {"unknown direction: no direct rule", mdoDirectionUnknown,
       {Row(mdoFromAddress, "ann@example.com"), Row(mdoToAddress, "me@home.org")},
       false, false, true, true, {true, false}},
  };
  for (const Case& C : Cases) {
    TrZuDMoveState S;
    S.Rows = C.Rows;
    ZuDClassifyAddresses(S, C.Direction, [](const TrZuDMoveRow& R) { return R.Address == "me@home.org"; });
    const TrZuDBehaviour B = ZuDAdjustBehaviour(S, false, false);
    EXPECT_EQ(B.DirectEnabled, C.DirectEnabled) << C.Why;
    EXPECT_EQ(B.DirectChecked, C.DirectChecked) << C.Why;
    EXPECT_EQ(B.SubscriptionEnabled, C.SubscriptionEnabled) << C.Why;
    EXPECT_EQ(B.SubscriptionChecked, C.SubscriptionChecked) << C.Why;
    // Usable needs one entry per row: the loop runs over its length and indexes the rows with it.
    for (size_t I = 0; I < C.Usable.size(); ++I) EXPECT_EQ(ZuDRowUsable(S.Rows[I], B), C.Usable[I]) << C.Why << " row " << I;
  }
  // Both offered: the user's choice of subscription stays.
  TrZuDMoveState S;
  // The first case is taken because it enables both rules. With the last argument false it chose
  // direct; with true it must choose subscription.
  S.Rows = Cases[0].Rows;
  ZuDClassifyAddresses(S, mdoDirectionReceive, [](const TrZuDMoveRow& R) { return R.Address == "me@home.org"; });
  const TrZuDBehaviour B = ZuDAdjustBehaviour(S, false, true);
  EXPECT_TRUE(B.SubscriptionChecked);
  EXPECT_FALSE(B.DirectChecked);
}

}  // namespace

namespace {

class ZuDAddressMoveTest : public ZuDCatalogFixture {};

// Covers the whole immediate move: the class is derived from the target folder, the buttons follow
// the selected address, and the move is finished when the click returns.
TEST_F(ZuDAddressMoveTest, ReorganizeNowFilesTheMessageInTheNewFolderAndTheEmptiedOneGoes) {
  const int32_t M = FileMessage("ann@example.com");
  const int32_t Old = CorrespOf(M);
  ASSERT_NE(Old, 0) << "filed by its sender";
  const int32_t Team = AddFolder(zuCorrespCurrentSystemFolder, zuCorrespFolder, u"Team");
  TTxnDataSummary S;
  SummaryOf(S, M);

  TFormAddressMove Form;
  // An unknown class is accepted here because the target folder supplies it; with no target
  // either, Initialize throws, as a later test shows.
  Form.Initialize(&S, Cached(Team), zuMailClassUnknown);
  EXPECT_EQ(Form.windowTitle(), "Move Address to Correspondents") << "the class follows from the target";
  EXPECT_EQ(Form.LabelDestination->text(), "(Team)");
  ASSERT_EQ(Form.TreeAddresses->topLevelItemCount(), 2);
  EXPECT_EQ(Form.TreeAddresses->topLevelItem(0)->text(1), "From:");
  EXPECT_EQ(Form.TreeAddresses->topLevelItem(1)->text(0), QString::fromUtf8("\u2713")) << "the user's own address";
  EXPECT_TRUE(Form.RadioDirect->isChecked());
  EXPECT_EQ(Form.TreeAddresses->currentItem(), Form.TreeAddresses->topLevelItem(0)) << "the first usable row";
  EXPECT_TRUE(Form.ButtonNow->isEnabled());
  Form.TreeAddresses->setCurrentItem(Form.TreeAddresses->topLevelItem(1));
  EXPECT_FALSE(Form.ButtonNow->isEnabled()) << "the user's own address takes no direct rule";
  // Back to the sender's row before the click below: click() on a disabled button does nothing, so
  // the dialog would not be accepted.
  Form.TreeAddresses->setCurrentItem(Form.TreeAddresses->topLevelItem(0));
  Form.show();
  LumUiSavePicture(&Form, "AddressMove.png");

  Form.ButtonNow->click();
  EXPECT_EQ(Form.result(), QDialog::Accepted);
  EXPECT_TRUE(FoldersOf(M).count(Team)) << "the message shows in the new folder";
  EXPECT_FALSE(FolderExists(Old)) << "the emptied old folder is deleted";
  // Nothing is left in the queue, so the move was carried out directly and not put off.
  EXPECT_EQ(GetAddressQueueLength(FSession), 0);
}

// Counterpart to the immediate move: after the click the message is still in its old folder and
// the queue is not empty. Only running the queue by hand brings it into Team.
TEST_F(ZuDAddressMoveTest, QueueForLaterLeavesTheMessageWhereItIsUntilTheQueueRuns) {
  const int32_t M = FileMessage("bob@example.com");
  const int32_t Old = CorrespOf(M);
  const int32_t Team = AddFolder(zuCorrespCurrentSystemFolder, zuCorrespFolder, u"Team");
  TTxnDataSummary S;
  SummaryOf(S, M);
  TFormAddressMove Form;
  Form.Initialize(&S, Cached(Team), zuMailClassCorresp);
  Form.ButtonLater->click();
  EXPECT_EQ(Form.result(), QDialog::Accepted);
  EXPECT_FALSE(FoldersOf(M).count(Team));
  EXPECT_TRUE(FoldersOf(M).count(Old));
  EXPECT_GT(GetAddressQueueLength(FSession), 0);
  ProcessAddressQueue(FSession);
  EXPECT_TRUE(FoldersOf(M).count(Team));
}

TEST_F(ZuDAddressMoveTest, WithoutADestinationNothingMovesAndAnUnknownClassIsRefused) {
  const int32_t M = FileMessage("carol@example.com");
  TTxnDataSummary S;
  SummaryOf(S, M);
  {
    TFormAddressMove Form;
    // The class alone is enough for the title, but without a destination both buttons stay
    // disabled.
    Form.Initialize(&S, nullptr, zuMailClassBulk);
    EXPECT_EQ(Form.windowTitle(), "Move Address to Bulk Mail");
    EXPECT_EQ(Form.LabelDestination->text(), "(none selected)");
    EXPECT_FALSE(Form.ButtonNow->isEnabled());
    EXPECT_FALSE(Form.ButtonLater->isEnabled());
  }
  TFormAddressMove Form;
  try {
    Form.Initialize(&S, nullptr, zuMailClassUnknown);
    // Reached only if Initialize did not throw. The catch names ELumError, so another type of
    // exception would fail the test as well.
    ADD_FAILURE() << "no class";
  } catch (const ELumError& E) {
    EXPECT_STREQ(E.what(), "Invalid mail class.");
  }
}

TEST_F(ZuDAddressMoveTest, TheReorganiseDialogListsTheFoldersThatHoldTheMessage) {
  const int32_t M = FileMessage("dave@example.com");
  const int32_t Old = CorrespOf(M);
  TTxnDataSummary S;
  SummaryOf(S, M);
  std::u16string Subject = u"Quarterly figures";
  // The summary points into Subject's buffer and takes its length separately, so the string must
  // stay alive and unchanged while S is in use.
  S.pcwSubject = Subject.data();
  S.SubjectLength = static_cast<uint16_t>(Subject.size());
  Cached(Old);
  TFormReorganizeMessage Form;
  Form.Initialize(S, nullptr);
  ASSERT_EQ(Form.FolderList->Count(), 1) << "only name folders, not the Inbox mirror";
  EXPECT_EQ(Form.FolderList->GetFocusedFolder()->FolderId, Old);
  EXPECT_EQ(Form.LabelSubject->text(), "Quarterly figures");
  Form.show();
  LumUiSavePicture(&Form, "ReorganizeMessage.png");

  TFormAddressMoveAdvanced Advanced;
  EXPECT_FALSE(Advanced.CheckOptimize->isChecked());
  Advanced.show();
  LumUiSavePicture(&Advanced, "AddressMoveAdvanced.png");
}

TEST(ZuDAddressMoveAdvancedTest, OkStoresTheNegationOfOptimize) {
  for (bool Before : {false, true}) {
    // Changed starts as true so that the check for false proves the call wrote to it.
    bool ProcessAll = Before, Changed = true;
    // Prepared before CreateAndShowModal, which blocks until OK is pressed. The box is toggled
    // rather than set, so one script serves both starting values: false must come back as true,
    // and true as false.
    TModalScript Script({[](QWidget* D) {
      auto* F = static_cast<TFormAddressMoveAdvanced*>(D);
      F->CheckOptimize->setChecked(!F->CheckOptimize->isChecked());
      F->ButtonOK->click();
    }});
    EXPECT_EQ(TFormAddressMoveAdvanced::CreateAndShowModal(ProcessAll, Changed), QDialog::Accepted);
    EXPECT_EQ(ProcessAll, !Before) << "the box was toggled";
    EXPECT_FALSE(Changed);
  }
}

}  // namespace

namespace {

// Owned keeps the entries alive while List holds plain pointers to them, in the form the pickers
// take. Each entry has its own heap block, so the pointers stay valid when either vector grows.
// The object must outlive the forms that use its list.
struct TPickerRows {
  std::vector<std::unique_ptr<TTxnDataFolderReadCorresp>> Owned;
  TZuDCorrespList List;
  void Add(const char16_t* Folder, const char* Name, const char* Address, bool Primary = false) {
    auto E = std::make_unique<TTxnDataFolderReadCorresp>();
    E->FolderName = Folder;
    E->AddressName = Name;
    E->Address = Address;
    E->IsPrimaryCorresp = Primary;
    // The pointer is taken before the move on the next line, after which E is null.
    List.push_back(E.get());
    Owned.push_back(std::move(E));
  }
};

TEST(ZuDSelectPickersTest, SelectFolderAnswersTheRowOrMinusOneAndAddressesJoinInListOrder) {
  TPickerRows Rows;
  Rows.Add(u"Ann Example", "Ann Example", "ann@example.com");
  Rows.Add(u"Team", "bob@example.com", "bob@example.com", true);
  Rows.Add(u"", "", "carol@example.com");

  TFormSelectFolder Folder;
  Folder.Initialize(Rows.List);
  EXPECT_EQ(Folder.ListFolders->currentRow(), 0);
  // Moves the choice from row 0, where the form starts, to row 1, the entry marked as primary.
  Folder.SelectPrimaryCorresp();
  Folder.show();
  LumUiSavePicture(&Folder, "SelectFolder.png");
  // The form is shown without a modal loop, so both buttons can be pressed in turn and FSelected
  // read after each. Cancel reports -1 but keeps the current row, which is why OK afterwards still
  // answers 1.
  Folder.ButtonCancel->click();
  EXPECT_EQ(Folder.FSelected, -1) << "cancelled";
  Folder.ButtonOK->click();
  EXPECT_EQ(Folder.FSelected, 1) << "the primary correspondent";

  TFormSelectMessageAddresses Addresses;
  Addresses.Initialize(Rows.List, true);
  Addresses.ListAddresses->item(2)->setSelected(true);
  // Select adds row 2 to the selection instead of replacing it, so row 0, which the test did not
  // select itself, stays part of the result.
  Addresses.ListAddresses->setCurrentRow(2, QItemSelectionModel::Select);
  Addresses.show();
  LumUiSavePicture(&Addresses, "SelectAddresses.png");
  Addresses.ButtonOK->click();
  // An entry with a name is written as name and address in brackets, one without a name as the
  // bare address. Row 1 is not selected and is skipped.
  EXPECT_EQ(Addresses.FSelectedAddresses, "Ann Example [ann@example.com]; carol@example.com");
  // The folder follows the current row, which is 2, and not the first selected row, which is 0.
  EXPECT_EQ(Addresses.FSelectedFolder, 2);
}

}  // namespace

namespace {

class ZuDMsgPropCatalogTest : public ZuDCatalogFixture {};

// BuildLocations is called directly and the form is never shown, as the checks need just the list
// and the state of the jump button.
TEST_F(ZuDMsgPropCatalogTest, LocationsListTheFoldersThatShowTheMessageAndAClickOffersTheJump) {
  const int32_t M = FileMessage("erin@example.com");
  const int32_t Corresp = CorrespOf(M);
  TTxnDataSummary S;
  SummaryOf(S, M);
  Cached(Corresp);
  TFormMessageProperties Form;
  Form.BuildLocations(&S);
  ASSERT_GE(Form.ListLocations->topLevelItemCount(), 1);
  QStringList Folders;
  // Column 1 holds the folder name. All names are collected because the order of the rows is not
  // fixed by the test, and a failure then prints them.
  for (int I = 0; I < Form.ListLocations->topLevelItemCount(); ++I) Folders << Form.ListLocations->topLevelItem(I)->text(1);
  EXPECT_TRUE(Folders.contains("erin@example.com")) << Folders.join(", ").toStdString();
  EXPECT_FALSE(Form.ButtonJump->isEnabled());
  QTreeWidgetItem* First = Form.ListLocations->topLevelItem(0);
  Form.ListLocations->setCurrentItem(First);
  // Changing the current item from code does not emit itemClicked, so the signal is sent by hand
  // to reach the handler that enables the button.
  emit Form.ListLocations->itemClicked(First, 0);
  EXPECT_TRUE(Form.ButtonJump->isEnabled()) << "a clicked location can be jumped to";
}

}  // namespace
