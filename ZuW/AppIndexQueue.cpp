#include "ZuW/AppIndexQueue.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "Lum/LumException.h"
#include "Lum/LumFormat.h"
#include "Lum/LumLog.h"
#include "Zu/ZuGlobal.h"
#include "ZuS/App/AppFolder.h"
#include "ZuS/Db/BtrTable.h"
#include "ZuS/Db/SQLiteTable.h"
#include "ZuS/Srv/Txn.h"
#include "ZuS/Tables/BtrRecBytes.h"

// ---- TAppIndexQueueFile -----------------------------------------------------------------------

TAppIndexQueueFile::TAppIndexQueueFile(const std::string& FileName, bool bCreate)
    : FFileName(FileName) {
  FHandle = ::open(FileName.c_str(), O_RDWR | O_CLOEXEC | (bCreate ? O_CREAT : 0), 0600);
  if (FHandle < 0) Fail("open");
  if (::flock(FHandle, LOCK_EX | LOCK_NB) != 0) {
    const int Error = errno;
    ::close(FHandle);
    FHandle = -1;
    errno = Error;
    Fail("open");
  }
}

TAppIndexQueueFile::~TAppIndexQueueFile() {
  if (FHandle < 0) return;
  try {
    FlushWrites();
  } catch (...) {
    // Not promised to the disk before a Sync: a failed drain writes the ids again.
  }
  ::close(FHandle);  // also ends the lock
}

void TAppIndexQueueFile::FlushWrites() {
  size_t Done = 0;
  while (Done < FWrites.size()) {
    const ssize_t n = ::write(FHandle, FWrites.data() + Done, FWrites.size() - Done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // What was written stays written; the rest is dropped with the failure.
      FWrites.clear();
      Fail("write");
    }
    Done += static_cast<size_t>(n);
  }
  FWrites.clear();
}

void TAppIndexQueueFile::DropReadAhead() {
  const size_t Unread = FReadEnd - FReadPos;
  FReadPos = FReadEnd = 0;
  if (Unread > 0 && ::lseek(FHandle, -static_cast<off_t>(Unread), SEEK_CUR) < 0) Fail("seek in");
}

void TAppIndexQueueFile::Fail(const char* What) const {
  throw ELumError(Format("Cannot %s file \"%s\": %s", {What, FFileName, std::strerror(errno)}));
}

namespace {
std::mutex GSyncObserverLock;
std::function<void(const std::string&)> GSyncObserver;
}  // namespace

void TAppIndexQueueFile::SetSyncObserver(std::function<void(const std::string&)> Observer) {
  std::lock_guard<std::mutex> Guard(GSyncObserverLock);
  GSyncObserver = std::move(Observer);
}

void TAppIndexQueueFile::Sync() {
  FlushWrites();
  if (::fsync(FHandle) != 0) Fail("flush");
  // A file made by this run is only found after a power loss once its folder entry is written.
  const std::string Folder = std::filesystem::path(FFileName).parent_path().string();
  const int Dir = ::open(Folder.empty() ? "." : Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (Dir < 0) Fail("flush the folder of");
  const int Result = ::fsync(Dir);
  const int Error = errno;
  ::close(Dir);
  errno = Error;
  if (Result != 0) Fail("flush the folder of");
  std::function<void(const std::string&)> Observer;
  {
    std::lock_guard<std::mutex> Guard(GSyncObserverLock);
    Observer = GSyncObserver;
  }
  if (Observer) Observer(FFileName);
}

void TAppIndexQueueFile::SeekEndOfWholeIds() {
  FlushWrites();
  FReadPos = FReadEnd = 0;
  const off_t Size = ::lseek(FHandle, 0, SEEK_END);
  if (Size < 0) Fail("seek in");
  const off_t Whole = Size - Size % 4;
  if (Whole != Size && ::ftruncate(FHandle, Whole) != 0) Fail("truncate");
  if (::lseek(FHandle, Whole, SEEK_SET) < 0) Fail("seek in");
}

void TAppIndexQueueFile::CutAt(uint64_t Ids) {
  FlushWrites();
  FReadPos = FReadEnd = 0;
  FIdsRead = 0;
  const off_t Length = static_cast<off_t>(4 * Ids);
  if (::ftruncate(FHandle, Length) != 0) Fail("truncate");
  if (::lseek(FHandle, Length, SEEK_SET) < 0) Fail("seek in");
}

void TAppIndexQueueFile::SeekStart() {
  FlushWrites();
  FReadPos = FReadEnd = 0;
  FIdsRead = 0;
  if (::lseek(FHandle, 0, SEEK_SET) < 0) Fail("seek in");
}

void TAppIndexQueueFile::Write(int32_t MessageId) {
  if (FReadEnd > 0) DropReadAhead();
  uint8_t Bytes[4];
  TBtrRecBytes::PutI32(Bytes, MessageId);
  FWrites.insert(FWrites.end(), Bytes, Bytes + 4);
  if (FWrites.size() >= C_BufferBytes) FlushWrites();
}

bool TAppIndexQueueFile::Read(int32_t& MessageId) {
  if (!FWrites.empty()) FlushWrites();
  if (FReadEnd - FReadPos < 4) {
    if (FReadAhead.empty()) FReadAhead.resize(C_BufferBytes);
    // The bytes of an id cut by the last read go first.
    const size_t Left = FReadEnd - FReadPos;
    std::memmove(FReadAhead.data(), FReadAhead.data() + FReadPos, Left);
    FReadPos = 0;
    FReadEnd = Left;
    while (FReadEnd < 4) {
      const ssize_t n = ::read(FHandle, FReadAhead.data() + FReadEnd, FReadAhead.size() - FReadEnd);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) Fail("read");
      if (n == 0) {
        FReadPos = FReadEnd = 0;  // a trailing fragment is read and ends the ids
        return false;
      }
      FReadEnd += static_cast<size_t>(n);
    }
  }
  MessageId = TBtrRecBytes::GetI32(FReadAhead.data() + FReadPos);
  FReadPos += 4;
  ++FIdsRead;
  return true;
}

