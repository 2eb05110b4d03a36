#pragma once
#include <QDialog>
#include <QLabel>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Lum/LumSet.h"
#include "ZuC/CltFolder.h"

class QLineEdit;
class QRadioButton;
class QToolButton;
class QPushButton;
class QVBoxLayout;
class TFormPropFolder;

// "Folder Properties": the one dialog through which the user inspects and changes a catalog
// folder. The dialog knows no folder kinds: the folder names its page class
// (TCltFolder::GetPropertyEditor), the dialog builds that page and talks to it only through
// IFramePropFolder. With the navigation buttons it steps through the visible folders of the
// active folder view, saving the page before each step.

enum TeDlgPropOption : uint8_t { dlgPropShowNavButtons, dlgPropOffsetPosition };
using TteDlgPropOptions = TLumSet<TeDlgPropOption, 2>;

// What every property page does for the host dialog.
class IFramePropFolder {
 public:
  virtual ~IFramePropFolder() = default;
  // The host's folder is new or changed: read it and fill the controls.
  virtual void FolderChanged() = 0;
  // The input focus onto the page's first field, where it has one.
  virtual void SetDefaultFocus() = 0;
  // Writes every changed value; raises to refuse (the host then stays on the folder).
  virtual void SaveChanges() = 0;
};

// The folder pane as the dialog steps through it. The default one is the docking manager's
// active folder view; tests give their own.
class IPropFolderNavigator {
 public:
  virtual ~IPropFolderNavigator() = default;
  virtual TCltFolder* GetFocusedFolder() = 0;
  virtual bool CanMoveFocus(int32_t iDelta) = 0;
  virtual TCltFolder* GetPrevVisibleFolder(TCltFolder* Folder) = 0;
  virtual TCltFolder* GetNextVisibleFolder(TCltFolder* Folder) = 0;
  virtual void FocusFolder(TCltFolder* Folder) = 0;
};

// A label that reports a mouse click (the counts heading).
class TClickLabel : public QLabel {
 public:
  using QLabel::QLabel;
  std::function<void()> OnClick;

 protected:
  void mousePressEvent(QMouseEvent* Event) override;
};

// The common top part of most pages: the folder's facts, its name (editable when the folder
// may be renamed) and up to eight action links that run at once.
class TFramePropFolderTop : public QWidget {
  Q_OBJECT
 public:
  static constexpr int C_ActionLinks = 8;
  explicit TFramePropFolderTop(QWidget* Parent = nullptr);
  void SetFolder(TCltFolder* Folder);
  // Renames when permitted and the trimmed name differs exactly from the folder's.
  void SaveChanges();
  void AddAction(TeCltFolderAction eAction);
  void ClearActions();
  // Runs a link's action and raises OnAfterUpdate (a failure is shown, the event still runs).
  void ActionClick(int Index);

  // The candidates offered as links, in their order.
  static const std::vector<TeCltFolderAction>& CandidateActions();

  std::function<void()> OnAfterUpdate;
  QLineEdit* EditName = nullptr;
  QLabel* LabelName = nullptr;
  QLabel* LabelType = nullptr;
  QLabel* LabelItems = nullptr;
  QLabel* LabelUpdated = nullptr;
  QLabel* LabelIsHot = nullptr;
  QLabel* LabelIncludeCorresp = nullptr;
  QLabel* LabelIncludeBulk = nullptr;
  QLabel* HeadingActions = nullptr;
  std::vector<QLabel*> FActions;           // Action0 ... Action7 (children, not owned here)
  std::vector<TeCltFolderAction> FLinkAction;  // each link's action (its tag)
  int FActionCount = 0;

 private:
  TCltFolder* FFolder = nullptr;
  std::vector<QWidget*> FUpdatedRow, FHotRow, FIncludeRows;
};

// "Folder Counts": which count the folder pane shows beside the folder's name.
class TFramePropFolderCounts : public QWidget {
  Q_OBJECT
 public:
  explicit TFramePropFolderCounts(QWidget* Parent = nullptr);
  void SetFolder(TCltFolder* Folder);
  void SaveChanges();
  // Recounts the folder's counters from its shortcuts.
  static void RecalculateCounts(int32_t iFolderId);

  TClickLabel* HeadingCounts = nullptr;
  QRadioButton* RadioUnread = nullptr;
  QRadioButton* RadioTotal = nullptr;
  QRadioButton* RadioBoth = nullptr;

 private:
  TCltFolder* FFolder = nullptr;
};

