#pragma once
#include <string>

#include <QPixmap>

#include "Zu/ZuUtils.h"

// The window layer's side of the program-wide helpers: the folder picker and the clipboard
// re-ownership that ZuUtils reaches through its hooks, and the scaling of images. Both hooks
// may be called from any thread: they do their work on the main thread.

// The folder picker behind DirectorySelect: a folder dialog captioned Caption, starting at
// Directory (else at Root), listing folders only unless sdShowFiles, without a new-folder
// button unless sdNewFolder. A typed path that is not a folder is refused with
// ""<path>" is an invalid path" and the dialog stays open. True with Directory set to the
// chosen folder; false when cancelled.
bool ZuQtDirectoryPicker(const std::string& Caption, const std::string& Root,
                         std::string& Directory, TSelectDirExtOpts Options);

// Takes the clipboard's data over into this program: every format is copied out and put back
// as the program's own, so the data stays when the application it came from lets it go (or
// quits). The text that was there is put back when that fails. Only when bAlways: the mail
// clients of this platform keep what they copy.
void ZuQtClipboardReowner(bool bAlways);

// The image stretched to NewWidth x NewHeight.
void ResizeBitmap(QPixmap& Bitmap, int NewWidth, int NewHeight);
// A square button image scaled by the pane font size (at most 32 pixels, or 64 when bDouble).
void ResizeButtonGlyph(QPixmap& Glyph, bool bDouble);
