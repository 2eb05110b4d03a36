/*
 * Builds the property pages of several folder kinds from small parts that load their controls from
 * a TCltFolder and write back what differs. In FolderChanged a page hands its current folder to
 * the top part and to the part it adds, and the parts here keep that pointer for SaveChanges.
 * Saving compares the controls with the folder's fields and calls the folder's setters where they
 * differ. Where a setting needs permission, loading stores the answer as the box's enabled state
 * and saving reads it back, so SetFolder must run before SaveChanges. A bad day count leaves by
 * exception and ends the save at that point.
 */
#include "ZuD/FramePropSystemFolders.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "Lum/LumDialogService.h"
#include "Lum/LumException.h"

namespace {

// Parent owns the label. The bold font starts from the label's own font, so family and size stay
// those of the surrounding page.
QLabel* Heading(QWidget* Parent, const char* Text, const char* Name = nullptr) {
  auto* L = new QLabel(Text, Parent);
  QFont Bold = L->font();
  Bold.setBold(true);
  L->setFont(Bold);
  if (Name) L->setObjectName(Name);
  return L;
}

// Constructing the layout with Part installs it there, so a widget may go through here once only.
// The 6 pixels on top separate stacked parts.
QVBoxLayout* PartLayout(QWidget* Part) {
  auto* Layout = new QVBoxLayout(Part);
  Layout->setContentsMargins(0, 6, 0, 0);
  return Layout;
}

// The check box, the days edit right after it and " days"; the edit follows the box.
QHBoxLayout* DaysRow(QWidget* Parent, const char* Caption, QCheckBox*& Check, QLineEdit*& Edit) {
  // Check and Edit are references to the calling part's members, which is how the part receives
  // its controls. The returned row has no parent yet; the layout it is added to takes it over.
  Check = new QCheckBox(Caption, Parent);
  Check->setObjectName("CheckAutoMove");
  Edit = new QLineEdit(Parent);
  Edit->setObjectName("EditDays");
  Edit->setMaximumWidth(60);
  auto* Row = new QHBoxLayout;
  Row->setSpacing(0);
  Row->addWidget(Check);
  Row->addWidget(Edit);
  Row->addWidget(new QLabel(" days", Parent));
  Row->addStretch();
  QLineEdit* E = Edit;
  // The edit is also the connection's context, so the lambda cannot run once the edit has been
  // destroyed.
  QObject::connect(Check, &QCheckBox::toggled, E, [E](bool bOn) { E->setEnabled(bOn); });
  return Row;
}

// The folder holds a single cleanup kind, so a kind other than eKind shows here as unchecked with
// an empty edit, whatever AutoCleanupDays says.
void ShowDays(TCltFolder* F, TeZuAutoCleanup eKind, QCheckBox* Check, QLineEdit* Edit) {
  const bool bOn = F->AutoCleanup == eKind;
  Check->setChecked(bOn);
  Edit->setText(bOn ? QString::number(F->AutoCleanupDays) : QString());
  // This can't be left to the toggled signal, which fires on a change only: a new box is already
  // unchecked, so loading a folder without the rule would leave the edit enabled.
  Edit->setEnabled(bOn);
}

// Reads the day text only when the box is checked, so an unchecked box saves whatever the edit
// holds. PropFolderDays throws before the setter is reached, leaving the folder's cleanup fields
// as they were.
void SaveDays(TCltFolder* F, TeZuAutoCleanup eKind, QCheckBox* Check, QLineEdit* Edit) {
  TeZuAutoCleanup eNew = zuNoAutoCleanup;
  int32_t iDays = 0;
  if (Check->isChecked()) {
    eNew = eKind;
    iDays = PropFolderDays(Edit->text());
  }
  // An unchanged pair makes no call. With eKind stored at 30 days, "30" does nothing, "45" sets
  // eKind with 45, and clearing the box sets zuNoAutoCleanup with 0.
  if (eNew != F->AutoCleanup || iDays != F->AutoCleanupDays) F->SetAutoCleanup(eNew, iDays, teZuAllActions);
}

}  // namespace

