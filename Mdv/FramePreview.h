#pragma once
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QToolButton>
#include <QWidget>

#include <functional>
#include <memory>
#include <set>
#include <string>

#include "Mdo/MdoGlobal.h"
#include "Mdv/MdvViewer.h"

class QPushButton;
class QSplitter;
class TMdoItem;
class TTxnDataSummary;
class TMdvViewerPBear;

// The message note editor the pane hosts beside the body (the item dialogs' TFrameNoteEditor,
// registered with TFramePreview::SetNoteEditorFactory). The pane loads it with every message it
// shows and shows it only while the message has a note or the user adds one.
class IMdvNoteEditor {
 public:
  virtual ~IMdvNoteEditor() = default;
  virtual QWidget* Widget() = 0;
  // Saves the note of the message before, clears the editor and loads the message's note
  // (Summary lent, may be null); true when it has one.
  virtual bool Load(TTxnDataSummary* Summary) = 0;
  // Saves the current note when it was changed and forgets its cached size.
  virtual void ExitFrame() = 0;
  // The size the note was last saved with; 0 for a side with none recorded.
  virtual QSize SavedSize() = 0;
  // The "Delete note" command.
  virtual void DeleteNote() = 0;
};

// The visible reading pane: the message header (subject, sender, recipients, time, folder,
// attachments, categories) over a body area in which exactly one viewer shows: the plain-text
// or rich-text viewer, an HTML viewer or the notice viewer. The pane's content drives it:
// Show for every message read, ShowHtmlError for a notice without an item, Cancel, Clear and
// ActivateTextViewer when the pane empties. Main thread only.
class TFramePreview : public QWidget {
  Q_OBJECT
 public:
  explicit TFramePreview(QWidget* Parent = nullptr);
 protected:
  void changeEvent(QEvent* Event) override;
 public:
  ~TFramePreview() override;

  // Reads the pane's settings and makes the first viewer.
  void Initialize();
  // Shows an item with its header; a non-empty ErrorHtmlText shows in place of the body. The
  // pane shares the item with the prompts its attachment menu opens.
  void Show(std::shared_ptr<TMdoItem> Item, const std::u16string& FolderPath, const std::string& ErrorHtmlText,
            TeMdvIcon ErrorIcon, const TTxnDataSummary* Summary);
  // A notice without an item: the header is cleared and hidden.
  void ShowHtmlError(const std::string& HtmlText, TeMdvIcon Icon);
  void Cancel();
  void Clear();
  void ActivateTextViewer() { ActivateViewer(mdoViewerText); }
  void ActivateViewer(TeMdoViewerType Type);
  TeMdoViewerType GetViewerType() const;
  std::string GetViewerDescription() const;
  bool IsActiveViewerHtml() const;
  // Whether the web-browser viewer (QtWebEngine) is there: the program registered its factory
  // (InitializeMdvWeb, in builds that have QtWebEngine). Without it the internal HTML viewer
  // always serves.
  static bool IsMicrosoftViewerAvailable();
  using TfWebViewerFactory = std::function<std::unique_ptr<TMdvViewer>(QWidget* Parent, const std::string& Name)>;
  static void SetWebViewerFactory(TfWebViewerFactory Factory);
  // The viewer rule: the web-browser viewer when the option "HtmlViewer" (low byte) is 0 and
  // the build has it.
  bool UseIEViewer() const;
  void CopySelected();
  void SelectAll();
  bool IsTextSelected() const;
  bool IsHeaderFocused() const;
  void FocusSubject();
  void FocusCategories();
  void SetFont(const QFont& Font);
  void SetFontSize(TeZuFontSize Size);
  bool IsClientAreaHit() const;
  void SetIsSelected(bool Value);
  // The note editor: made by the registered factory (none: the pane has no note editor and
  // its note button stays hidden). ShowEditor shows it beside the body, sized from the note's
  // saved width (none: a third of the content width), or saves the note and hides it.
  using TfNoteEditorFactory = std::function<std::unique_ptr<IMdvNoteEditor>(QWidget* Parent)>;
  static void SetNoteEditorFactory(TfNoteEditorFactory Factory);
  void ShowEditor(bool Show);
  bool IsEditorShown() const;
  // The note editor as a tab stop: shown, enabled, with a control that takes the keyboard.
  bool CanFocusNoteEditor() const;
  bool IsNoteEditorFocused() const;
  void FocusNoteEditor();
  IMdvNoteEditor* NoteEditor() const { return FNoteEditor.get(); }
  // The header's note button (shows the editor to add or see the note) and "Delete note"
  // (deletes the note and hides the editor).
  QToolButton* ButtonNote = nullptr;
  QAction* ActionDeleteNote = nullptr;
  // The code pages whose bodies converted from text keep the rich-text viewer.
  static const std::set<uint32_t>& RichTextCodePages();

