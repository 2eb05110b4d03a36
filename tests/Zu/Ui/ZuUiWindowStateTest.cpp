/*
 * Checks that window placement, fonts and their colours survive the way into the store and back,
 * and that colour requests give the expected values. The round-trip tests write through one
 * object, drop the cached singleton so that the next access reads the store, and compare or
 * restore from there. The fixture's fresh configuration folder keeps one test's entries from
 * showing up in another. The scheme colours are checked against a table, with scheme, style and
 * ribbon switch passed in directly.
 */
#include "Zu/Ui/ZuUiWindowState.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPalette>
#include <QWidget>

#include "Platform/PlatRegistry.h"
#include "tests/Zu/Ui/ZuUiTestFixture.h"

namespace {

constexpr char C_UIState[] = "Software\\Morva Software\\KEP Vazo\\4.0\\UIState";

std::string Stored(const std::string& Name) {
  TZuUIState::FreeInstance();  // read afresh from the store
  return TZuUIState::Instance().ReadFormState(Name);
}

}  // namespace

TEST_F(ZuUiTest, FormPlacementIsStoredAndRestored) {
  QWidget Form;
  Form.setObjectName(QStringLiteral("FormSearch"));
  Form.move(100, 80);
  Form.resize(400, 300);
  Form.show();
  RememberForm(&Form);
  EXPECT_FALSE(Form.isVisible()) << "hidden before its state is stored";
  // Left, top, width, height and window state, each followed by a comma and a blank, so the text
  // ends in a separator.
  EXPECT_EQ(Stored("FormSearch"), "100, 80, 400, 300, 0, ");

  QWidget Again;
  Again.setObjectName(QStringLiteral("FormSearch"));
  // A size unlike the stored one, so the check cannot pass without a restore.
  Again.resize(50, 50);
  RestoreForm(&Again, {zuRestoreSize, zuRestorePosition, zuRestoreWindowState});
  EXPECT_EQ(ZuFormPlacement(&Again), (TrZuFormPlacement{100, 80, 400, 300, 0}));
}

TEST_F(ZuUiTest, MaximisedFormKeepsItsNormalBounds) {
  QWidget Form;
  Form.setObjectName(QStringLiteral("FormMain"));
  Form.move(30, 40);
  Form.resize(640, 480);
  Form.show();
  // The first call stores the normal bounds and hides the form. The second, on the maximised form,
  // must change only the state, from 0 to 2, and not write the screen-filling size.
  RememberForm(&Form);
  Form.showMaximized();
  RememberForm(&Form);
  EXPECT_EQ(Stored("FormMain"), "30, 40, 640, 480, 2, ");

  QWidget Again;
  Again.setObjectName(QStringLiteral("FormMain"));
  RestoreForm(&Again, {zuRestoreSize, zuRestorePosition, zuRestoreWindowState});
  EXPECT_TRUE(Again.windowState() & Qt::WindowMaximized);
  EXPECT_EQ(Again.normalGeometry().size(), QSize(640, 480)) << "unmaximising gives them back";
}

TEST_F(ZuUiTest, NothingStoredMaximisesAndKeepsTheBounds) {
  QWidget Form;
  Form.setObjectName(QStringLiteral("FormNever"));
  Form.move(5, 6);
  Form.resize(300, 200);
  RestoreForm(&Form, {zuRestoreSize, zuRestorePosition, zuRestoreWindowState});
  EXPECT_EQ(Form.pos(), QPoint(5, 6));
  EXPECT_EQ(Form.size(), QSize(300, 200));
  EXPECT_TRUE(Form.windowState() & Qt::WindowMaximized);
  // A form never placed stays unplaced: a dialog is then centred on its owner as it shows
  // (a move to where it is would keep it at the screen's corner).
  QWidget Fresh;
  Fresh.setObjectName(QStringLiteral("FormNever"));
  // Without zuRestoreWindowState and with no entry, the call has nothing to apply. Qt sets
  // WA_Moved and WA_Resized on an explicit move or resize, so both still being off shows that
  // neither took place.
  RestoreForm(&Fresh, {zuRestoreSize, zuRestorePosition});
  EXPECT_FALSE(Fresh.testAttribute(Qt::WA_Moved));
  EXPECT_FALSE(Fresh.testAttribute(Qt::WA_Resized));

  QWidget Unnamed;
  RememberForm(&Unnamed);  // a form without a name is not stored
  EXPECT_FALSE(TPlatRegistry::ReadValue(prrCurrentUser, C_UIState, ""));
}

