// The drops on the folders of the folder views: folders from a folder tree and messages from
// the message list, with the menu of a right-button drop on an Outlook folder.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Lum/LumDialogScript.h"
#include "Lum/LumException.h"
#include "Zu/ZuConfiguration.h"
#include "ZuC/CltFolder.h"
#include "ZuC/CltFolderDropMenu.h"
#include "ZuS/Txn/TxnNameFolder.h"
#include "tests/ZuC/CltTestSupport.h"

namespace {

// The menu as the rules fill it; Choose picks an item by caption when it pops up.
class TRecordingDropMenu : public ICltFolderDropMenu {
 public:
  struct TItem {
    bool Default;
    int32_t Tag;
    std::string Caption;
    std::function<void()> OnClick;
  };
  // Clears the entries only. Popups goes on counting, so a test that looks at several menus resets
  // it by hand.
  void Clear() override { Items.clear(); }
  void AddItem(bool bDefault, int32_t iTag, const std::string& sCaption,
               std::function<void()> OnClick) override {
    Items.push_back({bDefault, iTag, sCaption, std::move(OnClick)});
  }
  // Runs the chosen entry while looping over Items, so an OnClick must not clear or refill this
  // menu. Entries without a function are skipped even when their caption matches.
  void Popup() override {
    ++Popups;
    for (auto& I : Items)
      if (I.Caption == Choose && I.OnClick) I.OnClick();
  }
  std::vector<TItem> Items;
  std::string Choose;
  int Popups = 0;
};

// Writes each call down as a word and the folder id, such as "move 9200", and changes no messages.
class TRecordingMessageList : public ICltDropMessageList {
 public:
  int GetSelectedCount() override { return Selected; }
  void MoveSelected(TCltFolder* F) override { Calls.push_back("move " + Name(F)); }
  void CopySelected(TCltFolder* F) override { Calls.push_back("copy " + Name(F)); }
  void AddNonEmailItemSelected(TCltFolder* F, int32_t Tag) override {
    Calls.push_back("item " + Name(F) + " " + std::to_string(Tag));
  }
  void ReorganizeMessage(TCltFolder* F) override { Calls.push_back("reorganize " + Name(F)); }
  static std::string Name(TCltFolder* F) { return F ? std::to_string(F->FolderId) : "-"; }
  int Selected = 1;
  std::vector<std::string> Calls;
};

// Only the addresses of these two serve as drop sources; their values are not read.
int GListSource, GTreeSource;

class TCltFolderDropMenuTest : public TCltCatalogTest {
 protected:
  void SetUp() override {
    TCltCatalogTest::SetUp();
    // The configuration is created only if there is none yet; TearDown finalizes it after the
    // catalog is closed.
    if (!Configuration) InitializeZuConfiguration();
    TCltFolders::Instance().Load(ReadSession);
    TCltFolderDropMenu::SetMenu(&FMenu);
    TCltFolderDropMenu::SetMessageListQuery([this]() -> ICltDropMessageList* { return &FList; });
    // Compares the address of the source. A dragged folder is handed out only for the folder tree,
    // and FDragged is read at the time of the call, so a test may set it after SetUp.
    TCltFolderDropMenu::SetSourceQuery([this](void* Source, TCltFolder** Dragged) {
      if (Source == &GListSource) return cltDropSourceMessageList;
      if (Source == &GTreeSource) {
        *Dragged = FDragged;
        return cltDropSourceFolderTree;
      }
      return cltDropSourceOther;
    });
  }
  void TearDown() override {
    // The menu pointer and both queries refer to this fixture, so they are taken out before it is
    // destroyed.
    TCltFolderDropMenu::SetMenu(nullptr);
    TCltFolderDropMenu::SetMessageListQuery(nullptr);
    TCltFolderDropMenu::SetSourceQuery(nullptr);
    TCltCatalogTest::TearDown();
    if (Configuration) FinalizeZuConfiguration();
  }
  // Adds the folder through a real transaction, so it is in the catalog and Cached can find it
  // without loading the cache again.
  int32_t AddCorresp(const std::u16string& Name) {
    TTxnNameFolderAdd Txn;
    Txn.ParentFolderCid = BuildFolderCid(zuCorrespNewSystemFolder);
    Txn.LastName = Name;
    Process(Txn);
    return Txn.Data->FolderId;
  }
  static TCltFolder* Cached(int32_t Id) { return TCltFolders::Instance().HashFindFolder(Id, 0); }
  // An Outlook folder object of the type and source type.
  TCltFolder* Outlook(int32_t Id, TeZuFolderType eType, TeMdoFolderType eSource) {
    // The folder is only an object: it is entered neither in the catalog nor in the cache, so its
    // id just has to be recognisable in the recorded calls.
    std::unique_ptr<TTxnDataFolder> F = TCltFolder::Factory(eType);
    F->FolderId = Id;
    F->FolderType = eType;
    F->SourceFolderType = eSource;
    // FOwned keeps the object until the fixture goes. The returned pointer stays good when the
    // vector grows, because only the owning pointers move.
    FOwned.emplace_back(static_cast<TCltFolder*>(F.release()));
    return FOwned.back().get();
  }
  // Shift carries the mouse button, which decides between acting at once and showing a menu.
  // Accept and Effect are filled in by DragOver.
  static TrCltFolderDrop Drop(void* Source, uint32_t Shift) {
    TrCltFolderDrop D;
    D.Source = Source;
    D.Shift = Shift;
    return D;
  }

