#include "ZuC/Ui/FrameSummaryTree.h"

#include <QAction>
#include <QHBoxLayout>
#include <QStyle>
#include <QVBoxLayout>

#include <mutex>

#include "Lum/LumException.h"
#include "Lum/Ui/LumElidedLabel.h"
#include "Zu/ZuConfiguration.h"
#include "ZuC/CltContent.h"
#include "ZuC/CltFolder.h"

namespace {
std::mutex GSeamLock;
std::function<void(bool)> GNavigateExecute;
std::function<bool(bool)> GNavigateEnabled;
std::function<QString(TCltFolder*, bool&)> GCaptionQuery;
}  // namespace

void TFrameSummaryTree::SetNavigateCommands(std::function<void(bool)> Execute,
                                            std::function<bool(bool)> Enabled) {
  std::lock_guard<std::mutex> G(GSeamLock);
  GNavigateExecute = std::move(Execute);
  GNavigateEnabled = std::move(Enabled);
}

void TFrameSummaryTree::SetCaptionQuery(std::function<QString(TCltFolder*, bool&)> Query) {
  std::lock_guard<std::mutex> G(GSeamLock);
  GCaptionQuery = std::move(Query);
}

TFrameSummaryTree::TFrameSummaryTree(QWidget* Parent) : QWidget(Parent) {
  setObjectName("FrameSummaryTree");
  auto* Layout = new QVBoxLayout(this);
  Layout->setContentsMargins(0, 0, 0, 0);
  Layout->setSpacing(0);
  FPanelTop = new QWidget(this);
  FPanelTop->setObjectName("PanelTop");
  FPanelTop->setAutoFillBackground(true);
  auto* Top = new QHBoxLayout(FPanelTop);
  Top->setContentsMargins(6, 2, 4, 2);
  // Folder names come from the stores and from senders (a display name of thousands of
  // characters): never read as markup, and cut to the room the list leaves, so that a name
  // never widens the main window.
  FLabelFolderName = new TLumElidedLabel(FPanelTop);
  FLabelFolderName->setObjectName("LabelFolderName");
  QFont F = FLabelFolderName->font();
  F.setBold(true);
  FLabelFolderName->setFont(F);
  FSearchEdit = new QLineEdit(FPanelTop);
  FSearchEdit->setObjectName("SearchEdit");
  // The prompt is the placeholder: it shows while the edit is empty and never becomes text.
  FSearchEdit->setPlaceholderText(tr("Search"));
  FSearchEdit->setClearButtonEnabled(true);
  QAction* Catalog = FSearchEdit->addAction(style()->standardIcon(QStyle::SP_FileDialogContentsView),
                                            QLineEdit::TrailingPosition);
  Catalog->setToolTip(tr("Search the whole catalog"));
  connect(Catalog, &QAction::triggered, this, [this] { SearchCatalog(); });
  connect(FSearchEdit, &QLineEdit::returnPressed, this, [this] { SearchLocalFolder(); });
  // Enter searches: while the edit has the focus the window's Return command (which opens what
  // the active pane shows) leaves the key to it.
  FSearchEdit->setProperty("TakesEnter", true);
  FButtonBack = new QToolButton(FPanelTop);
  FButtonBack->setObjectName("ButtonBack");
  FButtonBack->setIcon(style()->standardIcon(QStyle::SP_ArrowBack));
  FButtonBack->setAutoRaise(true);
  FButtonForward = new QToolButton(FPanelTop);
  FButtonForward->setObjectName("ButtonForward");
  FButtonForward->setIcon(style()->standardIcon(QStyle::SP_ArrowForward));
  FButtonForward->setAutoRaise(true);
  Top->addWidget(FLabelFolderName, 1);
  Top->addWidget(FSearchEdit);
  Top->addSpacing(6);
  Top->addWidget(FButtonBack);
  Top->addWidget(FButtonForward);
  Layout->addWidget(FPanelTop);
  SetHeaderCaption(nullptr);
}

