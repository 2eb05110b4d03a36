#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QPointer>

#include "Lum/LumException.h"

class QSystemTrayIcon;
class QTimer;
class QWidget;

// The tray icon's failures, with the texts of the component pack it stands in for.
LUM_DECLARE_EXCEPTION(ESsTrayIconError, ELumError);

inline constexpr char rsSsTrayIconSecondInstance[] =
    "Cannot have more than one StTrayIcon per application";
inline constexpr char rsSsTrayIconAddError[] = "Error adding tray icon";
inline constexpr char rsSsTrayIconError[] = "Tray icon error";
inline constexpr char rsSsTrayIconNoImageList[] = "ImageList is not assigned";
inline constexpr char rsSsTrayIconMenuClose[] = "&Close";
inline constexpr char rsSsTrayIconMenuRestore[] = "&Restore";

enum TeLumTrayButton : uint8_t { lumTrayLeft, lumTrayRight, lumTrayMiddle };
// The three requests to the desktop's notification area.
enum TeLumTrayShellMessage : uint8_t { lumTrayAdd, lumTrayModify, lumTrayDelete };

// One icon in the desktop's notification area (a QSystemTrayIcon): its image and hint, the
// clicks on it, a menu, bringing the program back to the front, a balloon text and an
// animation through an image list. One per program. Main thread only.
//
// Every change reaches the desktop through one call (NotifyIcon) with the add, modify or delete
// request, made only while it has an effect: a change to a hint that stays the same, or to an
// icon that is not in the area, asks nothing of the desktop. A desktop without a notification
// area refuses the add ("Error adding tray icon"); callers that must work there check
// IsSystemTrayAvailable first.
class TLumTrayIcon : public QObject {
  Q_OBJECT
 public:
  using TfShell = std::function<bool(TeLumTrayShellMessage Message, const TLumTrayIcon& Icon)>;

  // Raises "Cannot have more than one StTrayIcon per application" when another icon exists.
  explicit TLumTrayIcon(QWidget* Owner);
  // Removes the icon from the area.
  ~TLumTrayIcon() override;

  static bool IsSystemTrayAvailable();
  // Tests stand in for the desktop: the function answers every request (and records it).
  // nullptr restores the desktop.
  static void SetShell(TfShell Shell);

  void SetHint(const std::string& Hint);
  const std::string& Hint() const { return FHint; }
  void SetShowHint(bool Show);
  void SetIcon(const QIcon& Icon);
  void SetActive(bool Active);
  bool Active() const { return FActive; }
  bool IsActive() const { return FIsActive; }
  // The menu of a right click; the default menu until the owner gives its own.
  void SetPopupMenu(QMenu* Menu);
  QMenu* PopupMenu() const { return FPopupMenu; }
  QMenu* DefPopup() const { return FDefPopup.get(); }
  void ShowHintEx(const std::string& Hint, const std::string& BalloonHint,
                  const std::string& BalloonTitle);
  void SetShowBalloonHint(bool Show);
  void SetAnimate(bool Animate);
  bool Animate() const { return FAnimate; }
  // The list stays the caller's.
  void SetImages(const std::vector<QIcon>* Images);
  void SetImageIndex(int Index);
  void SetInterval(int Milliseconds);
  void RestoreApplication() { DoRestore(); }

  // What the desktop is given: the image, the hint as cut to its field, the balloon texts.
  QIcon ShellIcon() const;
  std::string ShellHint() const;
  std::string ShellBalloonHint() const;
  std::string ShellBalloonTitle() const;

  // The desktop's mouse notifications: a left click (the desktop reports a release) counts as a
  // double click, which restores the program unless OnDblClick clears the flag; the middle
  // button clicks; the right button shows the menu.
  void MouseUp(TeLumTrayButton Button);
  void MouseDoubleClick(TeLumTrayButton Button);
  void MouseDown(TeLumTrayButton Button);
  // One animation step.
  void DoTimer();

  bool FHideOnRestore = false;
  int FHintMaxSize = 128;
  int FBalloonHintMaxSize = 256;
  int FBalloonTimeout = 0;
  int FInterval = 250;
  std::function<void(TeLumTrayButton Button)> FOnClick;
  std::function<void(TeLumTrayButton Button, bool& Restore)> FOnDblClick;
  std::function<void()> FOnRestore;

 private:
  bool NotifyIcon(TeLumTrayShellMessage Message);
  void AddToTray();
  void DeleteFromTray();
  void ResetIcon();
  void DoClick(TeLumTrayButton Button);
  void DoDblClick(TeLumTrayButton Button);
  void DoPopupMenu();
  void DoRestore();
  void ShowImage(int Index);

  QPointer<QWidget> FOwner;
  bool FActive = true;
  bool FIsActive = false;
  std::string FHint;
  bool FShowHint = false;
  std::string FBalloonHint;
  std::string FBalloonTitle;
  bool FShowBalloonHint = false;
  QIcon FIcon;
  QIcon FActiveIcon;
  const std::vector<QIcon>* FImages = nullptr;
  int FImageIndex = 0;
  bool FAnimate = false;
  bool FWasAnimated = false;
  int FCurIndex = 0;
  std::unique_ptr<QTimer> FTimer;
  std::unique_ptr<QMenu> FDefPopup;
  QPointer<QMenu> FPopupMenu;
  std::unique_ptr<QSystemTrayIcon> FTray;
};
