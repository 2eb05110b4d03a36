#pragma once
#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "Lum/LumStRegIni.h"

// Value-type codes of settings: the tagged-value kind numbers of the original platform, which
// other units use as numbers too (remembered control values, say).
constexpr int32_t varEmpty = 0;
constexpr int32_t varInteger = 3;    // signed 32-bit; REG_DWORD
constexpr int32_t varDate = 7;       // double of days since 1899-12-30; 8-byte REG_BINARY
constexpr int32_t varBoolean = 11;   // REG_DWORD 0 or 1
constexpr int32_t varLongWord = 19;  // a colour, unsigned 32-bit; REG_DWORD
constexpr int32_t varString = 256;   // text; REG_SZ

// A tagged value: empty, or one of the five kinds above. Text is UTF-8.
class TLumRegIniValue {
 public:
  TLumRegIniValue() = default;
  TLumRegIniValue(int32_t V) : FData(V) {}
  TLumRegIniValue(bool V) : FData(V) {}
  TLumRegIniValue(const char* V) : FData(std::string(V)) {}
  TLumRegIniValue(std::string V) : FData(std::move(V)) {}
  static TLumRegIniValue Integer(int32_t V) { return TLumRegIniValue(V); }
  static TLumRegIniValue DateTime(double V) {
    TLumRegIniValue R;
    R.FData.emplace<double>(V);
    return R;
  }
  static TLumRegIniValue Boolean(bool V) { return TLumRegIniValue(V); }
  static TLumRegIniValue Color(uint32_t V) {
    TLumRegIniValue R;
    R.FData.emplace<uint32_t>(V);
    return R;
  }
  static TLumRegIniValue String(std::string V) { return TLumRegIniValue(std::move(V)); }

  // The kind code (varEmpty, varInteger, ...).
  int32_t VarType() const;
  bool IsEmpty() const { return std::holds_alternative<std::monostate>(FData); }

  // The value converted to the kind given by a code, as the original platform's variants
  // convert: numbers and booleans into one another (true is -1 as an integer, any non-zero
  // number is true), numbers into decimal text, texts that read as a number or as "True" /
  // "False" into numbers and booleans. An empty value, a text that does not read, or an
  // unknown code raises EConvertError "Type conversion error.".
  TLumRegIniValue ConvertTo(int32_t VarType) const;

  // The held value; REQUIRES: VarType() is the accessor's kind (else EConvertError).
  int32_t AsInteger() const;
  double AsDateTime() const;
  bool AsBoolean() const;
  uint32_t AsColor() const;
  const std::string& AsString() const;

  // Same kind and same value.
  bool operator==(const TLumRegIniValue& Other) const { return FData == Other.FData; }

 private:
  using TData = std::variant<std::monostate, int32_t, double, bool, uint32_t, std::string>;
  TData FData;
};

// A GUID, kept in a text setting in its braced registry form
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (upper-case hexadecimal digits).
struct TLumGuid {
  uint32_t D1 = 0;
  uint16_t D2 = 0;
  uint16_t D3 = 0;
  std::array<uint8_t, 8> D4{};

  std::string ToString() const;
  // Reads the braced form (either case); anything else raises EConvertError.
  static TLumGuid FromString(const std::string& Text);
  bool operator==(const TLumGuid&) const = default;
};

class TLumRegIniList;

// One setting: where its value lives (store, sub-key, value name), its kind and its default.
// The value is read from the store on first use and kept; a value that is set stays pending,
// unseen by readers, until Write stores it.
//
// Failures: every failure of a get or Read is handed to the exception handler and raised again
// as ELumError "Error reading configuration parameter "<name>" for subkey "<sub-key>"."; every
// failure of a set or Write likewise with "Error writing ...". The cached and the pending value
// stay as they were.
//
// Concurrency: an entry is safe from any thread; each operation holds the entry's own lock and
// reads or writes the store on the entry's sub-key explicitly (the store's current sub-key is
// never used). A caller that re-aims SubKey or Name and then reads or writes holds Lock() over
// the whole sequence.
class TLumRegIniEntry {
 public:
  TLumRegIniEntry(const std::string& SubKey, const std::string& Name, int32_t ValueType,
                  const TLumRegIniValue& DefaultValue, TStRegIni* RegIni);
  TLumRegIniEntry(const TLumRegIniEntry&) = delete;
  TLumRegIniEntry& operator=(const TLumRegIniEntry&) = delete;

  std::unique_lock<std::recursive_mutex> Lock() const {
    return std::unique_lock<std::recursive_mutex>(FLock);
  }

