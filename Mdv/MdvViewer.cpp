/*
 * Shows message bodies as plain or rich text, and notices as an icon with an HTML label, each in a
 * Qt widget that a viewer object drives. A body goes from the stream through a converter or the
 * RTF reader, is bounded in size, fills the text document, and then has its search matches marked.
 * Attachments are settled after that, because the inline ones the body did not use are offered
 * separately. Links, right clicks and changes of state leave the widgets through callbacks and a
 * few free functions that the HTML viewer shares.
 */
#include "Mdv/MdvViewer.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QCursor>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QScrollBar>
#include <QStyle>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextList>
#include <QVBoxLayout>

#include "Lum/LumDialogService.h"
#include "Lum/LumException.h"
#include "Lum/LumFormat.h"
#include "Lum/LumUrl.h"
#include "Mdo/MdoAttachment.h"
#include "Mdo/MdoBody.h"
#include "Mdo/MdoItem.h"
#include "Mdv/MdvConfig.h"
#include "Mdv/MdvText.h"
#include "Zu/ZuConfiguration.h"
#include "Zu/ZuUtils.h"
#include "ZuC/Ui/CltStatusBar.h"
#include "ZuC/Ui/MdvRtfDocument.h"
#include "ZuW/MdoRtfToUnicode.h"
#include "ZuW/MdoTextToUnicode.h"
#include "ZuW/MdvHtmlBound.h"
#include "ZuW/MdvRtfReader.h"

// ---- viewer base ----------------------------------------------------------------------------

bool TMdvViewer::IsClientAreaHit() {
  // The width of a scroll bar is taken off the right edge whether or not a bar is showing, so that
  // strip never counts as a hit.
  if (!FTabControl) return false;
  QPoint P = FTabControl->mapFromGlobal(QCursor::pos());
  QRect R = FTabControl->rect();
  R.setRight(R.right() - FTabControl->style()->pixelMetric(QStyle::PM_ScrollBarExtent));
  return R.contains(P);
}

bool TMdvViewer::RemoteImagesAllowed() const {
  return FShowRemoteImages || MdvConfigBoolean(&TZuConfiguration::OptionsGetInternetImages, false);
}

void TMdvViewer::ReportRemoteHeldBack() {
  // The flag is set before the callback runs, so a further report, even one made from inside the
  // callback, returns here until a load or clear resets it.
  if (FRemoteHeldBack) return;
  FRemoteHeldBack = true;
  if (FOnRemoteHeldBack) FOnRemoteHeldBack(this);
}

void TMdvViewer::DoOnRightClick(int X, int Y) {
  if (FOnRightClick) FOnRightClick(this, X, Y);
}

// Relies on the FUsedInline marks of the attachments, so it has to run after the body is loaded,
// as the Show methods do. The callback fires only when the flag goes from false to true; if the
// item already offered an attachment, the types change silently.
void TMdvViewer::FixupAttachmentDisplay(TMdoItem* Item) {
  if (!Item) return;
  TMdoAttachments* List = nullptr;
  try {
    List = &Item->GetAttachments();
  } catch (...) {
    return;  // an item whose attachments cannot be listed offers none
  }
  const bool Before = List->FHasAttachment;
  bool Has = Before;
  for (auto& A : List->FAttachmentList)
    if (A->FAttachmentType == mdoAttachmentInline && !A->FUsedInline) {
      A->FAttachmentType = mdoAttachmentExternal;
      Has = true;
    }
  if (Has != Before) {
    List->FHasAttachment = Has;
    if (FOnHasAttachChange) FOnHasAttachChange(this);
  }
}