void TFrameSummaryTree::Initialize(bool bMainTree) {
  FTree = new TCltSummaryTreeWidget(this);
  FTree->Tree().FIsTree2 = !bMainTree;
  static_cast<QVBoxLayout*>(layout())->addWidget(FTree, 1);
  const int FontSize = FTree->Tree().FFontSize;
  FSearchEdit->setFixedWidth(160 * FontSize / 8);
  auto Bind = [this](QToolButton* B, bool bForward) {
    connect(B, &QToolButton::clicked, this, [this, bForward] {
      std::function<void(bool)> Execute;
      {
        std::lock_guard<std::mutex> G(GSeamLock);
        Execute = GNavigateExecute;
      }
      if (Execute) Execute(bForward);
      UpdateNavigateButtons();
    });
  };
  Bind(FButtonBack, false);
  Bind(FButtonForward, true);
  UpdateNavigateButtons();
  if (!bMainTree) {
    FSearchEdit->hide();
    FButtonBack->hide();
    FButtonForward->hide();
  }
  update();
}

void TFrameSummaryTree::Finalize() {
  if (FTree) FTree->Tree().Finalize();
}

void TFrameSummaryTree::UpdateNavigateButtons() {
  std::function<bool(bool)> Enabled;
  {
    std::lock_guard<std::mutex> G(GSeamLock);
    Enabled = GNavigateEnabled;
  }
  FButtonBack->setEnabled(Enabled && Enabled(false));
  FButtonForward->setEnabled(Enabled && Enabled(true));
}

void TFrameSummaryTree::SetHeaderCaption(TCltFolder* Folder) {
  bool bFiltered = false;
  QString Caption;
  if (Folder) {
    std::function<QString(TCltFolder*, bool&)> Query;
    {
      std::lock_guard<std::mutex> G(GSeamLock);
      Query = GCaptionQuery;
    }
    Caption = Query ? Query(Folder, bFiltered)
                    : QString::fromUtf16(Folder->FolderName.data(),
                                         static_cast<qsizetype>(Folder->FolderName.size()));
  }
  FLabelFolderName->setText(Caption);
  if (FTree) FTree->SetIsFiltered(bFiltered);
}

void TFrameSummaryTree::ClearTree() {
  FLabelFolderName->clear();
  if (FTree) FTree->Tree().FolderInitialize(nullptr);
}

int TFrameSummaryTree::GetPanelTopHeight() const { return FPanelTop->height(); }

void TFrameSummaryTree::resizeEvent(QResizeEvent* Event) {
  QWidget::resizeEvent(Event);
  if (FOnResize) FOnResize();
}

void TFrameSummaryTree::SearchLocalFolder() {
  if (FSearchEdit->text().isEmpty()) return;
  ICltDockingManager* M = TCltContent::DockingManager();
  TCltView* View = M ? M->GetActiveView() : nullptr;
  TCltFolder* Folder = View ? View->GetFocusedFolder() : nullptr;
  if (!Folder) return;
  try {
    // The folder's own command: it refuses a folder that cannot be searched (and the phrase
    // stays in the edit), shows the Search view and restricts its panel to the folder.
    Folder->SearchInFolder(teZuAllActions);
    RunPhraseInSearchView(false);
  } catch (...) {
    TLumExceptionHandler::Instance().HandleApplicationException();
  }
}

void TFrameSummaryTree::SearchCatalog() {
  if (FSearchEdit->text().isEmpty()) return;
  ICltDockingManager* M = TCltContent::DockingManager();
  TCltView* View = M ? M->GetActiveView() : nullptr;
  if (!View) return;
  try {
    // A new search of the current search folder shows the Search view with a cleared panel;
    // Clear once more puts every choice back before the phrase goes in.
    View->NewSearch();
    RunPhraseInSearchView(true);
  } catch (...) {
    TLumExceptionHandler::Instance().HandleApplicationException();
  }
}

void TFrameSummaryTree::RunPhraseInSearchView(bool bClearFirst) {
  ICltDockingManager* M = TCltContent::DockingManager();
  TCltView* Search = M ? M->GetView(cltViewSearch) : nullptr;
  const std::u16string Phrase = FSearchEdit->text().toStdU16String();
  // The phrase is kept where no search panel took it.
  if (Search && Search->RunSearchPhrase(Phrase, bClearFirst)) FSearchEdit->clear();
}
