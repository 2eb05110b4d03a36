#include "ZuC/CltTrayManager.h"

#include <mutex>
#include <set>

#include "Lum/LumException.h"
#include "Lum/LumFormat.h"
#include "Lum/LumGlobal.h"
#include "Lum/LumUtf.h"
#include "Lum/LumUtils.h"
#include "Zu/ZuCatalogId.h"
#include "Zu/ZuConfiguration.h"
#include "Zu/ZuUserKeys.h"
#include "ZuC/CltGlobal.h"
#include "ZuS/Srv/ZuEvent.h"
#include "ZuS/Srv/ZuRouter.h"
#include "ZuS/Txn/TxnSummary.h"

TCltTrayManager* TrayManager = nullptr;

inline constexpr char rsCltTrayMenuOpen[] = "&Open KEP";
inline constexpr char rsCltTrayMenuExit[] = "&Exit";
inline constexpr char rsCltTraySoundHot[] = "New Mail - Hot";
inline constexpr char rsCltTraySoundCorresp[] = "New Mail - Correspondent";
inline constexpr char rsCltTraySoundBulk[] = "New Mail - Bulk";

namespace {

// A sound is played again for a class no more important than the last one only after this
// long (two minutes, in days), so a steady trickle of mail does not ring every few seconds.
constexpr double C_SoundQuietDays = 0.001388888888888889;

// The stand-ins used without a desktop: they keep nothing and show nothing.
class TCltTraySilentIcon : public ICltTrayIcon {
 public:
  void SetHint(const std::string&) override {}
  void SetShowHint(bool) override {}
  void SetImageIndex(int) override {}
  void SetActive(bool) override {}
  void SetMenu(const std::vector<TrCltTrayMenuItem>&) override {}
  void RestoreApplication() override {}
};

class TCltTraySilentPopup : public ICltTrayPopup {
 public:
  void Show(const std::string&) override {}
  void Hide() override {}
  std::u16string GetDisplayString(const std::string& Name, const std::string&) override {
    // Escaped here as well, because FormatSenders places the result inside markup.
    return Utf8ToUtf16(EscapeHTML(Name));
  }
};

// A local static is built on first use, so services can be set before a manager exists.
TrCltTrayServices& Services() {
  static TrCltTrayServices S;
  return S;
}

TCltTrayManager::TfCltTraySummaryReader& SummaryReader() {
  static TCltTrayManager::TfCltTraySummaryReader R;
  return R;
}

// The current summary through the read session's summary read, with the names as the message
// list shows them.
bool ReadSummaryFromCatalog(const TrZuCid& MessageCid, TrCltTraySummary& Summary) {
  if (!Router || !ReadSession) return false;
  TTxnSummaryRead Txn;
  TrCltSummaryNodeData Data;
  Data.MessageId = MessageCid.MessageId;
  Txn.NodeList.push_back(nullptr);
  // The request fills Data through this pointer, so Data has to live until Process returns.
  Txn.NodeDataList.push_back(&Data);
  Router->Process(ReadSession, Txn, zuImmediateEvents);
  // Takes ownership at once, so the summary is freed on either return below.
  std::unique_ptr<TTxnDataSummary> Read(Data.Summary);
  if (!Read) return false;
  Summary.CombinedNames = std::u16string(Read->pcwCombinedNames ? Read->pcwCombinedNames : u"",
                                         Read->CombinedNamesLength);
  Summary.MailClass = Read->MailClass;
  return true;
}

bool IsSpamOrRecycled(const TTxnDataSummary& Data) {
  return Data.IsRecycled || Data.SpamType == zuSpamFolder ||
         Data.SpamType == zuSpamBlockedSender;
}

// A scheme name becomes part of a file name in the Sounds folder: one that names a path, or
// holds bytes no file name should, could make the program play (or probe) any file.
bool IsSchemeNameSafe(const std::string& Scheme) {
  if (Scheme.find('/') != std::string::npos || Scheme.find('\\') != std::string::npos ||
      Scheme.find("..") != std::string::npos)
    return false;
  // The unsigned type matters: bytes of 0x80 and above, as in UTF-8 names, would be negative in a
  // signed char and be refused as control characters.
  for (unsigned char C : Scheme)
    if (C < 0x20 || C == 0x7F) return false;
  return true;
}

// Logs a name once per process, since the same setting is read again at each sound. Control bytes
// are written as hex, a line feed as \x0a, so that the name cannot break up the log line.
void LogRefusedScheme(const std::string& Scheme) {
  static std::mutex Lock;
  static std::set<std::string> Logged;
  {
    std::lock_guard<std::mutex> Guard(Lock);
    if (!Logged.insert(Scheme).second) return;
  }
  std::string Shown;
  for (unsigned char C : Scheme)
    Shown += C < 0x20 || C == 0x7F ? Format("\\x%.2x", {int(C)}) : std::string(1, char(C));
  TLumExceptionHandler::Instance().LogText(
      Format("The sound scheme \"%0:s\" is not a plain name; no sound is played.", {Shown}));
}

}  // namespace

