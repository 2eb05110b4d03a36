#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ZuS/Db/BtrSession.h"
#include "ZuS/Db/DbBaseClasses.h"
#include "ZuS/Startup/DbStartup.h"
#include "ZuS/Srv/ZuEvent.h"

class TSrvServer;
class TSrvSession;

// The handle a client holds for its server session. Its CRC covers the creation time, the
// interface version and the three references, so a handle that was overwritten (or outlived
// its session's memory) is recognised before anything of a request runs.
class TSrvSessionId {
 public:
  // The CRC-32 register (reflected table form, started with all bits set, not inverted at
  // the end) over SessionDateTime (8 bytes), InterfaceVersion (2 bytes), ServerSession,
  // Server and EventQueue (8 bytes each), every value little-endian.
  uint32_t CalculateCRC() const;
  void InitializeCRC() { FCRC = CalculateCRC(); }
  // Raises EZuErrorInvalidSession "The current session is no longer valid." when the CRC
  // no longer matches.
  void Validate() const;

  uint32_t FCRC = 0;
  double SessionDateTime = 0;
  uint16_t InterfaceVersion = 0;
  TSrvSession* ServerSession = nullptr;
  TSrvServer* Server = nullptr;
  TZuEventQueue* EventQueue = nullptr;
};

// The CRC-32 register of SessionDateTime's bytes and the rest, as above (exposed for tests).
uint32_t SrvCrc32Register(const uint8_t* Bytes, size_t Count, uint32_t Crc = 0xFFFFFFFFu);

// A session of the server: its database session, its event queue and its id. It is the
// session the catalog start-up runs on (TDbStartupSession): its transaction calls bracket
// the database session's transaction and the queue's marks together.
class TSrvSession : public TDbStartupSession {
 public:
  // Takes the next session number, creates the event queue (enabled with bEnableEvents),
  // opens the database session on the server's database (session id: the number's low 16
  // bits) and the session id, and joins the server's lists.
  TSrvSession(TSrvServer* Server, const std::string& sOwnerId,
              std::shared_ptr<void> SecurityToken, uint16_t wInterfaceVersion,
              bool bEnableEvents);
  // Leaves the server's lists and frees the database session, the id and the queue.
  ~TSrvSession() override;

  // Marks the queue, then begins the database session's transaction.
  void BeginTransaction() override;
  // Commits the database session's transaction, then moves the queue's mark to its end.
  void EndTransaction() override;
  // Aborts the database session's transaction, then drops the events queued since the mark.
  void AbortTransaction() override;
  TDbSession& DbSession() override { return *FDbSession; }

  // The session's table object of the id.
  TDbTable* UseTable(TeDbTableId eTableId);
  // Fills the bundle with the session's core tables (those with a registered class), the
  // server's caches and action timer, and the session's event queue.
  void UseCoreTables(TDbTables& Tables);

  // Validates the id and returns its session.
  static TSrvSession* ResolveSessionId(const TSrvSessionId& SessionId);

  TSrvServer* FServer = nullptr;
  uint32_t FSessionNumber = 0;
  std::string FOwnerId;
  std::unique_ptr<TBtrSession> FDbSession;
  std::shared_ptr<void> FSecurityToken;
  std::unique_ptr<TSrvSessionId> FSessionId;
  std::unique_ptr<TZuEventQueue> FEventQueue;
  // Called after EndTransaction when the calling thread holds no catalog transaction any
  // more (TZuRouter::SetCommitHandler); its failure is logged, never raised: the commit stands.
  std::function<void()> FCommitHandler;
};

// The class of every session the server creates: a position block and a key buffer per table
// id, allocated on first request.
class TSrvSessionBtr : public TSrvSession {
 public:
  using TSrvSession::TSrvSession;
  ~TSrvSessionBtr() override;

  TrBtrPositionBlock* GetPositionBlock(TeDbTableId eTableId);
  TrBtrKeyBuffer* GetKeyBuffer(TeDbTableId eTableId);

  std::array<std::unique_ptr<TrBtrPositionBlock>, C_DbTableIdCount> FPositionBlocks;
  std::array<std::unique_ptr<TrBtrKeyBuffer>, C_DbTableIdCount> FKeyBuffers;
};
