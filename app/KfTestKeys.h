#pragma once
#include <QString>

#include <functional>

class QWidget;

// The test hook KEPFIND_TEST_KEYS=<keys>: once the start-up has completed, the main window is
// made the active window and each key of the sequence (Qt's portable text, up to four keys:
// "F1", "Ctrl+R, F1") is pressed and released in it the way the window system delivers a
// typed key, shortcuts first, so the program answers it as it answers a person. Done runs a
// moment after the last key, once what the keys started has had its turn.
void KfTestPressKeys(QWidget* Window, const QString& Keys, std::function<void()> Done);
