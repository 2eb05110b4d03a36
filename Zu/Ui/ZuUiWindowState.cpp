/*
 * Translates between Qt's widgets, fonts and colours and the plain numbers kept in the UI state
 * and the configuration. Placements are read from a form, stored under its object name, and later
 * fitted to the desktop before they are applied; an event filter can do this by itself on show and
 * hide. Fonts pass through a set of four configuration entries, so the preview and note fonts
 * share one pair of routines. Stored colours are either plain values or system colour numbers,
 * which are resolved against the application palette only when a real colour is needed.
 */
#include "Zu/Ui/ZuUiWindowState.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPalette>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <cmath>

#include "Zu/ZuConfiguration.h"

namespace {

// These numbers are part of the stored placement, so changing one would misread placements already
// saved.
constexpr int32_t C_StateNormal = 0;
constexpr int32_t C_StateMinimized = 1;
constexpr int32_t C_StateMaximized = 2;

// The system colour numbers the stored values use, mapped to the palette role that means the
// same on this platform.
bool SystemColorRole(uint32_t Index, QPalette::ColorGroup& Group, QPalette::ColorRole& Role) {
  // Active is the default group; only the inactive caption and grey text replace it.
  Group = QPalette::Active;
  switch (Index) {
    case 0:  // scroll bar
    case 15:  // button face
      Role = QPalette::Button;
      return true;
    case 1:  // desktop
    case 4:  // menu
    case 10:  // active border
    case 11:  // inactive border
    case 12:  // application workspace
      Role = QPalette::Window;
      return true;
    case 2:  // active caption
    case 13:  // highlight
    case 26:  // hot light
      Role = QPalette::Highlight;
      return true;
    case 3:  // inactive caption
      Group = QPalette::Inactive;
      Role = QPalette::Highlight;
      return true;
    case 5:  // window
      Role = QPalette::Base;
      return true;
    case 6:  // window frame
    case 21:  // 3-D dark shadow
      Role = QPalette::Shadow;
      return true;
    case 7:  // menu text
    case 9:  // caption text
    case 19:  // inactive caption text
      Role = QPalette::WindowText;
      return true;
    case 8:  // window text
      Role = QPalette::Text;
      return true;
    case 14:  // highlight text
      Role = QPalette::HighlightedText;
      return true;
    case 16:  // button shadow
      Role = QPalette::Dark;
      return true;
    case 17:  // grey text
      Group = QPalette::Disabled;
      Role = QPalette::Text;
      return true;
    case 18:  // button text
      Role = QPalette::ButtonText;
      return true;
    case 20:  // button highlight
      Role = QPalette::Light;
      return true;
    case 22:  // 3-D light
      Role = QPalette::Midlight;
      return true;
    case 23:  // tool-tip text
      Role = QPalette::ToolTipText;
      return true;
    case 24:  // tool-tip background
      Role = QPalette::ToolTipBase;
      return true;
    default:
      // Role is left unset here, so the caller must test the result before using it.
      return false;
  }
}

// Before the application object exists, a default palette stands in, so colours can still be
// resolved.
QPalette ApplicationPalette() {
  return QApplication::instance() ? QApplication::palette() : QPalette();
}

// Holds references, not values: setting a member changes the configuration's own entry.
struct TStoredFont {
  TLumRegIniEntry& Name;
  TLumRegIniEntry& Size;
  TLumRegIniEntry& Color;
  TLumRegIniEntry& Style;
};

TStoredFont PreviewFontEntries() {
  TZuConfiguration& C = TZuConfiguration::Instance();
  return {C.PreviewFontName(), C.PreviewFontSize(), C.PreviewFontColor(), C.PreviewFontStyle()};
}

TStoredFont NoteFontEntries() {
  TZuConfiguration& C = TZuConfiguration::Instance();
  return {C.NoteFontName(), C.NoteFontSize(), C.NoteFontColor(), C.NoteFontStyle()};
}

// QFont reports -1 as the point size of a font sized in pixels, which leads to the conversion
// below. At 96 dots per inch, 16 pixels give 16 * 72 / 96 = 12 points. Fractions are rounded, so
// 10.5 points become 11.
int PointSize(const QFont& Font) {
  if (Font.pointSizeF() > 0) return int(std::lround(Font.pointSizeF()));
  // A font sized in pixels: points at the screen's resolution.
  const QScreen* Screen = QGuiApplication::primaryScreen();
  const double Dpi = Screen ? Screen->logicalDotsPerInchY() : 96.0;
  return int(std::lround(Font.pixelSize() * 72.0 / Dpi));
}

void RememberFont(const TStoredFont& E, const QFont* Font, const QColor& Color) {
  if (!Font) return;
  E.Name.SetAsString(Font->family().toStdString());
  E.Size.SetAsInteger(PointSize(*Font));
  E.Color.SetAsColor(ZuColorFromQColor(Color));
  E.Style.SetAsInteger(ZuFontStyleBits(*Font));
  // Written once, after the four entries are set, so the saved font is complete.
  TZuConfiguration::Instance().Write();
}

void RestoreFont(const TStoredFont& E, QFont* Font, QColor* Color) {
  if (!Font) return;
  Font->setFamily(QString::fromStdString(E.Name.AsString()));
  const int32_t Size = E.Size.AsInteger();
  // Qt requires a point size above zero; with any other stored number the font keeps the size it
  // came with.
  if (Size > 0) Font->setPointSize(Size);
  ZuApplyFontStyleBits(*Font, E.Style.AsInteger());
  if (Color) *Color = ZuColorToQColor(E.Color.AsColor());
}

// Red goes in the lowest byte: Rgb(0x12, 0x34, 0x56) gives 0x563412. Nothing is masked, so each
// channel must already lie between 0 and 255.
uint32_t Rgb(int R, int G, int B) { return uint32_t(R) | uint32_t(G) << 8 | uint32_t(B) << 16; }

}  // namespace

