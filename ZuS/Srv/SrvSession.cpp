/*
 * Ties a database session, an event queue and a checksummed id into one server session. The
 * constructor builds these parts and enters the session in the server's two lists; the destructor
 * takes it out again before freeing them. A request arrives with an id, which ResolveSessionId
 * checks before it hands back the session pointer. The transaction calls then keep the database
 * and the queue in step, so events queued in an aborted transaction go with it. A derived class
 * adds per-table buffers that are made on demand.
 */
#include "ZuS/Srv/SrvSession.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "Lum/LumLog.h"
#include "Lum/LumUtils.h"
#include "Zu/ZuResourceString.h"
#include "ZuS/Db/SQLiteTable.h"
#include "ZuS/Srv/SrvServer.h"

namespace {

// Guards LastSessionNumber, so two sessions created at the same time on different threads get
// different numbers.
std::mutex SessionCriticalSection;
uint32_t LastSessionNumber = 0;

// Builds the byte table at compile time, eight shift steps per entry. Entry 128, for example,
// shifts right seven times to 1, and the eighth step gives 0xEDB88320.
constexpr std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> Table{};
  for (uint32_t I = 0; I < 256; ++I) {
    uint32_t C = I;
    for (int K = 0; K < 8; ++K) C = (C & 1) ? 0xEDB88320u ^ (C >> 1) : C >> 1;
    Table[I] = C;
  }
  return Table;
}
constexpr std::array<uint32_t, 256> C_CrcTable = MakeCrcTable();

// Writes the lowest byte first whatever the host's byte order: a uint16_t 0x0102 becomes 02 01.
// Widening to 64 bits keeps the shift valid for each size used here.
template <typename T>
void AppendLittleEndian(std::vector<uint8_t>& Bytes, T Value) {
  for (size_t I = 0; I < sizeof(T); ++I) Bytes.push_back(uint8_t(uint64_t(Value) >> (8 * I)));
}

}  // namespace

// Zero bytes return Crc unchanged, and passing an earlier result as Crc continues over further
// bytes.
uint32_t SrvCrc32Register(const uint8_t* Bytes, size_t Count, uint32_t Crc) {
  for (size_t I = 0; I < Count; ++I) Crc = C_CrcTable[(Crc ^ Bytes[I]) & 0xFF] ^ (Crc >> 8);
  return Crc;
}

// ---- Session ids ----------------------------------------------------------------------------

uint32_t TSrvSessionId::CalculateCRC() const {
  std::vector<uint8_t> Bytes;
  // 34 is 8 + 2 + 3 * 8 bytes with 64-bit pointers. FCRC is left out, since it holds the result.
  Bytes.reserve(34);
  uint64_t DateBits = 0;
  std::memcpy(&DateBits, &SessionDateTime, sizeof DateBits);
  AppendLittleEndian(Bytes, DateBits);
  AppendLittleEndian(Bytes, InterfaceVersion);
  AppendLittleEndian(Bytes, reinterpret_cast<uintptr_t>(ServerSession));
  AppendLittleEndian(Bytes, reinterpret_cast<uintptr_t>(Server));
  AppendLittleEndian(Bytes, reinterpret_cast<uintptr_t>(EventQueue));
  return SrvCrc32Register(Bytes.data(), Bytes.size());
}

// Reads only the id's own fields and follows none of its pointers. Whoever changes a covered field
// must call InitializeCRC again, or the id is refused.
void TSrvSessionId::Validate() const {
  if (CalculateCRC() != FCRC) throw EZuErrorInvalidSession(rsZuErrorInvalidSession);
}

// ---- Sessions -------------------------------------------------------------------------------

TSrvSession::TSrvSession(TSrvServer* Server, const std::string& sOwnerId,
                         std::shared_ptr<void> SecurityToken, uint16_t wInterfaceVersion,
                         bool bEnableEvents)
    : FServer(Server), FOwnerId(sOwnerId), FSecurityToken(std::move(SecurityToken)) {
  {
    std::lock_guard<std::mutex> Guard(SessionCriticalSection);
    FSessionNumber = ++LastSessionNumber;
  }
  FEventQueue = std::make_unique<TZuEventQueue>(bEnableEvents);
  // Only the low 16 bits fit the database session's id, so session number 65537 gets id 1 again.
  FDbSession = std::make_unique<TBtrSession>(Server->Database.get(),
                                             uint16_t(FSessionNumber & 0xFFFF),
                                             dbOpenSharedReadWrite, sOwnerId);
  FSessionId = std::make_unique<TSrvSessionId>();
  FSessionId->SessionDateTime = UTCNow();
  FSessionId->InterfaceVersion = wInterfaceVersion;
  FSessionId->ServerSession = this;
  FSessionId->Server = Server;
  FSessionId->EventQueue = FEventQueue.get();
  // Must follow the assignments above, because the CRC covers their values; the queue has to exist
  // by then for its address to be included.
  FSessionId->InitializeCRC();
  // Joined last, so a failure while building the queue, the database session or the id leaves no
  // pointer to a dead session in the lists.
  Server->DbSessionList.push_back(FDbSession.get());
  Server->ServerSessionList.push_back(this);
}

