/*
 * Shows the message selected in a list in the reading pane, or a notice explaining why it cannot
 * be shown. A refresh brings in a message summary; unless that message is already shown, the
 * previous item is dropped, the new one is read from its store, filled and passed to the preview
 * frame. The frame's callbacks lead back to this class or to the one preview source registered for
 * the process. The summary is borrowed and remembered for redisplay, so it has to stay valid until
 * another replaces it or the pane is cleared. Initialize must run before anything can be
 * displayed.
 */
#include "Mdv/CltItemPreview.h"

#include <QCursor>
#include <QWidget>

#include <filesystem>

#include "Lum/LumException.h"
#include "Lum/LumFormat.h"
#include "Lum/LumUtils.h"
#include "Mdo/MdoGlobal.h"
#include "Mdo/MdoItem.h"
#include "Mdo/MdoSession.h"
#include "Mdo/MdoStore.h"
#include "Mdo/MdoUpdater.h"
#include "Mdv/HtmlHelpViewer.h"
#include "Mdv/MdvConfig.h"
#include "Mdv/MdvText.h"
#include "Zu/ZuConfiguration.h"
#include "ZuS/Srv/TxnData.h"

const char* const rsMdvOutboxNotice =
    "<B>This message cannot be viewed in the Reading Pane</B><BR><BR>This message is waiting to be sent and "
    "cannot be displayed in the Reading Pane.";
const char* const rsMdvNotViewableNotice =
    "<B>This message is not currently viewable</B><BR><BR>This is usually just temporary when operating on many "
    "messages at once.<BR><BR>However this can also occur when a message is not in sync with Outlook. Click Full "
    "Sync on the Standard Toolbar to resolve this. Click <a href=\"%0:s\">how to stay synchronized</a> for more "
    "information. (%1:s)";
const char* const rsMdvReadErrorNotice = "<B>This message cannot be viewed - error occurred</B><BR><BR>";
const char* const rsMdvEmptyObjectNotice = "<B>Failure reading item - empty object returned by TMdoItem.Read</B>";
const char* const rsMdvExcludedFolderNotice =
    "<B>Messages from excluded folders cannot be viewed.</B><BR>This is a configurable option (Tools -> Options "
    "-> Reading pane -> Item preview)</B>";

namespace {

// Borrowed, never deleted here, and null until SetSource is called; each use in this file tests it
// first.
IMdvPreviewSource* GSource = nullptr;

// A widget as the content panes drive it.
class TMdvWidgetControl : public ICltContentControl {
 public:
  // Takes a function instead of a widget pointer, so the widget is looked up again at every call.
  // The frame can be destroyed and the active viewer can change while the adapter lives on; a null
  // result turns the call into a no-op or a false answer.
  explicit TMdvWidgetControl(std::function<QWidget*()> Widget) : FWidget(std::move(Widget)) {}
  ICltContentControl* GetParent() const override { return nullptr; }
  void SetParent(ICltContentControl*) override {}
  void BringToFront() override {
    if (QWidget* W = FWidget()) W->raise();
  }
  void SendToBack() override {
    if (QWidget* W = FWidget()) W->lower();
  }
  void Repaint() override {
    if (QWidget* W = FWidget()) W->update();
  }
  bool CanFocus() const override {
    QWidget* W = FWidget();
    return W && W->isEnabled() && W->isVisible();
  }
  void SetFocus() override {
    if (QWidget* W = FWidget()) W->setFocus();
  }
  // The widget's address serves as the handle, not a native window id. GetControlType compares
  // against the same value.
  uintptr_t Handle() const override { return reinterpret_cast<uintptr_t>(FWidget()); }
  bool FormIsActive() const override {
    QWidget* W = FWidget();
    return W && W->window()->isActiveWindow();
  }
  bool FormCanFocus() const override {
    QWidget* W = FWidget();
    return W && W->window()->isEnabled();
  }
  void ActivateForm() override {
    if (QWidget* W = FWidget()) W->window()->activateWindow();
  }

