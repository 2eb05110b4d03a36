/*
 * Shows one folder at a time in a modal dialog and writes the user's edits back on OK or before a
 * step to a neighbouring folder. Opening, stepping and refreshing meet in SetFolder, which gets a
 * page class name from the folder, rebuilds the page when that name differs from the current one,
 * and then has the page fill its controls. The dialog and its parts hold plain folder pointers
 * that are replaced on loading, so an action link is followed by a queued reload rather than a
 * direct one. Saves started by OK or a step run through PropFolderGuard, and a false result keeps
 * the dialog on its folder.
 */
#include "ZuD/FormPropFolder.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "Lum/LumDialogService.h"
#include "Lum/LumException.h"
#include "Lum/LumTimestamp.h"
#include "Lum/LumUrl.h"
#include "Lum/LumUtils.h"
#include "Lum/Ui/LumElidedLabel.h"
#include "Lum/Ui/LumUi.h"
#include "Zu/ZuConfiguration.h"
#include "ZuC/CltContent.h"
#include "ZuC/CltFolders.h"
#include "ZuC/CltGlobal.h"
#include "ZuC/Ui/CltFolderTree.h"
#include "ZuC/Ui/CltFolderView.h"
#include "ZuC/Ui/FormImages.h"
#include "ZuD/FrameCorrespFolder.h"
#include "ZuD/FramePropSystemFolders.h"
#include "ZuS/Txn/TxnFolder.h"

namespace {

QString Q(const std::u16string& S) { return QString::fromStdU16String(S); }
QString Q(const std::string& S) { return QString::fromStdString(S); }

constexpr int C_DesignClientWidth = 440;

// Marked noreturn so that paths ending here need no fallback: FrameFactory, for example, does not
// go on to record a null page after an unknown class name.
[[noreturn]] void AssertionFailure(int Line) {
  throw ELumException("Assertion failure (FormPropFolder, line " + std::to_string(Line) + ")");
}
// Pixels to the right and down: a dialog at (100, 80) moves to (130, 110), which leaves the edge
// of the one beneath it in sight.
constexpr int C_OffsetPosition = 30;

QLabel* Heading(QWidget* Parent, const char* Text) {
  auto* L = new QLabel(Text, Parent);
  return L;
}

QLabel* Value(QWidget* Parent, const char* Name) {
  auto* L = new QLabel(Parent);
  L->setObjectName(Name);
  // A value may be a folder name from a store or a sender: never read as markup.
  L->setTextFormat(Qt::PlainText);
  L->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return L;
}

// The active folder view of the docking manager.
class TActiveViewNavigator : public IPropFolderNavigator {
 public:
  TCltFolder* GetFocusedFolder() override {
    TCltFolderView* V = View();
    return V ? V->GetFocusedFolder() : nullptr;
  }
  bool CanMoveFocus(int32_t iDelta) override {
    TCltFolderView* V = View();
    return V && V->CanMoveFocus(iDelta);
  }
  TCltFolder* GetPrevVisibleFolder(TCltFolder* F) override {
    TCltFolderView* V = View();
    // A null folder gives null here, so Step can pass on the result of GetFocusedFolder without
    // testing it first.
    return V && F ? V->GetPrevVisibleFolder(F->GetFolderCid()) : nullptr;
  }
  TCltFolder* GetNextVisibleFolder(TCltFolder* F) override {
    TCltFolderView* V = View();
    return V && F ? V->GetNextVisibleFolder(F->GetFolderCid()) : nullptr;
  }
  void FocusFolder(TCltFolder* F) override {
    if (TCltFolderView* V = View(); V && F) V->FocusFolder(F->FolderId);
  }

 private:
  // Looked up anew on each call, so no pointer is held to a view that may since have been switched
  // or closed. The cast gives null when there is no active view or it is of another kind, and the
  // methods above then answer null or false.
  static TCltFolderView* View() {
    ICltDockingManager* M = TCltContent::DockingManager();
    return M ? dynamic_cast<TCltFolderView*>(M->GetActiveView()) : nullptr;
  }
};

// Recomputes the layouts of a widget tree from the leaves up.
void SettleLayouts(QWidget* Widget) {
  // Children come first because a parent's size hint is built from theirs. Child windows are left
  // out, as they take no room in the parent's layout.
  for (QObject* Child : Widget->children())
    if (auto* W = qobject_cast<QWidget*>(Child); W && !W->isWindow()) SettleLayouts(W);
  if (QLayout* L = Widget->layout()) {
    // Invalidating drops the cached size hints; activating then recomputes them at once instead of
    // on a later layout request.
    L->invalidate();
    L->activate();
  }
  Widget->updateGeometry();
}

}  // namespace

