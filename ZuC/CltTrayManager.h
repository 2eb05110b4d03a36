#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Zu/ZuGlobal.h"
#include "ZuC/CltTrayList.h"

class TZuEvent;
struct TZuEventRegistration;

// New-mail alerts. While a catalog is open the alert manager listens to the catalog's new-mail
// and message events, keeps the new messages by class and sender, and after a short delay that
// lets a burst settle changes the notification-area icon, shows the pop-up listing the senders
// and plays the class's sound, each as the Notify options say.
//
// The engine holds no Qt: the icon, the pop-up, the delay timer and the sound player are the
// interfaces below, made by the factories the user interface registers (SetServices). Without
// them (engine tests, no desktop) the icon and pop-up are silent stand-ins, the timer is a
// manual one that fires when told (Fire), and no sound is played. Everything runs on the main
// thread.

// The images of the tray image list.
enum TeActImagesTray : uint8_t {
  imtrNotifyBulk = 0,
  imtrNotifyCorresp = 1,
  imtrNotifyHot = 2,
  imtrClose = 3,
  imtrBulkMail = 4,
  imtrCorrespMail = 5,
  imtrHotMail = 6,
};
// The image shown while no alert is pending.
inline constexpr int C_CltTrayPlainImage = 8;

enum TeCltTrayButton : uint8_t { cltTrayLeft, cltTrayRight, cltTrayMiddle };

struct TrCltTrayMenuItem {
  std::string Caption;  // "-" is a separator
  bool Default = false;
  std::function<void()> OnClick;
};

// The notification-area icon.
class ICltTrayIcon {
 public:
  virtual ~ICltTrayIcon() = default;
  virtual void SetHint(const std::string& Hint) = 0;
  virtual void SetShowHint(bool Show) = 0;
  // Shows the image of the tray image list.
  virtual void SetImageIndex(int ImageIndex) = 0;
  // Puts the icon into the notification area, or takes it out.
  virtual void SetActive(bool Active) = 0;
  virtual void SetMenu(const std::vector<TrCltTrayMenuItem>& Items) = 0;
  // Brings the program back to the front.
  virtual void RestoreApplication() = 0;

  std::function<void(TeCltTrayButton Button)> OnClick;
  std::function<void()> OnRestore;
};

// The pop-up listing the senders.
class ICltTrayPopup {
 public:
  virtual ~ICltTrayPopup() = default;
  // Shows the HTML lines (separated by "<BR>").
  virtual void Show(const std::string& Html) = 0;
  virtual void Hide() = 0;
  // The sender's name shortened to fit one line beside the count text, HTML-escaped.
  virtual std::u16string GetDisplayString(const std::string& Name,
                                          const std::string& CountText) = 0;

  // A link text: a message id, "close" or "timer".
  std::function<void(const std::string& Link)> OnAnchorClick;
};

// A repeating timer of the main thread.
class ICltTrayTimer {
 public:
  virtual ~ICltTrayTimer() = default;
  virtual void SetInterval(int Milliseconds) = 0;
  virtual int Interval() const = 0;
  virtual void Start() = 0;
  virtual void Stop() = 0;
  virtual bool Enabled() const = 0;

  int32_t Tag = 0;
  std::function<void()> OnTimer;
};

// A timer that fires only when told: the engine's timer without an event loop, and the way
// tests step through the delay without waiting.
class TCltTrayManualTimer : public ICltTrayTimer {
 public:
  void SetInterval(int Milliseconds) override { FInterval = Milliseconds; }
  int Interval() const override { return FInterval; }
  void Start() override { FEnabled = true; }
  void Stop() override { FEnabled = false; }
  bool Enabled() const override { return FEnabled; }
  // Calls OnTimer when the timer runs; whether it did.
  bool Fire();

 private:
  int FInterval = 1000;
  bool FEnabled = false;
};

// What the manager asks of the main form.
class ICltTrayOwner {
 public:
  virtual ~ICltTrayOwner() = default;
  // Closes the main form, which ends the program through its normal close.
  virtual void Close() = 0;
  // Minimises the application window, then hides it.
  virtual void MinimizeToTray() = 0;
  // Lets the active message list jump to the sender's folder of the message.
  virtual void JumpToSendersFolder(const TrZuCid& MessageCid) = 0;
};