// Runs the handler by hand in place of a real clock; the result tells whether the timer was
// enabled, even if no handler is set.
bool TCltTrayManualTimer::Fire() {
  if (!Enabled()) return false;
  if (OnTimer) OnTimer();
  return true;
}

// A new icon factory is used by the next constructor or RedefineIcon call, pop-up and timer
// factories by the next constructor, and PlaySoundFile from the next sound on.
void TCltTrayManager::SetServices(TrCltTrayServices NewServices) {
  Services() = std::move(NewServices);
}

void TCltTrayManager::SetSummaryReader(TfCltTraySummaryReader Reader) {
  SummaryReader() = std::move(Reader);
}

TCltTrayManager::TCltTrayManager(ICltTrayOwner* Owner, const std::string& CatalogName)
    : FOwner(Owner), FCatalogName(CatalogName) {
  TrayManager = this;
  CreateIcon();
  FPopupMenu = {
      {rsCltTrayMenuOpen, true, [this] { MenuOpenClick(); }},
      {"-", false, nullptr},
      {rsCltTrayMenuExit, false, [this] { MenuExitClick(); }},
  };
  FTrayIcon->SetMenu(FPopupMenu);
  FPopupWindow = Services().CreatePopup ? Services().CreatePopup()
                                        : std::make_unique<TCltTraySilentPopup>();
  FPopupWindow->OnAnchorClick = [this](const std::string& Link) { PopupAnchorClick(Link); };
  FDelayTimer = Services().CreateTimer ? Services().CreateTimer()
                                       : std::make_unique<TCltTrayManualTimer>();
  FDelayTimer->OnTimer = [this] { DelayTimerTimer(); };
  // Needs the timer created above, because it stops it.
  InternalHideIcon();
  // This value equals no class that InternalShowIcon can choose, so the call below cannot return
  // early and really sets the plain icon.
  FIconType = cltDefault;
  InternalShowIcon();
  if (Router) {
    FNewMailEventHandle =
        Router->RegisterNewMailEventHandler([this](TZuEvent& E) { HandleNewMailEvents(E); });
    FMessageEventHandle =
        Router->RegisterMessageEventHandler([this](TZuEvent& E) { HandleMessageEvents(E); });
  }
  FEnabled = true;
}

TCltTrayManager::~TCltTrayManager() {
  // A manager constructed later may already have taken over the pointer, which must then stay.
  if (TrayManager == this) TrayManager = nullptr;
  if (Router) {
    // The handlers capture this object, so they are removed first; after that no event can start
    // the timer again.
    Router->UnregisterEventHandler(FNewMailEventHandle);
    Router->UnregisterEventHandler(FMessageEventHandle);
  }
  if (FDelayTimer) FDelayTimer->Stop();
  if (FTrayIcon) {
    try {
      FTrayIcon->SetActive(false);
    } catch (...) {
      // Leaving the notification area is best effort while closing.
    }
  }
}

