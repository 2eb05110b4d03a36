// The folder properties dialog and its pages on a scratch catalog (saving, stepping through the
// folder pane, the action links, the system-folder settings), the correspondent page's address
// rules with the address queue behind them, and the address checks without windows.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include <algorithm>
#include <set>

#include "Lum/LumDialogScript.h"
#include "Lum/LumException.h"
#include "Mdo/MdoAddress.h"
#include "ZuC/CltFolder.h"
#include "ZuC/CltFolders.h"
#include "ZuC/CltGlobal.h"
#include "ZuD/FormAddressRule.h"
#include "ZuC/Ui/FrameFolderTree.h"
#include "ZuD/FormFolderLists.h"
#include "ZuD/FormPropFolder.h"
#include "ZuD/FrameCorrespFolder.h"
#include "ZuD/FramePropSystemFolders.h"
#include "ZuD/ZuDAddressRules.h"
#include "ZuD/ZuDItemDialogs.h"
#include "ZuS/App/AppAddress.h"
#include "ZuS/App/AppMessageAddress.h"
#include "ZuS/Txn/TxnAddress.h"
#include "ZuS/Txn/TxnFolder.h"
#include "ZuS/Txn/TxnNameFolder.h"
#include "tests/Lum/Ui/LumUiTestEnv.h"
#include "tests/ZuC/CltCatalogFixture.h"
#include "tests/ZuS/App/AppTestSupport.h"

namespace {

// ---- The address rules without windows ----------------------------------------------------------

TEST(ZuDAddressRulesTest, TheCheckRefusesBadAddressesAndAVisibleDuplicate) {
  struct Case {
    const char* Text;
    std::vector<std::string> Visible;
    const char* Want;
  };
  const Case Cases[] = {
      {"a@b", {}, "The address has no domain information (no characters after the @)."},
      {"@example.com", {}, "The address has no mailbox information (no characters before the @)."},
      {"bob", {}, "The address or pattern has an invalid format."},
      {"*@example.com", {}, ""},
      {"NoAddress.Name=Bob", {"noaddress.name=bob"}, ""},
      {" Bob@Example.com ", {"ann@example.com", "bob@example.com"},
       "The address or pattern already exists for the folder."},
      {"bob@example.com", {"ann@example.com"}, ""},
  };
  for (const Case& C : Cases) {
    TTxnDataAddress Parsed;
    Parsed.ParseAddress("", C.Text);
    EXPECT_EQ(CheckAddressRule(Parsed, C.Visible), C.Want) << C.Text;
  }
}

TEST(ZuDAddressRulesTest, EachPendingChangeTakesItsRequestsAndAChangedMoveAddsAtTheTarget) {
  TTxnDataAddress Stored, Edited;
  TCltFolder* Target = reinterpret_cast<TCltFolder*>(&Stored);  // only compared with null
  struct Case {
    TrAddressNode Node;
    std::vector<TrAddressStep> Want;
    const char* Why;
  };
  // A node holds the stored address, its edited form, the move target and the removed mark. 7
  // stands for the folder the page shows and 9 for the target folder; a delete carries 0. A
  // changed and moved address must become a delete and an add at 9, because a move would carry the
  // stored text and lose the edit.
  const Case Cases[] = {
      {{&Stored, nullptr, nullptr, true}, {{addressStepDelete, 0}}, "removed"},
      {{nullptr, &Edited, nullptr, true}, {}, "added, then removed: nothing"},
      {{&Stored, &Edited, nullptr, false}, {{addressStepDelete, 0}, {addressStepAdd, 7}}, "changed"},
      {{nullptr, &Edited, nullptr, false}, {{addressStepAdd, 7}}, "added"},
      {{&Stored, nullptr, Target, false}, {{addressStepMove, 9}}, "moved"},
      {{&Stored, &Edited, Target, false}, {{addressStepDelete, 0}, {addressStepAdd, 9}}, "changed, then moved"},
      {{nullptr, &Edited, Target, false}, {{addressStepAdd, 9}}, "added, then moved"},
      {{&Stored, nullptr, nullptr, false}, {}, "unchanged"},
  };
  for (const Case& C : Cases) EXPECT_EQ(AddressSteps(C.Node, 7, 9), C.Want) << C.Why;
}

TEST(ZuDAddressRulesTest, AnExchangePathBreaksAtSlashesBeforeTheLineGetsTooWide) {
  // Width counts characters, so the result does not depend on a font. With a limit of 16, "/o=Org"
  // (6) and "/ou=Site" (8) share a line of 14; adding "/cn=Recipients" (14) would make 28, and
  // that line plus "/cn=bob" (7) would make 21, so each starts a new line. The double slash leaves
  // no empty segment.
  const auto Width = [](const std::string& S) { return static_cast<int>(S.size()); };
  EXPECT_EQ(BreakExchangeAddress("/o=Org/ou=Site//cn=Recipients/cn=bob", 16, Width),
            (std::vector<std::string>{"/o=Org/ou=Site", "/cn=Recipients", "/cn=bob"}));
  EXPECT_EQ(BreakExchangeAddress("/o=Org", 2, Width), (std::vector<std::string>{"/o=Org"}))
      << "a segment wider than the box stands alone";
}

TEST(ZuDAddressRuleDialogTest, AnExchangeAddressShowsItsNameAndPathAndOnlyRealChangesReachTheCheck) {
  TTxnDataAddress Exchange;
  Exchange.NameSpace = "EX";
  Exchange.Name = u"Bob Jones";
  Exchange.Address = "/o=Org/ou=Site/cn=Recipients/cn=bob";
  std::vector<std::pair<std::string, TeZuAddressRule>> Checked;
  // Takes the place of the page's own check: it records what it is asked and accepts it. An OK
  // that ends without an entry in Checked was therefore stopped by the dialog itself, before the
  // check was asked.
  const auto Check = [&](const std::string& sText, TeZuAddressRule eRule, TMdoMailUser*, bool& bIsValid) {
    Checked.push_back({sText, eRule});
    bIsValid = true;
  };
  {
    TFormAddressRule Form;
    Form.Initialize(&Exchange);
    Form.OnEdit = Check;
    // The form is shown because isVisible is false for a child of a window that is not shown.
    Form.show();
    EXPECT_EQ(Form.windowTitle(), "Change Address or Pattern");
    EXPECT_EQ(Form.EditAddress->text(), "Bob Jones") << "the name, not the path";
    EXPECT_TRUE(Form.EditAddress->font().underline());
    EXPECT_TRUE(Form.MemoExchange->isVisible());
    EXPECT_TRUE(Form.MemoExchange->toPlainText().startsWith("/o=Org"));
    EXPECT_TRUE(Form.MemoExchange->toPlainText().endsWith("/cn=bob"));
    LumUiSavePicture(&Form, "AddressRuleExchange.png");
    Form.OkClick();
    EXPECT_EQ(Form.result(), QDialog::Rejected) << "nothing changed";
    // Typing makes it an ordinary address: the Exchange part goes.
    Form.EditAddress->setText("bob@example.com");
    EXPECT_FALSE(Form.MemoExchange->isVisible());
    EXPECT_FALSE(Form.EditAddress->font().underline());
  }
  // Rejected is also the result a new QDialog starts with, so this empty list is the stronger
  // proof that OK on an unchanged address asks no check. The typed SMTP address was never
  // confirmed with OK.
  EXPECT_TRUE(Checked.empty());

  TTxnDataAddress Smtp;
  Smtp.ParseAddress("SMTP", "bob@example.com");
  TFormAddressRule Form;
  Form.Initialize(&Smtp);
  Form.OnEdit = Check;
  Form.EditAddress->setText(" BOB@Example.com ");
  Form.OkClick();
  EXPECT_EQ(Form.result(), QDialog::Rejected) << "letter case alone is no change";
  EXPECT_TRUE(Checked.empty());
  Form.RadioSubscription->setChecked(true);
  Form.OkClick();
  EXPECT_EQ(Form.result(), QDialog::Accepted);
  ASSERT_EQ(Checked.size(), 1u);
  EXPECT_EQ(Checked[0].first, "BOB@Example.com") << "the edit's text, trimmed";
  EXPECT_EQ(Checked[0].second, zuAddressRuleSubscription);
}

TEST(ZuDFolderPropertiesTest, HelpTopicsFollowTheFolderKindInTheTablesOrder) {
  EXPECT_EQ(TFormPropFolder::HelpContext(zuCorrespNewSystemFolder), 123);
  EXPECT_EQ(TFormPropFolder::HelpContext(zuBulkSpamSystemFolder), 123);
  EXPECT_EQ(TFormPropFolder::HelpContext(zuCorrespGroupFolder), 182);
  EXPECT_EQ(TFormPropFolder::HelpContext(zuCorrespFolder), 176);
  EXPECT_EQ(TFormPropFolder::HelpContext(zuBulkSpamSendersFolder), 243);
  EXPECT_EQ(TFormPropFolder::HelpContext(zuBulkUnsortedFolder), 242);
  EXPECT_EQ(TFormPropFolder::HelpContext(zuBulkFolder), 176);
  EXPECT_EQ(TFormPropFolder::HelpContext(zuUnreadFolder), 11);
}

TEST(ZuDFolderPropertiesTest, DayCountsAreWholeNumbersFromOneToTheStoredFieldsLimit) {
  TLumDialogScript Script;
  EXPECT_EQ(PropFolderDays(" 30 "), 30);
  EXPECT_EQ(PropFolderDays("65535"), 65535);
  // Each refusal shows one message and then throws EAbort, so an answer is queued for each value
  // and six messages are expected. Text that is no whole number and the too large 65536, one more
  // than an unsigned 16-bit field holds, are refused the same way as zero.
  for (const char* Bad : {"", "0", "-3", "ten", "65536", "1.5"}) {
    Script.PushMessageAnswer(mrOk);
    EXPECT_THROW(PropFolderDays(Bad), EAbort) << Bad;
  }
  ASSERT_EQ(Script.FMessages.size(), 6u);
  EXPECT_EQ(Script.FMessages[5].Request.Message, "The number of days must be greater than zero.");
}

// ---- On a catalog ----------------------------------------------------------------------------------

// The folder pane as a list of folders with one focused.
class TListNavigator : public IPropFolderNavigator {
 public:
  // The folders are borrowed, not owned. The list must not be empty and FFocus must stay within
  // it, because GetFocusedFolder indexes without a check.
  explicit TListNavigator(std::vector<TCltFolder*> Folders) : FFolders(std::move(Folders)) {}
  TCltFolder* GetFocusedFolder() override { return FFolders[FFocus]; }
  bool CanMoveFocus(int32_t iDelta) override {
    // Signed arithmetic, so that a step back from the first folder gives -1 and is refused; in the
    // unsigned type of FFocus it would wrap to a huge index.
    const int N = int(FFocus) + iDelta;
    return N >= 0 && N < int(FFolders.size());
  }
  TCltFolder* GetPrevVisibleFolder(TCltFolder* F) override { return Neighbour(F, -1); }
  TCltFolder* GetNextVisibleFolder(TCltFolder* F) override { return Neighbour(F, +1); }
  void FocusFolder(TCltFolder* F) override {
    for (size_t I = 0; I < FFolders.size(); ++I)
      if (FFolders[I] == F) FFocus = I;
  }
  size_t FFocus = 0;

