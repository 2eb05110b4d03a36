/*
 * Keeps one icon in the notification area and turns clicks on it into callbacks, a menu or the
 * return of the owner window. Setters store their value and, while the icon is in the area, go
 * through ResetIcon to NotifyIcon, which hands the state to the QSystemTrayIcon or to the function
 * given to SetShell. FActive is the state asked for, while FIsActive tells whether the add
 * succeeded. FActiveIcon is the picture on show, written by SetIcon, the image list and the
 * animation timer.
 */
#include "Lum/Ui/LumTrayIcon.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>

#include "Lum/LumException.h"

namespace {

TLumTrayIcon* GInstance = nullptr;

TLumTrayIcon::TfShell& Shell() {
  static TLumTrayIcon::TfShell S;
  return S;
}

// The text cut to Max - 1 characters: the desktop's fields of the original were zero-terminated
// arrays of Max bytes. A character of several UTF-8 bytes is never split.
std::string CutText(const std::string& Text, int Max) {
  // UTF-8 continuation bytes (10xxxxxx) are skipped, so characters are counted at their first
  // byte. With Max 4, "añbc" has its fourth character at byte 4 and is cut there to "añb", three
  // characters in four bytes.
  int Chars = 0;
  for (size_t I = 0; I < Text.size(); ++I) {
    if ((static_cast<unsigned char>(Text[I]) & 0xC0) == 0x80) continue;
    if (Chars == Max - 1) return Text.substr(0, I);
    ++Chars;
  }
  return Text;
}

}  // namespace

TLumTrayIcon::TLumTrayIcon(QWidget* Owner) : QObject(nullptr), FOwner(Owner) {
  // The throw comes before GInstance is touched, and no destructor runs for a constructor that
  // throws, so the first icon stays registered.
  if (GInstance) throw ESsTrayIconError(rsSsTrayIconSecondInstance);
  GInstance = this;
  FDefPopup = std::make_unique<QMenu>();
  QObject::connect(FDefPopup->addAction(QString::fromUtf8(rsSsTrayIconMenuClose)),
                   &QAction::triggered, [] { QCoreApplication::quit(); });
  QObject::connect(FDefPopup->addAction(QString::fromUtf8(rsSsTrayIconMenuRestore)),
                   &QAction::triggered, [this] { DoRestore(); });
  FPopupMenu = FDefPopup.get();
  // The Qt tray object stands in for the hidden window that received the desktop's mouse
  // notifications; it exists from construction to destruction.
  FTray = std::make_unique<QSystemTrayIcon>();
  FTray->setContextMenu(FPopupMenu);
  QObject::connect(FTray.get(), &QSystemTrayIcon::activated,
                   [this](QSystemTrayIcon::ActivationReason Reason) {
                     // An exception must not unwind through Qt's signal delivery, so handler
                     // failures end here.
                     try {
                       switch (Reason) {
                         case QSystemTrayIcon::Trigger: MouseUp(lumTrayLeft); break;
                         case QSystemTrayIcon::DoubleClick: MouseDoubleClick(lumTrayLeft); break;
                         case QSystemTrayIcon::MiddleClick: MouseDown(lumTrayMiddle); break;
                         default: break;  // the context menu is shown by the desktop
                       }
                     } catch (...) {
                       TLumExceptionHandler::Instance().HandleApplicationException();
                     }
                   });
}

TLumTrayIcon::~TLumTrayIcon() {
  // Runs while the members still exist, because a function set by SetShell receives this object
  // with the delete request.
  DeleteFromTray();
  if (FTimer) FTimer->stop();
  if (GInstance == this) GInstance = nullptr;
}

bool TLumTrayIcon::IsSystemTrayAvailable() {
  if (Shell()) return true;
  return QSystemTrayIcon::isSystemTrayAvailable();
}

void TLumTrayIcon::SetShell(TfShell NewShell) { Shell() = std::move(NewShell); }

QIcon TLumTrayIcon::ShellIcon() const {
  // A null active icon falls back to the program's window icon, then to a stock picture of the
  // style.
  if (!FActiveIcon.isNull()) return FActiveIcon;
  if (!QApplication::windowIcon().isNull()) return QApplication::windowIcon();
  return QApplication::style()->standardIcon(QStyle::SP_ComputerIcon);
}

