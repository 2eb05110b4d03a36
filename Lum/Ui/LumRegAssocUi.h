#pragma once
#include <string>

#include <QColor>
#include <QIcon>
#include <QPixmap>

// The icons of file types as the desktop's icon theme draws them (the names come from the
// shared MIME database, GetAssociatedIconNames). Main thread only.

// The icon of the file's type: the type's own icon, else its generic icon, else the style's
// plain file icon. The file need not exist.
QIcon GetAssociatedIcon(const std::string& FileName);
// The icon of the file's type drawn over the background colour on a 32 x 32 / 16 x 16 image.
QPixmap GetAssociatedBitmap32(const std::string& FileName, const QColor& Background);
QPixmap GetAssociatedBitmap16(const std::string& FileName, const QColor& Background);

// When the platform names no icon theme, the first installed of the usual desktop themes is
// used, so that file types get their icons. Called by InitializeLumUi.
void LumUiChooseIconTheme();
