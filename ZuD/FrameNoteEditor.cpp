/*
 * Edits the note attached to one message and keeps it in a file of its own, with the note's id
 * recorded in the message's summary, the catalog and the mail store. Load first saves the pending
 * edits of the previous message, then borrows the new summary and fills the editor from the file
 * or from the configured defaults. Edits only set the modified flag; Save does the writing, and is
 * reached when the focus leaves the text box or another message is loaded. FLoading marks changes
 * made by the code itself, so that they don't count as edits. Catalog and store are reached
 * through replaceable services.
 */
#include "ZuD/FrameNoteEditor.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QColorDialog>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QFile>
#include <QFocusEvent>
#include <QFontDialog>
#include <QMenu>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextList>
#include <QVBoxLayout>

#include <filesystem>

#include "Lum/LumDialogService.h"
#include "Lum/LumException.h"
#include "Lum/LumTimestamp.h"
#include "Lum/LumUtils.h"
#include "Lum/Ui/LumRichTextResources.h"
#include "Mdo/MdoItemUpdater.h"
#include "Mdo/MdoRtfInput.h"
#include "Mdv/MdvAttach.h"
#include "Zu/ZuConfiguration.h"
#include "Zu/ZuGlobal.h"
#include "ZuC/CltGlobal.h"
#include "ZuD/ZuDNoteRtf.h"
#include "ZuS/Srv/TxnData.h"
#include "ZuS/Txn/TxnSummary.h"

namespace {

// Shared by all note editors of the process. An empty member means that the default service is
// used.
TrZuDNoteServices GServices;

void UpdateNoteProperty(TTxnDataSummary& S, const char* Description, uint32_t NoteId) {
  auto* Updater = new TMdoItemUpdater(Description, mdoCannotUndo);
  // Releases the updater on every way out, including an exception from one of the calls below.
  struct TRelease {
    TMdoItemUpdater* P;
    ~TRelease() { P->Release(); }
  } Release{Updater};
  Updater->SetNote(NoteId);
  Updater->AddItem(S.StoreId, S.GetEntryId(), S.GetFolderEntryId());
  Updater->Process();
}

QColor FromNoteColor(int32_t Color) {
  // The value is split as 0xRRGGBB: 0xFFFFC0 gives red 255, green 255 and blue 192.
  const uint32_t Rgb = NoteColorToRgb(Color);
  return QColor((Rgb >> 16) & 0xFF, (Rgb >> 8) & 0xFF, Rgb & 0xFF);
}

// The note's text box. A note holds text and its formats, never a picture, a style sheet or a
// background of its own, so it serves no resource: what pasted or dropped markup names (HTML
// copied from a message: <img src="/etc/shadow">, CSS url(), background=) is refused, never
// loaded by the document from the disk.
class TNoteTextEdit : public QTextEdit {
 public:
  using QTextEdit::QTextEdit;
  QVariant loadResource(int Type, const QUrl& Name) override { return FRefused.Refuse(document(), Type, Name); }

 private:
  TLumRefusedResources FRefused;
};

}  // namespace

TrZuDNoteServices TrZuDNoteServices::Defaults() {
  TrZuDNoteServices D;
  D.CatalogAdd = [](TTxnDataSummary& S) {
    TTxnShortcutNoteAdd Txn;
    Txn.Summary = &S;
    Txn.Process(MainSession, zuImmediateEvents);
  };
  D.CatalogRemove = [](TTxnDataSummary& S) {
    TTxnShortcutNoteDelete Txn;
    // The row is found by the message's ids and not by its NoteId, so removal doesn't depend on
    // the note id still being set.
    Txn.MessageId = S.ShortcutCid.MessageId;
    Txn.AttachmentId = S.ShortcutCid.OtherId;
    Txn.Process(MainSession, zuImmediateEvents);
  };
  D.StoreNote = [](TTxnDataSummary& S, uint32_t NoteId) {
    // An id of 0 stands for no note and selects the removal caption.
    UpdateNoteProperty(S, NoteId ? "Add Note" : "Remove Note", NoteId);
  };
  return D;
}