 private:
  std::function<QWidget*()> FWidget;
};

// The knowledge-base article on staying synchronised with the mail stores.
std::string StaySynchronizedArticle() {
  return THtmlHelpViewer::KnowledgeBaseUrl(THtmlHelpViewer::ContextIdToLink(42));
}

}  // namespace

TCltItemPreview::TCltItemPreview(ICltDockingControl* DockingControl) : TCltPreview(DockingControl) {}

// FFrameControl and FTabControl only borrow the adapters this object owns, so they are cleared
// before the adapters are destroyed.
TCltItemPreview::~TCltItemPreview() {
  // The frame may already have gone with the window that adopted it.
  delete FPreview.data();
  FFrameControl = nullptr;
  FTabControl = nullptr;
}

// The constructor builds no frame, so a preview made without this function needs its own call to
// Initialize.
std::unique_ptr<TCltPreview> TCltItemPreview::Factory(ICltDockingControl* DockingControl) {
  auto Content = std::make_unique<TCltItemPreview>(DockingControl);
  Content->FContent = nullptr;
  Content->FRefreshDelay = 300;
  Content->FShared = true;
  Content->Initialize();
  return Content;
}

void TCltItemPreview::SetSource(IMdvPreviewSource* Source) { GSource = Source; }
IMdvPreviewSource* TCltItemPreview::Source() { return GSource; }

void TCltItemPreview::Initialize() {
  if (FPreview) return;
  // Made without a parent and never shown here: the main window puts it into its reading-pane
  // dock, which shows it (a widget hidden on purpose would stay hidden there).
  auto* Frame = new TFramePreview(nullptr);
  // Stored before the frame's own Initialize runs: if that throws, the destructor still finds the
  // frame and deletes it.
  FPreview = Frame;
  Frame->Initialize();
  Frame->FOnHeaderMenu = [] {};
  Frame->FOnRightClick = [](QWidget* Control, int X, int Y) {
    if (GSource && Control) {
      const QPoint P = Control->mapToGlobal(QPoint(X, Y));
      GSource->PopupItemMenu(P.x(), P.y());
    }
  };
  Frame->FOnAttachmentsDeleted = [] {
    if (GSource) GSource->RefreshListContent();
  };
  // Displays the same message again with a fresh read. It calls DisplayMdoMessage directly because
  // an immediate refresh would stop at the "already shown" test; Cancel leaves FSummary in place.
  Frame->FOnShowRemoteImages = [this] {
    if (!FSummary) return;
    const TTxnDataSummary* Summary = FSummary;
    Cancel();
    DisplayMdoMessage(Summary);
    UpdateTabControl();
  };
  Frame->FOnUndock = [] {
    if (GSource) GSource->UndockPane();
  };
  Frame->FSearchPhrase = [] { return GSource ? MdvSearchTextOfPhrase(GSource->ActiveSearchPhrase()) : std::string(); };
  FFrameAdapter = std::make_unique<TMdvWidgetControl>([this]() -> QWidget* { return FPreview.data(); });
  // Asks for the active viewer at each call, so a switch between viewers needs no new adapter.
  FTabAdapter = std::make_unique<TMdvWidgetControl>([this]() -> QWidget* {
    return FPreview && FPreview->ActiveViewer() ? FPreview->ActiveViewer()->TabControl() : nullptr;
  });
  FFrameControl = FFrameAdapter.get();
  UpdateTabControl();
  // The body font: the remembered preview font.
  QFont F("Courier New", 9);
  // The preview opens even if the configuration cannot be read: Courier New at 9 points then
  // stands. A stored size counts only from 1 to 99, so 0 or 100 leaves the 9.
  try {
    TZuConfiguration& C = TZuConfiguration::Instance();
    const std::string Name = C.PreviewFontName().AsString();
    if (!Name.empty()) F.setFamily(QString::fromStdString(Name));
    const int Size = C.PreviewFontSize().AsInteger();
    if (Size > 0 && Size < 100) F.setPointSize(Size);
  } catch (...) {
  }
  // Goes to the frame directly, since this class's own SetFont would also refresh the pane and
  // write the configuration.
  Frame->SetFont(F);
}

