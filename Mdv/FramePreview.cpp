/*
 * Builds and drives the reading pane's frame: a header grid, a bar for held-back remote images,
 * one body viewer at a time and an optional note editor beside it. Show picks the viewer by the
 * body's type, fills the header and then hands the viewer the item and its stream; a
 * std::exception from reading or showing the body ends in the error viewer. FItemHold owns the
 * shown item and FItem is its raw alias, so the two are set and dropped together. Viewers are
 * created on first use and kept, with FActiveViewer pointing at one of them. Show does nothing
 * until a viewer is active, which Initialize sees to.
 */
#include "Mdv/FramePreview.h"

#include <QApplication>
#include <QCursor>
#include <QFileIconProvider>
#include <QAction>
#include <algorithm>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QProxyStyle>
#include <QPushButton>
#include <QSplitter>
#include <QTimer>
#include <QStyle>
#include <QVBoxLayout>

#include "Lum/LumException.h"
#include "Lum/LumTimestamp.h"
#include "Lum/LumUtils.h"
#include "Lum/Ui/LumElidedLabel.h"
#include "Mdo/MdoAddress.h"
#include "Mdo/MdoAttachment.h"
#include "Mdo/MdoBody.h"
#include "Mdo/MdoItem.h"
#include "Mdo/MdoMessage.h"
#include "Mdv/MdvAttach.h"
#include "Mdv/MdvConfig.h"
#include "Mdv/MdvFormAttach.h"
#include "Mdv/MdvViewerPBear.h"
#include "Lum/LumFormat.h"
#include "Zu/ZuUserKeys.h"
#include "Platform/Mapi/PlatMapiValue.h"
#include "Zu/ZuConfiguration.h"
#include "Zu/Ui/ZuUiWindowState.h"
#include "Zu/ZuUIState.h"

namespace {

// A menu taller than the screen scrolls instead of spreading into columns past the screen's
// edge, where a message with hundreds of attachments put "Save all attachments" out of reach.
class TScrollingMenuStyle : public QProxyStyle {
 public:
  // Answers this one hint itself and forwards the others to the proxied style, so the menu
  // otherwise looks as usual.
  int styleHint(StyleHint Hint, const QStyleOption* Option, const QWidget* Widget,
                QStyleHintReturn* Return) const override {
    if (Hint == QStyle::SH_Menu_Scrollable) return 1;
    return QProxyStyle::styleHint(Hint, Option, Widget, Return);
  }
};

}  // namespace

namespace {

// Passes the length explicitly, so the text is taken whole and may be empty.
QString Q(const std::u16string& S) { return QString::fromUtf16(S.data(), static_cast<qsizetype>(S.size())); }

// The header's values come from the message: shown on one line, cut with "..." to the pane's
// width, the whole text in the tooltip.
QLabel* ValueLabel(QWidget* Parent) {
  auto* L = new TLumElidedLabel(Parent);
  L->setMinimumWidth(10);
  // Ignored drops the label's size hint, so a long recipient list cannot widen the pane; the
  // minimum width above keeps the label from shrinking to nothing.
  L->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  return L;
}

}  // namespace

// Gives the sentence shown for a report that has no body of its own. An empty result means the
// type is not one of the reports, and Show then keeps the viewer it chose by the body's type.
std::string MdvReportText(TeMdoMessageType Type) {
  const char* Line = nullptr;
  switch (Type) {
    case mdoMessageDeliveryReport:
      Line = "Your message was delivered to some of all of the intended recipients.";
      break;
    case mdoMessageNonDeliveryReport:
      Line = "Your message did not reach some of all of the intended recipients.";
      break;
    case mdoMessageReadReport: Line = "Your message was read by some of all of the intended recipients."; break;
    case mdoMessageNonReadReport:
      Line = "Your message was not read by some of all of the intended recipients.";
      break;
    case mdoMessageOtherReport: Line = "This message contains delivery status information."; break;
    default: return {};
  }
  return std::string(Line) + " Open the message to see additional details.";
}

// The code pages in which rich text made from plain text stays in the rich-text viewer; Show looks
// the item's FCodePage up here. The lambda fills the set once, on the first call, and later calls
// share it by reference.
const std::set<uint32_t>& TFramePreview::RichTextCodePages() {
  static const std::set<uint32_t> Pages = [] {
    std::set<uint32_t> S = {855,   862,   866,   932,   936,   949,   950,   1251,  1255,  1258,  1361,  10001,
                            10002, 10003, 10005, 10007, 10008, 20000, 20001, 20002, 20003, 20004, 20005, 20290,
                            20424, 20833, 20866, 20880, 20932, 20936, 20949, 21025, 21866, 28595, 28598, 38598,
                            50220, 50221, 50222, 50225, 50227, 51932, 51936, 51949, 52936, 54936, 65001};
    // Both ends are included, so this adds ten pages in a row.
    for (uint32_t P = 57002; P <= 57011; ++P) S.insert(P);
    return S;
  }();
  return Pages;
}

namespace {
// Read once, in the constructor: a frame built before the factory is set has no note editor for
// its whole life.
TFramePreview::TfNoteEditorFactory GNoteEditorFactory;
}