// ---- Forms ----------------------------------------------------------------------------------

TrZuFormPlacement ZuFormPlacement(const QWidget* Form) {
  TrZuFormPlacement P;
  if (!Form) return P;
  // x() and y() include the window frame while width() and height() do not, matching what move()
  // and resize() expect when the placement is applied.
  P.Left = Form->x();
  P.Top = Form->y();
  P.Width = Form->width();
  P.Height = Form->height();
  const Qt::WindowStates S = Form->windowState();
  // Minimised is tested first, so a window that is both minimised and maximised is stored as
  // minimised.
  if (S & Qt::WindowMinimized)
    P.WindowState = C_StateMinimized;
  else if (S & (Qt::WindowMaximized | Qt::WindowFullScreen))
    P.WindowState = C_StateMaximized;
  else
    P.WindowState = C_StateNormal;
  return P;
}

void ZuApplyFormPlacement(QWidget* Form, const TrZuFormPlacement& Placement) {
  if (!Form) return;
  // Clears only these three states; others, such as the active flag, are carried through both
  // setWindowState calls.
  Qt::WindowStates S = Form->windowState() &
                       ~(Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen);
  // Bounds first, in the normal state, so that leaving a later maximised state brings them
  // back.
  Form->setWindowState(S);
  Form->move(Placement.Left, Placement.Top);
  // Negative stored sizes are raised to zero.
  Form->resize(std::max(0, Placement.Width), std::max(0, Placement.Height));
  if (Placement.WindowState == C_StateMinimized)
    S |= Qt::WindowMinimized;
  else if (Placement.WindowState == C_StateMaximized)
    S |= Qt::WindowMaximized;
  Form->setWindowState(S);
}

TrZuDesktopRect ZuDesktopRect(const QWidget* Form) {
  const QScreen* Screen = Form ? Form->screen() : nullptr;
  if (!Screen) Screen = QGuiApplication::primaryScreen();
  // With no screen at all, a fixed area still gives the placement code something to fit into.
  if (!Screen) return {0, 0, 1024, 768};
  const QRect R = Screen->availableVirtualGeometry();
  return {R.left(), R.top(), R.width(), R.height()};
}

