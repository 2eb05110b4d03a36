#include "Platform/Mapi/PlatMapiTable.h"

#include <algorithm>
#include <numeric>
#include <system_error>

#include "Platform/Mapi/PlatMapiFaultPlan.h"
#include "Platform/Mapi/PlatMapiWorkers.h"

namespace {
// With a restriction, rows are prepared at least this many at a time: most may fall out.
constexpr size_t C_RestrictedBatch = 64;
constexpr size_t C_CountBatch = 512;
}  // namespace

TPlatMapiTable::TPlatMapiTable(std::string Kind, std::string Name, std::vector<std::shared_ptr<TPlatMapiRow>> Rows,
                               SPropTagArray Columns)
    : FKind(std::move(Kind)), FName(std::move(Name)), FRows(std::move(Rows)), FColumns(std::move(Columns)) {
  FOrder.resize(FRows.size());
  std::iota(FOrder.begin(), FOrder.end(), 0u);
}

TPlatMapiTable::TPlatMapiTable(std::string Kind, std::string Name, size_t Count, TMakeRow Make, SPropTagArray Columns)
    : FKind(std::move(Kind)), FName(std::move(Name)), FRows(Count), FMake(std::move(Make)), FColumns(std::move(Columns)) {
  FOrder.resize(Count);
  std::iota(FOrder.begin(), FOrder.end(), 0u);
}

TPlatMapiTable::~TPlatMapiTable() {
  if (FAhead.valid()) FAhead.wait();
}

void TPlatMapiTable::PrepareAhead(size_t From, size_t To, const std::vector<ULONG>& Tags) {
  if (!FPrepare || From >= To) return;
  // The rows are made here, on the calling thread: the table's row list is not touched while
  // the preparation runs.
  auto Batch = std::make_shared<std::vector<TPlatMapiRow*>>();
  Batch->reserve(To - From);
  for (size_t I = From; I < To; ++I) Batch->push_back(&Row(FOrder[I]));
  FAheadFrom = From;
  FAheadTo = To;
  FAheadTags = Tags;
  // Filtering first, the rows that fail the restriction are left unprepared. The restriction
  // is not changed while the preparation runs (every call that changes it joins it first).
  const SRestriction* Filter = FilterFirst() ? &*FRestriction : nullptr;
  try {
    FAhead = TPlatMapiWorkers::Run([Prepare = FPrepare, Batch, Tags, Filter] {
      if (Filter)
        Batch->erase(std::remove_if(Batch->begin(), Batch->end(),
                                    [Filter](TPlatMapiRow* R) { return !PlatMapiEvaluate(*Filter, *R); }),
                     Batch->end());
      if (!Batch->empty()) Prepare(*Batch, Tags);
    });
  } catch (const std::system_error&) {
    // No thread to be had: the next QueryRows prepares the rows itself.
  }
}

void TPlatMapiTable::JoinAhead(const std::vector<ULONG>* Tags) {
  if (!FAhead.valid()) return;
  bool bPrepared = true;
  try {
    FAhead.get();
  } catch (...) {
    // Prepared or not, the rows read their properties themselves when asked.
    bPrepared = false;
  }
  if (!bPrepared || !Tags || *Tags != FAheadTags)
    for (size_t I = FAheadFrom; I < FAheadTo && I < FOrder.size(); ++I) Done(FOrder[I]);
}

TPlatMapiRow& TPlatMapiTable::Row(size_t Index) {
  if (!FRows[Index]) FRows[Index] = FMake(Index);
  return *FRows[Index];
}

void TPlatMapiTable::Done(size_t Index) {
  if (FMake) FRows[Index].reset();
  else FRows[Index]->Release();
}

HRESULT TPlatMapiTable::CheckFault(const char* Call) {
  HRESULT Hr = TPlatMapiFaultPlan::Instance().Check(FKind, FName, Call);
  if (Hr == S_OK) Hr = TPlatMapiFaultPlan::Instance().Check("Table", FName, Call);
  if (FAILED(Hr)) return Fail(Hr, std::string(Call) + " failed (fault plan)");
  return S_OK;
}

std::vector<ULONG> TPlatMapiTable::NeededTags() const {
  std::vector<ULONG> Tags = FColumns;
  if (FRestriction) PlatMapiRestrictionTags(*FRestriction, Tags);
  return Tags;
}

