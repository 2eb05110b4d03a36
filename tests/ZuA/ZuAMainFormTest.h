#pragma once
// The main window through the program's own start-up, offscreen, on a scratch catalog "Desk"
// whose store is an empty Maildir: the fixture of the tests that start the main form as the
// program does. Each step of the start is a call of its own, so that a test can put its settings
// and registrations between them, and stop and start again as the next run of the program would.
#include <gtest/gtest.h>

#include <QSize>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ZuA/KepFormMain.h"

class TZuAMainFormTest : public testing::Test {
 protected:
  // Hint names the scratch folders ("<Hint>-config", "<Hint>-maildir", "<Hint>-catalog").
  explicit TZuAMainFormTest(std::string Hint) : FHint(std::move(Hint)) {}

  // Points the settings (XDG_CONFIG_HOME) at a new scratch folder and the default profile's
  // store (MAILDIR) at a new empty Maildir.
  void SetUp() override;
  // Closes the main form if it is shown, stops what was started, and gives the variables back.
  void TearDown() override;

  // The engine's units as the program starts them, with the catalog "Desk" registered (made at
  // the first call, kept by later ones) and the client manager's timers on the Qt event loop.
  void StartEngine();
  // The window's parts as the program registers them: the client's views, the reading pane, and
  // the commands and menus.
  void StartWindowParts();
  // The command line "KepFind <Extra...> -o Desk" (the name takes the rest of the line).
  void SetRunParameters(const std::vector<std::string>& Extra = {});
  // Shows the window (at Size when given) and runs the event loop until the program's start-up
  // has ended; false when it did not within the limit.
  [[nodiscard]] static bool ShowUntilStarted(TKepFormMain& Window, QSize Size = {});
  // The whole start of FWindow: made and shown (at Size when given, else at its stored or default
  // placement), its start-up ended with the catalog open, the docking manager and the commands
  // made, and the window active. Call it inside ASSERT_NO_FATAL_FAILURE.
  void StartMainForm(QSize Size = {});
  // Ends the program as a close does: FWindow closed and gone, and every part that was started
  // stopped, the settings kept for the next start.
  void StopProgram();

  static bool ProcessEventsUntil(const std::function<bool()>& Done, int Seconds = 60);
  // A picture of the window in the build folder.
  static void SavePicture(QWidget& Window, const char* Name);
  void SavePicture(const char* Name) { SavePicture(*FWindow, Name); }

  std::filesystem::path FMaildir;
  std::filesystem::path FCatalogFolder;
  std::unique_ptr<TKepFormMain> FWindow;

 private:
  std::string FHint;
  std::vector<std::pair<std::string, std::string>> FOldVariables;
  bool FEngineStarted = false;
  bool FWindowPartsStarted = false;
};