int MdvHighlightDocument(QTextDocument* Document, const QString& Phrase, QTextCursor* Last) {
  if (!Document || Phrase.isEmpty()) return 0;
  QTextCharFormat Mark;
  Mark.setBackground(QColor(0x00, 0xFF, 0x00));
  int Count = 0;
  QTextCursor Found(Document);
  // "aa" in "aaaa" is counted twice, at 0 and at 2, not three times. The merge changes the
  // background alone, so links keep their anchor and colour.
  for (;;) {
    // With a selection the search resumes after it: the next match may start right where
    // this one ended.
    Found = Document->find(Phrase, Found);
    if (Found.isNull()) break;
    Found.mergeCharFormat(Mark);
    ++Count;
    if (Last) *Last = Found;
  }
  return Count;
}

void MdvNavigate(const QString& Url) {
  // Called from Qt signal handlers, through which no exception may travel, so every failure ends
  // here.
  try {
    TLumUrl::Navigate(Url.toStdU16String(), lumNewBrowserIfShiftDown);
  } catch (...) {
    TLumExceptionHandler::Instance().HandleApplicationException();
  }
}

bool MdvConfirmLink(const QString& Url) {
  // Only Yes opens the link; No and Cancel both count as a refusal.
  if (IsSafeURL(Url.toStdString())) return true;
  return TLumDialogService::MessageDlg("This link can be unsafe, execute anyway?", mtWarning,
                                       TMsgDlgButtons{mbYes, mbNo, mbCancel}) == mrYes;
}

void MdvDisplayStatus(const QString& Text) {
  if (StatusBar) StatusBar->DisplayStatus(Text.toStdString());
}

// ---- rich edit ------------------------------------------------------------------------------

TMdvRichEdit::TMdvRichEdit(QWidget* Parent) : QTextBrowser(Parent) {
  // The browser must not follow a click itself, as it would replace the body with the link's
  // target; anchorClicked is still emitted and handled below.
  setOpenLinks(false);
  setOpenExternalLinks(false);
  setFrameShape(QFrame::NoFrame);
  // No sideways bar is needed while lines wrap at the widget's width.
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setLineWrapMode(QTextEdit::WidgetWidth);
  setFocusPolicy(Qt::ClickFocus);
  // The loads edit the document through cursors, and none of that should be kept as undo steps.
  document()->setUndoRedoEnabled(false);
  connect(this, &QTextBrowser::anchorClicked, this, [](const QUrl& Url) {
    if (MdvConfirmLink(Url.toString())) MdvNavigate(Url.toString());
  });
  connect(this, qOverload<const QUrl&>(&QTextBrowser::highlighted), this,
          [](const QUrl& Url) { MdvDisplayStatus(Url.toString()); });
}

void TMdvRichEdit::keyPressEvent(QKeyEvent* Event) {
  // A space would scroll a page in the browser: the pane keeps its place.
  if (Event->key() == Qt::Key_Space) {
    Event->accept();
    return;
  }
  QTextBrowser::keyPressEvent(Event);
}

void TMdvRichEdit::contextMenuEvent(QContextMenuEvent* Event) {
  // The pane shows the item menu of the message list, never the control's own.
  if (FOnRightClick) FOnRightClick(Event->pos().x(), Event->pos().y());
  // Accepted even without a callback, so that the event does not go on to the parent widget.
  Event->accept();
}

// ---- text viewer ----------------------------------------------------------------------------

TMdvViewerText::TMdvViewerText(QWidget* Parent, const std::string& Name, bool PlainText) : FPlainText(PlainText) {
  FName = Name;
  // The Qt parent owns the control, so the destructor deletes nothing. It stays hidden until
  // SetVisible.
  FRichEdit = new TMdvRichEdit(Parent);
  FRichEdit->setObjectName(QString::fromStdString(Name));
  FRichEdit->hide();
  FRichEdit->FOnRightClick = [this](int X, int Y) { DoOnRightClick(X, Y); };
  FTabControl = FRichEdit;
}

TMdvViewerText::~TMdvViewerText() = default;

void TMdvViewerText::SetVisible(bool Value) {
  FVisible = Value;
  FRichEdit->setVisible(Value);
}

void TMdvViewerText::SetFont(const QFont& Font) {
  FRichEdit->setFont(Font);
  // Text without a font of its own is drawn in the document's default font, so the document gets
  // the font as well as the control.
  FRichEdit->document()->setDefaultFont(Font);
}

