#include "Platform/Mapi/PlatMaildirNotify.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "Platform/Mapi/PlatMaildirStore.h"
#include "Platform/Mapi/PlatMapiFaultPlan.h"

namespace {

constexpr uint32_t C_FileEvents = IN_CREATE | IN_CLOSE_WRITE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
constexpr uint32_t C_RootEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR;

std::mutex GNotifyListingHookLock;
TPlatMaildirNotifier::TListingHook GNotifyListingHook;

void CallNotifyListingHook(const std::string& Store, size_t Done, size_t Count) {
  TPlatMaildirNotifier::TListingHook Hook;
  {
    std::lock_guard Lock(GNotifyListingHookLock);
    Hook = GNotifyListingHook;
  }
  if (Hook) Hook(Store, Done, Count);
}

NOTIFICATION ObjectEvent(ULONG Type, ULONG ObjType, std::string Id, std::string Parent, std::string OldId = {},
                         std::string OldParent = {}) {
  NOTIFICATION N;
  N.ulEventType = Type;
  N.obj.ulObjType = ObjType;
  N.obj.lpEntryID = std::move(Id);
  N.obj.lpParentID = std::move(Parent);
  N.obj.lpOldID = std::move(OldId);
  N.obj.lpOldParentID = std::move(OldParent);
  return N;
}

}  // namespace

struct TPlatMaildirNotifier::TImpl {
  explicit TImpl(TPlatMaildirStoreData& S) : Store(S) {}

  TPlatMaildirStoreData& Store;
  std::mutex Control;  // Advise and Unadvise: the thread's start and stop
  std::mutex Mutex;    // the sinks and the posted events
  struct TSink {
    ULONG Mask;
    std::shared_ptr<IMAPIAdviseSink> Sink;
  };
  std::map<ULONG, TSink> Sinks;
  ULONG NextConnection = 1;
  std::vector<NOTIFICATION> Posted;
  std::thread Thread;
  int Inotify = -1, Wake = -1;
  std::atomic<bool> Stopping{false};

  // Owned by the reader thread.
  struct TWatch {
    std::string Dir;  // folder directory below the root; unused for the root
    bool Root = false;
    bool FolderDir = false;  // the folder's own directory: its cur/ and new/ coming or going
  };
  std::unordered_map<int, TWatch> Watches;
  struct TFolderInfo {
    std::string Dir, Parent;
    bool Missing = false;  // a parent listed without a directory
  };
  std::map<std::string, TFolderInfo> FoldersById;
  std::unordered_map<std::string, std::string> IdByDir;
  // The tree as last read (shared with the store, never changed), and its folders.
  std::shared_ptr<const std::vector<TPlatMaildirFolder>> FolderTree =
      std::make_shared<const std::vector<TPlatMaildirFolder>>();
  const std::vector<TPlatMaildirFolder>& FolderList() const { return *FolderTree; }
  std::unordered_map<std::string, size_t> ListIndexByDir;  // its folders (not the subtree) by directory
  // What each folder held when last looked at: the message keys of its files (a file that
  // shares its unique name has a key of its own, see TPlatMapiEntryId), so that an event names
  // the message that the listing names, a rewrite is told from an arrival, and a lost queue
  // can be made good by comparing.
  struct TKnown {
    TPlatMaildirStoreData::TListing Listing;
    // Listing's file indexes in the order of their names (the first of two files of one name
    // first): 4 bytes a file, where a map of names held about 50 for every file of the store
    // while its notifications were on.
    std::vector<uint32_t> ByName;
    void SortByName() {
      const TPlatMaildirFileList& Files = *Listing.Files;
      ByName.resize(Files.size());
      for (uint32_t I = 0; I < ByName.size(); ++I) ByName[I] = I;
      std::stable_sort(ByName.begin(), ByName.end(),
                       [&Files](uint32_t A, uint32_t B) { return Files[A].FileName < Files[B].FileName; });
    }
    // The index of the file, or -1.
    int64_t Find(std::string_view FileName) const {
      const TPlatMaildirFileList& Files = *Listing.Files;
      auto It = std::lower_bound(ByName.begin(), ByName.end(), FileName,
                                 [&Files](uint32_t I, std::string_view Name) { return Files[I].FileName < Name; });
      return It != ByName.end() && Files[*It].FileName == FileName ? static_cast<int64_t>(*It) : -1;
    }
    const std::string* Key(const std::string& FileName, std::string& Buffer) const {
      const int64_t I = Find(FileName);
      if (I < 0) return nullptr;
      Buffer = Listing.KeyOf(static_cast<uint32_t>(I));
      return &Buffer;
    }
  };
  std::unordered_map<std::string, TKnown> Known;  // by folder directory
  // Files made in cur/ or new/ whose writer has not closed them yet: their first close is an
  // arrival, a later one a rewrite ("dir/file name").
  std::unordered_set<std::string> Opened;

