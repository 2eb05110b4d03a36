#pragma once
#include <sys/stat.h>

#include <string>
#include <string_view>

#include "Platform/Mapi/PlatMaildirStore.h"

// The changes the provider makes to Maildir files. Each is one rename, or a write into tmp/
// followed by one rename, so that a crash at any point leaves every message whole in exactly
// one place (a half-written copy can only be left in tmp/, which is not a place of messages).
// A message whose file is no longer where its object found it changed meanwhile: such writes
// answer MAPI_E_OBJECT_CHANGED and change nothing.
class TPlatMaildirWrite {
 public:
  // The flag letters with Set added and Clear removed, in ASCII order as Maildir wants them.
  static std::string ChangeFlagLetters(std::string_view Flags, std::string_view Set, std::string_view Clear);
  // Gives the message the flag letters Flags, moving it to cur/ on the way; File becomes the
  // new file.
  static HRESULT SetFlags(const std::string& FolderPath, TPlatMaildirFile& File, const std::string& Flags,
                          std::string& Error);
  // Moves the message into another folder's cur/, keeping its unique name (and so its entry
  // id and side data). MAPI_E_COLLISION when the target already holds that file. Across file
  // systems the file is copied through the target's tmp/ and then removed.
  static HRESULT Move(const std::string& FromFolder, const TPlatMaildirFile& File, const std::string& ToFolder,
                      TPlatMaildirFile& Moved, std::string& Error);
  // Copies the message into another folder (or its own) under a new unique name, with the
  // same flag letters.
  static HRESULT Copy(const std::string& FromFolder, const TPlatMaildirFile& File, const std::string& ToFolder,
                      TPlatMaildirFile& Copied, std::string& Error);
  static HRESULT Delete(const std::string& FolderPath, const TPlatMaildirFile& File, std::string& Error);
  // Puts Bytes in place of the message's contents under its own file name, so that its entry
  // id, side data and flag letters stay: written into the folder's tmp/, synced, then swapped
  // with the file in one rename, so the file is at every moment the old or the new message,
  // whole (the old one goes from tmp/ afterwards; a crash may leave it there). Read is the
  // identity of the file as the caller read it (device, inode, size, modification time): a
  // file that changed or went since answers MAPI_E_OBJECT_CHANGED and nothing is written.
  static HRESULT Replace(const std::string& FolderPath, const TPlatMaildirFile& File, const std::string& Bytes,
                         const struct stat& Read, std::string& Error);
  // A new unique name: time stamp, microseconds, process, a counter and the host.
  static std::string NewUniqueName();
};

// For crash trials: called at every step of a write ("move", "moved", "copy-written", ...);
// a trial's hook ends the process at a chosen step. None in production.
void PlatMaildirSetWriteStepHook(void (*Hook)(const char* Step));
