#include "ZuW/SeDocList.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <vector>

#include "Lum/LumException.h"
#include "Lum/LumFormat.h"
#include "Lum/LumUnicode.h"
#include "Lum/LumUtf.h"
#include "Zu/ZuGlobal.h"
#include "ZuS/Db/DbData.h"
#include "ZuS/Db/SQLiteTable.h"
#include "ZuS/Tables/BtrRecBytes.h"
#include "ZuW/AppIndexSlot.h"
#include "ZuW/AppIndexWord.h"
#include "ZuW/BtrTableIndexSlot.h"
#include "ZuW/BtrTableIndexXref.h"

static_assert(alignof(TrSeDocNode) <= 8 && alignof(TrSeDocField) <= 8,
              "nodes and fields come from an arena aligned to 8 bytes");

namespace {

[[noreturn]] void AssertionFailure() { throw ELumException("Assertion failure"); }

constexpr size_t C_MaxTraceOperand = 1024;

// Buffers of one thread's searches, kept from word to word and search to search: fresh ones
// of a common word's size (hundreds of kilobytes) cost page faults each time, as glibc hands
// blocks that large back to the system when they are freed.
struct TrSearchBuffers {
  TSeByteBuffer Stream;
  std::vector<TrSeDocNode*> Nodes;
  std::vector<uint32_t> DocIds;
  std::vector<uint64_t> OnlyBits;  // DecodeWord's Only, a bit per document number; all clear
};

TrSearchBuffers& Buffers() {
  thread_local TrSearchBuffers Kept;
  return Kept;
}

// Arrays of document ids that lists held, kept for the next lists (of any thread) instead of
// going back to the heap, for the reason above. Never destroyed: a list may be cleared after
// the thread's or the program's other objects are gone.
struct TrSpareIdArrays {
  static constexpr size_t C_MaxArrays = 8;
  static constexpr size_t C_MaxIds = size_t(4) << 20;  // no array of more than 16 MB is kept
  std::mutex Lock;
  std::vector<std::vector<uint32_t>> Arrays;
};

TrSpareIdArrays& SpareIdArrays() {
  static TrSpareIdArrays* Spare = new TrSpareIdArrays;
  return *Spare;
}

std::vector<uint32_t> TakeIdArray() {
  TrSpareIdArrays& Spare = SpareIdArrays();
  std::lock_guard<std::mutex> Guard(Spare.Lock);
  if (Spare.Arrays.empty()) return {};
  std::vector<uint32_t> Array = std::move(Spare.Arrays.back());
  Spare.Arrays.pop_back();
  Array.clear();
  return Array;
}

void GiveIdArray(std::vector<uint32_t>& Array) {
  std::vector<uint32_t> Given;
  Given.swap(Array);
  if (Given.capacity() == 0 || Given.capacity() > TrSpareIdArrays::C_MaxIds) return;
  TrSpareIdArrays& Spare = SpareIdArrays();
  std::lock_guard<std::mutex> Guard(Spare.Lock);
  if (Spare.Arrays.size() < TrSpareIdArrays::C_MaxArrays) Spare.Arrays.push_back(std::move(Given));
}

// Appends to a posting stream. A stream starts in C_StreamStartBytes from the heap (a rare
// word's few kilobytes touch a page or two of it); a longer one moves once into whole huge pages
// (TSeByteBuffer), instead of growing page by page into fresh small pages. The thread keeps the
// buffer for its next words.
constexpr size_t C_StreamStartBytes = size_t(256) << 10;

void AppendBytes(TSeByteBuffer& Stream, const uint8_t* Begin, size_t Count) {
  if (Stream.size() + Count > Stream.capacity() && Stream.size() + Count <= C_StreamStartBytes)
    Stream.reserve(C_StreamStartBytes);
  Stream.append(Begin, Count);
}

// The field record of a list that keeps no positions: the word is in the field. Shared and
// never written (a union of two such fields is this record again).
uint32_t NoPositions[1] = {0};
const TrSeDocField C_InField{0, NoPositions};

// Whether some position a of List and b of Source differ by less than Distance. The source is
// scanned from its first position for each a, only while its positions are at most a + Distance.
bool FieldsNear(const TrSeDocField& List, const TrSeDocField& Source, int32_t Distance) {
  const int64_t D = Distance;
  for (uint32_t i = 0; i < List.PositionCount; ++i) {
    const int64_t a = List.Positions[i];
    for (uint32_t j = 0; j < Source.PositionCount; ++j) {
      const int64_t b = Source.Positions[j];
      if (b > a + D) break;
      if ((a > b ? a - b : b - a) < D) return true;
    }
  }
  return false;
}

// Whether the source has a position exactly Distance after one of the list's: one merge walk.
bool FieldPreceeds(const TrSeDocField& List, const TrSeDocField& Source, int32_t Distance) {
  uint32_t j = 0;
  for (uint32_t i = 0; i < List.PositionCount; ++i) {
    const int64_t Wanted = int64_t(List.Positions[i]) + Distance;
    while (j < Source.PositionCount && int64_t(Source.Positions[j]) < Wanted) ++j;
    if (j == Source.PositionCount) return false;
    if (int64_t(Source.Positions[j]) == Wanted) return true;
  }
  return false;
}

// The slot table of a tier when its slots can be read with one statement (the SQL form, no SQL
// trace); nullptr for the table's own reads.
TBtrTableIndexSlot* DirectSlotTable(TDbTables& Tables, TeSeSlotType Tier) {
  auto* Table = dynamic_cast<TBtrTableIndexSlot*>(TAppIndexSlot::GetSlotTable(Tables, Tier));
  if (!Table || !Table->FIsSqlEnabled || Table->FIsSqlLogging || !CatalogSqlDb) return nullptr;
  return Table;
}

// Appends the used bytes of the word's slots of one tier, at consecutive instances from the
// tier's first, to Stream: what reading them one by one by word and instance gives (a
// missing instance, a row without its fixed part or one of another word ends the tier), in
// one statement stepped along the word's key instead of one look-up per slot. A word of
// 50,000 documents has hundreds of slots.
void AppendSlotsDirect(TBtrTableIndexSlot& Table, int32_t WordId, TSeByteBuffer& Stream) {
  const TeSeSlotType Tier = Table.Tier();
  // The key columns are named after the table's file: "KW3.dat" has KW3_WId and KW3_Ins.
  const std::string& Name = Table.FTable;
  const std::string P = Name.substr(1, Name.find('.') - 1);
  const std::string Sql = "SELECT " + P + "_Ins, FField FROM " + Name + " WHERE " + P +
                          "_WId = ?1 AND " + P + "_Ins >= ?2 ORDER BY " + P + "_Ins, " + P +
                          "_SId";
  TSQLiteLockGuard Lock;
  TSQLiteDatabase& Db = *CatalogSqlDb;
  sqlite3_stmt* Stmt = nullptr;
  if (sqlite3_prepare_v2(Db.DB(), Sql.c_str(), int(Sql.size()), &Stmt, nullptr) != SQLITE_OK) {
    sqlite3_finalize(Stmt);
    Db.RaiseError("Failed to prepare SQL statement", Sql);
  }
  std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> Owner(Stmt, sqlite3_finalize);
  const uint32_t First = C_SeSlotInstanceBase[Tier];
  sqlite3_bind_int64(Stmt, 1, WordId);
  sqlite3_bind_int64(Stmt, 2, First);
  std::vector<uint8_t> Record(size_t(TBtrTableIndexSlot::RecordLength(Tier)));
  TDbDataIndexSlot Slot;
  int64_t Expected = First;
  for (;;) {
    const int Code = sqlite3_step(Stmt);
    if (Code == SQLITE_DONE) break;
    if (Code != SQLITE_ROW) Db.RaiseError("Failed to read SQL statement", Sql);
    const int64_t Instance = sqlite3_column_int64(Stmt, 0);
    if (Instance < Expected) continue;  // a second row of an instance: the first one counts
    if (Instance != Expected || sqlite3_column_type(Stmt, 1) == SQLITE_NULL) break;
    // As the table's own read: a short fixed part is padded with zeros, a long one cut.
    const size_t Size = size_t(std::max(sqlite3_column_bytes(Stmt, 1), 0));
    const void* Blob = sqlite3_column_blob(Stmt, 1);
    std::fill(Record.begin(), Record.end(), uint8_t(0));
    if (Blob) std::memcpy(Record.data(), Blob, std::min(Size, Record.size()));
    if (TBtrRecBytes::GetI32(Record.data() + 4) != WordId) break;
    Table.BuildFixedData(Record.data(), Slot);
    const uint16_t Used = std::min(Slot.Data.BytesUsed, Slot.DataSize());
    AppendBytes(Stream, Slot.Data.Bytes.data(), Used);
    if (Instance == 0xFFFFFFFF) break;
    ++Expected;
  }
}

}  // namespace