void TCltItemPreview::UpdateTabControl() { FTabControl = FPreview ? FTabAdapter.get() : nullptr; }

// Context is a TTxnDataSummary or null. The visibility test comes first, so a hidden pane ignores
// even a null context or a forced refresh; only cltUnconditionalRefresh gets past it.
void TCltItemPreview::InternalRefresh(void*, void* Context, TeCltRefresh Refresh, bool) {
  if (!FPreview) return;
  // A hidden or minimised pane reads nothing, unless the caller must have the item.
  if (Refresh != cltUnconditionalRefresh && GetIsHiddenOrMinimized()) return;
  if (!Context) {
    Clear();
    FPreview->ActivateTextViewer();
    return;
  }
  const auto* Summary = static_cast<const TTxnDataSummary*>(Context);
  // Compares with the copied id, not through the old summary pointer. Forced and unconditional
  // refreshes skip this test and read the message again.
  if ((Refresh == cltImmediateRefresh || Refresh == cltDelayedRefresh) && FSummary &&
      CompareCids(Summary->ShortcutCid, FShortcutCid))
    return;  // already shown
  Cancel();
  FSummary = Summary;
  FShortcutCid = Summary->ShortcutCid;
  DisplayMdoMessage(Summary);
  UpdateTabControl();
  // The target is the configured file name with its extension replaced: out/mail.txt becomes
  // out/mail.xml. A failure is only logged, so the pane keeps what it shows.
  if (MdvConfigBoolean(&TZuConfiguration::OptionsAutoSaveAsVobXml, false) && GSource) {
    try {
      std::string Name = TZuConfiguration::Instance().OptionsFastSaveAsFilename().AsString();
      std::filesystem::path P(Name);
      P.replace_extension(".xml");
      GSource->SaveFocusedAsXML(P.string());
    } catch (...) {
      TLumExceptionHandler::Instance().HandleException(lumLogException, lumResultNone);
    }
  }
}

// Drops the item but keeps FSummary and FShortcutCid, which redisplaying the same message relies
// on. Clear forgets those as well.
void TCltItemPreview::Cancel() {
  if (FPreview) FPreview->Cancel();
  FItem.reset();
  FFolderPath.clear();
}

void TCltItemPreview::Clear() {
  Cancel();
  if (FPreview) FPreview->Clear();
  // With the summary forgotten, the next refresh for the same message is not mistaken for one
  // already shown.
  FSummary = nullptr;
  FShortcutCid = TrZuCid();
  RefreshContent(cltImmediateRefresh);
  if (GSource) GSource->SetPaneCaption(u"");
}