  TRecordingDropMenu FMenu;
  TRecordingMessageList FList;
  TCltFolder* FDragged = nullptr;
  std::vector<std::unique_ptr<TCltFolder>> FOwned;
};

TEST_F(TCltFolderDropMenuTest, MessagesOnACorrespondentFolderNeedASingleMessage) {
  TCltFolder* Ann = Cached(AddCorresp(u"Ann"));
  ASSERT_NE(Ann, nullptr);
  TrCltFolderDrop Over = Drop(&GListSource, C_CltShiftLeft);
  Ann->DragOver(Over);
  EXPECT_TRUE(Over.Accept);
  EXPECT_EQ(Over.Effect, 2);
  FList.Selected = 2;
  TrCltFolderDrop D = Drop(&GListSource, C_CltShiftLeft);
  try {
    // The number of selected messages is checked at the drop itself, and the refusal comes before
    // the list is called.
    Ann->DragDrop(D);
    FAIL() << "two messages were taken";
  } catch (const ELumMessage& E) {
    EXPECT_STREQ(E.what(),
                 "You can only categorize mail based on a single message. Select one message and try again.");
  }
  EXPECT_TRUE(FList.Calls.empty());
  FList.Selected = 1;
  // The same drop record is used again with one message selected, so the earlier refusal must not
  // have spoiled it.
  Ann->DragDrop(D);
  EXPECT_EQ(FList.Calls, std::vector<std::string>{"reorganize " + std::to_string(Ann->FolderId)});
}

TEST_F(TCltFolderDropMenuTest, ARightDropOnAnOutlookFolderOffersItsMenu) {
  struct Case {
    TeZuFolderType Type;
    TeMdoFolderType Source;
    std::vector<std::string> Captions;
    const char* Why;
  };
  const Case Cases[] = {
      {zuSyncNonEmailFolder, mdoFolderNotes, {"Copy Here as Note with &Text", "-", "C&ancel"}, "notes"},
      {zuSyncNonEmailFolder, mdoFolderJournal,
       {"Copy Here as Journal Entry with &Shortcut", "Copy Here as Journal Entry with &Attachment", "-",
        "C&ancel"},
       "journal"},
      {zuSyncUserFolder, mdoFolderNotSpecified,
       {"Mo&ve within Outlook Folders", "&Copy within Outlook Folders", "-", "C&ancel"}, "mail"},
      {zuSyncExcludedFolder, mdoFolderNotSpecified, {}, "an excluded folder offers nothing"},
  };
  int32_t Id = 9000;
  for (const Case& C : Cases) {
    FMenu.Items.clear();
    FMenu.Popups = 0;
    // Every case gets a fresh folder with its own id, 9001 for the first.
    TCltFolder* F = Outlook(++Id, C.Type, C.Source);
    TrCltFolderDrop Over = Drop(&GListSource, C_CltShiftRight);
    F->DragOver(Over);
    // Hovering and dropping differ for the excluded folder: it accepts the messages, but the drop
    // fills no menu and pops none up.
    EXPECT_TRUE(Over.Accept) << C.Why << ": messages are accepted on every Outlook folder";
    TrCltFolderDrop D = Drop(&GListSource, C_CltShiftRight);
    F->DragDrop(D);
    std::vector<std::string> Captions;
    for (const auto& I : FMenu.Items) Captions.push_back(I.Caption);
    EXPECT_EQ(Captions, C.Captions) << C.Why;
    EXPECT_EQ(FMenu.Popups, C.Captions.empty() ? 0 : 1) << C.Why;
    if (!FMenu.Items.empty()) {
      EXPECT_TRUE(FMenu.Items[0].Default) << C.Why;
    }
  }
  EXPECT_TRUE(FList.Calls.empty()) << "nothing chosen, nothing done";
  // Choosing an entry runs it after the menu closed.
  FMenu.Choose = "&Copy within Outlook Folders";
  TCltFolder* Mail = Outlook(9100, zuSyncUserFolder, mdoFolderNotSpecified);
  TrCltFolderDrop D = Drop(&GListSource, C_CltShiftRight);
  Mail->DragDrop(D);
  EXPECT_EQ(FList.Calls, std::vector<std::string>{"copy 9100"});
}

TEST_F(TCltFolderDropMenuTest, ALeftDropActsAtOnce) {
  TCltFolder* Mail = Outlook(9200, zuSyncUserFolder, mdoFolderNotSpecified);
  TCltFolder* Tasks = Outlook(9201, zuSyncNonEmailFolder, mdoFolderTasks);
  TCltFolder* Excluded = Outlook(9202, zuSyncExcludedFolder, mdoFolderNotSpecified);
  for (TCltFolder* F : {Mail, Tasks, Excluded}) {
    TrCltFolderDrop D = Drop(&GListSource, C_CltShiftLeft);
    F->DragDrop(D);
  }
  // Three drops give two calls: mail is moved, the tasks folder gets a new item and the excluded
  // folder does nothing. The item's tag is -1 because no menu entry was chosen.
  EXPECT_EQ(FList.Calls, (std::vector<std::string>{"move 9200", "item 9201 -1"}));
  EXPECT_EQ(FMenu.Popups, 0);
}

TEST_F(TCltFolderDropMenuTest, ACorrespondentDroppedOnAnotherAsksTheCombineConfirmation) {
  TCltFolder* Ann = Cached(AddCorresp(u"Ann"));
  const int32_t iBob = AddCorresp(u"Bob");
  TCltFolder* Bob = Cached(iBob);
  // The question is asked only with this option on, so the test sets it rather than relying on the
  // stored value.
  Configuration->ConfirmFolderCombine().SetAsBoolean(true);
  Configuration->ConfirmFolderCombine().Write();
  FDragged = Ann;
  TrCltFolderDrop Over = Drop(&GTreeSource, C_CltShiftLeft);
  Bob->DragOver(Over);
  EXPECT_TRUE(Over.Accept);
  EXPECT_EQ(Over.Effect, 2);
  {
    TLumDialogScript Script;
    // The answer is queued before the drop because the question comes up inside DragDrop.
    Script.PushMessageAnswer(mrNo);
    TrCltFolderDrop D = Drop(&GTreeSource, C_CltShiftLeft);
    // Answering No ends the drop with EAbort. The question names the dragged folder first and the
    // target second.
    EXPECT_THROW(Bob->DragDrop(D), EAbort);
    ASSERT_EQ(Script.FMessages.size(), 1u);
    EXPECT_EQ(Script.FMessages[0].Request.Message, "Combine name \"Ann\" with \"Bob\"?");
  }
  EXPECT_NE(Cached(Ann->FolderId), nullptr) << "declined: nothing merged";
  // Folders are refused by search and Outlook folders; an unknown source by every folder.
  TCltFolder* Mail = Outlook(9300, zuSyncUserFolder, mdoFolderNotSpecified);
  TrCltFolderDrop OnMail = Drop(&GTreeSource, C_CltShiftLeft);
  Mail->DragOver(OnMail);
  EXPECT_FALSE(OnMail.Accept);
  int Stranger = 0;
  // The address of a local matches neither known source, so the query answers cltDropSourceOther
  // and even a correspondent folder refuses.
  TrCltFolderDrop Unknown = Drop(&Stranger, C_CltShiftLeft);
  Bob->DragOver(Unknown);
  EXPECT_FALSE(Unknown.Accept);
}

}  // namespace