  bool Start(std::string& Error) {
    Inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    Wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (Inotify < 0 || Wake < 0) {
      Error = std::string("Cannot watch the store's folders: ") + std::strerror(errno);
      Close();
      return false;
    }
    Stopping = false;
    // The folders are watched before the caller goes on, so that every change after Advise is
    // seen; what they hold is read on the reader thread (Prime), before it reads the first
    // event: a store of 50,000 folders took seconds to list, on the thread that opens the
    // catalog. A change made meanwhile waits in the queue.
    int Wd = ::inotify_add_watch(Inotify, Store.FRoot.c_str(), C_RootEvents);
    if (Wd >= 0) Watches[Wd] = {"", true};
    // Only the watches are set here; the tables of the tree are made on the reader thread.
    std::shared_ptr<const std::vector<TPlatMaildirFolder>> Tree = Store.SharedFolders();
    WatchTree(*Tree);
    Thread = std::thread([this, Tree] {
      KnowTree(Tree, InfoOf(*Tree));
      Prime();
      Run();
    });
    return true;
  }

  // The first picture of what the folders hold.
  void Prime() {
    // Every folder is read afresh (their directories' time stamps are coarse), all in one
    // reading: a reading of its own for each folder read the whole store each time.
    Store.ReadAllFolders(Stopping);
    const size_t Count = FolderList().empty() ? 0 : FolderList().size() - 1;  // the subtree lists nothing
    size_t Done = 0;
    for (const auto& F : FolderList()) {
      if (Stopping) return;
      if (F.Role == pmrSubtree) continue;
      CallNotifyListingHook(Store.FConfig.DisplayName, Done++, Count);
      Known[F.Dir] = List(F, false);
    }
    CallNotifyListingHook(Store.FConfig.DisplayName, Done, Count);
    // The tree that Advise took was the one last read, whose root's time stamp may be too
    // coarse to show a folder made just before: the tree is read again, and a folder it did
    // not have is reported with its files (a folder made after the root's watch is reported
    // by the watch as well: twice, never not at all).
    std::vector<NOTIFICATION> Out;
    Rescan(&Out);
    Deliver(Out);
  }

  // The folders of a tree by entry id.
  static std::map<std::string, TFolderInfo> InfoOf(const std::vector<TPlatMaildirFolder>& Folders) {
    std::map<std::string, TFolderInfo> Infos;
    for (size_t I = 1; I < Folders.size(); ++I) {
      const auto& F = Folders[I];
      Infos[F.EntryId] = {F.Dir, F.Parent >= 0 ? Folders[F.Parent].EntryId : std::string(), F.Missing};
    }
    return Infos;
  }

