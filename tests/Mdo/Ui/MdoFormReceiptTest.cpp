/*
 * Tests the read-receipt prompt both through the item updater and on its own. The batch tests
 * store messages that ask for a receipt, mark them read and let a modal script, set up beforehand
 * because the prompt blocks, click a button; the fixture's handlers supply the setting and record
 * what is written back. The other tests call the form directly for its wording, layout and the
 * response each answer gives. Throughout, 2 means ask, 0 send and 1 never send.
 */
#include <gtest/gtest.h>

#include <QApplication>

#include <set>
#include <string>
#include <vector>

#include "Lum/LumException.h"
#include "Lum/LumMainThread.h"
#include "Mdo/MdoItemUpdater.h"
#include "Mdo/Ui/MdoFormReceipt.h"
#include "tests/Lum/Ui/LumUiTestEnv.h"
#include "tests/Mdo/MdoItemTestStore.h"

namespace {

// Ends with its own line break because it is spliced into a raw header block.
const std::string C_WantsReceipt = "Disposition-Notification-To: ann@example.org\n";

class TMdoFormReceiptTest : public TMdoItemTest {
 protected:
  void SetUp() override {
    TMdoItemTest::SetUp();
    TMdoUndoStack::FreeSingleton();
    TLumMainThread::Initialize();
    // The reader always reports 2, so the updater has to ask; the writer only records, so no real
    // setting is touched. The writer captures this, which is why TearDown must unregister it.
    TMdoItemUpdater::SetReceiptHandlers([] { return 2u; },
                                        [this](uint32_t R) { FWrites.push_back(R); }, nullptr);
    InitializeMdoUi();
  }
  void TearDown() override {
    FinalizeMdoUi();
    TMdoItemUpdater::SetReceiptHandlers(nullptr, nullptr, nullptr);
    TMdoUndoStack::FreeSingleton();
    TLumMainThread::Finalize();
    // Lets Qt deliver what is still queued before the base fixture is torn down.
    QApplication::processEvents();
    TMdoItemTest::TearDown();
  }

  // Three messages that ask for a read receipt; the second has no sender.
  TMdoStore* MakeStore(TMapiTestStore& Tree) {
    Tree.AddMessage("", TMapiTestStore::UniqueName(1),
                    TMapiTestStore::Message("Budget plan", "Ann <ann@example.org>",
                                            "Bob <bob@example.org>", C_WantsReceipt));
    // Written out by hand because it must lack a From line. The header constant closes its own
    // line, so the next line break is the blank line that ends the headers.
    Tree.AddMessage("", TMapiTestStore::UniqueName(2),
                    "To: bob@example.org\nSubject: Nameless\n" + C_WantsReceipt + "\nBody\n");
    Tree.AddMessage("", TMapiTestStore::UniqueName(3),
                    TMapiTestStore::Message("Minutes", "Carl <carl@example.org>",
                                            "Bob <bob@example.org>", C_WantsReceipt));
    TMdoStore* Store = Logon(Tree, "Receipts");
    Store->SetStoreId(1);
    FIds = Ids(Store, Store->FInboxEntryIdString);
    return Store;
  }

  // Marks the messages read; the updater asks through the registered prompt.
  void MarkRead(TMdoStore* Store, const std::vector<std::string>& Subjects) {
    // The updater is reference counted: it lives on the heap and is released on both paths, also
    // when Process throws, before the exception goes on to the test.
    auto* U = new TMdoItemUpdater("Mark as Read", mdoCanUndo);
    U->SetIsUnread(false);
    // A subject that MakeStore did not add gives an empty id here, not an error, since operator[]
    // inserts one.
    for (const std::string& S : Subjects) U->AddItem(Store, FIds[S], Store->FInboxEntryIdString);
    try {
      U->Process();
    } catch (...) {
      U->Release();
      throw;
    }
    U->Release();
  }