// Builds the widget tree once; the other methods only fill, show or hide its parts. The widgets
// have parents inside this frame, so Qt deletes them with it. The header starts hidden, and no
// viewer exists until ActivateViewer creates one.
TFramePreview::TFramePreview(QWidget* Parent) : QWidget(Parent) {
  setObjectName("FramePreview");
  auto* Outer = new QVBoxLayout(this);
  Outer->setContentsMargins(0, 0, 0, 0);
  PanelContent = new QWidget(this);
  Outer->addWidget(PanelContent);
  auto* Content = new QVBoxLayout(PanelContent);
  Content->setContentsMargins(6, 6, 6, 6);
  Content->setSpacing(0);

  PanelTop = new QWidget(PanelContent);
  auto* Grid = new QGridLayout(PanelTop);
  Grid->setContentsMargins(2, 2, 2, 4);
  Grid->setHorizontalSpacing(8);
  Grid->setVerticalSpacing(1);
  EditSubject = new QLineEdit(PanelTop);
  EditSubject->setReadOnly(true);
  EditSubject->setFrame(false);
  // Focus by click keeps the field out of the Tab order while its text can still be marked and
  // copied.
  EditSubject->setFocusPolicy(Qt::ClickFocus);
  ButtonAttach = new QToolButton(PanelTop);
  ButtonAttach->setToolTip("Open attachments");
  ButtonAttach->setAutoRaise(true);
  ButtonAttach->setIcon(style()->standardIcon(QStyle::SP_FileIcon));
  ButtonAttach->setText("Attachments");
  ButtonAttach->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  FMenuAttach = new QMenu(this);
  auto* MenuStyle = new TScrollingMenuStyle;
  // setStyle does not take ownership, so the style is parented to the menu and goes with it.
  MenuStyle->setParent(FMenuAttach);
  FMenuAttach->setStyle(MenuStyle);
  connect(ButtonAttach, &QToolButton::clicked, this, [this] { ButtonAttachClick(); });
  LabelFrom = ValueLabel(PanelTop);
  LabelCategories = new QLabel("Categories:", PanelTop);
  EditCategories = new QLineEdit(PanelTop);
  EditCategories->setReadOnly(true);
  EditCategories->setFrame(false);
  EditCategories->setFocusPolicy(Qt::ClickFocus);
  EditCategories->setMaximumWidth(220);
  ButtonPrev = new QToolButton(PanelTop);
  ButtonPrev->setObjectName("ButtonPrev");
  ButtonNext = new QToolButton(PanelTop);
  ButtonNext->setObjectName("ButtonNext");
  // Both arrows start disabled; Initialize enables them from their navigation action, if there is
  // one.
  for (auto [B, Arrow] : {std::pair{ButtonPrev, QStyle::SP_ArrowUp}, std::pair{ButtonNext, QStyle::SP_ArrowDown}}) {
    B->setAutoRaise(true);
    B->setIcon(style()->standardIcon(Arrow));
    B->setEnabled(false);
  }
  ButtonCategories = new QToolButton(PanelTop);
  ButtonCategories->setObjectName("ButtonCategories");
  ButtonCategories->setAutoRaise(true);
  ButtonCategories->setToolTip("Open categories selection dialog for current message");
  ButtonCategories->setIcon(style()->standardIcon(QStyle::SP_FileDialogDetailedView));
  auto* TopRow = new QHBoxLayout;
  TopRow->setSpacing(2);
  TopRow->addWidget(EditSubject, 1);
  TopRow->addWidget(ButtonPrev);
  TopRow->addWidget(ButtonNext);
  TopRow->addWidget(ButtonAttach);
  ButtonNote = new QToolButton(PanelTop);
  ButtonNote->setObjectName("ButtonNote");
  ButtonNote->setAutoRaise(true);
  ButtonNote->setToolTip("Show note");
  ButtonNote->setIcon(style()->standardIcon(QStyle::SP_FileDialogContentsView));
  ButtonNote->setVisible(false);
  TopRow->addWidget(ButtonNote);
  auto* CategoriesRow = new QHBoxLayout;
  CategoriesRow->setSpacing(2);
  CategoriesRow->addWidget(EditCategories, 1);
  CategoriesRow->addWidget(ButtonCategories);
  Grid->addLayout(TopRow, 0, 0, 1, 4);
  Grid->addWidget(LabelFrom, 1, 0, 1, 2);
  Grid->addWidget(LabelCategories, 1, 2, Qt::AlignRight);
  Grid->addLayout(CategoriesRow, 1, 3);
  struct TrRow {
    QLabel** Header;
    QLabel** Value;
    const char* Caption;
  };
  const TrRow Rows[] = {{&LabelToHeader, &LabelTo, "To"},           {&LabelCcHeader, &LabelCc, "Cc"},
                        {&LabelBccHeader, &LabelBcc, "Bcc"},        {&LabelWhenHeader, &LabelWhen, "Sent"},
                        {&LabelFolderHeader, &LabelFolder, "Folder"}, {&LabelAttachedHeader, &LabelAttached, "Attached"}};
  // Rows 0 and 1 hold the subject and the sender. The six entries take rows 2 to 7, which leaves
  // Row at 8 for the notice about attachments that are not listed.
  int Row = 2;
  for (const TrRow& R : Rows) {
    *R.Header = new QLabel(R.Caption, PanelTop);
    QPalette P = (*R.Header)->palette();
    // The caption borrows the colour of disabled text to stand back from its value, without being
    // disabled.
    P.setColor(QPalette::WindowText, P.color(QPalette::Disabled, QPalette::WindowText));
    (*R.Header)->setPalette(P);
    *R.Value = ValueLabel(PanelTop);
    Grid->addWidget(*R.Header, Row, 0, Qt::AlignLeft | Qt::AlignVCenter);
    Grid->addWidget(*R.Value, Row, 1, 1, 3);
    ++Row;
  }
  LabelAttachedCut = new QLabel(PanelTop);
  LabelAttachedCut->setObjectName("LabelAttachedCut");
  LabelAttachedCut->setTextFormat(Qt::PlainText);
  LabelAttachedCut->setWordWrap(true);
  LabelAttachedCut->hide();
  Grid->addWidget(LabelAttachedCut, Row, 1, 1, 3);
  // The value labels ask for no width of their own, so their column has to be given the spare
  // room.
  Grid->setColumnStretch(1, 1);
  // The header keeps its own height; the body takes the rest.
  PanelTop->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  BorderTop = new QFrame(PanelContent);
  BorderTop->setFrameShape(QFrame::HLine);
  BorderTop->setFrameShadow(QFrame::Sunken);
  PanelBody = new QWidget(PanelContent);
  auto* Body = new QVBoxLayout(PanelBody);
  Body->setContentsMargins(0, 0, 0, 0);
  Content->addWidget(PanelTop);
  Content->addWidget(BorderTop);
  // The bar over the body while the shown message has remote images held back.
  PanelRemote = new QFrame(PanelContent);
  PanelRemote->setObjectName("PanelRemoteImages");
  PanelRemote->setFrameShape(QFrame::StyledPanel);
  PanelRemote->setAutoFillBackground(true);
  PanelRemote->setBackgroundRole(QPalette::ToolTipBase);
  PanelRemote->setForegroundRole(QPalette::ToolTipText);
  PanelRemote->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  LabelRemote = new QLabel("Remote images in this message were not downloaded.", PanelRemote);
  LabelRemote->setTextFormat(Qt::PlainText);
  LabelRemote->setForegroundRole(QPalette::ToolTipText);
  ButtonShowImages = new QPushButton("Show images", PanelRemote);
  ButtonShowImages->setObjectName("ButtonShowImages");
  ButtonShowImages->setFocusPolicy(Qt::ClickFocus);
  auto* RemoteRow = new QHBoxLayout(PanelRemote);
  RemoteRow->setContentsMargins(6, 2, 4, 2);
  RemoteRow->addWidget(LabelRemote, 1);
  RemoteRow->addWidget(ButtonShowImages);
  PanelRemote->hide();
  connect(ButtonShowImages, &QPushButton::clicked, this, [this] { ShowRemoteImages(); });
  Content->addWidget(PanelRemote);
  // The note editor, when there is one, shares the body's room beside it.
  FSplitterNote = new QSplitter(Qt::Horizontal, PanelContent);
  FSplitterNote->setObjectName("SplitterNote");
  // Keeps a drag of the handle from squeezing the body or the editor away entirely.
  FSplitterNote->setChildrenCollapsible(false);
  FSplitterNote->addWidget(PanelBody);
  Content->addWidget(FSplitterNote, 1);
  ActionDeleteNote = new QAction("Delete note", this);
  ActionDeleteNote->setObjectName("ActionDeleteNote");
  // Without a factory the note button stays hidden and FNoteEditor stays null, which the methods
  // working on it test first.
  if (GNoteEditorFactory) {
    FNoteEditor = GNoteEditorFactory(FSplitterNote);
    FSplitterNote->addWidget(FNoteEditor->Widget());
    FNoteEditor->Widget()->hide();
    ButtonNote->setVisible(true);
    connect(ButtonNote, &QToolButton::clicked, this, [this] { ShowEditor(!IsEditorShown()); });
    connect(ActionDeleteNote, &QAction::triggered, this, [this] {
      FNoteEditor->DeleteNote();
      ShowEditor(false);
    });
  }
  SetHeaderVisible(false);
  PanelContent->setAutoFillBackground(true);
  ApplyColors();
}