  // The tree (and InfoOf it) becomes the one the reader knows.
  void KnowTree(std::shared_ptr<const std::vector<TPlatMaildirFolder>> Tree, std::map<std::string, TFolderInfo> Infos) {
    FoldersById = std::move(Infos);
    FolderTree = std::move(Tree);
    ListIndexByDir.clear();
    for (size_t I = 1; I < FolderList().size(); ++I) ListIndexByDir.emplace(FolderList()[I].Dir, I);
    IdByDir.clear();
    for (const auto& [Id, F] : FoldersById) IdByDir[F.Dir] = Id;
  }

  // Each folder of the tree is watched (a folder watched already keeps its watch).
  void WatchTree(const std::vector<TPlatMaildirFolder>& Folders) {
    for (size_t I = 1; I < Folders.size(); ++I) {
      const std::string& Dir = Folders[I].Dir;
      if (!Dir.empty()) WatchFolderDir(Dir);
      for (const char* Sub : {"/cur", "/new"}) {
        const std::string Path = (Dir.empty() ? Store.FRoot : Store.FRoot + "/" + Dir) + Sub;
        int Wd = ::inotify_add_watch(Inotify, Path.c_str(), C_FileEvents | IN_ONLYDIR);
        if (Wd >= 0) Watches[Wd] = {Dir, false};
      }
    }
  }
  void Close() {
    if (Inotify >= 0) ::close(Inotify);
    if (Wake >= 0) ::close(Wake);
    Inotify = Wake = -1;
    Watches.clear();
    Known.clear();
    Opened.clear();
    FoldersById.clear();
  }
  void Stop() {
    if (!Thread.joinable()) return;
    Stopping = true;
    uint64_t One = 1;
    (void)!::write(Wake, &One, sizeof One);
    Thread.join();
    Close();
  }

  // Reads the folder tree again, watches new folders and reports the folder changes, and the
  // files already in new folders unless Files is false.
  void Rescan(std::vector<NOTIFICATION>* Out, bool Files = true) {
    Store.TreeChanged();
    std::shared_ptr<const std::vector<TPlatMaildirFolder>> Tree = Store.SharedFolders();
    std::map<std::string, TFolderInfo> Now = InfoOf(*Tree);
    if (Out) {
      for (const auto& [Id, F] : Now) {
        auto Old = FoldersById.find(Id);
        if (Old == FoldersById.end()) Out->push_back(ObjectEvent(fnevObjectCreated, MAPI_FOLDER, Id, F.Parent));
        else if (Old->second.Parent != F.Parent)
          Out->push_back(ObjectEvent(fnevObjectMoved, MAPI_FOLDER, Id, F.Parent, Id, Old->second.Parent));
        else if (Old->second.Dir != F.Dir)
          Out->push_back(ObjectEvent(fnevObjectModified, MAPI_FOLDER, Id, F.Parent));
      }
      for (const auto& [Id, F] : FoldersById)
        if (!Now.count(Id)) Out->push_back(ObjectEvent(fnevObjectDeleted, MAPI_FOLDER, Id, F.Parent));
    }
    std::map<std::string, TFolderInfo> Before = std::move(FoldersById);
    KnowTree(Tree, std::move(Now));
    WatchTree(*Tree);
    if (!Out) return;
    // A folder made a moment before a message is filed into it (a filter's "create and file
    // into"): the message may be there before cur/ and new/ are watched, so every file the new
    // folder already holds is reported. A file that comes between the watch and this listing
    // may be reported twice, never not at all.
    // A missing parent that gets its directory (a message filed into it) is the same folder,
    // so no folder event, but its files are new as a new folder's are; one that loses its
    // directory while its subfolders stay (moved out of the store whole) keeps its id, and
    // the messages it was last seen holding are gone.
    for (const auto& F : FolderList()) {
      if (F.Role == pmrSubtree) continue;
      auto Was = Before.find(F.EntryId);
      const bool New = Was == Before.end();
      const bool Gained = !New && Was->second.Missing && !F.Missing;
      const bool Lost = !New && !Was->second.Missing && F.Missing;
      if (!New && !Gained && !Lost && Known.count(F.Dir)) continue;
      if (Lost && Files)
        if (auto Kn = Known.find(F.Dir); Kn != Known.end())
          for (uint32_t I = 0; I < Kn->second.Listing.Files->size(); ++I)
            Out->push_back(ObjectEvent(fnevObjectDeleted, MAPI_MESSAGE,
                                       MessageId(Kn->second.Listing.KeyOf(I)), F.EntryId));
      TKnown& K = Known[F.Dir] = List(F);
      if (!(New || Gained) || !Files) continue;  // a renamed folder: its messages keep their ids
      for (uint32_t I = 0; I < K.Listing.Files->size(); ++I)
        Out->push_back(ObjectEvent(fnevObjectCreated, MAPI_MESSAGE, MessageId(K.Listing.KeyOf(I)), F.EntryId));
    }
    for (auto It = Known.begin(); It != Known.end();)
      It = IdByDir.count(It->first) ? std::next(It) : Known.erase(It);
  }