TEST_F(ZuUiTest, FontsAreStoredInTheirEntries) {
  QFont F(QStringLiteral("DejaVu Sans"));
  F.setPointSize(11);
  F.setBold(true);
  F.setItalic(true);
  RememberPreviewFont(&F, QColor(255, 0, 0));
  TZuConfiguration& C = TZuConfiguration::Instance();
  EXPECT_EQ(C.PreviewFontName().AsString(), "DejaVu Sans");
  EXPECT_EQ(C.PreviewFontSize().AsInteger(), 11);
  EXPECT_EQ(C.PreviewFontStyle().AsInteger(), C_ZuFontStyleBold | C_ZuFontStyleItalic);
  // Red sits in the lowest byte: QColor(255, 0, 0) gives 0x0000FF, where Qt's own RGB order would
  // give 0xFF0000.
  EXPECT_EQ(C.PreviewFontColor().AsColor(), 0x0000FFu) << "stored as 0x00BBGGRR";

  TZuConfiguration::FreeInstance();  // read back from the store
  QFont Back;
  QColor Color;
  RestorePreviewFont(&Back, &Color);
  EXPECT_EQ(Back.family(), QStringLiteral("DejaVu Sans"));
  EXPECT_EQ(Back.pointSize(), 11);
  EXPECT_TRUE(Back.bold());
  EXPECT_TRUE(Back.italic());
  EXPECT_FALSE(Back.underline());
  EXPECT_EQ(Color, QColor(255, 0, 0));

  // The note font's defaults: the window-text system colour, no style.
  QFont Note;
  Note.setBold(true);
  QColor NoteColor;
  RestoreDefaultNoteFont(&Note, &NoteColor);
  EXPECT_FALSE(Note.bold());
  EXPECT_EQ(NoteColor, QApplication::palette().color(QPalette::Active, QPalette::Text));
  RestoreDefaultNoteFont(nullptr, &NoteColor);  // a missing font does nothing
}

TEST(ZuUiFontStyle, StoredNumbersOutsideTheBitsMeanNoStyle) {
  struct Case { int32_t Bits; bool Bold, Italic, Underline, StrikeOut; };
  // By these rows 1 is bold, 2 and 4 are italic and underline between them, and 8 is strike-out,
  // so 6 sets the middle two and 15 all four. 16 and -1 lie outside 0 to 15 and clear every style
  // instead of being masked: masking -1 would switch all four on.
  const Case Cases[] = {{0, false, false, false, false},  {1, true, false, false, false},
                        {6, false, true, true, false},    {15, true, true, true, true},
                        {16, false, false, false, false}, {-1, false, false, false, false}};
  for (const Case& C : Cases) {
    QFont F;
    // Bold from the start, so the row for 0 proves that styles are removed too.
    F.setBold(true);
    ZuApplyFontStyleBits(F, C.Bits);
    EXPECT_EQ(F.bold(), C.Bold) << C.Bits;
    EXPECT_EQ(F.italic(), C.Italic) << C.Bits;
    EXPECT_EQ(F.underline(), C.Underline) << C.Bits;
    EXPECT_EQ(F.strikeOut(), C.StrikeOut) << C.Bits;
    if (C.Bits >= 0 && C.Bits <= 15) {
      EXPECT_EQ(ZuFontStyleBits(F), C.Bits);
    }
  }
}