void TCltTrayManager::CreateIcon() {
  FTrayIcon = Services().CreateIcon ? Services().CreateIcon()
                                    : std::make_unique<TCltTraySilentIcon>();
  // A fresh icon has no callbacks, so they are wired here for the constructor and RedefineIcon
  // alike. The menu is set by those callers.
  FTrayIcon->OnClick = [this](TeCltTrayButton Button) { TrayIconClick(Button); };
  FTrayIcon->OnRestore = [this] { OnRestore(); };
  FTrayIcon->SetHint(std::string(C_LumProductAbbreviation) + " - " + FCatalogName);
  FTrayIcon->SetShowHint(true);
}

void TCltTrayManager::RedefineIcon() {
  try {
    FTrayIcon.reset();
    CreateIcon();
    FTrayIcon->SetMenu(FPopupMenu);
  } catch (...) {
    // The icon is a convenience: a desktop that refuses it leaves the program working.
  }
}

TCltTrayList& TCltTrayManager::ListOf(TeCltNewMailClass MailClass) {
  switch (MailClass) {
    case cltNewMailHot: return FHotList;
    case cltNewMailCorresp: return FCorrespList;
    default: return FBulkList;
  }
}

// A running timer is left alone: a burst of mail leads to one update, counted from its first
// message, and steady arrivals cannot keep postponing it. The setting is in seconds and the
// interval in milliseconds, so 3 becomes 3000.
void TCltTrayManager::StartDelayTimer() {
  if (FDelayTimer->Enabled()) return;
  FDelayTimer->SetInterval(TZuConfiguration::Instance().NotifyDelaySeconds().AsInteger() * 1000);
  FDelayTimer->Tag = 0;
  FDelayTimer->Start();
}

void TCltTrayManager::HandleNewMailEvents(TZuEvent& Event) {
  if (Event.Event != zuEventNewMail) return;
  auto* NewMail = dynamic_cast<TZuNewMailEvent*>(&Event);
  if (!NewMail) return;
  const bool bHot = teZuHotOn.Contains(NewMail->HotType);
  // Tested before the summary is read, which saves a catalog read for mail that raises no alert.
  if (IsSpamOrRecycled(NewMail->Data)) return;
  TrCltTraySummary Summary;
  const bool bRead = SummaryReader() ? SummaryReader()(NewMail->MessageCid, Summary)
                                     : ReadSummaryFromCatalog(NewMail->MessageCid, Summary);
  // Without a summary there is neither a sender text nor a mail class, so the message raises no
  // alert.
  if (!bRead) return;
  TeCltNewMailClass MailClass = cltNewMailCorresp;
  // Hot wins over bulk: a bulk message marked hot goes to the hot list.
  if (bHot)
    MailClass = cltNewMailHot;
  else if (teZuMailClassBulk.Contains(Summary.MailClass))
    MailClass = cltNewMailBulk;
  TteCltNotifyType IsNew{cltNotifyIcon, cltNotifyPopup};
  // After a bulk sound (1), correspondent mail (2) is owed a sound at once, while a further bulk
  // message within the two minutes gets icon and pop-up only.
  if (MailClass > FLastSoundType || UTCNow() - FLastSoundTime > C_SoundQuietDays)
    IsNew.Include(cltNotifySound);
  ListOf(MailClass).AddMessage(Utf16ToUtf8(Summary.CombinedNames), NewMail->MessageCid.MessageId,
                               IsNew);
  StartDelayTimer();
}

