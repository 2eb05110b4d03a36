/*
 * Shows the facts of one message in a tabbed dialog and lets the user jump to a folder that holds
 * it. Initialize gets the item through PaneItem, has ZuDMsgFacts turn it into display strings and
 * lets BuildLocations list the folders. FFolderList and the rows of ListLocations share one order,
 * which JumpToFolder needs to get from a row to its folder. Hidden key combinations lead to
 * ShowMessageDiagnostics, which finds the message again by its id. The function hooks at the top
 * are shared by every instance of the dialog; an empty hook means the default behaviour.
 */
#include "ZuD/FormMsgProp.h"

#include <QApplication>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "Lum/LumException.h"
#include "Lum/LumUrl.h"
#include "Lum/LumUtils.h"
#include "Lum/Ui/LumUi.h"
#include "Mdo/MdoItem.h"
#include "Mdv/CltItemPreview.h"
#include "Platform/Mapi/PlatMapiValue.h"
#include "ZuC/CltContent.h"
#include "ZuC/CltFolder.h"
#include "ZuC/CltFolders.h"
#include "ZuC/CltGlobal.h"
#include "ZuC/Ui/CltSummaryList.h"
#include "ZuS/Srv/TxnData.h"
#include "ZuS/Txn/TxnMessage.h"

namespace {

// The hooks are tested for emptiness at each use, so setting one also affects a dialog that is
// already open. They have no lock of their own.
TFormMessageProperties::TfPaneItemQuery GPaneItemQuery;
TFormMessageProperties::TfLogViewer GLogViewer;
TFormMessageProperties::TfDiagnosticsBuilder GDiagnosticsBuilder;
std::function<double()> GUtcNow;
TFormMessageProperties::TfFocusedSummaryQuery GFocusedSummaryQuery;

// The preview is refreshed with the message first and read afterwards; read the other way round,
// FItem would still belong to whatever the pane showed before. The item stays owned by the
// preview. Without a docking manager, or with an active preview of another class, the result has a
// null Item, which PaneItem turns into an error.
TrZuDPaneItem DefaultPaneItem(TTxnDataSummary* Summary) {
  TrZuDPaneItem Out;
  ICltDockingManager* Manager = TCltContent::DockingManager();
  auto* Preview = Manager ? dynamic_cast<TCltItemPreview*>(Manager->GetActiveItemPreview()) : nullptr;
  if (!Preview) return Out;
  Preview->InternalRefresh(nullptr, Summary, cltImmediateRefresh, false);
  Out.Item = Preview->FItem.get();
  Out.ViewerDescription = Preview->GetViewerDescription();
  return Out;
}

TrZuDPaneItem PaneItem(TTxnDataSummary* Summary) {
  // A hook replaces the default completely: if it returns no item, the reading pane is not tried
  // as a second source. The null check below covers both ways, so callers may dereference Item
  // without testing it.
  TrZuDPaneItem Out = GPaneItemQuery ? GPaneItemQuery(Summary) : DefaultPaneItem(Summary);
  if (!Out.Item) throw ELumMessage("MAPI message is not available");
  return Out;
}

// The "--" stands until Initialize puts the real value in. Plain text format keeps Qt from
// guessing that a value is markup, and the object name lets the label be found with findChild.
QLabel* Value(QWidget* Parent, const char* Name) {
  auto* L = new QLabel("--", Parent);
  L->setObjectName(Name);
  L->setTextFormat(Qt::PlainText);
  L->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return L;
}

}  // namespace

// Passing an empty function to one of these setters brings the default back.
void TFormMessageProperties::SetPaneItemQuery(TfPaneItemQuery Query) { GPaneItemQuery = std::move(Query); }
void TFormMessageProperties::SetLogViewer(TfLogViewer Viewer) { GLogViewer = std::move(Viewer); }
void TFormMessageProperties::SetDiagnosticsBuilder(TfDiagnosticsBuilder Builder) { GDiagnosticsBuilder = std::move(Builder); }
void TFormMessageProperties::SetUtcNow(std::function<double()> Now) { GUtcNow = std::move(Now); }
void TFormMessageProperties::SetFocusedSummaryQuery(TfFocusedSummaryQuery Query) {
  GFocusedSummaryQuery = std::move(Query);
}