TFramePreview::~TFramePreview() {
  // The editor's last change is saved while the lent summary still lives.
  if (FNoteEditor) FNoteEditor->ExitFrame();
}

void TFramePreview::SetNoteEditorFactory(TfNoteEditorFactory Factory) { GNoteEditorFactory = std::move(Factory); }

// isHidden looks at the editor's own state, so the answer stays true while the whole pane is off
// screen.
bool TFramePreview::IsEditorShown() const { return FNoteEditor && !FNoteEditor->Widget()->isHidden(); }

namespace {

// The editor's control that takes the keyboard: its text edit, else the first that takes Tab.
QWidget* NoteFocusTarget(QWidget* Editor) {
  if (!Editor) return nullptr;
  // Visibility is judged relative to the editor, so a window that is not shown yet does not rule a
  // control out.
  auto Takes = [Editor](QWidget* W) {
    return W->isVisibleTo(Editor) && W->isEnabled() && (W->focusPolicy() & Qt::TabFocus);
  };
  // An editor that takes Tab itself is its own target, ahead of its children.
  if (Editor->focusPolicy() & Qt::TabFocus) return Editor;
  // A text edit wins over a button found earlier that takes Tab as well, hence two passes.
  // inherits goes by the class name, so the text edit classes need not be included here.
  for (QWidget* W : Editor->findChildren<QWidget*>())
    if ((W->inherits("QTextEdit") || W->inherits("QPlainTextEdit")) && Takes(W)) return W;
  for (QWidget* W : Editor->findChildren<QWidget*>())
    if (Takes(W)) return W;
  return nullptr;
}

}  // namespace

// Stricter than IsEditorShown: the editor must really be on screen, be enabled and contain a
// control that can take the keyboard.
bool TFramePreview::CanFocusNoteEditor() const {
  if (!IsEditorShown()) return false;
  QWidget* Editor = FNoteEditor->Widget();
  return Editor->isVisible() && Editor->isEnabled() && NoteFocusTarget(Editor);
}

// The focus may rest on a control inside the editor, so its descendants count as well as the
// editor itself.
bool TFramePreview::IsNoteEditorFocused() const {
  if (!FNoteEditor) return false;
  QWidget* Focus = QApplication::focusWidget();
  QWidget* Editor = FNoteEditor->Widget();
  return Focus && (Focus == Editor || Editor->isAncestorOf(Focus));
}

void TFramePreview::FocusNoteEditor() {
  if (!CanFocusNoteEditor()) return;
  if (QWidget* Target = NoteFocusTarget(FNoteEditor->Widget())) Target->setFocus(Qt::TabFocusReason);
}

// Hiding a shown editor calls ExitFrame first; one that is already hidden is not exited again.
// Showing one that is already shown changes nothing, so the splitter stays where the user put it
// from one message to the next.
void TFramePreview::ShowEditor(bool Show) {
  if (!FNoteEditor) return;
  QWidget* Editor = FNoteEditor->Widget();
  if (!Show) {
    if (!Editor->isHidden()) FNoteEditor->ExitFrame();
    Editor->hide();
    return;
  }
  if (Editor->isHidden()) {
    // The floor of 3 keeps both widths positive even when the splitter has no usable width yet.
    const int Total = std::max(FSplitterNote->width(), 3);
    const int Saved = FNoteEditor->SavedSize().width();
    // A saved width counts up to two thirds of the room; without one the editor gets a third. With
    // 900 pixels, a saved 700 becomes 600, a saved 250 stays 250, and a saved 0 gives 300 and
    // leaves 600 to the body.
    const int Width = Saved > 0 ? std::min(Saved, Total * 2 / 3) : Total / 3;
    Editor->show();
    FSplitterNote->setSizes({Total - Width, Width});
  }
}

namespace {
// Called with true for the next message and false for the previous one. It may return null, which
// leaves that button disabled. Initialize is where it is read, so it has to be set by then.
TFramePreview::TfNavigationAction GNavigationActions;
}

void TFramePreview::SetNavigationActions(TfNavigationAction Actions) { GNavigationActions = std::move(Actions); }

// The bevel is the margin PanelContent leaves free around its children. It takes the palette's
// Dark colour, or the search panel's scheme colour when the ribbon option is on and that colour is
// valid.
void TFramePreview::ApplyColors() {
  QColor Bevel = palette().color(QPalette::Dark);
  if (MdvConfigBoolean(&TZuConfiguration::UseRibbonGUI, true)) {
    const QColor Scheme = ZuColorToQColor(GetColor(mcColorSearchPanel));
    if (Scheme.isValid()) Bevel = Scheme;
  }
  QPalette P = PanelContent->palette();
  P.setColor(QPalette::Window, Bevel);
  PanelContent->setPalette(P);
  // The header and the body keep the window's own colour inside the bevel.
  for (QWidget* W : {PanelTop, PanelBody}) {
    QPalette Inner = W->palette();
    Inner.setColor(QPalette::Window, palette().color(QPalette::Window));
    W->setPalette(Inner);
    W->setAutoFillBackground(true);
  }
}

void TFramePreview::changeEvent(QEvent* Event) {
  QWidget::changeEvent(Event);
  // The desktop's colours changed: the bevel follows.
  if (Event->type() == QEvent::PaletteChange && PanelContent && !FApplyingColors) {
    // Setting palettes can raise palette changes in turn; the flag keeps ApplyColors from being
    // entered again through this handler.
    FApplyingColors = true;
    ApplyColors();
    FApplyingColors = false;
  }
}

