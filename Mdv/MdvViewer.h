#pragma once
#include <QLabel>
#include <QTextBrowser>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>

#include "Platform/Mapi/PlatMapi.h"
#include "Zu/ZuGlobal.h"

class TMdoItem;
class QTextDocument;

// The icon of a notice: none (an empty icon name), the information icon (also what a missing
// icon means) or the warning icon.
enum TeMdvIcon : uint8_t { mdvIconNone, mdvIconInformation, mdvIconWarning };

// The base of the reading pane's body viewers. A viewer is not a widget: it owns one widget
// (its tab control), which the frame places in its body area and the docking code focuses.
// Main thread only.
class TMdvViewer {
 public:
  using TfHasAttachChange = std::function<void(TMdvViewer*)>;
  // X, Y in the tab control's coordinates.
  using TfRightClick = std::function<void(TMdvViewer*, int X, int Y)>;
  using TfRemoteHeldBack = std::function<void(TMdvViewer*)>;

  virtual ~TMdvViewer() = default;
  virtual void SetVisible(bool Value) = 0;
  virtual void SetFont(const QFont&) {}
  virtual void SetFontSize(TeZuFontSize) {}
  // Shows the body (Stream from its start; null: nothing) of the item.
  virtual void Show(TMdoItem*, IStream*, uint32_t /*CodePage*/) {}
  virtual void ShowHtmlText(TMdoItem*, const std::string& /*HtmlText*/, TeMdvIcon) {}
  virtual void ShowHtmlError(const std::string& /*HtmlText*/, TeMdvIcon) {}
  // Stops any loading in progress.
  virtual void Cancel() = 0;
  virtual void Clear() {}
  virtual void CopySelectedToClipboard() {}
  virtual bool AnySelectedText() { return false; }
  virtual void SelectAll() {}
  // Whether the mouse is over the tab control's client area (less a vertical scroll bar).
  virtual bool IsClientAreaHit();

  void DoOnRightClick(int X, int Y);
  // Every inline attachment the body did not show becomes an attachment of the menu; fires
  // the has-attachment callback when the item's flag changed.
  void FixupAttachmentDisplay(TMdoItem* Item);
  void SetSearchText(const std::string& Text) { FSearchText = Text; }
  const std::string& SearchText() const { return FSearchText; }
  QWidget* TabControl() const { return FTabControl; }
  bool Visible() const { return FVisible; }
  // Whether the body being shown may load remote images (Mdv/MdvRemoteContent): the option
  // "GetInternetImages", or the user's "Show images" for this message (FShowRemoteImages, which
  // the frame sets before every Show).
  bool RemoteImagesAllowed() const;
  // Whether the shown body had a remote image held back (reset by every load).
  bool RemoteHeldBack() const { return FRemoteHeldBack; }
  // Records that the shown body held back a remote image; the first time per body it calls
  // FOnRemoteHeldBack.
  void ReportRemoteHeldBack();

  bool FVisible = false;
  std::string FName;
  QWidget* FTabControl = nullptr;  // owned by its Qt parent
  std::string FSearchText;
  TfHasAttachChange FOnHasAttachChange;
  TfRightClick FOnRightClick;
  bool FShowRemoteImages = false;
  bool FRemoteHeldBack = false;
  TfRemoteHeldBack FOnRemoteHeldBack;
};

// Marks every match of Phrase (case ignored) in the document's text with a lime background;
// the search goes on after the end of each match, so adjacent matches are all marked. Markup
// is never touched: only the character format of the matched text changes. Answers the number
// of matches; Last (when given) receives the last match's selection cursor.
int MdvHighlightDocument(QTextDocument* Document, const QString& Phrase, class QTextCursor* Last = nullptr);

// Opens a link as the program does (TLumUrl::Navigate, a new browser window when Shift is
// held); a failure goes to the program's exception handler.
void MdvNavigate(const QString& Url);
// The question before a link a message holds is opened: a link to a literal IP address
// (IsSafeURL) is opened only when the user answers Yes. True when the link may be opened.
// Every viewer asks it for every link of a body (the notice viewer's links are the program's).
bool MdvConfirmLink(const QString& Url);
// Shows a text in the status bar's message panel when the bar exists.
void MdvDisplayStatus(const QString& Text);

// The rich-edit control of the text viewers: a read-only text browser whose links we open
// ourselves after the unsafe-link question (hover text to the status bar), that ignores the
// space key.
class TMdvRichEdit : public QTextBrowser {
  Q_OBJECT
 public:
  explicit TMdvRichEdit(QWidget* Parent);
  std::function<void(int X, int Y)> FOnRightClick;

 protected:
  void keyPressEvent(QKeyEvent* Event) override;
  void contextMenuEvent(QContextMenuEvent* Event) override;
};

// The plain-text and rich-text viewer (FPlainText chooses the mode).
class TMdvViewerText : public TMdvViewer {
 public:
  TMdvViewerText(QWidget* Parent, const std::string& Name, bool PlainText);
  ~TMdvViewerText() override;
  void SetVisible(bool Value) override;
  void SetFont(const QFont& Font) override;
  void Show(TMdoItem* Item, IStream* Stream, uint32_t CodePage) override;
  void Cancel() override {}
  void Clear() override;
  void CopySelectedToClipboard() override;
  bool AnySelectedText() override;
  void SelectAll() override;

  // Loads the body: raises ELumError "RichEdit error %x while %s" when a conversion fails.
  void Load(IStream* Stream, TMdoItem* Item);
  // Puts a text body into the control with its links made clickable.
  void LoadText(const std::u16string& Text);
  TMdvRichEdit* RichEdit() const { return FRichEdit; }
  // The number of matches the last load marked.
  int HighlightCount() const { return FHighlightCount; }

  bool FPlainText = true;
  TMdoItem* FItem = nullptr;  // not owned
  TMdvRichEdit* FRichEdit = nullptr;
  int FHighlightCount = 0;
};

// The notice viewer: a standard icon and an HTML label whose links open through Navigate.
class TMdvErrorPanel : public QWidget {
  Q_OBJECT
 public:
  explicit TMdvErrorPanel(QWidget* Parent);
  QLabel* FImage = nullptr;
  QLabel* FLabel = nullptr;
  std::function<void(int X, int Y)> FOnRightClick;

 protected:
  void mousePressEvent(QMouseEvent* Event) override;
  void mouseReleaseEvent(QMouseEvent* Event) override;
  bool eventFilter(QObject* Watched, QEvent* Event) override;
};

class TMdvViewerError : public TMdvViewer {
 public:
  TMdvViewerError(QWidget* Parent, const std::string& Name);
  void SetVisible(bool Value) override;
  void ShowHtmlText(TMdoItem* Item, const std::string& HtmlText, TeMdvIcon Icon) override;
  void ShowHtmlError(const std::string& HtmlText, TeMdvIcon Icon) override;
  void Cancel() override {}
  void Clear() override;

  TMdvErrorPanel* Panel() const { return FPanel; }
  // What the notice shows: its HTML text and icon.
  QString HtmlText() const;
  TeMdvIcon Icon() const { return FIcon; }

  TMdvErrorPanel* FPanel = nullptr;
  TeMdvIcon FIcon = mdvIconNone;
};
