#pragma once
#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Platform/Mapi/PlatMapiDefs.h"

// The side database of one store: everything the program keeps about a store that is not in
// the mail files. One SQLite file per store in the profile's folder, holding
// - folder UUIDs (a folder keeps its UUID, and so its entry id, across renames and moves: a
//   renamed directory keeps its inode and its birth time);
// - the store's named-property ids (from 0x8000 up, made on demand, never reused);
// - properties the program writes on messages (categories, its named properties), by the
//   message's unique name;
// - read receipts sent;
// - the id suffixes given to files that share a unique name.
// Safe for use from several threads (one connection, one mutex).
struct TPlatMapiSideDbAsItStands;
class TPlatMapiSideDb {
 public:
  explicit TPlatMapiSideDb(std::string FileName);
  ~TPlatMapiSideDb();
  TPlatMapiSideDb(const TPlatMapiSideDb&) = delete;
  TPlatMapiSideDb& operator=(const TPlatMapiSideDb&) = delete;

  // Opens (and makes) the file; false with Error when it cannot. A file that cannot be written
  // or made (a read-only folder, a full disk, an I/O error met by the open or by the writes the
  // open makes: the journal's files, the tables) is read as it stands instead (ReadOnly): its
  // records are copied into memory, or none where it could not be made, so that the store still
  // serves its mail. Then the properties and receipts of messages are not written (those writes
  // fail, WriteError says why), and what the store gives out while it runs (ids of folders and of
  // named properties, numbers of shared unique names) is kept in memory only, shared by every
  // object of the file in this process (every session's store), until the process ends: once
  // read as it stands, a file is so for the rest of the run.
  bool Open(std::string& Error);
  bool ReadOnly() const { return FReadOnly; }
  // Why the file is read as it stands (SQLite's words: "database or disk is full"); "" when not.
  const std::string& ReadOnlyReason() const { return FReadOnlyReason; }
  // The file held the store's records (else it could not be made, and the store starts empty).
  bool ReadOnlyFileHeld() const { return FReadOnlyFileHeld; }
  // True for the one object of the run that found the file so: it is the one to tell the user.
  bool FirstReadOnlyOfRun() const { return FFirstReadOnlyOfRun; }
  // Why the last write of message properties or receipts failed.
  std::string WriteError();
  const std::string& FileName() const { return FFileName; }

  struct TFolderDir {
    std::string Path;  // the Maildir++ directory name below the root ("" for the root)
    uint64_t Device = 0, Inode = 0;
    int64_t Birth = 0;  // the directory's birth time (ns), 0 where the file system keeps none
  };
  // The UUID of every folder directory, matching records by inode first (a rename), then by
  // path (a folder restored from a copy), else making a new one. A file system hands a freed
  // inode to the next directory made, so an inode is the same folder only with the same birth
  // time; where no birth time is known, the inode of a record whose directory is not among
  // Dirs is forgotten, so that a new directory never takes a removed folder's UUID.
  // A folder without a directory (a missing parent of other folders) comes with Device and
  // Inode 0 and is matched by its path alone; its record keeps no inode, so the directory
  // made later under that path is found by the path and keeps the folder's UUID.
  std::vector<GUID> FolderUuids(const std::vector<TFolderDir>& Dirs);
  // Gives the folder Uuid the path Path (any other record of that path loses it): a folder
  // without a directory follows a rename this way, as a directory follows by its inode.
  void SetFolderPath(const GUID& Uuid, const std::string& Path);

  // Named-property ids: (set, kind, name) to id. 0 when the name has no id and Create is false.
  // Ids run out at 0xFFFE (then 0).
  uint16_t NamedPropId(const GUID& Set, ULONG Kind, const std::string& Name, bool Create);
  // The name of an id; false when the id was never given.
  bool NamedPropName(uint16_t Id, GUID& Set, ULONG& Kind, std::string& Name);

