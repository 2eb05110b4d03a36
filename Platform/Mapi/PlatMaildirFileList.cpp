#include "Platform/Mapi/PlatMaildirFileList.h"

#include <atomic>

#include <functional>
#include <stdexcept>

bool TPlatMaildirFileList::Add(std::string_view FileName, bool InNew) {
  if (FileName.size() > C_MaxNameBytes - FNames.size()) return false;
  FNames.append(FileName);
  FEnds.push_back(static_cast<uint32_t>(FNames.size()));
  FInNew.push_back(InNew);
  return true;
}

void TPlatMaildirFileList::Reserve(size_t Files, size_t NameBytes) {
  FNames.reserve(NameBytes);
  FEnds.reserve(Files);
  FInNew.reserve(Files);
}

namespace {
// A slot of the table from the hash's low half: the range's share of it, without a division.
size_t SlotOf(uint64_t Hash, size_t Slots) {
  return static_cast<size_t>((static_cast<uint64_t>(static_cast<uint32_t>(Hash)) * Slots) >> 32);
}
uint32_t TagOf(uint64_t Hash) { return static_cast<uint32_t>(Hash >> 32); }
}  // namespace

TPlatMaildirNameIndex::THolder TPlatMaildirNameIndex::HolderOf(uint32_t Number) const {
  // The last list whose first number is at or before Number: an empty list shares its first
  // number with the next, so the last of them is the one that holds the file.
  size_t Lo = 0, Hi = FBases.size();
  while (Hi - Lo > 1) {
    const size_t Mid = (Lo + Hi) / 2;
    if (FBases[Mid] <= Number) Lo = Mid;
    else Hi = Mid;
  }
  return {static_cast<uint32_t>(Lo), Number - FBases[Lo]};
}

std::string_view TPlatMaildirNameIndex::NameOf(const TSlot& Slot) const {
  const THolder H = Slot.Ref & C_Shared ? FShared[Slot.Ref & ~C_Shared].front() : HolderOf(Slot.Ref);
  return FLists[H.Folder]->Unique(H.Index);
}

size_t TPlatMaildirNameIndex::Probe(std::string_view Unique, uint64_t Hash) const {
  const uint32_t Tag = TagOf(Hash);
  size_t I = SlotOf(Hash, FSlots.size());
  // The table is never more than two thirds full, so an empty slot ends every walk.
  while (FSlots[I].Ref != C_Empty) {
    if (FSlots[I].Tag == Tag && NameOf(FSlots[I]) == Unique) return I;
    if (++I == FSlots.size()) I = 0;
  }
  return I;
}

void TPlatMaildirNameIndex::Clear() {
  FLists.clear();
  FBases.clear();
  std::vector<TSlot>().swap(FSlots);
  FShared.clear();
  FNames = 0;
}

namespace {
std::atomic<uint64_t> GNameIndexBuilds{0};
}  // namespace

uint64_t TPlatMaildirNameIndex::BuildCount() { return GNameIndexBuilds.load(); }

void TPlatMaildirNameIndex::Build(std::vector<const TPlatMaildirFileList*> Lists) {
  GNameIndexBuilds.fetch_add(1, std::memory_order_relaxed);
  Clear();
  FLists = std::move(Lists);
  size_t Files = 0;
  for (const TPlatMaildirFileList* L : FLists) {
    FBases.push_back(static_cast<uint32_t>(Files));
    Files += L->size();
    // The numbers share the reference with the shared-name bit (and its empty mark): two
    // billion files, 60 GB of names, are past what any store's listing can hold in memory.
    if (Files >= C_Shared) throw std::length_error("Too many files in the store to index their names");
  }
  FSlots.assign(Files + Files / 2 + 1, TSlot{});
  const std::hash<std::string_view> Hasher;
  for (uint32_t F = 0; F < FLists.size(); ++F) {
    const TPlatMaildirFileList& L = *FLists[F];
    std::string_view Previous;
    for (uint32_t I = 0; I < L.size(); ++I) {
      const std::string_view Unique = L.Unique(I);
      // A further file of the name in this folder (adjacent in its list): the folder is
      // already a holder, with its first file.
      if (I > 0 && Unique == Previous) continue;
      Previous = Unique;
      const uint64_t Hash = Hasher(Unique);
      TSlot& S = FSlots[Probe(Unique, Hash)];
      if (S.Ref == C_Empty) {
        S = {TagOf(Hash), FBases[F] + I};
        ++FNames;
      } else if (S.Ref & C_Shared) {
        FShared[S.Ref & ~C_Shared].push_back({F, I});
      } else {
        FShared.push_back({HolderOf(S.Ref), {F, I}});
        S.Ref = C_Shared | static_cast<uint32_t>(FShared.size() - 1);
      }
    }
  }
}

bool TPlatMaildirNameIndex::Find(std::string_view Unique, THolder& First, std::span<const THolder>& More) const {
  More = {};
  if (FSlots.empty()) return false;
  const TSlot& S = FSlots[Probe(Unique, std::hash<std::string_view>()(Unique))];
  if (S.Ref == C_Empty) return false;
  if (S.Ref & C_Shared) {
    const std::vector<THolder>& All = FShared[S.Ref & ~C_Shared];
    First = All.front();
    More = std::span<const THolder>(All).subspan(1);
  } else {
    First = HolderOf(S.Ref);
  }
  return true;
}