TSeDocList::TSeDocList(TSeSearchDebug* SearchDebug, uint32_t HashSize)
    : FSearchDebug(SearchDebug),
      FHashTable(HashCardinal, HashSize, sizeof(uint32_t), offsetof(TrSeDocNode, DocId), true),
      FMemoryManager(std::make_unique<TSeArena>()) {}

TSeDocList::~TSeDocList() { Clear(); }

void TSeDocList::Clear() {
  GiveIdArray(FDocIds);
  FHoldsDocIds = false;
  FHashTable.Clear();
  FMemoryManager->Clear();
  FCount = 0;
  FIsInverted = false;
  FLogic.clear();
  FIsDirty = false;
}

// ---- Reading the index -------------------------------------------------------------------------

int32_t TSeDocList::ReadWord(TDbTables& Tables, const std::u16string& Word) {
  TSeByteBuffer& Stream = Buffers().Stream;
  if (!ReadWordStream(Tables, Word, Stream)) return 0;
  const int32_t Result = DecodeWord(&Tables, Stream.data(), uint32_t(Stream.size()));
  TraceWord(Word);
  return Result;
}

bool TSeDocList::ReadWordStream(TDbTables& Tables, const std::u16string& Word,
                                TSeByteBuffer& Stream) {
  Stream.clear();
  // The index keeps no word longer than its limit; the key builder would cut such a word and
  // find a shorter one.
  if (Word.empty() || Word.size() > size_t(C_SeMaxWordChars)) return false;
  TDbDataIndexWord Row;
  Row.BuildWordKeyFull(Word.data(), static_cast<int>(Word.size()));
  if (!TAppIndexWord::ReadPK(Tables, Row, dbNoLock)) return false;

  // The stream grows as MakeRoom says: a common word's is not copied from doubling to doubling
  // into fresh memory (a page fault per page in a new process).
  const uint8_t Inline = std::min<uint8_t>(Row.BytesUsed, uint8_t(Row.Bytes.Bytes.size()));
  AppendBytes(Stream, Row.Bytes.Bytes.data(), Inline);
  for (TeSeSlotType Tier : {seSlot1, seSlot2, seSlot3}) {
    if (TBtrTableIndexSlot* Direct = DirectSlotTable(Tables, Tier)) {
      AppendSlotsDirect(*Direct, Row.WordId, Stream);
      continue;
    }
    TDbDataIndexSlot Slot;
    Slot.SetSlotType(Tier);
    for (uint32_t Instance = C_SeSlotInstanceBase[Tier];; ++Instance) {
      Slot.WordId = Row.WordId;
      Slot.Instance = Instance;
      if (!TAppIndexSlot::ReadAK2(Tables, Slot, dbNoLock)) break;
      const uint16_t Used = std::min(Slot.Data.BytesUsed, Slot.DataSize());
      AppendBytes(Stream, Slot.Data.Bytes.data(), Used);
      if (Instance == 0xFFFFFFFFu) break;
    }
  }
  return true;
}