// Each obstacle ends the method early with its own notice: a submitted message before any store is
// looked up, then an obsolete id, a store that is not open, a failed read. Callers run Cancel
// first, so on these paths no earlier item is left in FItem.
void TCltItemPreview::DisplayMdoMessage(const TTxnDataSummary* Summary) {
  if (!FPreview || !Summary) return;
  std::u16string Subject(Summary->pcwSubject ? Summary->pcwSubject : u"", Summary->SubjectLength);
  if (GSource) GSource->SetPaneCaption(Subject);
  if (Summary->Submitted) {
    FPreview->ShowHtmlError(rsMdvOutboxNotice, mdvIconInformation);
    return;
  }
  const std::string EntryId = Summary->GetEntryId();
  try {
    // A message whose id the undo stack reports as obsolete gets an empty notice instead of a read
    // by that id.
    if (TMdoUndoStack::Instance().IsEntryIdObsolete(EntryId)) {
      FPreview->ShowHtmlError("", mdvIconNone);
      return;
    }
    TMdoStore* Store = TMdoSession::Exists() ? TMdoSession::Instance().FindStore(Summary->StoreId, mdoNoException)
                                             : nullptr;
    // Reached both without a session and when the session does not find the store; the two cases
    // share one notice.
    if (!Store) {
      FPreview->ShowHtmlError(Format(rsMdvNotViewableNotice, {StaySynchronizedArticle(), "store not open"}),
                              mdvIconInformation);
      return;
    }
    const TteMdoReadFlags Flags = MdoReadFlag(Store->FStoreType == mdoImapStore ? mdoModify : mdoReadOnly);
    FItem = TMdoItem::Read(Store, EntryId, Flags, Summary->ItemType);
  } catch (const ELumNamedError& E) {
    const std::string Class = E.ClassName();
    // These three kinds are presented as a passing condition with their error code, and are not
    // logged here. They are matched by the text of the class name, so renaming one of the classes
    // breaks the match without a compile error.
    if (Class == "EMdoNotFound" || Class == "EMdoNetworkError" || Class == "EMdoProviderFailure") {
      FItem.reset();
      FPreview->ShowHtmlError(Format(rsMdvNotViewableNotice, {StaySynchronizedArticle(), E.FormatErrorCode()}),
                              mdvIconInformation);
      return;
    }
    const std::string Text = TLumExceptionHandler::Instance().HandleException(lumLogException, lumResultMessage);
    FItem.reset();
    // The notice is HTML, so the error text is escaped to keep characters such as < and & from
    // being read as markup.
    FPreview->ShowHtmlError(rsMdvReadErrorNotice + EscapeHTML(Text), mdvIconInformation);
    return;
  } catch (...) {
    const std::string Text = TLumExceptionHandler::Instance().HandleException(lumLogException, lumResultMessage);
    FItem.reset();
    FPreview->ShowHtmlError(rsMdvReadErrorNotice + EscapeHTML(Text), mdvIconInformation);
    return;
  }
  if (!FItem) {
    FPreview->ShowHtmlError(rsMdvEmptyObjectNotice, mdvIconWarning);
    return;
  }
  // From here the item's MAPI interfaces are let go whatever happens.
  struct TRelease {
    // A plain pointer into FItem: nothing below may reset FItem before the method returns.
    TMdoItem* Item;
    ~TRelease() {
      // An exception leaving a destructor would end the program, so a failed release is swallowed.
      try {
        Item->ReleaseMapiInterfaces();
      } catch (...) {
      }
    }
  } Release{FItem.get()};
  // The version shown, which whatever its attachment menu writes or deletes later checks.
  try {
    // The message is still displayed if the key cannot be read.
    FItem->ReadChangeKey();
  } catch (...) {
  }
  TrMdvFolderInfo Folder;
  if (GSource) Folder = GSource->FindFolder(Summary->StoreId, Summary->GetFolderEntryId());
  FFolderPath = Folder.Found ? Folder.Path : u"<unknown>";
  // Tested before Populate, so a message from a spam folder reaches the frame unpopulated, with
  // the notice, unless the option allows spam previews.
  if (Folder.Found && Folder.IsSpam &&
      !MdvConfigBoolean(&TZuConfiguration::PreviewSpamItems, false)) {
    FPreview->Show(FItem, FFolderPath, rsMdvExcludedFolderNotice, mdvIconWarning, nullptr);
    return;
  }
  try {
    FItem->Populate();
  } catch (...) {
    const std::string Text = TLumExceptionHandler::Instance().HandleException(lumLogException, lumResultMessage);
    // The item was read and only filling it failed, so it is passed along with the error. The
    // summary is passed only when the message is displayed in full.
    FPreview->Show(FItem, FFolderPath, rsMdvReadErrorNotice + EscapeHTML(Text), mdvIconWarning, nullptr);
    return;
  }
  FPreview->Show(FItem, FFolderPath, "", mdvIconNone, Summary);
}

