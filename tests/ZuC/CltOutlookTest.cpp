#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "Lum/LumDialogScript.h"
#include "Lum/LumException.h"
#include "Lum/LumMainThread.h"
#include "Lum/LumRegAssoc.h"
#include "Platform/Mapi/PlatMaildirStore.h"
#include "Platform/Mapi/PlatMapiProfile.h"
#include "Platform/Outlook/PlatOutlook.h"
#include "Platform/Outlook/PlatOutlookClient.h"
#include "Platform/PlatFolders.h"
#include "Zu/ZuUserKeys.h"
#include "ZuC/CltOutlook.h"
#include "ZuC/CltThread.h"
#include "ZuS/Srv/SrvCatalogConfig.h"
#include "tests/Platform/Mapi/MapiTestStore.h"
#include "tests/Platform/PlatTestOpener.h"

namespace fs = std::filesystem;

namespace {

// Stands in for the desktop: a target is noted and reported as opened, and no program is started.
// The lock is needed because targets are added on the automation thread and read by the test.
class TRecordingDesktop : public TPlatOutlookDesktop {
 public:
  bool Open(const std::string& Target, std::string*) override {
    std::lock_guard<std::mutex> Guard(FLock);
    FTargets.push_back(Target);
    return true;
  }
  // Hands out a copy made under the lock, so a test can keep a list while further targets arrive.
  // The result is a temporary, so a single element has to be copied out of it, not held by
  // reference.
  std::vector<std::string> Targets() {
    std::lock_guard<std::mutex> Guard(FLock);
    return FTargets;
  }

 private:
  std::mutex FLock;
  std::vector<std::string> FTargets;
};

// A client whose answers are held until the test lets them go, to have an operation running.
class TBlockingClient : public TPlatOutlookMaildirClient {
 public:
  // Holds the automation thread inside the operation until Release, then answers with an empty
  // message. FReleased is not set back, so a later call passes straight through.
  TPlatOutlookMessage ReadMessage(const std::string&, const std::string&) override {
    std::unique_lock<std::mutex> Lock(FLock);
    // Counted before the wait, so WaitEntered can see an operation that is still being held. One
    // condition variable serves both waits, which is why notify_all is used.
    ++FEntered;
    FChanged.notify_all();
    FChanged.wait(Lock, [&] { return FReleased; });
    return {};
  }
  void DisplayItem(const std::string&, const std::string&) override { ++FDisplayed; }
  // Returns at once when enough calls have already come in. It has no time limit, so an operation
  // that reads a message must be under way or about to run.
  void WaitEntered(int Count) {
    std::unique_lock<std::mutex> Lock(FLock);
    FChanged.wait(Lock, [&] { return FEntered >= Count; });
  }
  void Release() {
    std::lock_guard<std::mutex> Guard(FLock);
    FReleased = true;
    FChanged.notify_all();
  }

  std::mutex FLock;
  std::condition_variable FChanged;
  int FEntered = 0;
  bool FReleased = false;
  // Atomic because DisplayItem counts without taking the lock.
  std::atomic<int> FDisplayed{0};
};

// A client whose start is held until the test lets it go, and may then fail.
class TStartingClient : public TPlatOutlookMaildirClient {
 public:
  // Release may come before Connect: the wait then finds FReleased set and goes on. FFail is
  // looked at only after the wait, and has to be set before the start can get that far.
  void Connect() override {
    std::unique_lock<std::mutex> Lock(FLock);
    FChanged.wait(Lock, [&] { return FReleased; });
    if (FFail) throw EPlatOutlookError("The mail client cannot be reached.", 0x80004005);
  }
  // Only counts, so a test can tell that the operation ran after the start without anything being
  // opened.
  void NewMail(const TPlatOutlookNewMail&, const std::vector<TPlatOutlookAddress>&) override { ++FNewMails; }
  void Release() {
    std::lock_guard<std::mutex> Guard(FLock);
    FReleased = true;
    FChanged.notify_all();
  }

  std::mutex FLock;
  std::condition_variable FChanged;
  bool FReleased = false;
  bool FFail = false;
  std::atomic<int> FNewMails{0};
};

// The stand-in, recording what is done to the items it opens.
class TItemRecordingClient : public TPlatOutlookMaildirClient {
 public:
  using TPlatOutlookMaildirClient::TPlatOutlookMaildirClient;
  // Wraps the item opened by the base class and passes each call on. Only the calls that change
  // the message are noted; AttachmentCount is left out, so asking for the count does not disturb
  // the expected list. The list belongs to the client, which must outlive the item.
  class TItem : public TPlatOutlookItem {
   public:
    TItem(std::unique_ptr<TPlatOutlookItem> Item, std::vector<std::string>& Calls)
        : FItem(std::move(Item)), FCalls(Calls) {}
    int32_t AttachmentCount() override { return FItem->AttachmentCount(); }
    void RemoveAttachment(int32_t Index) override {
      // Noted before it is passed on, so a removal that throws still shows in the list.
      FCalls.push_back("Remove " + std::to_string(Index));
      FItem->RemoveAttachment(Index);
    }
    void Save() override {
      FCalls.push_back("Save");
      FItem->Save();
    }

   private:
    std::unique_ptr<TPlatOutlookItem> FItem;
    std::vector<std::string>& FCalls;
  };
  // The base class opens the item first; if that throws, no wrapper is made and nothing is noted.
  std::unique_ptr<TPlatOutlookItem> OpenItem(const std::string& StoreEntryId, const std::string& EntryId) override {
    return std::make_unique<TItem>(TPlatOutlookMaildirClient::OpenItem(StoreEntryId, EntryId), Calls);
  }
  std::vector<std::string> Calls;  // written on the automation thread, read after its wait
};

// Gives each test a store, a profile that names it and a client that records what it opens. The
// ids a test passes to TCltOutlook are built from the store's GUID, which is known only once the
// profile has been loaded.
class TCltOutlookTest : public testing::Test {
 protected:
  void SetUp() override {
    TLumMainThread::Initialize();
    // Waits that sleep through TCltThread take no real time with this; they just go round again.
    TCltThread::SetSleep([](int32_t) {});
    WriteMapiTestProfile("Automation", {TMapiTestProfileStore(Store.Root().string(), "Personal", true)});
    // The profile is read back for the GUID it gives the store. If loading fails, the assertion
    // ends SetUp and the test body is not run, so no test works with an unset GUID.
    TPlatMapiProfile P;
    std::string Error;
    ASSERT_TRUE(TPlatMapiProfile::Load("Automation", P, Error)) << Error;
    Guid = P.FStores[0].Guid;
    StoreId = TPlatMapiEntryId::Store(Guid);
    TCltOutlook::SetProfileName("Automation");
    // The client shares Desktop with the fixture, so what it opens can be read here. Tests that
    // replace the client pass Desktop on if they want to see the targets.
    TPlatOutlookClient::SetInstance(std::make_unique<TPlatOutlookMaildirClient>(Desktop));
  }