void RememberForm(QWidget* Form) {
  if (!Form || Form->objectName().isEmpty()) return;
  try {
    // Both are read before hide(), so they describe the form as the user left it.
    const TrZuFormPlacement P = ZuFormPlacement(Form);
    const TrZuDesktopRect Desktop = ZuDesktopRect(Form);
    Form->hide();
    // Lets the hiding take effect before the store is updated, while holding back user input so
    // that no click or key is handled in between.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    TZuUIState::Instance().RememberFormPlacement(Form->objectName().toStdString(), P, Desktop);
  } catch (...) {
    // A lost placement only costs the user a resize.
  }
}

// Exceptions end here, so an unreadable store leaves the form usable and does not stop it from
// opening.
void RestoreForm(QWidget* Form, std::initializer_list<TeZuRestore> Parts) {
  if (!Form) return;
  try {
    const std::string Name = Form->objectName().toStdString();
    if (TZuUIState::Instance().ReadFormState(Name).empty()) {
      // Nothing stored (the first open): the form is not moved or sized, not even to where it
      // is. A move marks a window as placed, and a dialog that was never shown would then open
      // at the screen's corner instead of centred on its owner, and store that place.
      if (std::find(Parts.begin(), Parts.end(), zuRestoreWindowState) != Parts.end())
        Form->setWindowState((Form->windowState() & ~(Qt::WindowMinimized | Qt::WindowFullScreen)) |
                             Qt::WindowMaximized);
      return;
    }
    TrZuFormPlacement P = ZuFormPlacement(Form);
    // The stored size is the inside's: the frame the window system draws round it must fit on
    // the desktop too (known once the window is shown).
    TrZuDesktopRect Desktop = ZuDesktopRect(Form);
    // A frame 16 pixels wider than the inside reduces a desktop width of 1920 to 1904, which
    // leaves room for the borders when the stored size is fitted. Before the frame is known the
    // difference is zero and nothing is taken off.
    Desktop.Width -= std::max(0, Form->frameGeometry().width() - Form->geometry().width());
    Desktop.Height -= std::max(0, Form->frameGeometry().height() - Form->geometry().height());
    // P goes in holding the form's current placement and is applied as this call leaves it.
    TZuUIState::Instance().RestoreFormPlacement(Name, Parts, P, Desktop);
    ZuApplyFormPlacement(Form, P);
  } catch (...) {
  }
}

namespace {

// Watches one form through an event filter. The form is also its parent, so Qt deletes the keeper
// together with the form and FForm does not outlive its target.
class TZuPlacementKeeper : public QObject {
 public:
  explicit TZuPlacementKeeper(QWidget* Form) : QObject(Form), FForm(Form) { Form->installEventFilter(this); }

  bool eventFilter(QObject* Watched, QEvent* Event) override {
    // Spontaneous events come from the window system, for example when the user minimises the
    // window. Only shows and hides made by the program count as opening and closing.
    if (Watched != FForm || Event->spontaneous()) return false;
    if (Event->type() == QEvent::Show && !FRestored) {
      // Set before restoring, so that a show event raised during the restore cannot start a second
      // one.
      FRestored = true;
      RestoreForm(FForm, {zuRestoreSize, zuRestorePosition});
    } else if (Event->type() == QEvent::Hide && FRestored && !FForm->objectName().isEmpty()) {
      try {
        TZuUIState::Instance().RememberFormPlacement(FForm->objectName().toStdString(), ZuFormPlacement(FForm),
                                                     ZuDesktopRect(FForm));
      } catch (...) {
        // A lost placement only costs the user a resize.
      }
    }
    // False on every path lets the form process its events as usual.
    return false;
  }

 private:
  QWidget* FForm;
  // Stays true after the first show: later shows leave the form where it is, and hides are stored
  // only from then on.
  bool FRestored = false;
};

}  // namespace

void ZuKeepFormPlacement(QWidget* Form) {
  // No pointer is kept because the form owns the keeper.
  if (Form) new TZuPlacementKeeper(Form);
}

// ---- Fonts ----------------------------------------------------------------------------------