std::string PropFolderUpdatedText(double MruDateTime) {
  // Zero means that no time is recorded. Other values go to the conversion, and one that it
  // rejects by throwing ends in the same text.
  if (MruDateTime == 0) return "n/a";
  try {
    TLumTimestamp T;
    T.PutUTCDateTime(MruDateTime);
    return LumFormatDateTime("ddd, mmm d, yyyy", T.GetLocalDateTime());
  } catch (const std::exception&) {
    return "n/a";
  }
}

// Keeps what Body throws away from Qt's signal delivery, which does not support exceptions leaving
// a slot. True means that Body ran to its end; after false, work done before the raise is still in
// place, since nothing is rolled back here.
bool PropFolderGuard(const std::function<void()>& Body) {
  try {
    Body();
    return true;
  } catch (const EAbort&) {
  } catch (const ELumMessage& E) {
    TLumDialogService::MessageDlg(E.what(), mtError, {mbOK});
  } catch (...) {
    // Called inside the catch block, while the exception is still the current one and can be
    // examined by the handler.
    TLumExceptionHandler::Instance().HandleApplicationException();
  }
  return false;
}

void ShowListedFolderProperties(TCltFolder* Folder) {
  if (!Folder) return;
  PropFolderGuard([Folder] { TFormPropFolder::CreateAndShowModal(Folder, TteDlgPropOptions{dlgPropOffsetPosition}); });
}

void TClickLabel::mousePressEvent(QMouseEvent* Event) {
  QLabel::mousePressEvent(Event);
  // Reacts to the press, not the release, and an unset callback is skipped, because calling an
  // empty std::function would throw.
  if (Event->button() == Qt::LeftButton && OnClick) OnClick();
}

// ---- The top part ------------------------------------------------------------------------------

TFramePropFolderTop::TFramePropFolderTop(QWidget* Parent) : QWidget(Parent) {
  setObjectName("FrameTop");
  auto* Grid = new QGridLayout(this);
  Grid->setContentsMargins(0, 0, 0, 0);
  EditName = new QLineEdit(this);
  EditName->setObjectName("EditName");
  // A folder that cannot be renamed shows its name here, cut to the room left.
  LabelName = new TLumElidedLabel(this);
  LabelName->setObjectName("LabelName");
  auto* NameBox = new QHBoxLayout;
  NameBox->addWidget(EditName);
  NameBox->addWidget(LabelName);
  Grid->addWidget(Heading(this, "Name:"), 0, 0);
  Grid->addLayout(NameBox, 0, 1);
  // Returns the heading together with its value, so that SetFolder can hide a whole row; hiding
  // the value alone would leave its caption standing.
  const auto Row = [&](int R, const char* Caption, const char* Name, QLabel*& Out) {
    QLabel* H = Heading(this, Caption);
    Out = Value(this, Name);
    Grid->addWidget(H, R, 0);
    Grid->addWidget(Out, R, 1);
    return std::vector<QWidget*>{H, Out};
  };
  Row(1, "Type:", "LabelType", LabelType);
  Row(2, "Items:", "LabelItems", LabelItems);
  FUpdatedRow = Row(3, "Updated:", "LabelUpdated", LabelUpdated);
  FHotRow = Row(4, "Is Hot:", "LabelIsHot", LabelIsHot);
  FIncludeRows = Row(5, "Include Correspondent:", "LabelIncludeCorresp", LabelIncludeCorresp);
  // Both "Include" rows go into one list of four widgets, because SetFolder shows or hides them
  // together.
  for (QWidget* W : Row(6, "Include Bulk Mail:", "LabelIncludeBulk", LabelIncludeBulk)) FIncludeRows.push_back(W);

  auto* Actions = new QVBoxLayout;
  Actions->setSpacing(2);
  HeadingActions = Heading(this, "Actions");
  HeadingActions->setObjectName("HeadingActions");
  QFont Bold = HeadingActions->font();
  Bold.setBold(true);
  HeadingActions->setFont(Bold);
  Actions->addWidget(HeadingActions);
  for (int I = 0; I < C_ActionLinks; ++I) {
    auto* L = new QLabel(this);
    L->setObjectName(QString("Action%1").arg(I));
    // Needed for the anchor that AddAction writes; it also means that text put into these labels
    // has to be escaped.
    L->setTextFormat(Qt::RichText);
    connect(L, &QLabel::linkActivated, this, [this, I] { ActionClick(I); });
    Actions->addWidget(L);
    FActions.push_back(L);
  }
  Actions->addStretch();
  FLinkAction.assign(C_ActionLinks, cltFolderNoAction);
  // Spans rows 0 to 6 in the third column, so the links stand beside the facts without stretching
  // a single row.
  Grid->addLayout(Actions, 0, 2, 7, 1);
  Grid->setColumnStretch(1, 1);
  Grid->setColumnMinimumWidth(2, 170);
  // The empty row 7 takes up spare height, which keeps the rows above it together at the top.
  Grid->setRowStretch(7, 1);
}