 private:
  // Steps from the given folder, not from FFocus, and gives null at either end and for a folder
  // outside the list. In a list of three, the third folder with +1 gives N = 3, which is not below
  // 3, so null.
  TCltFolder* Neighbour(TCltFolder* F, int iDelta) {
    for (size_t I = 0; I < FFolders.size(); ++I)
      if (FFolders[I] == F) {
        const int N = int(I) + iDelta;
        return N >= 0 && N < int(FFolders.size()) ? FFolders[size_t(N)] : nullptr;
      }
    return nullptr;
  }
  std::vector<TCltFolder*> FFolders;
};

// A message store whose folder ids compare as bytes.
class TTestStore : public IAppEntryIdStore {
 public:
  uint32_t StoreId() const override { return 1; }
  // The same value for each id, so that the CRC alone cannot tell two messages apart and
  // CompareEntryIds has to decide.
  int32_t CalcEntryIdCrc(const std::string&) const override { return 77; }
  bool CompareEntryIds(const std::string& A, const std::string& B) const override { return A == B; }
};

class ZuDFolderPropertiesCatalogTest : public TCltCatalogFixture {
 protected:
  // The base fixture is set up before the catalog is opened and torn down after it is closed. A
  // failed ASSERT here keeps the test body from running, so the tests can rely on an open catalog.
  void SetUp() override {
    TCltCatalogFixture::SetUp();
    FCatalog->Open(C_ScratchCatalogName, cltOpenExistingCatalog);
    ASSERT_EQ(FCatalog->OpenState(), zuCatalogOpen);
  }
  void TearDown() override {
    // Both hooks are static and would outlive the test. The folder target handlers capture
    // pointers to cached folders of the catalog about to be closed, so they are dropped first.
    TAppMessage::SetStoreFinder(nullptr);
    TCltFolder::SetFolderTargetDialog(nullptr);
    FCatalog->Close(cltCloseCatalog);
    TCltCatalogFixture::TearDown();
  }
  // Gives the folder cache's own object, or null if the id is not cached. Tests that call Reload
  // look their folders up after it and do not keep earlier pointers across it.
  static TCltFolder* Cached(int32_t iFolderId) { return TCltFolders::Instance().HashFindFolder(iFolderId, 0); }
  // Process runs the body before it returns, which FileMessageFrom and FoldersOf rely on: their
  // lambdas fill local variables by reference, and these are read right after the call.
  static void Run(const TTxnAppProbe::TfBody& Body) {
    TTxnAppProbe Txn(true, Body);
    Txn.Process(MainSession, zuImmediateEvents);
  }
  // Returns a copy read from the catalog, independent of the cache. A folder that cannot be read
  // comes back as a default object, so it shows up as a wrong field value in the caller's check
  // and not as a null pointer.
  static TTxnDataFolder Read(int32_t iFolderId) {
    TTxnFolderRead R;
    R.FolderCid.CidType = zuFolderCid;
    R.FolderCid.RowVersion = 0xFFFF;
    R.FolderCid.FolderId = iFolderId;
    R.Process(MainSession, zuImmediateEvents);
    TTxnDataFolder Out;
    if (R.Data) Out.Assign(*R.Data);
    return Out;
  }
  static TrZuCid FolderCid(int32_t iFolderId) {
    TrZuCid Cid;
    Cid.CidType = zuFolderCid;
    Cid.RowVersion = 0xFFFF;
    Cid.FolderId = iFolderId;
    return Cid;
  }
  // A name folder below the current correspondents, by its last name.
  static int32_t AddCorresp(const std::u16string& LastName, int32_t iParent = zuCorrespCurrentSystemFolder) {
    TTxnNameFolderAdd Add;
    Add.ParentFolderCid = FolderCid(iParent);
    Add.LastName = LastName;
    Add.Process(MainSession, zuImmediateEvents);
    return Add.Data ? Add.Data->FolderId : 0;
  }
  // A group has a single FolderName and no name parts, so it goes through the general folder add
  // with its type stated, not through TTxnNameFolderAdd.
  static int32_t AddGroup(const std::u16string& Name) {
    TTxnFolderAdd Add;
    Add.ParentFolderCid = FolderCid(zuCorrespCurrentSystemFolder);
    Add.FolderName = Name;
    Add.FolderType = zuCorrespGroupFolder;
    Add.DuplicateTypes = {zuCorrespGroupFolder};
    Add.Process(MainSession, zuImmediateEvents);
    return Add.Data ? Add.Data->FolderId : 0;
  }
  static std::unique_ptr<TTxnDataFolderDetail> Detail(int32_t iFolderId) {
    TTxnFolderReadDetail R;
    R.FolderCid = FolderCid(iFolderId);
    R.Process(MainSession, zuImmediateEvents);
    return std::move(R.Data);
  }
  // Sorted by address, so the tests can compare the whole list with a literal one. It reads stored
  // rows only: a change still pending on the page does not appear here.
  static std::vector<std::string> AddressesOf(int32_t iFolderId) {
    TTxnAddressRead R;
    R.FolderCid = FolderCid(iFolderId);
    R.AddressSort = txnAddressSortByAddress;
    R.Process(MainSession, zuImmediateEvents);
    std::vector<std::string> Out;
    for (const auto& A : R.DataList) Out.push_back(A->Address);
    return Out;
  }
  static void AddAddress(int32_t iFolderId, const std::string& sAddress) {
    TTxnAddressAdd Add;
    Add.FolderCid = FolderCid(iFolderId);
    Add.NameSpace = "SMTP";
    Add.Address = sAddress;
    Add.Process(MainSession, zuImmediateEvents);
    // Works off what the add queued, so that the setup leaves nothing waiting and later effects
    // can be put down to the dialog under test.
    ProcessAddressQueue(MainSession);
  }
  // Mail to the user's own address files its sender into a correspondent folder, as the
  // synchronisation of a Maildir store does for each new message.
  void MakeMailbox() {
    TSrvCatalogConfigLock Lock;
    TSrvIdentityConfig* I = Lock.Config()->CreateIdentity(0);
    auto A = std::make_unique<TSrvAddressConfig>();
    A->FAddress = "me@home.org";
    A->FNameSpace = "SMTP";
    A->FAddressOrigin = mdoUserSmtpAddress;
    A->FAddressState = srvAddressEnabled;
    I->AddAddress(std::move(A));
    // Only id 1 is known, the id FileMessageFrom writes and TTestStore reports; the three must
    // stay the same. TearDown removes the finder.
    TAppMessage::SetStoreFinder([](uint32_t Id) -> std::shared_ptr<const IAppEntryIdStore> {
      return Id == 1 ? std::make_shared<TTestStore>() : nullptr;
    });
  }
  int32_t FileMessageFrom(const std::string& sFrom) {
    int32_t iMessageId = 0;
    Run([&](TDbTables& T, TSrvSession*) {
      TAppFolder::LockRootFolder(T);
      TDbDataSummary S;
      S.HasVData = true;
      S.ItemType = mdoItemMessage;
      S.Direction = mdoDirectionReceive;
      S.RawDirection = mdoDirectionReceive;
      S.ReceiveDateTime = S.SendDateTime = S.CreateDateTime = UTCNow() - 1;
      S.Subject = u"Hello";
      S.StoreId = 1;
      // The counter gives "m1", "m2" and so on. The ids must differ because TTestStore gives them
      // all the same CRC.
      S.EntryId = "m" + std::to_string(++FEntryCount);
      S.FolderEntryId = "inbox";
      // The summary goes first because the detail row and the shortcuts need its message id. If
      // the add leaves the id at 0, it is taken from the row just inserted.
      T.Summary->Add(S, dbSummaryPrimaryKey);
      T.Summary->CheckResult();
      if (S.MessageId == 0) S.MessageId = T.Summary->GetLastInsertRowId();
      TMdoAddresses Addresses;
      Addresses.Add(std::make_unique<TMdoAddress>(mdoFromAddress, mdoItemAddress, "SMTP", sFrom, u"", SBinary()));
      Addresses.Add(std::make_unique<TMdoAddress>(mdoToAddress, mdoItemAddress, "SMTP", "me@home.org", u"", SBinary()));
      TDbDataDetail D;
      D.MessageId = S.MessageId;
      D.HasVData = true;
      TAppShortcutList List;
      // Resolving works on the summary, the detail and the shortcut list together, so the detail
      // is added and the summary written again only afterwards, and the collected shortcuts are
      // stored last.
      TAppMessageAddress::ResolveAddresses(T, S, D, Addresses, List);
      T.Detail->Add(D, dbDetailPrimaryKey);
      T.Detail->CheckResult();
      TAppMessage::UpdateSummaryNoEvent(T, S, dbSummaryPrimaryKey);
      List.UpdateDatabase(T, S, nullptr);
      iMessageId = S.MessageId;
    });
    return iMessageId;
  }
  std::set<int32_t> FoldersOf(int32_t iMessageId) {
    std::set<int32_t> Out;
    Run([&](TDbTables& T, TSrvSession*) {
      TDbDataShortcut Row;
      // Zero in the other key parts places the start before the message's first shortcut, and the
      // read for a greater key then lands on it. The rows of one message are adjacent in this key,
      // so the first row with another message id ends the scan.
      TAppShortcut::BuildMessageKey(Row, 0, iMessageId, 0);
      TSQLiteTable Cursor;
      T.Shortcut->Read2(Row, dbShortcutMessageKey, dbReadGreater, dbNoLock, dbReadSqlFirst, Cursor);
      // The read result is checked before Row is looked at, since after the last row there is no
      // new message id to compare. Each Read2 overwrites Row with the row found.
      while (!T.Shortcut->CheckResultEofNotFound() && Row.MessageId == iMessageId) {
        Out.insert(Row.FolderId);
        T.Shortcut->Read2(Row, dbShortcutMessageKey, dbReadNext, dbNoLock, dbReadSqlNext, Cursor);
      }
    });
    return Out;
  }
  // The dialog on a folder, with the list as the folder pane (not shown modally).
  std::unique_ptr<TFormPropFolder> Open(std::vector<TCltFolder*> Pane, size_t Focus, TteDlgPropOptions Options) {
    auto Form = std::make_unique<TFormPropFolder>();
    auto Nav = std::make_unique<TListNavigator>(std::move(Pane));
    Nav->FFocus = Focus;
    FNav = Nav.get();
    Form->SetNavigator(std::move(Nav));
    Form->Initialize(FNav->GetFocusedFolder(), Options);
    return Form;
  }

