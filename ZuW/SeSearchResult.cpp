#include "ZuW/SeSearchResult.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "Lum/LumException.h"
#include "Lum/LumLog.h"
#include "Zu/ZuGlobal.h"
#include "ZuS/Db/DbData.h"
#include "ZuS/Db/SQLiteTable.h"
#include "ZuW/BtrTableIndexXref.h"
#include "ZuW/SeDocList.h"
#include "ZuW/SeSearchRequest.h"

namespace {

[[noreturn]] void AssertionFailure() { throw ELumException("Assertion failure"); }

constexpr uint32_t C_KeySize = sizeof(uint32_t) + sizeof(uint16_t);

// A document list is read by one walk of the cross reference when it holds at least one in
// this many of the ids between its first and its last.
constexpr size_t C_ScanShare = 16;

struct TrResultKey {
  uint8_t Bytes[C_KeySize];
  TrResultKey(uint32_t MessageId, uint16_t AttachmentId) {
    std::memcpy(Bytes, &MessageId, sizeof MessageId);
    std::memcpy(Bytes + sizeof MessageId, &AttachmentId, sizeof AttachmentId);
  }
};

static_assert(alignof(TrSeResult) <= 8, "results come from an arena aligned to 8 bytes");
static_assert(offsetof(TrSeResult, AttachmentId) == offsetof(TrSeResult, MessageId) + 4,
              "the key is the message id followed by the attachment id");

}  // namespace

TSeSearchResult::TSeSearchResult(uint32_t uHashSize)
    : FHashTable(HashCardinal, uHashSize, C_KeySize, offsetof(TrSeResult, MessageId), true) {}

TSeSearchResult::~TSeSearchResult() { Clear(); }

void TSeSearchResult::Clear() {
  FHashTable.Clear();
  FMemoryManager.Clear();
}

TrSeResult* TSeSearchResult::FirstNode() { return static_cast<TrSeResult*>(FHashTable.First()); }

TrSeResult* TSeSearchResult::NextNode() { return static_cast<TrSeResult*>(FHashTable.Next()); }

TrSeResult* TSeSearchResult::CreateNode(uint32_t iMessageId, uint16_t wAttachmentId) {
  auto* Node = static_cast<TrSeResult*>(FMemoryManager.GetMem(sizeof(TrSeResult)));
  Node->HashNode.NextNode = nullptr;
  Node->MessageId = iMessageId;
  Node->AttachmentId = wAttachmentId;
  Node->IsRestricted = false;
  Node->DocDateTime = 0;
  if (!FHashTable.Add(Node)) AssertionFailure();
  return Node;
}

TrSeResult* TSeSearchResult::FindNode(uint32_t iMessageId, uint16_t wAttachmentId) const {
  const TrResultKey Key(iMessageId, wAttachmentId);
  return static_cast<TrSeResult*>(FHashTable.Vazo(Key.Bytes));
}

void TSeSearchResult::DeleteNode(TrSeResult* Node) {
  const TrResultKey Key(Node->MessageId, Node->AttachmentId);
  if (!FHashTable.Delete(Key.Bytes)) AssertionFailure();
}

void TSeSearchResult::AddDoc(uint32_t iMessageId, uint16_t iAttachmentId, double DocDateTime) {
  CreateNode(iMessageId, iAttachmentId)->DocDateTime = DocDateTime;
}

bool TSeSearchResult::InRange(const TDbDataIndexXref& Row, double LowDateTime,
                              double HighDateTime) const {
  return InRange(Row.DocDateTime, LowDateTime, HighDateTime);
}

bool TSeSearchResult::InRange(double DocDateTime, double LowDateTime, double HighDateTime) {
  if (LowDateTime != 0 && DocDateTime < LowDateTime) return false;
  if (HighDateTime != 0 && DocDateTime > HighDateTime) return false;
  return true;
}

namespace {

// Set once by InitializeZuW before any search runs; read by the search threads after.
TSeSearchResult::TSeWordIntegrityCheck sWordIntegrityCheck = nullptr;

}  // namespace