// The order is also a priority. There are eleven candidates but eight links, so if a folder
// permits nine of them, the ninth in this order gets no link.
const std::vector<TeCltFolderAction>& TFramePropFolderTop::CandidateActions() {
  static const std::vector<TeCltFolderAction> Candidates = {
      cltFolderMakeHot,        cltFolderEmpty,          cltFolderRefreshSearch,
      cltFolderResetActiveMail, cltFolderResetCorrespActiveMail, cltFolderResetBulkActiveMail,
      cltFolderCombine,        cltFolderMoveToCorresp,  cltFolderMoveToBulk,
      cltFolderMove,           cltFolderCopy};
  return Candidates;
}

void TFramePropFolderTop::SetFolder(TCltFolder* Folder) {
  FFolder = Folder;
  // A null folder is stored but the controls keep their old text; ActionClick and SaveChanges test
  // the pointer and then do nothing.
  if (!Folder) return;
  // The rename permission picks between the edit field and the plain label. Both get the name
  // below, so the hidden one is not left with an earlier folder's.
  const bool bRename = Folder->IsPermitted(cltFolderRename);
  EditName->setVisible(bRename);
  LabelName->setVisible(!bRename);
  EditName->setText(Q(Folder->FolderName));
  LabelName->setText(Q(Folder->FolderName));
  // While the dialog is still being opened the page is not visible and this is skipped, leaving
  // the first focus to showEvent. After a step or a refresh the cursor goes to the name.
  if (bRename && isVisible() && isEnabled()) EditName->setFocus();
  LabelType->setText(Q(Folder->GetTypeName()));
  LabelItems->setText(Q(FormatIntegerAsFloat("%.0n", Folder->VisibleShortcuts)));
  const TeZuFolderType eType = Folder->FolderType;
  // System, group and root folders get neither the "Updated" nor the "Is Hot" row; their labels
  // may then keep old text, but they are hidden.
  const bool bFacts = !(teZuSystemFolders.Contains(eType) || teZuGroupFolders.Contains(eType) ||
                        teZuRootFolders.Contains(eType));
  for (QWidget* W : FUpdatedRow) W->setVisible(bFacts);
  for (QWidget* W : FHotRow) W->setVisible(bFacts);
  if (bFacts) {
    LabelUpdated->setText(Q(PropFolderUpdatedText(Folder->MruDateTime)));
    LabelIsHot->setText(teZuHotOn.Contains(Folder->HotType) ? "Yes" : "No");
  }
  const bool bInclude = eType == zuNewSinceFolder;
  for (QWidget* W : FIncludeRows) W->setVisible(bInclude);
  if (bInclude && Configuration) {
    LabelIncludeCorresp->setText(Configuration->OptionsCorrespInActiveMail().AsBoolean() ? "Yes" : "No");
    LabelIncludeBulk->setText(Configuration->OptionsBulkInActiveMail().AsBoolean() ? "Yes" : "No");
  }
  // Must come before the loop: AddAction appends at FActionCount, so without the reset the new
  // links would follow those of the previous folder.
  ClearActions();
  for (TeCltFolderAction A : CandidateActions()) {
    if (FActionCount >= C_ActionLinks) break;
    if (Folder->IsPermitted(A)) AddAction(A);
  }
}

void TFramePropFolderTop::ClearActions() {
  for (QLabel* L : FActions) {
    L->hide();
    L->clear();
  }
  // Forgetting the old actions along with the count means that an index left over from the
  // previous folder is turned away by ActionClick.
  FLinkAction.assign(C_ActionLinks, cltFolderNoAction);
  FActionCount = 0;
  HeadingActions->hide();
}

void TFramePropFolderTop::AddAction(TeCltFolderAction eAction) {
  if (FActionCount >= C_ActionLinks || !FFolder) return;
  QLabel* L = FActions[size_t(FActionCount)];
  // The link target is a mere placeholder, since the label's index finds the action. The text is
  // escaped so that a character such as an ampersand shows as itself in the rich text label.
  L->setText(QString("<a href=\"a\">%1</a>").arg(Q(FFolder->GetActionText(eAction)).toHtmlEscaped()));
  FLinkAction[size_t(FActionCount)] = eAction;
  L->show();
  // ClearActions hides the heading, so it appears with the first link and stays hidden for a
  // folder that permits none of the candidates.
  HeadingActions->show();
  ++FActionCount;
}

