#include "ZuW/AppIndexUndoLog.h"

#include <algorithm>
#include <optional>
#include <span>
#include <filesystem>
#include <system_error>

#include "Lum/LumException.h"
#include "Zu/ZuGlobal.h"
#include "ZuS/Db/DbData.h"
#include "ZuS/Db/SQLiteTable.h"
#include "ZuW/AppIndexSlot.h"
#include "ZuW/AppIndexWord.h"
#include "ZuW/SeIndexDictionary.h"

namespace {

// One word's stream length before a run first appended to it.
struct TrUndoRecord {
  int32_t WordId = 0;
  int32_t Tier = 0;
  uint32_t Instance = 0;
  int32_t BytesUsed = 0;
  int32_t OverflowChars = 0;
  TrSeWordKey Key;
};

bool ReadWordRecord(TAppIndexQueueFile& File, int32_t WordId, TrUndoRecord& R) {
  int32_t V[8];
  for (int32_t& Value : V)
    if (!File.Read(Value)) return false;
  R.WordId = WordId;
  R.Tier = V[0];
  R.Instance = static_cast<uint32_t>(V[1]);
  R.BytesUsed = V[2];
  R.OverflowChars = V[3];
  for (size_t i = 0; i < 4; ++i) {
    const uint32_t Pair = static_cast<uint32_t>(V[4 + i]);
    R.Key.Word[2 * i] = static_cast<char16_t>(Pair & 0xFFFF);
    R.Key.Word[2 * i + 1] = static_cast<char16_t>(Pair >> 16);
  }
  return true;
}

// A document's rows before a run first changed them: the document row's columns after its id
// and the cross-reference row's record. A blob of length -1 is NULL.
struct TrUndoDocument {
  int32_t DocId = 0;
  int64_t Values[5] = {};
  std::optional<std::vector<uint8_t>> Blobs[3];
};

constexpr int32_t C_DocumentRecord = -1;
constexpr int32_t C_MaxBlobBytes = 1 << 24;

bool ReadInt64(TAppIndexQueueFile& File, int64_t& Value) {
  int32_t Low = 0, High = 0;
  if (!File.Read(Low) || !File.Read(High)) return false;
  Value = static_cast<int64_t>((uint64_t(uint32_t(High)) << 32) | uint32_t(Low));
  return true;
}

// False at the end of the file, or at a record that cannot be sound (bDamaged).
bool ReadDocumentRecord(TAppIndexQueueFile& File, int32_t HighDocId, TrUndoDocument& D,
                        bool& bDamaged) {
  if (!File.Read(D.DocId)) return false;
  for (int64_t& Value : D.Values)
    if (!ReadInt64(File, Value)) return false;
  if (D.DocId <= 0 || D.DocId > HighDocId) {
    bDamaged = true;
    return false;
  }
  for (auto& Blob : D.Blobs) {
    int32_t Length = 0;
    if (!File.Read(Length)) return false;
    if (Length < -1 || Length > C_MaxBlobBytes) {
      bDamaged = true;
      return false;
    }
    if (Length < 0) {
      Blob.reset();
      continue;
    }
    Blob.emplace(static_cast<size_t>(Length));
    for (int32_t At = 0; At < Length; At += 4) {
      int32_t Four = 0;
      if (!File.Read(Four)) return false;
      const uint32_t U = static_cast<uint32_t>(Four);
      for (int32_t i = 0; i < 4 && At + i < Length; ++i)
        (*Blob)[size_t(At + i)] = static_cast<uint8_t>(U >> (8 * i));
    }
  }
  return true;
}

TSQLiteArg BlobArg(const std::optional<std::vector<uint8_t>>& Blob) {
  if (!Blob) return TSQLiteArg(nullptr);
  return TSQLiteArg(std::span<const uint8_t>(Blob->data(), Blob->size()));
}

// Puts the document's rows back as they were.
void PutBack(const TrUndoDocument& D) {
  CatalogSqlDb->ExecSQL(
      "UPDATE \"KWD.dat\" SET KWD_MId = ?, KWD_AId = ?, KWD_IdCrc = ?, KWD_BCrc = ?, "
      "KWD_IsD = ?, FField = ?, VField = ? WHERE KWD_DId = ?",
      {D.Values[0], D.Values[1], D.Values[2], D.Values[3], D.Values[4], BlobArg(D.Blobs[0]),
       BlobArg(D.Blobs[1]), D.DocId});
  CatalogSqlDb->ExecSQL("UPDATE \"KWX.dat\" SET FField = ? WHERE KWX_DId = ?",
                        {BlobArg(D.Blobs[2]), D.DocId});
}

// A record this system cannot have written (a damaged file).
bool IsSound(const TrUndoRecord& R, int32_t HighWordId) {
  if (R.WordId <= 0 || R.WordId > HighWordId || R.Tier < seSlot1 || R.Tier > seSlot3) return false;
  const auto Tier = static_cast<TeSeSlotType>(R.Tier);
  if (R.Instance < C_SeSlotInstanceBase[Tier] || R.Instance > TAppIndexSlot::MaxInstance(Tier))
    return false;
  return R.BytesUsed >= 0 && R.BytesUsed < C_SeSlotDataSize[Tier] && R.OverflowChars >= 0 &&
         R.OverflowChars <= 74;
}

const char* const C_SlotTables[3] = {"\"KW1.dat\"", "\"KW2.dat\"", "\"KW3.dat\""};
const char* const C_SlotPrefixes[3] = {"KW1", "KW2", "KW3"};

// Cuts the word's stream back to the recorded length: the slots after the recorded one go
// (the recorded one too when it did not exist yet), the recorded one keeps its bytes up to the
// recorded use (the rest zeroed, as a slot that was never appended to), and the word's row
// names the recorded tier again.
void CutBack(TDbTables& Tables, const TrUndoRecord& R) {
  const auto Tier = static_cast<TeSeSlotType>(R.Tier);
  for (int Higher = R.Tier + 1; Higher <= seSlot3; ++Higher)
    CatalogSqlDb->ExecSQL(std::string("DELETE FROM ") + C_SlotTables[Higher] + " WHERE " +
                              C_SlotPrefixes[Higher] + "_WId = ?",
                          {R.WordId});
  const int64_t FirstGone = R.BytesUsed > 0 ? int64_t(R.Instance) + 1 : int64_t(R.Instance);
  CatalogSqlDb->ExecSQL(std::string("DELETE FROM ") + C_SlotTables[Tier] + " WHERE " +
                            C_SlotPrefixes[Tier] + "_WId = ? AND " + C_SlotPrefixes[Tier] +
                            "_Ins >= ?",
                        {R.WordId, FirstGone});
  if (R.BytesUsed > 0) {
    TDbDataIndexSlot Slot;
    Slot.WordId = R.WordId;
    Slot.Instance = R.Instance;
    Slot.SetSlotType(Tier);
    if (TAppIndexSlot::ReadAK2(Tables, Slot, dbLockWait) && Slot.Data.BytesUsed != R.BytesUsed) {
      std::fill(Slot.Data.Bytes.begin() + R.BytesUsed, Slot.Data.Bytes.begin() + Slot.DataSize(),
                uint8_t(0));
      Slot.Data.BytesUsed = static_cast<uint16_t>(R.BytesUsed);
      TAppIndexSlot::Update(Tables, Slot);
    }
  }
  TDbDataIndexWord Word;
  Word.BuildWordKeyForUpdate(R.Key, static_cast<uint8_t>(R.OverflowChars));
  if (TAppIndexWord::ReadPK(Tables, Word, dbLockWait) && Word.WordId == R.WordId &&
      Word.SlotType != Tier) {
    Word.SlotType = Tier;
    TAppIndexWord::Update(Tables, Word);
  }
}

}  // namespace

