/*
 * Turns the search controls into a TSeSearchRequest and back, runs that request on the focused
 * search folder, and clears or saves searches. The controls and FSearchRestrictFolderId hold the
 * search being edited; its stored form is the criteria XML of a folder, read when a search folder
 * takes the focus and written by NewSearch and Save. The Go button, Enter in the phrase box and
 * SearchConversation meet in ExecuteSearch, which moves the focus off the Search root before it
 * reads controls and folder. SearchInFolder and SearchConversation call NewSearch first, because
 * it resets the controls they then change.
 */
#include "ZuC/Ui/FrameSearch.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "Lum/LumDialogService.h"
#include "Lum/LumException.h"
#include "Lum/LumFormat.h"
#include "Lum/LumUnicode.h"
#include "Lum/LumUtf.h"
#include "Lum/LumUtils.h"
#include "Lum/Ui/LumUi.h"
#include "Zu/ZuConfiguration.h"
#include "ZuC/CltFolder.h"
#include "ZuC/CltFolders.h"
#include "ZuC/CltGlobal.h"
#include "ZuC/CltNavigate.h"
#include "ZuC/CltSearch.h"
#include "ZuC/CltTaskManager.h"
#include "ZuC/CltWordIndex.h"
#include "ZuC/Ui/FrameFolderTree.h"
#include "ZuS/Srv/SrvSession.h"
#include "ZuS/Srv/ZuEvent.h"
#include "ZuS/Srv/ZuRouter.h"
#include "ZuS/Txn/TxnFolder.h"
#include "ZuS/Txn/TxnFolderMessages.h"
#include "ZuW/SeGlobal.h"
#include "ZuW/SeSearchRequest.h"
#include "ZuW/SeSearchResult.h"

namespace {

// Shared by all instances and empty until SetHelpHook is called, so the Help button tests it
// before the call.
std::function<void(int32_t)> GHelpHook;

QString ToQString(const std::u16string& S) { return QString::fromUtf16(S.data(), qsizetype(S.size())); }

// Copies by length in UTF-16 code units, so the result doesn't depend on the QString staying
// alive.
std::u16string ToU16(const QString& S) {
  return std::u16string(reinterpret_cast<const char16_t*>(S.utf16()), size_t(S.size()));
}

// Holds the session's catalog events for a scope, so that the views are refreshed once after
// the requests; enables the queue again however the scope ends.
class TEventQueueHeld {
 public:
  // The server session's queue is preferred, with the session's own queue as fallback. With no
  // session or no queue, FQueue stays null and the object does nothing.
  explicit TEventQueueHeld(TZuSession* Session) {
    if (Session)
      FQueue = Session->FServerSessionId.EventQueue ? Session->FServerSessionId.EventQueue : Session->FEventQueue;
    if (FQueue) {
      // The earlier state is kept rather than assumed to be true, so a hold inside another hold
      // doesn't enable the queue too early.
      FWasEnabled = FQueue->FEnabled;
      FQueue->FEnabled = false;
    }
  }
  ~TEventQueueHeld() { Release(); }
  // May be called before the scope ends: FQueue is cleared, so the destructor's second call
  // changes nothing. NewSearch relies on this in its error path.
  void Release() {
    if (FQueue) FQueue->FEnabled = FWasEnabled;
    FQueue = nullptr;
  }

 private:
  TZuEventQueue* FQueue = nullptr;
  bool FWasEnabled = true;
};

// Gives an empty string when there is no session or the read returns no data. Errors from the
// transaction pass to the caller: FolderFocused drops them, ExecuteSearch lets them through.
std::string ReadCriteria(int32_t iFolderId) {
  if (!MainSession) return {};
  TTxnFolderReadDetail Read;
  Read.FolderCid = BuildFolderCid(iFolderId);
  Read.Process(MainSession, zuImmediateEvents);
  return Read.Data ? Read.Data->SearchCriteria : std::string();
}

void StoreCriteria(int32_t iFolderId, const std::string& sXml) {
  TTxnFolderUpdate Update;
  Update.FolderCid = BuildFolderCid(iFolderId);
  Update.SearchCriteria = sXml;
  Update.SearchCriteria_Update = true;
  Update.Process(MainSession, zuImmediateEvents);
}

}  // namespace