  // Makes the window the one a person types into.
  static bool Activate(QWidget* Window) {
    Window->activateWindow();
    QApplication::setActiveWindow(Window);
    return QTest::qWaitForWindowActive(Window);
  }
  // Ctrl plus an arrow key as the platform hands it over: to the window, which gives it to its
  // focused field; then every key is let go of.
  static void CtrlKey(QWidget* Window, Qt::Key eKey) {
    QTest::keyClick(Window->windowHandle(), eKey, Qt::ControlModifier);
    LumUiReleaseKeys(Window);
  }

  TListNavigator* FNav = nullptr;
  int FEntryCount = 0;
};

TEST_F(ZuDFolderPropertiesCatalogTest, AStatusFolderStoresShowBothAndStepsThroughThePane) {
  TLumDialogScript Script;
  const int32_t iAnn = AddCorresp(u"Ann");
  TCltFolder* Unread = Cached(zuUnreadFolder);
  TCltFolder* Ann = Cached(iAnn);
  TCltFolder* NewSince = Cached(zuNewSinceFolder);
  ASSERT_TRUE(Unread && Ann && NewSince);
  // The correspondent folder sits between two folders with standard pages, so each step in either
  // direction changes the kind of page.
  auto Form = Open({Unread, Ann, NewSince}, 0, {dlgPropShowNavButtons});
  Form->show();
  EXPECT_EQ(Form->FrameClass(), "TFrameStandardFolder");
  EXPECT_FALSE(Form->ButtonPrev->isEnabled()) << "the first folder of the pane";
  EXPECT_TRUE(Form->ButtonNext->isEnabled());
  auto* Standard = static_cast<TFrameStandardFolder*>(Form->Frame());
  EXPECT_TRUE(Standard->FrameTop->LabelIncludeCorresp->isHidden()) << "only the New Since folder has them";
  LumUiSavePicture(Form.get(), "FolderPropertiesStatus.png");
  // Taken before the wider correspondent page has been loaded, so the later comparison shows the
  // width going back and not just staying.
  const int DesignWidth = Form->width();

  // Next saves the page first: "Show both" is stored as 2.
  Standard->FrameFolderCounts->RadioBoth->setChecked(true);
  Form->ButtonNext->click();
  ASSERT_TRUE(Script.FMessages.empty()) << Script.FMessages[0].Request.Message;
  EXPECT_EQ(Read(zuUnreadFolder).CountDisplay, zuDisplayBothCounts);
  EXPECT_EQ(Form->Folder(), Ann);
  EXPECT_EQ(Form->FrameClass(), "TFrameCorrespFolder") << "the page follows the folder's kind";
  LumUiSavePicture(Form.get(), "FolderPropertiesCorrespondent.png");
  EXPECT_GT(Form->width(), DesignWidth) << "the correspondent page is wider";

  // Ctrl+Down steps on; back on a standard page the dialog takes its designed width again.
  // The keys are the dialog's while it is the window a person types into.
  ASSERT_TRUE(Activate(Form.get()));
  QTest::keyClick(Form->ButtonOK, Qt::Key_Down, Qt::ControlModifier);
  EXPECT_EQ(Form->Folder(), NewSince);
  EXPECT_FALSE(Form->ButtonNext->isEnabled()) << "the last folder";
  EXPECT_EQ(Form->width(), DesignWidth) << "a standard page again: the designed width";
  // The page is fetched again because a step to another kind of page replaces the frame; the
  // earlier Standard pointer is no longer usable.
  auto* Top = static_cast<TFrameStandardFolder*>(Form->Frame())->FrameTop;
  EXPECT_FALSE(Top->LabelIncludeCorresp->isHidden());
  EXPECT_FALSE(Top->LabelIncludeBulk->isHidden());
  LumUiSavePicture(Form.get(), "FolderPropertiesNewSince.png");
  QTest::keyClick(Form->ButtonOK, Qt::Key_Down, Qt::ControlModifier);
  EXPECT_EQ(Form->Folder(), NewSince) << "no next folder: nothing moves";
  Form->PrevClick();
  Form->PrevClick();
  EXPECT_EQ(Form->Folder(), Unread);
  EXPECT_TRUE(static_cast<TFrameStandardFolder*>(Form->Frame())->FrameFolderCounts->RadioBoth->isChecked());
  EXPECT_TRUE(Script.FMessages.empty()) << (Script.FMessages.empty() ? "" : Script.FMessages[0].Request.Message);

  // Offered only as a stacked dialog: no buttons, and the keys do nothing.
  auto Stacked = Open({Unread, Ann}, 0, {dlgPropOffsetPosition});
  Stacked->show();
  EXPECT_TRUE(Stacked->ButtonPrev->isHidden());
  EXPECT_TRUE(Stacked->ButtonNext->isHidden());
  QTest::keyClick(Stacked->ButtonOK, Qt::Key_Down, Qt::ControlModifier);
  EXPECT_EQ(Stacked->Folder(), Unread);
}

TEST_F(ZuDFolderPropertiesCatalogTest, RenamingToTheSameNameWithBlanksWritesNothing) {
  TLumDialogScript Script;
  const int32_t iWork = AddGroup(u"Work");
  TCltFolder* Work = Cached(iWork);
  ASSERT_TRUE(Work);
  ASSERT_TRUE(Work->IsPermitted(cltFolderRename));
  // A write would change the row version, so an equal version after OK means that "  Work ",
  // trimmed to "Work", was taken as no change.
  const uint16_t Version = Read(iWork).RowVersion;
  auto Form = Open({Work}, 0, {dlgPropShowNavButtons});
  EXPECT_EQ(Form->FrameClass(), "TFrameBasicFolder");
  auto* Top = static_cast<TFrameBasicFolder*>(Form->Frame())->FrameTop;
  EXPECT_TRUE(Top->LabelUpdated->isHidden()) << "a group folder has no Updated row";
  EXPECT_TRUE(Top->LabelIsHot->isHidden());
  Top->EditName->setText("  Work ");
  Form->OkClick();
  EXPECT_EQ(Form->result(), QDialog::Accepted);
  EXPECT_EQ(Read(iWork).RowVersion, Version) << "nothing written";
  EXPECT_TRUE(Script.FMessages.empty());

  auto Again = Open({Cached(iWork)}, 0, {dlgPropShowNavButtons});
  static_cast<TFrameBasicFolder*>(Again->Frame())->FrameTop->EditName->setText(" Projects ");
  Again->OkClick();
  EXPECT_EQ(Read(iWork).FolderName, u"Projects") << "a real rename is trimmed";
}

// Folder names come from the stores and from senders' names: the dialog shows them as they are,
// never as markup.
TEST_F(ZuDFolderPropertiesCatalogTest, AFolderNameWithMarkupIsShownAsItIs) {
  TLumDialogScript Script;
  for (const std::u16string& Name :
       {std::u16string(u"<i>Ann</i> & Co"), std::u16string(u"<b>Work</b>")}) {
    // The second character picks the kind: 'i' makes a correspondent folder and 'b' a group
    // folder, so both kinds of page are covered.
    const int32_t Id = Name[1] == u'i' ? AddCorresp(Name) : AddGroup(Name);
    TCltFolder* Folder = Cached(Id);
    ASSERT_TRUE(Folder);
    auto Form = Open({Folder}, 0, {dlgPropShowNavButtons});
    Form->show();
    int Labels = 0;
    // A QLabel left at its default format guesses from the text and would draw these names as rich
    // text, so each label that contains one must be set to plain text. The count guards against a
    // loop that found no label.
    for (QLabel* L : Form->findChildren<QLabel*>())
      if (L->text().contains("</i>") || L->text().contains("</b>")) {
        ++Labels;
        EXPECT_EQ(L->textFormat(), Qt::PlainText) << L->objectName().toStdString();
      }
    EXPECT_GE(Labels, 1) << "the heading names the folder";
  }
}

TEST_F(ZuDFolderPropertiesCatalogTest, ActionLinksFollowThePermittedActionsAndNoneHidesTheHeading) {
  TLumDialogScript Script;
  for (int32_t iFolderId : {int32_t(zuCorrespNewSystemFolder), int32_t(zuUnreadFolder), int32_t(zuCorrespRootFolder),
                            AddGroup(u"Work"), int32_t(zuNewSinceFolder)}) {
    TCltFolder* F = Cached(iFolderId);
    ASSERT_TRUE(F) << iFolderId;
    std::vector<std::string> Want;
    // The expected links come from the folder model itself, in the order of the candidates and cut
    // at 8, the most the page shows. The texts are then compared by position, so the order matters
    // as well as the set.
    for (TeCltFolderAction A : TFramePropFolderTop::CandidateActions())
      if (F->IsPermitted(A) && Want.size() < 8) Want.push_back(F->GetActionText(A));
    auto Form = Open({F}, 0, {});
    Form->show();
    auto* Top = Form->Frame()->findChild<TFramePropFolderTop*>();
    ASSERT_TRUE(Top);
    EXPECT_EQ(Top->FActionCount, int(Want.size())) << iFolderId;
    EXPECT_EQ(Top->HeadingActions->isVisible(), !Want.empty()) << iFolderId;
    for (size_t I = 0; I < Want.size(); ++I)
      EXPECT_TRUE(Top->FActions[I]->text().contains(QString::fromStdString(Want[I]))) << iFolderId;
    if (iFolderId == zuCorrespRootFolder) {
      EXPECT_TRUE(Want.empty()) << "the root folder offers none";
    }
  }
}

TEST_F(ZuDFolderPropertiesCatalogTest, AnActionLinkRunsAtOnceAndCancelDoesNotUndoIt) {
  TLumDialogScript Script;
  const int32_t iWork = AddGroup(u"Work");
  TCltFolders::Instance().Reload();
  TCltFolder* Dormant = Cached(zuCorrespDormantSystemFolder);
  TCltFolder::SetFolderTargetDialog([Dormant](const TrCltFolderTargetRequest&) { return Dormant; });
  auto Form = Open({Cached(iWork)}, 0, {dlgPropShowNavButtons});
  Form->show();
  auto* Top = static_cast<TFrameBasicFolder*>(Form->Frame())->FrameTop;
  // The position of a link depends on which actions are permitted, so Move is searched for;
  // FLinkAction and FActions share their indexes.
  int Link = -1;
  for (int I = 0; I < Top->FActionCount; ++I)
    if (Top->FLinkAction[size_t(I)] == cltFolderMove) Link = I;
  ASSERT_GE(Link, 0) << "a group offers Move";
  // An unsaved edit, to show that running a link does not store the page and that the refresh
  // after it puts the catalog's name back.
  Top->EditName->setText("Renamed");
  emit Top->FActions[size_t(Link)]->linkActivated("a");
  EXPECT_TRUE(Script.FMessages.empty());
  EXPECT_EQ(Read(iWork).ParentFolderId, zuCorrespDormantSystemFolder) << "moved at once";
  QCoreApplication::processEvents();  // the posted refresh reloads the folder
  ASSERT_TRUE(Form->Folder());
  EXPECT_EQ(Form->Folder()->FolderId, iWork);
  EXPECT_EQ(Top->EditName->text(), "Work") << "the reload dropped the page's edits";
  Form->reject();
  EXPECT_EQ(Read(iWork).ParentFolderId, zuCorrespDormantSystemFolder) << "Cancel does not undo a link's action";
  EXPECT_EQ(Read(iWork).FolderName, u"Work");
}

TEST_F(ZuDFolderPropertiesCatalogTest, SystemFolderPagesRefuseBadDaysAndUnpermittedChanges) {
  TLumDialogScript Script;
  TCltFolder* New = Cached(zuCorrespNewSystemFolder);
  TCltFolder* Current = Cached(zuCorrespCurrentSystemFolder);
  TCltFolder* Dormant = Cached(zuCorrespDormantSystemFolder);
  ASSERT_TRUE(New && Current && Dormant);
  auto Form = Open({New, Current, Dormant}, 0, {dlgPropShowNavButtons});
  Form->show();
  ASSERT_EQ(Form->FrameClass(), "TFrameNewSystemFolder");
  auto* NewPage = static_cast<TFrameNewSystemFolder*>(Form->Frame());
  LumUiSavePicture(Form.get(), "FolderPropertiesNewSystem.png");

  // Unchanged: saved without a message.
  QCheckBox* Check = NewPage->FrameNewSystem->CheckAutoMove;
  QLineEdit* Days = NewPage->FrameNewSystem->EditDays;
  const bool bWasOn = Check->isChecked();
  const QString WasDays = Days->text();
  EXPECT_EQ(Days->isEnabled(), bWasOn) << "the days follow the box";
  Form->OkClick();
  EXPECT_EQ(Form->result(), QDialog::Accepted);
  EXPECT_TRUE(Script.FMessages.empty());

  // Checked with a day count out of range: the days message, and the dialog stays.
  Form->setResult(0);
  Check->setChecked(true);
  EXPECT_TRUE(Days->isEnabled());
  // 70000 is above the 65535 limit of the day count. Cut to 16 bits it would become 4464, so it
  // has to be refused before it is stored.
  for (const char* Bad : {"", "0", "70000"}) {
    Days->setText(Bad);
    Script.PushMessageAnswer(mrOk);
    Form->OkClick();
    EXPECT_NE(Form->result(), QDialog::Accepted) << Bad;
    ASSERT_FALSE(Script.FMessages.empty());
    EXPECT_EQ(Script.FMessages.back().Request.Message, "The number of days must be greater than zero.") << Bad;
  }
  // A valid but changed setting: the folder model refuses it for a system folder.
  Check->setChecked(!bWasOn);
  Days->setText("14");
  Script.PushMessageAnswer(mrOk);
  Form->OkClick();
  EXPECT_NE(Form->result(), QDialog::Accepted);
  EXPECT_EQ(Script.FMessages.back().Request.Message, "The requested action is not permitted for this folder");
  // NextClick saves the page before it moves, so the refused change has to be taken back or the
  // step would be refused too.
  Check->setChecked(bWasOn);
  Days->setText(WasDays);

  Form->NextClick();
  ASSERT_EQ(Form->FrameClass(), "TFrameCurrentSystemFolder");
  auto* CurrentPage = static_cast<TFrameCurrentSystemFolder*>(Form->Frame());
  EXPECT_TRUE(CurrentPage->FrameCurrentSystem->PanelAutoCreate->isHidden())
      << "no system folder permits the Outlook contact";
  LumUiSavePicture(Form.get(), "FolderPropertiesCurrentSystem.png");
  Form->NextClick();
  ASSERT_EQ(Form->FrameClass(), "TFrameDormantSystemFolder");
  LumUiSavePicture(Form.get(), "FolderPropertiesDormantSystem.png");
}

TEST_F(ZuDFolderPropertiesCatalogTest, PicturesOfTheOtherPages) {
  TLumDialogScript Script;
  TCltFolder* Group = Cached(AddGroup(u"Work"));
  ASSERT_TRUE(Group);
  auto Form = Open({Group}, 0, {dlgPropShowNavButtons});
  Form->show();
  LumUiSavePicture(Form.get(), "FolderPropertiesBasic.png");

  // An Outlook folder as the folder model makes one (the spam mark permitted on a user folder).
  std::unique_ptr<TTxnDataFolder> Made = TCltFolder::Factory(zuSyncUserFolder);
  auto* Outlook = dynamic_cast<TCltFolder*>(Made.get());
  ASSERT_TRUE(Outlook);
  Outlook->FolderId = 9001;
  Outlook->FolderType = zuSyncUserFolder;
  Outlook->FolderName = u"Newsletters";
  auto OutlookForm = Open({Outlook}, 0, {dlgPropShowNavButtons});
  OutlookForm->show();
  ASSERT_EQ(OutlookForm->FrameClass(), "TFrameOutlookFolder");
  auto* Page = static_cast<TFrameOutlookFolder*>(OutlookForm->Frame());
  EXPECT_TRUE(Page->CheckSpamFolder->isEnabled());
  EXPECT_FALSE(Page->CheckNotInActiveFolder->isVisible());
  LumUiSavePicture(OutlookForm.get(), "FolderPropertiesOutlook.png");

  // The two pages no folder kind selects.
  TFrameCorrespGroupFolder GroupPage(Form.get());
  GroupPage.setParent(nullptr);
  GroupPage.FolderChanged();
  EXPECT_FALSE(GroupPage.FrameCorrespGroup->CheckAutoCreate->isEnabled());
  GroupPage.show();
  LumUiSavePicture(&GroupPage, "FolderPropertiesGroupPage.png");
  TFrameSearchFolder SearchPage(Form.get());
  SearchPage.setParent(nullptr);
  SearchPage.FolderChanged();
  SearchPage.show();
  LumUiSavePicture(&SearchPage, "FolderPropertiesSearchPage.png");
}

// ---- The correspondent page --------------------------------------------------------------------

TEST_F(ZuDFolderPropertiesCatalogTest, ADirectRuleForBobFilesHisMailIntoTheFolder) {
  TLumDialogScript Script;
  MakeMailbox();
  // Both mails are filed before the rule exists, so the end of the test shows that saving the rule
  // brings in mail already in the catalog.
  const int32_t M1 = FileMessageFrom("bob@example.com");
  const int32_t M2 = FileMessageFrom("bob@example.com");
  const int32_t iTeam = AddCorresp(u"Team");
  AddAddress(iTeam, "ann@example.com");
  ASSERT_FALSE(FoldersOf(M1).count(iTeam));
  TCltFolders::Instance().Reload();
  TCltFolder* Team = Cached(iTeam);
  ASSERT_TRUE(Team);

  auto Form = Open({Team}, 0, {dlgPropShowNavButtons});
  Form->show();
  auto* Page = static_cast<TFrameCorrespFolder*>(Form->Frame());
  ASSERT_EQ(Page->Tree->topLevelItemCount(), 1);

  // "a@b" is refused and the dialog stays; re-adding ann is refused; bob is a duplicate of
  // the folder his mail made, and Yes adds him.
  bool bStayed = false, bAnnRefused = false;
  TModalScript Rule({[&](QWidget* D) {
                       auto* F = static_cast<TFormAddressRule*>(D);
                       EXPECT_EQ(F->windowTitle(), "Add Address or Pattern");
                       F->EditAddress->setText("a@b");
                       Script.PushMessageAnswer(mrOk);
                       F->OkClick();
                       // Noted inside the step, while the dialog is open; it is gone once the
                       // click on ButtonAdd returns.
                       bStayed = F->isVisible() && F->result() != QDialog::Accepted;
                       F->EditAddress->setText("ANN@example.com");
                       Script.PushMessageAnswer(mrOk);
                       F->OkClick();
                       bAnnRefused = F->isVisible();
                       F->EditAddress->setText("bob@example.com");
                       F->RadioDirect->setChecked(true);
                       LumUiSavePicture(F, "AddressRule.png");
                       // Queued, because this OK opens the duplicates dialog and waits for it. The
                       // step must return first, so that the script can go on to its second step.
                       QMetaObject::invokeMethod(F, [F] { F->OkClick(); }, Qt::QueuedConnection);
                     },
                     [&](QWidget* D) {
                       EXPECT_EQ(D->windowTitle(), "Duplicate Address or Pattern");
                       LumUiSavePicture(D, "AddressDuplicates.png");
                       D->findChild<QPushButton*>("ButtonYes")->click();
                     }});
  Page->ButtonAdd->click();
  EXPECT_TRUE(Rule.Finished());
  EXPECT_TRUE(bStayed);
  EXPECT_TRUE(bAnnRefused);
  ASSERT_GE(Script.FMessages.size(), 2u);
  EXPECT_EQ(Script.FMessages[0].Request.Message, "The address has no domain information (no characters after the @).");
  EXPECT_EQ(Script.FMessages[1].Request.Message, "The address or pattern already exists for the folder.");
  ASSERT_EQ(Page->Tree->topLevelItemCount(), 2);
  EXPECT_TRUE(Page->Tree->topLevelItem(1)->font(0).bold()) << "a pending rule is drawn bold";
  EXPECT_EQ(Page->Tree->topLevelItem(1)->text(1), "Direct");
  EXPECT_TRUE(AddressesOf(iTeam) == std::vector<std::string>{"ann@example.com"}) << "nothing before the save";
  LumUiSavePicture(Form.get(), "FolderPropertiesCorrespondentPending.png");

  // The save writes the pending rule and also works the address queue off, so the mail can be
  // checked right away without running the queue here.
  Form->OkClick();
  EXPECT_EQ(Form->result(), QDialog::Accepted);
  EXPECT_EQ(AddressesOf(iTeam), (std::vector<std::string>{"ann@example.com", "bob@example.com"}));
  EXPECT_EQ(GetAddressQueueLength(MainSession), 0) << "the queue ran";
  for (int32_t M : {M1, M2}) EXPECT_TRUE(FoldersOf(M).count(iTeam)) << M;
}

namespace {

// The program's own item dialogs (the folder target dialog of Move among them) while it lives.
struct TItemDialogs {
  TItemDialogs() { InitializeZuDItemDialogs(); }
  ~TItemDialogs() { FinalizeZuDItemDialogs(); }
};

}  // namespace

// Ctrl+Up and Ctrl+Down are the dialog's only while it is the active window. Typed in a dialog
// the correspondent page opened, a step would save the page, move to the previous folder and
// file the rule there, and for another page kind free the page whose dialog is still open.
TEST_F(ZuDFolderPropertiesCatalogTest, CtrlUpInADialogThePageOpenedLeavesTheDialogOnItsFolder) {
  TLumDialogScript Script;
  TItemDialogs ItemDialogs;
  MakeMailbox();
  const int32_t iOther = AddCorresp(u"Other");
  AddAddress(iOther, "zed@example.com");
  const int32_t iTeam = AddCorresp(u"Team");
  AddAddress(iTeam, "ann@example.com");
  struct Case {
    int32_t iPrevious;
    const char* Address;
    const char* Why;
  };
  // zuUnreadFolder has a standard page and iOther a correspondent page like Team, so the cases
  // cover a step that replaces the page and one that keeps its kind.
  const Case Cases[] = {
      {zuUnreadFolder, "bob@example.com", "another page kind: the step freed the page that owns the dialogs"},
      {iOther, "carl@example.com", "the same page kind: the rule was filed into the previous folder"},
  };
  for (const Case& C : Cases) FileMessageFrom(C.Address);  // a folder of his own: a duplicate
  TCltFolders::Instance().Reload();

  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Why);
    TCltFolder* Previous = Cached(C.iPrevious);
    TCltFolder* Team = Cached(iTeam);
    ASSERT_TRUE(Previous && Team);
    // Team is second, so there is a folder before it to step to; without one, Ctrl+Up would do
    // nothing and the checks would prove nothing.
    auto Form = Open({Previous, Team}, 1, {dlgPropShowNavButtons});
    Form->show();
    ASSERT_TRUE(Activate(Form.get()));
    auto* Page = static_cast<TFrameCorrespFolder*>(Form->Frame());
    ASSERT_TRUE(Form->ButtonPrev->isEnabled());