// Gives the header its configured font size, wires the arrow buttons and activates a first viewer.
// The connections are added on each call, so a second call on the same frame would make one click
// trigger the action twice.
void TFramePreview::Initialize() {
  FontSizeDefined = MdvConfigInteger(&TZuConfiguration::KepPaneFontDef, 8);
  if (FontSizeDefined < 6 || FontSizeDefined > 48) FontSizeDefined = 8;
  QFont F = font();
  F.setPointSize(FontSizeDefined);
  for (QWidget* W : std::initializer_list<QWidget*>{EditCategories, LabelTo, LabelCc, LabelBcc, LabelWhen,
                                                    LabelFolder, LabelAttached, LabelToHeader, LabelCcHeader,
                                                    LabelBccHeader, LabelWhenHeader, LabelFolderHeader,
                                                    LabelAttachedHeader, LabelCategories})
    W->setFont(F);
  QFont Notice = F;
  Notice.setItalic(true);
  LabelAttachedCut->setFont(Notice);
  QFont Subject = F;
  Subject.setBold(true);
  Subject.setPointSize(FontSizeDefined + 2);
  EditSubject->setFont(Subject);
  QFont From = F;
  From.setPointSize(FontSizeDefined + 1);
  LabelFrom->setFont(From);
  // The buttons run the item commands' previous and next message and follow their enabled
  // state; they keep their own arrows and show no caption.
  for (auto [B, bNext] : {std::pair{ButtonPrev, false}, std::pair{ButtonNext, true}}) {
    QAction* A = GNavigationActions ? GNavigationActions(bNext) : nullptr;
    B->setEnabled(A && A->isEnabled());
    if (!A) continue;
    B->setToolTip(A->toolTip());
    // The action is the context of this connection and the button that of the next, so both end as
    // soon as either object is destroyed and neither lambda is left with a dangling pointer.
    connect(B, &QToolButton::clicked, A, [A] { A->trigger(); });
    connect(A, &QAction::changed, B, [B, A] { B->setEnabled(A->isEnabled()); });
  }
  // Creates the web viewer ahead of the first message when it is the one in use, otherwise the
  // plain-text viewer.
  ActivateViewer(UseIEViewer() ? mdoViewerHtml : mdoViewerText);
}

namespace {
// While this is empty, HTML bodies go to the PBear viewer.
TFramePreview::TfWebViewerFactory GWebViewerFactory;
}

bool TFramePreview::IsMicrosoftViewerAvailable() { return static_cast<bool>(GWebViewerFactory); }

void TFramePreview::SetWebViewerFactory(TfWebViewerFactory Factory) { GWebViewerFactory = std::move(Factory); }

// Only the low byte of the option counts, and 0 there selects the web viewer, provided its factory
// is set: 0x100 selects it, 0x101 does not.
bool TFramePreview::UseIEViewer() const {
  return (MdvConfigInteger(&TZuConfiguration::OptionsHtmlViewer, 0) & 0xFF) == 0 && IsMicrosoftViewerAvailable();
}

// Loads no image itself. It records the shown item's entry id and asks the owner, through
// FOnShowRemoteImages, to show the message again; Show then finds the id unchanged and turns the
// viewer's FShowRemoteImages on.
void TFramePreview::ShowRemoteImages() {
  if (!FItem || !FActiveViewer || !FActiveViewer->RemoteHeldBack()) return;
  // Has to be set before the callback, because the Show it leads to compares the item against this
  // id.
  FRemoteAllowedEntryId = FItem->FEntryIdString;
  PanelRemote->hide();
  // The message is read and shown again, its remote images allowed for it alone.
  if (FOnShowRemoteImages) FOnShowRemoteImages();
}

// Runs once for each viewer, when ViewerOf creates it, so the callbacks stay in place while
// messages come and go. They therefore look at the frame's current state and not at what was shown
// when they were bound.
void TFramePreview::BindViewer(TMdvViewer* Viewer) {
  // An inline part the body did not show became an attachment: the row and the button say so.
  Viewer->FOnHasAttachChange = [this](TMdvViewer*) {
    if (FItem && FHeaderVisible) ShowAttachedRow(FItem);
    UpdateAttachButton();
  };
  Viewer->FOnRightClick = [this](TMdvViewer* V, int X, int Y) {
    if (FOnRightClick) FOnRightClick(V->TabControl(), X, Y);
  };
  Viewer->FOnRemoteHeldBack = [this](TMdvViewer* V) {
    // Only the viewer on screen may raise the bar: a late report from one that was replaced, or
    // one that comes after Cancel let the item go, is ignored.
    if (V == FActiveViewer && FItem) PanelRemote->show();
  };
  PlaceViewer(Viewer);
}

// A viewer joins the layout hidden; ActivateViewer shows it after hiding the former one, so two
// never share the body's room.
void TFramePreview::PlaceViewer(TMdvViewer* Viewer) {
  PanelBody->layout()->addWidget(Viewer->TabControl());
  Viewer->SetVisible(false);
}

// Finds the viewer for a type and, with Create, makes it on first need. The result is null for a
// type without a viewer, and without Create also for a viewer that was not needed so far.
TMdvViewer* TFramePreview::ViewerOf(TeMdoViewerType Type, bool Create) {
  switch (Type) {
    case mdoViewerText:
      if (!FTextViewer && Create) {
        FTextViewer = std::make_unique<TMdvViewerText>(PanelBody, "Text", true);
        BindViewer(FTextViewer.get());
      }
      return FTextViewer.get();
    case mdoViewerRtf:
      if (!FRtfViewer && Create) {
        FRtfViewer = std::make_unique<TMdvViewerText>(PanelBody, "RichEdit", false);
        BindViewer(FRtfViewer.get());
      }
      return FRtfViewer.get();
    case mdoViewerHtml:
      // The rule is asked every time, so a changed option counts from the next message.
      if (UseIEViewer()) {
        // After the option has changed, both HTML viewers may exist side by side; the one not in
        // use is kept for when the option changes back.
        if (!FIeViewer && Create) {
          FIeViewer = GWebViewerFactory(PanelBody, "IE");
          BindViewer(FIeViewer.get());
        }
        return FIeViewer.get();
      }
      if (!FPBearViewer && Create) {
        FPBearViewer = std::make_unique<TMdvViewerPBear>(PanelBody, "PBear");
        BindViewer(FPBearViewer.get());
      }
      return FPBearViewer.get();
    case mdoViewerError:
      if (!FErrorViewer && Create) {
        FErrorViewer = std::make_unique<TMdvViewerError>(PanelBody, "Error");
        BindViewer(FErrorViewer.get());
      }
      return FErrorViewer.get();
    default: return nullptr;
  }
}

// Leaves the viewer for this type emptied, visible and active, and hides the one before it.
// Activating the current viewer again empties it just the same. A type that has no viewer changes
// nothing.
void TFramePreview::ActivateViewer(TeMdoViewerType Type) {
  TMdvViewer* New = ViewerOf(Type, true);
  if (!New) return;
  if (New == FActiveViewer) {
    New->Clear();
    New->SetVisible(true);
    return;
  }
  // Asked before the old viewer is hidden, since a hidden widget loses the keyboard focus; the
  // focus is then passed on, so keys keep going to the body.
  const bool HadFocus = FActiveViewer && FActiveViewer->TabControl()->hasFocus();
  if (FActiveViewer) FActiveViewer->SetVisible(false);
  FActiveViewer = New;
  New->Clear();
  New->SetVisible(true);
  if (HadFocus) New->TabControl()->setFocus();
}