// What the manager reads of a message's current summary.
struct TrCltTraySummary {
  std::u16string CombinedNames;
  TeZuMailClass MailClass = zuMailClassUnknown;
};

struct TrCltTrayServices {
  std::function<std::unique_ptr<ICltTrayIcon>()> CreateIcon;
  std::function<std::unique_ptr<ICltTrayPopup>()> CreatePopup;
  std::function<std::unique_ptr<ICltTrayTimer>()> CreateTimer;
  // Plays a wave file without waiting for it.
  std::function<void(const std::string& FileName)> PlaySoundFile;
};

class TCltTrayManager {
 public:
  // Builds icon, menu, pop-up, lists and timer, shows the plain icon and registers the two
  // event handlers with the router (when there is one). Owner may be null.
  TCltTrayManager(ICltTrayOwner* Owner, const std::string& CatalogName);
  // Clears TrayManager, unregisters the handlers and frees everything; the icon leaves the
  // notification area.
  ~TCltTrayManager();
  TCltTrayManager(const TCltTrayManager&) = delete;
  TCltTrayManager& operator=(const TCltTrayManager&) = delete;

  // Forgets all pending mail, shows the plain icon and hides the pop-up. The message list
  // calls it after the user acts on selected messages; Manager may be null (then nothing).
  static void MailRead(TCltTrayManager* Manager);
  void MailRead();
  void AppToTraybar();
  // Plays the sound of the class in the scheme. "Custom" is the user's sound of the class's
  // desktop sound event; any other scheme is a set of wave files in the program's Sounds
  // folder. A scheme name that could leave that folder plays nothing.
  void PlaySound(TeCltNewMailClass MailClass, const std::string& Scheme);
  // The file PlaySound plays; empty when the scheme name is refused.
  static std::string SoundFileName(TeCltNewMailClass MailClass, const std::string& Scheme);
  static void InitializeRegistryForCustomSounds();
  void SetEnabled(bool Enabled);
  bool Enabled() const { return FEnabled; }

  void HandleNewMailEvents(TZuEvent& Event);
  void HandleMessageEvents(TZuEvent& Event);
  void DelayTimerTimer();
  void PopupAnchorClick(const std::string& Link);
  void TrayIconClick(TeCltTrayButton Button);
  void MenuOpenClick();
  void MenuExitClick();
  void OnRestore() {}

  // The user interface's factories; an empty member keeps its stand-in.
  static void SetServices(TrCltTrayServices Services);
  // Reads a message's current summary by its catalog id; false when there is none. None set:
  // the summary read of the read session.
  using TfCltTraySummaryReader =
      std::function<bool(const TrZuCid& MessageCid, TrCltTraySummary& Summary)>;
  static void SetSummaryReader(TfCltTraySummaryReader Reader);

  std::unique_ptr<ICltTrayIcon> FTrayIcon;
  std::vector<TrCltTrayMenuItem> FPopupMenu;
  std::unique_ptr<ICltTrayPopup> FPopupWindow;
  TCltTrayList FHotList;
  TCltTrayList FCorrespList;
  TCltTrayList FBulkList;
  std::unique_ptr<ICltTrayTimer> FDelayTimer;
  bool FEnabled = false;
  ICltTrayOwner* FOwner = nullptr;
  std::string FCatalogName;
  double FLastSoundTime = 0;
  TeCltNewMailClass FLastSoundType = cltNewMailNone;
  TeCltNewMailClass FIconType = cltDefault;
  TZuEventRegistration* FNewMailEventHandle = nullptr;
  TZuEventRegistration* FMessageEventHandle = nullptr;

 private:
  void CreateIcon();
  void RedefineIcon();
  void InternalHideIcon();
  void InternalShowIcon();
  void InternalShowPopup(bool Force);
  void InternalPlaySound();
  void StartDelayTimer();
  TCltTrayList& ListOf(TeCltNewMailClass MailClass);
};

// The manager while a catalog is open; nullptr otherwise.
extern TCltTrayManager* TrayManager;