std::string TLumTrayIcon::ShellHint() const {
  return FShowHint ? CutText(FHint, FHintMaxSize) : std::string();
}

std::string TLumTrayIcon::ShellBalloonHint() const {
  return FShowBalloonHint ? CutText(FBalloonHint, FBalloonHintMaxSize) : std::string();
}

std::string TLumTrayIcon::ShellBalloonTitle() const {
  return FShowBalloonHint ? CutText(FBalloonTitle, 64) : std::string();
}

bool TLumTrayIcon::NotifyIcon(TeLumTrayShellMessage Message) {
  // A set function answers in the desktop's place, and the tray object's icon, tip and visibility
  // stay untouched.
  if (Shell()) return Shell()(Message, *this);
  switch (Message) {
    case lumTrayAdd:
      if (!QSystemTrayIcon::isSystemTrayAvailable()) return false;
      [[fallthrough]];
    case lumTrayModify:
      FTray->setIcon(ShellIcon());
      FTray->setToolTip(QString::fromUtf8(ShellHint()));
      if (Message == lumTrayAdd) FTray->show();
      // A modify request shows the balloon too, not just an add. A timeout of 0 or less becomes 10
      // seconds.
      if (FShowBalloonHint && !FBalloonHint.empty())
        FTray->showMessage(QString::fromUtf8(ShellBalloonTitle()),
                           QString::fromUtf8(ShellBalloonHint()), QSystemTrayIcon::Information,
                           FBalloonTimeout > 0 ? FBalloonTimeout : 10000);
      return true;
    case lumTrayDelete:
      FTray->hide();
      return true;
  }
  return false;
}

void TLumTrayIcon::AddToTray() {
  if (FIsActive) return;
  // The flag takes the desktop's answer, so a refused add leaves the icon inactive and a later
  // call can try again.
  FIsActive = NotifyIcon(lumTrayAdd);
  if (!FIsActive) throw ESsTrayIconError(rsSsTrayIconAddError);
}

void TLumTrayIcon::DeleteFromTray() {
  if (!FIsActive) return;
  NotifyIcon(lumTrayDelete);  // whatever the desktop answers, the icon counts as removed
  FIsActive = false;
}

void TLumTrayIcon::ResetIcon() {
  if (!NotifyIcon(lumTrayModify)) throw ESsTrayIconError(rsSsTrayIconError);
}

void TLumTrayIcon::SetHint(const std::string& Hint) {
  if (Hint == FHint) return;
  FHint = Hint;
  // A hint that is not shown is stored without a request; SetShowHint sends it later.
  if (FShowHint && FIsActive) ResetIcon();
}

void TLumTrayIcon::SetShowHint(bool Show) {
  FShowHint = Show;
  if (FIsActive) ResetIcon();
}

void TLumTrayIcon::SetIcon(const QIcon& Icon) {
  FIcon = Icon;
  FActiveIcon = Icon;
  if (FIsActive) ResetIcon();
}

void TLumTrayIcon::SetActive(bool Active) {
  if (Active) {
    // The add may throw, so it comes first and a failure leaves FActive as it was. FActive must
    // then be true before SetAnimate, which otherwise returns without starting the timer.
    AddToTray();
    FActive = true;
    if (FWasAnimated) {
      FWasAnimated = false;
      SetAnimate(true);
    }
  } else {
    // The animation is stopped while FActive is still true, or SetAnimate would return before
    // stopping the timer. FWasAnimated makes the next activation start it again.
    if (FAnimate) {
      SetAnimate(false);
      FWasAnimated = true;
    }
    DeleteFromTray();
    FActive = false;
  }
}

void TLumTrayIcon::SetPopupMenu(QMenu* Menu) {
  FPopupMenu = Menu;
  FTray->setContextMenu(Menu);
}

void TLumTrayIcon::ShowHintEx(const std::string& Hint, const std::string& BalloonHint,
                              const std::string& BalloonTitle) {
  FHint = Hint;
  FBalloonHint = BalloonHint;
  FBalloonTitle = BalloonTitle;
  if (!FIsActive) return;
  if (FShowBalloonHint) {
    // The desktop shows a balloon only when the icon is added with it.
    DeleteFromTray();
    AddToTray();
  } else {
    ResetIcon();
  }
}