    // Move ann: Ctrl+Up in the folder target dialog, then Cancel.
    QTreeWidgetItem* Ann = Page->FindAddress("ann@example.com");
    ASSERT_TRUE(Ann);
    Page->Tree->setCurrentItem(Ann);
    {
      // ItemDialogs has put the real folder target dialog in place, so Move opens a window here
      // instead of calling a handler set by the test.
      TModalScript Target({[&](QWidget* D) {
        EXPECT_EQ(D->windowTitle(), "Move Address or Address Pattern");
        EXPECT_TRUE(Activate(D));
        CtrlKey(D, Qt::Key_Up);
        EXPECT_EQ(Form->Folder(), Team);
        D->findChild<QPushButton*>("ButtonCancel")->click();
      }});
      Page->ButtonMove->click();
      ASSERT_TRUE(Target.Finished());
    }
    // Comparing pointers shows that the page was not freed and made again, and the next line that
    // its tree was not filled anew.
    EXPECT_EQ(Form->Frame(), Page) << "the same page";
    EXPECT_EQ(Page->FindAddress("ann@example.com"), Ann) << "cancelled: nothing moved";

    // Add a rule: Ctrl+Up in "Add Address or Pattern" and in the duplicates it brings up.
    {
      TModalScript Rule({[&](QWidget* D) {
                           auto* F = static_cast<TFormAddressRule*>(D);
                           EXPECT_EQ(F->windowTitle(), "Add Address or Pattern");
                           EXPECT_TRUE(Activate(F));
                           QTest::keyClicks(F->EditAddress, C.Address);
                           CtrlKey(F, Qt::Key_Up);
                           CtrlKey(F, Qt::Key_Down);
                           EXPECT_EQ(Form->Folder(), Team);
                           F->RadioDirect->setChecked(true);
                           QMetaObject::invokeMethod(F, [F] { F->OkClick(); }, Qt::QueuedConnection);
                         },
                         [&](QWidget* D) {
                           EXPECT_EQ(D->windowTitle(), "Duplicate Address or Pattern");
                           EXPECT_TRUE(Activate(D));
                           CtrlKey(D, Qt::Key_Up);
                           EXPECT_EQ(Form->Folder(), Team);
                           D->findChild<QPushButton*>("ButtonYes")->click();
                         }});
      Page->ButtonAdd->click();
      ASSERT_TRUE(Rule.Finished());
    }
    ASSERT_EQ(Form->Frame(), Page);
    EXPECT_EQ(Form->Folder(), Team);
    ASSERT_TRUE(Page->FindAddress(C.Address)) << "the rule is pending on the folder it was typed for";
    EXPECT_TRUE(Script.FMessages.empty()) << (Script.FMessages.empty() ? "" : Script.FMessages[0].Request.Message);

