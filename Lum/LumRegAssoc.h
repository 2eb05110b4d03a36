#pragma once
#include <string>
#include <vector>

// What the desktop knows about file types: their display names, icons and opening programs.
// The answers come from the desktop's shared MIME database (globs2, the per-type XML files,
// icons and generic-icons under $XDG_DATA_HOME/mime and each $XDG_DATA_DIRS/mime) and from the
// desktop's default-application lists (mimeapps.list and its companions, then xdg-mime).
// Files are read at each call, so tests can point the XDG variables elsewhere. Nothing here
// raises: a question without an answer gets an empty text or list.

// The display name of a file type by its extension (without the dot), such as "HTML document"
// for "html"; empty when the desktop gives none. The file need not exist.
std::string GetAssociatedDescription(const std::string& Ext);

// The executable that opens the file's type (the first word of the default application's
// command), empty when none is known. A file named *.exe is its own application.
std::string GetAssociatedApplication(const std::string& FileName);

// The MIME type of a file by its name (the desktop's glob rules); empty when none matches.
std::string GetAssociatedMimeType(const std::string& FileName);

// The full argument vector that opens Target with the default application of FileName's type
// (field codes of the desktop entry filled in; Target appended when the entry has none);
// empty when no application is known. Never meant for a shell: it is started as it stands.
std::vector<std::string> GetAssociatedCommand(const std::string& FileName,
                                              const std::string& Target);

// Icon-theme names for the file's type, most specific first (the type's own icon, then its
// generic icon); empty when the type is unknown. The user interface draws them: the bitmaps of
// the original icon functions are made from these names where a display exists.
std::vector<std::string> GetAssociatedIconNames(const std::string& FileName);

// Splits a desktop entry's Exec value into its arguments (quoting and escapes of the desktop
// entry rules); field codes are kept as they are. Empty when the value is malformed.
std::vector<std::string> SplitDesktopExec(const std::string& Exec);