int32_t TSeDocList::DecodeWord(TDbTables* Tables, const uint8_t* Bytes, uint32_t Length,
                               const std::vector<uint32_t>* Only) {
  Materialize();
  int32_t Result = 0;
  uint64_t DocId = 0;
  TrSeDocNode* Node = nullptr;
  int Field = 0;
  uint64_t Position = 0;
  // The positions of the current field (at most C_MaxPositions).
  std::unique_ptr<uint32_t[]> Collected(new uint32_t[C_MaxPositions]);
  uint32_t CollectedCount = 0;
  const bool bTrace = FSearchDebug && FSearchDebug->DebugFlags.Contains(seDebugWordDecoding);
  const bool bWasEmpty = FCount == 0;
  uint64_t HighestNew = 0;

  auto CloseField = [&] {
    // A field above the six indexed ones does not occur in streams this system writes: its
    // positions are damage and are not kept.
    if (Node && Field < int(C_SeFieldCount)) {
      if (CollectedCount > 0)
        Node->Fields[Field] = FKeepPositions ? NewField(Collected.get(), CollectedCount)
                                             : const_cast<TrSeDocField*>(&C_InField);
      else if (Field != seFieldBody)
        Node->Fields[Field] = nullptr;  // the delete marker: the word left this field
    }
    CollectedCount = 0;
  };
  // Only as a bit per document number (the thread's, cleared again on the way out): a test
  // per document of the stream, in whatever order the stream names them. Numbers past what a
  // catalog holds (damage) are searched for instead of taking megabytes of bits.
  constexpr uint32_t C_MaxBitsDocId = uint32_t(1) << 24;
  const bool bBits = Only && (Only->empty() || Only->back() < C_MaxBitsDocId);
  std::vector<uint64_t>& OnlyBits = Buffers().OnlyBits;
  struct TClearBits {
    std::vector<uint64_t>& Bits;
    const std::vector<uint32_t>* Ids;
    ~TClearBits() {
      if (Ids)
        for (uint32_t Id : *Ids) Bits[Id >> 6] = 0;
    }
  } ClearBits{OnlyBits, bBits ? Only : nullptr};
  if (bBits) {
    if (!Only->empty() && OnlyBits.size() <= Only->back() >> 6)
      OnlyBits.resize((Only->back() >> 6) + 1, 0);
    for (uint32_t Id : *Only) OnlyBits[Id >> 6] |= uint64_t(1) << (Id & 63);
  }
  auto InOnly = [&](uint32_t Id) {
    if (!bBits) return std::binary_search(Only->begin(), Only->end(), Id);
    return (Id >> 6) < OnlyBits.size() && (OnlyBits[Id >> 6] >> (Id & 63) & 1);
  };
  auto OpenDocument = [&](uint64_t NewDocId) {
    if (NewDocId > 0xFFFFFFFFu) throw ELumError("Damaged posting stream: document id overflow");
    if (bTrace && Node) WriteDecodingTrace(Tables, Node);
    DocId = NewDocId;
    Field = seFieldBody;
    Position = 0;
    // Streams list documents in ascending order: into a list that was empty, a document above
    // every one met so far is new without a look-up.
    if (Only && !InOnly(uint32_t(DocId))) {
      Node = nullptr;
      return;
    }
    const bool bSurelyNew = bWasEmpty && (Result == 0 || DocId > HighestNew);
    Node = bSurelyNew ? nullptr : FindNode(uint32_t(DocId));
    if (!Node) {
      Node = bSurelyNew ? CreateNewNode(uint32_t(DocId)) : CreateNode(uint32_t(DocId));
      HighestNew = std::max(HighestNew, DocId);
      ++Result;
    }
  };
  auto AddPosition = [&](uint32_t Delta) {
    Position += Delta;
    if (Position > 0xFFFFFFFFu) throw ELumError("Damaged posting stream: position overflow");
    if (CollectedCount < C_MaxPositions) Collected[CollectedCount++] = uint32_t(Position);
  };

  // A document takes at least three bytes of the stream (its item and a position), most take
  // four or more: the table takes about its final size before the first node.
  const uint32_t Expected =
      Only ? std::min<uint32_t>(Length / 4, uint32_t(Only->size())) : Length / 4;
  FHashTable.Reserve(uint32_t(FCount) + Expected);
  // Megabytes of nodes (a common word's, with positions) take huge pages from the start.
  FMemoryManager->ExpectBytes(size_t(Expected) * sizeof(TrSeDocNode));
  uint32_t i = 0;
  while (i < Length) {
    const uint8_t Code = Bytes[i];
    // The bytes an item needs beyond its code byte; an item cut off by the end is not read.
    const uint32_t Extra = Code < 0x10 ? 1 : Code < 0x20 ? 2 : Code < 0x30 ? 3 : Code < 0x40 ? 0
                         : Code < 0x60 ? 1 : Code < 0x80 ? 2 : 0;
    if (Length - i - 1 < Extra) break;
    const uint8_t* b = Bytes + i + 1;
    i += 1 + Extra;
    if (Code < 0x10) {
      CloseField();
      OpenDocument(DocId + ((uint32_t(Code & 0x0F) << 8) | b[0]));
    } else if (Code < 0x20) {
      CloseField();
      OpenDocument((uint32_t(Code & 0x0F) << 16) | (uint32_t(b[0]) << 8) | b[1]);
    } else if (Code < 0x30) {
      CloseField();
      OpenDocument((uint32_t(Code & 0x0F) << 24) | (uint32_t(b[0]) << 16) | (uint32_t(b[1]) << 8) |
                   b[2]);
    } else if (Code < 0x40) {
      CloseField();
      Field = Code & 0x0F;
      Position = 0;
    } else if (Code < 0x60) {
      AddPosition((uint32_t(Code & 0x1F) << 8) | b[0]);
    } else if (Code < 0x80) {
      AddPosition((uint32_t(Code & 0x1F) << 16) | (uint32_t(b[0]) << 8) | b[1]);
    } else {
      AddPosition(Code & 0x7F);
    }
  }
  CloseField();
  if (bTrace && Node) WriteDecodingTrace(Tables, Node);
  return Result;
}

