#pragma once
#include <string>

#include "Platform/PlatError.h"

// Known folders of the original platform, mapped to the XDG folders. Every function answers
// an absolute path without a trailing "/", read from the environment at each call (tests
// point the variables elsewhere).
class TPlatFolders {
 public:
  // Local application data: $XDG_DATA_HOME, else ~/.local/share. Created when Create is set.
  static std::string LocalAppData(bool Create = true);
  // Roaming application data / configuration: $XDG_CONFIG_HOME, else ~/.config.
  static std::string ConfigHome();
  // Documents: $XDG_DOCUMENTS_DIR, else the home folder.
  static std::string Documents();
  static std::string Home();
  // The folder of the running executable, and its full file name.
  static std::string ProgramFolder();
  static std::string ExecutableFile();
  // Per-user runtime folder for lock files and sockets: $XDG_RUNTIME_DIR/kepfind, else
  // /tmp/kepfind-<uid>; created with mode 0700 and refused (EPlatError) when it exists but
  // belongs to another user or is open to others.
  static std::string RuntimeFolder();
  // Private per-user temporary folder: $TMPDIR (else /tmp) + "/kepfind-<uid>", mode 0700,
  // checked as RuntimeFolder. Temporary files of the program are made here, exclusively.
  static std::string PrivateTempFolder();
  // Makes Folder and every missing parent with mode 0700, whatever the umask (the XDG rule for
  // folders of a user's private files); folders that exist are left as they are. Throws
  // EPlatError naming the folder that could not be made.
  static void CreatePrivateFolders(const std::string& Folder);
};