void TFramePropFolderTop::ActionClick(int Index) {
  if (!FFolder || Index < 0 || Index >= FActionCount) return;
  const TeCltFolderAction eAction = FLinkAction[size_t(Index)];
  // Action and folder are copied before the call, so they stay the same even if the page is loaded
  // with another folder while the action runs.
  TCltFolder* Folder = FFolder;
  PropFolderGuard([&] { Folder->ExecuteAction(eAction); });
  // The action may have changed or removed the folder: the host reloads what it left.
  if (OnAfterUpdate) OnAfterUpdate();
}

void TFramePropFolderTop::SaveChanges() {
  if (!FFolder || !FFolder->IsPermitted(cltFolderRename)) return;
  // Blanks at the ends do not count as a change: "Inbox " is trimmed to "Inbox" and, if that is
  // the present name, no rename takes place. An emptied field does differ and reaches Rename as an
  // empty name.
  const std::u16string Name = EditName->text().trimmed().toStdU16String();
  if (Name != FFolder->FolderName) FFolder->Rename(Name, teZuAllActions);
}

// ---- The counts part ---------------------------------------------------------------------------

TFramePropFolderCounts::TFramePropFolderCounts(QWidget* Parent) : QWidget(Parent) {
  setObjectName("FrameFolderCounts");
  auto* Layout = new QVBoxLayout(this);
  Layout->setContentsMargins(0, 6, 0, 0);
  HeadingCounts = new TClickLabel("Folder Counts (click to recalculate)", this);
  HeadingCounts->setObjectName("HeadingCounts");
  HeadingCounts->setCursor(Qt::PointingHandCursor);
  QFont Bold = HeadingCounts->font();
  Bold.setBold(true);
  HeadingCounts->setFont(Bold);
  // Radio buttons with the same parent exclude one another, so SetFolder need only check one of
  // the three and the others clear themselves.
  RadioUnread = new QRadioButton("Show number of Unread items  e.g. (12)", this);
  RadioUnread->setObjectName("RadioUnread");
  RadioTotal = new QRadioButton("Show total number of items  e.g. [18]", this);
  RadioTotal->setObjectName("RadioTotal");
  RadioBoth = new QRadioButton("Show both  e.g. (12 of 18)", this);
  RadioBoth->setObjectName("RadioBoth");
  Layout->addWidget(HeadingCounts);
  for (QRadioButton* R : {RadioUnread, RadioTotal, RadioBoth}) Layout->addWidget(R);
}

void TFramePropFolderCounts::SetFolder(TCltFolder* Folder) {
  FFolder = Folder;
  if (!Folder) return;
  switch (Folder->CountDisplay) {
    case zuDisplayUnreadCount: RadioUnread->setChecked(true); break;
    case zuDisplayTotalCount: RadioTotal->setChecked(true); break;
    case zuDisplayBothCounts: RadioBoth->setChecked(true); break;
    // A display value without a button raises here; otherwise the previous folder's choice would
    // stay checked and be saved to this folder.
    default: AssertionFailure(__LINE__);
  }
}

void TFramePropFolderCounts::SaveChanges() {
  if (!FFolder) return;
  // "Both" is what remains when neither of the first two is checked. An unchanged choice is not
  // written, so pressing OK without edits sets nothing.
  const TeZuCountDisplay eDisplay = RadioUnread->isChecked()  ? zuDisplayUnreadCount
                                    : RadioTotal->isChecked() ? zuDisplayTotalCount
                                                              : zuDisplayBothCounts;
  if (eDisplay != FFolder->CountDisplay) FFolder->SetCountDisplay(eDisplay, teZuAllActions);
}

void TFramePropFolderCounts::RecalculateCounts(int32_t iFolderId) {
  // Without a session there is nothing to run the transaction against, and the click has no
  // effect.
  if (!MainSession) return;
  TLumBusyCursor Busy;
  TxnFolderRecalculateCounts Txn;
  Txn.FolderId = iFolderId;
  Txn.Process(MainSession, zuImmediateEvents);
}

// ---- The simple pages --------------------------------------------------------------------------

TFramePropPage::TFramePropPage(TFormPropFolder* Form) : QWidget(Form), FForm(Form) {
  FLayout = new QVBoxLayout(this);
  FLayout->setContentsMargins(10, 8, 10, 8);
  FrameTop = new TFramePropFolderTop(this);
  // The clicked link lives inside this page, and reloading may delete the page. Refresh therefore
  // queues the reload, so that the link's own handler has returned by then.
  FrameTop->OnAfterUpdate = [this] {
    if (FForm) FForm->Refresh();
  };
  FLayout->addWidget(FrameTop);
}

