#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <regex>
#include <sstream>

#include "Platform/Mapi/PlatMaildirMessage.h"
#include "Platform/Mapi/PlatMaildirStore.h"
#include "Platform/Mapi/PlatMapiFaultPlan.h"
#include "Platform/Mapi/PlatMapiProfile.h"
#include "Platform/Mapi/PlatVCard.h"
#include "Platform/Outlook/PlatOutlook.h"
#include "Platform/Outlook/PlatOutlookClient.h"
#include "Platform/PlatFolders.h"
#include "Platform/PlatProcess.h"
#include "Platform/PlatRegistry.h"
#include "tests/Platform/Mapi/MapiTestStore.h"
#include "tests/Support/KfTestEnv.h"

namespace fs = std::filesystem;

namespace {

// Records what would have gone to the desktop's handlers.
class TRecordingDesktop : public TPlatOutlookDesktop {
 public:
  bool Open(const std::string& Target, std::string* Error) override {
    Targets.push_back(Target);
    if (Fail && Error) *Error = "no handler";
    return !Fail;
  }
  std::vector<std::string> Targets;
  bool Fail = false;
};

const char* const CPlans =
    "From: Carol <carol@example.org>\n"
    "To: Ann <ann@example.org>, Dave <dave@example.org>\n"
    "Cc: Erin <erin@example.org>, carol@example.org\n"
    "Subject: Plans\n"
    "Date: Mon, 12 Jan 2004 10:20:30 +0100\n"
    "Message-ID: <m1@example.org>\n"
    "In-Reply-To: <r1@example.org>\n"
    "References: <r0@example.org> <r1@example.org>\n"
    "\n"
    "Shall we?\n";

class TPlatOutlookClientTest : public testing::Test {
 protected:
  void SetUp() override {
    Store.MakeFolder(".Sent");
    WriteMapiTestProfile("Client", {TMapiTestProfileStore(Store.Root().string(), "Personal", true)});
    TPlatMapiProfile P;
    std::string Error;
    ASSERT_TRUE(TPlatMapiProfile::Load("Client", P, Error)) << Error;
    Guid = P.FStores[0].Guid;
    StoreId = TPlatMapiEntryId::Store(Guid);
    Client.SetProfileName("Client");
  }

  // The fixture's store for another profile: the same GUID, so the same entry ids.
  TMapiTestProfileStore SameStore() const {
    return TMapiTestProfileStore(Store.Root().string(), "Personal", true, "Maildir", "Guid=" + Guid.ToString());
  }

  std::string AddMessage(const std::string& Unique, const std::string& Text) {
    Store.AddMessage("", Unique, Text, "S");
    return TPlatMapiEntryId::Message(Guid, Unique);
  }

