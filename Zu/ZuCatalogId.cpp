/*
 * Builds catalog ids from a kind, a row version and up to three row ids, and compares and checks
 * them. The folder builders go through the general one with row version 0xFFFF; as comparison
 * skips the row version, such an id matches the same folder's id of whatever version.
 */
#include "Zu/ZuCatalogId.h"

#include "Lum/LumException.h"
#include "Lum/LumFormat.h"

namespace {
constexpr char rsZuInvalidCidType[] =
    "CID type \"%0:d\" is invalid for the current transaction context.";
// Kinds above this are never valid, whatever the set says (a kind read from damaged data).
constexpr int C_MaxCidType = 15;
}  // namespace

// Row ids beyond the third are ignored. For example, {7, 42} gives FolderId 7, MessageId 42 and
// OtherId 0.
TrZuCid BuildCid(TeZuCidType eCidType, uint16_t wRowVersion, std::span<const int32_t> aiRowId) {
  TrZuCid Cid;
  Cid.CidType = eCidType;
  Cid.RowVersion = wRowVersion;
  Cid.FolderId = aiRowId.size() > 0 ? aiRowId[0] : 0;
  Cid.MessageId = aiRowId.size() > 1 ? aiRowId[1] : 0;
  Cid.OtherId = aiRowId.size() > 2 ? aiRowId[2] : 0;
  return Cid;
}

TrZuCid BuildCid(TeZuCidType eCidType, uint16_t wRowVersion,
                 std::initializer_list<int32_t> aiRowId) {
  return BuildCid(eCidType, wRowVersion, std::span<const int32_t>(aiRowId.begin(), aiRowId.size()));
}

TrZuCid BuildFolderCid(int32_t iFolderId) { return BuildCid(zuFolderCid, 0xFFFF, {iFolderId}); }

TrZuCid BuildSystemFolderCid(TeZuFolderType eFolderType) {
  return BuildCid(zuFolderCid, 0xFFFF, {static_cast<int32_t>(eFolderType)});
}

bool CompareCids(const TrZuCid& Cid1, const TrZuCid& Cid2) {
  return Cid1.CidType == Cid2.CidType && Cid1.FolderId == Cid2.FolderId &&
         Cid1.MessageId == Cid2.MessageId && Cid1.OtherId == Cid2.OtherId;
}

void ValidateCid(const TrZuCid& Cid, const TteZuCidType& seCidType) {
  const int Kind = static_cast<int>(Cid.CidType);
  // The range test comes first, so a kind such as 200 is refused without asking the set.
  if (Kind <= C_MaxCidType && seCidType.Contains(Cid.CidType)) return;
  throw ELumError(Format(rsZuInvalidCidType, {Kind}));
}

void ValidateCidList(const TZuCidList& CidList, const TteZuCidType& seCidType) {
  for (size_t I = 0; I < CidList.Count(); ++I) {
    const PrZuCid Cid = CidList.Get(I);
    // An empty list passes.
    ValidateCid(Cid ? *Cid : TrZuCid{}, seCidType);
  }
}
