#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Platform/Mapi/PlatMaildirFileList.h"
#include "Platform/Mapi/PlatMapi.h"
#include "Platform/Mapi/PlatMapiProfile.h"
#include "Platform/Mapi/PlatMapiSideDb.h"

// The Maildir store provider's own parts: entry ids, folder names, and the store data that the
// store, folder and message objects share.

// Entry ids of the provider: 4 zero flag bytes (long-term), the provider's 16-byte UID, one
// kind byte, then
//   store:   the store GUID (16 bytes);
//   folder:  the store GUID and the folder UUID (16 + 16 bytes);
//   message: the store GUID and the message key: the Maildir unique name (the file name
//            before ":"), followed by "/" and a number for a file that shares its unique name
//            with files of other folders; a further file of one name in one folder has the
//            key of the folder's first file of it followed by "/#" and a number. A unique name
//            may hold any byte but "/" and NUL ("#" too), so the first "/" ends it; ids of
//            the earlier form "name#N" of a further file still find it where no file has
//            that whole unique name;
//   address: "I" for the profile's identity.
// Equal bytes are the same object.
class TPlatMapiEntryId {
 public:
  enum TKind : char { eiStore = 'S', eiFolder = 'F', eiMessage = 'M', eiAddress = 'A' };
  static const std::string& ProviderUid();
  static std::string Store(const GUID& StoreGuid);
  static std::string Folder(const GUID& StoreGuid, const GUID& FolderUuid);
  static std::string Message(const GUID& StoreGuid, const std::string& Key);
  static std::string Address(const std::string& Key);
  // Splits an id of this provider (Rest: folder UUID bytes, message key or address key);
  // false for any other bytes.
  static bool Parse(const std::string& Id, char& Kind, GUID& StoreGuid, std::string& Rest);
  // MAPI's one-off entry id of an SMTP address (Unicode form), and its reverse.
  static std::string OneOff(const std::string& Name, const std::string& Address);
  static bool ParseOneOff(const std::string& Id, std::string& Name, std::string& AddrType, std::string& Address);
};

// Maildir++ folder names: a folder's directory is "." followed by its path's components joined
// by "."; each component is written in IMAP's modified UTF-7 (as Courier and Dovecot write
// it), with "." itself encoded ("&AC4-"), so a name may hold any character but "/", NUL and
// control characters, and is never "." or "..".
class TPlatMaildirNames {
 public:
  // False when the name is refused.
  static bool Encode(const std::string& Name, std::string& Component);
  // The name of a directory's component. Other programs name folders too, not always in
  // modified UTF-7 ("R&D", raw UTF-8, a cut "&..." run): a component that is not sound
  // modified UTF-7 (a letter outside its alphabet, a run without its "-", bits left over, a
  // lone surrogate, a decoded control character or "/") keeps its raw bytes as its name, so
  // that nothing of it is lost, except that a byte that is not part of valid UTF-8 becomes
  // U+FFFD (the folder's Dir keeps the raw name).
  static std::string Decode(const std::string& Component);
  // False (Name untouched) when the component is not sound modified UTF-7.
  static bool TryDecode(const std::string& Component, std::string& Name);
};

enum TePlatMaildirRole : uint8_t {
  pmrNone,
  pmrSubtree,
  pmrInbox,
  pmrSent,
  pmrDrafts,
  pmrTrash,
  pmrJunk,
  pmrOutbox,
  pmrContacts,
};

struct TPlatMaildirFolder {
  std::string Dir;   // directory below the root: "" for the Inbox, ".A.B"; unused for the subtree
  std::string Name;  // display name
  GUID Uuid;
  std::string EntryId;
  int Parent = -1;  // index in the store's list; the subtree (index 0) has none
  std::vector<int> Children;
  TePlatMaildirRole Role = pmrNone;
  // A parent of folders that has no directory of its own (".A" of ".A.B" where only ".A.B"
  // exists): listed with no messages, never a default folder; Dir is still the name its
  // directory gets when a message is filed into it.
  bool Missing = false;
};

class TPlatMaildirNotifier;

// Shared by the store, folder and message objects of every thread that uses the store: the
// folder tree, the file index and the holders of each unique name are guarded by FMutex (their
// readers get copies or shared, never-changed file lists), the side database has its own lock,
// and the named-property id kept here is atomic. So several threads may open and read messages
// of one store at once (the synchronisation reads ahead on a few threads, the word index reads
// bodies); each object that OpenEntry or a table answers belongs to its caller, one thread at
// a time.
struct TPlatMaildirStoreData {
  TPlatMaildirStoreData(const TPlatMapiProfile& Profile, const TPlatMapiProfileStore& Config);

  TPlatMapiProfileStore FConfig;
  std::string FRoot;
  std::string FEntryId;
  std::string FProfileName;
  std::vector<std::string> FIdentityAddresses;  // lower case
  TPlatMapiSideDb FDb;

  // Opens the side database and reads the folder tree; MAPI_E_NOT_FOUND when the root is not
  // a folder. Error says why.
  HRESULT Open(std::string& Error);