    // Folder Properties active again: Ctrl+Up saves the page and steps, Ctrl+Down comes back.
    ASSERT_TRUE(Activate(Form.get()));
    // The step saves the pending rule, so the next read finds it in the catalog although OK was
    // never clicked on this dialog.
    CtrlKey(Form.get(), Qt::Key_Up);
    EXPECT_EQ(Form->Folder(), Previous);
    const std::vector<std::string> TeamAddresses = AddressesOf(iTeam);
    EXPECT_NE(std::find(TeamAddresses.begin(), TeamAddresses.end(), C.Address), TeamAddresses.end());
    CtrlKey(Form.get(), Qt::Key_Down);
    EXPECT_EQ(Form->Folder(), Team);
    Form->reject();
    const std::vector<std::string> PreviousAddresses = AddressesOf(C.iPrevious);
    EXPECT_EQ(std::find(PreviousAddresses.begin(), PreviousAddresses.end(), C.Address), PreviousAddresses.end());
  }
}

TEST_F(ZuDFolderPropertiesCatalogTest, SavingTheCorrespondentPageKeepsTheStoredNamePrefixAndSuffix) {
  TLumDialogScript Script;
  const int32_t iAnn = AddCorresp(u"Smith");
  TTxnNameFolderUpdate Update;
  Update.FolderCid = FolderCid(iAnn);
  Update.Name_Update = true;
  Update.FirstName = u"Ann";
  Update.LastName = u"Smith";
  Update.NamePrefix = u"Dr.";
  Update.NameSuffix = u"PhD";
  Update.Process(MainSession, zuImmediateEvents);
  TCltFolder* Ann = Cached(iAnn);
  ASSERT_TRUE(Ann);

  auto Form = Open({Ann}, 0, {dlgPropShowNavButtons});
  auto* Page = static_cast<TFrameCorrespFolder*>(Form->Frame());
  EXPECT_EQ(Page->EditFirstName->text(), "Ann");
  Page->EditMobilePhone->setText(" 555-0100 ");
  Page->CheckPriority->setChecked(true);
  Form->OkClick();
  ASSERT_EQ(Form->result(), QDialog::Accepted);
  auto D = Detail(iAnn);
  ASSERT_TRUE(D);
  EXPECT_EQ(D->MobilePhone, u"555-0100") << "trimmed";
  EXPECT_EQ(D->NamePrefix, u"Dr.") << "the page does not show the prefix; it stays";
  EXPECT_EQ(D->NameSuffix, u"PhD");
  EXPECT_EQ(Read(iAnn).SummaryColor, 1);

  // Every name part emptied: the catalog refuses and the dialog stays open.
  auto Again = Open({Cached(iAnn)}, 0, {dlgPropShowNavButtons});
  auto* P2 = static_cast<TFrameCorrespFolder*>(Again->Frame());
  // "Dr." and "PhD" are still stored, yet they do not count as a name: with these four parts empty
  // the save is refused.
  for (QLineEdit* E : {P2->EditFirstName, P2->EditMiddleName, P2->EditLastName, P2->EditOrganizationName}) E->clear();
  Script.PushMessageAnswer(mrOk);
  Again->OkClick();
  EXPECT_NE(Again->result(), QDialog::Accepted);
  ASSERT_FALSE(Script.FMessages.empty());
  EXPECT_EQ(Script.FMessages.back().Request.Message, "You must specify a folder name.");
}

