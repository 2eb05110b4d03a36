/*
 * Plugs command functions into the help and options dialogs; the repaint and font callbacks read
 * their globals when called, not at registration.
 */
#include "app/KfCommandSeams.h"

#include "ZuA/ActActions.h"
#include "ZuA/ActFilter.h"
#include "ZuA/ActHelp.h"
#include "ZuA/CltDockingManager.h"
#include "ZuD/FormOptions.h"

void KfRegisterCommandSeams() {
  TActHelp::SetUpdateCheck(&ActHelpServiceUpdateCheck);
  TrZuDOptionsServices Options;
  Options.FilterColorChanged = &ActFilterColorChanged;
  Options.InvalidateContents = [] {
    if (DockingManager) DockingManager->InvalidateContents();
  };
  // The options' "Font..." is the View menu's Plain Text Font command, whatever its state.
  Options.PlainTextFont = [] {
    // Looked up on each call; nothing happens while Actions is null or Find returns null.
    if (TActAction* Font = Actions ? Actions->Find("MViewFont") : nullptr) Font->Execute();
  };
  TFormOptions::SetServices(Options);
}

void KfUnregisterCommandSeams() {
  TActHelp::SetUpdateCheck(nullptr);
  TFormOptions::ResetServices();
}
