#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ZuS/Db/DbBaseClasses.h"

// The rule service of the word-index queue. The catalog rules queue a message id whenever they
// file or delete a message; a run of the word index moves the queued ids into the side file
// "IndexQ.dat" of the catalog folder and indexes from there, so the table stays small and takes
// new ids meanwhile, and ids a cancelled or failed run did not finish survive in the file.
//
// "IndexQ.dat": message ids, 4 bytes each, little-endian, one after another, in the order the
// drains appended them; an id may be there twice (it is then indexed twice, which is harmless).
// Writer and reader open it exclusively (flock).
class TAppIndexQueue {
 public:
  // Queues the id unless it is queued already; raises the database error when it cannot.
  // Runs inside the filing or deleting request's transaction.
  static void Queue(TDbTables& Tables, int32_t MessageId);
  // Appends every queued id to "IndexQ.dat" (made when missing), then deletes them from the
  // table in transactions of TTxn::MaxTransactionSize ids, each under the catalog's writer
  // lock (TAppFolder::LockRootFolder). Returns the number of ids in the file, earlier ones
  // included. An id reaches the file, and the file the disk (fsync, the file's folder too),
  // before it leaves the table, so a stop at any point, a power loss included, loses none. A file that cannot be opened (held elsewhere) raises ELumError before the table is
  // read; a failed deletion aborts the current transaction and raises.
  //
  // A file whose length is no multiple of 4 ends in a cut write: that id was still in the table
  // and is written again whole, so the fragment is cut off before anything is appended.
  static int32_t DrainToStream(TDbSession& Session, TDbTables& Tables);
  // The path of "IndexQ.dat" for the session's catalog.
  static std::string StreamFilename(TDbSession& Session);
};

// The exclusively opened "IndexQ.dat" (or any such file of ids). Raises ELumError when the file
// cannot be opened or is held by another opener.
//
// Ids are written and read a block at a time, not with a system call each (a first index of
// 100,000 messages made 300,000 of them): what Write takes reaches the file at the latest at
// Sync, a seek, a Read or the end of the object (where a failure is not reported: only Sync
// promises the ids to the disk), and Read takes the ids ahead from the file, which no one
// else can change while it is open.
class TAppIndexQueueFile {
 public:
  TAppIndexQueueFile(const std::string& FileName, bool bCreate);
  ~TAppIndexQueueFile();
  TAppIndexQueueFile(const TAppIndexQueueFile&) = delete;
  TAppIndexQueueFile& operator=(const TAppIndexQueueFile&) = delete;

  // Cuts a trailing fragment and moves to the end.
  void SeekEndOfWholeIds();
  // Keeps the file's first Ids ids (what Write holds back is written first) and moves to the end.
  void CutAt(uint64_t Ids);
  // The ids Read returned since the last SeekStart or CutAt (from the start of the file).
  uint64_t IdsRead() const { return FIdsRead; }
  void SeekStart();
  void Write(int32_t MessageId);
  // Puts what was written on the disk (fsync), and the file's folder entry with it. Raises
  // ELumError when the system cannot.
  void Sync();
  // The next id; false at the end (a trailing fragment counts as the end).
  bool Read(int32_t& MessageId);

  // Tests: called with the file's name after each Sync reached the disk (none: nothing).
  static void SetSyncObserver(std::function<void(const std::string& FileName)> Observer);

 private:
  [[noreturn]] void Fail(const char* What) const;
  // Writes the ids Write holds back (raising ELumError when the system cannot).
  void FlushWrites();
  // Moves the file's position back over the ids read ahead and not yet taken, and drops them.
  void DropReadAhead();

  static constexpr size_t C_BufferBytes = 65536;
  std::string FFileName;
  int FHandle = -1;
  std::vector<uint8_t> FWrites;       // ids written, not yet in the file
  uint64_t FIdsRead = 0;
  std::vector<uint8_t> FReadAhead;    // bytes read from the file
  size_t FReadPos = 0, FReadEnd = 0;  // the part of FReadAhead not yet taken
};