uint16_t PropFolderDays(const QString& Text) {
  bool bOk = false;
  // Parsing into 64 bits lets the range test see values too large for the result: 70000 is refused
  // here, while a bare cast would turn it into 4464. Outer blanks are dropped, so " 14 " gives 14;
  // empty text, "7.5" and numbers beyond 64 bits clear bOk.
  const qlonglong Days = Text.trimmed().toLongLong(&bOk);
  if (!bOk || Days <= 0 || Days > 65535) {
    TLumDialogService::MessageDlg("The number of days must be greater than zero.", mtWarning, {mbOK});
    // The message has already been shown, so the exception carries no text; it serves to leave the
    // whole chain of SaveChanges calls.
    throw EAbort("");
  }
  return static_cast<uint16_t>(Days);
}

// ---- Parts ---------------------------------------------------------------------------------------

TFramePropNewSystem::TFramePropNewSystem(QWidget* Parent) : QWidget(Parent) {
  setObjectName("FrameNewSystem");
  QVBoxLayout* Layout = PartLayout(this);
  Layout->addWidget(Heading(this, "Automatically Move Folders"));
  Layout->addLayout(DaysRow(this, "New folders to Current after  ", CheckAutoMove, EditDays));
}
// A null folder leaves the controls as they are and turns SaveChanges into a no-op. The pointer is
// not owned and must stay valid until the save.
void TFramePropNewSystem::SetFolder(TCltFolder* Folder) {
  FFolder = Folder;
  if (Folder) ShowDays(Folder, zuAutoPromoteNewToCurrent, CheckAutoMove, EditDays);
}
void TFramePropNewSystem::SaveChanges() {
  if (FFolder) SaveDays(FFolder, zuAutoPromoteNewToCurrent, CheckAutoMove, EditDays);
}

TFramePropCurrentSystem::TFramePropCurrentSystem(QWidget* Parent) : QWidget(Parent) {
  setObjectName("FrameCurrentSystem");
  QVBoxLayout* Layout = PartLayout(this);
  Layout->addWidget(Heading(this, "Automatically Move Folders"));
  Layout->addLayout(DaysRow(this, "Current folders to Dormant if inactive for   ", CheckAutoMove, EditDays));
  // Heading and box share a panel of their own so that both can be hidden with one call.
  PanelAutoCreate = new QWidget(this);
  PanelAutoCreate->setObjectName("PanelAutoCreate");
  auto* Create = new QVBoxLayout(PanelAutoCreate);
  Create->setContentsMargins(0, 6, 0, 0);
  Create->addWidget(Heading(PanelAutoCreate, "Automatically Create Outlook Contact"));
  CheckAutoCreate = new QCheckBox("When a Correspondent is first created in Current", PanelAutoCreate);
  CheckAutoCreate->setObjectName("CheckAutoCreate");
  Create->addWidget(CheckAutoCreate);
  Layout->addWidget(PanelAutoCreate);
}
void TFramePropCurrentSystem::SetFolder(TCltFolder* Folder) {
  FFolder = Folder;
  if (!Folder) return;
  ShowDays(Folder, zuAutoPromoteCurrentToDormant, CheckAutoMove, EditDays);
  // The permission is asked once per folder and kept in the box's enabled state for SaveChanges.
  const bool bCreate = Folder->IsPermitted(cltFolderSetAutoCreate);
  CheckAutoCreate->setEnabled(bCreate);
  // Without permission the box shows unchecked even if the folder's set contains the flag, so its
  // state then says nothing about the folder.
  CheckAutoCreate->setChecked(bCreate && Folder->AutoCreate.Contains(zuAutoCreateOutlookContact));
  PanelAutoCreate->setVisible(bCreate);  // cut off at its heading
}
void TFramePropCurrentSystem::SaveChanges() {
  if (!FFolder) return;
  // The days go first: an invalid count throws here, and the contact setting below is then not
  // written either.
  SaveDays(FFolder, zuAutoPromoteCurrentToDormant, CheckAutoMove, EditDays);
  // A disabled box is unchecked whatever the folder holds; carrying on would exclude a flag that
  // the user could not see or change.
  if (!CheckAutoCreate->isEnabled()) return;
  // Editing a copy keeps the other members of the set and leaves the folder's own set to compare
  // with.
  TteZuAutoCreate Set = FFolder->AutoCreate;
  if (CheckAutoCreate->isChecked()) Set.Include(zuAutoCreateOutlookContact);
  else Set.Exclude(zuAutoCreateOutlookContact);
  if (Set != FFolder->AutoCreate) FFolder->SetAutoCreate(Set, teZuAllActions);
}