namespace {

// Walks the items of a posting stream as DecodeWord does and hands each occurrence of a
// document to OnDocument(DocId, Touched, Value): the fields the occurrence names that
// DecodeWord sets or clears (a field with positions is set, an empty one other than the body
// cleared: the delete marker), and those of them that it sets, one bit per field. Stops when
// OnDocument answers false (then false). Damage raises what DecodeWord raises.
template <class TfOnDocument>
bool WalkStreamDocuments(const uint8_t* Bytes, uint32_t Length, TfOnDocument&& OnDocument) {
  uint64_t DocId = 0;
  uint64_t Position = 0;
  int Field = 0;
  bool bOpen = false;
  bool bHasPositions = false;
  uint32_t Touched = 0, Value = 0;
  auto CloseField = [&] {
    if (bOpen && Field < int(C_SeFieldCount)) {
      const uint32_t Bit = uint32_t(1) << Field;
      if (bHasPositions) {
        Touched |= Bit;
        Value |= Bit;
      } else if (Field != seFieldBody) {
        Touched |= Bit;
        Value &= ~Bit;
      }
    }
    bHasPositions = false;
  };
  auto OpenDocument = [&](uint64_t NewDocId) {
    if (NewDocId > 0xFFFFFFFFu) throw ELumError("Damaged posting stream: document id overflow");
    if (bOpen && !OnDocument(uint32_t(DocId), Touched, Value)) return false;
    bOpen = true;
    DocId = NewDocId;
    Field = seFieldBody;
    Position = 0;
    Touched = Value = 0;
    return true;
  };
  auto AddPosition = [&](uint32_t Delta) {
    Position += Delta;
    if (Position > 0xFFFFFFFFu) throw ELumError("Damaged posting stream: position overflow");
    bHasPositions = true;
  };
  uint32_t i = 0;
  while (i < Length) {
    const uint8_t Code = Bytes[i];
    const uint32_t Extra = Code < 0x10 ? 1 : Code < 0x20 ? 2 : Code < 0x30 ? 3 : Code < 0x40 ? 0
                         : Code < 0x60 ? 1 : Code < 0x80 ? 2 : 0;
    if (Length - i - 1 < Extra) break;
    const uint8_t* b = Bytes + i + 1;
    i += 1 + Extra;
    if (Code < 0x40) CloseField();
    if (Code < 0x10) {
      if (!OpenDocument(DocId + ((uint32_t(Code & 0x0F) << 8) | b[0]))) return false;
    } else if (Code < 0x20) {
      if (!OpenDocument((uint32_t(Code & 0x0F) << 16) | (uint32_t(b[0]) << 8) | b[1]))
        return false;
    } else if (Code < 0x30) {
      if (!OpenDocument((uint32_t(Code & 0x0F) << 24) | (uint32_t(b[0]) << 16) |
                        (uint32_t(b[1]) << 8) | b[2]))
        return false;
    } else if (Code < 0x40) {
      Field = Code & 0x0F;
      Position = 0;
    } else if (Code < 0x60) {
      AddPosition((uint32_t(Code & 0x1F) << 8) | b[0]);
    } else if (Code < 0x80) {
      AddPosition((uint32_t(Code & 0x1F) << 16) | (uint32_t(b[0]) << 8) | b[1]);
    } else {
      AddPosition(Code & 0x7F);
    }
  }
  CloseField();
  return !bOpen || OnDocument(uint32_t(DocId), Touched, Value);
}

}  // namespace