// Passing an empty function makes the Help button do nothing.
void TFrameSearch::SetHelpHook(std::function<void(int32_t)> Hook) { GHelpHook = std::move(Hook); }

TFrameSearch::TFrameSearch(TFrameFolderTree* Frame) : QWidget(Frame), FFrame(Frame) {
  auto* Grid = new QGridLayout(this);
  Grid->setContentsMargins(4, 4, 4, 4);
  Grid->setHorizontalSpacing(4);
  Grid->setVerticalSpacing(2);

  ComboSearchPhrase = new QComboBox(this);
  ComboSearchPhrase->setEditable(true);
  // Without NoInsert, Enter would make the combo box add the text itself. ExecuteSearch keeps the
  // history instead, trimmed, without duplicates and with new phrases on top.
  ComboSearchPhrase->setInsertPolicy(QComboBox::NoInsert);
  ComboSearchPhrase->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  ButtonSearchGo = new QPushButton(QStringLiteral("Go"), this);
  ButtonSearchGo->setToolTip(QStringLiteral("Perform search (Enter)"));
  ButtonSearchErase = new QPushButton(QStringLiteral("Clear"), this);
  ButtonSearchErase->setToolTip(QStringLiteral("Clear all search settings (Esc)"));
  ButtonSearchSave = new QToolButton(this);
  ButtonSearchSave->setIcon(style()->standardIcon(QStyle::SP_DialogSaveButton));
  ButtonSearchSave->setToolTip(QStringLiteral("Save current search as Search Folder"));
  ButtonSearchSave->setAutoRaise(true);
  auto* Row1 = new QHBoxLayout;
  Row1->addWidget(ComboSearchPhrase, 1);
  Row1->addWidget(ButtonSearchGo);
  Row1->addWidget(ButtonSearchErase);
  Row1->addWidget(ButtonSearchSave);
  Grid->addLayout(Row1, 0, 0, 1, 2);

  LabelSearchIn = new QLabel(QStringLiteral("In:"), this);
  LabelSearchIn->setToolTip(QStringLiteral("Select areas where search should operate"));
  CheckSearchInSubject = new QCheckBox(QStringLiteral("Subject"), this);
  CheckSearchInBody = new QCheckBox(QStringLiteral("Body"), this);
  CheckSearchInAddresses = new QCheckBox(QStringLiteral("Names/addresses"), this);
  CheckSearchInAttachment = new QCheckBox(QStringLiteral("Attachment name"), this);
  CheckSearchInSubject->setChecked(true);
  CheckSearchInBody->setChecked(true);
  CheckSearchInAddresses->setChecked(true);
  auto* In = new QGridLayout;
  In->addWidget(CheckSearchInSubject, 0, 0);
  In->addWidget(CheckSearchInBody, 0, 1);
  In->addWidget(CheckSearchInAddresses, 1, 0);
  In->addWidget(CheckSearchInAttachment, 1, 1);
  Grid->addWidget(LabelSearchIn, 1, 0, Qt::AlignTop);
  Grid->addLayout(In, 1, 1);

  LabelSearchDate = new QLabel(QStringLiteral("Date:"), this);
  LabelSearchDate->setToolTip(QStringLiteral("Search all messages or recent (past year) messages"));
  RadioSearchDateAll = new QRadioButton(QStringLiteral("All"), this);
  RadioSearchDateRecent = new QRadioButton(QStringLiteral("Recent"), this);
  // The two radio buttons have the same parent, so Qt makes them exclusive: checking one unchecks
  // the other, which PopulateSearchFields also counts on.
  RadioSearchDateAll->setChecked(true);
  LabelSearchMatch = new QLabel(QStringLiteral("Match:"), this);
  CheckSearchMatchSimilar = new QCheckBox(QStringLiteral("Similar words"), this);
  LabelSearchMatch->hide();
  CheckSearchMatchSimilar->hide();
  CheckSearchMatchSimilar->setEnabled(false);
  auto* Date = new QHBoxLayout;
  Date->addWidget(RadioSearchDateAll);
  Date->addWidget(RadioSearchDateRecent);
  Date->addStretch(1);
  Grid->addWidget(LabelSearchDate, 2, 0);
  Grid->addLayout(Date, 2, 1);

  LabelSearchFolder = new QLabel(QStringLiteral("Folder:"), this);
  EditSearchFolder = new QLineEdit(this);
  // Read-only because the text merely shows FSearchRestrictFolderId; typing here could not change
  // the restriction.
  EditSearchFolder->setReadOnly(true);
  ButtonSearchFolder = new QToolButton(this);
  ButtonSearchFolder->setText(QStringLiteral("..."));
  ButtonSearchFolder->setToolTip(QStringLiteral("Specify which folders to search"));
  ButtonSearchIndex = new QToolButton(this);
  ButtonSearchIndex->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
  ButtonSearchIndex->setToolTip(
      QStringLiteral("Manually update word index - see Options for automatic setting"));
  ButtonSearchHelp = new QToolButton(this);
  ButtonSearchHelp->setText(QStringLiteral("?"));
  ButtonSearchHelp->setToolTip(QStringLiteral("Get Help on searching"));
  for (QToolButton* B : {ButtonSearchFolder, ButtonSearchIndex, ButtonSearchHelp}) B->setAutoRaise(true);
  auto* Folder = new QHBoxLayout;
  Folder->addWidget(EditSearchFolder, 1);
  Folder->addWidget(ButtonSearchFolder);
  Folder->addWidget(ButtonSearchIndex);
  Folder->addWidget(ButtonSearchHelp);
  Grid->addWidget(LabelSearchFolder, 3, 0);
  Grid->addLayout(Folder, 3, 1);

  connect(ButtonSearchGo, &QPushButton::clicked, this, [this] { GoClick(); });
  connect(ButtonSearchErase, &QPushButton::clicked, this, [this] { NewSearch(); });
  connect(ButtonSearchSave, &QToolButton::clicked, this, [this] {
    // Qt doesn't support exceptions that leave a slot, so errors from the save transactions are
    // reported here.
    try {
      Save();
    } catch (...) {
      TLumExceptionHandler::Instance().HandleApplicationException();
    }
  });
  connect(ButtonSearchFolder, &QToolButton::clicked, this, [this] {
    if (FOnEnter) FOnEnter();
    // The menu can live on the stack because exec() returns only after it has closed.
    QMenu Menu(this);
    Menu.addAction(QStringLiteral("&All Folders"), this, [this] { ChooseRestriction(0); });
    Menu.addAction(QStringLiteral("A&ll except Excluded and Deleted Items"), this, [this] { ChooseRestriction(-1); });
    Menu.addSeparator();
    Menu.addAction(QStringLiteral("&Outlook Folders"), this, [this] { ChooseRestriction(zuOutlookRootFolder); });
    Menu.addAction(QStringLiteral("&Correspondents"), this, [this] { ChooseRestriction(zuCorrespRootFolder); });
    Menu.exec(QCursor::pos());
  });
  connect(ButtonSearchIndex, &QToolButton::clicked, this, [] {
    if (TaskSession) TCltWordIndexTask::RunBackground(TaskSession, TCltTaskManager::Now());
  });
  connect(ButtonSearchHelp, &QToolButton::clicked, this, [] {
    if (GHelpHook) GHelpHook(C_HelpContext);
  });
  // The keys of the search controls (the Attachment name box has neither keys nor enter step,
  // as the form had it).
  for (QWidget* W : std::initializer_list<QWidget*>{ComboSearchPhrase, EditSearchFolder, CheckSearchInSubject,
                                                    CheckSearchInBody, CheckSearchInAddresses, CheckSearchMatchSimilar,
                                                    RadioSearchDateAll, RadioSearchDateRecent})
    W->installEventFilter(this);
  // Starts with the restriction kept in the configuration, or 0 (All Folders) when there is no
  // configuration.
  PopulateSearchRestrictFolder(Configuration ? Configuration->UIStateSearchRestrict().AsInteger() : 0);
}