TEST_F(ZuDFolderPropertiesCatalogTest, RemovedMovedAndChangedRulesApplyOnSave) {
  TLumDialogScript Script;
  const int32_t iTeam = AddCorresp(u"Team");
  const int32_t iOther = AddCorresp(u"Other");
  AddAddress(iTeam, "ann@example.com");
  AddAddress(iTeam, "carl@example.com");
  AddAddress(iTeam, "dora@example.com");
  AddAddress(iOther, "zed@example.com");  // keeps Other alive when the queue deletes empty folders
  TCltFolders::Instance().Reload();
  TCltFolder* Other = Cached(iOther);
  TCltFolder::SetFolderTargetDialog([Other](const TrCltFolderTargetRequest& R) {
    EXPECT_EQ(R.Caption, "Move Address or Address Pattern");
    return Other;
  });
  auto Form = Open({Cached(iTeam)}, 0, {dlgPropShowNavButtons});
  auto* Page = static_cast<TFrameCorrespFolder*>(Form->Frame());
  ASSERT_EQ(Page->Tree->topLevelItemCount(), 3);

  // ann removed; re-adding her address is then allowed (she is no longer shown).
  Page->Tree->setCurrentItem(Page->FindAddress("ann@example.com"));
  Page->RemoveClick();
  // FindAddress looks only at addresses still shown, so a removed one gives null although its row
  // in the catalog stays until the save.
  EXPECT_EQ(Page->FindAddress("ann@example.com"), nullptr);
  // carl changed to carla, then moved: added straight to the other folder.
  QTreeWidgetItem* Carl = Page->FindAddress("carl@example.com");
  // The selection is cleared first so that the next click acts on this one row. The item itself
  // survives the change, and the same pointer is selected again for the move.
  Page->Tree->clearSelection();
  Page->Tree->setCurrentItem(Carl);
  Carl->setSelected(true);
  TModalScript Change({[](QWidget* D) {
    auto* F = static_cast<TFormAddressRule*>(D);
    EXPECT_EQ(F->windowTitle(), "Change Address or Pattern");
    F->EditAddress->setText("carla@example.com");
    F->OkClick();
  }});
  Page->ChangeClick();
  ASSERT_TRUE(Change.Finished());
  Page->Tree->clearSelection();
  Page->Tree->setCurrentItem(Carl);
  Carl->setSelected(true);
  // This is the changed and moved case of AddressSteps: the stored carl is deleted from Team and
  // carla is added to Other, with no move step.
  Page->MoveClick();
  // dora moved unchanged.
  QTreeWidgetItem* Dora = Page->FindAddress("dora@example.com");
  Page->Tree->clearSelection();
  Page->Tree->setCurrentItem(Dora);
  Dora->setSelected(true);
  Page->MoveClick();
  EXPECT_FALSE(Page->ButtonRemove->isEnabled()) << "nothing shown any more";

  Form->OkClick();
  EXPECT_EQ(Form->result(), QDialog::Accepted);
  EXPECT_TRUE(Script.FMessages.empty()) << (Script.FMessages.empty() ? "" : Script.FMessages[0].Request.Message);
  EXPECT_EQ(AddressesOf(iOther),
            (std::vector<std::string>{"carla@example.com", "dora@example.com", "zed@example.com"}));
}