  // The folder tree, re-read when the root's directory changed. Index 0 is the IPM subtree,
  // index 1 the Inbox; a parent without a directory is listed as a folder (Missing). A copy,
  // so callers need no lock.
  std::vector<TPlatMaildirFolder> Folders();
  // The same tree, shared and never changed (a changed tree is a new list): the folder objects
  // keep it, one list for all of them rather than one each.
  std::shared_ptr<const std::vector<TPlatMaildirFolder>> SharedFolders();
  // The tree as last read, without looking at the root's directory again (SharedFolders when
  // it was never read). For a message's look-up, which reads the tree again only when the
  // message is not found in it: a stat of the root for every message opened was a system call
  // per message of a whole store's first reading.
  std::shared_ptr<const std::vector<TPlatMaildirFolder>> ListedFolders();
  // The index of the folder in Folders, or -1. Folders that is the tree as last read (the
  // shared list or the store's own) is answered from the tree's tables, any other list by a
  // walk: a look-up per folder or per message over a walk was quadratic in a store of many
  // folders.
  int FindFolder(const std::vector<TPlatMaildirFolder>& Folders, const GUID& Uuid) const;
  int FindFolderOfRole(const std::vector<TPlatMaildirFolder>& Folders, TePlatMaildirRole Role) const;
  static int FolderOfRole(const std::vector<TPlatMaildirFolder>& Folders, TePlatMaildirRole Role);

  // The files of a folder in a stable order (time stamp of the unique name, then name), each
  // with its message key (see TPlatMapiEntryId), empty when that is the unique name itself.
  // Duplicates are logged.
  // A folder whose cur/ or new/ cannot be read (another user's, mode 000) lists no files and
  // says why in Error ("Cannot read the folder <path>: <reason>"): its contents table then
  // fails, so that a caller never takes the files it could not see for deleted ones.
  // A folder that is Missing in the tree as it is now lists no files and reads nothing.
  struct TListing {
    std::shared_ptr<const TPlatMaildirFileList> Files;  // shared with the store's index
    std::unordered_map<uint32_t, std::string> Keys;      // by file index, where not the unique name
    std::string Error;
    std::string KeyOf(uint32_t Index) const {
      auto It = Keys.find(Index);
      return It != Keys.end() ? It->second : std::string(Files->Unique(Index));
    }
  };
  TListing ListMessages(const TPlatMaildirFolder& Folder);
  // Finds the file of a message key: its folder (index in Folders) and file. ReadError, when
  // given, receives why the file found cannot be opened for reading (0: it can; see
  // TPlatMaildirMessage::ReadError) where the look-up's own check of the file tells, else -1.
  // OpenedFd, when given with ReadError, receives the file opened for reading
  // (TPlatMaildirMessage::OpenFile) where that check is an open (the caller reads it at once
  // and closes it), else -1.
  bool LocateMessage(const std::vector<TPlatMaildirFolder>& Folders, const std::string& Key, int& FolderIndex,
                     TPlatMaildirFile& File, int* ReadError = nullptr, int* OpenedFd = nullptr);

  std::string FolderPath(const TPlatMaildirFolder& Folder) const { return FRoot + "/" + Folder.Dir; }
  // After a write of this process: the folder's listing is read again at the next use, even
  // when the directories' time stamps have not moved on (they are coarse).
  void FolderChanged(const std::string& FolderPath);
  // The same for the folder tree (a folder directory came or went).
  void TreeChanged();
  // The same for every folder at once: the next listing reads them all again, once, and the
  // listings after it read only their own folder. (FolderChanged for each folder in turn made
  // each listing read the whole store again: quadratic in the folders.)
  void AllFoldersChanged();
  // The same, with every folder read at once, one folder at a time: the lock is held for each
  // folder's entry, not across the reading of them all, so that other threads go on using the
  // store meanwhile (the notifications' first reading of a store of 50,000 folders held it for
  // seconds). Stops early, leaving the rest to the next listing, once Stop is set.
  void ReadAllFolders(const std::atomic<bool>& Stop);

  // Named-property ids of the store.
  HRESULT GetIDsFromNames(const std::vector<MAPINAMEID>& Names, ULONG Flags, SPropTagArray& Tags);
  // The store's id of one name without creating it; 0 when it has none.
  uint16_t NamedId(const GUID& Set, const std::string& Name);

  mutable std::mutex FMutex;
  // The store's id of MAPI's "attachments all shown in the body" property, once it has one.
  std::atomic<uint16_t> FHideAttachmentsId{0};

  // The store's notifications (made on first use, one reader thread while sinks are
  // registered), and a side-database change for them.
  TPlatMaildirNotifier& Notifier();
  void NotifySideChange(const std::string& EntryId, const std::string& ParentId);