// Asked of the host each time, so the page follows a change of folder without keeping a pointer of
// its own.
TCltFolder* TFramePropPage::Folder() const { return FForm ? FForm->Folder() : nullptr; }

TFrameBasicFolder::TFrameBasicFolder(TFormPropFolder* Form) : TFramePropPage(Form) {
  setObjectName("FrameBasicFolder");
  FLayout->addSpacing(15);
}
void TFrameBasicFolder::FolderChanged() { FrameTop->SetFolder(Folder()); }
void TFrameBasicFolder::SaveChanges() { FrameTop->SaveChanges(); }

TFrameStandardFolder::TFrameStandardFolder(TFormPropFolder* Form) : TFramePropPage(Form) {
  setObjectName("FrameStandardFolder");
  FrameFolderCounts = new TFramePropFolderCounts(this);
  FLayout->addWidget(FrameFolderCounts);
  // The folder is looked up at the click, not when the page is built, because one page serves
  // several folders in turn. Its id is copied, so the transaction does not depend on the folder
  // object staying alive.
  FrameFolderCounts->HeadingCounts->OnClick = [this] {
    if (TCltFolder* F = Folder()) {
      const int32_t Id = F->FolderId;
      PropFolderGuard([Id] { TFramePropFolderCounts::RecalculateCounts(Id); });
    }
  };
}
void TFrameStandardFolder::FolderChanged() {
  FrameTop->SetFolder(Folder());
  FrameFolderCounts->SetFolder(Folder());
}
void TFrameStandardFolder::SaveChanges() {
  // The name is saved first. If the rename raises, the count display is left unwritten; if the
  // count display raises, the rename has already been made.
  FrameTop->SaveChanges();
  FrameFolderCounts->SaveChanges();
}

// ---- The dialog --------------------------------------------------------------------------------

