#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Platform/PlatError.h"

// The registry stand-in: a hierarchical store of keys and typed values with two roots,
// HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE. Each root is one text file under
// $XDG_CONFIG_HOME/kepfind/ ("HKCU.reg", "HKLM.reg"); the folders are made with mode 0700
// whatever the umask.
//
// Key paths keep the design's "\" separators ("Software\Morva Software\KEP Vazo\4.0\Options");
// leading and trailing separators are ignored, and key and value names compare
// case-insensitively (ASCII), as on the original platform, while keeping the case they were
// created with. A path component that is empty (two separators in a row) is refused with
// EPlatError. Value names may be empty (the key's default value). Names are found through an
// index, so a key with a great many values or subkeys costs a logarithm per name; enumeration
// keeps creation order.
//
// Concurrency: every call takes a mutex (threads) and re-reads the file when another writer
// changed it (one stat tells; otherwise the parsed root is served from memory). A changing
// call also takes an exclusive file lock on the root (processes: flock on "<root file>.lock")
// for its whole read-modify-write, and writes the whole root to a temporary file, syncs it and
// renames it over the old one, so a reader never sees a half-written file and a crash never
// leaves one. Safe from any thread and process. Each call is atomic on its own; UpdateValue
// makes a read and the write that depends on it atomic together.
// The file format is described in docs/platform.md.
//
// Keys nest at most MaxKeyDepth levels below the root, as on the original platform; a deeper
// key path is refused with EPlatError.
//
// A damaged root file never stops the caller. Whatever is wrong with it (bytes that are not
// the format, a cut line, another format version, a key nested too deep, a folder or an
// unreadable file in its place), the first call that meets it keeps it beside itself under a
// dated name, writes what could be read back as the root file, and goes on with that: every
// line that parses keeps its key or value; a line that does not, the values under a key line
// that does not, and a last line without its line break (cut short) are dropped. The recovery
// is left for TakeDamageReports, so the program can tell the user once.
//
// Failures: reads never fail on a file's account (a damaged file that cannot be put aside is
// reported with an empty KeptAs and read as far as it goes). A change raises EPlatError when
// the file cannot be written, or when a damaged file cannot be put aside: nothing is written
// over a file that is not kept. A missing key or value is not a failure (see each method).
enum TePlatRegRoot : uint8_t { prrCurrentUser = 0, prrLocalMachine = 1 };

// Value kinds, numbered as the original platform numbers them.
enum TePlatRegKind : uint32_t {
  prkNone = 0,
  prkString = 1,        // REG_SZ
  prkExpandString = 2,  // REG_EXPAND_SZ
  prkBinary = 3,        // REG_BINARY
  prkInteger = 4,       // REG_DWORD
  prkMultiString = 7,   // REG_MULTI_SZ
};

struct TPlatRegValue {
  TePlatRegKind Kind = prkNone;
  std::string Text;                  // prkString, prkExpandString (UTF-8)
  uint32_t Int = 0;                  // prkInteger
  std::vector<std::string> Strings;  // prkMultiString
  std::vector<uint8_t> Data;         // prkBinary

  static TPlatRegValue String(std::string S, bool Expand = false);
  static TPlatRegValue Integer(uint32_t V);
  static TPlatRegValue Binary(std::vector<uint8_t> D);
  static TPlatRegValue MultiString(std::vector<std::string> L);
  // The size the original platform reports for the data: texts count UTF-16 code units plus
  // the terminator (2 bytes each), multi-strings every text's terminator plus a final one,
  // integers 4, binary its length.
  uint32_t DataSize() const;
  bool operator==(const TPlatRegValue&) const = default;
};

// One damaged root file met and recovered (see above).
struct TPlatRegDamage {
  TePlatRegRoot Root = prrCurrentUser;
  std::string FileName;  // the root's file
  std::string KeptAs;    // the dated name the damaged file is kept under; empty when it could
                         // not be put aside (Fault then says why)
  std::string Fault;     // what was wrong: the first damaged line and how many more
};

// A change kept in memory because its root file could not be written (see
// TPlatRegistry::SetUnsavedHandler).
struct TPlatRegUnsaved {
  TePlatRegRoot Root = prrCurrentUser;
  std::string FileName;  // the root's file
  std::string Reason;    // why it could not be written: the failure's own message
};

