#pragma once
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Mapi/PlatMapi.h"
#include "Platform/Mapi/PlatMapiValue.h"

// A MAPI table over a list of rows: columns, a restriction and a sort order, read in order by
// QueryRows. Rows are evaluated lazily, batch by batch, so a restriction that only reads cheap
// properties (a file's modification time) never makes a row parse its message, and the table
// holds parsed data only for the rows of the batch being read and of the next one: with a
// provider's preparation (SetPrepare), QueryRows prepares the rows after those it answered on
// a worker thread (TPlatMapiWorkers) while the caller works through its rows, so that a reader
// going through the whole table rarely waits for a batch. The table itself is used by one thread at
// a time (the preparation ahead is joined before any call touches the rows).
class TPlatMapiTable : public IMAPITable {
 public:
  // Kind and Name identify the table to the fault plan ("ContentsTable", the folder's name).
  TPlatMapiTable(std::string Kind, std::string Name, std::vector<std::shared_ptr<TPlatMapiRow>> Rows,
                 SPropTagArray Columns);
  // A table of Count rows made on demand by Make and dropped once read, so that the table
  // holds rows only for the batch being read.
  using TMakeRow = std::function<std::shared_ptr<TPlatMapiRow>(size_t Index)>;
  TPlatMapiTable(std::string Kind, std::string Name, size_t Count, TMakeRow Make, SPropTagArray Columns);
  ~TPlatMapiTable() override;

  HRESULT SetColumns(const SPropTagArray& Columns, ULONG Flags) override;
  HRESULT Restrict(const SRestriction* Restriction, ULONG Flags) override;
  HRESULT SortTable(const SSortOrderSet& SortOrder, ULONG Flags) override;
  HRESULT QueryRows(int32_t RowCount, ULONG Flags, SRowSet& Rows) override;
  HRESULT GetRowCount(ULONG Flags, ULONG& Count) override;
  HRESULT SeekRowBeginning() override;

  // Called with the rows about to be read and the tags that will be asked of them, before they
  // are read in order; a provider may compute their properties ahead (on other threads). The
  // rows are read afterwards in table order on the calling thread.
  using TPrepare = std::function<void(const std::vector<TPlatMapiRow*>& Rows, const std::vector<ULONG>& Tags)>;
  void SetPrepare(TPrepare Prepare) { FPrepare = std::move(Prepare); }
  // The tags a row answers without the preparation's work (a file's stat data, not its
  // parsed text). A restriction that reads only such tags is evaluated before the rows are
  // prepared, and only the rows that pass are prepared: a restriction on the modification
  // time that drops nearly every row then costs nearly no parsing.
  using TIsCheap = std::function<bool(ULONG Tag)>;
  void SetCheapTags(TIsCheap IsCheap) { FIsCheap = std::move(IsCheap); }
  // Answers, from what the provider knows without reading a row, which rows may pass a
  // restriction: a test of a row's index (false: the row cannot pass, and is neither made
  // nor read), or none when it cannot tell. A fast synchronisation's restriction on the
  // modification time then reads nothing of a directory that has not changed since.
  using TRowMayPass = std::function<bool(size_t Index)>;
  using TRowsThatMayPass = std::function<TRowMayPass(const SRestriction& Restriction)>;
  void SetRowsThatMayPass(TRowsThatMayPass RowsThatMayPass) {
    FRowsThatMayPass = std::move(RowsThatMayPass);
  }

 private:
  HRESULT CheckFault(const char* Call);
  std::vector<ULONG> NeededTags() const;
  void Prepare(size_t From, size_t To, const std::vector<ULONG>& Tags);
  // True when the restriction is evaluated before the rows are prepared (see SetCheapTags).
  bool FilterFirst() const;
  // The rows of the next batch, prepared on a worker (TPlatMapiWorkers; none without a preparation
  // or at the end of the table).
  void PrepareAhead(size_t From, size_t To, const std::vector<ULONG>& Tags);
  // Waits for the preparation ahead. Rows prepared for other tags than Tags (the columns or
  // restriction changed, the table was sorted or rewound) are released: their parsed data may
  // lack what is now asked. Nullptr: release them whatever their tags.
  void JoinAhead(const std::vector<ULONG>* Tags);
  TPlatMapiRow& Row(size_t Index);
  // Done with a row for now: made rows are dropped, listed rows release their caches.
  void Done(size_t Index);
  // False for a row the restriction in force cannot pass, known without reading it.
  bool MayPass(size_t Index) const { return !FRowMayPass || FRowMayPass(Index); }

  std::string FKind, FName;
  std::vector<std::shared_ptr<TPlatMapiRow>> FRows;
  TMakeRow FMake;
  std::vector<uint32_t> FOrder;
  SPropTagArray FColumns;
  std::optional<SRestriction> FRestriction;
  size_t FPosition = 0;
  TPrepare FPrepare;
  TIsCheap FIsCheap;
  TRowsThatMayPass FRowsThatMayPass;
  TRowMayPass FRowMayPass;  // of the restriction in force (see SetRowsThatMayPass)
  std::future<void> FAhead;
  size_t FAheadFrom = 0, FAheadTo = 0;
  std::vector<ULONG> FAheadTags;
};