TFormPropFolder::TFormPropFolder(QWidget* Parent) : QDialog(Parent) {
  setObjectName("FormPropFolder");
  setWindowTitle("Folder Properties");
  FNavigator = std::make_unique<TActiveViewNavigator>();
  FDesignClientWidth = C_DesignClientWidth;

  auto* Top = new QWidget(this);
  Top->setObjectName("PanelTop");
  Top->setAutoFillBackground(true);
  Top->setBackgroundRole(QPalette::Base);
  auto* TopLayout = new QHBoxLayout(Top);
  ImageIcon = new QLabel(Top);
  ImageIcon->setObjectName("ImageIcon");
  ImageIcon->setFixedSize(20, 20);
  // The name may be a sender's of thousands of characters: cut to the dialog's width.
  LabelFolderName = new TLumElidedLabel(Top);
  LabelFolderName->setObjectName("LabelFolderName");
  QFont Big = LabelFolderName->font();
  Big.setBold(true);
  Big.setPointSizeF(Big.pointSizeF() * 1.3);
  LabelFolderName->setFont(Big);
  LabelFolderName->setMinimumWidth(50);
  // With the Ignored policy the text's own width plays no part in the layout, so a long name
  // cannot widen a dialog that is fixed to its size hint.
  LabelFolderName->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  ButtonPrev = new QToolButton(Top);
  ButtonPrev->setObjectName("ButtonPrev");
  ButtonPrev->setAutoRaise(true);
  ButtonPrev->setArrowType(Qt::UpArrow);
  ButtonPrev->setToolTip("Save changes and show previous folder (Ctrl+Up)");
  ButtonNext = new QToolButton(Top);
  ButtonNext->setObjectName("ButtonNext");
  ButtonNext->setAutoRaise(true);
  ButtonNext->setArrowType(Qt::DownArrow);
  ButtonNext->setToolTip("Save changes and show next folder (Ctrl+Down)");
  TopLayout->addWidget(ImageIcon);
  TopLayout->addWidget(LabelFolderName, 1);
  TopLayout->addWidget(ButtonPrev);
  TopLayout->addWidget(ButtonNext);
  connect(ButtonPrev, &QToolButton::clicked, this, [this] { PrevClick(); });
  connect(ButtonNext, &QToolButton::clicked, this, [this] { NextClick(); });

  auto* Border = new QFrame(this);
  Border->setObjectName("BorderBottom");
  Border->setFrameShape(QFrame::HLine);
  Border->setFrameShadow(QFrame::Sunken);

  auto* Buttons = new QHBoxLayout;
  ButtonHelp = new QPushButton("&Help", this);
  ButtonHelp->setObjectName("ButtonHelp");
  ButtonOK = new QPushButton("OK", this);
  ButtonOK->setObjectName("ButtonOK");
  ButtonOK->setDefault(true);
  ButtonCancel = new QPushButton("Cancel", this);
  ButtonCancel->setObjectName("ButtonCancel");
  Buttons->addWidget(ButtonHelp);
  Buttons->addStretch();
  Buttons->addWidget(ButtonOK);
  Buttons->addWidget(ButtonCancel);
  connect(ButtonOK, &QPushButton::clicked, this, [this] { OkClick(); });
  // Drops the edits still in the controls. What action links, a recalculation or earlier steps
  // have done is not taken back.
  connect(ButtonCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(ButtonHelp, &QPushButton::clicked, this, [this] {
    if (!FFolder) return;
    if (auto Show = TLumUrl::Services().ShowHelp) Show(HelpContext(FFolder->FolderType));
  });

  auto* Layout = new QVBoxLayout(this);
  Layout->setContentsMargins(0, 0, 0, 8);
  Layout->addWidget(Top);
  // An empty layout that holds the page's place between the top panel and the border line, so
  // SetFolder can swap pages without disturbing the rest.
  FPageSlot = new QVBoxLayout;
  Layout->addLayout(FPageSlot, 1);
  Layout->addWidget(Border);
  auto* ButtonBox = new QWidget(this);
  ButtonBox->setLayout(Buttons);
  Layout->addWidget(ButtonBox);
  // Ties the window to the layout's size hint: it grows and shrinks with the page, and the user
  // cannot resize it.
  Layout->setSizeConstraint(QLayout::SetFixedSize);

  // The navigation keys work wherever the focus is while the dialog exists.
  qApp->installEventFilter(this);
}

TFormPropFolder::~TFormPropFolder() {
  // Comes first, so that no key can reach the filter while the page is being taken down.
  qApp->removeEventFilter(this);
  FFrameInterface = nullptr;
  // Deleted here while the dialog is still complete. Left to Qt's cleanup of children, the page
  // would go after this class's members, although it holds a plain pointer to the dialog.
  delete FFrame;
  FFrame = nullptr;
}

void TFormPropFolder::CreateAndShowModal(TCltFolder* Folder, TteDlgPropOptions Options) {
  if (!Folder) return;
  std::unique_ptr<TFormPropFolder> Form;
  {
    TLumBusyCursor Busy;
    Form = std::make_unique<TFormPropFolder>(QApplication::activeWindow());
    if (Configuration) {
      const int Size = Configuration->KepPaneFontDef().AsInteger();
      // Size 8 is the unscaled base. A setting of 10 gives the factor 1.25, so a 9 point font
      // becomes 11.25 points; zero, negative or 8 leaves the font alone.
      if (Size > 0 && Size != 8) {
        QFont F = Form->font();
        F.setPointSizeF(F.pointSizeF() * Size / 8.0);
        Form->setFont(F);
      }
    }
    // Follows the font change, so the first page is built and measured with the scaled font.
    Form->Initialize(Folder, Options);
  }
  // Runs after the block above has ended, so the busy cursor is gone before the user gets the
  // dialog.
  Form->exec();
}

// The first match wins, so the order of the tests matters for a kind that is in more than one set.
// Kinds that match none get topic 11.
int TFormPropFolder::HelpContext(TeZuFolderType eType) {
  if (teZuSystemFolders.Contains(eType)) return 123;
  if (teZuGroupFolders.Contains(eType)) return 182;
  if (teZuCorrespFolders.Contains(eType)) return 176;
  if (teZuBulkSpamFolders.Contains(eType)) return 243;
  if (eType == zuBulkUnsortedFolder) return 242;
  if (eType == zuBulkFolder) return 176;
  return 11;
}

void TFormPropFolder::SetNavigator(std::unique_ptr<IPropFolderNavigator> Navigator) {
  // Null is accepted: the navigation buttons are then disabled, Step does nothing and RefreshNow
  // finds the folder by its id.
  FNavigator = std::move(Navigator);
}

void TFormPropFolder::Initialize(TCltFolder* Folder, TteDlgPropOptions Options) {
  // Set before the folder is loaded, because SetFolder ends up in UpdateNavButtons, which reads
  // the options.
  FPropOptions = Options;
  SetFolder(Folder);
}

// Sets FFrame, FFrameInterface and FFrameClass together. The first two point to the same object,
// once as the widget to place and once as the interface to call. The caller must delete the old
// page beforehand, as its pointer is overwritten here.
QWidget* TFormPropFolder::FrameFactory(const std::string& sClass) {
  TFramePropPage* Page = nullptr;
  QWidget* Frame = nullptr;
  if (sClass == "TFrameBasicFolder") Page = new TFrameBasicFolder(this);
  else if (sClass == "TFrameStandardFolder") Page = new TFrameStandardFolder(this);
  else if (sClass == "TFrameNewSystemFolder") Page = new TFrameNewSystemFolder(this);
  else if (sClass == "TFrameCurrentSystemFolder") Page = new TFrameCurrentSystemFolder(this);
  else if (sClass == "TFrameDormantSystemFolder") Page = new TFrameDormantSystemFolder(this);
  else if (sClass == "TFrameOutlookFolder") Page = new TFrameOutlookFolder(this);
  else if (sClass == "TFrameCorrespGroupFolder") Page = new TFrameCorrespGroupFolder(this);
  else if (sClass == "TFrameSearchFolder") Page = new TFrameSearchFolder(this);
  if (Page) {
    Frame = Page;
    FFrameInterface = Page;
  } else if (sClass == "TFrameCorrespFolder") {
    auto* Corresp = new TFrameCorrespFolder(this);
    Frame = Corresp;
    FFrameInterface = Corresp;
  } else {
    AssertionFailure(__LINE__);
  }
  FFrame = Frame;
  FFrameClass = sClass;
  return Frame;
}

void TFormPropFolder::SetFolder(TCltFolder* Folder) {
  if (!Folder) {
    // From here Folder() answers null, so a help click or a counts click that still arrives finds
    // no folder and does nothing.
    FFolder = nullptr;
    reject();
    return;
  }
  FFolder = Folder;
  // Kept beside the pointer because the folder object may be gone after an action; RefreshNow can
  // look it up again by this id.
  FFolderId = Folder->FolderId;
  const uint8_t Image = Folder->GetImageIndex();
  if (Image != cltImageNone && TFormImages::Exists()) {
    ImageIcon->setPixmap(TFormImages::Instance().ImagesFolderCorrectDPI.Pixmap(Image).scaled(
        16, 16, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    ImageIcon->show();
  } else if (Image != cltImageNone) {
    // Without the image list the icon is blank but still takes its 20 by 20 place, so the name
    // does not shift.
    ImageIcon->clear();
    ImageIcon->show();
  } else {
    ImageIcon->hide();  // the name moves left to the icon's place
  }
  LabelFolderName->setText(Q(Folder->FolderName));
  QPalette P = LabelFolderName->palette();
  P.setColor(QPalette::WindowText, TCltFolderTreeModel::ToQColor(Folder->GetFolderNameColor(zuFolderTreeInDialog)));
  LabelFolderName->setPalette(P);

  const std::string sClass = Folder->GetPropertyEditor();
  // Stepping between two folders with the same page class keeps the widgets and merely refills
  // them; a different class replaces the page.
  if (!FFrame || sClass != FFrameClass) {
    // Cleared before the delete, so that code tested on this pointer does not call into a page
    // that is being destroyed.
    FFrameInterface = nullptr;
    delete FFrame;
    FFrame = nullptr;
    FPageSlot->addWidget(FrameFactory(sClass));
    FFrame->show();  // a child added to a shown dialog would otherwise appear only later
  }
  // The correspondent page has its own width; the others take the designed width.
  FFrame->setMinimumWidth(FFrameClass == "TFrameCorrespFolder" ? 0 : FDesignClientWidth);
  FFrameInterface->FolderChanged();
  UpdateNavButtons();
  // Rows the page hid or showed have only asked for a new layout: settle the parts first, so
  // the dialog fits the page now rather than after the next passes of the event loop.
  SettleLayouts(FFrame);
  // The dialog's own layout comes after the page's, since its size hint includes the page;
  // adjustSize then reads the fresh value.
  if (layout()) {
    layout()->invalidate();
    layout()->activate();
  }
  adjustSize();
  update();
}

void TFormPropFolder::UpdateNavButtons() {
  const bool bNav = FPropOptions.Contains(dlgPropShowNavButtons);
  ButtonPrev->setVisible(bNav);
  ButtonNext->setVisible(bNav);
  if (!bNav) return;
  // Worked out again after each load, so a button is disabled when the pane has no folder in that
  // direction.
  ButtonPrev->setEnabled(FNavigator && FNavigator->CanMoveFocus(-1));
  ButtonNext->setEnabled(FNavigator && FNavigator->CanMoveFocus(+1));
}

// Queued with the dialog as its context object, so Qt drops the call if the dialog is destroyed
// before the event loop gets to it.
void TFormPropFolder::Refresh() { QMetaObject::invokeMethod(this, [this] { RefreshNow(); }, Qt::QueuedConnection); }

void TFormPropFolder::RefreshNow() {
  // The folder focused in the active folder view; without a view, the same folder as the cache
  // now holds it (gone: the dialog closes).
  TCltFolder* F = FNavigator ? FNavigator->GetFocusedFolder() : nullptr;
  if (!F) F = TCltFolders::Instance().HashFindFolder(FFolderId, 0);
  SetFolder(F);
}

void TFormPropFolder::OkClick() {
  if (!FFrameInterface) return;
  bool bSaved = false;
  {
    TLumBusyCursor Busy;
    bSaved = PropFolderGuard([this] { FFrameInterface->SaveChanges(); });
  }
  // Closes after a complete save; if the save was refused, the dialog stays open with the edits
  // still in its controls.
  if (bSaved) accept();
}

void TFormPropFolder::PrevClick() { Step(-1); }
void TFormPropFolder::NextClick() { Step(+1); }

void TFormPropFolder::Step(int32_t iDelta) {
  if (!FNavigator || !FFrameInterface) return;
  TLumBusyCursor Busy;
  TCltFolder* Focused = FNavigator->GetFocusedFolder();
  // Taken before the save, because a rename could change the folder's place in the pane and with
  // it the neighbours.
  TCltFolder* Target =
      iDelta < 0 ? FNavigator->GetPrevVisibleFolder(Focused) : FNavigator->GetNextVisibleFolder(Focused);
  // A failed save stops the step before the focus moves, so pane and dialog stay on the same
  // folder.
  if (!PropFolderGuard([this] { FFrameInterface->SaveChanges(); })) return;
  if (Target) FNavigator->FocusFolder(Target);
  // Reads the focus back rather than using Target. With no neighbour the current folder is loaded
  // again as saved; with no focused folder SetFolder gets null and the dialog closes as cancelled.
  SetFolder(FNavigator->GetFocusedFolder());
}

bool TFormPropFolder::OwnsKey(QObject* Receiver) const {
  // A key typed in a dialog opened on top of this one (a rule, its duplicates, a folder
  // target, another Folder Properties) is that dialog's: stepping here would save the page
  // and may free it while the dialog it opened still runs. The native window's copy of a key
  // is left alone too; its widget gets the key next.
  const auto* Widget = qobject_cast<const QWidget*>(Receiver);
  if (!Widget || Widget->window() != this) return false;
  const QWidget* Modal = QApplication::activeModalWidget();
  // No modal widget at all is accepted too, so the keys also work when the dialog is shown without
  // being modal.
  return (!Modal || Modal == this) && QApplication::activeWindow() == this;
}

bool TFormPropFolder::eventFilter(QObject* Watched, QEvent* Event) {
  // The filter sits on the application and sees the events of other windows as well, so the cheap
  // test of the event type comes first.
  if (Event->type() == QEvent::KeyPress && FPropOptions.Contains(dlgPropShowNavButtons) && isVisible() &&
      OwnsKey(Watched)) {
    try {
      auto* Key = static_cast<QKeyEvent*>(Event);
      // Arrow keys may carry the keypad flag, which would spoil the exact comparison below. Other
      // modifiers still count: Ctrl+Shift+Up is not a step.
      const Qt::KeyboardModifiers Mods = Key->modifiers() & ~Qt::KeypadModifier;
      if (Mods == Qt::ControlModifier && (Key->key() == Qt::Key_Up || Key->key() == Qt::Key_Down)) {
        const int32_t iDelta = Key->key() == Qt::Key_Up ? -1 : +1;
        if (FNavigator && FNavigator->CanMoveFocus(iDelta)) {
          Step(iDelta);
          // The step may have deleted the widget that was to receive the key, so the event must
          // end here. When no move is possible, the key goes on to that widget as usual.
          return true;
        }
      }
    } catch (...) {
      // a failing hook must never break the program's key handling
    }
  }
  return QDialog::eventFilter(Watched, Event);
}

void TFormPropFolder::showEvent(QShowEvent* Event) {
  QDialog::showEvent(Event);
  // OK takes the focus first and the page may then claim it. Pages that keep the empty
  // SetDefaultFocus of TFramePropPage leave it on OK.
  ButtonOK->setFocus();
  if (FFrameInterface) FFrameInterface->SetDefaultFocus();
}

bool TFormPropFolder::event(QEvent* Event) {
  if (Event->type() == QEvent::WindowActivate && FPropOptions.Contains(dlgPropOffsetPosition))
    move(pos() + QPoint(C_OffsetPosition, C_OffsetPosition));
  return QDialog::event(Event);
}

void InitializeFormPropFolder() {
  // Dialogs opened this way get the navigation buttons and no offset, the reverse of
  // ShowListedFolderProperties. There is no guard here either, so an exception raised while
  // opening passes to whoever invoked the callback.
  TCltFolder::SetPropertiesDialog([](TCltFolder& Folder) {
    TFormPropFolder::CreateAndShowModal(&Folder, TteDlgPropOptions{dlgPropShowNavButtons});
  });
}

void FinalizeFormPropFolder() { TCltFolder::SetPropertiesDialog(nullptr); }