TEST(ZuUiColors, SchemeColorsFollowTheRibbon) {
  const uint32_t BtnText = C_ZuSysColorBtnText;
  struct Case {
    TeZuColorType Type;
    bool Ribbon;
    const char* Color;
    const char* Style;
    uint32_t Want;
    const char* Why;
  };
  // The scheme name picks the header colours and the style refines some of them: the DarkGray
  // gradient end is 0xDEDEDE for rs2013 and 0x999999 for rs2010. An unknown scheme gives no header
  // colour, yet a tab colour still comes out.
  const Case Cases[] = {
      {zuColorHeaderGradientStart, true, "Blue", "rs2013", 0xF1D8C2, "Blue start"},
      {mcColorSearchPanel, true, "Blue", "rs2013", 0xFFDBBF, "Blue search panel"},
      {zuColorHeaderFont, true, "Black", "rs2013", C_ZuSysColorWindow, "Black 2013: window"},
      {zuColorHeaderFont, true, "Black", "rs2016", BtnText, "Black 2016: button text"},
      {zuColorHeaderFont, true, "MediumGray", "rs2010", BtnText, "MediumGray 2010"},
      {zuColorHeaderGradientEnd, true, "DarkGray", "rs2013", 0xDEDEDE, "DarkGray 2013"},
      {zuColorHeaderGradientEnd, true, "DarkGray", "rs2010", 0x999999, "DarkGray otherwise"},
      {zuColorHeaderGradientStart, true, "Purple", "rs2013", C_ZuColorNone, "unknown scheme"},
      {zuColorTabGradientStart, true, "Purple", "rs2013", 0xEEE2DE, "tab colours: any scheme"},
      {zuColorInactiveTab, true, "Blue", "rs2013", C_ZuSysColorBtnHighlight, "inactive tab"},
      {zuColorTabText, true, "Silver", "rs2013", BtnText, "tab text"},
      {zuColorHeaderFont, false, "Blue", "rs2013", C_ZuSysColorHighlightText, "no ribbon"},
      {zuColorTabText, false, "Blue", "rs2013", C_ZuColorNone, "no ribbon, themed: none"},
  };
  // The last argument is left at its default, which means themed; the checks after the loop pass
  // false.
  for (const Case& C : Cases)
    EXPECT_EQ(ZuSchemeColor(C.Type, C.Ribbon, C.Color, C.Style), C.Want) << C.Why;

  // Without themes the button colours are adjusted.
  EXPECT_EQ(ZuSchemeColor(zuColorHeaderFont, false, "", "", false), 0xFFFFFFu);
  EXPECT_EQ(ZuSchemeColor(zuColorTabText, false, "", "", false), BtnText);
}

TEST(ZuUiColors, AdjustingMultipliesTruncatesAndCaps) {
  EXPECT_EQ(ZuAdjustColor(0x204080, 1.5), 0x3060C0u) << "0x80 * 1.5 = 0xC0";
  // Each channel is reckoned alone: 0x10 is 16, times 1.4 is 22.4 and gives 0x16; 0xC8 is 200,
  // times 1.4 is 280 and stops at 0xFF instead of carrying into its neighbour.
  EXPECT_EQ(ZuAdjustColor(0x10C8FF, 1.4), 0x16FFFFu) << "capped at 255, 22.4 truncated";
  EXPECT_EQ(ZuAdjustColor(0x0A0A0A, 0.95), 0x090909u) << "9.5 truncated";
  const QColor Shadow = QApplication::palette().color(QPalette::Active, QPalette::Dark);
  EXPECT_EQ(ZuColorToQColor(ZuAdjustColor(C_ZuSysColorBtnShadow, 1.0)).rgb(), Shadow.rgb())
      << "system colours resolve through the palette";
  EXPECT_FALSE(ZuColorToQColor(C_ZuColorNone).isValid());
}

TEST_F(ZuUiTest, GetColorReadsTheConfiguration) {
  TZuConfiguration& C = TZuConfiguration::Instance();
  C.UseRibbonGUI().SetAsBoolean(true);
  C.RibbonColor().SetAsString("Silver");
  C.Write();
  EXPECT_EQ(GetColor(zuColorHeaderGradientEnd), 0xD2C8C4u);
  // RibbonColor still says Silver; with the ribbon off it no longer matters.
  C.UseRibbonGUI().SetAsBoolean(false);
  C.Write();
  EXPECT_EQ(GetColor(zuColorHeaderFont), C_ZuSysColorHighlightText);
}