class TPlatRegistry {
 public:
  // How deep keys may nest below the root.
  static constexpr size_t MaxKeyDepth = 512;

  // Refuses a key path with an empty component, or deeper than MaxKeyDepth, with EPlatError
  // "Invalid registry key name".
  static void CheckKeyPath(const std::string& Key);
  // Refuses one key-name component that is empty or contains "\" (a catalog name that becomes
  // a key, say), with EPlatError naming it.
  static void CheckKeyName(const std::string& Name);

  static bool KeyExists(TePlatRegRoot Root, const std::string& Key);
  // Creates the key and its missing parents. Creating an existing key does nothing.
  static void CreateKey(TePlatRegRoot Root, const std::string& Key);
  // Deletes the key with all its subkeys and values; false when it did not exist.
  // An empty path (the root itself) is refused with EPlatError.
  static bool DeleteKey(TePlatRegRoot Root, const std::string& Key);
  // Names of the direct subkeys / values, in creation order; empty when the key is missing.
  static std::vector<std::string> SubKeyNames(TePlatRegRoot Root, const std::string& Key);
  static std::vector<std::string> ValueNames(TePlatRegRoot Root, const std::string& Key);
  // The value, or nothing when the key or value does not exist.
  static std::optional<TPlatRegValue> ReadValue(TePlatRegRoot Root, const std::string& Key,
                                                const std::string& Name);
  // Writes the value, creating the key and its parents when missing.
  static void WriteValue(TePlatRegRoot Root, const std::string& Key, const std::string& Name,
                         const TPlatRegValue& Value);
  // Reads the value and writes what Fn makes of it under one hold of the root's locks, so no
  // other thread or process writes in between (a counter, say). Fn gets the value (nothing
  // when missing) and answers the value to write, or nothing to leave it as it is; it must
  // not call the registry. Answers the value stored afterwards (nothing when still missing).
  using TUpdateFn =
      std::function<std::optional<TPlatRegValue>(const std::optional<TPlatRegValue>&)>;
  static std::optional<TPlatRegValue> UpdateValue(TePlatRegRoot Root, const std::string& Key,
                                                  const std::string& Name, const TUpdateFn& Fn);
  // False when the value did not exist.
  static bool DeleteValue(TePlatRegRoot Root, const std::string& Key, const std::string& Name);
  // Copies every value and subkey below From (in FromRoot) into To (in ToRoot), value by
  // value; existing values at the destination are overwritten, others kept. False when From
  // does not exist. Copying a key into its own subtree, or so that keys would nest deeper
  // than MaxKeyDepth, is refused with EPlatError.
  static bool CopyTree(TePlatRegRoot FromRoot, const std::string& From, TePlatRegRoot ToRoot,
                       const std::string& To);

  // The damaged root files recovered since the last call, oldest first; each is answered
  // once. A file that could not be put aside is reported once per process.
  static std::vector<TPlatRegDamage> TakeDamageReports();

  // Settings that cannot be saved must not stop their program. While a handler is set, a change
  // whose root file cannot be written (a read-only folder or file, a full disk, a lock file
  // that cannot be opened or made, a damaged file that cannot be put aside) does not raise:
  // it is kept in the process's memory, where every later call of the process sees it as long
  // as the file stays as it was (a save of another process replaces what was kept), and the
  // next change tries again to save everything kept. The handler hears of the first such change
  // of the process (either root), once, on the calling thread, after the registry's lock is
  // released (it may use the registry); ResetCache lets it hear again. Without a handler (the default) such a change raises
  // EPlatError and keeps nothing. A change that is refused for what it asks (a bad key path,
  // say) raises either way.
  using TUnsavedHandler = std::function<void(const TPlatRegUnsaved&)>;
  static void SetUnsavedHandler(TUnsavedHandler Handler);
  // The file that holds a root (for tests and diagnostics).
  static std::string RootFileName(TePlatRegRoot Root);
  // Drops the in-process cache of both roots and the waiting damage reports, so the next call
  // reads the files again (tests that point XDG_CONFIG_HOME elsewhere call this).
  static void ResetCache();
};