  std::vector<uint32_t> FWrites;
  // Entry id by subject, filled by MakeStore.
  std::map<std::string, std::string> FIds;
};

// Clicks the named button of the prompt, first ticking the box when asked to.
TModalScript::TStep Answer(const char* Button, bool bDontAsk, std::string* Text = nullptr,
                           const char* Picture = nullptr) {
  // Captures by copy, so the string behind Text must outlive the script that runs this step.
  return [=](QWidget* W) {
    // Accepts the single and the multiple form alike, as the second derives from the first.
    auto* Form = qobject_cast<TMdoFormReceipt*>(W);
    ASSERT_NE(Form, nullptr) << W->metaObject()->className();
    if (Text) *Text = Form->LabelText->text().toStdString();
    if (Picture) LumUiSavePicture(Form, Picture);
    Form->CheckDontAsk->setChecked(bDontAsk);
    // A name not listed here falls through to Cancel. On the single form the "to all" buttons are
    // null, which the assertion below reports.
    QPushButton* B = std::string(Button) == "Yes"        ? Form->ButtonYes
                     : std::string(Button) == "YesToAll" ? Form->ButtonYesToAll
                     : std::string(Button) == "No"       ? Form->ButtonNo
                     : std::string(Button) == "NoToAll"  ? Form->ButtonNoToAll
                                                         : Form->ButtonCancel;
    ASSERT_NE(B, nullptr) << Button;
    B->click();
  };
}

}  // namespace

TEST_F(TMdoFormReceiptTest, NoWithTheBoxWritesNeverAndAsksNoMoreInTheBatch) {
  TMapiTestStore Tree("receipt-no");
  TMdoStore* Store = MakeStore(Tree);
  std::string Text;
  TModalScript Script({Answer("No", true, &Text, "MdoFormReceiptMultiple.png")});
  MarkRead(Store, {"Budget plan", "Nameless", "Minutes"});
  EXPECT_TRUE(Script.Finished());
  EXPECT_EQ(Script.StepsRun(), 1u) << "the answer holds for the rest of the batch";
  // The batch's order is the updater's: the question is about one of the three.
  const std::set<std::string> Questions = {
      TMdoFormReceipt::BuildMessageText(u"Ann", u"Budget plan", 256),
      TMdoFormReceipt::BuildMessageText(u"", u"Nameless", 256),
      TMdoFormReceipt::BuildMessageText(u"Carl", u"Minutes", 256)};
  EXPECT_TRUE(Questions.count(Text)) << Text;
  // One write of 1 for three messages: the setting is stored once, not for each message.
  EXPECT_EQ(FWrites, std::vector<uint32_t>{1});
}

TEST_F(TMdoFormReceiptTest, YesToAllWithoutTheBoxKeepsTheSettingAndStopsAsking) {
  TMapiTestStore Tree("receipt-yes");
  TMdoStore* Store = MakeStore(Tree);
  TModalScript Script({Answer("YesToAll", false)});
  MarkRead(Store, {"Budget plan", "Nameless", "Minutes"});
  EXPECT_EQ(Script.StepsRun(), 1u);
  EXPECT_TRUE(FWrites.empty()) << "the mail client's setting stays at ask";
}

TEST_F(TMdoFormReceiptTest, OneMessageGetsTheSingleFormNamingAnUnknownSender) {
  TMapiTestStore Tree("receipt-one");
  TMdoStore* Store = MakeStore(Tree);
  std::string Text;
  TModalScript Script({[&](QWidget* W) {
    EXPECT_EQ(qobject_cast<TMdoFormReceiptMultiple*>(W), nullptr) << "one item: the single form";
    auto* Form = qobject_cast<TMdoFormReceipt*>(W);
    ASSERT_NE(Form, nullptr);
    EXPECT_EQ(Form->ButtonYesToAll, nullptr);
    LumUiSavePicture(Form, "MdoFormReceipt.png");
    // Adds its own checks, then hands the same widget to the common step for the click.
    Answer("Yes", false, &Text)(W);
  }});
  MarkRead(Store, {"Nameless"});
  EXPECT_EQ(Script.StepsRun(), 1u);
  EXPECT_EQ(Text.rfind("Unknown sender has requested a read receipt", 0), 0u) << Text;
}

TEST_F(TMdoFormReceiptTest, QuestionTextsByKind) {
  struct Case {
    std::u16string Sender;
    uint32_t Flags;
    const char* Want;
  };
  const Case Cases[] = {
      {u"Ann", 256, "Ann has requested a read receipt be sent when message 'S' has been read. Do you want to send a receipt?"},
      {u"Ann", 512, "Ann has requested a notification be sent when message 'S' has been deleted. Do you want to send a receipt?"},
      {u"", 256, "Unknown sender has requested a read receipt be sent when message 'S' has been read. Do you want to send a receipt?"},
  };
  for (const Case& C : Cases) EXPECT_EQ(TMdoFormReceipt::BuildMessageText(C.Sender, u"S", C.Flags), C.Want);
  // 128 is neither the read (256) nor the deletion (512) kind, and raises instead of producing a
  // question.
  EXPECT_THROW(TMdoFormReceipt::BuildMessageText(u"Ann", u"S", 128), ELumException);
}