bool TPlatMapiTable::FilterFirst() const {
  if (!FRestriction || !FIsCheap || !FPrepare) return false;
  std::vector<ULONG> Tags;
  PlatMapiRestrictionTags(*FRestriction, Tags);
  return std::all_of(Tags.begin(), Tags.end(), [this](ULONG Tag) { return FIsCheap(Tag); });
}

void TPlatMapiTable::Prepare(size_t From, size_t To, const std::vector<ULONG>& Tags) {
  if (!FPrepare || From >= To) return;
  std::vector<TPlatMapiRow*> Batch;
  Batch.reserve(To - From);
  for (size_t I = From; I < To; ++I) Batch.push_back(&Row(FOrder[I]));
  FPrepare(Batch, Tags);
}

HRESULT TPlatMapiTable::SetColumns(const SPropTagArray& Columns, ULONG) {
  JoinAhead(nullptr);
  if (HRESULT Hr = CheckFault("SetColumns"); FAILED(Hr)) return Hr;
  if (Columns.empty()) return Fail(E_INVALIDARG, "No columns");
  FColumns = Columns;
  return S_OK;
}

HRESULT TPlatMapiTable::Restrict(const SRestriction* Restriction, ULONG) {
  JoinAhead(nullptr);
  if (HRESULT Hr = CheckFault("Restrict"); FAILED(Hr)) return Hr;
  if (Restriction) {
    HRESULT Hr = PlatMapiCheckRestriction(*Restriction);
    if (FAILED(Hr)) return Fail(Hr, "Restriction not supported");
    FRestriction = *Restriction;
  } else {
    FRestriction.reset();
  }
  FRowMayPass = FRestriction && FRowsThatMayPass ? FRowsThatMayPass(*FRestriction) : nullptr;
  FPosition = 0;
  return S_OK;
}

HRESULT TPlatMapiTable::SortTable(const SSortOrderSet& SortOrder, ULONG) {
  JoinAhead(nullptr);
  if (HRESULT Hr = CheckFault("SortTable"); FAILED(Hr)) return Hr;
  if (SortOrder.cCategories != 0) return Fail(MAPI_E_TOO_COMPLEX, "Categories are not supported");
  std::iota(FOrder.begin(), FOrder.end(), 0u);
  FPosition = 0;
  if (SortOrder.aSort.empty()) return S_OK;
  std::vector<ULONG> Tags;
  for (const auto& S : SortOrder.aSort) Tags.push_back(S.ulPropTag);
  // The keys of every row, read batch by batch so that parsed data never piles up.
  std::vector<std::vector<SPropValue>> Keys(FRows.size());
  for (size_t From = 0; From < FRows.size(); From += C_CountBatch) {
    size_t To = std::min(FRows.size(), From + C_CountBatch);
    Prepare(From, To, Tags);
    for (size_t I = From; I < To; ++I) {
      for (ULONG Tag : Tags) Keys[I].push_back(Row(I).Prop(Tag));
      Done(I);
    }
  }
  std::stable_sort(FOrder.begin(), FOrder.end(), [&](uint32_t A, uint32_t B) {
    for (size_t K = 0; K < Tags.size(); ++K) {
      const SPropValue& X = Keys[A][K];
      const SPropValue& Y = Keys[B][K];
      bool XMissing = PROP_TYPE(X.ulPropTag) == PT_ERROR, YMissing = PROP_TYPE(Y.ulPropTag) == PT_ERROR;
      int Order;
      if (XMissing || YMissing) {
        // A missing value sorts before every present one.
        Order = XMissing == YMissing ? 0 : XMissing ? -1 : 1;
      } else {
        bool Comparable = false;
        Order = TPlatMapiValue::Compare(X, Y, Comparable);
      }
      if (SortOrder.aSort[K].ulOrder == TABLE_SORT_DESCEND) Order = -Order;
      if (Order != 0) return Order < 0;
    }
    return false;
  });
  return S_OK;
}

