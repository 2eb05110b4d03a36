#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "Lum/LumStRegIni.h"

// Small registers the program keeps in the registry besides its settings:
//   TemporaryFiles   "Filename1", "Filename2", ... (files to delete later) and
//                    NumberOfTempFiles (the highest slot in use), under the program's key
//   OpenAttach       the remembered open action per attachment extension, under the program's key
//   AppEvents\...    the sound events offered to the desktop's sound settings (HKCU)
// and two facts the original platform keeps there (the browser's version, the screen's DPI).
class TZuUserKeys {
 public:
  // Works on its own stores of the current user's and the machine's registry.
  TZuUserKeys();
  ~TZuUserKeys();
  TZuUserKeys(const TZuUserKeys&) = delete;
  TZuUserKeys& operator=(const TZuUserKeys&) = delete;

  static TZuUserKeys& Instance();
  static void FreeInstance();

  // ---- Temporary files ----
  // Registers a file to delete later in the first free slot. Failures are ignored.
  void AddTempFile(const std::string& Path);
  // The highest slot in use; 0 when there is none or on failure.
  int32_t GetNumberOfTempFiles();
  // Enumerate the registered files: each call returns the next one and removes it from the
  // register; empty text when there are no more (or on failure).
  std::string GetFirstTempFile();
  std::string GetNextTempFile();

  // ---- Attachment actions ----
  // The remembered open action of an extension ("pdf", as the caller names it); empty when
  // none or on failure.
  std::string GetAttachAction(const std::string& Extension);
  // Failures are ignored.
  void RememberAttachType(const std::string& Extension, const std::string& Action);

  // ---- Sound events ----
  // The sound file of an event label in the program's scheme; empty when none.
  std::string GetSoundFilename(const std::string& Label);
  // Offers an event to the sound settings: its label with the description, the program's
  // scheme, and an empty sound. Nothing when the event already has a sound.
  void InitializeSoundEntries(const std::string& Label, const std::string& Description);

  // ---- Facts of the platform ----
  // The major version of the installed browser component as the registry states it; 0 when
  // none is stated (as on this platform) or on failure.
  int32_t GetMicrosoftIEVersion();
  // The screen's DPI as the desktop settings state it; 96 when they state none.
  int32_t GetScreenDPI();

 private:
  std::unique_ptr<TStRegIni> FCurrentUser;
  std::unique_ptr<TStRegIni> FLocalMachine;
  std::mutex FTempFileLock;
  int32_t FTempFileIndex = 0;  // cursor of the enumeration
};