// Derived by comparing FActiveViewer with the viewers owned here, so there is no second field to
// keep in step. Both HTML viewers answer mdoViewerHtml.
TeMdoViewerType TFramePreview::GetViewerType() const {
  if (!FActiveViewer) return mdoViewerUnknown;
  if (FActiveViewer == FTextViewer.get()) return mdoViewerText;
  if (FActiveViewer == FRtfViewer.get()) return mdoViewerRtf;
  if (FActiveViewer == FPBearViewer.get() || (FIeViewer && FActiveViewer == FIeViewer.get())) return mdoViewerHtml;
  if (FActiveViewer == FErrorViewer.get()) return mdoViewerError;
  return mdoViewerUnknown;
}

std::string TFramePreview::GetViewerDescription() const {
  switch (GetViewerType()) {
    case mdoViewerText: return "Plain text";
    case mdoViewerRtf: return "Rich text";
    case mdoViewerHtml: return "HTML";
    case mdoViewerError: return "Error text";
    default: return "Unknown";
  }
}

bool TFramePreview::IsActiveViewerHtml() const { return GetViewerType() == mdoViewerHtml; }

// Takes a share of the item and replaces the one held before. The order is: load the note editor,
// exchange the item, choose and activate the viewer, fill the header, then show the body. An
// ErrorHtmlText that is not empty, or a null item, leads to the error viewer without the body
// being read.
void TFramePreview::Show(std::shared_ptr<TMdoItem> Held, const std::u16string& FolderPath,
                         const std::string& ErrorHtmlText, TeMdvIcon ErrorIcon, const TTxnDataSummary* Summary) {
  if (!FActiveViewer) return;
  if (FNoteEditor) {
    // The summary is the message list's own row: the editor records a new note id in it, as
    // the row would hold after a re-read.
    const bool HasNote = FNoteEditor->Load(const_cast<TTxnDataSummary*>(Summary));
    // The editor opens by itself for a message that has a note and closes for one that has none.
    ShowEditor(HasNote);
    ButtonNote->setEnabled(Summary != nullptr);
  }
  // Taken before the move, which leaves Held empty.
  TMdoItem* Item = Held.get();
  FItemHold = std::move(Held);
  FItem = Item;
  FFolderPath = FolderPath;
  // Remote images the user asked for are shown for that message only.
  PanelRemote->hide();
  // The permission belongs to one entry id: showing the same message again keeps it, while another
  // item, or none, drops it.
  if (!Item || Item->FEntryIdString != FRemoteAllowedEntryId) FRemoteAllowedEntryId.clear();
  std::string ErrorText = ErrorHtmlText;
  TeMdvIcon Icon = ErrorIcon;
  TeMdoViewerType Type = mdoViewerText;
  std::shared_ptr<IStream> Stream;
  uint32_t CodePage = Item ? Item->FCodePage : 0;
  // Sets the three values the error viewer needs. The message is escaped because ErrorText is
  // shown as HTML. It does not switch viewers, so code that runs after ActivateViewer has to do
  // that itself, as the second catch does.
  const auto Failed = [&](const std::string& Message) {
    ErrorText = "<B>The message cannot be displayed because the following error occurred:</B><BR><BR>" +
                EscapeHTML(Message);
    Icon = mdvIconWarning;
    Type = mdoViewerError;
  };
  // The viewer: a notice, else by the body's type (rich text made from plain text keeps the
  // rich-text viewer only in the code pages that need it).
  if (!ErrorText.empty() || !Item) {
    Type = mdoViewerError;
  } else {
    try {
      TMdoBody& Body = Item->GetBody();
      switch (Body.GetBodyType()) {
        case mdoBodyHtml: Type = mdoViewerHtml; break;
        case mdoBodyRtf:
          // Rich text that was not made from plain text stays rich text in every code page. For
          // text converted from plain text the page decides: 1252 is not in the set and gives the
          // text viewer, 932 is in it and gives the rich-text one.
          Type = Body.GetIsRtfFromText() && !RichTextCodePages().count(Item->FCodePage) ? mdoViewerText
                                                                                          : mdoViewerRtf;
          break;
        default: Type = mdoViewerText; break;
      }
      Stream = Body.GetDisplayStream();
      // A report without a body gets its one-line sentence as the stream. Other items go on with a
      // null stream, which the viewer then receives.
      if (!Stream) {
        CodePage = 28591;
        auto* Message = dynamic_cast<TMdoMessage*>(Item);
        const std::string Report = Message ? MdvReportText(Message->FMessageType) : std::string();
        if (!Report.empty()) {
          const bool RtfFromText = Body.GetIsRtfFromText();
          // The sentence is wrapped as rich text when the body counts as rich text made from plain
          // text, so the stream has the form that flag announces. The text viewer shows it either
          // way.
          Stream = std::make_shared<TPlatMapiMemoryStream>(RtfFromText ? "{\\rtf1\\par " + Report + " }"
                                                                       : "\r\n" + Report);
          Type = mdoViewerText;
        }
      }
    } catch (const std::exception& E) {
      Failed(E.what());
    }
  }
  ActivateViewer(Type);
  // The header comes before the body: while showing, the viewer may report inline parts as
  // attachments, and the callback set in BindViewer updates the row only when the header is
  // visible.
  ShowHeader(Item, FolderPath, true);
  if (FActiveViewer != FErrorViewer.get()) {
    try {
      // An id that is still set here can only be this item's, since a differing one was cleared
      // above.
      FActiveViewer->FShowRemoteImages = !FRemoteAllowedEntryId.empty();
      FActiveViewer->SetSearchText(FSearchPhrase ? FSearchPhrase() : std::string());
      FActiveViewer->Show(Item, Stream.get(), CodePage);
    } catch (const std::exception& E) {
      // The header is already filled and stays; only the body gives way to the error.
      Failed(E.what());
      ActivateViewer(mdoViewerError);
    }
  }
  // Notices, failures to read the body and viewers that threw just above all end here, which is
  // why the test is made again instead of in an else branch.
  if (FActiveViewer == FErrorViewer.get()) {
    FErrorViewer->ShowHtmlText(Item, ErrorText, Icon);
    UpdateAttachButton();
  }
}

// Shows a notice with the header hidden, unlike Show with an error text, which makes the header
// visible. The held item is left as it is; Cancel and Clear are what let it go.
void TFramePreview::ShowHtmlError(const std::string& HtmlText, TeMdvIcon Icon) {
  // A notice in place of a message: no note beside it.
  UnloadNote();
  ClearHeader();
  PanelRemote->hide();
  FRemoteAllowedEntryId.clear();
  // Also creates the error viewer on first use, so the pointer used next is set.
  ActivateViewer(mdoViewerError);
  FErrorViewer->ShowHtmlError(HtmlText, Icon);
}