 private:
  void ScanFolders();
  // SharedFolders with FMutex held.
  std::shared_ptr<const std::vector<TPlatMaildirFolder>> SharedFoldersLocked();
  // Whether Folders is the tree as last read, which the tables below describe.
  bool IsListedTree(const std::vector<TPlatMaildirFolder>& Folders) const {
    return &Folders == &FFolders || (FSharedFolders && &Folders == FSharedFolders.get());
  }
  // The index of the folder (never the subtree) whose directory is Dir, or -1. REQUIRES FMutex.
  int FolderOfDirLocked(const std::vector<TPlatMaildirFolder>& Folders, const std::string& Dir) const;
  TPlatMaildirFileList ReadFolderFiles(const std::string& Dir, std::string& Error);
  // Brings the index up to date: every folder's directory stamps are compared (and changed
  // folders read again), or, with Only, that folder's alone while the rest is trusted (a full
  // refresh has run since the folder set last changed and this process wrote nothing since).
  void RefreshIndex(const std::vector<TPlatMaildirFolder>& Folders, const std::string* Only = nullptr);
  void RefreshEntry(const std::string& Dir);
  void RebuildHolders();
  // The message key of the first file of a unique name in Folder: the name itself, or
  // "name/N" when files of other folders share it (reported once per name).
  std::string FirstKey(const std::vector<TPlatMaildirFolder>& Folders, const TPlatMaildirFolder& Folder,
                       std::string_view Unique);
  std::vector<TPlatMaildirFolder> FFolders;
  // FFolders' tables, made with it: each folder (the subtree left out) by its directory and by
  // its UUID's bytes, and the first folder of each role.
  std::unordered_map<std::string, int> FFolderByDir, FFolderByUuid;
  std::vector<int> FFolderByRole;
  std::shared_ptr<const std::vector<TPlatMaildirFolder>> FSharedFolders;  // FFolders, once asked
  int64_t FRootStamp = -1;
  // Directories ".X" of the root that were not folders (no cur/ nor new/) at the last reading
  // of the tree, with their stamps: the root's stamp does not move when one becomes a folder.
  std::vector<std::pair<std::string, int64_t>> FPendingDirs;
  // Unique name -> folder directories holding it, kept per folder with the directory stamps.
  struct TIndexedFolder {
    int64_t Stamp = -1;
    std::shared_ptr<const TPlatMaildirFileList> Files;
    std::string Error;  // why the folder's files could not be read
  };
  std::unordered_map<std::string, TIndexedFolder> FIndex;  // by folder directory
  // Unique name -> the folders holding it, over the lists of FIndex. Rebuilt whenever a folder
  // is read again, so it never reads a list that is gone.
  TPlatMaildirNameIndex FHolders;
  std::vector<const std::string*> FHolderDirs;  // each holder's folder directory (a key of FIndex)
  // The key of the Nth further file (N from 1) of a name in one folder, after its first's.
  static std::string RepeatKey(const std::string& FirstKey, uint32_t N);
  bool FHoldersValid = false;
  // A write of this process (FolderChanged, TreeChanged) since the index was last brought up
  // to date: a look-up then reads it again rather than trust it (see LocateMessage).
  bool FIndexStale = false;
  // Every folder of FFolders was compared with its directories by the last full refresh.
  // Listing a folder then stats that folder alone: listing each of a store's folders in turn
  // would otherwise stat every folder each time, quadratic in the folders.
  bool FIndexWhole = false;
  // Counts the writes of this process (FolderChanged, TreeChanged, AllFoldersChanged): a folder
  // read without the lock while one came is read again at its next listing.
  uint64_t FWrites = 0;
  uint64_t FTreeReads = 0;  // counts the readings of the tree that changed FFolders
  std::mutex FNotifierMutex;
  // Last, so that its reader thread ends before anything it reads goes.
  std::shared_ptr<TPlatMaildirNotifier> FNotifier;
};

// The provider's problem reports: what it works around and goes on (a folder skipped because
// it is another folder again or a broken symbolic link, files sharing a unique name, message
// parts nested too deeply, a file it cannot parse). A failure that a call answers (an
// unreadable message or folder) is its caller's to report, not logged here.
// Lines go to the handler that the program registers at start-up (the client writes them to
// the running synchronisation's log, else to Error.log); without one they go to standard
// error. Each distinct line is reported once per process: a problem met at every listing or
// look-up of a store is said once. Registering a handler (nullptr: standard error again)
// starts afresh. The handler is called from any thread, one call at a time, and must not call
// the provider.
void PlatMapiSetLogHandler(std::function<void(const std::string&)> Handler);
void PlatMapiLog(const std::string& Line);
// What the user must hear of: a store served with less than it should (its side database read
// as it stands, so that what the program sets on its messages is not kept). The text goes to the
// problem log (PlatMapiLog) and to the handler the program registers (the client shows it as a
// warning); the caller says each case once per process. Same threading as the log's handler.
void PlatMapiSetWarningHandler(std::function<void(const std::string&)> Handler);
void PlatMapiWarn(const std::string& Text);

// How many threads parse messages ahead while a table is read (1: none besides the caller).
// Default: the number of processors, at most 4.
void PlatMapiSetParseThreads(int Count);
int PlatMapiParseThreads();

// The store, folder and message objects.
std::shared_ptr<IMsgStore> PlatMaildirOpenStore(std::shared_ptr<TPlatMaildirStoreData> Data);