void TCltTrayManager::HandleMessageEvents(TZuEvent& Event) {
  if (Event.Event != zuEventSummaryModify && Event.Event != zuEventSummaryDelete) return;
  auto* SummaryEvent = dynamic_cast<TZuSummaryEvent*>(&Event);
  if (!SummaryEvent) return;
  // A modification matters here only when it leaves the message as spam or recycled; other changes
  // keep it pending.
  if (Event.Event == zuEventSummaryModify && !IsSpamOrRecycled(SummaryEvent->Data)) return;
  const int32_t MessageId = SummaryEvent->MessageCid.MessageId;
  bool bHeld = FHotList.DeleteMessage(MessageId);
  // The deletion stands left of the "or" so that it runs even when an earlier list held the
  // message.
  bHeld = FCorrespList.DeleteMessage(MessageId) || bHeld;
  bHeld = FBulkList.DeleteMessage(MessageId) || bHeld;
  if (bHeld) StartDelayTimer();
}

void TCltTrayManager::DelayTimerTimer() {
  try {
    // Makes the timer one-shot, and lets StartDelayTimer start it again for later mail.
    FDelayTimer->Stop();
    InternalShowIcon();
    InternalShowPopup(false);
    InternalPlaySound();
    FDelayTimer->Tag = 0;
  } catch (...) {
    // A desktop that is busy (a tray being restarted) gets a few more chances before the
    // failure is only logged.
    if (FDelayTimer->Tag <= 5) {
      // Tag counts the failures in a row. It lets 0 to 5 through, so there are six retries, and
      // the seventh failure is logged and resets the count.
      ++FDelayTimer->Tag;
      FDelayTimer->Start();
    } else {
      FDelayTimer->Tag = 0;
      TLumExceptionHandler::Instance().HandleException(lumLogException, lumResultNone);
    }
  }
}

// Forgets the pending mail and any scheduled update but leaves the picture alone; a call of
// InternalShowIcon afterwards finds empty lists and sets the plain icon.
void TCltTrayManager::InternalHideIcon() {
  FHotList.Clear();
  FCorrespList.Clear();
  FBulkList.Clear();
  FDelayTimer->Stop();
  FDelayTimer->Tag = 0;
}

void TCltTrayManager::InternalShowIcon() {
  TZuConfiguration& Config = TZuConfiguration::Instance();
  TeCltNewMailClass Shown = cltNewMailNone;
  // The most important class that has both pending mail and its icon setting on wins. With hot and
  // bulk mail pending but the hot icon switched off, the bulk icon is shown.
  if (Config.NotifyIconHot().AsBoolean() && FHotList.HasMessages())
    Shown = cltNewMailHot;
  else if (Config.NotifyIconCorresp().AsBoolean() && FCorrespList.HasMessages())
    Shown = cltNewMailCorresp;
  else if (Config.NotifyIconBulk().AsBoolean() && FBulkList.HasMessages())
    Shown = cltNewMailBulk;
  if (Shown == FIconType) return;
  int Image = C_CltTrayPlainImage;
  switch (Shown) {
    case cltNewMailHot: Image = imtrNotifyHot; break;
    case cltNewMailCorresp: Image = imtrNotifyCorresp; break;
    case cltNewMailBulk: Image = imtrNotifyBulk; break;
    // Going back to the plain icon also empties the three lists and stops the timer.
    default: InternalHideIcon(); break;
  }
  FTrayIcon->SetImageIndex(Image);
  FTrayIcon->SetActive(true);
  // Recorded after the icon has accepted the change. If a call above throws, the old value stays
  // and the retry does not return early at the comparison.
  FIconType = Shown;
}