// Can be null when no folder has the focus; the callers here check for it.
TCltFolder* TFrameSearch::FocusedFolder() const { return FFrame->FLogic.GetFocusedFolder(); }

// ---- Requests and controls -----------------------------------------------------------------

void TFrameSearch::PopulateSearchRequest(TSeSearchRequest& Request) {
  // The request gets the trimmed phrase. Code that must put back exactly what was typed, as
  // MoveFocusFromSearchRoot does, has to keep the raw text itself.
  Request.SetSearchPhrase(WideTrim(ToU16(ComboSearchPhrase->currentText())));
  Request.RestrictFolderId = FSearchRestrictFolderId;
  // Each checked box adds its group of fields. With no box checked the set stays empty, which
  // ExecuteSearch refuses to run.
  TteSeFields Fields;
  if (CheckSearchInSubject->isChecked()) Fields += teSeSubjectFields;
  if (CheckSearchInBody->isChecked()) Fields += teSeBodyFields;
  if (CheckSearchInAddresses->isChecked()) Fields += teSeNameAddressFields;
  if (CheckSearchInAttachment->isChecked()) Fields += teSeAttachmentFields;
  Request.SearchFields = Fields;
  Request.HighDateTime = 0;
  // The limit is counted back from the moment of the call: at day 45700.5 it is 45335.5. For All
  // it is 0, the value PopulateSearchFields tests to choose between the radio buttons.
  Request.LowDateTime = RadioSearchDateRecent->isChecked() ? UTCNow() - 365 : 0;
  Request.MatchSimilarWords = CheckSearchMatchSimilar->isChecked();
}