void TSeDocList::StreamDocIds(const uint8_t* Bytes, uint32_t Length, const TteSeFields& Fields,
                              TrStreamDocs& Out) {
  uint32_t Wanted = 0;
  for (size_t f = 0; f < C_SeFieldCount; ++f)
    if (Fields.Contains(TeSeField(f))) Wanted |= uint32_t(1) << f;
  const bool bCut = !Fields.Empty();
  std::vector<uint32_t>& DocIds = Out.DocIds;
  // The array may have gone to a list (TakeDocIds): a spare one has room already.
  if (DocIds.capacity() == 0) DocIds = TakeIdArray();
  DocIds.clear();
  // A document takes two bytes of the stream at least: room for all at once, not grown and
  // copied on the way (pages of the room past those asked for below and not written are never
  // touched).
  const uint32_t* Before = DocIds.data();
  DocIds.reserve(Length / 2 + 1);
  Out.Count = 0;
  // A new room is fresh memory: the pages the ids will likely fill (a document takes four bytes
  // of the stream or more, most of them more; a common word's ids fill about fifty pages) are
  // asked for at once. A room kept from before has its pages.
  if (DocIds.data() != Before) SePrefault(DocIds.data(), Length / 4 * sizeof(uint32_t));
  // Documents in ascending order, each once (what the indexer writes): each occurrence is a
  // document of its own, found in the fields it sets.
  uint32_t Last = 0;
  const bool bAscending = WalkStreamDocuments(Bytes, Length, [&](uint32_t DocId, uint32_t,
                                                                  uint32_t Value) {
    if (Out.Count > 0 && DocId <= Last) return false;
    Last = DocId;
    ++Out.Count;
    if (!bCut || (Value & Wanted)) DocIds.push_back(DocId);
    return true;
  });
  if (bAscending) return;
  // A stream added to by later runs names a document again, or an earlier one: its
  // occurrences act on one node in stream order.
  DocIds.clear();
  Out.Count = 0;
  std::vector<uint64_t>& Occurrences = Out.Occurrences;
  Occurrences.clear();
  WalkStreamDocuments(Bytes, Length, [&](uint32_t DocId, uint32_t Touched, uint32_t Value) {
    Occurrences.push_back(uint64_t(DocId) << 32 | Touched << 8 | Value);
    return true;
  });
  std::stable_sort(Occurrences.begin(), Occurrences.end(),
                   [](uint64_t A, uint64_t B) { return (A >> 32) < (B >> 32); });
  for (size_t k = 0; k < Occurrences.size();) {
    const uint32_t Id = uint32_t(Occurrences[k] >> 32);
    uint32_t Present = 0;
    for (; k < Occurrences.size() && uint32_t(Occurrences[k] >> 32) == Id; ++k) {
      const uint32_t Touched = uint32_t(Occurrences[k] >> 8) & 0x3F;
      Present = (Present & ~Touched) | (uint32_t(Occurrences[k]) & 0x3F);
    }
    ++Out.Count;
    if (!bCut || (Present & Wanted)) DocIds.push_back(Id);
  }
}

void TSeDocList::WriteDecodingTrace(TDbTables* Tables, const TrSeDocNode* Node) {
  int32_t MessageId = 0;
  if (Tables && Tables->IndexXref) {
    TDbDataIndexXref Xref;
    Xref.DocId = int32_t(Node->DocId);
    TSQLiteTable Cursor;
    Tables->IndexXref->Read2(Xref, dbIndexXrefPrimaryKey, dbReadEqual, dbNoLock, dbReadSqlPK,
                             Cursor);
    if (Tables->IndexXref->FRawResult == 0) MessageId = Xref.MessageId;
  }
  std::string Line = Format("\r\nMsg %d, Doc %d", {int64_t(MessageId), int64_t(Node->DocId)});
  for (size_t f = 0; f < C_SeFieldCount; ++f) {
    const TrSeDocField* F = Node->Fields[f];
    if (!F) continue;
    Line += Format(", F%d=%d", {int64_t(f), int64_t(F->Positions[0])});
    for (uint32_t p = 1; p < F->PositionCount; ++p) Line += Format(".%d", {int64_t(F->Positions[p])});
  }
  FSearchDebug->Write(Line);
}

// ---- Nodes -------------------------------------------------------------------------------------

TrSeDocNode* TSeDocList::FindNode(uint32_t DocId) {
  if (FHoldsDocIds) Materialize();
  return static_cast<TrSeDocNode*>(FHashTable.Vazo(&DocId));
}

TrSeDocNode* TSeDocList::FirstNode() {
  if (FHoldsDocIds) Materialize();
  return static_cast<TrSeDocNode*>(FHashTable.First());
}

TrSeDocNode* TSeDocList::NextNode() { return static_cast<TrSeDocNode*>(FHashTable.Next()); }

TrSeDocNode* TSeDocList::CreateNode(uint32_t DocId) {
  if (FHoldsDocIds) Materialize();
  auto* Node = static_cast<TrSeDocNode*>(FMemoryManager->AllocMem(sizeof(TrSeDocNode)));
  Node->DocId = DocId;
  if (!FHashTable.Add(Node)) AssertionFailure();
  ++FCount;
  return Node;
}