std::string TAppIndexUndoLog::FileName(const std::string& QueueFileName) {
  return (std::filesystem::path(QueueFileName).parent_path() / "IndexQ.undo").string();
}

TAppIndexUndoLog::TAppIndexUndoLog(const std::string& FileName, int32_t HighWordId,
                                   int32_t HighDocId)
    : FFile(FileName, true),
      FHighWordId(std::max(HighWordId, 0)),
      FHighDocId(std::max(HighDocId, 0)),
      FNoted(static_cast<size_t>(FHighWordId) + 1, false),
      FDocNoted(static_cast<size_t>(FHighDocId) + 1, false) {}

std::unique_ptr<TAppIndexUndoLog> TAppIndexUndoLog::Begin(const std::string& FileName,
                                                          int32_t HighWordId, int32_t HighDocId) {
  std::unique_ptr<TAppIndexUndoLog> Log(new TAppIndexUndoLog(FileName, HighWordId, HighDocId));
  Log->FFile.CutAt(0);
  Log->FFile.Sync();
  return Log;
}

std::unique_ptr<TAppIndexUndoLog> TAppIndexUndoLog::TakeBack(TDbTables& Tables,
                                                             const std::string& FileName,
                                                             int32_t HighWordId, int32_t HighDocId,
                                                             TrTakenBack& Done) {
  Done = {};
  std::unique_ptr<TAppIndexUndoLog> Log(new TAppIndexUndoLog(FileName, HighWordId, HighDocId));
  // The whole file is read and checked before anything is put back: a damaged record found
  // half-way would leave documents put back whose postings were not, or the reverse.
  uint64_t WholeIds = 0;  // where the last whole record ends
  auto Walk = [&](bool bApply) {
    Log->FFile.SeekStart();
    WholeIds = 0;
    std::fill(Log->FNoted.begin(), Log->FNoted.end(), false);
    std::fill(Log->FDocNoted.begin(), Log->FDocNoted.end(), false);
    for (;;) {
      int32_t Kind = 0;
      if (!Log->FFile.Read(Kind)) return;
      if (Kind == C_DocumentRecord) {
        TrUndoDocument D;
        if (!ReadDocumentRecord(Log->FFile, Log->FHighDocId, D, Done.bDamaged)) return;
        WholeIds = Log->FFile.IdsRead();
        if (Log->FDocNoted[static_cast<size_t>(D.DocId)]) continue;
        Log->FDocNoted[static_cast<size_t>(D.DocId)] = true;
        if (bApply) PutBack(D);
        continue;
      }
      TrUndoRecord R;
      if (!ReadWordRecord(Log->FFile, Kind, R)) return;
      if (!IsSound(R, Log->FHighWordId)) {
        Done.bDamaged = true;
        return;
      }
      WholeIds = Log->FFile.IdsRead();
      if (Log->FNoted[static_cast<size_t>(R.WordId)]) continue;
      Log->FNoted[static_cast<size_t>(R.WordId)] = true;
      if (bApply) {
        CutBack(Tables, R);
        ++Done.Words;
      }
    }
  };
  Walk(false);
  if (Done.bDamaged) {
    // Nothing is taken back: the stopped runs' documents stay (the run deletes them as it
    // indexes their messages anew), their postings with them. The file stays as it is and
    // this run writes no records, so every later run does the same.
    return nullptr;
  }
  Walk(true);
  // The words the stopped runs made, with their slots, and the documents they added.
  Done.Words += CatalogSqlDb->GetTableValue("SELECT COUNT(*) FROM \"KWA.dat\" WHERE KWA_WId > ?",
                                            {HighWordId}) +
                CatalogSqlDb->GetTableValue("SELECT COUNT(*) FROM \"KWB.dat\" WHERE KWB_WId > ?",
                                            {HighWordId});
  CatalogSqlDb->ExecSQL("DELETE FROM \"KWA.dat\" WHERE KWA_WId > ?", {HighWordId});
  CatalogSqlDb->ExecSQL("DELETE FROM \"KWB.dat\" WHERE KWB_WId > ?", {HighWordId});
  for (int Tier = seSlot1; Tier <= seSlot3; ++Tier)
    CatalogSqlDb->ExecSQL(std::string("DELETE FROM ") + C_SlotTables[Tier] + " WHERE " +
                              C_SlotPrefixes[Tier] + "_WId > ?",
                          {HighWordId});
  Done.Documents = CatalogSqlDb->GetTableValue(
      "SELECT COUNT(*) FROM \"KWD.dat\" WHERE KWD_DId > ?", {HighDocId});
  // Row by row (a condition), so that the searches' cache hears of each cross-reference.
  CatalogSqlDb->ExecSQL("DELETE FROM \"KWX.dat\" WHERE KWX_DId > ?", {HighDocId});
  CatalogSqlDb->ExecSQL("DELETE FROM \"KWD.dat\" WHERE KWD_DId > ?", {HighDocId});
  // A record cut by the stop goes, so that this run's follow whole ones.
  Log->FFile.CutAt(WholeIds);
  return Log;
}