namespace {

// The registered service, else the default one.
template <class F>
F Service(F TrZuDNoteServices::*Member) {
  // The choice is made for each member on its own, so a caller may replace one service and keep
  // the defaults for the others. The function object is returned by value, which lets it outlive
  // the temporary set of defaults.
  if (GServices.*Member) return GServices.*Member;
  return TrZuDNoteServices::Defaults().*Member;
}

}  // namespace

void TFrameNoteEditor::SetServices(TrZuDNoteServices Services) { GServices = std::move(Services); }

TFrameNoteEditor::TFrameNoteEditor(QWidget* Parent) : QFrame(Parent) {
  setObjectName("FrameNoteEditor");
  auto* Layout = new QVBoxLayout(this);
  Layout->setContentsMargins(0, 0, 0, 0);
  NoteEdit = new TNoteTextEdit(this);
  NoteEdit->setObjectName("NoteEdit");
  NoteEdit->setAcceptRichText(true);
  NoteEdit->setFrameShape(QFrame::StyledPanel);
  NoteEdit->document()->setDocumentMargin(5);
  NoteEdit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  NoteEdit->setContextMenuPolicy(Qt::CustomContextMenu);
  NoteEdit->installEventFilter(this);
  Layout->addWidget(NoteEdit);
  // The order matters: the actions are wired to NoteEdit, so it must exist by now, and the signal
  // handlers connected below update the actions, so those must exist before a signal can arrive.
  BuildActions();
  connect(NoteEdit, &QTextEdit::textChanged, this, [this] {
    // Text filled in by Load or cleared by the delete action is not an edit by the user.
    if (!FLoading) SetModified(true);
    NoteEditSelectionChange();
  });
  connect(NoteEdit, &QTextEdit::cursorPositionChanged, this, [this] { NoteEditSelectionChange(); });
  connect(NoteEdit, &QTextEdit::selectionChanged, this, [this] { NoteEditSelectionChange(); });
  connect(NoteEdit, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& P) { PopupMenu->popup(NoteEdit->mapToGlobal(P)); });
  InitFrame();
}

TFrameNoteEditor::~TFrameNoteEditor() = default;