// The reverse of PopulateSearchRequest, though not exact: any LowDateTime other than 0 just
// selects Recent, so the next request built from the controls gets a new limit. One field stands
// for its whole group when a box is set.
void TFrameSearch::PopulateSearchFields(const TSeSearchRequest& Request) {
  ComboSearchPhrase->setCurrentText(ToQString(Request.SearchPhrase()));
  PopulateSearchRestrictFolder(Request.RestrictFolderId);
  CheckSearchInSubject->setChecked(Request.SearchFields.Contains(seFieldSubject));
  CheckSearchInBody->setChecked(Request.SearchFields.Contains(seFieldBody));
  CheckSearchInAddresses->setChecked(Request.SearchFields.Contains(seFieldAddresses));
  CheckSearchInAttachment->setChecked(Request.SearchFields.Contains(seFieldAttachmentInfo));
  if (Request.LowDateTime != 0)
    RadioSearchDateRecent->setChecked(true);
  else
    RadioSearchDateAll->setChecked(true);
}

// Criteria that can't be parsed raise no error; the controls then show whatever the request held
// when parsing stopped.
void TFrameSearch::PopulateSearchFieldsFromXML(const std::string& sXml) {
  TSeSearchRequest Request;
  try {
    Request.SetAsXML(sXml);
  } catch (...) {
  }
  PopulateSearchFields(Request);
}

// Sets the id, text, tool tip and colour together, so they can't disagree. 0 and -1 are special
// choices, not folder ids. An id missing from the folder cache is still kept as the restriction
// and shown as "Unknown folder".
void TFrameSearch::PopulateSearchRestrictFolder(int32_t iRestriction) {
  FSearchRestrictFolderId = iRestriction;
  // Cleared first, since only the branch for a known folder sets a tool tip; otherwise the path of
  // the previous folder would remain.
  EditSearchFolder->setToolTip(QString());
  QPalette P = EditSearchFolder->palette();
  // Light yellow marks a search narrowed to one folder; the two general choices get the button
  // colour instead.
  const QColor Restricted(255, 242, 166);
  if (iRestriction == 0) {
    EditSearchFolder->setText(QStringLiteral("All Folders"));
    P.setColor(QPalette::Base, palette().color(QPalette::Button));
  } else if (iRestriction == -1) {
    EditSearchFolder->setText(QStringLiteral("All except Excluded and Deleted Items"));
    P.setColor(QPalette::Base, palette().color(QPalette::Button));
  } else if (TCltFolder* F = TCltFolders::Instance().HashFindFolder(iRestriction, 0)) {
    EditSearchFolder->setText(ToQString(F->FolderName));
    // The path is made of the stores' folder names, which a tool tip would take as markup.
    EditSearchFolder->setToolTip(
        LumUiPlainToolTip(ToQString(TCltFolders::Instance().GetFolderPath(iRestriction, 0, true, true))));
    P.setColor(QPalette::Base, Restricted);
  } else {
    EditSearchFolder->setText(QStringLiteral("Unknown folder"));
    P.setColor(QPalette::Base, Restricted);
  }
  EditSearchFolder->setPalette(P);
}

