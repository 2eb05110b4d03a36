#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include <QDialog>

class QCheckBox;
class QLabel;
class QPushButton;

// The About box: version, copyright, the notice on the open-source parts, the update check
// and the maker's web site. Main thread only.
class TFormAbout : public QDialog {
  Q_OBJECT

 public:
  explicit TFormAbout(QWidget* Parent);
  static void CreateAndShowModal();

  // The help commands' update check, run by the "Check" link (none: nothing happens).
  static void SetUpdateCheck(std::function<void()> Check);
  // Ctrl+Shift+B: the record-file engine's switch (none: nothing happens).
  static void SetEngineSwitch(std::function<void()> Show);

  QLabel* ImageLogo = nullptr;
  QLabel* LabelVersion = nullptr;
  QLabel* LabelCopyright = nullptr;
  QLabel* LabelUrl = nullptr;
  QLabel* LabelMpl = nullptr;
  QLabel* LabelCheckUpdate = nullptr;
  QPushButton* Button1 = nullptr;

 protected:
  void keyPressEvent(QKeyEvent* Event) override;
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  bool HandleKey(QKeyEvent* Event);
};

// The notice that a newer release exists, with the service's release message. The background
// check shows its two boxes, which act at the moment they are clicked: "Don't notify..."
// keeps this release from being announced again, "Disable automatic checking" turns the check
// off. Main thread only.
class TFormUpdateAvailable : public QDialog {
  Q_OBJECT

 public:
  explicit TFormUpdateAvailable(QWidget* Parent);
  static void CreateAndShowModal(const std::string& ReleaseMessage, int32_t ReleaseBuild,
                                 bool ShowCheckboxes);
  void Initialize(const std::string& ReleaseMessage, int32_t ReleaseBuild, bool ShowCheckboxes);

  QLabel* LabelMain = nullptr;
  QCheckBox* CheckDontNotify = nullptr;
  QCheckBox* CheckDisable = nullptr;
  QPushButton* ButtonOK = nullptr;

 private:
  void FitToMessage();

  std::string FReleaseMessage;
  int32_t FReleaseBuild = 0;
  bool FShowCheckboxes = false;
};