TrSeDocNode* TSeDocList::CreateNewNode(uint32_t DocId) {
  if (FHoldsDocIds) Materialize();
  auto* Node = static_cast<TrSeDocNode*>(FMemoryManager->AllocMem(sizeof(TrSeDocNode)));
  Node->DocId = DocId;
  FHashTable.AddNew(Node);
  ++FCount;
  return Node;
}

TrSeDocField* TSeDocList::AllocField(uint32_t Count) {
  // The record and its positions in one piece of the arena: one allocation per field.
  auto* Field = static_cast<TrSeDocField*>(
      FMemoryManager->GetMem(uint32_t(sizeof(TrSeDocField) + Count * sizeof(uint32_t))));
  Field->PositionCount = Count;
  Field->Positions = reinterpret_cast<uint32_t*>(Field + 1);
  return Field;
}

TrSeDocField* TSeDocList::NewField(const uint32_t* Positions, uint32_t Count) {
  if (Count == 0) return const_cast<TrSeDocField*>(&C_InField);
  TrSeDocField* Field = AllocField(Count);
  std::memcpy(Field->Positions, Positions, Count * sizeof(uint32_t));
  return Field;
}

TrSeDocNode* TSeDocList::CreateAndCopyNode(const TrSeDocNode* Other) {
  TrSeDocNode* Node = CreateNode(Other->DocId);
  for (size_t f = 0; f < C_SeFieldCount; ++f)
    if (const TrSeDocField* F = Other->Fields[f]) Node->Fields[f] = NewField(F->Positions, F->PositionCount);
  return Node;
}

void TSeDocList::MergeNode(TrSeDocNode* This, const TrSeDocNode* That) {
  for (size_t f = 0; f < C_SeFieldCount; ++f) {
    const TrSeDocField* B = That->Fields[f];
    if (!B) continue;
    const TrSeDocField* A = This->Fields[f];
    if (!A) {
      This->Fields[f] = NewField(B->Positions, B->PositionCount);
      continue;
    }
    if (A->PositionCount + B->PositionCount == 0) continue;  // in the field, no positions kept
    // The union straight into the arena, sized for both (positions in both are kept once, so
    // the record may end up shorter than its room).
    TrSeDocField* Union = AllocField(A->PositionCount + B->PositionCount);
    const uint32_t* End =
        std::set_union(A->Positions, A->Positions + A->PositionCount, B->Positions,
                       B->Positions + B->PositionCount, Union->Positions);
    Union->PositionCount = uint32_t(End - Union->Positions);
    This->Fields[f] = Union;
  }
}

void TSeDocList::DeleteNode(TrSeDocNode* Node) {
  if (FHoldsDocIds) Materialize();
  if (!FHashTable.Delete(&Node->DocId)) AssertionFailure();
  --FCount;
}

// ---- Node-level operations ---------------------------------------------------------------------

void TSeDocList::UniteNodes(TSeDocList& Source) {
  for (TrSeDocNode* N = Source.FirstNode(); N; N = Source.NextNode()) {
    if (TrSeDocNode* Mine = FindNode(N->DocId)) MergeNode(Mine, N);
    else CreateAndCopyNode(N);
  }
}

void TSeDocList::KeepNodesIn(TSeDocList& Source) {
  if (KeepingBySource(Source)) {
    std::vector<TrSeDocNode*>& Kept = Buffers().Nodes;
    Kept.clear();
    for (TrSeDocNode* S = Source.FirstNode(); S; S = Source.NextNode())
      if (TrSeDocNode* N = FindNode(S->DocId)) Kept.push_back(N);
    KeepOnly(Kept);
    return;
  }
  for (TrSeDocNode* N = FirstNode(); N; N = NextNode())
    if (!Source.FindNode(N->DocId)) DeleteNode(N);
}

bool TSeDocList::KeepingBySource(const TSeDocList& Source) const {
  return !FHashTable.FWalking && Source.FCount < FCount;
}

void TSeDocList::KeepOnly(const std::vector<TrSeDocNode*>& Kept) {
  FHashTable.Clear();
  FCount = 0;
  // The nodes were this list's, each once: none can meet an equal key.
  for (TrSeDocNode* N : Kept) {
    FHashTable.AddNew(N);
    ++FCount;
  }
}

void TSeDocList::RemoveNodesIn(TSeDocList& Source) {
  for (TrSeDocNode* N = FirstNode(); N; N = NextNode())
    if (Source.FindNode(N->DocId)) DeleteNode(N);
}

void TSeDocList::ReplaceBySourceNodesNotIn(TSeDocList& Source) {
  if (Source.FIsScratch && &Source != this && !FHashTable.FWalking && !Source.FHashTable.FWalking) {
    // The source is read by nobody after this: its nodes that this list lacks become the list
    // as they are (no node is copied), and the source is left cleared.
    for (TrSeDocNode* N = Source.FirstNode(); N; N = Source.NextNode())
      if (FindNode(N->DocId)) Source.DeleteNode(N);
    FHashTable.Swap(Source.FHashTable);
    FMemoryManager.swap(Source.FMemoryManager);
    FCount = Source.FCount;
    Source.Clear();
    return;
  }
  std::vector<TrSeDocNode*> Noted;
  Noted.reserve(size_t(FCount));
  for (TrSeDocNode* N = FirstNode(); N; N = NextNode()) Noted.push_back(N);
  for (TrSeDocNode* N = Source.FirstNode(); N; N = Source.NextNode())
    if (!FindNode(N->DocId)) CreateAndCopyNode(N);
  for (TrSeDocNode* N : Noted) DeleteNode(N);
}