void TSeSearchResult::SetWordIntegrityCheck(TSeWordIntegrityCheck Check) {
  sWordIntegrityCheck = Check;
}

void TSeSearchResult::AddDocList(TDbTables& Tables, TSeDocList& DocList, double LowDateTime,
                                 double HighDateTime) {
  if (DocList.FIsInverted) AddInvertedDocList(Tables, DocList, LowDateTime, HighDateTime);
  else AddPlainDocList(Tables, DocList, LowDateTime, HighDateTime);
}

void TSeSearchResult::AddPlainDocList(TDbTables& Tables, TSeDocList& DocList, double LowDateTime,
                                      double HighDateTime) {
  if (bKepFullLogging) TLumLog::WriteLogFileNoMax(" TSeSearchResult.InternalAddDocList ENTERED ");
  TDbTable& Xref = *Tables.IndexXref;
  const bool bCheckWords =
      FSearchDebug && FSearchDebug->DebugFlags.Contains(seDebugWordIntegrity);
  if (bCheckWords && !sWordIntegrityCheck)
    throw ELumException(
        "The word-integrity trace needs the word index's engine (InitializeZuW), which this "
        "program did not start");
  FHashTable.Reserve(uint32_t(FHashTable.Count()) + uint32_t(std::max(DocList.FCount, 0)));
  FMemoryManager.ExpectBytes(size_t(std::max(DocList.FCount, 0)) * sizeof(TrSeResult));
  if (!bCheckWords) {
    // The rows kept in memory, in step with the table: no statement per document, and no
    // order needed. Those not read yet are read together, in document order.
    TSQLiteLockGuard Lock;
    if (TBtrIndexXrefCache* Cache = TBtrIndexXrefCache::InStep(&Xref)) {
      std::vector<uint32_t> Unknown;
      auto Add = [&](const TBtrIndexXrefCache::TrEntry& Row) {
        if (!Row.IsRow()) ++FNotFoundErrorCount;
        else if (!Row.IsDeleted() && InRange(Row.DocDateTime, LowDateTime, HighDateTime))
          AddDoc(uint32_t(Row.MessageId), Row.AttachmentId, Row.DocDateTime);
      };
      if (DocList.HoldsDocIds()) {
        // Sorted already: the rows not known yet are read in place, those the cache does not
        // keep (damaged numbers) apart.
        const std::vector<uint32_t>& Ids = DocList.DocIds();
        const auto Kept = std::lower_bound(Ids.begin(), Ids.end(),
                                           TBtrIndexXrefCache::C_MaxCachedDocId);
        Cache->ReadUnknown(Ids.data(), Ids.data() + (Kept - Ids.begin()));
        for (auto Id = Ids.begin(); Id != Kept; ++Id) Add(Cache->Entry(*Id));
        Unknown.assign(Kept, Ids.end());
      } else {
        // Room for every document at once: in a new process none is known, and an array grown
        // by doubling writes about twice its final size of fresh pages. Its pages are asked for
        // ahead of the ids written, in steps that double (a warm process writes few or none).
        Unknown.reserve(size_t(std::max(DocList.FCount, 0)));
        size_t Asked = 0;
        for (TrSeDocNode* N = DocList.FirstNode(); N; N = DocList.NextNode()) {
          const TBtrIndexXrefCache::TrEntry& Row = Cache->Entry(N->DocId);
          if (Row.IsKnown()) {
            Add(Row);
            continue;
          }
          if (Unknown.size() == Asked) {
            const size_t To = std::min(Unknown.capacity(), std::max<size_t>(2 * Asked, 4096));
            SePrefault(Unknown.data() + Asked, (To - Asked) * sizeof(uint32_t));
            Asked = To;
          }
          Unknown.push_back(N->DocId);
        }
        // Read in place as above, not into a second array of their entries (fresh memory in a
        // new process: 16 bytes a document).
        SortIndexDocIds(Unknown);
        const auto Kept =
            std::lower_bound(Unknown.begin(), Unknown.end(), TBtrIndexXrefCache::C_MaxCachedDocId);
        Cache->ReadUnknown(Unknown.data(), Unknown.data() + (Kept - Unknown.begin()));
        for (auto Id = Unknown.begin(); Id != Kept; ++Id) Add(Cache->Entry(*Id));
        Unknown.erase(Unknown.begin(), Kept);
      }
      std::vector<TBtrIndexXrefCache::TrEntry> Rows;
      Cache->Read(Unknown, Rows);
      for (const TBtrIndexXrefCache::TrEntry& Row : Rows) Add(Row);
      return;
    }
  }
  std::vector<uint32_t> DocIds;
  DocIds.reserve(size_t(std::max(DocList.FCount, 0)));
  if (DocList.HoldsDocIds()) DocIds = DocList.DocIds();
  else
    for (TrSeDocNode* N = DocList.FirstNode(); N; N = DocList.NextNode()) DocIds.push_back(N->DocId);
  // In id order, the cross reference is read along its key.
  // A list walked from a table large enough for its ids comes out sorted already.
  SortIndexDocIds(DocIds);
  if (!bCheckWords && TBtrIndexXrefReader::Usable(&Xref)) {
    TBtrIndexXrefReader Reader(static_cast<TBtrTableIndexXref&>(Xref));
    TDbDataIndexXref Row;
    for (uint32_t DocId : DocIds) {
      if (!Reader.Read(DocId, Row)) {
        ++FNotFoundErrorCount;
        continue;
      }
      if (!Row.IsDeleted && InRange(Row, LowDateTime, HighDateTime))
        AddDoc(uint32_t(Row.MessageId), Row.AttachmentId, Row.DocDateTime);
    }
    return;
  }
  // A list that holds a good share of the documents in its id range is taken from one walk
  // along the cross reference: one statement per page instead of one per document.
  if (!DocIds.empty() && !bCheckWords &&
      DocIds.size() * C_ScanShare >= size_t(DocIds.back() - DocIds.front()) + 1) {
    TDbDataIndexXref Row;
    Row.DocId = int32_t(DocIds.front());
    TSQLiteTable Cursor;
    Xref.Read2(Row, dbIndexXrefPrimaryKey, dbReadGreaterOrEqual, dbNoLock, dbReadSqlFirst, Cursor);
    size_t Next = 0;
    while (Next < DocIds.size() && !Xref.CheckResultEofNotFound()) {
      const uint32_t RowId = uint32_t(Row.DocId);
      for (; Next < DocIds.size() && DocIds[Next] < RowId; ++Next) ++FNotFoundErrorCount;
      if (Next == DocIds.size()) break;
      if (DocIds[Next] == RowId) {
        ++Next;
        if (!Row.IsDeleted && InRange(Row, LowDateTime, HighDateTime))
          AddDoc(uint32_t(Row.MessageId), Row.AttachmentId, Row.DocDateTime);
      }
      Xref.Read2(Row, dbIndexXrefPrimaryKey, dbReadNext, dbNoLock, dbReadSqlNext, Cursor);
    }
    FNotFoundErrorCount += int32_t(DocIds.size() - Next);
    return;
  }
  for (uint32_t DocId : DocIds) {
    if (bCheckWords) sWordIntegrityCheck(*FSearchDebug, Tables, DocId);
    TDbDataIndexXref Row;
    Row.DocId = int32_t(DocId);
    TSQLiteTable Cursor;
    Xref.Read2(Row, dbIndexXrefPrimaryKey, dbReadEqual, dbNoLock, dbReadSqlPK, Cursor);
    if (Xref.CheckResultEofNotFound()) {
      ++FNotFoundErrorCount;
      continue;
    }
    if (Row.IsDeleted || !InRange(Row, LowDateTime, HighDateTime)) continue;
    AddDoc(uint32_t(Row.MessageId), Row.AttachmentId, Row.DocDateTime);
  }
}