// A page with the top part: keeps the host and refreshes it after an action link ran.
class TFramePropPage : public QWidget, public IFramePropFolder {
  Q_OBJECT
 public:
  explicit TFramePropPage(TFormPropFolder* Form);
  TCltFolder* Folder() const;
  void SetDefaultFocus() override {}

  TFramePropFolderTop* FrameTop = nullptr;

 protected:
  TFormPropFolder* FForm = nullptr;
  QVBoxLayout* FLayout = nullptr;
};

// Facts, name and links only (groups, roots and the other system folders).
class TFrameBasicFolder : public TFramePropPage {
  Q_OBJECT
 public:
  explicit TFrameBasicFolder(TFormPropFolder* Form);
  void FolderChanged() override;
  void SaveChanges() override;
};

// The top part and the count display (status, to-do, date, attachment, category and search
// folders).
class TFrameStandardFolder : public TFramePropPage {
  Q_OBJECT
 public:
  explicit TFrameStandardFolder(TFormPropFolder* Form);
  void FolderChanged() override;
  void SaveChanges() override;

  TFramePropFolderCounts* FrameFolderCounts = nullptr;
};

class TFormPropFolder : public QDialog {
  Q_OBJECT
 public:
  explicit TFormPropFolder(QWidget* Parent = nullptr);
  ~TFormPropFolder() override;

  // Nothing for a null folder; else builds the dialog, shows it modally and frees it.
  static void CreateAndShowModal(TCltFolder* Folder, TteDlgPropOptions Options);
  // The help topic of a folder kind.
  static int HelpContext(TeZuFolderType eFolderType);

  // Replaces the folder pane the dialog steps through (before Initialize).
  void SetNavigator(std::unique_ptr<IPropFolderNavigator> Navigator);
  void Initialize(TCltFolder* Folder, TteDlgPropOptions Options);
  // Loads the folder; a null folder closes the dialog as cancelled.
  void SetFolder(TCltFolder* Folder);
  // Reloads the folder now focused in the active folder view, after the pending events.
  void Refresh();
  // Builds the page of a class name; an unknown name is a programming error.
  QWidget* FrameFactory(const std::string& sFrameClass);

  void OkClick();
  void PrevClick();
  void NextClick();

  TCltFolder* Folder() const { return FFolder; }
  IFramePropFolder* Page() const { return FFrameInterface; }
  QWidget* Frame() const { return FFrame; }
  const std::string& FrameClass() const { return FFrameClass; }

  QLabel* ImageIcon = nullptr;
  QLabel* LabelFolderName = nullptr;
  QToolButton* ButtonPrev = nullptr;
  QToolButton* ButtonNext = nullptr;
  QPushButton* ButtonOK = nullptr;
  QPushButton* ButtonCancel = nullptr;
  QPushButton* ButtonHelp = nullptr;

 protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override;
  void showEvent(QShowEvent* Event) override;
  bool event(QEvent* Event) override;

 private:
  void RefreshNow();
  // Whether a key sent to the receiver is this dialog's own: the receiver is one of its
  // widgets, it is the active window and no other modal dialog is on top of it.
  bool OwnsKey(QObject* Receiver) const;
  void Step(int32_t iDelta);
  void UpdateNavButtons();

  TCltFolder* FFolder = nullptr;
  int32_t FFolderId = 0;
  TteDlgPropOptions FPropOptions;
  QWidget* FFrame = nullptr;
  IFramePropFolder* FFrameInterface = nullptr;
  std::string FFrameClass;
  QVBoxLayout* FPageSlot = nullptr;
  std::unique_ptr<IPropFolderNavigator> FNavigator;
  int FDesignClientWidth = 0;
};

// The "Updated" line of the pages: the folder's last-used time as a local date
// ("ddd, mmm d, yyyy"), "n/a" for none or a time that cannot be shown.
std::string PropFolderUpdatedText(double MruDateTime);

// Runs a page operation from a click: an ELumMessage is shown as a message box, an abort is
// silent, anything else goes to the application's exception handler. False when it raised.
bool PropFolderGuard(const std::function<void()>& Body);

// Folder Properties of a folder that another dialog lists (duplicates, the target-folder
// picker, the reorganisation): set off from the dialog it opens over, without the steps to
// the pane's previous and next folders, which that dialog does not show. Failures as in
// PropFolderGuard.
void ShowListedFolderProperties(TCltFolder* Folder);

// Registers the dialog as the folder model's properties dialog.
void InitializeFormPropFolder();
void FinalizeFormPropFolder();
