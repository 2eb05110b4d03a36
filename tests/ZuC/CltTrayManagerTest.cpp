/*
 * The tests drive TCltTrayManager through doubles for its icon, pop-up, timer and sound player,
 * and read the outcome from a TTrayRecord that the fixture owns. The first fixture hands new-mail
 * and summary events straight to the manager's handlers and answers summary lookups from a map.
 * The second files rows in a catalog and lets the router deliver the events. Alerts wait for a
 * delay, so a test sends its events, fires the manual timer and then checks the record. Services
 * must be set before the manager is built and cleared after it is destroyed.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "Lum/LumUtf.h"
#include "Lum/LumUtils.h"
#include "Platform/PlatRegistry.h"
#include "Zu/ZuConfiguration.h"
#include "Zu/ZuUserKeys.h"
#include "ZuC/CltTrayManager.h"
#include "ZuS/Srv/ZuEvent.h"
#include "Zu/ZuCatalogId.h"
#include "tests/Support/KfTestEnv.h"
#include "tests/ZuC/CltTestSupport.h"

namespace {

// Sets an option as the options dialog does: the value is written, then read back.
void SetOption(TLumRegIniEntry& Entry, bool Value) {
  Entry.SetAsBoolean(Value);
  Entry.Write();
}

// What the doubles saw, shared by the test and the doubles the manager owns.
struct TTrayRecord {
  // This is a history, not the current state, so a test can compare the whole vector to prove that
  // the icon did not change even briefly. A change that raised is missing from it.
  std::vector<int> Images;  // every image given to the icon
  bool Active = false;
  std::string Hint;
  std::vector<std::string> MenuCaptions;
  int Restores = 0;
  std::vector<std::string> PopupTexts;  // every text shown
  bool PopupVisible = false;
  std::vector<std::string> Sounds;
  int FailIconCalls = 0;  // the next so many image changes raise
};

// Writes into a record it does not own, because the manager destroys its icon and the tests still
// read the result afterwards.
class TRecordingIcon : public ICltTrayIcon {
 public:
  explicit TRecordingIcon(TTrayRecord& R) : FR(R) {}
  void SetHint(const std::string& Hint) override { FR.Hint = Hint; }
  void SetShowHint(bool) override {}
  void SetImageIndex(int Index) override {
    // The check comes before the push, so a failed change leaves no entry in Images. With a count
    // of 1 the first call raises and the second one is recorded.
    if (FR.FailIconCalls > 0) {
      --FR.FailIconCalls;
      throw std::runtime_error("tray busy");
    }
    FR.Images.push_back(Index);
  }
  void SetActive(bool Active) override { FR.Active = Active; }
  void SetMenu(const std::vector<TrCltTrayMenuItem>& Items) override {
    // Clearing first keeps just the latest menu, so setting the menu again does not add up
    // captions.
    FR.MenuCaptions.clear();
    for (const auto& I : Items) FR.MenuCaptions.push_back(I.Caption);
  }
  void RestoreApplication() override { ++FR.Restores; }
  TTrayRecord& FR;
};

// Keeps every text shown but just the current visibility, so hiding the pop-up does not erase what
// it displayed.
class TRecordingPopup : public ICltTrayPopup {
 public:
  explicit TRecordingPopup(TTrayRecord& R) : FR(R) {}
  void Show(const std::string& Html) override {
    FR.PopupTexts.push_back(Html);
    FR.PopupVisible = true;
  }
  void Hide() override { FR.PopupVisible = false; }
  // Returns the name escaped but otherwise unaltered, so the expected lines can contain plain
  // sender names. The second argument plays no part.
  std::u16string GetDisplayString(const std::string& Name, const std::string&) override {
    return Utf8ToUtf16(EscapeHTML(Name));
  }
  TTrayRecord& FR;
};

// Stands in for the main window and counts the requests. Of a jump it keeps the message id alone,
// which is enough to compare with the link that was clicked.
struct TOwner : ICltTrayOwner {
  void Close() override { ++Closes; }
  void MinimizeToTray() override { ++Minimizes; }
  void JumpToSendersFolder(const TrZuCid& Cid) override { Jumps.push_back(Cid.MessageId); }
  int Closes = 0, Minimizes = 0;
  std::vector<int32_t> Jumps;
};

// The clock counts in days, so a test moves it by one minute with 60.0 / 86400. It is a global
// shared by the tests, which is why SetUp puts it back to 45000.
double GNow = 45000.0;
double TestNow() { return GNow; }

class TCltTrayManagerTest : public testing::Test {
 protected:
  void SetUp() override {
    // The singletons go before the config directory changes, and the registry cache after it, so
    // that options come from the new empty directory and not from an earlier test.
    TZuConfiguration::FreeInstance();
    TZuUserKeys::FreeInstance();
    const char* Old = std::getenv("XDG_CONFIG_HOME");
    // An unset variable is kept as an empty string, which the XDG base directory rules treat like
    // an unset one.
    FOldConfigHome = Old ? Old : "";
    setenv("XDG_CONFIG_HOME", KfTestEnv::MakeTempDir("tray-config").c_str(), 1);
    TPlatRegistry::ResetCache();
    GNow = 45000.0;
    SetUTCNowFunc(&TestNow);
    TrCltTrayServices S;
    S.CreateIcon = [this] { return std::make_unique<TRecordingIcon>(FR); };
    S.CreatePopup = [this] { return std::make_unique<TRecordingPopup>(FR); };
    S.CreateTimer = [this] {
      // The manager takes ownership of the timer while the fixture keeps a bare pointer to fire
      // it. That pointer is null until the manager exists and dangles once the manager is gone, so
      // Delay() may be called only in between.
      auto T = std::make_unique<TCltTrayManualTimer>();
      FTimer = T.get();
      return T;
    };
    S.PlaySoundFile = [this](const std::string& F) { FR.Sounds.push_back(F); };
    TCltTrayManager::SetServices(S);
    TCltTrayManager::SetSummaryReader([this](const TrZuCid& Cid, TrCltTraySummary& Out) {
      // An id that was not announced through Message() gives false, which is how a test plays a
      // message whose summary cannot be read.
      auto It = FSummaries.find(Cid.MessageId);
      if (It == FSummaries.end()) return false;
      Out = It->second;
      return true;
    });
    // Everything visible, as a user who switched the alerts on has it.
    TZuConfiguration& C = TZuConfiguration::Instance();
    for (TLumRegIniEntry* E : {&C.NotifyIconHot(), &C.NotifyIconCorresp(), &C.NotifyIconBulk()})
      SetOption(*E, true);
    SetOption(C.NotifyDisablePopup(), false);
    SetOption(C.NotifyDisableSounds(), false);
  }
  void TearDown() override {
    // The manager goes first, while the services, the summary reader and the test clock it was
    // built with are still in place.
    FManager.reset();
    TCltTrayManager::SetServices({});
    TCltTrayManager::SetSummaryReader(nullptr);
    SetUTCNowFunc(nullptr);
    TZuConfiguration::FreeInstance();
    TZuUserKeys::FreeInstance();
    setenv("XDG_CONFIG_HOME", FOldConfigHome.c_str(), 1);
    TPlatRegistry::ResetCache();
  }

  // Builds the manager on first use, so a test can still change options or the config directory
  // before its constructor runs. Several tests depend on this.
  TCltTrayManager& Manager() {
    if (!FManager) FManager = std::make_unique<TCltTrayManager>(&FOwner, "Work");
    return *FManager;
  }
  // Registers what the summary reader will answer for this id. A second call with the same id
  // replaces the first answer.
  void Message(int32_t Id, const std::u16string& Sender, TeZuMailClass Class = zuMailClassCorresp) {
    FSummaries[Id] = TrCltTraySummary{Sender, Class};
  }
  // Calls the handler directly, without a router, and creates the manager if this is its first
  // use, which also sets FTimer.
  void NewMail(int32_t Id, TeZuHotType Hot = zuNotHot, bool bRecycled = false) {
    TZuNewMailEvent E;
    E.MessageCid = BuildCid(zuMessageCid, 0, {0, Id, 0});
    E.HotType = Hot;
    E.Data.IsRecycled = bRecycled;
    Manager().HandleNewMailEvents(E);
  }
  // The default spam type makes a modify event a plain change; passing zuSpamFolder turns it into
  // a move to the spam folder.
  void SummaryEvent(TeZuEvent Kind, int32_t Id, TeZuSpamType Spam = zuNotSpam) {
    TZuSummaryEvent E(Kind);
    E.MessageCid = BuildCid(zuMessageCid, 0, {0, Id, 0});
    E.Data.SpamType = Spam;
    Manager().HandleMessageEvents(E);
  }
  // The delay passing: the timer fires once.
  bool Delay() { return FTimer->Fire(); }

  // Declared before the manager, so it is destroyed after it; the doubles hold references to this
  // record for as long as they live.
  TTrayRecord FR;
  TOwner FOwner;
  TCltTrayManualTimer* FTimer = nullptr;
  std::map<int32_t, TrCltTraySummary> FSummaries;
  std::unique_ptr<TCltTrayManager> FManager;
  std::string FOldConfigHome;
};

// Builds the markup expected for one sender. Count includes its leading space, so " (2)" yields a
// line ending in "</A> (2)", and a single message passes an empty string.
std::string Line(int Image, int32_t Id, const std::string& Name, const std::string& Count) {
  return "<IMG src=\"idx:" + std::to_string(Image) + "\" align=\"middle\">&nbsp;<A href=\"" +
         std::to_string(Id) + "\">" + Name + "</A>" + Count;
}

}  // namespace

TEST_F(TCltTrayManagerTest, StartsWithThePlainIconHintAndMenu) {
  Manager();
  // The constructor publishes the manager in the global TrayManager and the destructor sets it
  // back to null, as the check after the reset shows.
  EXPECT_EQ(TrayManager, FManager.get());
  EXPECT_EQ(FR.Images, std::vector<int>{C_CltTrayPlainImage});
  EXPECT_TRUE(FR.Active);
  EXPECT_EQ(FR.Hint, "KEP Vazo - Work");
  EXPECT_EQ(FR.MenuCaptions, (std::vector<std::string>{"&Open KEP", "-", "&Exit"}));
  FManager.reset();
  EXPECT_EQ(TrayManager, nullptr);
  EXPECT_FALSE(FR.Active) << "the icon leaves the notification area with the manager";
}

TEST_F(TCltTrayManagerTest, TwoMessagesOfOneSenderGiveOneLineWithTheCountAfterTheDelay) {
  Message(11, u"Ann Smith");
  Message(12, u"ann smith");  // the same sender, told apart only by case
  NewMail(11);
  NewMail(12);
  EXPECT_TRUE(FR.PopupTexts.empty()) << "nothing before the delay";
  EXPECT_EQ(FTimer->Interval(), 2000);
  ASSERT_TRUE(Delay());
  EXPECT_FALSE(FTimer->Enabled());
  ASSERT_EQ(FR.PopupTexts.size(), 1u);
  // Messages 11 and 12 merge into one line that takes its spelling from the first, its link from
  // the second, and a count of 2.
  EXPECT_EQ(FR.PopupTexts[0], Line(imtrCorrespMail, 12, "Ann Smith", " (2)"))
      << "one line, linked to the later message";
  EXPECT_EQ(FR.Images.back(), imtrNotifyCorresp);
  ASSERT_EQ(FR.Sounds.size(), 1u);
  EXPECT_EQ(FR.Sounds[0], ApplicationPath() + "/Sounds/Bells_Corresp.wav");
}

TEST_F(TCltTrayManagerTest, ADeleteBeforeTheDelayLeavesThePlainIcon) {
  Message(21, u"Bob");
  NewMail(21);
  SummaryEvent(zuEventSummaryDelete, 21);
  ASSERT_TRUE(Delay());
  // Comparing the whole history, not just the last image, also catches an icon that changed and
  // then went back.
  EXPECT_EQ(FR.Images, std::vector<int>{C_CltTrayPlainImage}) << "never left the plain icon";
  EXPECT_TRUE(FR.PopupTexts.empty());
  EXPECT_TRUE(FR.Sounds.empty());
}

TEST_F(TCltTrayManagerTest, SkipsRecycledSpamAndUnreadableMessagesAndSortsByClass) {
  Message(31, u"Hot Harry");
  Message(32, u"Bulk Betty", zuMailClassBulk);
  Message(33, u"Recycled Rita");
  // The summary of this message has the correspondence class, yet it is listed as hot: the hot
  // type of the event outranks the mail class, and the dormant kind counts too.
  NewMail(31, zuHotDormant);
  NewMail(32);
  NewMail(33, zuNotHot, true);  // recycled when filed
  NewMail(34);                  // no summary to read
  ASSERT_TRUE(Delay());
  ASSERT_EQ(FR.PopupTexts.size(), 1u);
  // Messages 33 and 34 add no line. The other two share one pop-up, hot before bulk, although each
  // has its own icon and sender.
  EXPECT_EQ(FR.PopupTexts[0], Line(imtrHotMail, 31, "Hot Harry", "") + "<BR>" +
                                  Line(imtrBulkMail, 32, "Bulk Betty", ""));
  EXPECT_EQ(FR.Images.back(), imtrNotifyHot);
  EXPECT_EQ(FR.Sounds.back(), ApplicationPath() + "/Sounds/Bells_Hot.wav");

  // A message moved to the spam folder leaves the lists; a plain change does not.
  SummaryEvent(zuEventSummaryModify, 32);
  EXPECT_FALSE(FTimer->Enabled());
  // Losing a message starts the delay again, because the icon has to be worked out anew. With 31
  // gone only the bulk message 32 remains.
  SummaryEvent(zuEventSummaryModify, 31, zuSpamFolder);
  EXPECT_TRUE(FTimer->Enabled());
  ASSERT_TRUE(Delay());
  EXPECT_EQ(FR.Images.back(), imtrNotifyBulk);
}

TEST_F(TCltTrayManagerTest, SoundsRestForTwoMinutesUnlessAMoreImportantClassArrives) {
  Message(41, u"Ann");
  Message(42, u"Ann");
  Message(43, u"Hot Harry");
  Message(44, u"Bob", zuMailClassBulk);
  NewMail(41);
  Delay();
  ASSERT_EQ(FR.Sounds.size(), 1u);
  // The first ring was 60 seconds ago, inside the two minutes, so the second message of the same
  // class stays silent.
  GNow += 60.0 / 86400;  // a minute later: same class, quiet
  NewMail(42);
  Delay();
  EXPECT_EQ(FR.Sounds.size(), 1u);
  EXPECT_EQ(FR.PopupTexts.size(), 2u) << "the pop-up still comes";
  NewMail(43, zuHot);  // more important: rings
  Delay();
  ASSERT_EQ(FR.Sounds.size(), 2u);
  EXPECT_NE(FR.Sounds[1].find("_Hot.wav"), std::string::npos);
  // The hot ring started a new quiet time, and 121 seconds is just past its 120.
  GNow += 121.0 / 86400;  // the quiet time is over; the hot message is still pending
  NewMail(44);
  Delay();
  // The message that just came is bulk, but the sound follows the most important class still
  // pending, which is the hot message 43.
  ASSERT_EQ(FR.Sounds.size(), 3u);
  EXPECT_NE(FR.Sounds[2].find("_Hot.wav"), std::string::npos)
      << "the most important pending class sounds";
}

TEST_F(TCltTrayManagerTest, ElevenSendersShowTenLinesAndTheEllipsis) {
  for (int32_t I = 1; I <= 11; ++I) {
    Message(100 + I, u"Sender " + Utf8ToUtf16(std::to_string(I)));
    NewMail(100 + I);
  }
  Delay();
  ASSERT_EQ(FR.PopupTexts.size(), 1u);
  const std::string& T = FR.PopupTexts[0];
  const std::string Ellipsis = "<BR><IND x=\"16\">&nbsp;...";
  // The size is compared first, since subtracting from a shorter text would wrap around the
  // unsigned value.
  EXPECT_TRUE(T.size() > Ellipsis.size() && T.compare(T.size() - Ellipsis.size(), std::string::npos, Ellipsis) == 0) << T;
  size_t Links = 0;
  for (size_t P = T.find("<A href"); P != std::string::npos; P = T.find("<A href", P + 1)) ++Links;
  EXPECT_EQ(Links, 10u);
  // Ids run from 101 to 111, newest first, so the ten lines are Sender 11 down to Sender 2.
  EXPECT_EQ(T.find(Line(imtrCorrespMail, 111, "Sender 11", "")), 0u) << "latest sender first";
  // The angle brackets are needed: a bare "Sender 1" would also match Sender 10 and Sender 11.
  EXPECT_EQ(T.find(">Sender 1<"), std::string::npos) << "the first sender is cut";
}

TEST_F(TCltTrayManagerTest, DeletingTheLastHotMessageWithCorrespIconOffForgetsEverything) {
  // With this option off, message 52 is listed but cannot hold an icon of its own, so once the hot
  // message is deleted the icon falls back to plain.
  SetOption(TZuConfiguration::Instance().NotifyIconCorresp(), false);
  Message(51, u"Hot Harry");
  Message(52, u"Ann");
  NewMail(51, zuHot);
  NewMail(52);
  Delay();
  EXPECT_EQ(FR.Images.back(), imtrNotifyHot);
  SummaryEvent(zuEventSummaryDelete, 51);
  Delay();
  EXPECT_EQ(FR.Images.back(), C_CltTrayPlainImage);
  EXPECT_FALSE(Manager().FCorrespList.HasMessages()) << "the plain icon clears all lists";
}

TEST_F(TCltTrayManagerTest, LinksMenuAndMailRead) {
  Message(61, u"Ann");
  NewMail(61);
  Delay();
  EXPECT_TRUE(FR.PopupVisible);
  // The "timer" and "close" links both hide the pop-up, but only "close" also empties the lists
  // and restores the plain icon, as the checks further down show.
  Manager().PopupAnchorClick("timer");
  EXPECT_FALSE(FR.PopupVisible);
  EXPECT_TRUE(Manager().FCorrespList.HasMessages()) << "the time-out forgets nothing";
  Manager().TrayIconClick(cltTrayLeft);
  EXPECT_TRUE(FR.PopupVisible) << "a click shows the pop-up again, forced";
  // A numeric link is a message id: the application is brought back and the owner is asked to jump
  // to that message.
  Manager().PopupAnchorClick("61");
  EXPECT_EQ(FR.Restores, 1);
  EXPECT_EQ(FOwner.Jumps, std::vector<int32_t>{61});
  Manager().PopupAnchorClick("close");
  EXPECT_FALSE(FR.PopupVisible);
  EXPECT_FALSE(Manager().FCorrespList.HasMessages());
  EXPECT_EQ(FR.Images.back(), C_CltTrayPlainImage);
  Manager().PopupAnchorClick("javascript:evil");  // not ours: ignored
  EXPECT_EQ(FR.Restores, 1);
  Manager().MenuExitClick();
  Manager().AppToTraybar();
  EXPECT_EQ(FOwner.Closes, 1);
  EXPECT_EQ(FOwner.Minimizes, 1);
  TCltTrayManager::MailRead(nullptr);  // no manager: nothing
}

TEST_F(TCltTrayManagerTest, AFailingAlertIsRetriedSixTimesThenLogged) {
  Message(71, u"Ann");
  NewMail(71);
  // Set after NewMail has built the manager, so its first icon is not affected. The count is far
  // above what the retries use, so every attempt fails.
  FR.FailIconCalls = 100;
  int Fires = 0;
  while (Delay()) ++Fires;
  // One first attempt and six retries make seven. The loop ends because the timer is no longer
  // running after the last one.
  EXPECT_EQ(Fires, 7) << "tried seven times in all";
  EXPECT_EQ(FTimer->Tag, 0);
  FR.FailIconCalls = 1;  // MailRead recreates the icon once when showing it fails
  Manager().MailRead();
  EXPECT_EQ(FR.Images.back(), C_CltTrayPlainImage);
}

TEST_F(TCltTrayManagerTest, DefaultsShowNothingButThePlainIcon) {
  // Undoes the options that SetUp switched on by moving to another empty config directory. This
  // must come before the first NewMail, which builds the manager.
  TZuConfiguration::FreeInstance();
  setenv("XDG_CONFIG_HOME", KfTestEnv::MakeTempDir("tray-defaults").c_str(), 1);
  TPlatRegistry::ResetCache();
  Message(81, u"Ann");
  NewMail(81, zuHot);
  Delay();
  EXPECT_EQ(FR.Images, std::vector<int>{C_CltTrayPlainImage});
  EXPECT_TRUE(FR.PopupTexts.empty());
  EXPECT_TRUE(FR.Sounds.empty());
}

TEST_F(TCltTrayManagerTest, DisabledAlertsForgetAndStayQuiet) {
  Message(91, u"Ann");
  NewMail(91);
  // Disabling stops the delay already running for the first message, and the event sent afterwards
  // must not start it again.
  Manager().SetEnabled(false);
  EXPECT_FALSE(FTimer->Enabled());
  NewMail(91);
  Delay();
  EXPECT_TRUE(FR.PopupTexts.empty());
  EXPECT_TRUE(FR.Sounds.empty());
}

TEST_F(TCltTrayManagerTest, SoundSchemesMapToFilesOfTheSoundsFolderOnly) {
  const std::string Sounds = ApplicationPath() + "/Sounds/";
  struct Case {
    std::string Scheme;
    TeCltNewMailClass Class;
    std::string Want;  // empty: refused
  };
  // A space in a scheme becomes an underscore, letter case is kept, and the class "none" shares
  // the bulk file. Separators, double dots and control characters are refused with an empty name.
  // The embedded null needs an explicit length of 6, or the string would end after "Bel".
  const Case Cases[] = {
      {"Bells", cltNewMailHot, Sounds + "Bells_Hot.wav"},
      {"Custom Sounds", cltNewMailHot, Sounds + "Custom_Sounds_Hot.wav"},
      {"custom", cltNewMailCorresp, Sounds + "custom_Corresp.wav"},
      {"Bells", cltNewMailNone, Sounds + "Bells_Bulk.wav"},
      {"../../etc/x", cltNewMailHot, ""},
      {"a/b", cltNewMailHot, ""},
      {"a\\b", cltNewMailHot, ""},
      {"..", cltNewMailBulk, ""},
      {"Be..lls", cltNewMailBulk, ""},
      {std::string("Bel\0ls", 6), cltNewMailHot, ""},
      {"Bel\nls", cltNewMailHot, ""},
      {"Bel\x7Fls", cltNewMailHot, ""},
  };
  for (const Case& C : Cases) {
    EXPECT_EQ(TCltTrayManager::SoundFileName(C.Class, C.Scheme), C.Want) << C.Scheme;
    // Emptied for each case, so the count below is 0 or 1 for that scheme alone.
    FR.Sounds.clear();
    Manager().PlaySound(C.Class, C.Scheme);
    EXPECT_EQ(FR.Sounds.size(), C.Want.empty() ? 0u : 1u) << C.Scheme;
  }
}

TEST_F(TCltTrayManagerTest, CustomSchemePlaysTheUsersSoundOfTheEvent) {
  TCltTrayManager::InitializeRegistryForCustomSounds();
  EXPECT_EQ(TCltTrayManager::SoundFileName(cltNewMailHot, "Custom"), "");
  Manager().PlaySound(cltNewMailHot, "Custom");
  EXPECT_TRUE(FR.Sounds.empty()) << "no file chosen: nothing to play";
}

namespace {

// The manager on a real catalog: new-mail events come from a request through the router. The
// sender is what the message list would show; the name folders that make it are not built
// here, so the test gives it.
class TCltTrayCatalogTest : public TCltCatalogTest {
 protected:
  void SetUp() override {
    TCltCatalogTest::SetUp();
    // Icon and sound services are left unset here, since this fixture checks just the pop-up and
    // the timer.
    TrCltTrayServices S;
    S.CreatePopup = [this] { return std::make_unique<TRecordingPopup>(FR); };
    S.CreateTimer = [this] {
      auto T = std::make_unique<TCltTrayManualTimer>();
      FTimer = T.get();
      return T;
    };
    TCltTrayManager::SetServices(S);
    // The events are delivered while the filing request runs, so the sender is set first.
    TCltTrayManager::SetSummaryReader([this](const TrZuCid&, TrCltTraySummary& Out) {
      Out.CombinedNames = FSender;
      Out.MailClass = zuMailClassCorresp;
      return true;
    });
    SetOption(TZuConfiguration::Instance().NotifyDisablePopup(), false);
  }
  void TearDown() override {
    FManager.reset();
    TCltTrayManager::SetServices({});
    TCltTrayManager::SetSummaryReader(nullptr);
    // This fixture does not redirect the config directory itself, so the option it changed is
    // written back.
    SetOption(TZuConfiguration::Instance().NotifyDisablePopup(), true);
    TCltCatalogTest::TearDown();
  }
  // Files a message from the sender as the synchronisation does: the row, then the event.
  int32_t File(const std::u16string& Sender) {
    FSender = Sender;
    int32_t Id = 0;
    Run([&](TDbTables& T, TSrvSession*) {
      TDbDataSummary S;
      S.HasVData = true;
      S.ItemType = mdoItemMessage;
      S.Direction = mdoDirectionReceive;
      S.MailClass = zuMailClassCorresp;
      S.ReceiveDateTime = S.CreateDateTime = UTCNow();
      S.Subject = u"Hello";
      S.CombinedNames = Sender;
      T.Summary->Add(S, dbSummaryPrimaryKey);
      T.Summary->CheckResult();
      // The id may still be 0 after the insert; it is then taken from the last inserted row,
      // because the event below must carry the real id.
      if (S.MessageId == 0) S.MessageId = T.Summary->GetLastInsertRowId();
      if (ZuEventQueueActive(T.EventQueue)) T.EventQueue->QueueNewMailEvent(S, zuNotHot);
      Id = S.MessageId;
    });
    return Id;
  }
  TTrayRecord FR;
  TCltTrayManualTimer* FTimer = nullptr;
  std::unique_ptr<TCltTrayManager> FManager;
  std::u16string FSender;
};

}  // namespace

TEST_F(TCltTrayCatalogTest, NewMailFromTheRouterReachesThePopupAfterTheDelay) {
  // Other parts may already be registered with the router, so the test compares against this
  // starting count and not a fixed number.
  const size_t Before = Router->RegistrationCount();
  FManager = std::make_unique<TCltTrayManager>(nullptr, "Catalog");
  EXPECT_EQ(Router->RegistrationCount(), Before + 2);
  const int32_t First = File(u"Ann");
  const int32_t Second = File(u"Ann");
  ASSERT_TRUE(FTimer->Enabled()) << "the events arrived";
  ASSERT_TRUE(FTimer->Fire());
  ASSERT_EQ(FR.PopupTexts.size(), 1u);
  EXPECT_NE(FR.PopupTexts[0].find("href=\"" + std::to_string(Second) + "\""), std::string::npos)
      << FR.PopupTexts[0];
  EXPECT_NE(FR.PopupTexts[0].find(" (2)"), std::string::npos) << FR.PopupTexts[0];
  EXPECT_NE(First, Second);
  // Destroyed here and not in TearDown, so the test can see that both registrations are given
  // back.
  FManager.reset();
  EXPECT_EQ(Router->RegistrationCount(), Before);
}