void TSeSearchResult::AddInvertedDocList(TDbTables& Tables, TSeDocList& DocList,
                                         double LowDateTime, double HighDateTime) {
  if (bKepFullLogging)
    TLumLog::WriteLogFileNoMax(" TSeSearchResult.InternalAddInvertedDocList ENTERED ");
  TDbTable& Xref = *Tables.IndexXref;
  // Whether the list holds a document. The rows below come in ascending order: a list of ids
  // is followed along with them (searched anew for a smaller one).
  const bool bIds = DocList.HoldsDocIds();
  const std::vector<uint32_t>& Ids = DocList.DocIds();
  size_t NextId = 0;
  auto InList = [&](uint32_t DocId) {
    if (!bIds) return DocList.FindNode(DocId) != nullptr;
    if (NextId > 0 && Ids[NextId - 1] >= DocId)
      NextId = size_t(std::lower_bound(Ids.begin(), Ids.end(), DocId) - Ids.begin());
    while (NextId < Ids.size() && Ids[NextId] < DocId) ++NextId;
    return NextId < Ids.size() && Ids[NextId] == DocId;
  };
  {
    TSQLiteLockGuard Lock;
    TBtrIndexXrefCache* Cache = TBtrIndexXrefCache::InStep(&Xref);
    if (Cache && Cache->ReadAll()) {
      FMemoryManager.ExpectBytes(size_t(Cache->End()) * sizeof(TrSeResult));
      for (uint32_t DocId = 0; DocId < Cache->End(); ++DocId) {
        const TBtrIndexXrefCache::TrEntry& Row = Cache->Entry(DocId);
        if (Row.IsRow() && !Row.IsDeleted() &&
            InRange(Row.DocDateTime, LowDateTime, HighDateTime) && !InList(DocId))
          AddDoc(uint32_t(Row.MessageId), Row.AttachmentId, Row.DocDateTime);
      }
      return;
    }
  }
  TDbDataIndexXref Row;
  Row.DocId = 0;
  if (TBtrIndexXrefReader::Usable(&Xref)) {
    TBtrIndexXrefReader Reader(static_cast<TBtrTableIndexXref&>(Xref));
    for (bool bFirst = true; Reader.ReadNext(Row, bFirst); bFirst = false)
      if (!Row.IsDeleted && InRange(Row, LowDateTime, HighDateTime) &&
          !InList(uint32_t(Row.DocId)))
        AddDoc(uint32_t(Row.MessageId), Row.AttachmentId, Row.DocDateTime);
    return;
  }
  TSQLiteTable Cursor;
  Xref.Read2(Row, dbIndexXrefPrimaryKey, dbReadGreaterOrEqual, dbNoLock, dbReadSqlFirst, Cursor);
  while (!Xref.CheckResultEofNotFound()) {
    if (!Row.IsDeleted && InRange(Row, LowDateTime, HighDateTime) &&
        !InList(uint32_t(Row.DocId)))
      AddDoc(uint32_t(Row.MessageId), Row.AttachmentId, Row.DocDateTime);
    Xref.Read2(Row, dbIndexXrefPrimaryKey, dbReadNext, dbNoLock, dbReadSqlNext, Cursor);
  }
}

void TSeSearchResult::RestrictToFolder(TDbTables& Tables, const TSeSearchRequest& SearchRequest) {
  if (SearchRequest.RestrictFolderId <= 0) return;
  // The shortcut table's own reader: the folder's shortcuts need none of the application
  // layer's upkeep, which would bring the message units into a program that only searches.
  auto* Shortcuts = dynamic_cast<TBtrTableShortcut*>(Tables.Shortcut);
  if (!Shortcuts) throw ELumException("Assertion failure");
  TBtrShortcutReader::RestrictSearchResult(*Shortcuts, *this, SearchRequest.RestrictFolderId);
  for (TrSeResult* N = FirstNode(); N; N = NextNode())
    if (!N->IsRestricted) DeleteNode(N);
}

void TSeSearchResult::RestrictItem(int32_t iMessageId, int32_t) {
  if (TrSeResult* N = FindNode(uint32_t(iMessageId), 0)) N->IsRestricted = true;
}