  std::string MessageId(const std::string& Key) const { return TPlatMapiEntryId::Message(Store.FConfig.Guid, Key); }

  // The folder's files as the store lists them now (read afresh unless bFresh is false: the
  // caller made every folder be read afresh already).
  TKnown List(const TPlatMaildirFolder& F, bool bFresh = true) {
    if (bFresh) Store.FolderChanged(Store.FolderPath(F));
    TKnown K;
    K.Listing = Store.ListMessages(F);
    K.SortByName();
    return K;
  }
  TKnown ListDir(const std::string& Dir) {
    if (auto It = ListIndexByDir.find(Dir); It != ListIndexByDir.end()) return List(FolderList()[It->second]);
    TKnown Empty;
    Empty.Listing.Files = std::make_shared<const TPlatMaildirFileList>();
    return Empty;
  }

  // After the queue overflowed, events are lost: the folders and their files are read again
  // and what changed since they were last looked at is reported as the events would have said
  // it. A message is known by its key: gone from every folder is deleted, new is created, in
  // another folder is moved, under another file name (its flags) is modified.
  void Resync(std::vector<NOTIFICATION>& Out) {
    PlatMapiLog("Too many changes at once in the store " + Store.FConfig.DisplayName +
                ": its folders are read again");
    struct TWhere {
      std::string Dir, FileName;
    };
    auto Index = [](const std::unordered_map<std::string, TKnown>& From) {
      std::unordered_map<std::string, TWhere> Keys;
      for (const auto& [Dir, K] : From)
        for (uint32_t I = 0; I < K.Listing.Files->size(); ++I)
          Keys.emplace(K.Listing.KeyOf(I), TWhere{Dir, std::string((*K.Listing.Files)[I].FileName)});
      return Keys;
    };
    auto Old = Index(Known);
    std::map<std::string, TFolderInfo> OldFolders = FoldersById;
    Rescan(&Out, false);
    for (const auto& F : FolderList()) {
      if (F.Role == pmrSubtree || !OldFolders.count(F.EntryId)) continue;
      // A folder that cannot be read now keeps what it held: unread is not deleted.
      TKnown K = List(F);
      if (K.Listing.Error.empty() || !Known.count(F.Dir)) Known[F.Dir] = std::move(K);
    }
    auto Now = Index(Known);
    auto ParentOf = [&](const std::string& Dir) { return IdByDir.count(Dir) ? IdByDir[Dir] : std::string(); };
    std::unordered_map<std::string, std::string> OldIdByDir;
    for (const auto& [Id, F] : OldFolders) OldIdByDir[F.Dir] = Id;
    auto OldParentOf = [&](const std::string& Dir) {
      auto It = OldIdByDir.find(Dir);
      return It != OldIdByDir.end() ? It->second : std::string();
    };
    for (const auto& [Key, W] : Now) {
      auto It = Old.find(Key);
      if (It == Old.end()) {
        Out.push_back(ObjectEvent(fnevObjectCreated, MAPI_MESSAGE, MessageId(Key), ParentOf(W.Dir)));
      } else if (OldParentOf(It->second.Dir) != ParentOf(W.Dir)) {
        Out.push_back(ObjectEvent(fnevObjectMoved, MAPI_MESSAGE, MessageId(Key), ParentOf(W.Dir), MessageId(Key),
                                  OldParentOf(It->second.Dir)));
      } else if (It->second.FileName != W.FileName) {
        Out.push_back(ObjectEvent(fnevObjectModified, MAPI_MESSAGE, MessageId(Key), ParentOf(W.Dir)));
      }
    }
    for (const auto& [Key, W] : Old)
      if (!Now.count(Key)) Out.push_back(ObjectEvent(fnevObjectDeleted, MAPI_MESSAGE, MessageId(Key), OldParentOf(W.Dir)));
    Opened.clear();
  }

