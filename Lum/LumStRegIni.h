#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/PlatIniFile.h"
#include "Platform/PlatRegistry.h"

// A settings store opened either on a registry root or on an INI file, in the shape of the
// SysTools class the settings were first written against: one current sub-key (for an INI file:
// the section) that the short forms of the operations use.
//
// Registry roots: "MACHINE" (HKEY_LOCAL_MACHINE) and "C_USERS" (HKEY_CURRENT_USER), any case.
// "USERS" and "ROOT" name roots that this platform does not keep; opening them raises
// ELumError. In registry mode a sub-key is a key path under the root ("Software\...").
//
// Stored forms. Registry: integer and boolean as REG_DWORD (boolean 0 or 1), text as REG_SZ,
// date-time as REG_BINARY of 8 bytes (the double of days since 1899-12-30, little-endian),
// binary as REG_BINARY, string lists as REG_MULTI_SZ.
// INI file: every value is one line of text:
//   integer    decimal ("-12")
//   boolean    "1" or "0"; reading also takes "true"/"false" and "yes"/"no" in any case
//   date-time  the double of days since 1899-12-30 as a decimal number with "." as separator
//              and as many digits as it takes to read back the same double ("45292.5")
//   binary     two upper-case hexadecimal digits per byte ("0A1BFF")
//   text       as it stands (a line break cannot be stored and is refused)
//   string lists are not kept in INI files (refused with ELumError).
// A read finds a value absent (the default is answered), present in the expected form, or
// present in another form: a text that reads as the number asked for is taken (an INI file
// holds nothing else), a registry number read as text gives its decimal form, anything else
// raises EConvertError "Type conversion error.".
//
// Concurrency: every operation is safe from any thread. The short forms use the current
// sub-key; a thread that sets the sub-key and then reads or writes through the short forms
// holds Lock() across the calls, or uses the forms that take the sub-key as their first
// argument, which never touch the current sub-key. Failures of the files below raise
// EPlatError.
class TStRegIni {
 public:
  static constexpr const char* RIMachine = "MACHINE";
  static constexpr const char* RICUser = "C_USERS";
  static constexpr const char* RIUsers = "USERS";
  static constexpr const char* RIRoot = "ROOT";

  // What GetDataInfo reports of a value: its kind and the size the original platform reports
  // for its data (text: UTF-16 code units plus terminator, 2 bytes each). A missing value has
  // kind prkNone and size 0. In an INI file every value is a text.
  struct TStDataInfo {
    uint32_t Size = 0;
    TePlatRegKind Kind = prkNone;
  };

  // RootName is a registry root name (see above) or, with IsIniFile, the INI file's name.
  TStRegIni(const std::string& RootName, bool IsIniFile);
  ~TStRegIni();
  TStRegIni(const TStRegIni&) = delete;
  TStRegIni& operator=(const TStRegIni&) = delete;

  bool IsIniFile() const { return FIsIniFile; }
  // The root name given at creation, or the INI file's name.
  const std::string& RootName() const { return FRootName; }
  // Registry mode only: the root the store works on.
  TePlatRegRoot Root() const { return FRoot; }

  // Holds the store for a sequence of short-form calls (recursive: the store's own operations
  // take it too).
  std::unique_lock<std::recursive_mutex> Lock() const {
    return std::unique_lock<std::recursive_mutex>(FLock);
  }

  std::string CurSubKey() const;
  void SetCurSubKey(const std::string& SubKey);

  // ---- Operations on an explicit sub-key (safe without holding the lock) ----
  bool KeyExists(const std::string& SubKey) const;
  void CreateKey(const std::string& SubKey);
  // Deletes the key and its values; with DeleteSubKeys its sub-keys too. A key with sub-keys
  // and DeleteSubKeys false is refused with ELumError. False when the key did not exist.
  bool DeleteKey(const std::string& SubKey, bool DeleteSubKeys);
  // Direct sub-keys of SubKey (INI file: the sections, whatever SubKey is).
  std::vector<std::string> GetSubKeys(const std::string& SubKey) const;
  std::vector<std::string> GetValues(const std::string& SubKey) const;
  bool ValueExists(const std::string& SubKey, const std::string& Name) const;
  TStDataInfo GetDataInfo(const std::string& SubKey, const std::string& Name) const;
  bool DeleteValue(const std::string& SubKey, const std::string& Name);

  int32_t ReadInteger(const std::string& SubKey, const std::string& Name, int32_t Default) const;
  void WriteInteger(const std::string& SubKey, const std::string& Name, int32_t Value);
  bool ReadBoolean(const std::string& SubKey, const std::string& Name, bool Default) const;
  void WriteBoolean(const std::string& SubKey, const std::string& Name, bool Value);
  double ReadDateTime(const std::string& SubKey, const std::string& Name, double Default) const;
  void WriteDateTime(const std::string& SubKey, const std::string& Name, double Value);
  std::string ReadString(const std::string& SubKey, const std::string& Name,
                         const std::string& Default) const;
  void WriteString(const std::string& SubKey, const std::string& Name, const std::string& Value);
  // Binary data; a missing value reads as empty. A text value in an INI file must be hex.
  std::vector<uint8_t> ReadBinaryData(const std::string& SubKey, const std::string& Name) const;
  void WriteBinaryData(const std::string& SubKey, const std::string& Name,
                       const std::vector<uint8_t>& Data);
  // Registry only: REG_MULTI_SZ; a missing value reads as empty.
  std::vector<std::string> ReadMultiString(const std::string& SubKey,
                                           const std::string& Name) const;
  void WriteMultiString(const std::string& SubKey, const std::string& Name,
                        const std::vector<std::string>& Value);
  // Registry only: the value as stored, any kind; nothing when absent.
  std::optional<TPlatRegValue> ReadValue(const std::string& SubKey, const std::string& Name) const;

  // ---- The same on the current sub-key ----
  bool KeyExists() const { return KeyExists(CurSubKey()); }
  std::vector<std::string> GetSubKeys() const { return GetSubKeys(CurSubKey()); }
  std::vector<std::string> GetValues() const { return GetValues(CurSubKey()); }
  bool ValueExists(const std::string& Name) const;
  TStDataInfo GetDataInfo(const std::string& Name) const;
  bool DeleteValue(const std::string& Name);
  int32_t ReadInteger(const std::string& Name, int32_t Default) const;
  void WriteInteger(const std::string& Name, int32_t Value);
  bool ReadBoolean(const std::string& Name, bool Default) const;
  void WriteBoolean(const std::string& Name, bool Value);
  double ReadDateTime(const std::string& Name, double Default) const;
  void WriteDateTime(const std::string& Name, double Value);
  std::string ReadString(const std::string& Name, const std::string& Default) const;
  void WriteString(const std::string& Name, const std::string& Value);
  std::vector<uint8_t> ReadBinaryData(const std::string& Name) const;
  void WriteBinaryData(const std::string& Name, const std::vector<uint8_t>& Data);

  // The INI text forms (see above), for callers that show or compare them.
  static std::string DateTimeToIniText(double Value);
  static std::string BinaryToIniText(const std::vector<uint8_t>& Data);

 private:
  // The stored text of an INI value, or nothing.
  std::optional<std::string> IniRead(const std::string& Section, const std::string& Name) const;

  std::string FRootName;
  bool FIsIniFile = false;
  TePlatRegRoot FRoot = prrCurrentUser;
  std::unique_ptr<TPlatIniFile> FIni;
  std::string FCurSubKey;
  mutable std::recursive_mutex FLock;
};