  TMapiTestStore Store{"outlook-client"};
  GUID Guid;
  std::string StoreId;
  std::shared_ptr<TRecordingDesktop> Desktop = std::make_shared<TRecordingDesktop>();
  TPlatOutlookMaildirClient Client{Desktop};
};

TEST_F(TPlatOutlookClientTest, RepliesReachTheMailComposerWithRecipientsAndThreading) {
  const std::string Plans = AddMessage("1700000001.M1P1.test", CPlans);
  const std::string Listed = AddMessage(
      "1700000002.M2P1.test",
      "From: Carol <carol@example.org>\nReply-To: Team <team@example.org>\nTo: ann@example.org\n"
      "Subject: RE: Lunch\nMessage-ID: <m2@example.org>\n\nx\n");
  const std::string Threading =
      "in-reply-to=%3Cm1%40example.org%3E&references=%3Cr0%40example.org%3E%20%3Cr1%40example.org%3E%20%3Cm1%"
      "40example.org%3E";
  struct Case {
    std::string Id;
    TePlatOutlookAnswer Answer;
    std::string Url;
    const char* Why;
  } Cases[] = {
      {Plans, poaReply, "mailto:carol@example.org?subject=Re%3A%20Plans&" + Threading, "the sender only"},
      {Plans, poaReplyAll,
       "mailto:carol@example.org?cc=dave@example.org,erin@example.org&subject=Re%3A%20Plans&" + Threading,
       "every other recipient, without the user's own address and the sender again"},
      {Listed, poaReply,
       "mailto:team@example.org?subject=RE%3A%20Lunch&in-reply-to=%3Cm2%40example.org%3E&references=%3Cm2%"
       "40example.org%3E",
       "Reply-To wins; an answered subject keeps its prefix; References starts with the parent's id"},
  };
  for (const Case& C : Cases) {
    Desktop->Targets.clear();
    Client.Answer(StoreId, C.Id, C.Answer, {});
    ASSERT_EQ(Desktop->Targets.size(), 1u) << C.Why;
    EXPECT_EQ(Desktop->Targets[0], C.Url) << C.Why;
  }
}

// The user's addresses are those of the profile and those the program passes (its catalog's,
// which is all there is when the profile was made without $EMAIL): a reply all goes to none of
// them, whatever their letter case and wherever they stand.
TEST_F(TPlatOutlookClientTest, ReplyAllLeavesOutEveryAddressOfTheUser) {
  WriteMapiTestProfile("ClientNoEmail", {SameStore()}, "Ann Example", "");
  TPlatOutlookMaildirClient Bare{Desktop};
  Bare.SetProfileName("ClientNoEmail");
  struct Case {
    TPlatOutlookMaildirClient* Client;
    std::vector<TPlatOutlookAddress> User;
    std::string Headers;     // From, Reply-To, To, Cc
    std::string Recipients;  // the URL up to its subject
    const char* Why;
  } Cases[] = {
      {&Bare, {{"", "ann@home.org"}},
       "From: carol@example.org\nTo: Ann <ann@home.org>, dave@example.org\nCc: erin@example.org\n",
       "mailto:carol@example.org?cc=dave@example.org,erin@example.org", "the user's address in To"},
      {&Bare, {{"", "ann@home.org"}}, "From: carol@example.org\nTo: dave@example.org\nCc: ann@home.org\n",
       "mailto:carol@example.org?cc=dave@example.org", "the user's address in Cc"},
      {&Bare, {{"", "Ann@Home.org"}}, "From: carol@example.org\nTo: ANN@HOME.ORG, dave@example.org\n",
       "mailto:carol@example.org?cc=dave@example.org", "letter case differs on both sides"},
      {&Bare, {{"", "ann@home.org"}, {"", "a.example@work.example.com"}},
       "From: carol@example.org\nTo: ann@home.org, dave@example.org\n"
       "Cc: A.Example@Work.Example.com, erin@example.org\n",
       "mailto:carol@example.org?cc=dave@example.org,erin@example.org", "several addresses of the user"},
      {&Bare, {}, "From: carol@example.org\nTo: ann@home.org, dave@example.org\n",
       "mailto:carol@example.org?cc=ann@home.org,dave@example.org",
       "an address nobody knows as the user's is answered"},
      {&Client, {{"", "ann@home.org"}},
       "From: carol@example.org\nTo: ann@example.org, ann@home.org\nCc: dave@example.org\n",
       "mailto:carol@example.org?cc=dave@example.org", "the profile's address and the program's"},
      {&Bare, {{"", "ann@home.org"}},
       "From: carol@example.org\nReply-To: ann@home.org, team@example.org\nTo: dave@example.org\n",
       "mailto:team@example.org?cc=dave@example.org", "the user's address in Reply-To"},
      {&Bare, {{"", "ann@home.org"}},
       "From: Ann <ANN@home.org>\nTo: dave@example.org, ann@home.org, erin@example.org\n"
       "Cc: frank@example.org\n",
       "mailto:dave@example.org,erin@example.org?cc=frank@example.org",
       "the user's own message goes to its recipients"},
  };
  int N = 0;
  for (const Case& C : Cases) {
    const std::string Unique = "17000001" + std::to_string(10 + N++) + ".M1P1.test";
    const std::string Id = AddMessage(Unique, C.Headers + "Subject: Plans\n\nShall we?\n");
    Desktop->Targets.clear();
    C.Client->Answer(StoreId, Id, poaReplyAll, C.User);
    ASSERT_EQ(Desktop->Targets.size(), 1u) << C.Why;
    const std::string& Url = Desktop->Targets[0];
    EXPECT_EQ(Url.substr(0, Url.find("subject=") - 1), C.Recipients) << C.Why << ": " << Url;
  }
}

// A message the user sent is answered to its recipients, not back to the user: a reply to its
// To, a reply all to its To and Cc, without the user's addresses. Only when nobody else is left
// does it go where anyone else's message's answer goes.
TEST_F(TPlatOutlookClientTest, AnswersToTheUsersOwnMessageGoToItsRecipients) {
  WriteMapiTestProfile("ClientNoEmail", {SameStore()}, "Ann Example", "");
  TPlatOutlookMaildirClient Bare{Desktop};
  Bare.SetProfileName("ClientNoEmail");
  const std::vector<TPlatOutlookAddress> User = {{"", "ann@home.org"}};
  struct Case {
    TPlatOutlookMaildirClient* Client;
    std::vector<TPlatOutlookAddress> User;
    TePlatOutlookAnswer Answer;
    std::string Headers;     // From, Reply-To, To, Cc
    std::string Recipients;  // the URL up to its subject
    const char* Why;
  } Cases[] = {
      {&Bare, User, poaReply, "From: Ann <ANN@Home.org>\nTo: dave@example.org\n", "mailto:dave@example.org",
       "one recipient"},
      {&Bare, User, poaReply,
       "From: ann@home.org\nTo: dave@example.org, ann@home.org, erin@example.org, Dave@example.org\n"
       "Cc: frank@example.org\n",
       "mailto:dave@example.org,erin@example.org", "every To once, without the user; Cc is a reply all's"},
      {&Bare, User, poaReplyAll,
       "From: ann@home.org\nTo: dave@example.org, erin@example.org\nCc: frank@example.org, ann@home.org\n",
       "mailto:dave@example.org,erin@example.org?cc=frank@example.org", "a reply all: To and Cc"},
      {&Bare, User, poaReply, "From: ann@home.org\nReply-To: ann@home.org\nTo: dave@example.org\n",
       "mailto:dave@example.org", "the user's own Reply-To does not bring the answer back"},
      {&Client, {}, poaReply, "From: ann@example.org\nTo: dave@example.org\n", "mailto:dave@example.org",
       "the profile's address is the user's too"},
      {&Bare, User, poaReply, "From: carol@example.org\nTo: ann@home.org, dave@example.org\n",
       "mailto:carol@example.org", "anyone else's message: its sender, as before"},
      {&Bare, User, poaReplyAll, "From: carol@example.org\nTo: ann@home.org, dave@example.org\n",
       "mailto:carol@example.org?cc=dave@example.org", "and a reply all to it"},
      {&Bare, User, poaReply, "From: ann@home.org\nTo: Ann <ann@home.org>\n", "mailto:ann@home.org",
       "a note to self: nobody else is left, so it goes to the sender as any reply"},
      {&Bare, User, poaReplyAll, "From: ann@home.org\nTo: ann@home.org\nCc: ANN@home.org\n", "mailto:",
       "a reply all to it has nobody to go to, as before"},
  };
  int N = 0;
  for (const Case& C : Cases) {
    const std::string Unique = "17000002" + std::to_string(10 + N++) + ".M1P1.test";
    const std::string Id = AddMessage(Unique, C.Headers + "Subject: Plans\n\nShall we?\n");
    Desktop->Targets.clear();
    C.Client->Answer(StoreId, Id, C.Answer, C.User);
    ASSERT_EQ(Desktop->Targets.size(), 1u) << C.Why;
    const std::string& Url = Desktop->Targets[0];
    EXPECT_EQ(Url.substr(0, Url.find("subject=") - 1), C.Recipients) << C.Why << ": " << Url;
  }
}

// A draft is sent from the user: the program's first address, else the profile's identity,
// else its first account's; without the program's address and $EMAIL it had no From at all.
TEST_F(TPlatOutlookClientTest, DraftsAreSentFromTheUsersAddress) {
  WriteMapiTestProfile("ClientNoEmail", {SameStore()}, "Ann Example", "");
  WriteMapiTestProfile("ClientAccount", {SameStore()}, "Ann Example", "");
  TPlatIniFile(TPlatMapiProfile::ProfileFileName("ClientAccount"))
      .WriteString("Account1", "EMail", "ann@mail.example.net");
  const std::string Plans = AddMessage("1700000001.M1P1.test", CPlans);
  struct Case {
    const char* Profile;
    std::vector<TPlatOutlookAddress> User;
    bool NewMail;
    std::string From;
    const char* Why;
  } Cases[] = {
      {"ClientNoEmail", {{"", "ann@home.org"}, {"", "ann@work.example.com"}}, false,
       "From: \"Ann Example\" <ann@home.org>\n", "the program's first address, the profile's name"},
      {"ClientNoEmail", {{"", "ann@home.org"}}, true, "From: \"Ann Example\" <ann@home.org>\n",
       "a new mail with a body is such a draft too"},
      {"Client", {{"", "ann@home.org"}}, false, "From: \"Ann Example\" <ann@home.org>\n",
       "the program's address comes before the profile's"},
      {"Client", {}, false, "From: \"Ann Example\" <ann@example.org>\n", "the profile's identity"},
      {"ClientAccount", {}, false, "From: \"Ann Example\" <ann@mail.example.net>\n", "the profile's account"},
  };
  for (const Case& C : Cases) {
    TPlatOutlookMaildirClient Sender{Desktop};
    Sender.SetProfileName(C.Profile);
    Desktop->Targets.clear();
    if (C.NewMail)
      Sender.NewMail({{{"Bob", "bob@example.org"}}, "Report", "See.", {}, {}}, C.User);
    else
      Sender.Answer(StoreId, Plans, poaForward, C.User);
    ASSERT_EQ(Desktop->Targets.size(), 1u) << C.Why;
    const std::string Text = KfReadFile(Desktop->Targets[0]);
    EXPECT_EQ(Text.rfind(C.From, 0), 0u) << C.Why << ":\n" << Text.substr(0, 200);
  }
}

TEST_F(TPlatOutlookClientTest, ForwardIsADraftInTheDraftsFolderWithTheMessageAttached) {
  const std::string Plans = AddMessage("1700000001.M1P1.test", CPlans);
  ASSERT_FALSE(fs::exists(Store.Root() / ".Drafts")) << "the store has no Drafts folder yet";
  Client.Answer(StoreId, Plans, poaForward, {});
  ASSERT_EQ(Desktop->Targets.size(), 1u);
  ASSERT_TRUE(fs::is_directory(Store.Root() / ".Drafts" / "cur")) << "a Drafts folder is made when missing";
  std::vector<fs::path> Drafts;
  for (const auto& E : fs::directory_iterator(Store.Root() / ".Drafts" / "cur")) Drafts.push_back(E.path());
  ASSERT_EQ(Drafts.size(), 1u);
  const fs::path Draft = Drafts[0];
  EXPECT_TRUE(Draft.filename().string().ends_with(":2,DS")) << "a draft, seen";
  EXPECT_TRUE(fs::is_empty(Store.Root() / ".Drafts" / "tmp")) << "written through tmp/";
  // The desktop gets a copy named as a message: it would type the Maildir name as text.
  const fs::path Handed = Desktop->Targets[0];
  EXPECT_EQ(Handed.parent_path(), fs::path(TPlatFolders::PrivateTempFolder()));
  EXPECT_TRUE(std::regex_match(Handed.filename().string(), std::regex("Draft-[0-9a-f]{16}\\.eml"))) << Handed;
  EXPECT_EQ(KfReadFile(Handed.string()), KfReadFile(Draft.string()));

  TPlatMaildirHeaders H;
  TPlatMaildirBody B;
  std::string Error;
  ASSERT_TRUE(TPlatMaildirMessage::ParseFile(Draft.string(), H, B, Error)) << Error;
  EXPECT_EQ(PlatMapiFindProp(H.Props, PROP_TAG(PT_STRING8, 0x0037)).bin, "Fw: Plans");
  EXPECT_EQ(PlatMapiFindProp(H.Props, PROP_TAG(PT_STRING8, 0x1039)).bin,
            "<r0@example.org> <r1@example.org> <m1@example.org>");
  const std::string Text = KfReadFile(Draft.string());
  EXPECT_NE(Text.find("\nX-Unsent: 1\n"), std::string::npos) << "mail clients open it as a draft";
  EXPECT_NE(Text.find("From: \"Ann Example\" <ann@example.org>"), std::string::npos) << "the profile's identity";
  ASSERT_EQ(B.Attachments.size(), 1u);
  EXPECT_TRUE(B.Attachments[0].IsMessage);
  EXPECT_NE(Text.find("Content-Type: message/rfc822\nContent-Disposition: attachment; filename=\"Plans.eml\""),
            std::string::npos);
  EXPECT_NE(B.Attachments[0].Data.find("Message-ID: <m1@example.org>"), std::string::npos);
}

TEST_F(TPlatOutlookClientTest, OpeningHandsAPrivateCopyOfTheMimeFileToTheDesktop) {
  const std::string Plans = AddMessage("1700000001.M1P1.test", CPlans);
  Client.DisplayItem(StoreId, Plans);
  Client.DisplayItem(StoreId, Plans);
  ASSERT_EQ(Desktop->Targets.size(), 2u);
  EXPECT_NE(Desktop->Targets[0], Desktop->Targets[1]) << "each copy has a name of its own";
  for (const std::string& T : Desktop->Targets) {
    EXPECT_EQ(fs::path(T).parent_path(), fs::path(TPlatFolders::PrivateTempFolder()));
    EXPECT_EQ(fs::path(T).extension(), ".eml") << "the desktop knows it as a message";
    EXPECT_EQ(KfReadFile(T), CPlans);
    struct stat St;
    ASSERT_EQ(stat(T.c_str(), &St), 0);
    EXPECT_EQ(St.st_mode & 0777, 0600u);
  }
}

TEST_F(TPlatOutlookClientTest, FailuresNameTheirCause) {
  const std::string Gone = TPlatMapiEntryId::Message(Guid, "1700000099.M9P1.test");
  try {
    Client.Answer(StoreId, Gone, poaReply, {});
    ADD_FAILURE() << "a missing message must fail";
  } catch (const EPlatOutlookError& E) {
    EXPECT_EQ(E.Code(), C_PlatOutlookNotFound);
  }
  EXPECT_THROW(Client.DisplayItem("not a store id", Gone), EPlatOutlookError);
  EXPECT_TRUE(Desktop->Targets.empty());
  EXPECT_FALSE(Client.OpenContact(StoreId, Gone)) << "a contact that is gone is an answer, not a failure";

  const std::string Plans = AddMessage("1700000001.M1P1.test", CPlans);
  Desktop->Fail = true;
  TPlatOutlookContact Bob;
  Bob.FullName = "Bob Smith";
  // One line: what could not be opened, then the opener's reason (which quotes the target).
  struct Case {
    std::function<void()> Action;
    std::string Message;
  } Cases[] = {
      {[&] { Client.Answer(StoreId, Plans, poaReply, {}); }, "No program could open the new message: no handler"},
      {[&] { Client.Answer(StoreId, Plans, poaForward, {}); }, "No program could open the new message: no handler"},
      {[&] { Client.DisplayItem(StoreId, Plans); }, "No program could open the message: no handler"},
      {[&] { Client.AddContact(Bob); }, "No program could open the new contact: no handler"},
  };
  for (const Case& C : Cases) {
    try {
      C.Action();
      ADD_FAILURE() << "no handler must fail: " << C.Message;
    } catch (const EPlatOutlookError& E) {
      EXPECT_EQ(E.Code(), C_PlatOutlookFailed);
      EXPECT_EQ(std::string(E.what()), C.Message);
    }
  }
}

// A message entry that is not a regular file (a FIFO held the copy for ever, a link to
// /dev/zero filled it without end) fails at once, naming its cause; nothing reaches the desktop.
TEST_F(TPlatOutlookClientTest, OpeningAMessageThatIsNotARegularFileFailsAtOnce) {
  ASSERT_EQ(::mkfifo((Store.Root() / "cur" / "1700000001.M1P1.test:2,S").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", Store.Root() / "cur" / "1700000002.M2P1.test:2,S");
  for (const char* Unique : {"1700000001.M1P1.test", "1700000002.M2P1.test"}) {
    SCOPED_TRACE(Unique);
    try {
      Client.DisplayItem(StoreId, TPlatMapiEntryId::Message(Guid, Unique));
      ADD_FAILURE() << "it must fail";
    } catch (const EPlatOutlookError& E) {
      EXPECT_NE(std::string(E.what()).find(": Not a regular file"), std::string::npos) << E.what();
    }
  }
  EXPECT_TRUE(Desktop->Targets.empty());
}

TEST_F(TPlatOutlookClientTest, MailtoUrlsAreEncodedAsRfc6068Says) {
  struct Case {
    std::vector<TPlatOutlookAddress> To, Cc;
    std::string Subject, Body, Url;
    const char* Why;
  } Cases[] = {
      {{{"", "a@example.org"}, {"B", "b@example.org"}}, {}, "", "", "mailto:a@example.org,b@example.org",
       "addresses only, names left out"},
      {{}, {}, "Grüße & more?", "", "mailto:?subject=Gr%C3%BC%C3%9Fe%20%26%20more%3F",
       "UTF-8 percent-encoded; & and ? never split the URL"},
      {{{"", "odd&x?y@example.org"}}, {}, "", "line\nnext", "mailto:odd%26x%3Fy@example.org?body=line%0D%0Anext",
       "reserved characters of an address are encoded; body line breaks are CR LF"},
      {{}, {}, "-x", "", "mailto:?subject=-x", "a leading dash is harmless inside a URL"},
  };
  for (const Case& C : Cases)
    EXPECT_EQ(TPlatOutlookMaildirClient::MailtoUrl(C.To, C.Cc, C.Subject, C.Body, "", ""), C.Url) << C.Why;
}

TEST_F(TPlatOutlookClientTest, AnswerSubjectsKeepAnExistingPrefix) {
  struct Case {
    const char *Prefix, *Subject, *Result;
  } Cases[] = {
      {"Re: ", "Plans", "Re: Plans"}, {"Re: ", "Re: Plans", "Re: Plans"}, {"Re: ", "RE:Plans", "RE:Plans"},
      {"Re: ", "", "Re: "},           {"Fw: ", "Plans", "Fw: Plans"},    {"Fw: ", "FWD: Plans", "FWD: Plans"},
      {"Fw: ", "Re: Plans", "Fw: Re: Plans"}, {"Re: ", "Regards", "Re: Regards"},
  };
  for (const Case& C : Cases)
    EXPECT_EQ(TPlatOutlookMaildirClient::AnswerSubject(C.Prefix, C.Subject), C.Result) << C.Subject;
}

TEST_F(TPlatOutlookClientTest, NewMailIsAMailtoUrlUnlessABodyOrFilesGoAlong) {
  Client.NewMail({{{"Bob", "bob@example.org"}}, "Hello", "", {}, {}}, {});
  ASSERT_EQ(Desktop->Targets.size(), 1u);
  EXPECT_EQ(Desktop->Targets[0], "mailto:bob@example.org?subject=Hello");

  const fs::path Log = KfTestEnv::MakeTempDir("outlook-attach") / "Errors.log";
  std::ofstream(Log) << "line 1\n";
  const std::string Plans = AddMessage("1700000001.M1P1.test", CPlans);
  Client.NewMail({{{"Bob", "bob@example.org"}},
                  "Report",
                  "See the log.\nThanks",
                  {Log.string(), "/nonexistent/file.log"},
                  {{StoreId, Plans}, {StoreId, TPlatMapiEntryId::Message(Guid, "gone")}}},
                 {});
  ASSERT_EQ(Desktop->Targets.size(), 2u);
  TPlatMaildirHeaders H;
  TPlatMaildirBody B;
  std::string Error;
  ASSERT_TRUE(TPlatMaildirMessage::ParseFile(Desktop->Targets[1], H, B, Error)) << Error;
  ASSERT_EQ(H.Recipients.size(), 1u);
  EXPECT_EQ(H.Recipients[0].Address, "bob@example.org");
  EXPECT_EQ(B.Text, "See the log.\nThanks");
  ASSERT_EQ(B.Attachments.size(), 2u) << "missing files and messages are skipped";
  EXPECT_EQ(B.Attachments[0].FileName, "Errors.log");
  EXPECT_EQ(B.Attachments[0].Data, "line 1\n");
  EXPECT_TRUE(B.Attachments[1].IsMessage);
}

TEST_F(TPlatOutlookClientTest, NewContactsAreVCardFilesTheContactsFolderServes) {
  Client.AddContact({"Zoë de Vries", "Acme; Inc", "+1 555 0100", "", "+1 555 0101", "SMTP", "zoe@example.org"});
  ASSERT_EQ(Desktop->Targets.size(), 1u);
  const fs::path Card = Desktop->Targets[0];
  EXPECT_EQ(Card.parent_path(), Store.Root() / ".Contacts" / "cur");
  EXPECT_TRUE(TPlatVCardReader::IsVCardFile(Card.filename().string()));
  TPlatVCard V;
  std::string Error;
  ASSERT_TRUE(TPlatVCardReader::Parse(KfReadFile(Card.string()), V, Error)) << Error;
  EXPECT_EQ(V.FormattedName, "Zoë de Vries");
  EXPECT_EQ(V.GivenName, "Zoë");
  EXPECT_EQ(V.MiddleName, "de");
  EXPECT_EQ(V.FamilyName, "Vries");
  EXPECT_EQ(V.Organization, "Acme; Inc") << "separators inside a value are escaped";
  EXPECT_EQ(V.BusinessPhone, "+1 555 0100");
  EXPECT_EQ(V.HomePhone, "");
  EXPECT_EQ(V.MobilePhone, "+1 555 0101");
  EXPECT_EQ(V.Emails, std::vector<std::string>{"zoe@example.org"});
}

TEST_F(TPlatOutlookClientTest, AttachmentsAreListedAndSavedWithoutFollowingLinks) {
  const std::string Id = AddMessage("1700000003.M3P1.test",
                                    "From: a@example.org\nSubject: Files\nMIME-Version: 1.0\n"
                                    "Content-Type: multipart/mixed; boundary=b\n\n"
                                    "--b\nContent-Type: text/plain\n\nSee attached.\n"
                                    "--b\nContent-Type: application/x-desktop\n"
                                    "Content-Disposition: attachment; filename=\"../../x.desktop\"\n\n"
                                    "[Desktop Entry]\nExec=evil\n"
                                    "--b\nContent-Type: message/rfc822\nContent-Disposition: attachment\n\n"
                                    "Subject: Inner\n\ninner\n"
                                    "--b--\n");
  std::vector<TPlatOutlookAttachment> List = Client.AttachmentList(StoreId, Id);
  ASSERT_EQ(List.size(), 2u);
  EXPECT_EQ(List[0].Index, 1);
  EXPECT_EQ(List[0].FileName, "../../x.desktop") << "the sender's name is reported as it stands";
  EXPECT_EQ(List[0].AttachType, 1);
  EXPECT_FALSE(List[0].IsEmbeddedItem);
  EXPECT_TRUE(List[1].IsEmbeddedItem);
  EXPECT_EQ(List[1].AttachType, 5);

  const fs::path Folder = KfTestEnv::MakeTempDir("outlook-save");
  Client.SaveAttachment(StoreId, Id, 1, (Folder / "saved").string());
  EXPECT_EQ(KfReadFile((Folder / "saved").string()), "[Desktop Entry]\nExec=evil")
      << "the line break before a boundary belongs to the boundary";
  fs::create_symlink(Folder / "victim", Folder / "link");
  EXPECT_THROW(Client.SaveAttachment(StoreId, Id, 1, (Folder / "link").string()), EPlatOutlookError);
  EXPECT_FALSE(fs::exists(Folder / "victim")) << "a planted link is never followed";
  EXPECT_THROW(Client.SaveAttachment(StoreId, Id, 3, (Folder / "none").string()), EPlatOutlookError);
}

// The mail client's listing and save of an attachment of a message file larger than the store
// reads: the attachment the read ended in is listed with its whole size and saved whole from the
// file, not as the read saw it.
TEST_F(TPlatOutlookClientTest, AnAttachmentCutByTheReadsBoundIsListedAndSavedWhole) {
  constexpr size_t Bound = 64 * 1024;
  TPlatMaildirMessage::SetMaxMessageBytes(Bound);
  std::string Data;
  for (int I = 0; Data.size() < 4 * Bound; ++I) Data += "line " + std::to_string(I) + " of the survey\n";
  const std::string Text = "From: a@example.org\nSubject: Survey\nMIME-Version: 1.0\n"
                           "Content-Type: multipart/mixed; boundary=b\n\n"
                           "--b\nContent-Type: text/plain\n\nSee attached.\n"
                           "--b\nContent-Type: text/plain; name=\"survey.txt\"\n"
                           "Content-Disposition: attachment; filename=\"survey.txt\"\n\n" +
                           Data + "\n--b--\n";
  const std::string Id = AddMessage("1700000003.M3P1.test", Text);
  const std::vector<TPlatOutlookAttachment> List = Client.AttachmentList(StoreId, Id);
  ASSERT_EQ(List.size(), 1u);
  EXPECT_EQ(List[0].Size, Data.size());
  const fs::path Folder = KfTestEnv::MakeTempDir("outlook-whole");
  Client.SaveAttachment(StoreId, Id, 1, (Folder / "survey.txt").string());
  EXPECT_TRUE(KfReadFile((Folder / "survey.txt").string()) == Data) << "the whole attachment";

  TPlatMaildirMessage::SetMaxMessageBytes(0);
}

// A message file whose reads fail (EIO: a failing disk, a network file system) fails the
// attachment list and a save with the reason, as a failure: never as a message that is gone
// (which the callers pass over without a word), nor as the list of what a cut read saw.
TEST_F(TPlatOutlookClientTest, AMessageWhoseReadFailsFailsItsAttachmentCallsAsAFailure) {
  const std::string Id = AddMessage("1700000006.M6P1.test",
                                    "From: a@example.org\nSubject: Unreadable\nMIME-Version: 1.0\n"
                                    "Content-Type: multipart/mixed; boundary=b\n\n"
                                    "--b\nContent-Type: text/plain\n\nthe body\n"
                                    "--b\nContent-Type: text/plain; name=\"a.txt\"\n"
                                    "Content-Disposition: attachment; filename=\"a.txt\"\n\nthe attachment\n--b--\n");
  const fs::path Target = KfTestEnv::MakeTempDir("outlook-unreadable") / "a.txt";
  TPlatMapiFaultPlan::Instance().Fail("File:1700000006.M6P1.test:2,S", "read", STG_E_READFAULT);
  struct Case {
    const char* Why;
    std::function<void()> Call;
  };
  const Case Cases[] = {
      {"the attachment list", [&] { Client.AttachmentList(StoreId, Id); }},
      {"a save", [&] { Client.SaveAttachment(StoreId, Id, 1, Target.string()); }},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Why);
    try {
      C.Call();
      ADD_FAILURE() << "the call succeeded";
    } catch (const EPlatOutlookError& E) {
      EXPECT_EQ(E.Code(), C_PlatOutlookFailed);
      EXPECT_NE(std::string(E.what()).find(": Input/output error"), std::string::npos) << E.what();
    }
  }
  EXPECT_FALSE(fs::exists(Target)) << "nothing written";
  TPlatMapiFaultPlan::Instance().Clear();
}

// A part without a file name is listed under the name the store gives it (its place among the
// message's parts and its type), as the reading pane lists it, and keeps an empty file name.
TEST_F(TPlatOutlookClientTest, APartWithoutANameIsListedUnderItsPlaceAndType) {
  const std::string Id = AddMessage("1700000005.M5P1.test",
                                    "From: a@example.org\nSubject: List mail\nMIME-Version: 1.0\n"
                                    "Content-Type: multipart/mixed; boundary=b\n\n"
                                    "--b\nContent-Type: text/plain\n\nthe body\n"
                                    "--b\nContent-Type: application/pdf; name=report.pdf\n\nPDF\n"
                                    "--b\nContent-Type: text/plain\n\nthe list's footer\n"
                                    "--b\nContent-Type: message/rfc822\n\nFrom: c@example.org\n\nno subject\n"
                                    "--b--\n");
  std::vector<std::pair<std::string, std::string>> Names;
  for (const TPlatOutlookAttachment& A : Client.AttachmentList(StoreId, Id)) Names.emplace_back(A.DisplayName, A.FileName);
  EXPECT_EQ(Names, (std::vector<std::pair<std::string, std::string>>{
                       {"report.pdf", "report.pdf"}, {"Part 3.txt", ""}, {"Part 4.eml", ""}}));
}

// The item's attachments are the listed ones: a signed message's signature is not one of them
// and stays.
TEST_F(TPlatOutlookClientTest, AnItemRemovesItsListedAttachmentsAndSavesWithoutThem) {
  const std::string Id = AddMessage("1700000004.M4P1.test",
                                    "From: a@example.org\nSubject: Signed\nMIME-Version: 1.0\n"
                                    "Content-Type: multipart/signed; protocol=\"application/pkcs7-signature\"; "
                                    "boundary=s\n\n"
                                    "--s\nContent-Type: multipart/mixed; boundary=b\n\n"
                                    "--b\nContent-Type: text/plain\n\nSee attached.\n"
                                    "--b\nContent-Type: application/pdf\nContent-Disposition: attachment; "
                                    "filename=a.pdf\n\nA\n"
                                    "--b\nContent-Type: text/plain\nContent-Disposition: attachment; "
                                    "filename=b.txt\n\nB\n--b--\n"
                                    "--s\nContent-Type: application/pkcs7-signature; name=smime.p7s\n\nSIG\n--s--\n");
  ASSERT_EQ(Client.AttachmentList(StoreId, Id).size(), 2u);
  std::unique_ptr<TPlatOutlookItem> Item = Client.OpenItem(StoreId, Id);
  ASSERT_EQ(Item->AttachmentCount(), 2);
  EXPECT_THROW(Item->RemoveAttachment(3), EPlatOutlookError);
  Item->RemoveAttachment(2);
  EXPECT_EQ(Item->AttachmentCount(), 1);
  EXPECT_EQ(Client.AttachmentList(StoreId, Id).size(), 2u) << "nothing changes before the save";
  Item->RemoveAttachment(1);
  EXPECT_EQ(Item->AttachmentCount(), 0);
  Item->Save();
  EXPECT_TRUE(Client.AttachmentList(StoreId, Id).empty());
  const std::string Bytes = KfReadFile((Store.Root() / "cur" / "1700000004.M4P1.test:2,S").string());
  EXPECT_NE(Bytes.find("See attached."), std::string::npos);
  EXPECT_NE(Bytes.find("smime.p7s"), std::string::npos) << "the signature part is kept";
  EXPECT_EQ(Bytes.find("a.pdf"), std::string::npos);

  try {
    Client.OpenItem(StoreId, TPlatMapiEntryId::Message(Guid, "1700000099.M9P1.test"));
    ADD_FAILURE() << "a message that is gone";
  } catch (const EPlatOutlookError& E) {
    EXPECT_EQ(E.Code(), C_PlatOutlookNotFound);
  }
}

TEST(TPlatOutlookCategories, TheMasterCategoryListRoundTrips) {
  TPlatOutlookStandIn I;
  fs::remove(TPlatOutlookStandIn::CategoryFile("RoundTrip"));
  for (const char16_t* Name : {u"Red", u"Grün", u"Blue", u"red", u"Team A"}) I.AddCategory("RoundTrip", Name);
  EXPECT_EQ(I.ReadCategories("RoundTrip"), (std::vector<std::u16string>{u"Red", u"Grün", u"Blue", u"Team A"}));
  I.RemoveCategory("RoundTrip", u"RED");
  I.RemoveCategory("RoundTrip", u"Missing");
  EXPECT_EQ(I.ReadCategories("RoundTrip"), (std::vector<std::u16string>{u"Grün", u"Blue", u"Team A"}));
  TPlatOutlookStandIn Again;
  EXPECT_EQ(Again.ReadCategories("RoundTrip"), (std::vector<std::u16string>{u"Grün", u"Blue", u"Team A"}))
      << "the list lives in the profile's file";
}

}  // namespace

// The start-first notice's question: a client that loads the add-in is expected once the add-in
// is registered to load at the client's start, and it runs while a process runs the add-in's
// host (here a copy of sleep under the host's name).
TEST(TPlatMailClientExpected, OnlyARegisteredAddInWhoseHostIsNotRunningCounts) {
  const std::string Key = "Software\\Microsoft\\Office\\Outlook\\Addins\\CmdAddInKF.TCmdAddInKF";
  TPlatRegistry::DeleteKey(prrLocalMachine, Key);
  EXPECT_FALSE(PlatMailClientExpectedButNotRunning()) << "no add-in: the desktop's mailto: handler";
  TPlatRegistry::WriteValue(prrLocalMachine, Key, "LoadBehavior", TPlatRegValue::String("3"));
  EXPECT_FALSE(PlatMailClientExpectedButNotRunning()) << "a value of another kind";
  TPlatRegistry::WriteValue(prrLocalMachine, Key, "LoadBehavior", TPlatRegValue::Integer(3));
  ASSERT_FALSE(TPlatProcess::IsProcessRunning("KepAddInHost")) << "a host of this machine runs";
  EXPECT_TRUE(PlatMailClientExpectedButNotRunning());

  const fs::path Host = fs::temp_directory_path() / ("kf-host-" + std::to_string(getpid())) / "KepAddInHost";
  fs::create_directories(Host.parent_path());
  fs::copy_file("/bin/sleep", Host, fs::copy_options::overwrite_existing);
  std::string HostPath = Host.string(), Seconds = "30";
  char* Argv[] = {HostPath.data(), Seconds.data(), nullptr};
  pid_t Pid = -1;
  ASSERT_EQ(posix_spawn(&Pid, HostPath.c_str(), nullptr, nullptr, Argv, environ), 0);
  EXPECT_FALSE(PlatMailClientExpectedButNotRunning()) << "the client is running";
  kill(Pid, SIGKILL);
  int Status = 0;
  waitpid(Pid, &Status, 0);
  fs::remove_all(Host.parent_path());
  TPlatRegistry::DeleteKey(prrLocalMachine, Key);
}
