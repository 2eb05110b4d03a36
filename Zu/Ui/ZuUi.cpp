/*
 * Connects Qt-based functions to hooks of the lower layers at start-up, and clears the same four
 * hooks with empty functions at shut-down.
 */
#include "Zu/Ui/ZuUi.h"

#include <QGuiApplication>
#include <QScreen>

#include "Lum/Ui/LumUi.h"
#include "Zu/Ui/ZuUiUtils.h"
#include "Zu/ZuConfiguration.h"
#include "Zu/ZuUtils.h"

void InitializeZuUi() {
  SetDirectoryPicker(&ZuQtDirectoryPicker);
  SetClipboardReowner(&ZuQtClipboardReowner);
  TZuConfiguration::SetScreenPixelsPerInchFunc([] {
    const QScreen* Screen = QGuiApplication::primaryScreen();
    // Adding 0.5 makes the cast round: 95.6 gives 96, not 95.
    return Screen ? static_cast<int>(Screen->logicalDotsPerInchY() + 0.5) : 96;
  });
  LumUiSetPaneFontSizeFunc(
      [] { return TZuConfiguration::Instance().KepPaneFontDef().AsInteger(); });
}

void FinalizeZuUi() {
  SetDirectoryPicker({});
  SetClipboardReowner({});
  TZuConfiguration::SetScreenPixelsPerInchFunc({});
  LumUiSetPaneFontSizeFunc({});
}