// ---- TAppIndexQueue -----------------------------------------------------------------------------

void TAppIndexQueue::Queue(TDbTables& Tables, int32_t MessageId) {
  if (bKepFullLogging) TLumLog::WriteLogFileNoMax(" TAppIndexQueue.Queue ENTERED ");
  TDbDataIndexQueue Row;
  Row.MessageId = MessageId;
  // The SQL form's insert keeps a row that is there (INSERT OR IGNORE, success): no read
  // first, which for a message being filed finds nothing. The Btrieve form's insert would
  // answer a duplicate key, so it still looks first; so does a queue whose SQL trace is on,
  // so that the log shows the read as it always has.
  if (!Tables.IndexQueue->FIsSqlEnabled || Tables.IndexQueue->FIsSqlLogging) {
    TSQLiteTable Cursor;
    Tables.IndexQueue->Read2(Row, dbIndexQueuePrimaryKey, dbReadEqual, dbLockWait, dbReadSqlCurrent,
                             Cursor);
    if (!Tables.IndexQueue->CheckResultEofNotFound()) return;
    Row.MessageId = MessageId;
  }
  Tables.IndexQueue->Add(Row, dbIndexQueuePrimaryKey);
  Tables.IndexQueue->CheckResult();
}

std::string TAppIndexQueue::StreamFilename(TDbSession& Session) {
  return (std::filesystem::path(Session.FDatabase->FName) / "IndexQ.dat").string();
}

int32_t TAppIndexQueue::DrainToStream(TDbSession& Session, TDbTables& Tables) {
  const int32_t MaxTransactionSize = TTxn::MaxTransactionSize();
  const std::string FileName = StreamFilename(Session);

  {
    TAppIndexQueueFile File(FileName, true);
    File.SeekEndOfWholeIds();
    TDbDataIndexQueue Row;
    TSQLiteTable Cursor;
    TDbTable* Queue = Tables.IndexQueue;
    Queue->Read2(Row, dbIndexQueuePrimaryKey, dbReadFirst, dbNoLock, dbReadSqlFirst, Cursor);
    while (!Queue->CheckResultEofNotFound()) {
      File.Write(Row.MessageId);
      Queue->Read2(Row, dbIndexQueuePrimaryKey, dbReadNext, dbNoLock, dbReadSqlNext, Cursor);
    }
    // The table's rows go next: the ids must be on the disk first, or a power loss after the
    // deletions' commit loses them from both.
    File.Sync();
  }

  TAppIndexQueueFile File(FileName, false);
  File.SeekStart();
  auto& Queue = dynamic_cast<TBtrTable&>(*Tables.IndexQueue);
  // One statement for every id, its value bound: a text per id was hashed, matched to its
  // shape and bound again for each of them (a first index drains every message). With the
  // table's SQL trace on, each delete goes through the table, which writes its trace line.
  const bool bTraced = Queue.FIsSqlLogging;
  TSQLiteStatementSlot DeleteId("DELETE FROM " + Queue.FTable + " WHERE (KWQ_MId = ?)");
  if (!CatalogSqlDb) throw ESQLiteException("No catalog database is open");
  TSQLiteDatabase& Db = *CatalogSqlDb;
  int32_t Count = 0;
  Session.BeginTransaction();
  try {
    TAppFolder::LockRootFolder(Tables);
    int32_t MessageId = 0;
    while (File.Read(MessageId)) {
      ++Count;
      // An id no longer in the table deletes nothing; that is no failure.
      if (bTraced) {
        Queue.FSqlDeleteCondition = Format(" WHERE (KWQ_MId = %d)", {MessageId});
        Queue.Delete(true, false);
      } else {
        const TSQLiteArg Id(MessageId);
        Db.RunStatement(DeleteId, {&Id, 1});
      }
      if (Count % MaxTransactionSize == 0) {
        Session.EndTransaction();
        Session.BeginTransaction();
        TAppFolder::LockRootFolder(Tables);
      }
    }
    Queue.FSqlDeleteCondition.clear();
    Session.EndTransaction();
  } catch (...) {
    Queue.FSqlDeleteCondition.clear();
    Session.AbortTransaction();
    throw;
  }
  return Count;
}