// The code page argument is ignored: Load takes the item's own. If Load throws, neither the
// attachments nor the focus are touched.
void TMdvViewerText::Show(TMdoItem* Item, IStream* Stream, uint32_t) {
  QWidget* Focused = QApplication::focusWidget();
  Load(Stream, Item);
  FixupAttachmentDisplay(Item);
  // Loading a body must not take the keyboard from the widget the user was in, such as a list.
  if (Focused && Focused != QApplication::focusWidget()) Focused->setFocus();
}

// The order of steps matters. Line ends are reduced first, then the text is cut and its lines
// broken, and links are searched in that same final string, so their offsets are also document
// positions. A line feed and a block boundary each take one position: "a\r\nb" becomes "a\nb",
// with "b" at 2 in both.
void TMdvViewerText::LoadText(const std::u16string& Source) {
  std::u16string Text;
  Text.reserve(Source.size());
  for (size_t I = 0; I < Source.size(); ++I) {
    const char16_t C = Source[I];
    if (C == u'\r') {
      // The CR of a CR LF pair is dropped and its LF kept; a CR alone becomes a line feed.
      if (I + 1 < Source.size() && Source[I + 1] == u'\n') continue;
      Text += u'\n';
    } else if (C == u'\0') {
      continue;  // a NUL ends nothing in a body we show
    } else {
      Text += C;
    }
  }
  QTextDocument* Doc = FRichEdit->document();
  // The text document lays the body out in the window's thread: a very long one is cut, and
  // a very long line is broken into lines.
  const TrMdvTextShown Shown = MdvBoundText(Text);
  // Cut before the lines are broken, so that only the part shown is worked on.
  Text.resize(Shown.Length);
  const TrMdvLinesShown Lines = MdvBreakLongLines(Text);
  Doc->setPlainText(QString::fromUtf16(Text.data(), static_cast<qsizetype>(Text.size())));
  if (!Shown.Notice.empty()) {
    // The notice on a line of its own below the part shown, as for a long HTML body.
    QTextCursor End(Doc);
    // Added at the end, the notice moves no link offset.
    End.movePosition(QTextCursor::End);
    End.insertBlock();
    QTextCharFormat Notice;
    Notice.setFontItalic(true);
    End.insertText(QString::fromStdString(Shown.Notice), Notice);
  }
  const std::vector<TrMdvLink> Links = MdvFindLinks(Text);
  QTextCursor C(Doc);
  const QColor LinkColor = FRichEdit->palette().color(QPalette::Link);
  for (const TrMdvLink& L : Links) {
    C.setPosition(static_cast<int>(L.Start));
    // KeepAnchor stretches the selection from the link's start to its end, and the format is
    // merged into just that range.
    C.setPosition(static_cast<int>(L.Start + L.Length), QTextCursor::KeepAnchor);
    QTextCharFormat F;
    F.setAnchor(true);
    F.setAnchorHref(QString::fromUtf16(L.Href.data(), static_cast<qsizetype>(L.Href.size())));
    F.setForeground(LinkColor);
    F.setFontUnderline(true);
    C.mergeCharFormat(F);
  }
  if (!Lines.Notice.empty()) {
    // Above the text, where it is read before the breaks are met (after the links, whose
    // places count from the text's start).
    QTextCursor Top(Doc);
    QTextCharFormat Notice;
    Notice.setFontItalic(true);
    Top.insertText(QString::fromStdString(Lines.Notice), Notice);
    // Plain formats keep the notice's italic from carrying over into the block that now starts the
    // body.
    Top.insertBlock(QTextBlockFormat(), QTextCharFormat());
  }
}