void TAppIndexUndoLog::Note(const TrSeIndexNode& Node) {
  if (Node.WordId <= 0 || Node.WordId > FHighWordId) return;
  const size_t Index = static_cast<size_t>(Node.WordId);
  if (FNoted[Index]) return;
  FNoted[Index] = true;
  FFile.Write(Node.WordId);
  FFile.Write(static_cast<int32_t>(Node.SlotType));
  FFile.Write(static_cast<int32_t>(Node.SlotInstance));
  FFile.Write(static_cast<int32_t>(Node.SlotBytesUsed));
  FFile.Write(static_cast<int32_t>(Node.WordOverflowChars));
  for (size_t i = 0; i < 4; ++i)
    FFile.Write(static_cast<int32_t>(uint32_t(Node.WordKey.Word[2 * i]) |
                                     uint32_t(Node.WordKey.Word[2 * i + 1]) << 16));
  FDirty = true;
}

void TAppIndexUndoLog::NoteDocument(int32_t DocId) {
  if (DocId <= 0 || DocId > FHighDocId) return;
  const size_t Index = static_cast<size_t>(DocId);
  if (FDocNoted[Index]) return;
  TSQLiteTable Doc(*CatalogSqlDb,
                   "SELECT KWD_MId, KWD_AId, KWD_IdCrc, KWD_BCrc, KWD_IsD, FField, VField FROM "
                   "\"KWD.dat\" WHERE KWD_DId = ?",
                   {DocId});
  TSQLiteTable Xref(*CatalogSqlDb, "SELECT FField FROM \"KWX.dat\" WHERE KWX_DId = ?", {DocId});
  if (Doc.RowCount() == 0 || Xref.RowCount() == 0) return;
  FDocNoted[Index] = true;
  FFile.Write(C_DocumentRecord);
  FFile.Write(DocId);
  for (int i = 0; i < 5; ++i) {
    const uint64_t Value = static_cast<uint64_t>(Doc.FieldAsIntegerCore(i));
    FFile.Write(static_cast<int32_t>(static_cast<uint32_t>(Value)));
    FFile.Write(static_cast<int32_t>(static_cast<uint32_t>(Value >> 32)));
  }
  auto WriteBlob = [this](const TSQLiteTable& Table, int Column) {
    if (Table.FieldIsNull(Column)) {
      FFile.Write(-1);
      return;
    }
    int32_t Code = 0;
    const TSQLiteBlob* Blob = Table.FieldAsBlob(Column, Code);
    const size_t Length = Blob ? Blob->size() : 0;
    FFile.Write(static_cast<int32_t>(Length));
    for (size_t At = 0; At < Length; At += 4) {
      uint32_t Four = 0;
      for (size_t i = 0; i < 4 && At + i < Length; ++i) Four |= uint32_t((*Blob)[At + i]) << (8 * i);
      FFile.Write(static_cast<int32_t>(Four));
    }
  };
  WriteBlob(Doc, 5);
  WriteBlob(Doc, 6);
  WriteBlob(Xref, 0);
  FDirty = true;
}

void TAppIndexUndoLog::Sync() {
  if (!FDirty) return;
  FFile.Sync();
  FDirty = false;
}