  // A folder is one once its cur/ or new/ exists, which a program makes after the folder's
  // directory itself.
  void WatchFolderDir(const std::string& Dir) {
    int Wd = ::inotify_add_watch(Inotify, (Store.FRoot + "/" + Dir).c_str(), C_RootEvents);
    if (Wd >= 0) Watches[Wd] = {Dir, false, true};
  }

  void Deliver(std::vector<NOTIFICATION>& Events) {
    if (Events.empty()) return;
    std::vector<TSink> Targets;
    {
      std::lock_guard Lock(Mutex);
      for (const auto& [C, S] : Sinks) Targets.push_back(S);
    }
    for (const auto& T : Targets) {
      std::vector<NOTIFICATION> Mine;
      for (const auto& N : Events)
        if (T.Mask & N.ulEventType) Mine.push_back(N);
      if (Mine.empty()) continue;
      try {
        T.Sink->OnNotify(Mine);
      } catch (...) {
        // A sink's failure must not end the store's notifications.
        PlatMapiLog("A notification sink of store " + Store.FConfig.DisplayName + " failed");
      }
    }
    Events.clear();
  }

  struct TPending {
    std::string Dir, Key;
  };

  // One message event of a watched cur/ or new/. Fresh holds the listings of this read's
  // folders, read once per read; Known still says what they held before.
  void OnFileEvent(const inotify_event& E, const TWatch& W, std::map<uint32_t, TPending>& Pending,
                   std::unordered_map<std::string, TKnown>& Fresh, std::vector<NOTIFICATION>& Out) {
    std::string Name = E.name;
    if (Name.empty() || Name[0] == '.') return;
    std::string Unique = Name.substr(0, Name.find(':'));
    std::string Parent = IdByDir.count(W.Dir) ? IdByDir[W.Dir] : std::string();
    auto Fr = Fresh.find(W.Dir);
    if (Fr == Fresh.end()) Fr = Fresh.emplace(W.Dir, ListDir(W.Dir)).first;
    std::string Buffer;
    // The key the listing gives the file now; one it no longer lists (gone again) is known by
    // the key it had, else by its unique name.
    auto KeyNow = [&] {
      if (const std::string* K = Fr->second.Key(Name, Buffer)) return *K;
      if (auto Kn = Known.find(W.Dir); Kn != Known.end())
        if (const std::string* K = Kn->second.Key(Name, Buffer)) return *K;
      return Unique;
    };
    auto KeyBefore = [&] {
      if (auto Kn = Known.find(W.Dir); Kn != Known.end())
        if (const std::string* K = Kn->second.Key(Name, Buffer)) return *K;
      if (const std::string* K = Fr->second.Key(Name, Buffer)) return *K;
      return Unique;
    };
    const std::string Opening = W.Dir + "/" + Name;
    if (E.mask & IN_CREATE) {
      Opened.insert(Opening);
    } else if (E.mask & IN_CLOSE_WRITE) {
      // A file written where it lies: new when it was just made (or was not there before),
      // else the same message rewritten.
      bool Made = Opened.erase(Opening) > 0;
      auto Kn = Known.find(W.Dir);
      bool WasThere = Kn != Known.end() && Kn->second.Find(Name) >= 0;
      Out.push_back(ObjectEvent(Made || !WasThere ? fnevObjectCreated : fnevObjectModified, MAPI_MESSAGE,
                                MessageId(KeyNow()), Parent));
    } else if (E.mask & IN_DELETE) {
      Opened.erase(Opening);
      Out.push_back(ObjectEvent(fnevObjectDeleted, MAPI_MESSAGE, MessageId(KeyBefore()), Parent));
    } else if (E.mask & IN_MOVED_FROM) {
      Opened.erase(Opening);
      Pending[E.cookie] = {W.Dir, KeyBefore()};
    } else if (E.mask & IN_MOVED_TO) {
      std::string Key = KeyNow();
      auto It = Pending.find(E.cookie);
      if (It == Pending.end()) {
        Out.push_back(ObjectEvent(fnevObjectCreated, MAPI_MESSAGE, MessageId(Key), Parent));
        return;
      }
      TPending From = It->second;
      Pending.erase(It);
      std::string OldParent = IdByDir.count(From.Dir) ? IdByDir[From.Dir] : std::string();
      std::string FromUnique = From.Key.substr(0, From.Key.find_first_of("/#"));
      if (FromUnique != Unique) {
        // A new name is a new message: the old one is gone.
        Out.push_back(ObjectEvent(fnevObjectDeleted, MAPI_MESSAGE, MessageId(From.Key), OldParent));
        Out.push_back(ObjectEvent(fnevObjectCreated, MAPI_MESSAGE, MessageId(Key), Parent));
      } else if (From.Dir == W.Dir) {
        Out.push_back(ObjectEvent(fnevObjectModified, MAPI_MESSAGE, MessageId(Key), Parent));
      } else {
        Out.push_back(ObjectEvent(fnevObjectMoved, MAPI_MESSAGE, MessageId(Key), Parent, MessageId(From.Key), OldParent));
      }
    }
  }