  // TCltOutlook is terminated before the hooks, the client and the installation it works with are
  // replaced. The main-thread support, set up first, goes last.
  void TearDown() override {
    TCltOutlook::Terminate();
    // Hooks capture locals of the test body by reference, and those are gone by now, so no hook
    // may stay registered for the next test.
    TCltOutlook::ResetHooks();
    // The start-up tests set a delay of 0, which would otherwise stay in force for the tests after
    // them.
    TCltOutlook::SetStartDelay(-1);
    TCltOutlook::SetProfileName("");
    TPlatOutlookClient::SetInstance(nullptr);
    TPlatOutlookInstallation::SetInstance(nullptr);
    TCltThread::SetSleep(nullptr);
    TZuUserKeys::FreeInstance();
    TLumMainThread::Finalize();
  }

  // Stores the text in the top folder with the Maildir flag S and returns the entry id. The id is
  // made of the store's GUID and the unique name, without the flags: "1700000005.M5P1.test" lies
  // on disk as "cur/1700000005.M5P1.test:2,S".
  std::string AddMessage(const std::string& Unique, const std::string& Text) {
    Store.AddMessage("", Unique, Text, "S");
    return TPlatMapiEntryId::Message(Guid, Unique);
  }

  // Records the error and message dialogs that the calls bring up; tests count them to prove that
  // something was shown, or that nothing was.
  TLumDialogScript Script;
  TMapiTestStore Store{"clt-outlook"};
  GUID Guid;
  std::string StoreId;
  std::shared_ptr<TRecordingDesktop> Desktop = std::make_shared<TRecordingDesktop>();
};

TEST_F(TCltOutlookTest, OpenReplyReplyAllAndForwardReachTheDesktopsHandlers) {
  const std::string Id = AddMessage("1700000001.M1P1.test",
                                    "From: Carol <carol@example.org>\nTo: ann@example.org, dave@example.org\n"
                                    "Subject: Plans\nMessage-ID: <m1@example.org>\n\nShall we?\n");
  const std::string Threading = "in-reply-to=%3Cm1%40example.org%3E&references=%3Cm1%40example.org%3E";
  // A non-empty Expected is used as a regular expression, hence the escaped "?" in the mailto
  // targets. Names that contain random hex digits can only be matched by pattern.
  struct Case {
    TeZuEditAction Action;
    std::string Expected;  // the target, or a pattern of it
    const char* Why;
  } Cases[] = {
      {zuEditOpen, "", "the first phase of opening only finds the message"},
      {zuEditOpenPhase2, R"(.*/Message-[0-9a-f]{16}\.eml)", "the message's MIME file, as a private copy"},
      {zuEditReply, "mailto:carol@example.org\\?subject=Re%3A%20Plans&" + Threading, "Re: to the sender"},
      {zuEditReplyAll,
       "mailto:carol@example.org\\?cc=dave@example.org&subject=Re%3A%20Plans&" + Threading,
       "Re: to everyone but the user"},
      {zuEditForward, R"(.*/Draft-[0-9a-f]{16}\.eml)", "Fw: as a draft with the message attached"},
  };
  for (const Case& C : Cases) {
    // Targets pile up over the cases, so each one is judged by what it added to the count before
    // it.
    size_t Before = Desktop->Targets().size();
    ASSERT_TRUE(TCltOutlook::EditItem(StoreId, Id, C.Action, "")) << C.Why;
    std::vector<std::string> Targets = Desktop->Targets();
    // An empty pattern means that the action must succeed and still leave the desktop alone.
    if (C.Expected.empty()) {
      EXPECT_EQ(Targets.size(), Before) << C.Why;
      continue;
    }
    ASSERT_EQ(Targets.size(), Before + 1) << C.Why;
    EXPECT_TRUE(std::regex_match(Targets.back(), std::regex(C.Expected))) << C.Why << ": " << Targets.back();
  }
  // Reads the last target as the forward's draft, so the forward has to stay the last case in the
  // table.
  std::ifstream Draft(Desktop->Targets().back());
  std::stringstream Text;
  Text << Draft.rdbuf();
  EXPECT_NE(Text.str().find("Subject: Fw: Plans\n"), std::string::npos);
  EXPECT_NE(Text.str().find("References: <m1@example.org>\n"), std::string::npos);
  EXPECT_NE(Text.str().find("Shall we?"), std::string::npos) << "the original goes along";
  EXPECT_TRUE(Script.Exceptions().empty());
}

// The open catalog knows the user's addresses ("Your Addresses", taken from the Sent folder when
// the profile names none): a profile made without $EMAIL knows none of them.
class TCltOutlookCatalogTest : public TCltOutlookTest {
 protected:
  void SetUp() override {
    TCltOutlookTest::SetUp();
    // Writes the profile again without a mail address but with the GUID it had before. StoreId and
    // the entry ids built from Guid therefore stay valid.
    WriteMapiTestProfile("Automation",
                         {TMapiTestProfileStore(Store.Root().string(), "Personal", true, "Maildir",
                                                "Guid=" + Guid.ToString())},
                         "Ann Example", "");
    // An instance left from before is freed so that the new one can take its place. The pointer
    // from new is not kept: the object is reached through the singleton and freed by FreeSingleton
    // in TearDown.
    TSrvCatalogConfig::FreeSingleton();
    new TSrvCatalogConfig(KfTestEnv::MakeTempDir("clt-outlook-catalog").string());  // the process-wide instance
  }
  void TearDown() override {
    TSrvCatalogConfig::FreeSingleton();
    TCltOutlookTest::TearDown();
  }
  void AddUserAddress(uint32_t IdentityId, const std::string& Address, TeMdoAddressOrigin Origin,
                      TeSrvAddressState State = srvAddressEnabled) {
    // Held to the end of the function, because the identity found through it is still being
    // changed on the last line.
    TSrvCatalogConfigLock Lock;
    TSrvIdentityConfig* Identity = Lock.Config()->FindIdentity(IdentityId);
    if (!Identity) Identity = Lock.Config()->CreateIdentity(IdentityId);
    auto A = std::make_unique<TSrvAddressConfig>();
    A->FAddress = Address;
    A->FNameSpace = Address.find('@') == std::string::npos ? "EX" : "SMTP";
    A->FAddressOrigin = Origin;
    A->FAddressState = State;
    Identity->AddAddress(std::move(A));
  }
  // Answers a new message of the given headers and returns the mailto URL handed to the
  // desktop, up to its subject (empty, with a failure, when no URL went out).
  std::string AnswerRecipients(const std::string& Name, const std::string& Headers,
                               TeZuEditAction Action, const char* Why) {
    // The headers must end in a line break, since the subject is put right behind them. That
    // subject gives the URL the "subject=" part at which it is cut below.
    const std::string Id = AddMessage(Name, Headers + "Subject: Plans\n\nx\n");
    const size_t Before = Desktop->Targets().size();
    EXPECT_TRUE(TCltOutlook::EditItem(StoreId, Id, Action, "")) << Why;
    // A function that returns a value cannot use the ASSERT macros, so the failure is added by
    // hand and the empty result makes the caller's comparison fail too.
    if (Desktop->Targets().size() != Before + 1) {
      ADD_FAILURE() << Why << ": " << Desktop->Targets().size() - Before << " targets";
      return {};
    }
    // The "- 1" also drops the separator: "mailto:a@b?cc=c@d&subject=x" becomes
    // "mailto:a@b?cc=c@d", and "mailto:a@b?subject=x" becomes "mailto:a@b". Without a subject the
    // count is still huge, and the whole URL is returned.
    const std::string Url = Desktop->Targets().back();
    return Url.substr(0, Url.find("subject=") - 1);
  }
  // Ann's addresses in two identities, a removed one and an X.500 name among them.
  void AddAnnsAddresses() {
    // The primary address goes in after three others, so the order of adding alone would not put
    // it first.
    AddUserAddress(1, "ann@home.org", mdoItemAddress);
    AddUserAddress(1, "old@example.org", mdoUserSmtpAddress, srvAddressDisabled);
    AddUserAddress(1, "/o=Org/ou=Site/cn=Recipients/cn=ann", mdoUserProxyAddress);
    AddUserAddress(1, "Ann@Work.Example.com", mdoUserPrimaryAddress);
    AddUserAddress(2, "ann.club@example.net", mdoUserDefinedAddress);
  }
};

// Of the five addresses three come back. The disabled one and the X.500 name are dropped, the
// primary one moves to the front, and the other two keep the order in which they were added.
TEST_F(TCltOutlookCatalogTest, TheCatalogsAddressesAreTheUsersPrimaryFirst) {
  EXPECT_TRUE(TCltOutlook::CatalogUserAddresses().empty()) << "a catalog without identities";
  AddAnnsAddresses();
  EXPECT_EQ(TCltOutlook::CatalogUserAddresses(),
            (std::vector<std::string>{"Ann@Work.Example.com", "ann@home.org", "ann.club@example.net"}))
      << "enabled mail addresses of every identity; the primary one first";
  // TearDown frees the singleton once more, so FreeSingleton has to accept that there is none.
  TSrvCatalogConfig::FreeSingleton();
  EXPECT_TRUE(TCltOutlook::CatalogUserAddresses().empty()) << "no open catalog";
}

TEST_F(TCltOutlookCatalogTest, ReplyAllGoesToNoneOfTheUsersAddresses) {
  AddAnnsAddresses();
  struct Case {
    std::string Headers;     // From, To, Cc
    std::string Recipients;  // the URL up to its subject
    const char* Why;
  } Cases[] = {
      {"From: carol@example.org\nTo: ann@home.org, dave@example.org\n", "mailto:carol@example.org?cc=dave@example.org",
       "the catalog's address in To"},
      {"From: carol@example.org\nTo: dave@example.org\nCc: Ann <ann@work.example.com>\n",
       "mailto:carol@example.org?cc=dave@example.org", "its primary address in Cc, in another letter case"},
      {"From: carol@example.org\nTo: ANN@HOME.ORG, ann.club@example.net\n"
       "Cc: ann@work.example.com, erin@example.org\n",
       "mailto:carol@example.org?cc=erin@example.org", "several addresses of several identities"},
      {"From: carol@example.org\nTo: old@example.org\n", "mailto:carol@example.org?cc=old@example.org",
       "an address the user took off the list is answered"},
      {"From: Ann <ann@home.org>\nTo: dave@example.org\nCc: ann@work.example.com, erin@example.org\n",
       "mailto:dave@example.org?cc=erin@example.org", "the user's own message goes to its recipients"},
  };
  // Gives each message a unique name, 1700000210, 1700000211 and so on, because the messages of
  // all cases stay in the same store.
  int N = 0;
  for (const Case& C : Cases)
    EXPECT_EQ(AnswerRecipients("17000002" + std::to_string(10 + N++) + ".M1P1.test", C.Headers, zuEditReplyAll, C.Why),
              C.Recipients)
        << C.Why;
  EXPECT_TRUE(Script.Exceptions().empty());
}

// A plain reply knows the catalog's addresses too: the user's own message, from any of them,
// is answered to its other recipients, a note to self to the user.
TEST_F(TCltOutlookCatalogTest, ReplyToTheUsersOwnMessageGoesToItsRecipients) {
  AddAnnsAddresses();
  struct Case {
    std::string Headers;     // From, To, Cc
    std::string Recipients;  // the URL up to its subject
    const char* Why;
  } Cases[] = {
      {"From: Ann <ann.club@example.net>\nTo: dave@example.org, ann@home.org\nCc: erin@example.org\n",
       "mailto:dave@example.org", "from another identity's address: its To, without the user"},
      {"From: ANN@work.example.com\nTo: ann@home.org\n", "mailto:ANN@work.example.com",
       "nobody else is left: to the sender"},
      {"From: old@example.org\nTo: dave@example.org\n", "mailto:old@example.org",
       "an address the user took off the list is not the user's"},
  };
  // The names start at 1700000310 here, one for each case.
  int N = 0;
  for (const Case& C : Cases)
    EXPECT_EQ(AnswerRecipients("17000003" + std::to_string(10 + N++) + ".M1P1.test", C.Headers, zuEditReply, C.Why),
              C.Recipients)
        << C.Why;
  EXPECT_TRUE(Script.Exceptions().empty());
}

// A forward and an opened message reach the desktop as files it types as messages by their
// names (a Maildir name would be typed as text and opened in an editor); the forward's draft is
// from the user's primary address.
TEST_F(TCltOutlookCatalogTest, ForwardAndOpenHandTheDesktopAMessageFileFromTheUser) {
  AddAnnsAddresses();
  const std::string Id = AddMessage("1700000301.M1P1.test",
                                    "From: carol@example.org\nTo: ann@home.org\nSubject: Plans\n\nShall we?\n");
  // The forward has to run first: the draft is read below as target 0.
  for (TeZuEditAction Action : {zuEditForward, zuEditOpenPhase2}) {
    const size_t Before = Desktop->Targets().size();
    ASSERT_TRUE(TCltOutlook::EditItem(StoreId, Id, Action, "")) << Action;
    ASSERT_EQ(Desktop->Targets().size(), Before + 1) << Action;
    const fs::path Target = Desktop->Targets().back();
    EXPECT_EQ(Target.extension(), ".eml") << Target;
    EXPECT_EQ(Target.parent_path(), fs::path(TPlatFolders::PrivateTempFolder())) << Target;
    // The type is looked up by the same means the desktop would use, the file's name, so the
    // extension alone has to be enough.
    EXPECT_EQ(GetAssociatedMimeType(Target.string()), "message/rfc822") << Target;
  }
  std::ifstream Draft(Desktop->Targets()[0]);
  std::stringstream Text;
  Text << Draft.rdbuf();
  // rfind with position 0 can match only at the very start, which makes it a prefix test; it is
  // used this way throughout. The name comes from the profile, the address from the catalog in the
  // letter case entered there.
  EXPECT_EQ(Text.str().rfind("From: \"Ann Example\" <Ann@Work.Example.com>\n", 0), 0u) << Text.str();
  EXPECT_TRUE(Script.Exceptions().empty());
}

// A multipart/report message is treated differently from mail: a reply to it opens the message
// itself. The target is then a .eml file, where an answer would have been a mailto URL.
TEST_F(TCltOutlookTest, AReportIsShownInsteadOfAnswered) {
  const std::string Id = AddMessage(
      "1700000002.M2P1.test",
      "From: MAILER-DAEMON@example.org\nSubject: Undeliverable\nMIME-Version: 1.0\n"
      "Content-Type: multipart/report; report-type=delivery-status; boundary=b\n\n"
      "--b\nContent-Type: text/plain\n\nfailed\n--b\nContent-Type: message/delivery-status\n\n"
      "Action: failed\n--b--\n");
  ASSERT_TRUE(TCltOutlook::EditItem(StoreId, Id, zuEditReply, ""));
  ASSERT_EQ(Desktop->Targets().size(), 1u);
  EXPECT_TRUE(Desktop->Targets()[0].ends_with(".eml")) << Desktop->Targets()[0];
}

TEST_F(TCltOutlookTest, ASecondActionWhileOneRunsGetsTheBusyAnswer) {
  // The raw pointer is kept because ownership moves to the client instance. It stays valid until
  // another client is installed, here in TearDown.
  auto Owned = std::make_unique<TBlockingClient>();
  TBlockingClient* Blocking = Owned.get();
  TPlatOutlookClient::SetInstance(std::move(Owned));
  std::string BusyMessage;
  bool Asked = false;
  // The waiting caller keeps serving its windows: an action started from there meets the
  // running one.
  TCltOutlookHooks Hooks;
  // Runs on the test's own thread, from within the outer EditItem while that waits for its result.
  Hooks.ProcessMessages = [&] {
    // The hook can be called on every step of the wait. Asked is set before the nested call, so
    // the second action is tried once and the hook cannot enter it again.
    if (Asked) return;
    Asked = true;
    // Makes sure that the first operation is really being held on the automation thread before the
    // second is tried.
    Blocking->WaitEntered(1);
    try {
      TCltOutlook::EditItem(StoreId, "other", zuEditReply, "");
    } catch (const ELumMessage& E) {
      BusyMessage = E.Message();
    }
    // Must come after the busy answer: it lets the first operation finish, and without it the
    // outer EditItem would have nothing to wait for but its time limit.
    Blocking->Release();
  };
  TCltOutlook::SetHooks(Hooks);
  EXPECT_TRUE(TCltOutlook::EditItem(StoreId, "first", zuEditOpenPhase2, ""));
  // The text names the operation that is running, the opening, not the reply that was refused.
  EXPECT_EQ(BusyMessage, "Outlook is busy opening a message. Please try again.");
  EXPECT_EQ(Blocking->FEntered, 1) << "the second action was not run";
  EXPECT_EQ(Blocking->FDisplayed, 1);
}

// A wait that runs out gives up on the result but does not cancel the operation. The automation
// thread stays occupied, and later calls are refused until the held operation has ended.
TEST_F(TCltOutlookTest, ATimedOutWaitReturnsWithoutResultsAndTheNextCallIsBusyUntilTheEnd) {
  auto Owned = std::make_unique<TBlockingClient>();
  TBlockingClient* Blocking = Owned.get();
  TPlatOutlookClient::SetInstance(std::move(Owned));
  // The made-up clock reads 5000, 10000, 15000 and so on, so the time limit is reached after some
  // steps of the wait and not after real seconds.
  uint64_t Now = 0;
  TCltOutlookHooks Hooks;
  // Each step of the wait reads the clock once: five seconds pass per step.
  Hooks.TickCount = [&] { return Now += 5000; };
  TCltOutlook::SetHooks(Hooks);
  EXPECT_FALSE(TCltOutlook::EditItem(StoreId, "x", zuEditOpenPhase2, "")) << "timed out: no result is read";
  // The caller may have given up before the thread got as far as reading the message. Waiting here
  // fixes the state, so the next call is sure to meet a running operation.
  Blocking->WaitEntered(1);
  EXPECT_THROW(TCltOutlook::EditItem(StoreId, "y", zuEditReply, ""), ELumMessage);
  EXPECT_EQ(Blocking->FEntered, 1);
  Blocking->Release();
  // With the made-up clock still in place, the attempts below would time out as well.
  TCltOutlook::ResetHooks();
  // The timed-out operation still ends; until then the user is asked to try again.
  bool Ran = false;
  // How soon the thread is free again is not known, so the call is repeated for as long as it
  // answers busy. The limit on the attempts turns a thread that never gets free into a failed test
  // instead of an endless one.
  for (int Try = 0; Try < 10000000 && !Ran; ++Try) {
    try {
      Ran = TCltOutlook::EditItem(StoreId, "y", zuEditOpenPhase2, "");
    } catch (const ELumMessage&) {
      std::this_thread::yield();
    }
  }
  EXPECT_TRUE(Ran);
  // One display belongs to "x", which went on after its caller had left, and one to "y".
  EXPECT_EQ(Blocking->FDisplayed, 2) << "the timed-out operation finished, then the new one ran";
}

TEST_F(TCltOutlookTest, AFailingOperationIsReportedAndAnswersFalse) {
  // A well-formed id in the right store for which no message was added, so the failure comes from
  // looking the message up.
  const std::string Gone = TPlatMapiEntryId::Message(Guid, "1700000099.M9P1.test");
  EXPECT_FALSE(TCltOutlook::EditItem(StoreId, Gone, zuEditReply, ""));
  std::vector<TLumDialogScript::TExceptionRecord> Shown = Script.Exceptions();
  ASSERT_EQ(Shown.size(), 1u);
  // The number after the dash tells where the error was handled: 12 for editing an item, while
  // deleting attachments reports 11. Only the start is compared, as the rest is the client's own
  // text.
  EXPECT_EQ(Shown[0].Request.Message.rfind("Error 8004010F-12 communicating with Outlook. \r\n\r\n", 0), 0u)
      << Shown[0].Request.Message;
  EXPECT_TRUE(Desktop->Targets().empty());
  EXPECT_TRUE(TCltOutlook::EditNewItem("IPM.Note")) << "the thread goes on after a failure";
}

TEST_F(TCltOutlookTest, AnActionNoProgramCanOpenIsReportedOnOneLineNotDone) {
  const std::string Id = AddMessage("1700000001.M1P1.test",
                                    "From: Carol <carol@example.org>\nTo: ann@example.org, dave@example.org\n"
                                    "Subject: Plans\nMessage-ID: <m1@example.org>\n\nShall we?\n");
  // The stand-in as the program has it, reaching the desktop through the opener in PATH.
  TPlatOutlookClient::SetInstance(std::make_unique<TPlatOutlookMaildirClient>());
  const std::string Threading = "in-reply-to=%3Cm1%40example.org%3E&references=%3Cm1%40example.org%3E";
  // What differs by action: replies and forwards are "the new message", an opened one is "the
  // message". Target is a regular expression that is put into a larger one below.
  struct Case {
    TeZuEditAction Action;
    std::string What;    // what the message says could not be opened
    std::string Target;  // a pattern of what the opener was given
  } Cases[] = {
      {zuEditReply, "the new message", "mailto:carol@example.org\\?subject=Re%3A%20Plans&" + Threading},
      {zuEditReplyAll, "the new message",
       "mailto:carol@example.org\\?cc=dave@example.org&subject=Re%3A%20Plans&" + Threading},
      {zuEditForward, "the new message", R"(/.*/Draft-[0-9a-f]{16}\.eml)"},
      {zuEditOpenPhase2, "the message", R"(/.*/Message-[0-9a-f]{16}\.eml)"},
  };
  const std::string Header = "Error 80004005-12 communicating with Outlook. \r\n\r\n";
  for (const Case& C : Cases) {
    const size_t Before = Script.Exceptions().size();
    {
      // Replaces the opener while the inner block lasts. The script repeats its argument on the
      // error output and ends with 4, so the dialog text shows both the reason and the target it
      // was given.
      TPlatTestOpener Opener("echo \"xdg-open: no method available for opening '$1'\" >&2\nexit 4\n");
      EXPECT_FALSE(TCltOutlook::EditItem(StoreId, Id, C.Action, "")) << C.What;
    }
    std::vector<TLumDialogScript::TExceptionRecord> Shown = Script.Exceptions();
    ASSERT_EQ(Shown.size(), Before + 1) << C.What;
    const std::string& Message = Shown.back().Request.Message;
    ASSERT_EQ(Message.rfind(Header, 0), 0u) << Message;
    // One line that says what and why; the target appears once, in the opener's own words.
    const std::string Line = Message.substr(Header.size());
    EXPECT_TRUE(std::regex_match(Line, std::regex("No program could open " + C.What +
                                                  ": xdg-open: no method available for opening '" +
                                                  C.Target + "'\\.")))
        << Line;
    // The script's echo ends its output with a line break, which must not find its way into the
    // dialog.
    EXPECT_EQ(Line.find_first_of("\r\n"), std::string::npos) << Line;
  }

  {
    TPlatTestOpener Opener("exit 0\n");
    EXPECT_TRUE(TCltOutlook::EditItem(StoreId, Id, zuEditReply, ""));
  }
  // Each case added exactly one error and the successful reply none, so the total equals the
  // number of cases.
  EXPECT_EQ(Script.Exceptions().size(), std::size(Cases)) << "an opener that took the reply is no error";
}

// Attachments are numbered from 1 and the text body is not counted: 1 is the launcher, 2 is
// notes.txt and 3 is the attached message.
TEST_F(TCltOutlookTest, AnAttachmentIsSavedPrivatelyUnderASanitisedNameAndCheckedBeforeOpening) {
  const std::string Id = AddMessage("1700000003.M3P1.test",
                                    "From: a@example.org\nSubject: Files\nMIME-Version: 1.0\n"
                                    "Content-Type: multipart/mixed; boundary=b\n\n"
                                    "--b\nContent-Type: text/plain\n\nSee attached.\n"
                                    "--b\nContent-Type: application/octet-stream\n"
                                    "Content-Disposition: attachment; filename=\"../../x.desktop\"\n\n"
                                    "[Desktop Entry]\nExec=evil\n"
                                    "--b\nContent-Type: text/plain\n"
                                    "Content-Disposition: attachment; filename=\"notes.txt\"\n\nnotes\n"
                                    "--b\nContent-Type: message/rfc822\nContent-Disposition: attachment\n\n"
                                    "Subject: Inner\n\ninner\n"
                                    "--b--\n");
  const fs::path Private = TPlatFolders::PrivateTempFolder();
  // Lists the files in the private folder that have "desktop" in their name. The folder is not the
  // test's own and may hold such files already, so the lists from before and after the call are
  // compared.
  auto Launchers = [&] {
    std::set<fs::path> Found;
    for (const auto& Entry : fs::directory_iterator(Private))
      if (Entry.path().filename().string().find("desktop") != std::string::npos) Found.insert(Entry.path());
    return Found;
  };
  const std::set<fs::path> Before = Launchers();
  // Caught by hand rather than with EXPECT_THROW, because the text of the message is checked too.
  try {
    TCltOutlook::EditEmbeddedItemEncrypted(StoreId, Id, 1);
    ADD_FAILURE() << "a launcher must not be opened";
  } catch (const ELumMessage& E) {
    EXPECT_NE(E.Message().find("not opened"), std::string::npos) << E.Message();
  }
  EXPECT_TRUE(Desktop->Targets().empty()) << "the safety check refused the launcher";
  std::vector<fs::path> Saved;
  for (const fs::path& P : Launchers())
    if (!Before.count(P)) Saved.push_back(P);
  // The file is written first and refused afterwards, so one new file is expected although nothing
  // was opened.
  ASSERT_EQ(Saved.size(), 1u);
  // The folders in the sender's name are gone. The optional number, as in "x_1.desktop", allows
  // for a file of the same name that is already there.
  EXPECT_TRUE(std::regex_match(Saved[0].filename().string(), std::regex(R"(x(_\d+)?\.desktop)")))
      << Saved[0];
  // Two levels up is where "../../x.desktop" would have ended had it been joined to the private
  // folder unchanged.
  EXPECT_FALSE(fs::exists(Private.parent_path().parent_path() / "x.desktop")) << "never outside the folder";

  const std::string Notes = TCltOutlook::EditEmbeddedItemEncrypted(StoreId, Id, 2);
  EXPECT_EQ(fs::path(Notes).parent_path(), Private);
  EXPECT_TRUE(std::regex_match(fs::path(Notes).filename().string(), std::regex(R"(notes(_\d+)?\.txt)")));
  const std::string Inner = TCltOutlook::EditEmbeddedItem(StoreId, Id, 3);
  EXPECT_TRUE(std::regex_match(fs::path(Inner).filename().string(), std::regex(R"(Attachmsg-[0-9a-f]{16}\.eml)")))
      << "an attached message gets a name nobody can guess: " << Inner;
  // The returned paths are the very targets the desktop got, in the order of the calls; the
  // refused launcher is not among them.
  EXPECT_EQ(Desktop->Targets(), (std::vector<std::string>{Notes, Inner}));
}

TEST_F(TCltOutlookTest, DeletingTheAttachmentsRemovesEveryOneAndSavesTheMessageOnce) {
  const std::string Text = "From: a@example.org\nSubject: Files\nMIME-Version: 1.0\n"
                           "Content-Type: multipart/mixed; boundary=b\n\n"
                           "--b\nContent-Type: text/plain\n\nSee attached.\n"
                           "--b\nContent-Type: application/pdf\nContent-Disposition: attachment; filename=a.pdf\n\nA\n"
                           "--b\nContent-Type: text/plain\nContent-Disposition: attachment; filename=b.txt\n\nB\n"
                           "--b\nContent-Type: message/rfc822\nContent-Disposition: attachment\n\n"
                           "Subject: Inner\n\ninner\n"
                           "--b--\n";
  // Built with Desktop through the inherited constructor, so it behaves like the fixture's client
  // apart from the notes it takes.
  auto Owned = std::make_unique<TItemRecordingClient>(Desktop);
  TItemRecordingClient* Client = Owned.get();
  TPlatOutlookClient::SetInstance(std::move(Owned));
  const std::string Id = AddMessage("1700000005.M5P1.test", Text);
  // AddMessage stored the message with flag S, which gives the suffix ":2,S". Saving must write to
  // this same file, or the entry id and the seen state would no longer fit.
  const fs::path File = Store.Root() / "cur" / "1700000005.M5P1.test:2,S";
  std::vector<std::unique_ptr<TCltOutlookAttach>> Before;
  TCltOutlook::GetAttachList(StoreId, Id, Before);
  // The PDF, the text file and the attached message; the plain text body is not an attachment.
  ASSERT_EQ(Before.size(), 3u);

  TCltOutlook::DeleteEmbeddedItemEncrypted(StoreId, Id);
  EXPECT_TRUE(Script.Exceptions().empty());
  std::vector<std::unique_ptr<TCltOutlookAttach>> After;
  TCltOutlook::GetAttachList(StoreId, Id, After);
  EXPECT_TRUE(After.empty());
  ASSERT_TRUE(fs::exists(File)) << "the message keeps its file name and flags";
  std::ifstream In(File, std::ios::binary);
  // The extra parentheses keep this from being read as the declaration of a function.
  const std::string Bytes((std::istreambuf_iterator<char>(In)), {});
  EXPECT_EQ(Bytes.rfind("From: a@example.org\nSubject: Files\n", 0), 0u);
  EXPECT_NE(Bytes.find("See attached."), std::string::npos);
  // Looks at the raw bytes as well, since an empty attachment list alone would not show that the
  // contents have left the file.
  EXPECT_EQ(Bytes.find("Inner"), std::string::npos);
  EXPECT_EQ(Bytes.find("a.pdf"), std::string::npos);

  // A message that is gone: the error is shown, nothing else happens.
  TCltOutlook::DeleteEmbeddedItemEncrypted(StoreId, TPlatMapiEntryId::Message(Guid, "1700000098.M9P1.test"));
  std::vector<TLumDialogScript::TExceptionRecord> Shown = Script.Exceptions();
  ASSERT_EQ(Shown.size(), 1u);
  EXPECT_EQ(Shown[0].Request.Message.rfind("Error 8004010F-11 communicating with Outlook.", 0), 0u)
      << Shown[0].Request.Message;
  // The index is 1 each time because the rest move up after a removal: of three, removing 1, 2 and
  // 3 in turn would take the first and the third and then point past the end. The message that was
  // gone added nothing, neither a removal nor a save.
  EXPECT_EQ(Client->Calls, (std::vector<std::string>{"Remove 1", "Remove 1", "Remove 1", "Save"}));
}

// Folders are cut off at both kinds of slash, leading dots and trailing dots and spaces go, and
// control characters and "?" turn into "_". A name with nothing left becomes Attach.tmp. U+202E
// reverses the text after it on screen, so "gpj.desktop" would look like "potksed.jpg"; it is
// replaced with U+FFFD.
TEST(TCltOutlookNames, SenderChosenFileNamesAreSanitised) {
  struct Case {
    const char *Name, *Result;
  } Cases[] = {
      {"../../x.desktop", "x.desktop"}, {"..\\..\\evil.bat", "evil.bat"}, {".bashrc", "bashrc"},
      {"a\nb\x01.txt", "a_b_.txt"},     {"what?.pdf", "what_.pdf"},       {"..", "Attach.tmp"},
      {"", "Attach.tmp"},               {"report. ", "report"},
      {"A01-rtl\u202Egpj.desktop", "A01-rtl\uFFFDgpj.desktop"},
  };
  for (const Case& C : Cases) EXPECT_EQ(TCltOutlook::SanitizeFileName(C.Name), C.Result) << C.Name;
  // The name has 308 bytes, 300 letters and 8 for ".desktop". It is shortened in the middle: 112
  // letters remain in front of the extension, which makes 120.
  std::string Long(300, 'a');
  std::string Cut = TCltOutlook::SanitizeFileName(Long + ".desktop");
  EXPECT_EQ(Cut.size(), 120u);
  EXPECT_TRUE(Cut.ends_with(".desktop")) << "the extension survives, so the safety check still sees it";
}

TEST_F(TCltOutlookTest, TheMasterCategoryListRoundTripsThroughTheThread) {
  // The list is kept in a file that outlasts a test run, so entries from an earlier one have to go
  // first.
  fs::remove(TPlatOutlookStandIn::CategoryFile("Automation"));
  // True adds a name and false removes it, both without regard to letter case. Adding "red" after
  // "Red" changes nothing and the first spelling stays; "RED" later removes that entry. Each name
  // in the list is followed by a semicolon, the last one too.
  TCltOutlook::WriteMasterPstCategories(u"", u"Red", true);
  TCltOutlook::WriteMasterPstCategories(u"", u"red", true);
  TCltOutlook::WriteMasterPstCategories(u"", u"Blue", true);
  EXPECT_EQ(TCltOutlook::ReadMasterPstCategories(), u"Red;Blue;");
  TCltOutlook::WriteMasterPstCategories(u"", u"RED", false);
  EXPECT_EQ(TCltOutlook::ReadMasterPstCategories(), u"Blue;");
  EXPECT_TRUE(fs::exists(TPlatOutlookStandIn::CategoryFile("Automation")));
}

TEST_F(TCltOutlookTest, OperationsWithoutACounterpartAnswerNotAvailable) {
  // Pairs a call with words that its refusal must contain. Printing is among them because no Print
  // hook is registered here; the test after this one sets the hook and the same call works.
  const std::vector<std::pair<const char*, std::function<void()>>> Cases = {
      {"Send/Receive", [] { TCltOutlook::SendReceive(); }},
      {"Showing a folder", [] { TCltOutlook::Switch(mdoFolderInbox, "", ""); }},
      {"Synchronizing", [] { TCltOutlook::SyncAllFolders(); }},
      {"Choosing a form", [] { TCltOutlook::ChooseForm(); }},
      {"address book", [] { TCltOutlook::AddressBook(); }},
      {"options", [] { TCltOutlook::Options(); }},
      {"Finding a command", [] { TCltOutlook::FindCommandId("Open", false); }},
      {"A new appointment", [] { TCltOutlook::AddNonEmailItem(1, u"x", 0, -1, nullptr); }},
      {"A new task", [] { TCltOutlook::AddNonEmailItem(3, u"x", 0, -1, nullptr); }},
      {"A new journal entry", [] { TCltOutlook::AddNonEmailItem(4, u"x", 0, -1, nullptr); }},
      {"A new note", [] { TCltOutlook::AddNonEmailItem(5, u"x", 0, -1, nullptr); }},
      {"Printing", [] { TCltOutlook::PrintItem("", ""); }},
  };
  for (const auto& [What, Call] : Cases) {
    try {
      Call();
      ADD_FAILURE() << What;
    } catch (const ELumMessage& E) {
      EXPECT_NE(E.Message().find(What), std::string::npos) << E.Message();
      EXPECT_NE(E.Message().find("is not available: "), std::string::npos) << E.Message();
      // A percent sign would mean that a placeholder in the message text was left unfilled.
      EXPECT_EQ(E.Message().find("%"), std::string::npos) << "the product name is put in: " << E.Message();
    }
  }
  // The refusals come before the automation thread is created, so they cost no start of the
  // client.
  EXPECT_FALSE(TCltOutlook::ThreadExists()) << "nothing was handed over";
  EXPECT_FALSE(TCltOutlook::BringOutlookPopupsToTop({cltOutlookPopupModal}));
}

TEST_F(TCltOutlookTest, PrintingGoesThroughTheRegisteredPrintDialog) {
  const std::string Id = AddMessage("1700000004.M4P1.test",
                                    "From: Carol <carol@example.org>\nTo: ann@example.org\nSubject: Print me\n"
                                    "Date: Mon, 12 Jan 2004 10:20:30 +0100\n\nText body\n");
  std::vector<TCltOutlookPrintJob> Jobs;
  TCltOutlookHooks Hooks;
  // The job is only passed by reference, so it is copied for the checks after the call.
  Hooks.Print = [&](const TCltOutlookPrintJob& Job) { Jobs.push_back(Job); };
  TCltOutlook::SetHooks(Hooks);
  TCltOutlook::PrintItem(StoreId, Id);
  ASSERT_EQ(Jobs.size(), 1u);
  // The header fields are expected just as the message has them; the date is neither parsed nor
  // put into another form.
  EXPECT_EQ(Jobs[0].Subject, "Print me");
  EXPECT_EQ(Jobs[0].From, "Carol <carol@example.org>");
  EXPECT_EQ(Jobs[0].To, "ann@example.org");
  EXPECT_EQ(Jobs[0].Date, "Mon, 12 Jan 2004 10:20:30 +0100");
  EXPECT_EQ(Jobs[0].Text, "Text body\n");
}

// A message whose only body is rich text reaches the print dialog with that body, as its bytes
// (the print document reads them as the reading pane does), however the part was encoded.
TEST_F(TCltOutlookTest, ARichTextBodyAloneGoesToThePrintDialog) {
  struct Case {
    const char* Unique;
    const char* Part;  // the body part's headers and content
    const char* Rtf;
    const char* Why;
  };
  const Case Cases[] = {
      {"1700000006.M6P1.test", "Content-Type: text/rtf\n\n{\\rtf1 Hello {\\b bold}\\par}\n",
       "{\\rtf1 Hello {\\b bold}\\par}\n", "a text/rtf body as it stands"},
      // "\xEF\xBB\xBF\r\n{\\rtf1 Lead\\par}" in base64.
      {"1700000007.M7P1.test", "Content-Type: text/rtf\nContent-Transfer-Encoding: base64\n\n"
       "77u/DQp7XHJ0ZjEgTGVhZFxwYXJ9\n",
       "\xEF\xBB\xBF\r\n{\\rtf1 Lead\\par}", "encoded, with a byte-order mark and a blank line before it"},
  };
  for (const Case& C : Cases) {
    const std::string Id = AddMessage(C.Unique, std::string("From: carol@example.org\nSubject: Rich\n"
                                                            "MIME-Version: 1.0\n") + C.Part);
    std::vector<TCltOutlookPrintJob> Jobs;
    TCltOutlookHooks Hooks;
    Hooks.Print = [&](const TCltOutlookPrintJob& Job) { Jobs.push_back(Job); };
    // Registered anew for each case, because the hook holds a reference to the Jobs list of this
    // round of the loop.
    TCltOutlook::SetHooks(Hooks);
    TCltOutlook::PrintItem(StoreId, Id);
    ASSERT_EQ(Jobs.size(), 1u) << C.Why;
    // Nothing is trimmed or converted: the plain part keeps its final line break, and the encoded
    // one keeps its byte-order mark and the blank line in front.
    EXPECT_EQ(Jobs[0].Rtf, C.Rtf) << C.Why;
    EXPECT_EQ(Jobs[0].Text, "") << C.Why;
    EXPECT_EQ(Jobs[0].Html, "") << C.Why;
  }
}

TEST_F(TCltOutlookTest, MessageTextsAndBodiesComeBackFromTheThread) {
  const std::string Id = AddMessage("1700000005.M5P1.test", "From: a@example.org\nSubject: Two\n\nBody two\n");
  TCltOutlookMessageList List;
  // The missing message comes first, to show that the list goes on after an entry that cannot be
  // read.
  List.Add(StoreId, TPlatMapiEntryId::Message(Guid, "1700000099.M9P1.test"), "Header one");
  List.Add(StoreId, Id, "Header two");
  std::ostringstream Stream;
  TCltOutlook::WriteItemsToStream(&List, Stream);
  // The separator depends on the position in the list, not on whether anything was written before
  // it. The second entry therefore begins with one although the stream is still empty, and "Header
  // one" does not appear at all.
  EXPECT_EQ(Stream.str(), "\r\n\r\n====================\r\nHeader two\r\n\r\nBody two\n")
      << "a message that is gone adds nothing, the separator of the next stays";
  EXPECT_EQ(TCltOutlookMessageList::GetCount(nullptr), 0);

  // Starts with old content, so the check below shows that the body is replaced and not appended
  // to.
  std::string Body = "old";
  EXPECT_TRUE(TCltOutlook::GetItemDisplayStreamPlainTxt(StoreId, Id, Body));
  EXPECT_EQ(Body, "Body two\n");
  EXPECT_FALSE(TCltOutlook::GetItemDisplayStream(StoreId, Id, Body)) << "no HTML body";
  // A call that finds no such body also empties the string; the plain text from the call before
  // must not be taken for HTML.
  EXPECT_EQ(Body, "");
  EXPECT_FALSE(TCltOutlook::GetItemDisplayStreamRtf(StoreId, Id, Body));
  EXPECT_FALSE(TCltOutlook::ExchangeCachedOnline()) << "local folders are never online";
}

TEST_F(TCltOutlookTest, ErrorsAreTranslatedByClassAndCode) {
  // The method name set here becomes the second half of the error's location: together with "12"
  // it gives "12-Item.Display".
  TCltOutlook::SetMethod("Item.Display");
  // The class decides the wording: EOleException gives "Outlook error 80070005-12.", EOleSysError
  // gives "Error 8004010F-12 communicating with Outlook." Code 80004004 ends silently for both,
  // and two further codes have texts of their own.
  struct Case {
    std::function<void()> Raise;
    const char* Expected;  // "" for a silent abort, nullptr when not translated
  } Cases[] = {
      {[] { throw EOleException("boom", 0x80004004); }, ""},
      {[] { throw EOleSysError("boom", 0x80004004); }, ""},
      {[] { throw EOleException("Denied.", 0x80070005, "Outlook"); }, "Outlook error 80070005-12. \r\n\r\nDenied."},
      {[] { throw EOleSysError("x", 0x80040F04); },
       "Encrypted messages cannot be opened, replied-to or forwarded from within KEP Vazo. You must locate the "
       "message in Outlook and perform the action from there. \r\n\r\nPlease click 'Check for solution' to see "
       "Knowledgebase topic."},
      {[] { throw EOleSysError("x", 0x80040F02); }, "Secure receipts cannot be opened"},
      {[] { throw EOleSysError("Gone.", 0x8004010F); }, "Error 8004010F-12 communicating with Outlook. \r\n\r\nGone."},
      {[] { throw ELumError("other"); }, nullptr},
  };
  for (const Case& C : Cases) {
    try {
      C.Raise();
    } catch (const Exception& E) {
      try {
        // HandleException returns, with false, only for an error it does not translate. A
        // translated one leaves it as a new exception, which the handlers below tell apart: EAbort
        // for a silent end, ELumNamedError for a message to be shown.
        EXPECT_FALSE(TCltOutlook::HandleException(E, "12"));
        EXPECT_EQ(C.Expected, nullptr) << E.Message();
      } catch (const EAbort&) {
        EXPECT_STREQ(C.Expected, "");
      } catch (const ELumNamedError& N) {
        ASSERT_NE(C.Expected, nullptr);
        EXPECT_EQ(N.Message().rfind(C.Expected, 0), 0u) << N.Message();
        EXPECT_EQ(N.FName, "Outlook");
        EXPECT_EQ(N.FLocation, "12-Item.Display");
      }
    }
  }
}

TEST_F(TCltOutlookTest, AnOperationDuringTheBackgroundStartWaitsForIt) {
  // With no delay the background start begins as soon as Open is called.
  TCltOutlook::SetStartDelay(0);
  auto Owned = std::make_unique<TStartingClient>();
  TStartingClient* Starting = Owned.get();
  TPlatOutlookClient::SetInstance(std::move(Owned));
  std::vector<std::string> Status;
  int Closed = 0;
  TCltOutlookHooks Hooks;
  Hooks.ShowStatus = [&](const std::string& Text) { Status.push_back(Text); };
  Hooks.CloseStatus = [&] { ++Closed; };
  // Connect is let go only from within the wait of EditNewItem. The start thus cannot finish
  // early, and both the "starting" state after Open and the status text are certain to be seen.
  Hooks.ProcessMessages = [&] { Starting->Release(); };
  TCltOutlook::SetHooks(Hooks);
  TCltOutlook::Open();
  EXPECT_EQ(TCltOutlook::StartupState(), eOutlookStarting) << "Open returns at once";
  EXPECT_TRUE(TCltOutlook::EditNewItem("IPM.Note"));
  // The status is shown once for the whole wait, not on each step, and is closed once as well.
  EXPECT_EQ(Status, std::vector<std::string>{"Waiting for Outlook to start..."});
  EXPECT_EQ(Closed, 1);
  EXPECT_EQ(TCltOutlook::StartupState(), eOutlookStarted);
  EXPECT_EQ(Starting->FNewMails, 1) << "then the operation ran";
  TCltOutlook::WaitForOpenCompletion();  // nothing under way: returns at once
}

// An installation that knows a single registry value and the version of a single file. An empty
// Value stands for an extension that is not registered, an empty Version for a file that does not
// exist.
class TVersionInstallation : public TPlatOutlookStandIn {
 public:
  std::optional<TPlatRegValue> ReadValue(TePlatOutlookRoot Root, const std::string& Key,
                                         const std::string& Name) override {
    if (Root == porLocalMachine && Key == "Software\\Microsoft\\Exchange\\Client\\Extensions" &&
        Name == "Email Templates" && !Value.empty())
      return TPlatRegValue::String(Value);
    return std::nullopt;
  }
  bool ReadFileVersion(const std::string& FileName, TPlatFileVersion& V) override {
    // V is left untouched when the version cannot be read, so a caller must go by the result.
    if (FileName != "/opt/et/et.dll" || !Version) return false;
    V = *Version;
    return true;
  }
  std::string Value;
  std::optional<TPlatFileVersion> Version;
};

TEST_F(TCltOutlookTest, TheClientExtensionCheckFindsOldEmailTemplates) {
  struct Case {
    std::string Value;
    std::optional<TPlatFileVersion> Version;
    bool Conflict;
    const char* Why;
  } Cases[] = {
      {"", TPlatFileVersion{1, 0, 0, 0}, false, "no extension registered"},
      {"4.0;;/opt/et/et.dll;1", TPlatFileVersion{2, 0, 0, 114}, true, "2.0.0.114 conflicts"},
      {"4.0;/opt/et/et.dll", TPlatFileVersion{2, 0, 0, 115}, false, "2.0.0.115 does not"},
      {"4.0;/opt/et/et.dll", TPlatFileVersion{2, 0, 1, 0}, false, "2.0.1.0 does not"},
      {"4.0;/opt/et/et.dll", TPlatFileVersion{1, 9, 9, 9}, true, "1.9.9.9 conflicts"},
      {"4.0;/opt/et/et.dll", std::nullopt, false, "a file that is gone"},
  };
  for (const Case& C : Cases) {
    auto I = std::make_unique<TVersionInstallation>();
    I->Value = C.Value;
    I->Version = C.Version;
    TPlatOutlookInstallation::SetInstance(std::move(I));
    // The question is a plain message dialog, counted against the earlier cases: one more for a
    // conflict, none otherwise.
    size_t Before = Script.Messages().size();
    EXPECT_EQ(TCltOutlook::CheckConflictWithEmailTemplates(), C.Conflict) << C.Why;
    std::vector<TLumDialogScript::TMessageRecord> Asked = Script.Messages();
    ASSERT_EQ(Asked.size(), Before + (C.Conflict ? 1 : 0)) << C.Why;
    if (C.Conflict) {
      EXPECT_EQ(Asked.back().Request.Message.rfind("KEP Vaziz Izovuv cannot start Outlook. The problem may be", 0),
                0u)
          << Asked.back().Request.Message;
    }
  }
}

TEST_F(TCltOutlookTest, AFailedStartIsOnlyLoggedAndLeadsToTheExtensionCheck) {
  TCltOutlook::SetStartDelay(0);
  auto Owned = std::make_unique<TStartingClient>();
  TStartingClient* Starting = Owned.get();
  Starting->FFail = true;
  // Released before the client is even installed, so Connect is not held and fails as soon as it
  // is called.
  Starting->Release();
  TPlatOutlookClient::SetInstance(std::move(Owned));
  auto Installation = std::make_unique<TVersionInstallation>();
  Installation->Value = "4.0;/opt/et/et.dll";
  Installation->Version = TPlatFileVersion{2, 0, 0, 100};
  TPlatOutlookInstallation::SetInstance(std::move(Installation));
  TCltOutlook::Open();
  // The start's failure does not reach this caller: the operation waits for the start, lets the
  // extension check ask its question, and is then carried out.
  EXPECT_TRUE(TCltOutlook::EditNewItem("IPM.Note"));
  EXPECT_TRUE(Script.Exceptions().empty()) << "the start's failure is only logged";
  std::vector<TLumDialogScript::TMessageRecord> Asked = Script.Messages();
  ASSERT_EQ(Asked.size(), 1u);
  EXPECT_NE(Asked[0].Request.Message.find("older version of Email Templates"), std::string::npos);
  EXPECT_EQ(Starting->FNewMails, 1) << "the operation goes on";
  EXPECT_TRUE(TCltOutlook::EditNewItem("IPM.Note"));
  EXPECT_EQ(Script.Messages().size(), 1u) << "checked once, after the start";
}

}  // namespace