int32_t ZuFontStyleBits(const QFont& Font) {
  // The bits add up: bold and underline give 1 + 4 = 5.
  int32_t Bits = 0;
  if (Font.bold()) Bits |= C_ZuFontStyleBold;
  if (Font.italic()) Bits |= C_ZuFontStyleItalic;
  if (Font.underline()) Bits |= C_ZuFontStyleUnderline;
  if (Font.strikeOut()) Bits |= C_ZuFontStyleStrikeOut;
  return Bits;
}

void ZuApplyFontStyleBits(QFont& Font, int32_t Bits) {
  // An out-of-range number is dropped as a whole, not masked: 17 gives no style, although its
  // lowest bit would mean bold. The four setters then also clear styles the font had before.
  if (Bits < 1 || Bits > 15) Bits = 0;
  Font.setBold(Bits & C_ZuFontStyleBold);
  Font.setItalic(Bits & C_ZuFontStyleItalic);
  Font.setUnderline(Bits & C_ZuFontStyleUnderline);
  Font.setStrikeOut(Bits & C_ZuFontStyleStrikeOut);
}

void RememberPreviewFont(const QFont* Font, const QColor& Color) {
  RememberFont(PreviewFontEntries(), Font, Color);
}

void RestorePreviewFont(QFont* Font, QColor* Color) {
  RestoreFont(PreviewFontEntries(), Font, Color);
}

void RememberDefaultNoteFont(const QFont* Font, const QColor& Color) {
  RememberFont(NoteFontEntries(), Font, Color);
}

void RestoreDefaultNoteFont(QFont* Font, QColor* Color) {
  RestoreFont(NoteFontEntries(), Font, Color);
}

// ---- Colours --------------------------------------------------------------------------------

QColor ZuColorToQColor(uint32_t Color) {
  // Must be caught first: its top byte is 0x1F, so it would pass as a plain colour and its low
  // three bytes would give white.
  if (Color == C_ZuColorNone) return QColor();
  // A top byte of 0xFF marks a system colour, with its number in the lowest byte. A number without
  // a palette role gives an invalid colour.
  if ((Color & 0xFF000000u) == 0xFF000000u) {
    QPalette::ColorGroup Group;
    QPalette::ColorRole Role;
    if (!SystemColorRole(Color & 0xFFu, Group, Role)) return QColor();
    return ApplicationPalette().color(Group, Role);
  }
  // Stored order is blue, green, red from the top: 0xF1D8C2 becomes red 0xC2, green 0xD8, blue
  // 0xF1.
  return QColor(int(Color & 0xFF), int(Color >> 8 & 0xFF), int(Color >> 16 & 0xFF));
}

// The result is a plain value: a system colour that was resolved to a QColor does not get its
// number back, and transparency is dropped.
uint32_t ZuColorFromQColor(const QColor& Color) {
  if (!Color.isValid()) return C_ZuColorNone;
  return Rgb(Color.red(), Color.green(), Color.blue());
}

// The result no longer follows the palette, since a system colour is resolved first. With factor
// 1.6 a channel of 160 reaches 256 and is capped at 255; with 0.9 a channel of 101 gives 90.9 and
// becomes 90. Only the upper end is capped, so Factor must not be negative. C_ZuColorNone comes
// out as black, because an invalid QColor has zero channels.
uint32_t ZuAdjustColor(uint32_t Color, double Factor) {
  const QColor C = ZuColorToQColor(Color);
  auto Channel = [Factor](int V) { return std::min(255, int(std::trunc(V * Factor))); };
  return Rgb(Channel(C.red()), Channel(C.green()), Channel(C.blue()));
}