void TLumTrayIcon::SetShowBalloonHint(bool Show) {
  FShowBalloonHint = Show;
  if (FIsActive) ResetIcon();
}

void TLumTrayIcon::ShowImage(int Index) {
  // Without a list, or with an index outside it, the present picture stays.
  if (FImages && Index >= 0 && Index < static_cast<int>(FImages->size()))
    FActiveIcon = (*FImages)[Index];
}

void TLumTrayIcon::SetAnimate(bool Animate) {
  if (Animate == FAnimate) return;
  FAnimate = Animate;
  if (!FActive) return;
  if (Animate) {
    if (!FTimer) {
      FTimer = std::make_unique<QTimer>();
      QObject::connect(FTimer.get(), &QTimer::timeout, [this] { DoTimer(); });
    }
    FTimer->start(FInterval == 0 ? 200 : FInterval);
  } else {
    if (FTimer) FTimer->stop();
    // The picture goes back from the last animation frame to the own icon or, without one, to the
    // chosen list image.
    if (!FIcon.isNull())
      FActiveIcon = FIcon;
    else
      ShowImage(FImageIndex);
    if (FIsActive) ResetIcon();
  }
}

void TLumTrayIcon::SetImages(const std::vector<QIcon>* Images) {
  FImages = Images;
  // An own icon outranks the list, so a new list changes the picture at once just when there is
  // none.
  if (FIcon.isNull()) {
    ShowImage(FImageIndex);
    if (FIsActive) ResetIcon();
  }
}

void TLumTrayIcon::SetImageIndex(int Index) {
  // The index is stored before the check, so it survives the exception and applies when SetImages
  // brings a list.
  FImageIndex = Index;
  if (!FImages) throw ESsTrayIconError(rsSsTrayIconNoImageList);
  ShowImage(Index);
  if (FIsActive) ResetIcon();
}

void TLumTrayIcon::SetInterval(int Milliseconds) {
  FInterval = Milliseconds;
  if (FTimer) FTimer->setInterval(Milliseconds);
}

void TLumTrayIcon::DoTimer() {
  if (!FImages || FImages->empty() || !FIsActive) return;
  // The list belongs to the caller and may have shrunk since the last step. With three images the
  // steps show 0, 1, 2 and then 0 again.
  if (FCurIndex >= static_cast<int>(FImages->size())) FCurIndex = 0;
  FActiveIcon = (*FImages)[FCurIndex];
  ResetIcon();
  if (++FCurIndex >= static_cast<int>(FImages->size())) FCurIndex = 0;
}

void TLumTrayIcon::MouseUp(TeLumTrayButton Button) {
  switch (Button) {
    case lumTrayLeft: DoDblClick(lumTrayLeft); break;
    case lumTrayRight: DoPopupMenu(); break;
    default: break;
  }
}

void TLumTrayIcon::MouseDoubleClick(TeLumTrayButton Button) {
  if (Button == lumTrayRight || Button == lumTrayMiddle || Button == lumTrayLeft)
    DoDblClick(Button);
}

void TLumTrayIcon::MouseDown(TeLumTrayButton Button) {
  if (Button == lumTrayMiddle) DoClick(lumTrayMiddle);
}

void TLumTrayIcon::DoClick(TeLumTrayButton Button) {
  if (FOnClick) FOnClick(Button);
}

void TLumTrayIcon::DoDblClick(TeLumTrayButton Button) {
  // Without a handler, or with one that leaves the flag alone, the program is restored.
  bool Restore = true;
  if (FOnDblClick) FOnDblClick(Button, Restore);
  if (Restore) DoRestore();
}

void TLumTrayIcon::DoPopupMenu() {
  if (!FPopupMenu) return;
  if (FOwner) FOwner->activateWindow();
  FPopupMenu->popup(QCursor::pos());
}

void TLumTrayIcon::DoRestore() {
  if (FOnRestore) FOnRestore();
  // The handler has run by now and may have destroyed the window; the QPointer then reads null and
  // the window steps are skipped.
  if (FOwner) {
    FOwner->showNormal();
    FOwner->raise();
    FOwner->activateWindow();
  }
  if (FHideOnRestore) DeleteFromTray();
}
