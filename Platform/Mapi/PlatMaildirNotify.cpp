#include "Platform/Mapi/PlatMaildirNotify.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "Platform/Mapi/PlatMaildirStore.h"

namespace {

constexpr uint32_t C_FileEvents = IN_CLOSE_WRITE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
constexpr uint32_t C_RootEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR;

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
  };
  std::map<std::string, TFolderInfo> FoldersById;
  std::unordered_map<std::string, std::string> IdByDir;

  bool Start(std::string& Error) {
    Inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    Wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (Inotify < 0 || Wake < 0) {
      Error = std::string("Cannot watch the store's folders: ") + std::strerror(errno);
      Close();
      return false;
    }
    Stopping = false;
    // The first picture of the folders is taken before the caller goes on, so that every
    // change after Advise is seen.
    int Wd = ::inotify_add_watch(Inotify, Store.FRoot.c_str(), C_RootEvents);
    if (Wd >= 0) Watches[Wd] = {"", true};
    Rescan(nullptr);
    Thread = std::thread([this] { Run(); });
    return true;
  }
  void Close() {
    if (Inotify >= 0) ::close(Inotify);
    if (Wake >= 0) ::close(Wake);
    Inotify = Wake = -1;
    Watches.clear();
  }
  void Stop() {
    if (!Thread.joinable()) return;
    Stopping = true;
    uint64_t One = 1;
    (void)!::write(Wake, &One, sizeof One);
    Thread.join();
    Close();
  }

  // Reads the folder tree again, watches new folders and reports the folder changes.
  void Rescan(std::vector<NOTIFICATION>* Out) {
    Store.TreeChanged();
    std::vector<TPlatMaildirFolder> Folders = Store.Folders();
    std::map<std::string, TFolderInfo> Now;
    for (size_t I = 1; I < Folders.size(); ++I) {
      const auto& F = Folders[I];
      Now[F.EntryId] = {F.Dir, F.Parent >= 0 ? Folders[F.Parent].EntryId : std::string()};
    }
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
    FoldersById = std::move(Now);
    IdByDir.clear();
    for (const auto& [Id, F] : FoldersById) {
      IdByDir[F.Dir] = Id;
      if (!F.Dir.empty()) WatchFolderDir(F.Dir);
      for (const char* Sub : {"/cur", "/new"}) {
        std::string Path = Store.FRoot + "/" + F.Dir + Sub;
        if (F.Dir.empty()) Path = Store.FRoot + Sub;
        int Wd = ::inotify_add_watch(Inotify, Path.c_str(), C_FileEvents | IN_ONLYDIR);
        if (Wd >= 0) Watches[Wd] = {F.Dir, false};
      }
    }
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
    std::string Dir, Unique;
  };

  // One message event of a watched cur/ or new/.
  void OnFileEvent(const inotify_event& E, const TWatch& W, std::map<uint32_t, TPending>& Pending,
                   std::vector<NOTIFICATION>& Out) {
    std::string Name = E.name;
    if (Name.empty() || Name[0] == '.') return;
    std::string Unique = Name.substr(0, Name.find(':'));
    std::string Id = TPlatMapiEntryId::Message(Store.FConfig.Guid, Unique);
    std::string Parent = IdByDir.count(W.Dir) ? IdByDir[W.Dir] : std::string();
    Store.FolderChanged(W.Dir.empty() ? Store.FRoot + "/" : Store.FRoot + "/" + W.Dir);
    if (E.mask & IN_CLOSE_WRITE) {
      Out.push_back(ObjectEvent(fnevObjectCreated, MAPI_MESSAGE, Id, Parent));
    } else if (E.mask & IN_DELETE) {
      Out.push_back(ObjectEvent(fnevObjectDeleted, MAPI_MESSAGE, Id, Parent));
    } else if (E.mask & IN_MOVED_FROM) {
      Pending[E.cookie] = {W.Dir, Unique};
    } else if (E.mask & IN_MOVED_TO) {
      auto It = Pending.find(E.cookie);
      if (It == Pending.end()) {
        Out.push_back(ObjectEvent(fnevObjectCreated, MAPI_MESSAGE, Id, Parent));
        return;
      }
      TPending From = It->second;
      Pending.erase(It);
      std::string OldParent = IdByDir.count(From.Dir) ? IdByDir[From.Dir] : std::string();
      if (From.Unique != Unique) {
        // A new name is a new message: the old one is gone.
        Out.push_back(ObjectEvent(fnevObjectDeleted, MAPI_MESSAGE, TPlatMapiEntryId::Message(Store.FConfig.Guid, From.Unique),
                                  OldParent));
        Out.push_back(ObjectEvent(fnevObjectCreated, MAPI_MESSAGE, Id, Parent));
      } else if (From.Dir == W.Dir) {
        Out.push_back(ObjectEvent(fnevObjectModified, MAPI_MESSAGE, Id, Parent));
      } else {
        Out.push_back(ObjectEvent(fnevObjectMoved, MAPI_MESSAGE, Id, Parent, Id, OldParent));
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
          Out.push_back(ObjectEvent(fnevObjectDeleted, MAPI_MESSAGE, TPlatMapiEntryId::Message(Store.FConfig.Guid, P.Unique),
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
      bool FoldersChanged = false;
      if (Fds[0].revents & POLLIN) {
        ssize_t Length = ::read(Inotify, Buffer, sizeof Buffer);
        for (ssize_t Offset = 0; Length > 0 && Offset < Length;) {
          const auto* E = reinterpret_cast<const inotify_event*>(Buffer + Offset);
          Offset += static_cast<ssize_t>(sizeof(inotify_event) + E->len);
          if (E->mask & IN_Q_OVERFLOW) {
            NOTIFICATION N;
            N.ulEventType = fnevCriticalError;
            N.err.scode = E_FAIL;
            N.err.lpMAPIError.lpszError = "Too many changes at once: the store must be read again";
            Out.push_back(std::move(N));
            continue;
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
          OnFileEvent(*E, Copy, Pending, Out);
        }
      }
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

void TPlatMaildirNotifier::PostModified(const std::string& EntryId, const std::string& ParentId) {
  std::lock_guard Control(FImpl->Control);
  if (!FImpl->Thread.joinable()) return;
  std::lock_guard Lock(FImpl->Mutex);
  FImpl->Posted.push_back(ObjectEvent(fnevObjectModified, MAPI_MESSAGE, EntryId, ParentId));
  uint64_t One = 1;
  (void)!::write(FImpl->Wake, &One, sizeof One);
}