// Stops the viewer before the item is released, so it is not left working on an item that is gone.
// The header and the note stay on screen; Clear empties those too.
void TFramePreview::Cancel() {
  if (FActiveViewer) FActiveViewer->Cancel();
  FItem = nullptr;
  FItemHold.reset();
  ForgetAttachMenu();
}

// Takes the lent summary back from the editor before hiding it. The note button stays disabled
// until Show is given a summary again.
void TFramePreview::UnloadNote() {
  if (!FNoteEditor) return;
  FNoteEditor->Load(nullptr);  // saves the note of the message that was shown
  ShowEditor(false);
  ButtonNote->setEnabled(false);
}

// Empties the pane, with the viewer cleared before the item it showed is released. The active
// viewer stays active, so the next Show can start at once.
void TFramePreview::Clear() {
  UnloadNote();
  ClearHeader();
  PanelRemote->hide();
  FRemoteAllowedEntryId.clear();
  if (FActiveViewer) FActiveViewer->Clear();
  FItem = nullptr;
  FItemHold.reset();
  ForgetAttachMenu();
}

// Decides afresh from the item, so it can be called after any change to the item, the header or
// the attachments. A failure to list the attachments counts as having none.
void TFramePreview::UpdateAttachButton() {
  bool Has = false;
  if (FItem && FHeaderVisible) {
    try {
      Has = FItem->GetAttachments().HasAttachment();
    } catch (...) {
    }
  }
  ButtonAttach->setVisible(Has);
}

// Fills the header from the item; a null item only makes it visible. The date and the addresses
// are each read in their own try, so a failure there costs just the fields not yet read and the
// rest is still shown. ShowAttachments is false after a deletion, when the Attached row is to go
// without asking the item.
void TFramePreview::ShowHeader(TMdoItem* Item, const std::u16string& FolderPath, bool ShowAttachments) {
  SetHeaderVisible(true);
  if (!Item) return;
  EditSubject->setText(Q(Item->FSubject));
  // setText leaves the cursor at the end, which would show the tail of a long subject.
  EditSubject->setCursorPosition(0);
  EditCategories->setText(Q(Item->FormatCategories(u", ")));
  // Messages and posts show their delivery time under "Sent"; other items their creation time.
  double When = Item->FCreateDateTime;
  if (Item->ItemType() == mdoItemMessage || Item->ItemType() == mdoItemPost)
    if (auto* M = dynamic_cast<TMdoMessage*>(Item)) When = M->FReceiveDateTime;
  std::string WhenText;
  // Zero or less counts as no date: the text stays empty and the Sent row is hidden further down.
  if (When > 0) {
    try {
      TLumTimestamp T;
      T.PutUTCDateTime(When);
      WhenText = T.FormatDateTime("ddd ddddd t");
    } catch (...) {
    }
  }
  LabelWhen->setText(QString::fromStdString(WhenText));
  std::u16string From, To, Cc, Bcc;
  try {
    TMdoAddresses& Addresses = Item->GetAddresses();
    From = Addresses.FormatNames(mdoFromAddress, 0, u"; ", true);
    const std::u16string Sender = Addresses.FormatNames(mdoSendAddress, 0, u"; ", true);
    // The sender is named only when it differs from the author. If the two texts come out as
    // "Sales" and "Ann", the line reads "Sales, sent by Ann"; an empty or equal sender adds
    // nothing.
    if (!Sender.empty() && Sender != From) From += u", sent by " + Sender;
    To = Addresses.FormatNames(mdoToAddress, 0, u"; ", false);
    Cc = Addresses.FormatNames(mdoCcAddress, 0, u"; ", false);
    Bcc = Addresses.FormatNames(mdoBccAddress, 0, u"; ", false);
  } catch (...) {
  }
  LabelFrom->setText(Q(From));
  LabelTo->setText(Q(To));
  LabelCc->setText(Q(Cc));
  LabelBcc->setText(Q(Bcc));
  LabelFolder->setText(Q(FolderPath));
  if (ShowAttachments) {
    ShowAttachedRow(Item);
  } else {
    LabelAttached->clear();
    ShowRow(LabelAttachedHeader, LabelAttached, false);
    LabelAttachedCut->hide();
  }
  // Rows without a value leave no gap.
  const std::pair<QLabel*, QLabel*> Rows[] = {{LabelCcHeader, LabelCc},
                                              {LabelBccHeader, LabelBcc},
                                              {LabelWhenHeader, LabelWhen},
                                              {LabelFolderHeader, LabelFolder}};
  // To is not in this list, so its row stays even when empty; the Attached row has been settled
  // above.
  for (const auto& [Caption, Value] : Rows) ShowRow(Caption, Value, !Value->text().isEmpty());
  UpdateAttachButton();
  FPrevSubject = Item->FSubject;
  FPrevCategories = EditCategories->text().toStdU16String();
}

// Rebuilds the row from the attachments' present types, so it can be repeated when a viewer turns
// an inline part into an attachment. Only external ones are named, separated by semicolons.
void TFramePreview::ShowAttachedRow(TMdoItem* Item) {
  std::u16string Attached;
  bool Cut = false;
  try {
    TMdoAttachments& List = Item->GetAttachments();
    for (auto& A : List.FAttachmentList)
      if (A->FAttachmentType == mdoAttachmentExternal) {
        if (!Attached.empty()) Attached += u"; ";
        Attached += TPlatMapiValue::ToUtf16(TMdvAttach::DisplayNameOf(A.get()));
      }
    Cut = List.ReadCut();
  } catch (...) {
    // An item whose attachments cannot be listed shows none.
  }
  LabelAttached->setText(Q(Attached));
  ShowRow(LabelAttachedHeader, LabelAttached, !Attached.empty());
  // Said also when nothing is listed: the attachments may all lie past the part read.
  LabelAttachedCut->setText(Cut ? QString::fromStdString(TMdvAttach::ReadCutNotice()) : QString());
  // isHidden equal to Cut means the label is in the wrong state: hidden while the notice is due,
  // or shown while it is not.
  if (LabelAttachedCut->isHidden() == Cut) LabelAttachedCut->setVisible(Cut);
}

// Skips the work only when both labels already have the wanted state; a pair out of step is set as
// a whole. isHidden is asked because isVisible would be false for every row while the pane itself
// is off screen.
void TFramePreview::ShowRow(QLabel* Caption, QLabel* Value, bool Shown) {
  // Showing a widget lays its parent out at once: only a row that changes is touched.
  if (Caption->isHidden() == !Shown && Value->isHidden() == !Shown) return;
  Caption->setVisible(Shown);
  Value->setVisible(Shown);
}