TSrvSession::~TSrvSession() {
  if (FServer) {
    // Leaves the lists while the database session still exists, as its address is the search key.
    // Code that deletes sessions while walking ServerSessionList must expect it to shrink.
    std::erase(FServer->ServerSessionList, this);
    std::erase(FServer->DbSessionList, static_cast<TDbSession*>(FDbSession.get()));
  }
  FDbSession.reset();
  FSessionId.reset();
  FEventQueue.reset();
}

void TSrvSession::BeginTransaction() {
  FEventQueue->BeginTransaction();
  FDbSession->BeginTransaction();
}

void TSrvSession::EndTransaction() {
  // Commits first: if this throws, the queue's mark has not moved, and AbortTransaction can still
  // drop the events.
  FDbSession->EndTransaction();
  FEventQueue->EndTransaction();
  // A nested end (inside the router's bracket or a caller's transaction) commits nothing yet.
  if (!FCommitHandler || (CatalogSqlDb && CatalogSqlDb->IsTransactionOpen())) return;
  try {
    FCommitHandler();
  } catch (const std::exception& E) {
    TLumLog::WriteLogFileNoMax(std::string("TSrvSession.EndTransaction commit handler EXCEPT: ") +
                               E.what());
  } catch (...) {
    TLumLog::WriteLogFileNoMax("TSrvSession.EndTransaction commit handler EXCEPT");
  }
}

void TSrvSession::AbortTransaction() {
  TLumLog::WriteLogFileNoMax("Within TSrvSession.AbortTransaction");
  try {
    FDbSession->AbortTransaction();
  } catch (...) {
    // The events are dropped even when the database abort fails, and the caller still gets that
    // exception.
    FEventQueue->AbortTransaction();
    throw;
  }
  FEventQueue->AbortTransaction();
}

TDbTable* TSrvSession::UseTable(TeDbTableId eTableId) { return FDbSession->UseTable(eTableId, this); }

// Tables without a registered class become nullptr, so users of the bundle must check for that.
// Without server caches the three cache members keep what they held before. The caches, timer and
// queue are lent, not owned by the bundle.
void TSrvSession::UseCoreTables(TDbTables& Tables) {
  // The word index's tables are there only once the word index has registered its classes.
  auto Use = [this](TeDbTableId eTableId) -> TDbTable* {
    return TBtrSession::HasTableClass(eTableId) ? FDbSession->UseTable(eTableId, this) : nullptr;
  };
  Tables.Address = Use(dbTableIdAddress);
  Tables.Attach = Use(dbTableIdAttach);
  Tables.Detail = Use(dbTableIdDetail);
  Tables.Folder = Use(dbTableIdFolder);
  Tables.ItemAddress = Use(dbTableIdItemAddress);
  Tables.ItemIndex = Use(dbTableIdItemIndex);
  Tables.RetryEvent = Use(dbTableIdRetryEvent);
  Tables.Shortcut = Use(dbTableIdShortcut);
  Tables.Subject = Use(dbTableIdSubject);
  Tables.Summary = Use(dbTableIdSummary);
  Tables.Timer = Use(dbTableIdTimer);
  Tables.IndexDoc = Use(dbTableIdIndexDoc);
  Tables.IndexQueue = Use(dbTableIdIndexQueue);
  Tables.IndexWordA = Use(dbTableIdIndexWordA);
  Tables.IndexWordB = Use(dbTableIdIndexWordB);
  Tables.IndexSlot1 = Use(dbTableIdIndexSlot1);
  Tables.IndexSlot2 = Use(dbTableIdIndexSlot2);
  Tables.IndexSlot3 = Use(dbTableIdIndexSlot3);
  Tables.IndexXref = Use(dbTableIdIndexXref);
  if (FServer && FServer->Caches) {
    Tables.NameCache = FServer->Caches->NameCache();
    Tables.PatternCache = FServer->Caches->PatternCache();
    Tables.SystemFolderCache = FServer->Caches->SystemFolderCache();
  }
  Tables.ActionTimer = FServer ? FServer->ActionTimer.get() : nullptr;
  Tables.EventQueue = FEventQueue.get();
}

TSrvSession* TSrvSession::ResolveSessionId(const TSrvSessionId& SessionId) {
  SessionId.Validate();
  return SessionId.ServerSession;
}

// ---- Sessions with context blocks -----------------------------------------------------------

TSrvSessionBtr::~TSrvSessionBtr() {
  // Runs before the base destructor, so the buffers are gone by the time the database session is
  // freed.
  for (auto& Block : FPositionBlocks) Block.reset();
  for (auto& Buffer : FKeyBuffers) Buffer.reset();
}

// Returns the same block for an id throughout the session's life; the session keeps ownership. An
// id beyond the array makes at() throw std::out_of_range.
TrBtrPositionBlock* TSrvSessionBtr::GetPositionBlock(TeDbTableId eTableId) {
  std::unique_ptr<TrBtrPositionBlock>& Block = FPositionBlocks.at(eTableId);
  if (!Block) Block = std::make_unique<TrBtrPositionBlock>();
  return Block.get();
}

TrBtrKeyBuffer* TSrvSessionBtr::GetKeyBuffer(TeDbTableId eTableId) {
  std::unique_ptr<TrBtrKeyBuffer>& Buffer = FKeyBuffers.at(eTableId);
  if (!Buffer) Buffer = std::make_unique<TrBtrKeyBuffer>();
  return Buffer.get();
}
