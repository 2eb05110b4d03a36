#pragma once

// Registers the window layer's implementations of the program-wide units: the folder picker
// and the clipboard re-ownership of ZuUtils, the screen resolution the configuration's pane
// font default comes from, and the pane font size the HTML message dialog scales by. Called by
// the program body on the main thread after InitializeLumUi and before the configuration is
// first used; FinalizeZuUi takes them back.
void InitializeZuUi();
void FinalizeZuUi();