HRESULT TPlatMapiTable::QueryRows(int32_t RowCount, ULONG, SRowSet& Rows) {
  Rows.aRow.clear();
  if (HRESULT Hr = CheckFault("QueryRows"); FAILED(Hr)) return Hr;
  if (RowCount <= 0) return S_OK;
  const size_t Wanted = static_cast<size_t>(RowCount);
  const std::vector<ULONG> Tags = NeededTags();
  // Rows prepared ahead for these tags are prepared once more at no cost (a row keeps what it
  // read until it is done with).
  JoinAhead(&Tags);
  const bool bFilterFirst = FilterFirst();
  while (bFilterFirst && Rows.aRow.size() < Wanted && FPosition < FOrder.size()) {
    // The restriction is evaluated on the rows as they are (their cheap properties), and only
    // the rows that pass are prepared. A round looks at a bounded number of rows, so that the
    // rows made and not yet done with stay few however many fall out.
    std::vector<size_t> Passing;
    std::vector<TPlatMapiRow*> Batch;
    for (size_t Seen = 0; FPosition < FOrder.size() && Passing.size() < Wanted - Rows.aRow.size() &&
                          Seen < C_CountBatch;
         ++Seen) {
      const size_t Index = FOrder[FPosition++];
      if (!MayPass(Index)) continue;
      TPlatMapiRow& R = Row(Index);
      if (PlatMapiEvaluate(*FRestriction, R)) {
        Passing.push_back(Index);
        Batch.push_back(&R);
      } else {
        Done(Index);
      }
    }
    if (!Batch.empty()) FPrepare(Batch, Tags);
    for (size_t Index : Passing) {
      TPlatMapiRow& R = Row(Index);
      SRow Out;
      Out.lpProps.reserve(FColumns.size());
      for (ULONG Tag : FColumns) Out.lpProps.push_back(R.Prop(Tag));
      Rows.aRow.push_back(std::move(Out));
      Done(Index);
    }
  }
  while (!bFilterFirst && Rows.aRow.size() < Wanted && FPosition < FOrder.size()) {
    size_t Need = Wanted - Rows.aRow.size();
    if (FRestriction) Need = std::max(Need, C_RestrictedBatch);
    size_t End = std::min(FOrder.size(), FPosition + Need);
    Prepare(FPosition, End, Tags);
    while (FPosition < End && Rows.aRow.size() < Wanted) {
      const size_t Index = FOrder[FPosition++];
      TPlatMapiRow& R = Row(Index);
      if (!FRestriction || (MayPass(Index) && PlatMapiEvaluate(*FRestriction, R))) {
        SRow Out;
        Out.lpProps.reserve(FColumns.size());
        for (ULONG Tag : FColumns) Out.lpProps.push_back(R.Prop(Tag));
        Rows.aRow.push_back(std::move(Out));
      }
      Done(Index);
    }
  }
  // A caller that reads the table in batches reads the next batch soon: it is prepared while
  // the caller works through this one.
  if (Rows.aRow.size() == Wanted) PrepareAhead(FPosition, std::min(FOrder.size(), FPosition + Wanted), Tags);
  return S_OK;
}

HRESULT TPlatMapiTable::GetRowCount(ULONG, ULONG& Count) {
  JoinAhead(nullptr);
  if (HRESULT Hr = CheckFault("GetRowCount"); FAILED(Hr)) return Hr;
  if (!FRestriction) {
    Count = static_cast<ULONG>(FRows.size());
    return S_OK;
  }
  Count = 0;
  std::vector<ULONG> Tags;
  PlatMapiRestrictionTags(*FRestriction, Tags);
  for (size_t From = 0; From < FOrder.size(); From += C_CountBatch) {
    size_t To = std::min(FOrder.size(), From + C_CountBatch);
    bool bAny = false;
    for (size_t I = From; I < To && !bAny; ++I) bAny = MayPass(FOrder[I]);
    if (!bAny) continue;
    Prepare(From, To, Tags);
    for (size_t I = From; I < To; ++I) {
      if (MayPass(FOrder[I]) && PlatMapiEvaluate(*FRestriction, Row(FOrder[I]))) ++Count;
      Done(FOrder[I]);
    }
  }
  return S_OK;
}

HRESULT TPlatMapiTable::SeekRowBeginning() {
  JoinAhead(nullptr);
  FPosition = 0;
  return S_OK;
}
