/*
 * Supplies the tray manager with its Qt parts: the icon, the pop-up, the timer and the sound
 * player. InitializeCltTrayUi registers factories, so the objects are made only when these are
 * called, and their events go back through the handlers of the tray interfaces. FinalizeCltTrayUi
 * takes the services away again and ends the sounds still held.
 */
#include "ZuC/Ui/CltTrayUi.h"

#include <filesystem>
#include <list>

#include <QAction>
#include <QMenu>
#include <QSoundEffect>
#include <QTimer>
#include <QUrl>

#include "Lum/LumException.h"
#include "Lum/Ui/LumTrayIcon.h"
#include "Lum/Ui/LumUi.h"
#include "ZuC/CltTrayManager.h"
#include "ZuC/Ui/CltTrayPopup.h"

namespace {

class TCltTrayIconUi : public ICltTrayIcon {
 public:
  TCltTrayIconUi() : FIcon(LumUiMainForm()) {
    // The icon gets the address of the vector, which is a static and outlives it.
    FIcon.SetImages(&CltTrayIcons());
    FIcon.FOnClick = [this](TeLumTrayButton B) {
      // A button that is neither left nor right is reported as the middle one.
      if (OnClick) OnClick(B == lumTrayLeft ? cltTrayLeft : B == lumTrayRight ? cltTrayRight : cltTrayMiddle);
    };
    FIcon.FOnRestore = [this] {
      if (OnRestore) OnRestore();
    };
  }
  void SetHint(const std::string& Hint) override { FIcon.SetHint(Hint); }
  void SetShowHint(bool Show) override { FIcon.SetShowHint(Show); }
  void SetImageIndex(int ImageIndex) override { FIcon.SetImageIndex(ImageIndex); }
  void SetActive(bool Active) override {
    // Without a notification area (a bare window manager, the offscreen platform) the icon
    // simply stays out; the pop-up and the sounds do not need it.
    if (Active && !TLumTrayIcon::IsSystemTrayAvailable()) return;
    FIcon.SetActive(Active);
  }
  void SetMenu(const std::vector<TrCltTrayMenuItem>& Items) override {
    FMenu = std::make_unique<QMenu>();
    for (const TrCltTrayMenuItem& Item : Items) {
      if (Item.Caption == "-") {
        FMenu->addSeparator();
        continue;
      }
      QAction* A = FMenu->addAction(QString::fromUtf8(Item.Caption));
      if (Item.Default) {
        QFont F = A->font();
        F.setBold(true);
        A->setFont(F);
      }
      // This is the item's handler, not the icon's own OnClick. It is copied because the action
      // may be triggered long after Items is gone.
      auto OnClick = Item.OnClick;
      QObject::connect(A, &QAction::triggered, [OnClick] {
        if (OnClick) OnClick();
      });
    }
    // The icon gets a plain pointer; FMenu stays the owner.
    FIcon.SetPopupMenu(FMenu.get());
  }
  void RestoreApplication() override { FIcon.RestoreApplication(); }

 private:
  std::unique_ptr<QMenu> FMenu;
  TLumTrayIcon FIcon;  // freed before the menu it shows
};

// Repeats until Stop, since the QTimer is not made single-shot.
class TCltTrayQtTimer : public ICltTrayTimer {
 public:
  TCltTrayQtTimer() {
    QObject::connect(&FTimer, &QTimer::timeout, [this] {
      if (OnTimer) OnTimer();
    });
  }
  void SetInterval(int Milliseconds) override { FTimer.setInterval(Milliseconds); }
  int Interval() const override { return FTimer.interval(); }
  void Start() override { FTimer.start(); }
  void Stop() override { FTimer.stop(); }
  bool Enabled() const override { return FTimer.isActive(); }

 private:
  QTimer FTimer;
};

// Effects still playing; each is freed once it has stopped.
std::list<std::unique_ptr<QSoundEffect>>& Playing() {
  static std::list<std::unique_ptr<QSoundEffect>> L;
  return L;
}

}  // namespace

void CltTrayPlaySoundFile(const std::string& FileName) {
  std::error_code Ec;
  // A missing file is passed over in silence; with the error code the check reports failure
  // without throwing.
  if (FileName.empty() || !std::filesystem::is_regular_file(FileName, Ec)) return;
  auto& List = Playing();
  // Finished effects are freed here, at the next sound, so the last ones stay in the list until
  // then or until FinalizeCltTrayUi.
  for (auto It = List.begin(); It != List.end();)
    It = (*It)->isPlaying() ? std::next(It) : List.erase(It);
  auto Effect = std::make_unique<QSoundEffect>();
  Effect->setSource(QUrl::fromLocalFile(QString::fromStdString(FileName)));
  Effect->play();
  // play() returns at once and destroying the effect would cut the sound off, so the list keeps it
  // alive.
  List.push_back(std::move(Effect));
}

void InitializeCltTrayUi() {
  TrCltTrayServices S;
  S.CreateIcon = [] { return std::make_unique<TCltTrayIconUi>(); };
  // The main form is asked for when the pop-up is made, not at registration.
  S.CreatePopup = [] { return std::make_unique<TCltTrayPopup>(LumUiMainForm()); };
  S.CreateTimer = [] { return std::make_unique<TCltTrayQtTimer>(); };
  S.PlaySoundFile = &CltTrayPlaySoundFile;
  TCltTrayManager::SetServices(S);
}

void FinalizeCltTrayUi() {
  // The services go first, so that the manager starts no new sound through them once the list is
  // cleared.
  TCltTrayManager::SetServices({});
  Playing().clear();
}