  void Run() {
    alignas(inotify_event) char Buffer[64 * 1024];
    std::map<uint32_t, TPending> Pending;
    std::vector<NOTIFICATION> Out;
    while (!Stopping) {
      pollfd Fds[2] = {{Inotify, POLLIN, 0}, {Wake, POLLIN, 0}};
      // A rename's two halves normally come in one read; a half left over waits briefly for
      // its other half before it counts as a removal.
      int Ready = ::poll(Fds, 2, Pending.empty() ? -1 : 50);
      if (Ready < 0 && errno != EINTR) break;
      if (Ready == 0) {
        for (const auto& [Cookie, P] : Pending)
          Out.push_back(ObjectEvent(fnevObjectDeleted, MAPI_MESSAGE, MessageId(P.Key),
                                    IdByDir.count(P.Dir) ? IdByDir[P.Dir] : std::string()));
        Pending.clear();
      }
      if (Fds[1].revents & POLLIN) {
        uint64_t Count = 0;
        (void)!::read(Wake, &Count, sizeof Count);
        std::lock_guard Lock(Mutex);
        for (auto& N : Posted) Out.push_back(std::move(N));
        Posted.clear();
      }
      if (Stopping) break;
      bool FoldersChanged = false, Overflow = false;
      std::unordered_map<std::string, TKnown> Fresh;
      size_t BatchStart = Out.size();
      if (Fds[0].revents & POLLIN) {
        ssize_t Length = ::read(Inotify, Buffer, sizeof Buffer);
        // Tests stand in for a queue that overflowed: this read's events are lost.
        if (Length > 0 && FAILED(TPlatMapiFaultPlan::Instance().Check("Notifier", Store.FConfig.DisplayName, "read")))
          Overflow = true;
        for (ssize_t Offset = 0; !Overflow && Length > 0 && Offset < Length;) {
          const auto* E = reinterpret_cast<const inotify_event*>(Buffer + Offset);
          Offset += static_cast<ssize_t>(sizeof(inotify_event) + E->len);
          if (E->mask & IN_Q_OVERFLOW) {
            Overflow = true;
            break;
          }
          auto W = Watches.find(E->wd);
          if (W == Watches.end()) continue;
          if (E->mask & IN_IGNORED) {
            Watches.erase(W);
            continue;
          }
          if (W->second.Root) {
            if ((E->mask & IN_ISDIR) && E->len > 0 && E->name[0] == '.' && std::strcmp(E->name, "..") != 0) {
              FoldersChanged = true;
              if (E->mask & (IN_CREATE | IN_MOVED_TO)) WatchFolderDir(E->name);
            }
            continue;
          }
          if (W->second.FolderDir) {
            if (E->mask & IN_ISDIR) FoldersChanged = true;
            continue;
          }
          if (E->mask & IN_ISDIR || E->len == 0) continue;
          TWatch Copy = W->second;
          OnFileEvent(*E, Copy, Pending, Fresh, Out);
        }
      }
      if (Overflow) {
        // What was read of this read is made good by the comparison too; a rename half left
        // from before counts where the file is now.
        Out.resize(BatchStart);
        Pending.clear();
        Resync(Out);
        Deliver(Out);
        continue;
      }
      for (auto& [Dir, K] : Fresh)
        if (K.Listing.Error.empty() || !Known.count(Dir)) Known[Dir] = std::move(K);
      if (FoldersChanged) Rescan(&Out);
      Deliver(Out);
    }
  }
};

