#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>

#include <QColor>
#include <QFont>

#include "Zu/ZuUIState.h"

class QWidget;

// The window layer's half of the stored window state, fonts and interface colours: it reads a
// widget's placement into numbers for TZuUIState and applies the numbers it gives back, turns
// the stored font entries into fonts, and resolves the colours of the ribbon scheme against the
// application's palette. Main thread only.

// ---- Forms ----

// The widget's placement as the store keeps it: its position (the frame's, as move() takes
// it), its size and its window state (0 normal, 1 minimised, 2 maximised or full screen).
TrZuFormPlacement ZuFormPlacement(const QWidget* Form);
// Moves, sizes and sets the window state of the widget by the placement.
void ZuApplyFormPlacement(QWidget* Form, const TrZuFormPlacement& Placement);
// The available area of the virtual desktop the widget is (or would be) shown on.
TrZuDesktopRect ZuDesktopRect(const QWidget* Form);

// Stores the form's placement under its object name (the form is hidden first, as when it
// closes). A form without an object name is not stored. Failures are ignored.
void RememberForm(QWidget* Form);
// Applies the stored placement of the form, part by part in the order given; a form without
// anything stored is neither moved nor sized (a dialog then opens centred on its owner, as a
// new one does) and is maximised when the window state is asked for.
void RestoreForm(QWidget* Form, std::initializer_list<TeZuRestore> Parts);
// Keeps the placement of a dialog that is opened again and again: its first show applies the
// stored position and size (RestoreForm), and each hide after a show stores them again under
// its object name. A form that is never shown (a picker that answers without asking) stores
// nothing.
void ZuKeepFormPlacement(QWidget* Form);

// ---- Fonts ----

// Style bits of the stored fonts.
constexpr int32_t C_ZuFontStyleBold = 1;
constexpr int32_t C_ZuFontStyleItalic = 2;
constexpr int32_t C_ZuFontStyleUnderline = 4;
constexpr int32_t C_ZuFontStyleStrikeOut = 8;

// The stored style number of a font, and a font's style set from a stored number (a number
// from 1 to 15 as its bits, any other as no style).
int32_t ZuFontStyleBits(const QFont& Font);
void ZuApplyFontStyleBits(QFont& Font, int32_t Bits);

// The text viewer's font and the default note font: name, size in points, colour and style
// are stored in the configuration's Options entries and written at once. A font of this
// platform has no character set; the stored character set is kept as it is. A missing font
// (nullptr) does nothing.
void RememberPreviewFont(const QFont* Font, const QColor& Color);
void RestorePreviewFont(QFont* Font, QColor* Color);
void RememberDefaultNoteFont(const QFont* Font, const QColor& Color);
void RestoreDefaultNoteFont(QFont* Font, QColor* Color);

// ---- Colours ----

// A stored colour value: 0x00BBGGRR for a plain colour, 0xFF0000nn for the system colour nn,
// C_ZuColorNone for none.
constexpr uint32_t C_ZuColorNone = 0x1FFFFFFF;
constexpr uint32_t C_ZuSysColorWindow = 0xFF000005;
constexpr uint32_t C_ZuSysColorHighlight = 0xFF00000D;
constexpr uint32_t C_ZuSysColorHighlightText = 0xFF00000E;
constexpr uint32_t C_ZuSysColorBtnFace = 0xFF00000F;
constexpr uint32_t C_ZuSysColorBtnShadow = 0xFF000010;
constexpr uint32_t C_ZuSysColorBtnText = 0xFF000012;
constexpr uint32_t C_ZuSysColorBtnHighlight = 0xFF000014;

// The colour for the application's palette: system colours from the palette role of the same
// meaning; an invalid QColor for none.
QColor ZuColorToQColor(uint32_t Color);
uint32_t ZuColorFromQColor(const QColor& Color);
// The colour resolved to RGB, each channel multiplied by Factor, truncated and capped at 255.
uint32_t ZuAdjustColor(uint32_t Color, double Factor);

// The interface colour of a type by the ribbon scheme: with the ribbon on by RibbonColor (and
// RibbonStyle for the header font of the dark schemes), with it off by the palette. Plain and
// system colour values as stored; C_ZuColorNone where the scheme gives none.
uint32_t ZuSchemeColor(TeZuColorType Type, bool UseRibbon, const std::string& RibbonColor,
                       const std::string& RibbonStyle, bool ThemesActive = true);
// ZuSchemeColor with the configuration's UseRibbonGUI, RibbonColor and RibbonStyle (the
// platform's styles always draw themed).
uint32_t GetColor(TeZuColorType Type);
