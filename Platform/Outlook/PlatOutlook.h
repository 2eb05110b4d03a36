#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/PlatRegistry.h"

// The mail client the program drives. The program was written against Outlook's automation
// server; here a small stand-in of ours takes its place. This unit answers what the program
// asks about that installation: the registrations Windows keeps in the classes root (HKCR)
// and in the machine's registry (HKLM), the server's files and their version resources, and
// the master category list of the user's profile.
//
// The stand-in registers as Outlook 2016 (16.0), 64-bit, as the configured and default mail
// client, so that the program's detection validates on a normal start:
//   HKCR "Outlook.Application\CLSID"                     = C_PlatOutlookClassId
//   HKCR "CLSID\<class id>\LocalServer32"                = <program folder>/OUTLOOK.EXE
//   HKLM "SOFTWARE\Microsoft\Office\16.0\Outlook"        Bitness = "x64"
//   HKLM "Software\Clients\Mail"                         (default) = "Microsoft Outlook"
//   HKLM "Software\Clients\Mail\Microsoft Outlook"       (default) = "Microsoft Outlook"
// The executable exists for the program and carries the version C_PlatOutlookVersion; there is
// no "Outllib.dll". Machine values of the registry stand-in (HKLM) come before these answers,
// so a value written there (the default mail client, say) is what is read back; machine
// writes go to the registry stand-in. Key paths compare without regard to ASCII case.
//
// The master category list is the profile's category file,
// `$XDG_CONFIG_HOME/kepfind/Profiles/<profile>/Categories.txt`: one name a line, UTF-8, in
// the list's order; a missing file is an empty list.
//
// One process-wide instance; tests replace it with one that gives fixture answers. Safe to
// call from any thread as far as the registry stand-in and the file system are.

// The four 16-bit parts of a file version resource.
struct TPlatFileVersion {
  uint16_t MajorVersion = 0;
  uint16_t MinorVersion = 0;
  uint16_t MajorBuild = 0;
  uint16_t MinorBuild = 0;
};

enum TePlatOutlookRoot : uint8_t { porClassesRoot, porLocalMachine };

inline constexpr char C_PlatOutlookClassId[] = "{0006F03A-0000-0000-C000-000000000046}";
inline constexpr TPlatFileVersion C_PlatOutlookVersion{16, 0, 4266, 1001};

class TPlatOutlookInstallation {
 public:
  virtual ~TPlatOutlookInstallation() = default;

  virtual bool KeyExists(TePlatOutlookRoot Root, const std::string& Key) = 0;
  // A value of a key ("" names the key's default value); nothing when the key or the value is
  // missing.
  virtual std::optional<TPlatRegValue> ReadValue(TePlatOutlookRoot Root, const std::string& Key,
                                                 const std::string& Name) = 0;
  // Writes a machine value (the classes root is not written: EPlatError). Raises EPlatError
  // when the value cannot be stored.
  virtual void WriteValue(TePlatOutlookRoot Root, const std::string& Key, const std::string& Name,
                          const TPlatRegValue& Value) = 0;
  virtual bool FileExists(const std::string& FileName) = 0;
  // False when the file has no valid version resource.
  virtual bool ReadFileVersion(const std::string& FileName, TPlatFileVersion& Version) = 0;
  // The master category list of the profile, in order. Raises EPlatError when it cannot be
  // read.
  virtual std::vector<std::u16string> ReadCategories(const std::string& ProfileName) = 0;
  // Adds a category at the end of the list (nothing when it holds the name already, case
  // ignored). Raises EPlatError when the list cannot be written.
  virtual void AddCategory(const std::string& ProfileName, const std::u16string& Name) = 0;
  // Removes every entry of the name from the list (case ignored); nothing when it holds none.
  // Raises EPlatError when the list cannot be written (the base: it cannot be changed).
  virtual void RemoveCategory(const std::string& ProfileName, const std::u16string& Name);

  // The process's instance: the stand-in unless a test set another.
  static TPlatOutlookInstallation& Instance();
  // Replaces the instance; nullptr goes back to the stand-in.
  static void SetInstance(std::unique_ptr<TPlatOutlookInstallation> Installation);
};

// The stand-in (see above).
class TPlatOutlookStandIn : public TPlatOutlookInstallation {
 public:
  bool KeyExists(TePlatOutlookRoot Root, const std::string& Key) override;
  std::optional<TPlatRegValue> ReadValue(TePlatOutlookRoot Root, const std::string& Key,
                                         const std::string& Name) override;
  void WriteValue(TePlatOutlookRoot Root, const std::string& Key, const std::string& Name,
                  const TPlatRegValue& Value) override;
  bool FileExists(const std::string& FileName) override;
  bool ReadFileVersion(const std::string& FileName, TPlatFileVersion& Version) override;
  std::vector<std::u16string> ReadCategories(const std::string& ProfileName) override;
  void AddCategory(const std::string& ProfileName, const std::u16string& Name) override;
  void RemoveCategory(const std::string& ProfileName, const std::u16string& Name) override;

  // The stand-in's executable: "OUTLOOK.EXE" in the program's folder.
  static std::string ExecutableFile();
  // The profile's category file (see above); EPlatError for a profile name holding "/" or
  // beginning with ".".
  static std::string CategoryFile(const std::string& ProfileName);
};