TEST_F(ZuDFolderPropertiesCatalogTest, SelectAddressMakesTheChosenOneTheDefaultWhenThereIsNone) {
  TLumDialogScript Script;
  const int32_t iTeam = AddCorresp(u"Team");
  AddAddress(iTeam, "ann@example.com");
  AddAddress(iTeam, "bob@example.com");
  // Sorted by address, ann is row 0 and bob row 1, and SelectOne answers with an index into this
  // same list.
  TTxnAddressRead Read;
  Read.FolderCid = FolderCid(iTeam);
  Read.AddressSort = txnAddressSortByAddress;
  Read.Process(MainSession, zuImmediateEvents);
  ASSERT_EQ(Read.DataList.size(), 2u);
  TModalScript Choose({[](QWidget* D) {
    auto* F = static_cast<TFormSelectFolderAddress*>(D);
    // With no default yet, the choice is stored as the default by the dialog itself; the test only
    // reads the list again.
    EXPECT_FALSE(F->FHasDefault);
    LumUiSavePicture(F, "SelectAddress.png");
    F->ListAddresses->setCurrentRow(1);
    F->OkClick();
  }});
  const int Chosen = TFormSelectFolderAddress::SelectOne(Read.DataList);
  ASSERT_EQ(Chosen, 1);
  TTxnAddressRead Again;
  Again.FolderCid = FolderCid(iTeam);
  Again.AddressSort = txnAddressSortByAddress;
  Again.Process(MainSession, zuImmediateEvents);
  ASSERT_EQ(Again.DataList.size(), 2u);
  EXPECT_FALSE(Again.DataList[0]->IsDefaultAddress);
  EXPECT_TRUE(Again.DataList[1]->IsDefaultAddress) << "bob became the default";
}

}  // namespace