// The attachment button lies inside the header but is hidden in its own right as well, so it does
// not come back with the next header before UpdateAttachButton has looked at the new item.
void TFramePreview::SetHeaderVisible(bool Visible) {
  FHeaderVisible = Visible;
  PanelTop->setVisible(Visible);
  BorderTop->setVisible(Visible);
  if (!Visible) ButtonAttach->hide();
}

void TFramePreview::ClearHeader() {
  for (QLineEdit* E : {EditSubject, EditCategories}) E->clear();
  for (QLabel* L : {LabelFrom, LabelTo, LabelCc, LabelBcc, LabelFolder, LabelAttached, LabelWhen}) L->clear();
  LabelAttachedCut->clear();
  LabelAttachedCut->hide();
  SetHeaderVisible(false);
}

void TFramePreview::CopySelected() {
  if (FActiveViewer) FActiveViewer->CopySelectedToClipboard();
}

void TFramePreview::SelectAll() {
  if (FActiveViewer) FActiveViewer->SelectAll();
}

bool TFramePreview::IsTextSelected() const { return FActiveViewer && FActiveViewer->AnySelectedText(); }

bool TFramePreview::IsHeaderFocused() const { return EditSubject->hasFocus() || EditCategories->hasFocus(); }

void TFramePreview::FocusSubject() {
  EditSubject->setFocus();
  // Puts the cursor at the end without marking the text.
  EditSubject->end(false);
}

void TFramePreview::FocusCategories() {
  EditCategories->setFocus();
  EditCategories->end(false);
}

// Changes the body's viewers only; the header's fonts are set in Initialize.
void TFramePreview::SetFont(const QFont& Font) {
  if (FTextViewer) FTextViewer->SetFont(Font);
  if (FRtfViewer) FRtfViewer->SetFont(Font);
  if (FPBearViewer) FPBearViewer->SetFont(Font);
}

void TFramePreview::SetFontSize(TeZuFontSize Size) {
  if (FPBearViewer) FPBearViewer->SetFontSize(Size);
  if (FIeViewer) FIeViewer->SetFontSize(Size);
}

bool TFramePreview::IsClientAreaHit() const { return FActiveViewer && FActiveViewer->IsClientAreaHit(); }

void TFramePreview::SetIsSelected(bool Value) {
  FIsSelected = Value;
  BorderTop->setLineWidth(Value ? 4 : 1);
  QPalette P = BorderTop->palette();
  P.setColor(QPalette::WindowText, Value ? palette().color(QPalette::Highlight) : palette().color(QPalette::Mid));
  BorderTop->setPalette(P);
}

// Looks a header text up by its row name; an unknown name gives an empty string. A hidden row
// answers empty even if its label still holds text, and being judged relative to PanelTop, a row
// counts as shown while the pane is off screen. Subject, From and Categories are answered without
// that test.
QString TFramePreview::HeaderText(const char* Row) const {
  const std::string R = Row;
  if (R == "Subject") return EditSubject->text();
  if (R == "From") return LabelFrom->text();
  if (R == "Categories") return EditCategories->text();
  const std::pair<const char*, QLabel*> Rows[] = {{"To", LabelTo},         {"Cc", LabelCc},
                                                  {"Bcc", LabelBcc},       {"Sent", LabelWhen},
                                                  {"Folder", LabelFolder}, {"Attached", LabelAttached},
                                                  {"Not listed", LabelAttachedCut}};
  for (const auto& [Name, Label] : Rows)
    if (R == Name) return Label->isVisibleTo(PanelTop) ? Label->text() : QString();
  return {};
}

void TFramePreview::mouseDoubleClickEvent(QMouseEvent* Event) {
  // The event's position is in the frame's coordinates but PanelTop's geometry is in those of
  // PanelContent, hence the mapping.
  if (PanelTop->geometry().contains(PanelContent->mapFrom(this, Event->position().toPoint())) && FOnUndock)
    FOnUndock();
  QWidget::mouseDoubleClickEvent(Event);
}

void TFramePreview::mousePressEvent(QMouseEvent* Event) {
  // A press that reaches the frame itself hands the keyboard to the body, so its keys work after a
  // click beside it.
  if (FActiveViewer) FActiveViewer->TabControl()->setFocus();
  QWidget::mousePressEvent(Event);
}

void TFramePreview::mouseReleaseEvent(QMouseEvent* Event) {
  if (Event->button() == Qt::RightButton && FOnHeaderMenu) FOnHeaderMenu();
  QWidget::mouseReleaseEvent(Event);
}

// ---- attachment menu ------------------------------------------------------------------------

void TFramePreview::BuildAttachMenu() {
  // The menu built here is for the item held now, so a clearing still owed for the former item
  // must not take it away.
  FForgetAttachMenuPending = false;
  FMenuAttach->clear();
  QFont F = FMenuAttach->font();
  F.setPointSize(FontSizeDefined + 1);
  FMenuAttach->setFont(F);
  if (!FItem) return;
  int Entries = 0;
  std::string LastName;
  try {
    for (auto& A : FItem->GetAttachments().FAttachmentList) {
      // The same filter as in ShowAttachedRow, so the menu offers the attachments the header
      // names.
      if (A->FAttachmentType != mdoAttachmentExternal) continue;
      const std::string Name = TMdvAttach::DisplayNameOf(A.get());
      // Name is what the user reads; File is what the icon, the security level and the stored
      // action go by.
      const std::string File = TMdvAttach::NameOf(A.get());
      // The sender's file name: an "&" in it is shown, not taken as the entry's shortcut key.
      // Of a message file larger than the store reads, the size listed may be that of the part
      // read: the attachment itself tells its whole size, and a size it cannot tell is shown
      // as what it is, a lower bound.
      A->ReadWholeSize();
      const std::string Size = (A->FSizeCut ? "more than " : "") + FormatIntegerAsKbMbB(A->FSize);
      QAction* Action = FMenuAttach->addAction(QString::fromStdString(Name + ", " + Size).replace('&', "&&"));
      // An attached message gets the icon of an .eml file whatever its name says, since it opens
      // as its MIME file.
      QIcon Icon = QFileIconProvider().icon(QFileInfo(QString::fromStdString(
          A->FAttachMethod == mdoAttachItem ? std::string("Attachment.eml") : File)));
      if (Icon.isNull()) Icon = style()->standardIcon(QStyle::SP_FileIcon);
      Action->setIcon(Icon);
      // Entries of level 1 are listed but cannot be chosen; MenuItemAttachClick relies on this and
      // does nothing for them.
      Action->setEnabled(TMdvAttach::SecurityOf(File) != cltAttachLevel1);
      TMdoAttachment* Attachment = A.get();
      // The captured share keeps the item alive for as long as the entry exists; the raw
      // Attachment pointer leads into that item and is good only together with it.
      connect(Action, &QAction::triggered, this, [this, Held = FItemHold, Attachment] {
        // While the command's prompt is open, the menu may be built again, which deletes this
        // action along with the lambda and its captures. The local copy holds the item until the
        // command has returned.
        const std::shared_ptr<TMdoItem> Item = Held;
        RunMenuCommand([this, &Item, Attachment] { MenuItemAttachClick(Item, Attachment); });
      });
      ++Entries;
      LastName = File;
    }
    if (Entries > 0 && FItem->GetAttachments().ReadCut())
      FMenuAttach->addAction(QString::fromStdString(TMdvAttach::ReadCutNotice()))->setEnabled(false);
  } catch (...) {
    // An item whose attachments cannot be listed offers none.
  }
  // Saving is offered for two or more attachments, or for a single one whose stored action is
  // "open": a click on that entry opens it at once, so saving needs an entry of its own. LastName
  // is then the name of that single attachment.
  if (Entries > 1 ||
      (Entries == 1 && TZuUserKeys::Instance().GetAttachAction(TMdvAttach::Extension(LastName)) == "open")) {
    FMenuAttach->addSeparator();
    QAction* Save = FMenuAttach->addAction(Entries == 1 ? "Save attachment" : "Save all attachments");
    Save->setIcon(style()->standardIcon(QStyle::SP_DialogSaveButton));
    connect(Save, &QAction::triggered, this, [this, Held = FItemHold] {
      const std::shared_ptr<TMdoItem> Item = Held;
      RunMenuCommand([this, &Item] { MenuItemSaveAttachmentsClick(Item); });
    });
  }
  if (Entries > 0) {
    FMenuAttach->addSeparator();
    QAction* Delete = FMenuAttach->addAction(Entries == 1 ? "Delete attachment" : "Delete all attachments");
    Delete->setIcon(style()->standardIcon(QStyle::SP_TrashIcon));
    connect(Delete, &QAction::triggered, this, [this, Held = FItemHold] {
      const std::shared_ptr<TMdoItem> Item = Held;
      RunMenuCommand([this, &Item] { MenuItemDeleteAttachmentsClick(Item); });
    });
  }
}

