#pragma once
// The add-in's own reader and writer of the registry stand-in's files (HKCU.reg and HKLM.reg
// under $XDG_CONFIG_HOME/kepfind/). The add-in links nothing of the program, so it keeps this
// small copy of the file format and its locking (docs/platform.md, "Registry"); a test holds
// it to the program's TPlatRegistry both ways.
//
// Reads take no lock and see the old or the new file, never a part of one. A change holds the
// exclusive lock on "<file>.lock" for its whole read-modify-write and replaces the file
// atomically, keeping its mode and access-control list. A damaged file is read as far as it
// parses, but never written: a change raises EAddInRegError and leaves the recovery to the
// program, which keeps what it cannot read. Not safe for two threads of one process at once
// (the add-in runs on its host's one user-interface thread).
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

enum TeAddInRoot : uint8_t { arCurrentUser, arLocalMachine };

class EAddInRegError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One root held in memory: keys with their values in file order. Value data is kept in its
// file form ("integer:3", "string:\"x\""), so values of kinds the add-in never reads survive a
// change untouched.
class TAddInRegTree {
 public:
  struct TValue {
    std::string Name;
    std::string Data;  // kind:data, as in the file
  };
  struct TKey {
    std::string Name;
    std::vector<TValue> Values;
    std::vector<std::unique_ptr<TKey>> SubKeys;
  };

  // Parses a file's text; bDamaged tells whether any of it could not be read.
  void Parse(const std::string& Text);
  std::string Format() const;
  bool Damaged() const { return FDamaged; }

  // Key paths use "\" between names; null when the key does not exist.
  const TKey* FindKey(const std::string& Path) const;
  TKey& CreateKey(const std::string& Path);
  // Removes the key with its subkeys and values; false when it did not exist.
  bool DeleteKey(const std::string& Path);
  static void SetValue(TKey& Key, const std::string& Name, const std::string& Data);
  static const TValue* FindValue(const TKey& Key, const std::string& Name);

  // The file form of a string and of an integer value.
  static std::string StringData(const std::string& Text);
  static std::string IntegerData(uint32_t Value);

 private:
  TKey FRoot;
  bool FDamaged = false;
};

class TAddInRegistry {
 public:
  // $XDG_CONFIG_HOME/kepfind/HKCU.reg or HKLM.reg (~/.config when the variable is not an
  // absolute path).
  static std::string RootFile(TeAddInRoot Root);

  // False when the key or the value is missing. A value of another kind raises
  // EAddInRegError (the caller's step ends, as an unexpected registry type would end it).
  static bool ReadInteger(TeAddInRoot Root, const std::string& Key, const std::string& Name, uint32_t& Value);
  // Reads a string or an expandable string (unexpanded).
  static bool ReadString(TeAddInRoot Root, const std::string& Key, const std::string& Name, std::string& Value);
  static bool KeyExists(TeAddInRoot Root, const std::string& Key);

  // One locked read-modify-write of the root: Change edits the tree; the file is written only
  // when the text changed. Raises EAddInRegError when the file is damaged or cannot be written.
  template <typename F>
  static void Update(TeAddInRoot Root, F&& Change) {
    TLock Lock(RootFile(Root));
    TAddInRegTree Tree = Load(Root);
    if (Tree.Damaged())
      throw EAddInRegError("The registry file " + RootFile(Root) + " is damaged; the program repairs it at its next start");
    const std::string Before = Tree.Format();
    Change(Tree);
    const std::string After = Tree.Format();
    if (After != Before) Save(Root, After);
  }

  static TAddInRegTree Load(TeAddInRoot Root);

 private:
  class TLock {
   public:
    explicit TLock(const std::string& File);
    ~TLock();
    TLock(const TLock&) = delete;
    TLock& operator=(const TLock&) = delete;

   private:
    int FFd = -1;
  };
  static void Save(TeAddInRoot Root, const std::string& Text);
};