// Having no message is not an error here: the result is null and the caller has to cope with it.
// With a message, the result is the focused row whose id matches, or an exception whose text ends
// with Outcome.
TTxnDataSummary* TFormMessageProperties::ShownSummary(const char* Outcome) {
  if (!FHasMessage) return nullptr;
  TTxnDataSummary* Now = nullptr;
  if (GFocusedSummaryQuery) {
    Now = GFocusedSummaryQuery();
  } else if (TCltSummaryList* List = TCltSummaryList::Active()) {
    Now = List->GetFocusedSummary();
  }
  // The null test must come first, because the comparison reads the row. A row of another message
  // is refused just like a missing one, so that the facts of the wrong message are not reported.
  if (!Now || !CompareCids(Now->ShortcutCid, FMessageCid))
    throw ELumMessage(std::string("The message was moved or deleted by another program. ") + Outcome);
  return Now;
}

// Builds the widgets and connections only; the values come with Initialize. The two tab pages are
// created without a parent, and addTab gives them to PageControl, which then owns them.
TFormMessageProperties::TFormMessageProperties(QWidget* Parent) : QDialog(Parent) {
  setObjectName("FormMessageProperties");
  setWindowTitle("Message Properties");
  setMinimumSize(408, 400);
  auto* Outer = new QVBoxLayout(this);
  PageControl = new QTabWidget(this);
  PageControl->setObjectName("PageControl");
  Outer->addWidget(PageControl, 1);

  TabGeneral = new QWidget;
  TabGeneral->setObjectName("TabGeneral");
  auto* General = new QVBoxLayout(TabGeneral);
  LabelSubject = new QLabel(TabGeneral);
  LabelSubject->setObjectName("LabelSubject");
  // The sender's subject: never read as markup.
  LabelSubject->setTextFormat(Qt::PlainText);
  // The bold font has to be set on the label itself, since Initialize measures the subject with
  // the label's font metrics when it shortens it.
  QFont Bold = LabelSubject->font();
  Bold.setBold(true);
  LabelSubject->setFont(Bold);
  General->addWidget(LabelSubject);
  auto* Form = new QFormLayout;
  LabelFormat = Value(TabGeneral, "LabelFormat");
  LabelSize = Value(TabGeneral, "LabelSize");
  LabelSent = Value(TabGeneral, "LabelSent");
  LabelReceived = Value(TabGeneral, "LabelReceived");
  LabelModified = Value(TabGeneral, "LabelModified");
  LabelSnoozed = Value(TabGeneral, "LabelSnoozed");
  Form->addRow("Format:", LabelFormat);
  Form->addRow("Size:", LabelSize);
  Form->addRow("Sent:", LabelSent);
  Form->addRow("Received:", LabelReceived);
  Form->addRow("Modified:", LabelModified);
  Form->addRow("Snoozed until:", LabelSnoozed);
  General->addLayout(Form);
  General->addWidget(new QLabel("Location:", TabGeneral));
  ListLocations = new QTreeWidget(TabGeneral);
  ListLocations->setObjectName("ListLocations");
  ListLocations->setHeaderLabels({"View", "Folder"});
  ListLocations->setRootIsDecorated(false);
  ListLocations->setColumnWidth(0, 130);
  ListLocations->header()->setStretchLastSection(true);
  General->addWidget(ListLocations, 1);
  PageControl->addTab(TabGeneral, "General");

  TabHeader = new QWidget;
  TabHeader->setObjectName("TabHeader");
  auto* HeaderLayout = new QVBoxLayout(TabHeader);
  HeaderLayout->addWidget(new QLabel("Message header:", TabHeader));
  MemoHeader = new QPlainTextEdit(TabHeader);
  MemoHeader->setObjectName("MemoHeader");
  MemoHeader->setReadOnly(true);
  MemoHeader->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  HeaderLayout->addWidget(MemoHeader);
  PageControl->addTab(TabHeader, "Header");

  auto* Buttons = new QHBoxLayout;
  ButtonHelp = new QPushButton("&Help", this);
  ButtonHelp->setObjectName("ButtonHelp");
  ButtonJump = new QPushButton("&Jump to Folder", this);
  ButtonJump->setObjectName("ButtonJump");
  // No row is chosen at first, so there is nothing to jump to. A click on a row of ListLocations
  // enables the button.
  ButtonJump->setEnabled(false);
  ButtonOK = new QPushButton("OK", this);
  ButtonOK->setObjectName("ButtonOK");
  ButtonOK->setDefault(true);
  Buttons->addWidget(ButtonHelp);
  Buttons->addStretch(1);
  Buttons->addWidget(ButtonJump);
  Buttons->addWidget(ButtonOK);
  Outer->addLayout(Buttons);
  resize(460, 470);

  connect(ButtonOK, &QPushButton::clicked, this, &QDialog::accept);
  connect(ButtonHelp, &QPushButton::clicked, this, [] {
    if (TLumUrl::Services().ShowHelp) TLumUrl::Services().ShowHelp(147);
  });
  connect(ButtonJump, &QPushButton::clicked, this, [this] { JumpToFolder(); });
  connect(ListLocations, &QTreeWidget::itemClicked, this, [this] { ButtonJump->setEnabled(true); });
  connect(ListLocations, &QTreeWidget::itemDoubleClicked, this, [this] {
    ButtonJump->setEnabled(true);
    JumpToFolder();
  });
}