  // Every stored message property, by unique name (read once per store and table).
  std::unordered_map<std::string, std::vector<SPropValue>> MessageProps();
  // The unique names of the messages whose read receipt was sent.
  std::unordered_set<std::string> ReceiptsSent();
  // The same for one message (a message object needs only its own).
  std::vector<SPropValue> MessagePropsOf(const std::string& UniqueName);
  bool ReceiptSent(const std::string& UniqueName);
  // Both for one message, read in one transaction (every message opened asks: each read
  // transaction takes and releases a lock of the shared WAL index, two system calls). A name
  // without either is answered from the names known to have some, while the file holds what it
  // held when they were read: no other connection committed since (SQLite's data version) and
  // this one changed no row (in a new store every message is such a name, and the readers of a
  // synchronisation share this object's mutex).
  void MessageSideData(const std::string& UniqueName, std::vector<SPropValue>& Props, bool& bReceiptSent);
  // The id suffix of a file that shares its unique name with files of other folders. When the
  // name is first seen shared, every holder gets one at once: 0 (the plain id) for the oldest
  // file (by modification time, which a Maildir rename keeps and a copy renews), 1, 2, ... for
  // the others; a holder seen later gets the next number. Kept for good, so ids stay stable.
  struct THolder {
    GUID FolderUuid;
    int64_t ModifyTime;
  };
  int DuplicateSuffix(const std::string& UniqueName, const GUID& FolderUuid, std::vector<THolder> Holders);
  // The suffix the folder's file of the name was given earlier, -1 when none was.
  int RecordedSuffix(const std::string& UniqueName, const GUID& FolderUuid);
  // Writes of message properties, each in one transaction. Texts are kept in UTF-8 (a
  // Unicode value is stored as its 8-bit form); types that cannot be kept are refused (false).
  bool SetMessageProps(const std::string& UniqueName, const std::vector<SPropValue>& Values);
  // Deletes the listed properties (by id, whatever the type); an empty list deletes them all.
  bool DeleteMessageProps(const std::string& UniqueName, const SPropTagArray& Tags);
  // A copy of a message takes the properties of its original.
  bool CopyMessageProps(const std::string& From, const std::string& To);
  // The program never sends receipts: "sent" only records that none is pending any more.
  bool SetReceiptSent(const std::string& UniqueName);
  // A copy of a message (or the message moved in from another store) takes its original's side
  // data: Props and the receipt state, written for UniqueName in one transaction, so that a
  // failure leaves none of it. Nothing to write succeeds, even in a file read as it stands.
  bool SetCopiedMessageData(const std::string& UniqueName, const std::vector<SPropValue>& Props, bool bReceiptSent);
  // True, with WriteError set, when writes of message data are refused (the file is read as it
  // stands): a copy that has side data to carry stops before it writes a file.
  bool RefusesMessageWrites();
  // The words for the last failed write of message data: "Cannot write the side database
  // <file>: <WriteError>".
  std::string WriteFailureText();
  // Number of changes made to the database by this process; caches compare it.
  uint64_t Version() const { return FVersion; }

 private:
  bool Exec(const char* Sql);
  // Makes the tables that are missing and the columns that later versions added.
  bool SetUpTables();
  // The file read as it stands (see Open); Reason is why it could not be opened to be written.
  bool OpenAsItStands(const std::string& Reason, std::string& Error);
  // Takes the connection of a file found so earlier in this run; false when there is none.
  bool AttachAsItStands();
  // True, with WriteError set, when the file is read as it stands: the write is refused.
  bool RefusedAsItStands();
  // A write SQLite failed: false, with WriteError set to SQLite's words.
  bool WriteFailed();
  // Writes the properties of one message inside the caller's transaction, FLock held.
  bool PutMessageProps(const std::string& UniqueName, const std::vector<SPropValue>& Values);
  std::shared_ptr<TPlatMapiSideDbAsItStands> FAsItStands;
  bool FReadOnly = false;
  bool FReadOnlyFileHeld = false;
  bool FFirstReadOnlyOfRun = false;
  std::string FReadOnlyReason;
  std::string FWriteError;
  // A statement prepared once and kept (the per-message reads run for every message opened).
  sqlite3_stmt* Kept(sqlite3_stmt*& Slot, const char* Sql);
  sqlite3_stmt* FMessagePropsOf = nullptr;
  sqlite3_stmt* FReceiptSent = nullptr;
  sqlite3_stmt* FBegin = nullptr;
  sqlite3_stmt* FCommit = nullptr;
  sqlite3_stmt* FDataVersion = nullptr;
  // The file's data version as this connection sees it; false when it cannot be read.
  bool DataVersion(int64_t& Value);
  // The unique names that have properties or a receipt, read in the snapshot whose data version
  // is FNamesDataVersion, with this connection's change count FNamesChanges.
  bool FNamesKnown = false;
  int64_t FNamesDataVersion = 0;
  int64_t FNamesChanges = 0;
  // The point (TPlatMapiAskedAt::Now) taken just before the data version was last found
  // unchanged: a read asked for before it may be answered from the names without a check.
  uint64_t FNamesCheckedAt = 0;
  std::unordered_set<std::string> FNamesWithData;
  std::string FFileName;
  sqlite3* FDb = nullptr;
  std::mutex FMutex;
  // FMutex, or the mutex of the connection shared while the file is read as it stands.
  std::mutex* FLock = &FMutex;
  uint64_t FVersion = 0;
};