void TSeDocList::TakeDocuments(TSeDocList& Source) {
  TraceLogic("add", Source.FLogic);
  if (Source.FIsScratch && FCount == 0 && &Source != this) {
    // One word's documents become the list as they are: no node is copied.
    FHashTable.Swap(Source.FHashTable);
    FMemoryManager.swap(Source.FMemoryManager);
    FCount = Source.FCount;
    FIsInverted = Source.FIsInverted;
    Source.Clear();
  } else {
    UniteNodes(Source);
    FIsInverted = Source.FIsInverted;
  }
  FIsDirty = true;
}

void TSeDocList::KeepNodesWhere(TSeDocList& Source,
                                bool (*FieldMatches)(const TrSeDocField&, const TrSeDocField&,
                                                     int32_t),
                                int32_t Distance) {
  auto Matches = [&](const TrSeDocNode* N, const TrSeDocNode* S) {
    for (size_t f = 0; S && f < C_SeFieldCount; ++f)
      if (N->Fields[f] && S->Fields[f] && FieldMatches(*N->Fields[f], *S->Fields[f], Distance))
        return true;
    return false;
  };
  if (KeepingBySource(Source)) {
    std::vector<TrSeDocNode*> Kept;
    for (TrSeDocNode* S = Source.FirstNode(); S; S = Source.NextNode()) {
      TrSeDocNode* N = FindNode(S->DocId);
      if (N && Matches(N, S)) Kept.push_back(N);
    }
    KeepOnly(Kept);
    return;
  }
  for (TrSeDocNode* N = FirstNode(); N; N = NextNode())
    if (!Matches(N, Source.FindNode(N->DocId))) DeleteNode(N);
}

// ---- Set operations ----------------------------------------------------------------------------

void TSeDocList::AddDocuments(TSeDocList& Source) {
  Materialize();
  Source.Materialize();
  if (!FIsDirty) {
    TakeDocuments(Source);
    return;
  }
  TraceLogic("add", Source.FLogic);
  if (!FIsInverted && !Source.FIsInverted) {
    UniteNodes(Source);
  } else if (FIsInverted && Source.FIsInverted) {
    KeepNodesIn(Source);  // not-X or not-Y is not-(X and Y)
  } else if (FIsInverted) {
    RemoveNodesIn(Source);  // not-X or Y is not-(X minus Y)
  } else {
    ReplaceBySourceNodesNotIn(Source);  // X or not-Y is not-(Y minus X)
    FIsInverted = true;
  }
}

void TSeDocList::IntersectDocuments(TSeDocList& Source) {
  Materialize();
  Source.Materialize();
  if (!FIsDirty) {
    TakeDocuments(Source);
    return;
  }
  if (FIsInverted != Source.FIsInverted) {
    SubtractDocuments(Source);
    return;
  }
  TraceLogic("intersect", Source.FLogic);
  if (FIsInverted) UniteNodes(Source);  // not-X and not-Y is not-(X or Y)
  else KeepNodesIn(Source);
}

void TSeDocList::InvertDocuments() {
  TraceLogic("invert", std::u16string());
  FIsInverted = !FIsInverted;
}

void TSeDocList::SubtractDocuments(TSeDocList& Source) {
  Materialize();
  Source.Materialize();
  if (!FIsDirty) {
    TakeDocuments(Source);
    InvertDocuments();
    return;
  }
  if (FIsInverted == Source.FIsInverted) {
    // Two plain lists unite; two inverted lists give not-(X or Y), the and of both.
    TraceLogic("add", Source.FLogic);
    UniteNodes(Source);
  } else if (FIsInverted) {
    TraceLogic("rsubtract", Source.FLogic);
    ReplaceBySourceNodesNotIn(Source);
    FIsInverted = false;
  } else {
    TraceLogic("subtract", Source.FLogic);
    RemoveNodesIn(Source);
  }
}

void TSeDocList::NearDocuments(TSeDocList& Source, int32_t Distance) {
  Materialize();
  Source.Materialize();
  if (!FIsDirty) {
    TakeDocuments(Source);
    return;
  }
  TraceLogic(Format("near.%d", {int64_t(Distance)}), Source.FLogic);
  KeepNodesWhere(Source, FieldsNear, Distance);
}

void TSeDocList::PreceedsDocuments(TSeDocList& Source, int32_t Distance) {
  Materialize();
  Source.Materialize();
  if (!FIsDirty) {
    TakeDocuments(Source);
    return;
  }
  TraceLogic(Format("preceeds.%d", {int64_t(Distance)}), Source.FLogic);
  KeepNodesWhere(Source, FieldPreceeds, Distance);
}

void TSeDocList::ApplyFieldFilter(const TteSeFields& Fields) {
  Materialize();
  bool bIn[C_SeFieldCount];
  for (size_t f = 0; f < C_SeFieldCount; ++f) bIn[f] = Fields.Contains(TeSeField(f));
  for (TrSeDocNode* N = FirstNode(); N; N = NextNode()) {
    bool bAny = false;
    for (size_t f = 0; f < C_SeFieldCount; ++f) {
      if (!bIn[f]) N->Fields[f] = nullptr;
      else if (N->Fields[f]) bAny = true;
    }
    if (!bAny) DeleteNode(N);
  }
}