  TMdvViewer* ActiveViewer() const { return FActiveViewer; }
  TMdvViewerText* TextViewer() const { return FTextViewer.get(); }
  TMdvViewerText* RtfViewer() const { return FRtfViewer.get(); }
  TMdvViewerPBear* PBearViewer() const { return FPBearViewer.get(); }
  TMdvViewer* IeViewer() const { return FIeViewer.get(); }
  TMdvViewerError* ErrorViewer() const { return FErrorViewer.get(); }
  // The header as shown (for the views and tests).
  QString HeaderText(const char* Row) const;
  bool HeaderVisible() const { return FHeaderVisible; }

  // Callbacks bound by the pane's content: right button released over the header; right
  // click over a viewer (in the viewer's control coordinates); double click on the header.
  std::function<void()> FOnHeaderMenu;
  std::function<void(QWidget* Control, int X, int Y)> FOnRightClick;
  std::function<void()> FOnUndock;
  // The search text the viewers mark in the next body (the Search view's phrase); none: none.
  std::function<std::string()> FSearchPhrase;
  // The item's attachments were deleted: the message list refreshes its content.
  std::function<void()> FOnAttachmentsDeleted;
  // "Show images": the pane's content reads the shown message again and shows it (Show), which
  // then lets its remote images load.
  std::function<void()> FOnShowRemoteImages;

  TMdoItem* FItem = nullptr;  // the shown item: FItemHold's
  // The pane's content reads the item again when the store's watch sees it change, and the
  // prompts of the attachment menu run the event loop: each command of the menu takes a share
  // of the item it was built for, so that nothing it uses is freed before it ends.
  std::shared_ptr<TMdoItem> FItemHold;
  std::u16string FFolderPath;
  std::u16string FPrevSubject, FPrevCategories;
  bool FIsSelected = false;
  int32_t FontSizeDefined = 8;
  bool FApplyingColors = false;

  QWidget* PanelContent = nullptr;
  QWidget* PanelTop = nullptr;
  QWidget* PanelBody = nullptr;
  QFrame* BorderTop = nullptr;
  QLineEdit* EditSubject = nullptr;
  QLineEdit* EditCategories = nullptr;
  QLabel* LabelCategories = nullptr;
  QLabel* LabelFrom = nullptr;
  QLabel *LabelToHeader = nullptr, *LabelTo = nullptr;
  QLabel *LabelCcHeader = nullptr, *LabelCc = nullptr;
  QLabel *LabelBccHeader = nullptr, *LabelBcc = nullptr;
  QLabel *LabelWhenHeader = nullptr, *LabelWhen = nullptr;
  QLabel *LabelFolderHeader = nullptr, *LabelFolder = nullptr;
  QLabel *LabelAttachedHeader = nullptr, *LabelAttached = nullptr;
  // Under the "Attached" row, shown while the message was read only in part (its attachments
  // past the store's bound are not listed): TMdvAttach::ReadCutNotice.
  QLabel* LabelAttachedCut = nullptr;
  QToolButton* ButtonAttach = nullptr;
  // The previous- and next-message commands; no caption, their own arrows.
  QToolButton* ButtonPrev = nullptr;
  QToolButton* ButtonNext = nullptr;
  // Shown with its hint; category editing is not offered, so it has no click handler.
  QToolButton* ButtonCategories = nullptr;
  // The one-line bar over the body, shown while the shown message has remote images held back
  // (Mdv/MdvRemoteContent), and its "Show images" button.
  QFrame* PanelRemote = nullptr;
  QLabel* LabelRemote = nullptr;
  QPushButton* ButtonShowImages = nullptr;
  bool RemoteBarShown() const { return PanelRemote && !PanelRemote->isHidden(); }
  // "Show images": the shown message is shown again with its remote images allowed; they stay
  // allowed while that message is shown again (the entry id), until another one is shown.
  void ShowRemoteImages();
  std::string FRemoteAllowedEntryId;