  std::string SubKey() const;
  void SetSubKey(const std::string& Value);
  std::string Name() const;
  void SetName(const std::string& Value);
  int32_t ValueType() const { return FValueType; }
  TLumRegIniValue DefaultValue() const;
  // The cached value (empty before the first read).
  TLumRegIniValue Value() const;
  TStRegIni* RegIni() const { return FRegIni; }

  // Typed gets: the cached value, read from the store first when there is none.
  int32_t AsInteger();
  bool AsBoolean();
  double AsDateTime();
  uint32_t AsColor();
  std::string AsString();
  // The first UTF-16 unit of a text entry; 0 for an empty text.
  char16_t AsChar();
  TLumGuid AsGuid();
  // Typed sets: the value becomes pending; nothing is written.
  void SetAsInteger(int32_t Value);
  void SetAsBoolean(bool Value);
  void SetAsDateTime(double Value);
  void SetAsColor(uint32_t Value);
  void SetAsString(const std::string& Value);
  void SetAsChar(char16_t Value);
  void SetAsGuid(const TLumGuid& Value);
  // Writes a string list at once (SetStrings).
  void SetAsStrings(const std::vector<std::string>& Value) { SetStrings(Value); }
  // An integer entry whose users rely on a range: AsInteger answers a value outside Min..Max
  // (a setting edited by hand, or written by an older version) as the nearer bound. The store
  // keeps what it holds until a new value is written.
  void SetIntegerRange(int32_t Min, int32_t Max);

  // Reads the value again from RegIni (or the entry's store) into the cache; the pending value
  // is not touched.
  void Read(TStRegIni* RegIni = nullptr);
  // Writes the pending value to RegIni (or the entry's store); it then becomes the cached
  // value. Nothing happens without a pending value.
  void Write(TStRegIni* RegIni = nullptr);
  // Write only when IsChanged.
  void WriteIfChanged(TStRegIni* RegIni = nullptr);
  void Undo();
  void Clear();
  // True when the store holds the value with a data size above 0; never fails.
  bool Exists();
  // A value is pending and nothing was read yet or the pending value differs from the cache.
  bool IsChanged() const;

  // A string list kept as the text values <Name>0 ... <Name>20 (at most 21 items). SetStrings
  // writes the items and deletes the numbered values past the list's end, so a shorter list
  // does not come back with the old one's tail. GetStrings appends the values from <Name>0 up
  // to the first one that is absent. Both leave the cached value at the last value written or
  // read; SetStrings also drops the pending value.
  static constexpr int C_MaxStrings = 21;
  void SetStrings(const std::vector<std::string>& List);
  void GetStrings(std::vector<std::string>& List);

 private:
  TLumRegIniValue InternalGet(int32_t ValueType);
  void InternalSet(int32_t ValueType, const TLumRegIniValue& Value);
  // The value of Name under the entry's sub-key, read by type with the converted default.
  TLumRegIniValue ReadFromStore(TStRegIni& Store, const std::string& Name) const;
  void WriteToStore(TStRegIni& Store, const std::string& Name, const TLumRegIniValue& Value) const;
  TStRegIni& ChosenStore(TStRegIni* RegIni) const;
  [[noreturn]] void RaiseReadError(const std::string& Name) const;
  [[noreturn]] void RaiseWriteError(const std::string& Name) const;

  mutable std::recursive_mutex FLock;
  std::string FSubKey;
  std::string FName;
  const int32_t FValueType;
  bool FHasRange = false;
  int32_t FRangeMin = 0;
  int32_t FRangeMax = 0;
  TLumRegIniValue FValue;
  const TLumRegIniValue FDefaultValue;
  TLumRegIniValue FNewValue;
  TStRegIni* const FRegIni;  // not owned
};

// An ordered list of entries. It does not free them on its own: FreeData frees every entry and
// empties the list. Whole-list operations visit the entries in list order.
class TLumRegIniList {
 public:
  TLumRegIniList() = default;
  TLumRegIniList(const TLumRegIniList&) = delete;
  TLumRegIniList& operator=(const TLumRegIniList&) = delete;

  int Add(TLumRegIniEntry* Entry);
  TLumRegIniEntry* Get(int Index) const;
  void Put(int Index, TLumRegIniEntry* Entry);
  int Count() const;

  void Read(TStRegIni* RegIni = nullptr);
  void Write(TStRegIni* RegIni = nullptr);
  void WriteIfChanged(TStRegIni* RegIni = nullptr);
  void Undo();
  void ClearValue();
  void FreeData();

 private:
  std::vector<TLumRegIniEntry*> Entries() const;

  mutable std::mutex FLock;
  std::vector<TLumRegIniEntry*> FItems;
};