// ---- Combining with a word's documents ---------------------------------------------------------

void TSeDocList::SetDocIds(std::vector<uint32_t>& Ids) {
  GiveIdArray(FDocIds);
  FDocIds.swap(Ids);
  FCount = int32_t(FDocIds.size());
  FHoldsDocIds = true;
}

void TSeDocList::TakeDocIds(std::vector<uint32_t>& DocIds, bool bInverted) {
  if (FIsDirty || FCount != 0) AssertionFailure();
  Clear();
  SetDocIds(DocIds);
  FIsInverted = bInverted;
  FIsDirty = true;
}

void TSeDocList::Materialize() {
  if (!FHoldsDocIds) return;
  FHoldsDocIds = false;
  FHashTable.Clear();
  FCount = 0;
  FHashTable.Reserve(uint32_t(FDocIds.size()));
  for (uint32_t DocId : FDocIds) CreateNewNode(DocId);
  GiveIdArray(FDocIds);
}

void TSeDocList::KeepDocIds(const std::vector<uint32_t>& DocIds) {
  if (FHoldsDocIds) {
    // In place: the ids kept are some of the list's own, in order, so each is written at or
    // before the place it was read from; no second array (fresh pages in a new process).
    size_t Kept = 0;
    auto Other = DocIds.begin();
    for (const uint32_t Id : FDocIds) {
      while (Other != DocIds.end() && *Other < Id) ++Other;
      if (Other != DocIds.end() && *Other == Id) FDocIds[Kept++] = Id;
    }
    FDocIds.resize(Kept);
    FCount = int32_t(Kept);
    return;
  }
  std::vector<TrSeDocNode*>& Kept = Buffers().Nodes;
  Kept.clear();
  for (uint32_t DocId : DocIds)
    if (TrSeDocNode* N = FindNode(DocId)) Kept.push_back(N);
  KeepOnly(Kept);
}

void TSeDocList::RemoveDocIds(const std::vector<uint32_t>& DocIds) {
  if (FHoldsDocIds) {
    // In place, as KeepDocIds.
    size_t Left = 0;
    auto Other = DocIds.begin();
    for (const uint32_t Id : FDocIds) {
      while (Other != DocIds.end() && *Other < Id) ++Other;
      if (Other == DocIds.end() || *Other != Id) FDocIds[Left++] = Id;
    }
    FDocIds.resize(Left);
    FCount = int32_t(Left);
    return;
  }
  for (uint32_t DocId : DocIds)
    if (TrSeDocNode* N = FindNode(DocId)) DeleteNode(N);
}

void TSeDocList::ReplaceByDocIdsNotIn(const std::vector<uint32_t>& DocIds) {
  if (FHoldsDocIds) {
    std::vector<uint32_t> Fresh = TakeIdArray();
    Fresh.reserve(DocIds.size());
    std::set_difference(DocIds.begin(), DocIds.end(), FDocIds.begin(), FDocIds.end(),
                        std::back_inserter(Fresh));
    SetDocIds(Fresh);
    FIsInverted = false;
    return;
  }
  std::vector<uint32_t>& Fresh = Buffers().DocIds;
  Fresh.clear();
  for (uint32_t DocId : DocIds)
    if (!FindNode(DocId)) Fresh.push_back(DocId);
  // The old nodes stay in the arena unlinked until Clear, as a deleted node does.
  FHashTable.Clear();
  FCount = 0;
  FHashTable.Reserve(uint32_t(Fresh.size()));
  for (uint32_t DocId : Fresh) CreateNewNode(DocId);
  FIsInverted = false;
}

void TSeDocList::UniteDocIds(const std::vector<uint32_t>& DocIds) {
  if (!FHoldsDocIds) AssertionFailure();
  std::vector<uint32_t> Both = TakeIdArray();
  Both.reserve(FDocIds.size() + DocIds.size());
  std::set_union(FDocIds.begin(), FDocIds.end(), DocIds.begin(), DocIds.end(),
                 std::back_inserter(Both));
  SetDocIds(Both);
}

// ---- Traces ------------------------------------------------------------------------------------

bool TSeDocList::LogicTraceOn() const {
  return FSearchDebug && FSearchDebug->DebugFlags.Contains(seDebugSearchLogic);
}

void TSeDocList::TraceLogic(const std::string& Operator, const std::u16string& Operand) {
  if (!LogicTraceOn()) return;
  std::u16string Text = WideTrim(Operand);
  if (Text.size() > C_MaxTraceOperand) Text = WideTrim(Text.substr(0, C_MaxTraceOperand)) + u"...";
  if (!WideTrim(Text).empty())
    FLogic += Utf8ToUtf16(Format("( %s %s ) ", {Operator, TSeSearchDebug::Encode(Text)}));
  else
    FLogic += Utf8ToUtf16(Format("( %s ) ", {Operator}));
}

void TSeDocList::TraceWord(const std::u16string& Word) {
  if (!LogicTraceOn()) return;
  FLogic += Utf8ToUtf16(Format("\"%s\" ", {TSeSearchDebug::Encode(Word)}));
}