TFramePropDormantSystem::TFramePropDormantSystem(QWidget* Parent) : QWidget(Parent) {
  setObjectName("FrameDormantSystem");
  QVBoxLayout* Layout = PartLayout(this);
  Layout->addWidget(Heading(this, "Automatically Move Folders"));
  CheckAutoMove = new QCheckBox("Dormant folders to Current on a new message", this);
  CheckAutoMove->setObjectName("CheckAutoMove");
  Layout->addWidget(CheckAutoMove);
}
void TFramePropDormantSystem::SetFolder(TCltFolder* Folder) {
  FFolder = Folder;
  // This rule has no day count, so the cleanup kind alone decides the box.
  if (Folder) CheckAutoMove->setChecked(Folder->AutoCleanup == zuAutoPromoteDormantToCurrent);
}
void TFramePropDormantSystem::SaveChanges() {
  if (!FFolder) return;
  const TeZuAutoCleanup eNew = CheckAutoMove->isChecked() ? zuAutoPromoteDormantToCurrent : zuNoAutoCleanup;
  // The day argument is 0 both when the rule is switched on and when it is switched off.
  if (eNew != FFolder->AutoCleanup) FFolder->SetAutoCleanup(eNew, 0, teZuAllActions);
}

TFramePropCorrespGroup::TFramePropCorrespGroup(QWidget* Parent) : QWidget(Parent) {
  setObjectName("FrameCorrespGroup");
  QVBoxLayout* Layout = PartLayout(this);
  Layout->addWidget(Heading(this, "Automatically Create Folders within this Group"));
  auto* Row = new QHBoxLayout;
  CheckAutoCreate = new QCheckBox("Create new Correspondents in this folder for the ", this);
  CheckAutoCreate->setObjectName("CheckAutoCreate");
  Row->addWidget(CheckAutoCreate);
  Row->addWidget(new QLabel("following domains:", this));
  Row->addStretch();
  Layout->addLayout(Row);
  auto* ListRow = new QHBoxLayout;
  ListDomains = new QTreeWidget(this);
  ListDomains->setObjectName("ListDomains");
  ListDomains->setHeaderLabels({"Address"});
  ListDomains->setRootIsDecorated(false);
  ListDomains->setMaximumHeight(110);
  ListRow->addWidget(ListDomains, 1);
  auto* Buttons = new QVBoxLayout;
  Buttons->addWidget(new QPushButton("&Add...", this));
  auto* Remove = new QPushButton("&Remove", this);
  Remove->setEnabled(false);
  Buttons->addWidget(Remove);
  Buttons->addWidget(new QPushButton("&Change...", this));
  Buttons->addStretch();
  ListRow->addLayout(Buttons);
  Layout->addLayout(ListRow);
}
void TFramePropCorrespGroup::SetFolder(TCltFolder* Folder) {
  FFolder = Folder;
  if (!Folder) return;
  const bool bCreate = Folder->IsPermitted(cltFolderSetAutoCreate);
  CheckAutoCreate->setEnabled(bCreate);
  // As in the current-folder part, a missing permission hides the stored flag by showing the box
  // unchecked.
  CheckAutoCreate->setChecked(bCreate && Folder->AutoCreate.Contains(zuAutoCreateFoldersInGroup));
}
void TFramePropCorrespGroup::SaveChanges() {
  // The disabled state means the box does not mirror the folder, so nothing may be written from
  // it.
  if (!FFolder || !CheckAutoCreate->isEnabled()) return;
  TteZuAutoCreate Set = FFolder->AutoCreate;
  if (CheckAutoCreate->isChecked()) Set.Include(zuAutoCreateFoldersInGroup);
  else Set.Exclude(zuAutoCreateFoldersInGroup);
  // Only this one flag can differ between the copy and the folder, so toggling the box twice
  // before saving makes no call.
  if (Set != FFolder->AutoCreate) FFolder->SetAutoCreate(Set, teZuAllActions);
}