// Force skips the test for unseen messages, so a click shows the pending senders again. It does
// not override the disabled state or the settings.
void TCltTrayManager::InternalShowPopup(bool Force) {
  TZuConfiguration& Config = TZuConfiguration::Instance();
  if (!FEnabled || Config.NotifyDisablePopup().AsBoolean()) return;
  const bool bHot = Config.NotifyPopupHot().AsBoolean();
  const bool bCorresp = Config.NotifyPopupCorresp().AsBoolean();
  const bool bBulk = Config.NotifyPopupBulk().AsBoolean();
  if (!Force && !(bHot && FHotList.HasNewMessages(cltNotifyPopup)) &&
      !(bCorresp && FCorrespList.HasNewMessages(cltNotifyPopup)) &&
      !(bBulk && FBulkList.HasNewMessages(cltNotifyPopup)))
    return;
  std::vector<std::string> Lines;
  auto FormatName = [this](const std::string& Name, const std::string& CountText) {
    return FPopupWindow->GetDisplayString(Name, CountText);
  };
  if (bHot) FHotList.FormatSenders(Lines, imtrHotMail, FormatName);
  if (bCorresp) FCorrespList.FormatSenders(Lines, imtrCorrespMail, FormatName);
  if (bBulk) FBulkList.FormatSenders(Lines, imtrBulkMail, FormatName);
  // Reached on a forced call with nothing to list, or when the senders' texts are blank.
  if (Lines.empty()) {
    FPopupWindow->Hide();
    return;
  }
  std::string Text;
  // Ten lines are shown at most. With ten senders the text ends there; an eleventh line is not
  // printed but adds the "..." below.
  for (size_t I = 0; I < Lines.size() && I < 10; ++I) {
    if (I > 0) Text += "<BR>";
    Text += Lines[I];
  }
  if (Lines.size() > 10) Text += "<BR><IND x=\"16\">&nbsp;...";
  FPopupWindow->Show(Text);
  // Reset after Show, so that a failed Show is repeated by the timer's retry. Classes whose pop-up
  // is switched off are reset too, so switching it on later does not announce old mail.
  FHotList.ResetNewMessages(cltNotifyPopup);
  FCorrespList.ResetNewMessages(cltNotifyPopup);
  FBulkList.ResetNewMessages(cltNotifyPopup);
}

void TCltTrayManager::InternalPlaySound() {
  TZuConfiguration& Config = TZuConfiguration::Instance();
  if (!FEnabled || Config.NotifyDisableSounds().AsBoolean()) return;
  const bool bHot = Config.NotifySoundHot().AsBoolean();
  const bool bCorresp = Config.NotifySoundCorresp().AsBoolean();
  const bool bBulk = Config.NotifySoundBulk().AsBoolean();
  if (!(bHot && FHotList.HasNewMessages(cltNotifySound)) &&
      !(bCorresp && FCorrespList.HasNewMessages(cltNotifySound)) &&
      !(bBulk && FBulkList.HasNewMessages(cltNotifySound)))
    return;
  // New mail decides whether to ring, but pending mail decides which sound: bulk mail that is owed
  // a sound while hot mail is still pending plays the hot sound.
  TeCltNewMailClass Sound = cltNewMailNone;
  if (bHot && FHotList.HasMessages())
    Sound = cltNewMailHot;
  else if (bCorresp && FCorrespList.HasMessages())
    Sound = cltNewMailCorresp;
  else if (bBulk && FBulkList.HasMessages())
    Sound = cltNewMailBulk;
  if (Sound == cltNewMailNone) return;
  // HandleNewMailEvents compares later mail with these two values to decide whether it is owed a
  // sound.
  FLastSoundType = Sound;
  FLastSoundTime = UTCNow();
  PlaySound(Sound, Config.NotifySoundScheme().AsString());
  // Reset after playing, so that a failure in PlaySound leaves the flags for the retry.
  FHotList.ResetNewMessages(cltNotifySound);
  FCorrespList.ResetNewMessages(cltNotifySound);
  FBulkList.ResetNewMessages(cltNotifySound);
}

// An empty result means no sound. For hot mail a scheme "Soft Bell" gives "Soft_Bell_Hot.wav" in
// the Sounds folder; "Custom", in exactly this spelling, takes the file from the user's keys
// instead.
std::string TCltTrayManager::SoundFileName(TeCltNewMailClass MailClass,
                                           const std::string& Scheme) {
  if (Scheme == "Custom") {
    const char* Label = MailClass == cltNewMailHot       ? "KEP_NewMailHot"
                        : MailClass == cltNewMailCorresp ? "KEP_NewMailCorresp"
                                                         : "KEP_NewMailBulk";
    return TZuUserKeys::Instance().GetSoundFilename(Label);
  }
  if (!IsSchemeNameSafe(Scheme)) {
    LogRefusedScheme(Scheme);
    return {};
  }
  std::string Name = Scheme;
  for (char& C : Name)
    if (C == ' ') C = '_';
  const char* Suffix = MailClass == cltNewMailHot       ? "_Hot.wav"
                       : MailClass == cltNewMailCorresp ? "_Corresp.wav"
                                                        : "_Bulk.wav";
  return ApplicationPath() + "/Sounds/" + Name + Suffix;
}