// Covers only the phrase box, Save and Go. Clear, the scope boxes and the folder button stay
// usable.
void TFrameSearch::SetSearchFieldsEnabled(bool bEnabled) {
  ComboSearchPhrase->setEnabled(bEnabled);
  ButtonSearchSave->setEnabled(bEnabled);
  ButtonSearchGo->setEnabled(bEnabled);
}

void TFrameSearch::ChooseRestriction(int32_t iChoice) {
  if (iChoice == 0 || iChoice == -1) {
    // Only these two choices are written to the configuration, and NewSearch reads them back. A
    // folder chosen in the picker below therefore lasts until the next NewSearch, which returns to
    // the last general choice.
    if (Configuration) {
      Configuration->UIStateSearchRestrict().SetAsInteger(iChoice);
      Configuration->Write();
    }
    PopulateSearchRestrictFolder(iChoice);
    return;
  }
  TrCltFolderTargetRequest Request;
  Request.Caption = "Search folder";
  Request.Description = "Target folder to search.";
  Request.FolderId = iChoice;
  Request.UserView = 0;
  Request.ExcludedTypes = teZuNotIndexedFolders;
  // With no folder returned, the current restriction stays as it was.
  if (TCltFolder* Picked = TCltFolder::AskFolderTarget(Request)) PopulateSearchRestrictFolder(Picked->FolderId);
}

// ---- Focus ---------------------------------------------------------------------------------

void TFrameSearch::FolderFocused(TCltFolder* Folder) {
  // Folders outside the search subtree leave the controls untouched, so a half-typed search
  // survives a visit there.
  if (!Folder || !teZuSearchSubtree.Contains(Folder->FolderType)) return;
  // The Search root shows what the current search folder holds.
  const bool bRoot = Folder->FolderId == zuSearchRootFolder;
  try {
    // If the read throws, the controls are not filled and keep their content.
    PopulateSearchFieldsFromXML(ReadCriteria(bRoot ? zuCurrentSearchFolder : Folder->FolderId));
  } catch (...) {
  }
  // The root counts as searchable although it is no search folder itself, because Go and Save move
  // on to the current search folder first.
  SetSearchFieldsEnabled(bRoot || teZuSearchFolders.Contains(Folder->FolderType));
}

void TFrameSearch::MoveFocusFromSearchRoot() {
  TCltFolder* F = FocusedFolder();
  if (!F || F->FolderId != zuSearchRootFolder) return;
  // Go and Save act on the current search folder with what the user typed.
  TSeSearchRequest Typed;
  PopulateSearchRequest(Typed);
  // Kept beside the request because that holds the trimmed phrase: "invoice " would otherwise lose
  // the space the user is still typing after.
  const QString Phrase = ComboSearchPhrase->currentText();
  // Taking this focus can refill the controls from the stored criteria, so the typed values are
  // captured before it and put back after it.
  FFrame->FLogic.FocusFolder(zuCurrentSearchFolder);
  PopulateSearchFields(Typed);
  ComboSearchPhrase->setCurrentText(Phrase);
}

void TFrameSearch::FocusPhrase() { ComboSearchPhrase->setFocus(); }

void TFrameSearch::SelectPhraseText() {
  if (QLineEdit* Edit = ComboSearchPhrase->lineEdit()) Edit->selectAll();
}

bool TFrameSearch::GetIsSearchPhraseFocused() const {
  // Either widget may report the focus, since an editable combo box holds a line edit of its own.
  return ComboSearchPhrase->hasFocus() || (ComboSearchPhrase->lineEdit() && ComboSearchPhrase->lineEdit()->hasFocus());
}

// ---- Running -------------------------------------------------------------------------------

void TFrameSearch::GoClick() {
  // The owner is told before the search starts, so it also hears of searches that are then refused
  // or fail.
  if (FOnEnter) FOnEnter();
  try {
    ExecuteSearch(0);
  } catch (...) {
    TLumExceptionHandler::Instance().HandleApplicationException();
  }
}

