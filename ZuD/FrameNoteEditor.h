#pragma once
#include <QFrame>
#include <QTextEdit>

#include <functional>
#include <string>

#include "Mdv/FramePreview.h"
#include "ZuD/ZuDNoteFile.h"

class QAction;
class QMenu;
class TTxnDataSummary;

// What a message's note does outside its file: the catalog lists the message in the Noted
// folder with the note id in its summary row, and the store's item carries the id in its
// "Note" property, so that synchronisation finds the note again for a message filed anew.
// The defaults run TTxnShortcutNoteAdd / TTxnShortcutNoteDelete on MainSession with immediate
// events, and a TMdoItemUpdater ("Add Note" / "Remove Note", not undoable) on the one item.
// A failure raises.
struct TrZuDNoteServices {
  std::function<void(TTxnDataSummary& Summary)> CatalogAdd;     // Summary.NoteId is the new id
  std::function<void(TTxnDataSummary& Summary)> CatalogRemove;  // takes it out, its id 0
  std::function<void(TTxnDataSummary& Summary, uint32_t NoteId)> StoreNote;  // 0: removed
  static TrZuDNoteServices Defaults();
};

// The message note editor hosted in the reading pane. A note is saved when the editor loses
// the focus, when the pane shows another message or hides the editor, and when the pane goes:
// a new note's file is written first (to a temporary file renamed into place) and only then
// listed in the catalog and the store, so a failed write never leaves the catalog naming a
// note that is not there; a failed write keeps the text and the modified mark and says why.
class TFrameNoteEditor : public QFrame, public IMdvNoteEditor {
 public:
  explicit TFrameNoteEditor(QWidget* Parent = nullptr);
  ~TFrameNoteEditor() override;

  // Tests replace the catalog and store side; an empty member keeps the default.
  static void SetServices(TrZuDNoteServices Services);

  // IMdvNoteEditor
  QWidget* Widget() override { return this; }
  bool Load(TTxnDataSummary* Summary) override;
  void ExitFrame() override;
  QSize SavedSize() override;
  void DeleteNote() override { ActionDeleteExecute(); }

  // The cached header; when no size is cached and the message has a note, read from its file.
  TNoteProperties GetProperties();
  // Saves the note when modified (an empty note is deleted). Returns false when the file
  // could not be written: the text and the modified mark stay and the error was shown.
  // Raises what the catalog or store raise (a new note's file is then removed again).
  bool Save();
  void ActionDeleteExecute();
  bool IsModified() const { return FModified; }
  TTxnDataSummary* Summary() const { return FSummary; }

  QTextEdit* NoteEdit = nullptr;
  QMenu* PopupMenu = nullptr;
  QAction *ActionLoad, *ActionSave, *ActionDelete, *ActionCut, *ActionCopy, *ActionPaste, *ActionUndo;
  QAction *ActionBold, *ActionItalic, *ActionUnderline, *ActionBullet, *ActionNumBullet;
  QAction *ActionMoveL, *ActionMoveR, *ActionALeft, *ActionACenter, *ActionARight;
  QAction *ActionFont, *ActionFontColor, *ActionBackgroundColor, *ActionWordWrap, *ActionSelectAll;
  QAction* ActionAddDateTimeStamp;

  // Fired after a note file was loaded; the reading pane leaves it unset.
  std::function<void(TFrameNoteEditor* Sender, const TNoteProperties& Properties)> OnPropertiesChanged;

  void SetBackgroundColor(const QColor& Color);
  QColor BackgroundColor() const;
  void SetWordWrap(bool On);
  // Refreshes the commands' checked and enabled states from the caret's place.
  void NoteEditSelectionChange();

 protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override;
  void resizeEvent(QResizeEvent* Event) override;

 private:
  void InitFrame();
  // Creates the open catalog's Notes folder when missing; false when there is none.
  bool EnsureNotesFolder();
  void BuildActions();
  void ApplyDefaultFont();
  void DeleteNoteFile();
  void ShowSaveError(const std::string& Reason);
  void SetModified(bool Value);

  TTxnDataSummary* FSummary = nullptr;  // lent by the reading pane
  TNoteProperties FProperties;
  bool FModified = false;
  bool FLoading = false;
  bool FNotesFolderOk = true;
};
