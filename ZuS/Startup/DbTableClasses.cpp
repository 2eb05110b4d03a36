/*
 * Maps each table id to the pair of functions that make its table object and create its table.
 * TableClass is the common lookup: an entry stored by TDbStartup::RegisterTableClass wins over the
 * built-in class. It returns a copy, so a factory is called without the registry lock held.
 * RegisterTableClasses hands the factories on to TBtrSession, which keeps its own set.
 */
#include "ZuS/Startup/DbTableClasses.h"

#include <array>
#include <mutex>
#include <optional>

#include "Lum/LumException.h"
#include "ZuS/Tables/BtrTableAddress.h"
#include "ZuS/Tables/BtrTableAttach.h"
#include "ZuS/Tables/BtrTableDetail.h"
#include "ZuS/Tables/BtrTableFolder.h"
#include "ZuS/Tables/BtrTableItemAddress.h"
#include "ZuS/Tables/BtrTableItemIndex.h"
#include "ZuS/Tables/BtrTableRetryEvent.h"
#include "ZuS/Tables/BtrTableShortcut.h"
#include "ZuS/Tables/BtrTableSubject.h"
#include "ZuS/Tables/BtrTableSummary.h"
#include "ZuS/Tables/BtrTableTimer.h"

// The catalog's table classes, in a unit apart from the rest of the start-up: a program that
// only opens a catalog and searches it registers them without linking the start-up's creation,
// restore and rebuild, which keep the folder tree through the application layer (and with it
// the message units and GMime).

namespace {

constexpr char rsAssertionFailure[] = "Assertion failure";

// Both members empty stands for an id without a class; the callers test the members instead of a
// separate flag.
struct TrTableClass {
  TBtrSession::TfBtrTableFactory Factory;
  TDbStartup::TfDbCreateTable CreateTable = nullptr;
};

// T needs a default constructor, TBtrTable as a base and a CreateTable whose address converts to
// TfDbCreateTable; otherwise its case in BuiltInClass does not compile.
template <typename T>
TrTableClass ClassOf() {
  return {[] { return std::unique_ptr<TBtrTable>(new T()); }, &T::CreateTable};
}

TrTableClass BuiltInClass(TeDbTableId eTableId) {
  switch (eTableId) {
    case dbTableIdAddress:
      return ClassOf<TBtrTableAddress>();
    case dbTableIdAttach:
      return ClassOf<TBtrTableAttach>();
    case dbTableIdDetail:
      return ClassOf<TBtrTableDetail>();
    case dbTableIdFolder:
      return ClassOf<TBtrTableFolder>();
    case dbTableIdItemAddress:
      return ClassOf<TBtrTableItemAddress>();
    case dbTableIdItemIndex:
      return ClassOf<TBtrTableItemIndex>();
    case dbTableIdRetryEvent:
      return ClassOf<TBtrTableRetryEvent>();
    case dbTableIdShortcut:
      return ClassOf<TBtrTableShortcut>();
    case dbTableIdSubject:
      return ClassOf<TBtrTableSubject>();
    case dbTableIdSummary:
      return ClassOf<TBtrTableSummary>();
    case dbTableIdTimer:
      return ClassOf<TBtrTableTimer>();
    default:
      return {};
  }
}

// An empty optional means nothing was registered for that id. A registered entry hides the
// built-in class even when its own functions are empty.
struct TTableClassRegistry {
  std::mutex Lock;
  std::array<std::optional<TrTableClass>, C_DbTableIdCount> Registered;
};

TTableClassRegistry& Registry() {
  // Constructed on first use, so a registration made during another unit's static initialization
  // finds it ready.
  static TTableClassRegistry R;
  return R;
}

TrTableClass TableClass(TeDbTableId eTableId) {
  // The cast turns a negative id into a huge number, so one comparison covers both ends of the
  // range.
  if (size_t(eTableId) >= C_DbTableIdCount) return {};
  TTableClassRegistry& R = Registry();
  std::lock_guard<std::mutex> Guard(R.Lock);
  if (R.Registered[eTableId]) return *R.Registered[eTableId];
  return BuiltInClass(eTableId);
}

}  // namespace

void TDbStartup::RegisterTableClass(TeDbTableId eTableId, TBtrSession::TfBtrTableFactory Factory,
                                    TfDbCreateTable CreateTable) {
  if (size_t(eTableId) >= C_DbTableIdCount) throw ELumException(rsAssertionFailure);
  {
    // Factory is copied here because it is moved from below; the block ends the lock before
    // TBtrSession is called.
    TTableClassRegistry& R = Registry();
    std::lock_guard<std::mutex> Guard(R.Lock);
    R.Registered[eTableId] = TrTableClass{Factory, CreateTable};
  }
  TBtrSession::RegisterTableClass(eTableId, std::move(Factory));
}

bool TDbStartup::HasTableClass(TeDbTableId eTableId) {
  // Stricter than RegisterTableClasses, which is content with a factory alone.
  const TrTableClass Class = TableClass(eTableId);
  return Class.Factory && Class.CreateTable;
}

void TDbStartup::RegisterTableClasses() {
  for (size_t Id = 0; Id < C_DbTableIdCount; ++Id) {
    const TeDbTableId eTableId = TeDbTableId(Id);
    // A factory the session already has is kept, so this call does not replace it with the one
    // found here.
    if (TBtrSession::HasTableClass(eTableId)) continue;
    TrTableClass Class = TableClass(eTableId);
    if (Class.Factory) TBtrSession::RegisterTableClass(eTableId, std::move(Class.Factory));
  }
}

bool TDbStartup::IsSqlTable(TeDbTableId eTableId) {
  const TrTableClass Class = TableClass(eTableId);
  if (!Class.Factory) return SqlMigratedTable;
  // The flag belongs to the table object, so a temporary one is made just to read it; without a
  // factory the global switch decides.
  return Class.Factory()->FIsSqlEnabled;
}

void TDbStartup::AddFilesPerDatabase(std::vector<std::string>& SqlTables,
                                     std::vector<std::string>& BtrTables, TeDbTableId eTableId) {
  (IsSqlTable(eTableId) ? SqlTables : BtrTables).push_back(acDbTableName[eTableId]);
}

TDbStartup::TfDbCreateTable DbTableClassCreateTable(TeDbTableId eTableId) {
  return TableClass(eTableId).CreateTable;
}