// ---- Pages ---------------------------------------------------------------------------------------

TFrameNewSystemFolder::TFrameNewSystemFolder(TFormPropFolder* Form) : TFramePropPage(Form) {
  setObjectName("FrameNewSystemFolder");
  FrameNewSystem = new TFramePropNewSystem(this);
  FLayout->addWidget(FrameNewSystem);
}
void TFrameNewSystemFolder::FolderChanged() {
  FrameTop->SetFolder(Folder());
  FrameNewSystem->SetFolder(Folder());
}
// When the day count is refused, the top part's SaveChanges has already run, so anything it wrote
// stays.
void TFrameNewSystemFolder::SaveChanges() {
  FrameTop->SaveChanges();
  FrameNewSystem->SaveChanges();
}

TFrameCurrentSystemFolder::TFrameCurrentSystemFolder(TFormPropFolder* Form) : TFramePropPage(Form) {
  setObjectName("FrameCurrentSystemFolder");
  FrameCurrentSystem = new TFramePropCurrentSystem(this);
  FLayout->addWidget(FrameCurrentSystem);
}
void TFrameCurrentSystemFolder::FolderChanged() {
  FrameTop->SetFolder(Folder());
  FrameCurrentSystem->SetFolder(Folder());
}
void TFrameCurrentSystemFolder::SaveChanges() {
  FrameTop->SaveChanges();
  FrameCurrentSystem->SaveChanges();
}

TFrameDormantSystemFolder::TFrameDormantSystemFolder(TFormPropFolder* Form) : TFramePropPage(Form) {
  setObjectName("FrameDormantSystemFolder");
  FrameDormantSystem = new TFramePropDormantSystem(this);
  FLayout->addWidget(FrameDormantSystem);
}
void TFrameDormantSystemFolder::FolderChanged() {
  FrameTop->SetFolder(Folder());
  FrameDormantSystem->SetFolder(Folder());
}
void TFrameDormantSystemFolder::SaveChanges() {
  FrameTop->SaveChanges();
  FrameDormantSystem->SaveChanges();
}