// Without a stream the control keeps what it showed. When a conversion fails, the exception leaves
// before the text is replaced and before FItem is set, so both still belong to the previous body.
void TMdvViewerText::Load(IStream* Stream, TMdoItem* Item) {
  FHighlightCount = 0;
  if (!Stream) {
    FItem = Item;
    return;
  }
  bool Loaded = false;
  if (!FPlainText) {
    TrMdvRtfDocument Rtf = TMdvRtfReader::Read(Stream);
    // What is no RTF at all (the rich edit's error -16) is shown as converted text.
    if (Rtf.StartsAsRtf) {
      // Laid out in the window's thread, as a text body is: bounded the same way.
      MdvBoundRtf(Rtf, MdvInternalTextLimit, MdvInternalLineLimit);
      MdvRtfFillDocument(FRichEdit->document(), Rtf);
      Loaded = true;
    }
  }
  // Reached in plain-text mode and also in rich mode when the content does not start as RTF.
  if (!Loaded) {
    std::u16string Text;
    // A body whose RTF was only made from text is turned back into text here, so it gets the same
    // bounds and link search as any other text body.
    const bool RtfFromText = Item && Item->GetBody().GetIsRtfFromText();
    if (RtfFromText) {
      TMdoRtfToUnicode Converter;
      Converter.ConvertToUnicode(Stream, Text, false);
      if (Converter.FConvertError)
        throw ELumError(Format("RichEdit error %x while %s", {Converter.FConvertError, "converting RTF to Unicode"}));
    } else {
      TMdoTextToUnicode Converter;
      // A missing item or a code page of 0 means 65001, which is UTF-8.
      Converter.ConvertToUnicode(Stream, Item && Item->FCodePage ? Item->FCodePage : 65001, Text, false);
      if (Converter.FConvertError)
        throw ELumError(Format("RichEdit error %x while %s", {Converter.FConvertError, "converting Text to Unicode"}));
    }
    LoadText(Text);
  }
  if (!FSearchText.empty()) {
    try {
      QTextCursor Last;
      // The count is assigned only once the marking has finished, so it stays 0 if the marking
      // throws. The last match is then left selected in the control.
      FHighlightCount = MdvHighlightDocument(FRichEdit->document(), QString::fromStdString(FSearchText), &Last);
      if (!Last.isNull()) FRichEdit->setTextCursor(Last);
    } catch (...) {
      // The body stays shown without its marks.
    }
  }
  FItem = Item;
}

void TMdvViewerText::Clear() { FRichEdit->clear(); }

void TMdvViewerText::CopySelectedToClipboard() {
  try {
    FRichEdit->copy();
  } catch (...) {
    TraceStartup("TMdvViewerText.CopySelectedToClipboard EXCEPT");
  }
}

bool TMdvViewerText::AnySelectedText() { return FRichEdit->textCursor().hasSelection(); }

void TMdvViewerText::SelectAll() { FRichEdit->selectAll(); }

// ---- notice viewer --------------------------------------------------------------------------

TMdvErrorPanel::TMdvErrorPanel(QWidget* Parent) : QWidget(Parent) {
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Base);
  setFocusPolicy(Qt::ClickFocus);
  FImage = new QLabel(this);
  FImage->setFixedSize(32, 32);
  FLabel = new QLabel(this);
  FLabel->setTextFormat(Qt::RichText);
  FLabel->setWordWrap(true);
  FLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // QLabel emits linkActivated only while it does not open links itself.
  FLabel->setOpenExternalLinks(false);
  FLabel->setTextInteractionFlags(Qt::TextBrowserInteraction);
  // These links belong to the program's own notices, so they open without the question asked for
  // links in a body.
  connect(FLabel, &QLabel::linkActivated, this, [](const QString& Link) { MdvNavigate(Link); });
  connect(FLabel, &QLabel::linkHovered, this, [](const QString& Link) { MdvDisplayStatus(Link); });
  auto* Row = new QHBoxLayout(this);
  Row->setContentsMargins(15, 15, 10, 0);
  Row->setSpacing(25);
  auto* ImageColumn = new QVBoxLayout;
  ImageColumn->addWidget(FImage);
  // The stretch below takes the spare height and keeps the icon at the top; the text column does
  // the same.
  ImageColumn->addStretch(1);
  auto* TextColumn = new QVBoxLayout;
  TextColumn->setContentsMargins(0, 6, 0, 0);
  TextColumn->addWidget(FLabel);
  TextColumn->addStretch(1);
  Row->addLayout(ImageColumn);
  Row->addLayout(TextColumn, 1);
  // The image and the label cover parts of the panel, and the label handles mouse events itself
  // for its links, so the panel watches both to catch clicks on them.
  FImage->installEventFilter(this);
  FLabel->installEventFilter(this);
}

