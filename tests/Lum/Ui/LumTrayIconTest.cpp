/*
 * Tests the tray icon against a recording desktop in place of the real one. The fixture installs a
 * shell function that notes each request, keeps the hint and image the icon had at that moment,
 * and answers as FAnswer says, so a test can check which requests are made and what a refusal
 * does. Each test holds its icon as a local, which is gone before TearDown and before the next
 * test makes its own; only one may exist at a time.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>

#include <string>
#include <vector>

#include "Lum/Ui/LumTrayIcon.h"
#include "tests/Lum/Ui/LumUiTestEnv.h"

namespace {

// A desktop that records every request and answers as told.
class TLumTrayIconTest : public testing::Test {
 protected:
  void SetUp() override {
    TLumTrayIcon::SetShell([this](TeLumTrayShellMessage M, const TLumTrayIcon& Icon) {
      FCalls.push_back(M);
      FLastHint = Icon.ShellHint();
      FLastIcon = Icon.ShellIcon();
      // A delete is accepted whatever FAnswer says; only the other requests can be refused.
      return M == lumTrayDelete || FAnswer;
    });
    QPixmap Red(16, 16), Blue(16, 16);
    Red.fill(Qt::red);
    Blue.fill(Qt::blue);
    FImages = {QIcon(Red), QIcon(Blue)};
  }
  // The shell function holds a pointer to this fixture, so it is removed before the fixture is
  // destroyed. The program's icon is reset because one test sets it, and it would otherwise carry
  // over to later ones.
  void TearDown() override {
    TLumTrayIcon::SetShell(nullptr);
    QApplication::setWindowIcon(QIcon());
  }
  std::vector<TeLumTrayShellMessage> FCalls;
  std::string FLastHint;
  QIcon FLastIcon;
  bool FAnswer = true;
  std::vector<QIcon> FImages;
};

// One pixel in the middle is enough to identify an image, since the fixture's images are each
// filled with a single colour.
QRgb Colour(const QIcon& Icon) { return Icon.pixmap(16, 16).toImage().pixel(8, 8); }

}  // namespace

TEST_F(TLumTrayIconTest, OneIconPerProgram) {
  TLumTrayIcon First(nullptr);
  try {
    TLumTrayIcon Second(nullptr);
    FAIL() << "a second icon was made";
  } catch (const ESsTrayIconError& E) {
    EXPECT_STREQ(E.what(), "Cannot have more than one StTrayIcon per application");
  }
}

TEST_F(TLumTrayIconTest, AsksTheDesktopOnlyForChangesItCanSee) {
  TLumTrayIcon Icon(nullptr);
  Icon.SetImages(&FImages);
  Icon.SetShowHint(true);
  Icon.SetHint("Work");
  Icon.SetImageIndex(1);
  EXPECT_TRUE(FCalls.empty()) << "nothing is asked while the icon is out of the area";
  Icon.SetActive(true);
  ASSERT_EQ(FCalls, std::vector<TeLumTrayShellMessage>{lumTrayAdd});
  EXPECT_EQ(Colour(FLastIcon), QColor(Qt::blue).rgb()) << "added with the image set before";
  EXPECT_EQ(FLastHint, "Work");
  Icon.SetHint("Work");
  EXPECT_EQ(FCalls.size(), 1u) << "the same hint again asks nothing";
  Icon.SetHint(std::string(200, 'h'));
  EXPECT_EQ(FLastHint.size(), 127u) << "cut to the field, one less than its size";
  Icon.SetActive(false);
  EXPECT_EQ(FCalls.back(), lumTrayDelete);
  EXPECT_FALSE(Icon.IsActive());
}

TEST_F(TLumTrayIconTest, FailuresRaiseTheComponentsTexts) {
  TLumTrayIcon Icon(nullptr);
  try {
    Icon.SetImageIndex(0);
    ADD_FAILURE() << "no image list";
  } catch (const ESsTrayIconError& E) {
    EXPECT_STREQ(E.what(), "ImageList is not assigned");
  }
  FAnswer = false;
  try {
    Icon.SetActive(true);
    ADD_FAILURE() << "the add was refused";
  } catch (const ESsTrayIconError& E) {
    EXPECT_STREQ(E.what(), "Error adding tray icon");
  }
  // A refused add leaves the icon inactive, so the next SetActive(true) asks the desktop again and
  // succeeds once it agrees.
  EXPECT_FALSE(Icon.IsActive());
  FAnswer = true;
  Icon.SetActive(true);
  // Refusal starts only once the icon is in the area, because a change made outside it asks
  // nothing and could not fail.
  FAnswer = false;
  try {
    Icon.SetShowHint(true);
    ADD_FAILURE() << "the change was refused";
  } catch (const ESsTrayIconError& E) {
    EXPECT_STREQ(E.what(), "Tray icon error");
  }
}

TEST_F(TLumTrayIconTest, ALeftClickRestoresUnlessTheHandlerSaysNo) {
  QWidget Owner;
  Owner.showMinimized();
  TLumTrayIcon Icon(&Owner);
  int Clicks = 0, Restores = 0;
  bool Allow = false;
  Icon.FOnClick = [&](TeLumTrayButton) { ++Clicks; };
  Icon.FOnRestore = [&] { ++Restores; };
  // The handler gets the flag by reference and Allow is read at each call, so the first release of
  // the button is turned down and the second restores the window.
  Icon.FOnDblClick = [&](TeLumTrayButton, bool& Restore) { Restore = Allow; };
  Icon.MouseUp(lumTrayLeft);
  EXPECT_EQ(Restores, 0) << "the handler cleared the flag";
  Allow = true;
  Icon.MouseUp(lumTrayLeft);
  EXPECT_EQ(Restores, 1);
  EXPECT_FALSE(Owner.isMinimized());
  EXPECT_EQ(Clicks, 0) << "a left click never raises OnClick";
  // For the middle button the press alone raises OnClick; no release is needed.
  Icon.MouseDown(lumTrayMiddle);
  EXPECT_EQ(Clicks, 1);
  Icon.FHideOnRestore = true;
  Icon.SetActive(true);
  Icon.RestoreApplication();
  EXPECT_FALSE(Icon.IsActive()) << "restoring removes the icon when asked to";
}

// The icon is looked up at each call, so a program icon set after construction is still found. The
// component's own icon comes before the program's, and that one before the standard one.
TEST_F(TLumTrayIconTest, FallsBackToTheProgramsIconThenTheStandardOne) {
  TLumTrayIcon Icon(nullptr);
  EXPECT_FALSE(Icon.ShellIcon().isNull()) << "the standard application icon";
  QApplication::setWindowIcon(FImages[0]);
  EXPECT_EQ(Colour(Icon.ShellIcon()), QColor(Qt::red).rgb());
  Icon.SetIcon(FImages[1]);
  EXPECT_EQ(Colour(Icon.ShellIcon()), QColor(Qt::blue).rgb());
}

TEST_F(TLumTrayIconTest, AnimationCyclesTheImagesAndStopsOnTheIcon) {
  TLumTrayIcon Icon(nullptr);
  Icon.SetImages(&FImages);
  Icon.SetActive(true);
  Icon.SetAnimate(true);
  // The timer step is called by hand, so the test need not wait. With two images, three steps give
  // red, blue and red.
  Icon.DoTimer();
  EXPECT_EQ(Colour(FLastIcon), QColor(Qt::red).rgb());
  Icon.DoTimer();
  EXPECT_EQ(Colour(FLastIcon), QColor(Qt::blue).rgb());
  Icon.DoTimer();
  EXPECT_EQ(Colour(FLastIcon), QColor(Qt::red).rgb()) << "back to the first";
  Icon.SetActive(false);
  // Animation reads as off while the icon is out of the area, but the setting is remembered, so no
  // second SetAnimate is needed.
  EXPECT_FALSE(Icon.Animate());
  Icon.SetActive(true);
  EXPECT_TRUE(Icon.Animate()) << "resumed with the icon";
  Icon.SetAnimate(false);
  EXPECT_EQ(Colour(FLastIcon), QColor(Qt::red).rgb()) << "the list's image at the index";
}