// Folder Properties opened from a dialog that lists folders (here the target-folder picker of
// Move) shows that folder alone: set off from the dialog under it, with no steps to the pane's
// previous and next folders, which the picker does not show.
TEST_F(ZuDFolderPropertiesCatalogTest, PropertiesFromTheTargetPickerHaveNoSteps) {
  TLumDialogScript Script;
  TItemDialogs ItemDialogs;
  MakeMailbox();
  const int32_t iTeam = AddCorresp(u"Team");
  AddAddress(iTeam, "ann@example.com");
  const int32_t iOther = AddCorresp(u"Other");
  TCltFolders::Instance().Reload();
  TCltFolder* Team = Cached(iTeam);
  ASSERT_TRUE(Team);
  // Unread is before Team in the pane, so a step would be possible in the outer dialog; the inner
  // one must hide it.
  auto Form = Open({Cached(zuUnreadFolder), Team}, 1, {dlgPropShowNavButtons});
  Form->show();
  ASSERT_TRUE(Activate(Form.get()));
  auto* Page = static_cast<TFrameCorrespFolder*>(Form->Frame());
  Page->Tree->setCurrentItem(Page->FindAddress("ann@example.com"));
  bool bShown = false;
  TModalScript Target({[&](QWidget* D) {
                         auto* Picker = static_cast<TFormFolderTarget*>(D);
                         // Properties in the picker acts on its focused folder, so the focus is
                         // set to iOther first.
                         Picker->FrameTree->FLogic.FocusFolder(iOther);
                         // Queued so that this step returns before the properties dialog opens.
                         // The first click waits until the second step rejects that dialog; only
                         // then does Cancel close the picker.
                         QMetaObject::invokeMethod(
                             Picker,
                             [Picker] {
                               Picker->ButtonProperties->click();
                               Picker->findChild<QPushButton*>("ButtonCancel")->click();
                             },
                             Qt::QueuedConnection);
                       },
                       [&](QWidget* D) {
                         auto* Listed = dynamic_cast<TFormPropFolder*>(D);
                         ASSERT_TRUE(Listed);
                         // Set after the ASSERT, which leaves only this lambda, so the check at
                         // the end fails if the dialog was of another class.
                         bShown = true;
                         EXPECT_EQ(Listed->Folder()->FolderId, iOther);
                         EXPECT_TRUE(Listed->ButtonPrev->isHidden());
                         EXPECT_TRUE(Listed->ButtonNext->isHidden());
                         Listed->reject();
                       }});
  Page->ButtonMove->click();
  ASSERT_TRUE(Target.Finished());
  EXPECT_TRUE(bShown);
  EXPECT_EQ(Form->Folder(), Team);
}