  // The previous-message (false) and next-message (true) commands the two buttons run; none:
  // the buttons do nothing and stay disabled. Asked by Initialize.
  using TfNavigationAction = std::function<QAction*(bool bNext)>;
  static void SetNavigationActions(TfNavigationAction Actions);
  // The content panel's bevel colour: the button-shadow colour, or with the ribbon look the
  // scheme's search-panel colour.
  void ApplyColors();

  void ShowHeader(TMdoItem* Item, const std::u16string& FolderPath, bool ShowAttachments);
  void SetHeaderVisible(bool Visible);
  // The "Attached" row: the display names of the item's attachments, "; " between them, and
  // below it the notice of attachments not listed.
  void ShowAttachedRow(TMdoItem* Item);
  // Shows or hides a header row (caption and value).
  void ShowRow(QLabel* Caption, QLabel* Value, bool Shown);
  void ClearHeader();
  // Shows or hides the attachment button after the item's attachment list.
  void UpdateAttachButton();

  // The attachment menu: one entry per attachment of the item ("name, size"; disabled for a
  // type that must not be opened), the notice of attachments not listed (disabled) when the
  // message was read only in part, then save and delete. Built afresh on every click.
  void BuildAttachMenu();
  void ButtonAttachClick();
  // What a click on an entry does: opening, saving or the prompts, by the type's security
  // level and the action remembered for it. Raises ELumMessage for kinds it cannot open.
  // Attachment belongs to Item.
  void MenuItemAttachClick(const std::shared_ptr<TMdoItem>& Item, class TMdoAttachment* Attachment);
  // Save all and Delete all, of the item the menu was built for.
  void MenuItemSaveAttachmentsClick(const std::shared_ptr<TMdoItem>& Item);
  void MenuItemDeleteAttachmentsClick(const std::shared_ptr<TMdoItem>& Item);
  QMenu* FMenuAttach = nullptr;
  // Runs a command of the menu (MdvRunGuarded) and counts it while it runs.
  void RunMenuCommand(const std::function<void()>& Command);
  // Empties the menu when no command of it runs.
  void ForgetAttachMenu();
  int FMenuCommandsRunning = 0;
  bool FForgetAttachMenuPending = false;

 protected:
  void mouseDoubleClickEvent(QMouseEvent* Event) override;
  void mousePressEvent(QMouseEvent* Event) override;
  void mouseReleaseEvent(QMouseEvent* Event) override;

 private:
  TMdvViewer* ViewerOf(TeMdoViewerType Type, bool Create);
  // Saves the shown message's note and hides the editor (the pane shows no message).
  void UnloadNote();
  void BindViewer(TMdvViewer* Viewer);
  void PlaceViewer(TMdvViewer* Viewer);

  QSplitter* FSplitterNote = nullptr;
  std::unique_ptr<IMdvNoteEditor> FNoteEditor;
  std::unique_ptr<TMdvViewerError> FErrorViewer;
  std::unique_ptr<TMdvViewerText> FTextViewer;
  std::unique_ptr<TMdvViewerText> FRtfViewer;
  std::unique_ptr<TMdvViewerPBear> FPBearViewer;
  std::unique_ptr<TMdvViewer> FIeViewer;
  TMdvViewer* FActiveViewer = nullptr;
  bool FHeaderVisible = false;
};

// The one-line body of a report message without a body ("Your message was delivered ...
// Open the message to see additional details."); empty for other message types.
std::string MdvReportText(TeMdoMessageType Type);