uint32_t ZuSchemeColor(TeZuColorType Type, bool UseRibbon, const std::string& RibbonColor,
                       const std::string& RibbonStyle, bool ThemesActive) {
  // Returned as a system number, so the caller resolves it against the palette in force at that
  // time.
  const uint32_t BtnText = C_ZuSysColorBtnText;
  if (UseRibbon) {
    // These types have the same answer for every RibbonColor, even an unknown one; the others fall
    // through to the table.
    switch (Type) {
      case zuColorTabGradientStart:
        return 0xEEE2DE;
      case zuColorTabGradientEnd:
        return 0xD2C8C4;
      case zuColorInactiveTab:
        return C_ZuSysColorBtnHighlight;
      case zuColorTabPane:
        return ZuAdjustColor(C_ZuSysColorBtnShadow, 1.15);
      case zuColorTabText:
        return BtnText;
      default:
        break;
    }
    // Types 0 to 4 by the scheme: gradient start, gradient end, font, focused font, panel.
    struct TScheme {
      // Indexed directly by the type's number, so a type numbered above 4 must be answered by the
      // switch above or it would read past the array.
      uint32_t V[5];
    };
    // Names are compared exactly, including case, and an unknown one gives C_ZuColorNone.
    // "DarkGray" with "rs2013" must be tested before plain "DarkGray", which would otherwise take
    // it with the darker values.
    TScheme S;
    if (RibbonColor == "Blue")
      S = {{0xF1D8C2, 0xE4BD9F, BtnText, BtnText, 0xFFDBBF}};
    else if (RibbonColor == "Colorful" || RibbonColor == "White")
      S = {{0xF1F1F1, 0xE5E5E5, BtnText, BtnText, 0xF5F5F5}};
    else if (RibbonColor == "Black" || RibbonColor == "MediumGray")
      S = {{0xCCCCCC, 0x999999,
            (RibbonStyle == "rs2010" || RibbonStyle == "rs2016") ? BtnText : C_ZuSysColorWindow,
            BtnText, 0xAAAAAA}};
    else if (RibbonColor == "Silver")
      S = {{0xEEE2DE, 0xD2C8C4, BtnText, BtnText, 0xEEE2DE}};
    else if (RibbonColor == "LightGray")
      S = {{0xF1F1F1, 0xE1E1E1, BtnText, BtnText, 0xF1F1F1}};
    else if (RibbonColor == "DarkGray" && RibbonStyle == "rs2013")
      S = {{0xF2F2F2, 0xDEDEDE, BtnText, BtnText, 0xF2F2F2}};
    else if (RibbonColor == "DarkGray")
      S = {{0xCCCCCC, 0x999999, BtnText, BtnText, 0xAAAAAA}};
    else
      return C_ZuColorNone;
    return S.V[Type];
  }
  // With themes on and the ribbon off, only the header has colours of its own; tab types give
  // C_ZuColorNone.
  if (ThemesActive) {
    switch (Type) {
      case zuColorHeaderGradientStart:
        return ZuAdjustColor(C_ZuSysColorHighlight, 1.4);
      case zuColorHeaderGradientEnd:
        return ZuAdjustColor(C_ZuSysColorHighlight, 0.95);
      case zuColorHeaderFont:
        return C_ZuSysColorHighlightText;
      default:
        return C_ZuColorNone;
    }
  }
  switch (Type) {
    case zuColorHeaderGradientStart:
      return ZuAdjustColor(C_ZuSysColorBtnShadow, 1.6);
    case zuColorHeaderGradientEnd:
      // A factor of 1.0 changes no channel but still turns the system number into a plain colour,
      // like the gradient's start.
      return ZuAdjustColor(C_ZuSysColorBtnShadow, 1.0);
    case zuColorHeaderFont:
      return 0xFFFFFF;
    case zuColorTabGradientStart:
      return ZuAdjustColor(C_ZuSysColorBtnFace, 1.3);
    case zuColorTabGradientEnd:
      return ZuAdjustColor(C_ZuSysColorBtnFace, 0.9);
    case zuColorInactiveTab:
      return C_ZuSysColorBtnHighlight;
    case zuColorTabPane:
      return ZuAdjustColor(C_ZuSysColorBtnShadow, 1.15);
    case zuColorTabText:
      return BtnText;
    default:
      return C_ZuColorNone;
  }
}

// Themes are passed as active, so with the ribbon off a caller gets header colours only and must
// be ready for C_ZuColorNone with the other types.
uint32_t GetColor(TeZuColorType Type) {
  TZuConfiguration& C = TZuConfiguration::Instance();
  return ZuSchemeColor(Type, C.UseRibbonGUI().AsBoolean(), C.RibbonColor().AsString(),
                       C.RibbonStyle().AsString(), true);
}