TEST_F(TMdoFormReceiptTest, FormsFollowTheirDesignAndGrowWithTheText) {
  TMdoFormReceipt Single;
  EXPECT_EQ(Single.width(), 338);
  EXPECT_EQ(Single.height(), 134);
  EXPECT_EQ(Single.ButtonYes->geometry(), QRect(43, 94, 75, 25));
  EXPECT_EQ(Single.ButtonCancel->geometry(), QRect(229, 94, 75, 25));
  EXPECT_TRUE(Single.ButtonYes->isDefault());
  EXPECT_FALSE(Single.CheckDontAsk->isChecked());
  // The title's placeholder must have been filled in.
  EXPECT_EQ(Single.windowTitle().toStdString().find("%0:s"), std::string::npos);
  EXPECT_FALSE(Single.windowTitle().isEmpty());

  TMdoFormReceiptMultiple Multiple;
  EXPECT_EQ(Multiple.width(), 480);
  EXPECT_EQ(Multiple.ButtonNoToAll->geometry(), QRect(292, 94, 72, 25));
  EXPECT_EQ(Multiple.LabelText->width(), 382);

  TMdoFormReceipt Short, Long;
  // The long subject has a run of 200 letters without a space, so wrapping at words alone cannot
  // fit it.
  Short.Initialize(TMdoFormReceipt::BuildMessageText(u"Ann", u"Hi", 256));
  Long.Initialize(TMdoFormReceipt::BuildMessageText(u"Ann", std::u16string(40, u'x') + u" " +
                                                                 std::u16string(200, u'y'), 256));
  EXPECT_GT(Long.height(), Short.height());
  // The sender's name and subject are shown as they are, never as markup.
  TMdoFormReceipt Marked;
  Marked.Initialize(TMdoFormReceipt::BuildMessageText(u"<b>Ann</b>", u"<i>Hi</i>", 256));
  EXPECT_EQ(Marked.LabelText->textFormat(), Qt::PlainText);
  EXPECT_TRUE(Marked.LabelText->text().startsWith("<b>Ann</b> has requested"));
  for (TMdoFormReceipt* F : {&Short, &Long}) {
    // The design puts the button tops at 94 of 134, so 40 pixels must remain below them however
    // tall the form grows.
    EXPECT_EQ(F->height() - F->ButtonYes->y(), 134 - 94) << "buttons keep their bottom distance";
    EXPECT_GE(F->ButtonYes->y(), F->LabelText->geometry().bottom()) << "buttons below the text";
    EXPECT_GE(F->CheckDontAsk->y(), F->LabelText->geometry().bottom());
  }
  Long.show();
  LumUiSavePicture(&Long, "MdoFormReceiptLongSubject.png");
}

TEST_F(TMdoFormReceiptTest, AnswersApplyToTheResponse) {
  struct Case {
    int Result;
    bool Checked;
    uint32_t Want;
    size_t Writes;
  };
  // The box makes an answer permanent: Yes with it gives 0 and one write, Yes without it leaves 2,
  // so the next message asks again. Yes to All without the box gives 0 but writes nothing, so it
  // holds for the batch only. Cancel ignores a ticked box.
  const Case Cases[] = {
      {mdoModalYes, false, 2, 0},     {mdoModalYes, true, 0, 1},      {mdoModalNo, true, 1, 1},
      {mdoModalYesToAll, false, 0, 0}, {mdoModalNoToAll, true, 1, 1}, {mdoModalCancel, true, 2, 0},
  };
  for (const Case& C : Cases) {
    TMdoFormReceiptMultiple Form;
    Form.CheckDontAsk->setChecked(C.Checked);
    // Starts at ask, so an answer that must not change the response can be told from one that
    // does.
    uint32_t Response = 2;
    std::vector<uint32_t> Writes;
    Form.ApplyAnswer(C.Result, Response, [&](uint32_t R) { Writes.push_back(R); });
    EXPECT_EQ(Response, C.Want) << C.Result << " " << C.Checked;
    EXPECT_EQ(Writes.size(), C.Writes) << C.Result << " " << C.Checked;
  }
}