// Defined here because FFolderList holds unique_ptrs to TTxnDataFolder, which the header only
// declares; deleting them needs the full type.
TFormMessageProperties::~TFormMessageProperties() = default;

// The inner block ends the busy cursor before exec() starts the dialog's event loop. If Initialize
// throws, the dialog is destroyed unseen and the exception goes on to the caller.
void TFormMessageProperties::CreateAndShowModal(TTxnDataSummary* Summary) {
  std::unique_ptr<TFormMessageProperties> Form;
  {
    TLumBusyCursor Wait;
    Form = std::make_unique<TFormMessageProperties>(QApplication::activeWindow());
    Form->Initialize(Summary);
  }
  Form->exec();
}

// A null Summary is allowed: the pane is then asked for an item without a message, and no
// locations are built. If PaneItem throws, the labels keep their placeholders.
void TFormMessageProperties::Initialize(TTxnDataSummary* Summary) {
  FHasMessage = Summary != nullptr;
  if (Summary) FMessageCid = Summary->ShortcutCid;
  PageControl->setCurrentWidget(TabGeneral);
  const TrZuDPaneItem Pane = PaneItem(Summary);
  FFacts = ZuDMsgFacts(*Pane.Item, GUtcNow ? GUtcNow() : UTCNow());
  // The subject is shortened once, to the dialog's width less 40 pixels: at the constructor's
  // width of 460 it gets 420. Resizing the dialog later does not shorten it anew, and the tooltip
  // holds the full text.
  LabelSubject->setText(LabelSubject->fontMetrics().elidedText(QString::fromStdString(FFacts.Subject),
                                                               Qt::ElideRight, width() - 40));
  LabelSubject->setToolTip(LumUiPlainToolTip(QString::fromStdString(FFacts.Subject)));
  LabelFormat->setText(QString::fromStdString(Pane.ViewerDescription));
  LabelSize->setText(QString::fromStdString(FFacts.Size));
  LabelSent->setText(QString::fromStdString(FFacts.Sent));
  LabelReceived->setText(QString::fromStdString(FFacts.Received));
  LabelModified->setText(QString::fromStdString(FFacts.Modified));
  LabelSnoozed->setText(QString::fromStdString(FFacts.SnoozedUntil));
  const int HeaderIndex = PageControl->indexOf(TabHeader);
  // The header tab is hidden and not removed, so it keeps its index and a later Initialize with a
  // header can show it again.
  if (!FFacts.Header.empty()) {
    MemoHeader->setPlainText(QString::fromStdString(FFacts.Header));
    PageControl->setTabVisible(HeaderIndex, true);
  } else {
    PageControl->setTabVisible(HeaderIndex, false);
  }
  // Without a catalog session (no catalog open) no folder shows the message.
  if (Summary && MainSession) BuildLocations(Summary);
}

// Summary must not be null. The id is stored here as well as in Initialize, so JumpToFolder also
// works when this public method is called on its own.
void TFormMessageProperties::BuildLocations(TTxnDataSummary* Summary) {
  FHasMessage = true;
  FMessageCid = Summary->ShortcutCid;
  TTxnMessageFolders Txn;
  Txn.MessageCid = FMessageCid;
  Txn.bMsgProperties = true;
  Txn.IncludeFolderTypes = teZuCorrespFolders + teZuOutlookFolders + teZuSearchFolders;
  Txn.Process(MainSession, zuImmediateEvents);
  // The folder records move into the dialog and must outlive the transaction, because JumpToFolder
  // reads them later.
  FFolderList = std::move(Txn.FolderList);
  // Old rows go before new ones are added, since row n must stand for FFolderList[n]. For the same
  // reason a folder that is not found still gets its row, with an empty view name, and the tree
  // must not be sorted.
  ListLocations->clear();
  for (const auto& F : FFolderList) {
    TCltFolder* Folder = TCltFolders::Instance().HashFindFolder(F->FolderId, 0);
    auto* Row = new QTreeWidgetItem(ListLocations);
    // The view names are the main window's tab names; without a window there are none.
    Row->setText(0, Folder && TCltContent::DockingManager() ? QString::fromStdString(Folder->GetViewName()) : QString());
    Row->setText(1, QString::fromStdU16String(F->FolderName));
  }
}