void TFrameNoteEditor::BuildActions() {
  PopupMenu = new QMenu(this);
  // Stores the new action in the member passed by reference and returns it, so that a caller can
  // chain one more setting. Adding it to the frame as well lets its shortcut work without the menu
  // being open.
  const auto Make = [this](QAction*& A, const char* Name, const char* Caption, const char* Hint = nullptr) {
    A = new QAction(Caption, this);
    A->setObjectName(Name);
    if (Hint) A->setToolTip(Hint);
    addAction(A);
    return A;
  };
  Make(ActionLoad, "ActionLoad", "Load", "Load from file");
  Make(ActionSave, "ActionSave", "Save as...", "Save to file");
  Make(ActionDelete, "ActionDelete", "Delete note", "Delete note");
  Make(ActionCut, "ActionCut", "Cut");
  Make(ActionCopy, "ActionCopy", "Copy");
  Make(ActionPaste, "ActionPaste", "Paste");
  Make(ActionUndo, "ActionUndo", "Undo");
  Make(ActionBold, "ActionBold", "Bold")->setCheckable(true);
  Make(ActionItalic, "ActionItalic", "Italic")->setCheckable(true);
  Make(ActionUnderline, "ActionUnderline", "Underline")->setCheckable(true);
  Make(ActionBullet, "ActionBullet", "Bullet")->setCheckable(true);
  Make(ActionNumBullet, "ActionNumBullet", "Numeric bullet")->setEnabled(false);  // no handler
  Make(ActionMoveL, "ActionMoveL", "Move left");
  Make(ActionMoveR, "ActionMoveR", "Move right");
  Make(ActionALeft, "ActionALeft", "Align left")->setCheckable(true);
  Make(ActionACenter, "ActionACenter", "Align center")->setCheckable(true);
  Make(ActionARight, "ActionARight", "Align right")->setCheckable(true);
  Make(ActionFont, "ActionFont", "Select font");
  Make(ActionFontColor, "ActionFontColor", "Font color");
  Make(ActionBackgroundColor, "ActionBackgroundColor", "Background color", "Change background color");
  Make(ActionWordWrap, "ActionWordWrap", "Word wrap")->setCheckable(true);
  // Belongs to none of the menu groups below; within the frame the shortcut triggers it.
  Make(ActionSelectAll, "ActionSelectAll", "ActionSelectAll")->setShortcut(QKeySequence("Ctrl+A"));
  Make(ActionAddDateTimeStamp, "ActionAddDateTimeStamp", "Add Date-Time Stamp");
  const std::initializer_list<QAction*> Groups[] = {
      {ActionLoad, ActionSave, ActionDelete}, {ActionCut, ActionCopy, ActionPaste, ActionUndo},
      {ActionBold, ActionItalic, ActionUnderline}, {ActionBullet, ActionNumBullet}, {ActionMoveL, ActionMoveR},
      {ActionALeft, ActionACenter, ActionARight}, {ActionFont, ActionFontColor, ActionBackgroundColor},
      {ActionWordWrap}, {ActionAddDateTimeStamp}};
  bool First = true;
  for (const auto& G : Groups) {
    if (!First) PopupMenu->addSeparator();
    First = false;
    for (QAction* A : G) PopupMenu->addAction(A);
  }

  // Replaces the text of the current note with a file's content. FLoading stays false here, so the
  // change counts as an edit and is saved with the message's note. A cancelled dialog or a file
  // that can't be opened leaves the text alone. Head only points into Bytes, which must stay alive
  // until the import is done.
  connect(ActionLoad, &QAction::triggered, this, [this] {
    TLumOpenFileRequest Request;
    Request.Title = "Load";
    Request.Filter = "Text file|*.txt|Rich Text Format|*.rtf";
    Request.Options = {lumOpenFileMustExist};
    const std::optional<std::string> File = TLumDialogService::OpenFileDlg(Request);
    if (!File || File->empty()) return;
    QFile F(QString::fromStdString(*File));
    if (!F.open(QIODevice::ReadOnly)) return;
    const QByteArray Bytes = F.readAll();
    // RTF by the reading pane's rule: many editors save a byte-order mark or blank lines first.
    const std::string_view Head(Bytes.constData(), static_cast<size_t>(Bytes.size()));
    if (TMdoRtfInput::RtfStart(Head) != std::string_view::npos)
      ZuDNoteDocumentFromRtf(NoteEdit->document(), Head);
    else NoteEdit->setPlainText(QString::fromUtf8(Bytes));
    NoteEditSelectionChange();
  });
  connect(ActionSave, &QAction::triggered, this, [this] {
    TLumOpenFileRequest Request;
    Request.Title = "Save as";
    Request.Filter = "Rich Text Format|*.rtf";
    const std::optional<std::string> File = MdvSaveFileDlg(Request);
    if (!File) return;
    QFile F(QString::fromStdString(*File));
    if (!F.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
    F.write(QByteArray::fromStdString(ZuDNoteDocumentToRtf(*NoteEdit->document())));
    SetModified(false);
    NoteEditSelectionChange();
  });
  connect(ActionDelete, &QAction::triggered, this, [this] { ActionDeleteExecute(); });
  connect(ActionCut, &QAction::triggered, NoteEdit, &QTextEdit::cut);
  connect(ActionCopy, &QAction::triggered, NoteEdit, &QTextEdit::copy);
  connect(ActionPaste, &QAction::triggered, NoteEdit, &QTextEdit::paste);
  connect(ActionUndo, &QAction::triggered, NoteEdit, &QTextEdit::undo);
  connect(ActionSelectAll, &QAction::triggered, NoteEdit, &QTextEdit::selectAll);
  // The checkable actions listen to triggered, which fires for a user's click but not for
  // setChecked. NoteEditSelectionChange can thus update the check marks without formatting the
  // text again.
  connect(ActionBold, &QAction::triggered, this,
          [this](bool On) { NoteEdit->setFontWeight(On ? QFont::Bold : QFont::Normal); });
  connect(ActionItalic, &QAction::triggered, NoteEdit, &QTextEdit::setFontItalic);
  connect(ActionUnderline, &QAction::triggered, NoteEdit, &QTextEdit::setFontUnderline);
  connect(ActionBullet, &QAction::triggered, this, [this](bool On) {
    QTextCursor C = NoteEdit->textCursor();
    if (On) {
      C.createList(QTextListFormat::ListDisc);
    } else if (QTextList* L = C.currentList()) {
      L->remove(C.block());
      // A block taken out of a list keeps an indent from it, so the indent is reset to bring the
      // line back to the margin.
      QTextBlockFormat F = C.blockFormat();
      F.setIndent(0);
      C.setBlockFormat(F);
    }
  });
  connect(ActionMoveL, &QAction::triggered, this, [this] {
    QTextCursor C = NoteEdit->textCursor();
    // With a selection, deletePreviousChar would delete the selected text instead of one
    // character. The action is enabled only when the character before the cursor is a tab, so that
    // tab is what goes.
    C.clearSelection();
    C.deletePreviousChar();
  });
  connect(ActionMoveR, &QAction::triggered, this, [this] {
    QTextCursor C = NoteEdit->textCursor();
    // Collapses the selection to its start, since insertText would otherwise replace the selected
    // text with the tab.
    C.setPosition(C.selectionStart());
    C.insertText("\t");
    // The cursor above is a copy; handing it back moves the visible cursor behind the tab and
    // drops the selection.
    NoteEdit->setTextCursor(C);
  });
  // The three alignment actions form no exclusive group, and a click on a checked one unchecks it.
  // Each handler therefore refreshes all the marks from the text's real alignment.
  connect(ActionALeft, &QAction::triggered, this, [this] { NoteEdit->setAlignment(Qt::AlignLeft); NoteEditSelectionChange(); });
  connect(ActionACenter, &QAction::triggered, this, [this] { NoteEdit->setAlignment(Qt::AlignHCenter); NoteEditSelectionChange(); });
  connect(ActionARight, &QAction::triggered, this, [this] { NoteEdit->setAlignment(Qt::AlignRight); NoteEditSelectionChange(); });
  connect(ActionFont, &QAction::triggered, this, [this] {
    bool Ok = false;
    const QFont F = QFontDialog::getFont(&Ok, NoteEdit->currentFont(), this, "Select font");
    if (Ok) NoteEdit->setCurrentFont(F);
  });
  connect(ActionFontColor, &QAction::triggered, this, [this] {
    const QColor C = QColorDialog::getColor(NoteEdit->textColor(), this, "Font color");
    if (C.isValid()) NoteEdit->setTextColor(C);
  });
  connect(ActionBackgroundColor, &QAction::triggered, this, [this] {
    const QColor C = QColorDialog::getColor(BackgroundColor(), this, "Background color");
    if (!C.isValid()) return;
    SetBackgroundColor(C);
    // The background is part of the widget's palette and not of the document, so no textChanged
    // signal marks this edit.
    SetModified(true);
  });
  connect(ActionWordWrap, &QAction::triggered, this, [this](bool On) {
    SetWordWrap(On);
    // The default for messages without a note follows at once.
    auto& Entry = TZuConfiguration::Instance().NoteWordWrap();
    Entry.SetAsBoolean(On);
    Entry.Write();
  });
  connect(ActionAddDateTimeStamp, &QAction::triggered, this, [this] {
    TLumTimestamp Now;
    Now.PutUTCDateTime(UTCNow());
    const QString Stamp = QString::fromStdString(LumFormatDateTime("dd-mmm-yyyy t", Now.GetLocalDateTime()));
    // The stamp goes in by way of the clipboard, so it replaces both the clipboard's former
    // content and any selected text.
    QApplication::clipboard()->setText(Stamp);
    NoteEdit->paste();
  });
}

void TFrameNoteEditor::InitFrame() {
  setAutoFillBackground(true);
  ApplyDefaultFont();
  EnsureNotesFolder();
}

bool TFrameNoteEditor::EnsureNotesFolder() {
  // A note needs its folder; without one the message is treated as having none.
  try {
    std::error_code Ec;
    // The error code is tested and not the return value, because create_directories also returns
    // false when the folder already exists. With the error code passed, a failure to create the
    // folder is reported there and not thrown.
    std::filesystem::create_directories(GetMessageNotePath(), Ec);
    FNotesFolderOk = !Ec;
  } catch (const std::exception&) {
    FNotesFolderOk = false;  // no catalog open
  }
  // This changes the caller's summary, not a copy, so Load then shows an empty note with the
  // default look.
  if (!FNotesFolderOk && FSummary) FSummary->NoteId = 0;
  return FNotesFolderOk;
}

void TFrameNoteEditor::ApplyDefaultFont() {
  TZuConfiguration& Config = TZuConfiguration::Instance();
  QFont F(QString::fromStdString(Config.NoteFontName().AsString()));
  const int Size = Config.NoteFontSize().AsInteger();
  if (Size > 0) F.setPointSize(Size);
  // The style is a set of bits: 1 bold, 2 italic, 4 underline, 8 strikeout. A value of 5 gives
  // bold and underlined text.
  const int Style = Config.NoteFontStyle().AsInteger();
  F.setBold(Style & 1);
  F.setItalic(Style & 2);
  F.setUnderline(Style & 4);
  F.setStrikeOut(Style & 8);
  // The document's default font covers text without a format of its own, while the current font
  // applies to what is typed next. Load calls this again after clearing the editor.
  NoteEdit->document()->setDefaultFont(F);
  NoteEdit->setCurrentFont(F);
  const uint32_t Color = Config.NoteFontColor().AsColor();
  // A value with any bit set in the top byte is not taken as a plain colour, and the text colour
  // is left as it is.
  if ((Color & 0xFF000000) == 0) NoteEdit->setTextColor(FromNoteColor(static_cast<int32_t>(Color)));
}

void TFrameNoteEditor::SetBackgroundColor(const QColor& Color) {
  // The palette's Base colour is the only place where the editor keeps the background.
  // BackgroundColor reads it back from there, and Save copies it into the note's properties.
  QPalette P = NoteEdit->palette();
  P.setColor(QPalette::Base, Color);
  NoteEdit->setPalette(P);
}

QColor TFrameNoteEditor::BackgroundColor() const { return NoteEdit->palette().color(QPalette::Base); }

void TFrameNoteEditor::SetWordWrap(bool On) {
  NoteEdit->setLineWrapMode(On ? QTextEdit::WidgetWidth : QTextEdit::NoWrap);
  // setChecked doesn't raise triggered, so showing a note with its own wrap setting doesn't
  // overwrite the configured default.
  ActionWordWrap->setChecked(On);
}

// Keeps the frame's flag, the document's flag and the save action in step; setting FModified alone
// would leave the other two behind.
void TFrameNoteEditor::SetModified(bool Value) {
  FModified = Value;
  NoteEdit->document()->setModified(Value);
  ActionSave->setEnabled(Value);
}

// Shows the message's note and returns true only if one was read from its file. A null summary
// empties the editor and gives it the default look. The summary is borrowed: it must stay valid
// until the next Load, because Save and the delete action write to it.
bool TFrameNoteEditor::Load(TTxnDataSummary* Summary) {
  // The note of the message shown before is kept before the editor takes the next one.
  if (FSummary && FModified) {
    try {
      // This must come before FSummary changes, or the old text would be saved under the new
      // message.
      Save();
    } catch (...) {
      TLumExceptionHandler::Instance().HandleApplicationException();
    }
  }
  FLoading = true;
  NoteEdit->clear();
  ApplyDefaultFont();
  FSummary = Summary;
  bool Loaded = false;
  // The pane is made before a catalog opens, and the catalog may change: the folder is
  // looked for with every message.
  if (FSummary) EnsureNotesFolder();
  if (FSummary && FNotesFolderOk && FSummary->NoteId != 0) {
    std::string Rtf;
    TNoteProperties P;
    try {
      Loaded = MyLoad(MakeMessageNoteFileName(FSummary->NoteId, ".note"), Rtf, P);
    } catch (const std::exception&) {
      // An unreadable file is handled like a missing note: the editor stays empty with the
      // defaults. NoteId is kept, so a later save writes under the same id.
      Loaded = false;
    }
    if (Loaded) {
      ZuDNoteDocumentFromRtf(NoteEdit->document(), Rtf);
      FProperties = P;
      SetBackgroundColor(FromNoteColor(P.Color));
      SetWordWrap(P.WordWrap != 0);
    }
  }
  if (!Loaded) {
    FProperties = TNoteProperties();
    TZuConfiguration& Config = TZuConfiguration::Instance();
    SetBackgroundColor(FromNoteColor(Config.NoteBackgroundColor().AsInteger()));
    SetWordWrap(Config.NoteWordWrap().AsBoolean());
  }
  FLoading = false;
  // Clears whatever the filling left in the document's own modified flag, so a freshly shown note
  // is not written back.
  SetModified(false);
  NoteEditSelectionChange();
  if (Loaded && OnPropertiesChanged) OnPropertiesChanged(this, FProperties);
  return Loaded;
}

TNoteProperties TFrameNoteEditor::GetProperties() {
  // A size of 0 by 0 means that the properties have not been read yet. They are then fetched from
  // the note's file once and kept in FProperties. If that read throws, the exception is dropped
  // and the caller gets what FProperties holds.
  if (FProperties.Width == 0 && FProperties.Height == 0 && FSummary && FSummary->NoteId != 0) {
    try {
      MyLoadProperties(MakeMessageNoteFileName(FSummary->NoteId, ".note"), FProperties);
    } catch (const std::exception&) {
    }
  }
  return FProperties;
}

QSize TFrameNoteEditor::SavedSize() {
  const TNoteProperties P = GetProperties();
  return QSize(P.Width, P.Height);
}

void TFrameNoteEditor::ExitFrame() {
  // Reached from focus and hide events, where nothing may escape to the event loop.
  try {
    Save();
  } catch (...) {
    TLumExceptionHandler::Instance().HandleApplicationException();
  }
  // Forgets the cached properties, so the next GetProperties reads them from the file again.
  FProperties = TNoteProperties();
}

void TFrameNoteEditor::ShowSaveError(const std::string& Reason) {
  TLumDialogService::MessageDlg("The note could not be saved.\n\n" + Reason, mtError, TMsgDlgButtons{mbOK});
}

// Returns true when the note was written or there was nothing to write, and false when the file
// could not be written and the user has been told. If listing a new note in the catalog or the
// store fails, the exception reaches the caller. In both failures the modified flag stays set, so
// a later save tries again.
bool TFrameNoteEditor::Save() {
  if (!FModified || !FSummary) return true;
  // An emptied note is not stored as an empty file; an existing one is deleted instead.
  if (NoteEdit->document()->isEmpty()) {
    if (FSummary->NoteId != 0) DeleteNoteFile();
    SetModified(false);
    return true;
  }
  // A rewrite carries the header's spare bytes over.
  if (FSummary->NoteId != 0) GetProperties();
  // The header holds 16-bit sizes, so only the low 16 bits are kept: a width of 70000 would be
  // stored as 4464. resizeEvent applies the same mask before it compares.
  FProperties.Width = static_cast<uint16_t>(width() & 0xFFFF);
  FProperties.Height = static_cast<uint16_t>(height() & 0xFFFF);
  const QColor C = BackgroundColor();
  FProperties.Color = NoteColorFromRgb(static_cast<uint32_t>(C.red()) << 16 | static_cast<uint32_t>(C.green()) << 8 |
                                       static_cast<uint32_t>(C.blue()));
  FProperties.WordWrap = NoteEdit->lineWrapMode() != QTextEdit::NoWrap ? 1 : 0;
  const std::string Rtf = ZuDNoteDocumentToRtf(*NoteEdit->document());
  // Decided before NoteId is assigned below. A note that already has an id keeps it, and only its
  // file is rewritten, without a call to the catalog or the store.
  const bool IsNew = FSummary->NoteId == 0;
  const int32_t Id = IsNew ? GenerateNewNoteId() : FSummary->NoteId;
  const std::string File = MakeMessageNoteFileName(Id, ".note");
  // The file comes first: the catalog and the store name a note only once it is in place.
  const std::string Error = MySave(File, Rtf, FProperties);
  if (!Error.empty()) {
    ShowSaveError(Error);
    return false;
  }
  if (IsNew) {
    // The id is set first because the services receive the summary itself.
    FSummary->NoteId = Id;
    bool Listed = false;
    try {
      Service(&TrZuDNoteServices::CatalogAdd)(*FSummary);
      // Set only after CatalogAdd has returned, so the cleanup removes the catalog row just when
      // it was added. If CatalogAdd itself throws, only the file and the id are undone.
      Listed = true;
      Service(&TrZuDNoteServices::StoreNote)(*FSummary, static_cast<uint32_t>(Id));
    } catch (...) {
      // All or nothing: a note the catalog or the store does not know is not kept, and the
      // next save tries again as a new note.
      if (Listed) {
        try {
          // A second failure is dropped here, so that the file is still deleted and the rethrow
          // below reports the first error.
          Service(&TrZuDNoteServices::CatalogRemove)(*FSummary);
        } catch (...) {
        }
      }
      DeleteMessageNote(Id, true);
      FSummary->NoteId = 0;
      throw;
    }
  }
  SetModified(false);
  return true;
}

// Needs a summary with a non-zero NoteId, which both callers check. The id is cleared last: if a
// service throws, the summary still names the note.
void TFrameNoteEditor::DeleteNoteFile() {
  DeleteMessageNote(FSummary->NoteId, true);
  Service(&TrZuDNoteServices::CatalogRemove)(*FSummary);
  Service(&TrZuDNoteServices::StoreNote)(*FSummary, 0);
  // The lent row follows the catalog, so a note written again is a new note with a new id.
  FSummary->NoteId = 0;
}

void TFrameNoteEditor::ActionDeleteExecute() {
  // The action is enabled for any text, so the note may not have been saved yet. In that case only
  // the editor is cleared.
  if (FSummary && FSummary->NoteId != 0) {
    try {
      DeleteNoteFile();
    } catch (...) {
      TLumExceptionHandler::Instance().HandleApplicationException();
    }
  }
  // Without the flag, clearing the text would mark the note as modified.
  FLoading = true;
  NoteEdit->clear();
  FLoading = false;
  SetModified(false);
  NoteEditSelectionChange();
}

// Sets the actions' check marks and enabled states from the format at the cursor. It runs after
// text, cursor and selection changes, and only reads the document, so it can't start another round
// of signals.
void TFrameNoteEditor::NoteEditSelectionChange() {
  const QTextCursor C = NoteEdit->textCursor();
  const QTextCharFormat F = C.charFormat();
  ActionBold->setChecked(F.fontWeight() >= QFont::Bold);
  ActionItalic->setChecked(F.fontItalic());
  ActionUnderline->setChecked(F.fontUnderline());
  const Qt::Alignment A = C.blockFormat().alignment();
  ActionACenter->setChecked(A & Qt::AlignHCenter);
  ActionARight->setChecked(A & Qt::AlignRight);
  // Left means neither centred nor right, so justified text is shown as left too.
  ActionALeft->setChecked(!(A & (Qt::AlignHCenter | Qt::AlignRight)));
  ActionBullet->setChecked(C.currentList() != nullptr);
  ActionSave->setEnabled(FModified);
  const int Pos = C.position();
  // Testing the position first keeps the lookup from asking for character -1 at the start of the
  // text.
  ActionMoveL->setEnabled(Pos > 0 && NoteEdit->document()->characterAt(Pos - 1) == QLatin1Char('\t'));
  ActionDelete->setEnabled(!NoteEdit->document()->isEmpty());
}

bool TFrameNoteEditor::eventFilter(QObject* Watched, QEvent* Event) {
  if (Watched == NoteEdit && Event->type() == QEvent::FocusOut) {
    // The active-window reason also covers switching to another application, so that doesn't save
    // the note either. Moving to another control in the same window does.
    const auto Reason = static_cast<QFocusEvent*>(Event)->reason();
    // A pop-up menu or a dialog of the editor's own takes the focus only for a moment.
    if (Reason != Qt::PopupFocusReason && Reason != Qt::ActiveWindowFocusReason) ExitFrame();
  }
  // The event is passed on in either case, so the text box still handles its own loss of focus.
  return QFrame::eventFilter(Watched, Event);
}

void TFrameNoteEditor::resizeEvent(QResizeEvent* Event) {
  QFrame::resizeEvent(Event);
  // The new size is part of the note.
  // Only a size other than the one on file counts: showing a note lays it out anew.
  if (FLoading || !FSummary || NoteEdit->document()->isEmpty() || !isVisible()) return;
  // Goes through GetProperties because ExitFrame may have emptied the cached values. With 300 by
  // 200 on file, a layout to that same size changes nothing, while 320 by 200 marks the note as
  // modified.
  const TNoteProperties P = GetProperties();
  if (P.Width == 0 && P.Height == 0) return;  // nothing on file yet: the text marks it
  if (P.Width != (width() & 0xFFFF) || P.Height != (height() & 0xFFFF)) SetModified(true);
}
