// "Message Properties" over a message of a test Maildir shown in the reading pane: the facts
// it shows, the times it leaves "n/a", and the diagnostics file its hidden keys write and hand
// to the log viewer.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <sys/stat.h>

#include "Lum/LumDialogScript.h"
#include "Lum/LumUtils.h"
#include "ZuD/FormMsgProp.h"
#include "ZuD/FrameNoteEditor.h"
#include "ZuD/ZuDMsgProp.h"
#include "tests/Mdv/MdvPaneFixture.h"

namespace {

std::string FileText(const std::string& File) {
  std::ifstream In(File, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
}

TEST(ZuDMsgPropRulesTest, SizeTextNamesTheAttachments) {
  struct Case {
    int64_t Size;
    int Attachments;
    std::string Want;
  };
  const Case Cases[] = {{2048, 0, FormatIntegerAsKbMb(2048)},
                        {2048, 1, FormatIntegerAsKbMb(2048) + " (1 attachment)"},
                        {5000000, 3, FormatIntegerAsKbMb(5000000) + " (3 attachments)"}};
  for (const Case& C : Cases) EXPECT_EQ(ZuDMsgSizeText(C.Size, C.Attachments), C.Want) << C.Size;
  EXPECT_EQ(ZuDMsgTimeText(0, "ddd c"), "n/a") << "no time";
}

class ZuDMsgPropTest : public TMdvPaneTest {
 protected:
  void SetUp() override {
    TMdvPaneTest::SetUp();
    MakeStore({{"plain", PlainMessage}});
    MakePane();
    Row = &Summary("Plain hello");
    Show(*Row);
    TFormMessageProperties::SetPaneItemQuery([this](TTxnDataSummary*) {
      return TrZuDPaneItem{Pane->FItem.get(), Pane->GetViewerDescription()};
    });
    TFormMessageProperties::SetLogViewer([this](const std::string& File) { Viewed.push_back(File); });
    // The catalog's section stands in for the catalog request; the item's and the index's are real.
    TFormMessageProperties::SetDiagnosticsBuilder(
        [](const TTxnDataSummary&, TMdoItem& Item, bool ShowBody, bool ShowIndex) {
          TrZuDMsgDiagnostics D;
          D.Catalog = "CATALOG SECTION\r\n";
          ZuDItemDiagnostics(Item, ShowBody, ShowIndex, D);
          return D;
        });
    TFormMessageProperties::SetUtcNow([] { return 46000.0; });
    Focused = &Row->Row;
    TFormMessageProperties::SetFocusedSummaryQuery([this] { return Focused; });
  }
  void TearDown() override {
    TFormMessageProperties::SetPaneItemQuery(nullptr);
    TFormMessageProperties::SetLogViewer(nullptr);
    TFormMessageProperties::SetDiagnosticsBuilder(nullptr);
    TFormMessageProperties::SetUtcNow(nullptr);
    TFormMessageProperties::SetFocusedSummaryQuery(nullptr);
    TMdvPaneTest::TearDown();
  }
  TMdoMessage& Message() { return dynamic_cast<TMdoMessage&>(*Pane->FItem); }

  TSummary* Row = nullptr;
  TTxnDataSummary* Focused = nullptr;  // the list's focused row
  std::vector<std::string> Viewed;
};

TEST_F(ZuDMsgPropTest, ShowsTheMessagesFactsAndHeader) {
  TFormMessageProperties Form;
  Form.Initialize(&Row->Row);
  EXPECT_EQ(Form.LabelSubject->text(), "Plain hello");
  EXPECT_EQ(Form.LabelSubject->textFormat(), Qt::PlainText) << "the sender's text, never markup";
  EXPECT_EQ(Form.LabelFormat->text().toStdString(), Pane->GetViewerDescription());
  EXPECT_EQ(Form.LabelSize->text().toStdString(), FormatIntegerAsKbMb(Message().FSize)) << "no attachments";
  EXPECT_NE(Form.LabelSent->text(), "n/a");
  EXPECT_NE(Form.LabelModified->text(), "n/a");
  EXPECT_EQ(Form.LabelSnoozed->text(), "n/a") << "never snoozed";
  EXPECT_TRUE(Form.PageControl->isTabVisible(Form.PageControl->indexOf(Form.TabHeader)));
  EXPECT_TRUE(Form.MemoHeader->toPlainText().contains("Message-ID: <plain@example.org>"));
  EXPECT_FALSE(Form.ButtonJump->isEnabled()) << "until a location is clicked";
  Form.show();
  LumUiSavePicture(&Form, "MessageProperties.png");
  Form.PageControl->setCurrentWidget(Form.TabHeader);
  LumUiSavePicture(&Form, "MessagePropertiesHeader.png");
}

TEST_F(ZuDMsgPropTest, TimesThatDoNotApplyShowNotAvailable) {
  struct Case {
    const char* Why;
    TeMdoDirection Direction;
    double DoLater;
    bool Received, Snoozed;
  };
  const double Now = 46000.0;
  const Case Cases[] = {
      {"received, snoozed until tomorrow", mdoDirectionReceive, Now + 1, true, true},
      {"sent: no receive time", mdoDirectionSend, Now + 1, false, true},
      {"snoozed more than twelve months ago", mdoDirectionReceive, Now - 400, true, false},
      {"snoozed eleven months ago", mdoDirectionReceive, Now - 330, true, true},
  };
  for (const Case& C : Cases) {
    Message().FDirection = C.Direction;
    Message().FDoLaterDateTime = C.DoLater;
    Message().FReceiveDateTime = Now - 2;
    const TrZuDMsgFacts F = ZuDMsgFacts(Message(), Now);
    EXPECT_EQ(F.Received != "n/a", C.Received) << C.Why;
    EXPECT_EQ(F.SnoozedUntil != "n/a", C.Snoozed) << C.Why;
  }
}

TEST_F(ZuDMsgPropTest, HiddenKeysWriteAPrivateDiagnosticsFileAndOpenIt) {
  // A file from before is replaced, not appended to.
  const std::string File = ZuDMsgDiagnosticsFileName();
  std::filesystem::create_directories(std::filesystem::path(File).parent_path());
  std::ofstream(File) << "OLD RUN\n";

  TFormMessageProperties Form;
  Form.Initialize(&Row->Row);
  QTest::keyClick(&Form, Qt::Key_X, Qt::ControlModifier | Qt::AltModifier);
  ASSERT_EQ(Viewed.size(), 1u) << "opened in the log viewer";
  EXPECT_EQ(Viewed[0], File);
  struct stat St {};
  ASSERT_EQ(stat(File.c_str(), &St), 0);
  EXPECT_EQ(St.st_mode & 0777, 0600u);
  std::string Full = FileText(File);
  EXPECT_EQ(Full.find("OLD RUN"), std::string::npos);
  EXPECT_EQ(Full.rfind("CATALOG SECTION\r\n", 0), 0u) << "the catalog's section first";
  EXPECT_NE(Full.find("plain@example.org"), std::string::npos) << "the item's header";
  EXPECT_NE(Full.find("the minutes are at"), std::string::npos) << "with its body";

  // Ctrl+Shift+A: no body, no index section.
  QTest::keyClick(&Form, Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
  ASSERT_EQ(Viewed.size(), 2u);
  const std::string Short = FileText(File);
  EXPECT_EQ(Short.rfind("CATALOG SECTION\r\n", 0), 0u);
  EXPECT_LT(Short.size(), Full.size());
  LumUiReleaseKeys(&Form);
}

// The dialog runs the event loop, where the message list may read its rows again and free the
// row the dialog was opened with. The hidden keys then work on the list's row of the message
// as it is now; with the message no longer there (moved or deleted by another program) they
// say so and write nothing.
TEST_F(ZuDMsgPropTest, TheDiagnosticsKeysUseTheRowAsTheListHoldsItNow) {
  struct Case {
    const char* Why;
    int Focus;  // the row focused after the list read its rows again: 0 none, 1 the message, 2 another
    bool Written;
  };
  const Case Cases[] = {{"the message listed again", 1, true},
                        {"another message focused", 2, false},
                        {"no message focused", 0, false}};
  const std::string File = ZuDMsgDiagnosticsFileName();
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Why);
    Summaries.clear();
    TFormMessageProperties Form;
    Form.Initialize(&Summary("Plain hello").Row);
    Summaries.clear();  // the rows the dialog was opened with are freed
    TSummary& Again = Summary("Plain hello");  // the same message's row, read again
    TSummary& Other = Summary("Plain hello");  // a row of another shortcut
    Focused = C.Focus == 1 ? &Again.Row : C.Focus == 2 ? &Other.Row : nullptr;
    std::filesystem::remove(File);
    Viewed.clear();
    TLumDialogScript Script;
    QTest::keyClick(&Form, Qt::Key_X, Qt::ControlModifier | Qt::AltModifier);
    LumUiReleaseKeys(&Form);
    EXPECT_EQ(Viewed.size(), C.Written ? 1u : 0u);
    EXPECT_EQ(std::filesystem::exists(File), C.Written);
    std::string Said;
    for (const auto& E : Script.FExceptions) Said = E.Request.Message;
    EXPECT_EQ(Said, C.Written ? "" : "The message was moved or deleted by another program. No diagnostics were written.");
  }
}

TEST_F(ZuDMsgPropTest, WithoutAnItemTheDialogSaysSo) {
  TFormMessageProperties::SetPaneItemQuery([](TTxnDataSummary*) { return TrZuDPaneItem{}; });
  TFormMessageProperties Form;
  try {
    Form.Initialize(&Row->Row);
    ADD_FAILURE() << "no item: no dialog";
  } catch (const ELumMessage& E) {
    EXPECT_STREQ(E.what(), "MAPI message is not available");
  }
}

}  // namespace