void TMdvErrorPanel::mousePressEvent(QMouseEvent* Event) {
  setFocus();
  QWidget::mousePressEvent(Event);
}

void TMdvErrorPanel::mouseReleaseEvent(QMouseEvent* Event) {
  if (Event->button() == Qt::RightButton && FOnRightClick)
    FOnRightClick(Event->position().toPoint().x(), Event->position().toPoint().y());
  QWidget::mouseReleaseEvent(Event);
}

// Installed on the image and the label only, both widgets, which is what makes the cast of Watched
// valid. Everything but a reported right-button release goes on to the child, so links still react
// to the left button.
bool TMdvErrorPanel::eventFilter(QObject* Watched, QEvent* Event) {
  if (Event->type() == QEvent::MouseButtonPress) setFocus();
  if (Event->type() == QEvent::MouseButtonRelease) {
    auto* Mouse = static_cast<QMouseEvent*>(Event);
    auto* Child = static_cast<QWidget*>(Watched);
    if (Mouse->button() == Qt::RightButton && FOnRightClick) {
      // The position in the panel: shifted by the child's place.
      const QPoint P = Mouse->position().toPoint() + Child->pos();
      // A release at (10, 5) in a child placed at (72, 21) is reported as (82, 26).
      FOnRightClick(P.x(), P.y());
      return true;  // reported once, not again by the panel
    }
  }
  return QWidget::eventFilter(Watched, Event);
}

TMdvViewerError::TMdvViewerError(QWidget* Parent, const std::string& Name) {
  FName = Name;
  FPanel = new TMdvErrorPanel(Parent);
  FPanel->hide();
  FPanel->FOnRightClick = [this](int X, int Y) { DoOnRightClick(X, Y); };
  FTabControl = FPanel;
}

void TMdvViewerError::SetVisible(bool Value) {
  FVisible = Value;
  FPanel->setVisible(Value);
}

void TMdvViewerError::ShowHtmlError(const std::string& HtmlText, TeMdvIcon Icon) {
  FPanel->FLabel->setText(QString::fromStdString(HtmlText));
  FIcon = Icon;
  // With no icon the image is emptied but keeps its fixed 32 by 32 place, so the text does not
  // move.
  if (Icon == mdvIconNone) {
    FPanel->FImage->clear();
  } else {
    const QStyle::StandardPixmap P =
        Icon == mdvIconWarning ? QStyle::SP_MessageBoxWarning : QStyle::SP_MessageBoxInformation;
    FPanel->FImage->setPixmap(FPanel->style()->standardIcon(P).pixmap(32, 32));
  }
}

void TMdvViewerError::ShowHtmlText(TMdoItem* Item, const std::string& HtmlText, TeMdvIcon Icon) {
  // The notice replaces the body: no attachment is offered with it.
  if (Item) {
    try {
      // Set directly, without firing FOnHasAttachChange. If the attachments cannot be listed, the
      // notice is shown all the same.
      Item->GetAttachments().FHasAttachment = false;
    } catch (...) {
    }
  }
  ShowHtmlError(HtmlText, Icon);
}

void TMdvViewerError::Clear() {
  FPanel->FLabel->clear();
  FPanel->FImage->clear();
}

// Read back from the label, so it is empty after Clear.
QString TMdvViewerError::HtmlText() const { return FPanel->FLabel->text(); }