// A key press has no mouse position, so the menu opens at the top left corner of the active
// viewer's control.
void TCltItemPreview::AppsKeyDown() {
  if (!GSource || !GSource->HasFocusedMessage() || !FPreview || !FPreview->ActiveViewer()) return;
  QWidget* Control = FPreview->ActiveViewer()->TabControl();
  const QPoint P = Control->mapToGlobal(QPoint(0, 0));
  GSource->PopupItemMenu(P.x(), P.y());
}

void TCltItemPreview::Deactivate() {
  TCltPreview::Deactivate();
  Activate();
}

void TCltItemPreview::Enter() {
  TCltPreview::Enter();
  if (FPreview) FPreview->SetIsSelected(true);
}

// Never refuses the exit; it only takes back the selected mark that Enter set.
bool TCltItemPreview::ExitQuery() {
  if (FPreview) FPreview->SetIsSelected(false);
  return true;
}

TeCltControlType TCltItemPreview::GetControlType(uintptr_t Handle) {
  return FTabControl && Handle == FTabControl->Handle() ? cltTabControl : cltLooselyCoupledControl;
}

bool TCltItemPreview::IsClientAreaHit() { return FPreview && FPreview->IsClientAreaHit(); }

void TCltItemPreview::CopySelected() {
  if (FPreview) FPreview->CopySelected();
}

bool TCltItemPreview::IsTextSelected() const { return FPreview && FPreview->IsTextSelected(); }

bool TCltItemPreview::IsHeaderFocused() const { return FPreview && FPreview->IsHeaderFocused(); }

bool TCltItemPreview::CanFocusNoteEditor() const { return FPreview && FPreview->CanFocusNoteEditor(); }

bool TCltItemPreview::IsNoteEditorFocused() const { return FPreview && FPreview->IsNoteEditorFocused(); }

void TCltItemPreview::FocusNoteEditor() {
  if (FPreview) FPreview->FocusNoteEditor();
}

std::string TCltItemPreview::GetViewerDescription() const {
  return FPreview ? FPreview->GetViewerDescription() : std::string();
}

void TCltItemPreview::FocusSubject() {
  // Enter comes first so that the frame is already marked as selected when the focus moves into
  // it.
  Enter();
  if (FPreview) FPreview->FocusSubject();
}

void TCltItemPreview::FocusCategories() {
  Enter();
  if (FPreview) FPreview->FocusCategories();
}

void TCltItemPreview::SetFont(const QFont& Font) {
  if (!FPreview) return;
  FPreview->SetFont(Font);
  // The message is the same, so an immediate refresh would be skipped; the forced one renders it
  // in the new font. If no message is remembered, the null context clears a visible pane.
  InternalRefresh(this, const_cast<TTxnDataSummary*>(FSummary), cltForcedRefresh, true);
  try {
    TZuConfiguration& C = TZuConfiguration::Instance();
    C.PreviewFontName().SetAsString(Font.family().toStdString());
    // A font sized in pixels reports -1 here, which Initialize later rejects as out of range and
    // replaces by 9. The font is already applied, so a failed save costs only the remembering.
    C.PreviewFontSize().SetAsInteger(Font.pointSize());
    C.Write();
  } catch (...) {
  }
}

// Follows the same order as SetFont: apply, force a redisplay, then save. The size is stored as
// the number of its enum value, so renumbering the enum would change what saved settings mean.
void TCltItemPreview::SetFontSize(TeZuFontSize Size) {
  if (!FPreview) return;
  FPreview->SetFontSize(Size);
  InternalRefresh(this, const_cast<TTxnDataSummary*>(FSummary), cltForcedRefresh, true);
  try {
    TZuConfiguration& C = TZuConfiguration::Instance();
    C.HtmlDefFont().SetAsInteger(Size);
    C.Write();
  } catch (...) {
  }
}
