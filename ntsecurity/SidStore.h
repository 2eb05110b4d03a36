#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ntsecurity/ObjList.h"

// A security identifier in its binary form: revision, sub-authority count, the six-byte
// identifier authority (big-endian) and the 32-bit sub-authorities (little-endian).
using TNTSid = std::vector<uint8_t>;

// One cached account: an owned copy of the SID and its names.
class TSidHolder : public TNTObject {
 public:
  // Keeps a copy of Length bytes of Sid (none when Length is 0 or Sid is null) and the names.
  void SetData(const uint8_t* Sid, uint32_t Length, const std::string& UserName,
               const std::string& Domain);

  TNTSid FSID;
  uint32_t FLen = 0;
  std::string FUserName;
  std::string FDomain;
};

// The longer SID is greater; of equal length the first differing byte (unsigned) decides.
int CompareSids(const TNTObject* A, const TNTObject* B);
// Domain + "\" + user name of both, upper-cased in the ASCII letters only, compared by UTF-8
// bytes (which order as the UTF-16 code units do for the names that occur): -1, 0 or 1.
int CompareNames(const TNTObject* A, const TNTObject* B);

// The process-wide cache of accounts resolved by the name and SID look-ups, so that reading and
// rewriting an access list asks the system once per account. Never evicts. Not locked: the
// access-control operations run on one thread (the command mode's).
class TSidStore {
 public:
  TSidStore();
  static TSidStore& Instance();
  static void FreeInstance();

  void Add(const uint8_t* Sid, uint32_t Length, const std::string& UserName,
           const std::string& Domain);
  // The cached SID of the account, or nullptr (the cache's own bytes: copy them).
  const TNTSid* FindSid(const std::string& UserName, const std::string& Domain);
  bool FindAccount(const uint8_t* Sid, uint32_t Length, std::string& UserName, std::string& Domain);
  int Count() const { return FMainList.GetCount(); }

  TSidHolder FCompareSID;
  TObjectList FMainList;  // owns the holders; sorted by CompareSids
  TObjectList FNameList;  // the same holders, sorted by CompareNames
};