// With no current item the index is -1, and the method returns with the dialog still open. The
// folder is looked up again by its id, because BuildLocations keeps no folder pointers.
void TFormMessageProperties::JumpToFolder() {
  const int Row = ListLocations->indexOfTopLevelItem(ListLocations->currentItem());
  if (Row < 0 || static_cast<size_t>(Row) >= FFolderList.size() || !FHasMessage) return;
  const TTxnDataFolder& F = *FFolderList[static_cast<size_t>(Row)];
  TCltFolder* Folder = TCltFolders::Instance().HashFindFolder(F.FolderId, 0);
  TCltSummaryList* List = TCltSummaryList::Active();
  if (Folder && List)
    List->JumpToFolder(Folder->GetViewId(), BuildFolderCid(F.FolderId), FMessageCid, cltDelayedRefresh);
  // The dialog closes even when the folder or the active list was not found and no jump took
  // place.
  accept();
}

// ShownSummary runs first, so a message that is gone raises its error before a file is written.
// The inner block ends the busy cursor before the viewer opens, and File is declared outside it to
// survive the block.
void TFormMessageProperties::ShowMessageDiagnostics(bool ShowBody, bool ShowIndex) {
  std::string File;
  {
    TLumBusyCursor Wait;
    TTxnDataSummary* Shown = ShownSummary("No diagnostics were written.");
    const TrZuDPaneItem Pane = PaneItem(Shown);
    // The builder takes the summary by reference, so a dialog opened without a message passes this
    // blank one. It is static and therefore shared between calls, but is passed on as const.
    static TTxnDataSummary None;
    const TTxnDataSummary& S = Shown ? *Shown : None;
    const TrZuDMsgDiagnostics Texts = GDiagnosticsBuilder ? GDiagnosticsBuilder(S, *Pane.Item, ShowBody, ShowIndex)
                                                          : ZuDBuildMsgDiagnostics(S, *Pane.Item, ShowBody, ShowIndex);
    File = ZuDWriteMsgDiagnostics(Texts);
  }
  if (GLogViewer) GLogViewer(File);
}

void TFormMessageProperties::keyPressEvent(QKeyEvent* Event) {
  // Other modifier bits, such as the one for the numeric keypad, are masked out before the exact
  // comparisons below. Ctrl+Alt+Shift+X matches neither pair, because all three bits are set.
  const Qt::KeyboardModifiers M = Event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier);
  const bool CtrlAlt = M == (Qt::ControlModifier | Qt::AltModifier);
  const bool CtrlShift = M == (Qt::ControlModifier | Qt::ShiftModifier);
  const int K = Event->key();
  try {
    // The combinations differ in what the log includes: this line asks for body and index, the
    // next for the body alone, and Ctrl+Shift+A for neither. A return inside the try block still
    // lets the handler below catch what the call throws.
    if ((CtrlAlt && K == Qt::Key_X) || (CtrlShift && K == Qt::Key_Z)) return ShowMessageDiagnostics(true, true);
    if ((CtrlAlt && K == Qt::Key_Y) || (CtrlShift && K == Qt::Key_Y)) return ShowMessageDiagnostics(true, false);
    if (CtrlShift && K == Qt::Key_A) return ShowMessageDiagnostics(false, false);
    // Qt numbers the digit keys consecutively, so Ctrl+Alt+3 gives N = 3 and raises "Test error
    // #3". Of the five, number 1 alone carries a reference text.
    if (CtrlAlt && K >= Qt::Key_1 && K <= Qt::Key_5) {
      const int N = K - Qt::Key_0;
      throw ELumNamedError("Test error #" + std::to_string(N), "Test Error", static_cast<int32_t>(N), "",
                           N == 1 ? "Knowledge base reference goes here..." : "");
    }
    if (CtrlAlt && K == Qt::Key_6) throw ELumMessage("Test message");
    if (CtrlAlt && K == Qt::Key_7) throw ELumError("Test error");
    if (CtrlAlt && K == Qt::Key_8) throw ELumException("Test exception");
  } catch (...) {
    // The program's usual error paths: message box, error box, full report.
    TLumExceptionHandler::Instance().HandleApplicationException();
    // The key is used up here; passing it on to QDialog would handle it a second time.
    return;
  }
  QDialog::keyPressEvent(Event);
}
