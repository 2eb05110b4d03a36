#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The Maildir store's picture of its files: one file, a folder's files packed into one list,
// and the index of unique names over every folder's list.
//
// A store of a million messages keeps every file name of the tree in memory for as long as it
// is open; as a string and a hash node per file that was about 160 bytes a message (half the
// peak memory of a first index at that size). The list and the index below hold about 45 with
// names of 30 bytes: the name, 4 bytes of its end, a bit, and 12 of the index.

// One file of a folder: its name, and whether it is in new/ (else cur/).
struct TPlatMaildirFile {
  std::string FileName;
  bool InNew = false;
  const char* Sub() const { return InNew ? "new" : "cur"; }
  // The unique name: the file name before ":".
  std::string_view Unique() const { return UniqueOf(FileName); }
  // The flag letters after ":2,".
  std::string_view Flags() const { return FlagsOf(FileName); }

  static std::string_view UniqueOf(std::string_view FileName) { return FileName.substr(0, FileName.find(':')); }
  static std::string_view FlagsOf(std::string_view FileName) {
    size_t Info = FileName.find(":2,");
    return Info == std::string_view::npos ? std::string_view() : FileName.substr(Info + 3);
  }
};

// A file of a TPlatMaildirFileList, read in place: valid while the list is.
struct TPlatMaildirFileRef {
  std::string_view FileName;
  bool InNew = false;
  const char* Sub() const { return InNew ? "new" : "cur"; }
  std::string_view Unique() const { return TPlatMaildirFile::UniqueOf(FileName); }
  std::string_view Flags() const { return TPlatMaildirFile::FlagsOf(FileName); }
  // An owning copy, for a caller that keeps the file past the list.
  TPlatMaildirFile ToFile() const { return {std::string(FileName), InNew}; }
};

// A folder's files in the order they were added (the store adds them in its listing order):
// every name in one block of bytes, each file the end of its name in the block and a bit for
// new/. Made once and then only read, so several threads may read one list at once.
class TPlatMaildirFileList {
 public:
  size_t size() const { return FEnds.size(); }
  bool empty() const { return FEnds.empty(); }
  TPlatMaildirFileRef operator[](size_t Index) const {
    const uint32_t Start = Index == 0 ? 0 : FEnds[Index - 1];
    return {std::string_view(FNames).substr(Start, FEnds[Index] - Start), FInNew[Index]};
  }
  TPlatMaildirFile File(size_t Index) const { return (*this)[Index].ToFile(); }
  std::string_view Unique(size_t Index) const { return (*this)[Index].Unique(); }

  // The block's offsets are 32 bits: a folder whose names come to 4 GB is refused (it would
  // hold a hundred million files).
  static constexpr size_t C_MaxNameBytes = UINT32_MAX;
  // False (nothing added) when the names would pass C_MaxNameBytes.
  bool Add(std::string_view FileName, bool InNew);
  void Reserve(size_t Files, size_t NameBytes);

 private:
  std::string FNames;
  std::vector<uint32_t> FEnds;
  std::vector<bool> FInNew;
};

// Unique name -> the folders holding it, each with the index of its first file of the name in
// that folder's list. Built over the lists of every folder at once; the files of one name in
// one list must be adjacent (the store's listing order sorts by the name). An open-addressing
// table of a 32-bit hash tag and a reference per name, about one and a half slots of 8 bytes a
// file: a node and a bucket per name was about 90 bytes. The index reads the names from the
// lists, so the lists must outlive it and stay as they were; build it again after any list
// changes. Read-only after Build, so several threads may read it at once.
class TPlatMaildirNameIndex {
 public:
  struct THolder {
    uint32_t Folder = 0;  // position of the folder's list in Build's lists
    uint32_t Index = 0;   // of the first file of the name in the list
  };

  void Build(std::vector<const TPlatMaildirFileList*> Lists);
  void Clear();
  // How many indexes this process built (tests: a build reads every file of the store).
  static uint64_t BuildCount();
  // The first folder holding Unique (in the order of Build's lists) and the others; false
  // when no folder holds it.
  bool Find(std::string_view Unique, THolder& First, std::span<const THolder>& More) const;
  size_t Names() const { return FNames; }

 private:
  struct TSlot {
    uint32_t Tag = 0;
    uint32_t Ref = C_Empty;  // a file's number over all lists, or C_Shared + the name's place in FShared
  };
  static constexpr uint32_t C_Empty = UINT32_MAX;
  static constexpr uint32_t C_Shared = 0x80000000u;
  THolder HolderOf(uint32_t Number) const;
  std::string_view NameOf(const TSlot& Slot) const;
  // The slot of Unique, or the empty slot where it would go.
  size_t Probe(std::string_view Unique, uint64_t Hash) const;

  std::vector<const TPlatMaildirFileList*> FLists;
  std::vector<uint32_t> FBases;  // the number of each list's first file, ascending
  std::vector<TSlot> FSlots;
  // Names held by several folders (few in any store): every holder, the first first.
  std::vector<std::vector<THolder>> FShared;
  size_t FNames = 0;
};