TPlatMaildirNotifier::TPlatMaildirNotifier(TPlatMaildirStoreData& Store) : FImpl(std::make_unique<TImpl>(Store)) {}

TPlatMaildirNotifier::~TPlatMaildirNotifier() {
  std::lock_guard Control(FImpl->Control);
  FImpl->Stop();
}

HRESULT TPlatMaildirNotifier::Advise(ULONG EventMask, std::shared_ptr<IMAPIAdviseSink> Sink, ULONG& Connection,
                                     std::string& Error) {
  if (!Sink) {
    Error = "No sink";
    return E_INVALIDARG;
  }
  std::lock_guard Control(FImpl->Control);
  if (!FImpl->Thread.joinable() && !FImpl->Start(Error)) return E_FAIL;
  std::lock_guard Lock(FImpl->Mutex);
  Connection = FImpl->NextConnection++;
  FImpl->Sinks[Connection] = {EventMask, std::move(Sink)};
  return S_OK;
}

HRESULT TPlatMaildirNotifier::Unadvise(ULONG Connection) {
  std::lock_guard Control(FImpl->Control);
  bool Last = false;
  {
    std::lock_guard Lock(FImpl->Mutex);
    if (!FImpl->Sinks.erase(Connection)) return MAPI_E_NOT_FOUND;
    Last = FImpl->Sinks.empty();
  }
  if (Last) FImpl->Stop();
  return S_OK;
}

void TPlatMaildirNotifier::SetListingHook(TListingHook Hook) {
  std::lock_guard Lock(GNotifyListingHookLock);
  GNotifyListingHook = std::move(Hook);
}

void TPlatMaildirNotifier::PostModified(const std::string& EntryId, const std::string& ParentId) {
  std::lock_guard Control(FImpl->Control);
  if (!FImpl->Thread.joinable()) return;
  std::lock_guard Lock(FImpl->Mutex);
  FImpl->Posted.push_back(ObjectEvent(fnevObjectModified, MAPI_MESSAGE, EntryId, ParentId));
  uint64_t One = 1;
  (void)!::write(FImpl->Wake, &One, sizeof One);
}