namespace {

TEST_F(ZuDMsgPropTest, TestErrorKeysTakeTheProgramsErrorPaths) {
  struct Case {
    Qt::Key Key;
    const char* Message;
    const char* ClassName;
  };
  const Case Cases[] = {{Qt::Key_1, "Test error #1", "ELumNamedError"},
                        {Qt::Key_3, "Test error #3", "ELumNamedError"},
                        {Qt::Key_7, "Test error", "ELumError"},
                        {Qt::Key_8, "Test exception", "ELumException"}};
  TFormMessageProperties Form;
  Form.Initialize(&Row->Row);
  for (const Case& C : Cases) {
    TLumDialogScript Script;
    QTest::keyClick(&Form, C.Key, Qt::ControlModifier | Qt::AltModifier);
    const auto Shown = Script.Exceptions();
    ASSERT_EQ(Shown.size(), 1u) << C.Message;
    EXPECT_NE(Shown[0].Request.Message.find(C.Message), std::string::npos) << Shown[0].Request.Message;
    EXPECT_EQ(Shown[0].Request.ClassName, C.ClassName);
  }
  {
    TLumDialogScript Script;
    QTest::keyClick(&Form, Qt::Key_6, Qt::ControlModifier | Qt::AltModifier);
    const auto Messages = Script.Messages();
    const auto Shown = Script.Exceptions();
    EXPECT_EQ(Messages.size() + Shown.size(), 1u) << "a user message, shown once";
    if (!Messages.empty()) {
      EXPECT_EQ(Messages[0].Request.Message, "Test message");
    }
  }
  EXPECT_TRUE(Viewed.empty()) << "no diagnostics for these keys";
  LumUiReleaseKeys(&Form);
}

}  // namespace

namespace {

// The note's store side on a real Maildir item (kept here for the pane fixture's store).
TEST_F(ZuDMsgPropTest, TheStoreCarriesTheNoteIdInItsNoteProperty) {
  const TrZuDNoteServices Services = TrZuDNoteServices::Defaults();
  Services.StoreNote(Row->Row, 12345678);
  EXPECT_EQ(TMdoMessage::Read(Store, Row->EntryId, MdoReadFlag(mdoReadOnly))->FNoteId, 12345678);
  Services.StoreNote(Row->Row, 0);
  EXPECT_EQ(TMdoMessage::Read(Store, Row->EntryId, MdoReadFlag(mdoReadOnly))->FNoteId, 0);
}

}  // namespace