void TCltTrayManager::PlaySound(TeCltNewMailClass MailClass, const std::string& Scheme) {
  const std::string FileName = SoundFileName(MailClass, Scheme);
  if (FileName.empty()) return;
  if (Services().PlaySoundFile) Services().PlaySoundFile(FileName);
}

// The labels have to match those SoundFileName looks up for the "Custom" scheme.
void TCltTrayManager::InitializeRegistryForCustomSounds() {
  TZuUserKeys& Keys = TZuUserKeys::Instance();
  Keys.InitializeSoundEntries("KEP_NewMailHot", rsCltTraySoundHot);
  Keys.InitializeSoundEntries("KEP_NewMailCorresp", rsCltTraySoundCorresp);
  Keys.InitializeSoundEntries("KEP_NewMailBulk", rsCltTraySoundBulk);
}

// Switching off drops the pending mail, and the lists must be emptied before the icon is chosen.
// The flag itself holds back pop-ups and sounds; while it is off, new mail is still collected and
// the icon still follows it.
void TCltTrayManager::SetEnabled(bool Enabled) {
  if (!Enabled) {
    InternalHideIcon();
    InternalShowIcon();
    FPopupWindow->Hide();
  }
  FEnabled = Enabled;
}

// Accepts null, so a caller can pass TrayManager without testing it.
void TCltTrayManager::MailRead(TCltTrayManager* Manager) {
  if (Manager) Manager->MailRead();
}

void TCltTrayManager::MailRead() {
  InternalHideIcon();
  try {
    InternalShowIcon();
  } catch (...) {
    RedefineIcon();
    try {
      // The rebuilt icon has no picture yet, so the remembered type is made invalid to force
      // InternalShowIcon to set one.
      FIconType = cltDefault;
      InternalShowIcon();
    } catch (...) {
      // A second failure leaves the old icon; the next alert tries again.
    }
  }
  FPopupWindow->Hide();
}

void TCltTrayManager::AppToTraybar() {
  if (FOwner) FOwner->MinimizeToTray();
}

void TCltTrayManager::PopupAnchorClick(const std::string& Link) {
  if (Link == "close") {
    // "close" counts as having seen the mail and clears it, whereas "timer" only hides the window,
    // so a click on the icon can bring the same senders back.
    MailRead();
  } else if (Link == "timer") {
    FPopupWindow->Hide();
  } else {
    int32_t MessageId = 0;
    try {
      // Reads the id that FormatSenders wrote into the link; stoll throws on text without a
      // leading number or out of range, and such links are ignored.
      MessageId = static_cast<int32_t>(std::stoll(Link));
    } catch (...) {
      return;  // not a link of ours
    }
    const TrZuCid Cid = BuildCid(zuMessageCid, 0, {0, MessageId, 0});
    // The window is restored first, so the jump happens in a visible application.
    FTrayIcon->RestoreApplication();
    if (FOwner) FOwner->JumpToSendersFolder(Cid);
  }
}

void TCltTrayManager::TrayIconClick(TeCltTrayButton Button) {
  // Forced, because the user asks for the list even when nothing in it is new.
  if (Button == cltTrayLeft) InternalShowPopup(true);
}

void TCltTrayManager::MenuOpenClick() { FTrayIcon->RestoreApplication(); }

void TCltTrayManager::MenuExitClick() {
  if (FOwner) FOwner->Close();
}