TFrameOutlookFolder::TFrameOutlookFolder(TFormPropFolder* Form) : TFramePropPage(Form) {
  setObjectName("FrameOutlookFolder");
  FrameFolderCounts = new TFramePropFolderCounts(this);
  FLayout->addWidget(FrameFolderCounts);
  FrameFolderCounts->HeadingCounts->OnClick = [this] {
    // The folder is looked up at the click, not when the page is built, so the heading acts on the
    // folder then shown and does nothing without one. Only the id is captured, by value, so the
    // recalculation does not depend on the folder pointer.
    if (TCltFolder* F = Folder()) {
      const int32_t Id = F->FolderId;
      PropFolderGuard([Id] { TFramePropFolderCounts::RecalculateCounts(Id); });
    }
  };
  auto* Exclude = new QWidget(this);
  auto* Layout = PartLayout(Exclude);
  Layout->addWidget(Heading(Exclude, "Exclude from KEP"));
  CheckSpamFolder = new QCheckBox("Folder is not organized in any KEP folder (e.g. Spam)", Exclude);
  CheckSpamFolder->setObjectName("CheckSpamFolder");
  CheckNotInActiveFolder = new QCheckBox("Folder is not organized into Active Mail folder", Exclude);
  CheckNotInActiveFolder->setObjectName("CheckNotInActiveFolder");
  CheckNotInActiveFolder->hide();
  Layout->addWidget(CheckSpamFolder);
  Layout->addWidget(CheckNotInActiveFolder);
  FLayout->addWidget(Exclude);
  // The two marks exclude each other.
  connect(CheckSpamFolder, &QCheckBox::toggled, this, [this](bool bOn) {
    // Clearing the other box emits its toggled signal with false, which both handlers ignore, so
    // the two connections cannot call each other endlessly.
    if (bOn) CheckNotInActiveFolder->setChecked(false);
  });
  connect(CheckNotInActiveFolder, &QCheckBox::toggled, this, [this](bool bOn) {
    if (bOn) CheckSpamFolder->setChecked(false);
  });
}
void TFrameOutlookFolder::FolderChanged() {
  TCltFolder* F = Folder();
  FrameTop->SetFolder(F);
  FrameFolderCounts->SetFolder(F);
  if (!F) return;
  // FolderType holds one value, so at most one of the two boxes ends up checked, in agreement with
  // the handlers that clear the partner.
  CheckSpamFolder->setChecked(F->FolderType == zuSyncSpamFolder);
  CheckSpamFolder->setEnabled(F->IsPermitted(cltFolderSetSpamFolder));
  CheckNotInActiveFolder->setChecked(F->FolderType == zuNotInActiveFolder);
  CheckNotInActiveFolder->setEnabled(F->IsPermitted(cltFolderSetNotActiveFolder));
}
void TFrameOutlookFolder::SaveChanges() {
  TCltFolder* F = Folder();
  FrameTop->SaveChanges();
  FrameFolderCounts->SaveChanges();
  if (!F) return;
  // Each mark is written when its box is enabled and disagrees with the folder: ticking spam on an
  // ordinary folder compares true with false and calls SetSpamFolder(true). The second test reads
  // FolderType again, so it sees whatever the first call made of it.
  if (CheckSpamFolder->isEnabled() && CheckSpamFolder->isChecked() != (F->FolderType == zuSyncSpamFolder))
    F->SetSpamFolder(CheckSpamFolder->isChecked(), teZuAllActions);
  if (CheckNotInActiveFolder->isEnabled() &&
      CheckNotInActiveFolder->isChecked() != (F->FolderType == zuNotInActiveFolder))
    F->SetNotInActiveFolder(CheckNotInActiveFolder->isChecked(), teZuAllActions);
}

TFrameCorrespGroupFolder::TFrameCorrespGroupFolder(TFormPropFolder* Form) : TFramePropPage(Form) {
  setObjectName("FrameCorrespGroupFolder");
  FrameCorrespGroup = new TFramePropCorrespGroup(this);
  FLayout->addWidget(FrameCorrespGroup);
}
void TFrameCorrespGroupFolder::FolderChanged() {
  FrameTop->SetFolder(Folder());
  FrameCorrespGroup->SetFolder(Folder());
}
void TFrameCorrespGroupFolder::SaveChanges() {
  FrameTop->SaveChanges();
  FrameCorrespGroup->SaveChanges();
}

TFrameSearchFolder::TFrameSearchFolder(TFormPropFolder* Form) : TFramePropPage(Form) {
  setObjectName("FrameSearchFolder");
  FLayout->addWidget(new QLabel("This frame contains Search properties.", this));
}
// This page adds only a label, so loading and saving concern the top part alone.
void TFrameSearchFolder::FolderChanged() { FrameTop->SetFolder(Folder()); }
void TFrameSearchFolder::SaveChanges() { FrameTop->SaveChanges(); }