// Counts the commands in progress, because a prompt's event loop can let another one start from a
// rebuilt menu. A clearing that was put off is carried out only after the last of them has ended.
void TFramePreview::RunMenuCommand(const std::function<void()>& Command) {
  ++FMenuCommandsRunning;
  MdvRunGuarded(Command);
  --FMenuCommandsRunning;
  // The pane let the item go while the command ran: the menu goes once the entry's signal
  // has returned.
  if (FMenuCommandsRunning == 0 && FForgetAttachMenuPending)
    QTimer::singleShot(0, this, [this] {
      // Asked again when the timer fires: a menu built in between has reset the flag and must
      // stay.
      if (FForgetAttachMenuPending) ForgetAttachMenu();
    });
}

void TFramePreview::ForgetAttachMenu() {
  // The entries share the item they were built for: a pane that lets its item go lets their
  // shares go too, once no command of theirs runs (its prompt holds the item until it ends).
  if (FMenuCommandsRunning > 0) {
    FForgetAttachMenuPending = true;
    return;
  }
  FForgetAttachMenuPending = false;
  FMenuAttach->hide();
  FMenuAttach->clear();
}

// The menu is built anew on each click, so it reflects the attachments as they are now. popup
// returns without waiting for a choice; the entries carry the item with them from here on.
void TFramePreview::ButtonAttachClick() {
  if (!FItem) return;
  BuildAttachMenu();
  FMenuAttach->popup(QCursor::pos());
}

// Refuses the methods that cannot be opened, then goes by the security level of the file name:
// level 2 leads to the save form, a safe name to the user's stored action for its extension. It
// runs inside MdvRunGuarded, which receives the exception thrown for a refused method.
void TFramePreview::MenuItemAttachClick(const std::shared_ptr<TMdoItem>& Item, TMdoAttachment* Attachment) {
  if (!Item || !Attachment) return;
  const char* Kind = nullptr;
  // Declared outside the switch because Kind may point into its buffer until the message has been
  // formatted.
  std::string Other;
  switch (Attachment->FAttachMethod) {
    case mdoAttachByValue:
    case mdoAttachItem: break;  // an attached message opens as its MIME file
    case mdoAttachByReference: Kind = "Object attached by reference"; break;
    case mdoAttachOleObject: Kind = "OLE object"; break;
    default: Other = "Attach method = " + std::to_string(Attachment->FAttachMethod); Kind = Other.c_str(); break;
  }
  if (Kind)
    throw ELumMessage(Format("KEP cannot open attachments of this type (%s).\r\n\r\nPlease use Outlook to open this attachment.",
                             {Kind}));
  const std::string Name = TMdvAttach::NameOf(Attachment);
  switch (TMdvAttach::SecurityOf(Name)) {
    case cltAttachLevel2: {
      // exec runs an event loop of its own, in which the pane may let its item go; the form is
      // therefore given the share of the item together with the raw attachment pointer.
      TMdvFormAttachSave Form(Item, Attachment, window());
      Form.exec();
      break;
    }
    case cltAttachSafe: {
      // An empty action brings up the form that asks; "save" and "open" go straight to their
      // function, and any other value does nothing.
      const std::string Action = TZuUserKeys::Instance().GetAttachAction(TMdvAttach::Extension(Name));
      if (Action.empty()) {
        TMdvFormAttach Form(Item, Attachment, window());
        Form.exec();
      } else if (Action == "save") {
        TMdvAttach::SaveAttachment(Attachment);
      } else if (Action == "open") {
        TMdvAttach::OpenAttachment(Attachment);
      }
      break;
    }
    default: break;  // the entry is disabled
  }
}

void TFramePreview::MenuItemSaveAttachmentsClick(const std::shared_ptr<TMdoItem>& Item) {
  TMdvAttach::SaveAllAttachments(Item.get());
}

// If DeleteAllAttachments answers false, the pane is left untouched. Otherwise the owner is told
// first, and the header is changed here only if the pane still shows the same item afterwards.
void TFramePreview::MenuItemDeleteAttachmentsClick(const std::shared_ptr<TMdoItem>& Item) {
  if (!TMdvAttach::DeleteAllAttachments(Item.get())) return;
  // The callback may lead to the message being shown again, which replaces FItem. Item still holds
  // the old object, so a new one cannot have the same address and the comparison below is
  // reliable.
  if (FOnAttachmentsDeleted) FOnAttachmentsDeleted();
  // A pane that read the message again meanwhile shows it as it is now.
  if (FItem != Item.get()) return;
  // Passing false empties the Attached row without asking the item. The button is hidden
  // afterwards, because ShowHeader ends in UpdateAttachButton, which may have shown it again.
  ShowHeader(FItem, FFolderPath, false);
  ButtonAttach->hide();
}