// Runs what the controls hold on the focused folder; a message id other than 0 makes it a search
// by that message's topic. Returns the topic of the result, or an empty string when nothing was
// run: no scope, no folder, or the user said No.
std::u16string TFrameSearch::ExecuteSearch(uint32_t iTopicMessageId) {
  TCltSearch Runner;
  // Has to come before the request is filled and the folder is read; otherwise the search would
  // run on the Search root itself.
  MoveFocusFromSearchRoot();
  PopulateSearchRequest(*Runner.FSearchRequest);
  if (Runner.FSearchRequest->SearchFields.Empty()) {
    TLumDialogService::MessageDlg("No scope defined.", mtWarning, {mbOK});
    return {};
  }
  TCltFolder* F = FocusedFolder();
  if (!F) return {};
  // A saved search whose controls still match its stored criteria runs without a question. After a
  // change, Yes runs the new request on that same folder, and any other answer ends here. Topic
  // searches skip the check.
  if (iTopicMessageId == 0 && F->FolderType == zuSavedSearchFolder) {
    if (Runner.FSearchRequest->GetAsXML() != ReadCriteria(F->FolderId)) {
      const std::string Question =
          Format("Modify saved search \"%0:s\"?\r\n\r\nClick No if you intended to run a new search.",
                 {Utf16ToUtf8(F->FolderName)});
      if (TLumDialogService::MessageDlg(Question, mtConfirmation, {mbYes, mbNo}) != mrYes) return {};
    }
  }
  if (iTopicMessageId != 0) {
    Runner.FSearchRequest->FindByTopic = true;
    Runner.FSearchRequest->TopicMessageId = iTopicMessageId;
  }
  // The phrase joins the box's history.
  const QString Phrase = ComboSearchPhrase->currentText().trimmed();
  // findText compares whole strings with case, so "Invoice" and "invoice" become two entries. A
  // phrase already listed keeps its place.
  if (!Phrase.isEmpty() && ComboSearchPhrase->findText(Phrase) < 0) ComboSearchPhrase->insertItem(0, Phrase);
  // The box shows the trimmed text, the same as the list entry, so the Up and Down keys can find
  // their position from it.
  ComboSearchPhrase->setCurrentText(Phrase);
  Runner.Execute(*F);
  // Reached only when Execute didn't throw; after an error the focus stays where it is.
  if (FOnFocusList) FOnFocusList();
  return Runner.FSearchResult->FTopic;
}

// Empties the current search folder and puts the controls back to their defaults, with the
// restriction from the configuration. If that folder can't be focused it throws before anything is
// changed. Errors in the transactions are passed on after the views have been refreshed.
void TFrameSearch::NewSearch() {
  TCltFolder* Current = FFrame->FLogic.FocusFolder(zuCurrentSearchFolder);
  if (!Current) throw ELumException("Assertion failure (FrameSearch: no current search folder in the Search view)");
  {
    TLumBusyCursor Busy;
    // Holds the events of both transactions. The hold ends with this block, before the refresh
    // below, so that the refresh runs with the queue back in its earlier state.
    TEventQueueHeld Held(MainSession);
    try {
      TSeSearchRequest Request;
      Request.SetToDefaultValues();
      Request.RestrictFolderId = Configuration ? Configuration->UIStateSearchRestrict().AsInteger() : 0;
      PopulateSearchFields(Request);
      // Written from the request rather than read back from the controls, so the stored criteria
      // are the exact defaults.
      StoreCriteria(zuCurrentSearchFolder, Request.GetAsXML());
      TTxnFolderDeleteShortcuts Delete;
      Delete.FolderCid = BuildFolderCid(zuCurrentSearchFolder);
      Delete.Process(MainSession, zuImmediateEvents);
    } catch (...) {
      // The hold is still active inside the handler, so it is released before the refresh. The
      // refresh is needed even now, because the criteria may have been stored before the deletion
      // failed.
      Held.Release();
      TTxnFolderRefreshEvent Refresh;
      Refresh.FolderCid = BuildFolderCid(zuCurrentSearchFolder);
      Refresh.Process(MainSession, zuImmediateEvents);
      FFrame->PostFocusSearch();
      throw;
    }
  }
  TTxnFolderRefreshEvent Refresh;
  Refresh.FolderCid = BuildFolderCid(zuCurrentSearchFolder);
  Refresh.Process(MainSession, zuImmediateEvents);
  FFrame->PostFocusSearch();
}

// Only prepares the search; the user still has to start it. The folder is set after NewSearch,
// which would overwrite it, and isn't written to the configuration. With a null folder the
// configured restriction remains.
void TFrameSearch::SearchInFolder(TCltFolder* Folder) {
  NewSearch();
  if (Folder) PopulateSearchRestrictFolder(Folder->FolderId);
}

// The search runs with the default scope from NewSearch. Only afterwards are the topic shown as
// the phrase and the other boxes unchecked, so a later Go looks for that topic as ordinary text.
void TFrameSearch::SearchConversation(uint32_t iMessageId) {
  NewSearch();
  const std::u16string Topic = ExecuteSearch(iMessageId);
  ComboSearchPhrase->setCurrentText(ToQString(Topic));
  CheckSearchInBody->setChecked(false);
  CheckSearchInAddresses->setChecked(false);
  CheckSearchInAttachment->setChecked(false);
}

void TFrameSearch::Save() {
  MoveFocusFromSearchRoot();
  TCltFolder* F = FocusedFolder();
  if (!F || !teZuSearchFolders.Contains(F->FolderType)) return;
  TLumBusyCursor Busy;
  TSeSearchRequest Request;
  PopulateSearchRequest(Request);
  // Stored before the copy, so the source folder already holds what the controls show. When a
  // saved search has the focus, its own criteria are changed as well.
  StoreCriteria(F->FolderId, Request.GetAsXML());
  const std::u16string Phrase = WideTrim(ToU16(ComboSearchPhrase->currentText()));
  TTxnFolderCopyShortcuts Copy;
  Copy.SourceFolderCid = F->GetFolderCid();
  Copy.DestinationFolderCid = BuildFolderCid(zuSearchRootFolder);
  Copy.NewFolderName = Phrase.empty() ? u"<empty search>" : Phrase;
  // The phrase serves as the folder name, so saving "invoice" twice gives two folders with that
  // name.
  Copy.AllowDuplicateNames = true;
  Copy.Process(MainSession, zuImmediateEvents);
  // Without data from the copy there is no new folder id, and the focus stays on the source
  // folder.
  if (Copy.Data) FFrame->FLogic.FocusFolder(Copy.Data->FolderId);
}

// ---- Keys ----------------------------------------------------------------------------------

bool TFrameSearch::eventFilter(QObject* Watched, QEvent* Event) {
  // Sees the events before the watched control does: returning true keeps a key from it, while the
  // rest goes on as usual. Focus events are only reported to the owner and then passed on.
  if (Event->type() == QEvent::FocusIn) {
    if (FOnEnter) FOnEnter();
  } else if (Event->type() == QEvent::KeyPress) {
    auto* Key = static_cast<QKeyEvent*>(Event);
    const int Count = ComboSearchPhrase->count();
    switch (Key->key()) {
      case Qt::Key_Escape:
        try {
          NewSearch();
        } catch (...) {
          TLumExceptionHandler::Instance().HandleApplicationException();
        }
        return true;
      case Qt::Key_Up:
      case Qt::Key_Down:
        if (Count > 0 && Key->modifiers() == Qt::NoModifier) {
          const int Step = Key->key() == Qt::Key_Up ? -1 : 1;
          // findText gives -1 for text not in the list, so Down goes to entry 0 while Up gives -2
          // and is ignored. With three entries, Down at index 2 gives 3 and is ignored too. The
          // key is consumed even then, so a radio button doesn't react to it.
          const int Next = ComboSearchPhrase->findText(ComboSearchPhrase->currentText()) + Step;
          if (Next >= 0 && Next < Count) ComboSearchPhrase->setCurrentIndex(Next);
          return true;
        }
        break;
      case Qt::Key_F4:
        if (Count > 0) {
          // Entry 0 is the phrase added last, because ExecuteSearch inserts at the top.
          ComboSearchPhrase->setCurrentIndex(0);
          return true;
        }
        break;
      case Qt::Key_Return:
      case Qt::Key_Enter:
        // Enter starts a search only from the phrase box; the other controls get the key
        // themselves.
        if (Watched == ComboSearchPhrase) {
          GoClick();
          return true;
        }
        break;
      case Qt::Key_Left:
      case Qt::Key_Right:
        // Without Alt the arrows must reach the control, where they move the text cursor in the
        // phrase box.
        if (Key->modifiers() & Qt::AltModifier) {
          TCltNavigate::Instance().PopState(Key->key() == Qt::Key_Left ? cltNavigateBack : cltNavigateForward);
          return true;
        }
        break;
      default:
        break;
    }
  }
  return QWidget::eventFilter(Watched, Event);
}
