#include "Platform/Mapi/PlatMaildirFolderWrite.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "Platform/Mapi/PlatMaildirWrite.h"

namespace {

std::atomic<void (*)(const char*)> GFolderStepHook{nullptr};

void Step(const char* Name) {
  if (auto* Hook = GFolderStepHook.load(std::memory_order_relaxed)) Hook(Name);
}

std::string ErrnoText() { return std::strerror(errno); }

std::string PathOf(const std::string& Root, const std::string& Dir) {
  return Dir.empty() ? Root : Root + "/" + Dir;
}

bool IsDir(const std::string& Path) {
  struct stat St {};
  return ::lstat(Path.c_str(), &St) == 0 && S_ISDIR(St.st_mode);
}

void SyncDir(const std::string& Path) {
  int Fd = ::open(Path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (Fd < 0) return;
  ::fsync(Fd);
  ::close(Fd);
}

// A rename that never replaces anything: false with errno EEXIST when the target exists.
bool RenameNoReplace(const std::string& From, const std::string& To) {
  if (::renameat2(AT_FDCWD, From.c_str(), AT_FDCWD, To.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the flag: check, then rename (a directory target that is not empty
  // is refused by rename itself).
  if (IsDir(To)) {
    errno = EEXIST;
    return false;
  }
  return ::rename(From.c_str(), To.c_str()) == 0;
}

// A name in the root's tmp/ that nobody else uses.
std::string StagingPath(const std::string& Root, const char* Kind) {
  return Root + "/tmp/" + TPlatMaildirWrite::NewUniqueName() + "." + Kind;
}

bool MakeMaildir(const std::string& Path) {
  if (::mkdir(Path.c_str(), 0700) != 0) return false;
  for (const char* Sub : {"/cur", "/new", "/tmp"})
    if (::mkdir((Path + Sub).c_str(), 0700) != 0) return false;
  return true;
}

std::vector<std::string> FileNames(const std::string& Path) {
  std::vector<std::string> Names;
  if (DIR* D = ::opendir(Path.c_str())) {
    while (dirent* E = ::readdir(D)) {
      std::string N = E->d_name;
      if (N.empty() || N[0] == '.') continue;
      Names.push_back(std::move(N));
    }
    ::closedir(D);
  }
  std::sort(Names.begin(), Names.end());
  return Names;
}

void RemoveAll(const std::string& Path) {
  std::error_code Ec;
  std::filesystem::remove_all(Path, Ec);
}

// True when Dir names a subfolder (at any depth) of Parent.
bool IsSubfolderOf(const std::string& Dir, const std::string& Parent) {
  return Dir.size() > Parent.size() && Dir.compare(0, Parent.size(), Parent) == 0 && Dir[Parent.size()] == '.';
}

// An empty Maildir made at Staging; nothing is left behind when that fails.
HRESULT MakeStaging(const std::string& Staging, std::string& Error) {
  if (MakeMaildir(Staging)) return S_OK;
  Error = "Cannot make " + Staging + ": " + ErrnoText();
  RemoveAll(Staging);
  return E_FAIL;
}

// The folder built at Staging renamed in one step to Target, so others see it whole or not
// at all; a Target that appeared meanwhile is a collision, and the staging is dropped.
HRESULT PutInPlace(const std::string& Staging, const std::string& Target, std::string& Error) {
  Step("folder-built");
  if (!RenameNoReplace(Staging, Target)) {
    const HRESULT Hr = errno == EEXIST || errno == ENOTEMPTY ? MAPI_E_COLLISION : E_FAIL;
    Error = "Cannot rename " + Staging + " to " + Target + ": " + ErrnoText();
    RemoveAll(Staging);
    return Hr;
  }
  Step("folder-renamed");
  return S_OK;
}

// Every new name of the tree Dirs (Dir's tree renamed to NewDir under Root) checked before the
// first change, so a collision changes nothing. NewDir is taken too when only folders below it
// have directories: the store lists it as a folder all the same.
HRESULT CheckNewNamesFree(const std::string& Root, const std::vector<std::string>& Dirs, const std::string& Dir,
                          const std::string& NewDir, std::string& Error) {
  for (const std::string& D : Dirs)
    if (IsDir(Root + "/" + NewDir + D.substr(Dir.size()))) {
      Error = "A folder " + NewDir + D.substr(Dir.size()) + " exists already";
      return MAPI_E_COLLISION;
    }
  if (!TPlatMaildirFolderWrite::TreeDirs(Root, NewDir).empty()) {
    Error = "A folder " + NewDir + " exists already";
    return MAPI_E_COLLISION;
  }
  return S_OK;
}

// Removes the folders of a copy that stopped partway (Placed: parents first), subfolders
// first, each renamed out of the tree into the root's tmp/ before it is removed, as a deletion
// does: the store never lists half of one.
void TakeBackFolderCopies(const std::string& Root, const std::vector<std::string>& Placed) {
  for (auto It = Placed.rbegin(); It != Placed.rend(); ++It) {
    const std::string Out = StagingPath(Root, "deleted");
    RemoveAll(RenameNoReplace(*It, Out) ? Out : *It);
  }
  if (!Placed.empty()) SyncDir(Root);
}

}  // namespace

void PlatMaildirSetFolderStepHook(void (*Hook)(const char*)) { GFolderStepHook = Hook; }

bool TPlatMaildirFolderWrite::ChildDir(const std::string& ParentDir, const std::string& Name, std::string& Dir) {
  std::string Component;
  if (!TPlatMaildirNames::Encode(Name, Component)) return false;
  Dir = ParentDir + "." + Component;
  return true;
}

std::vector<std::string> TPlatMaildirFolderWrite::TreeDirs(const std::string& Root, const std::string& Dir) {
  std::vector<std::string> Dirs;
  if (DIR* D = ::opendir(Root.c_str())) {
    while (dirent* E = ::readdir(D)) {
      std::string N = E->d_name;
      if (N == Dir || (N.size() > Dir.size() + 1 && N.compare(0, Dir.size(), Dir) == 0 && N[Dir.size()] == '.'))
        if (IsDir(Root + "/" + N)) Dirs.push_back(std::move(N));
    }
    ::closedir(D);
  }
  // Shorter names first: a parent always before its subfolders.
  std::sort(Dirs.begin(), Dirs.end(), [](const std::string& A, const std::string& B) {
    return A.size() != B.size() ? A.size() < B.size() : A < B;
  });
  return Dirs;
}

bool TPlatMaildirFolderWrite::HasMessages(const std::string& Root, const std::string& Dir) {
  const std::string Path = PathOf(Root, Dir);
  return !FileNames(Path + "/cur").empty() || !FileNames(Path + "/new").empty();
}

HRESULT TPlatMaildirFolderWrite::Create(const std::string& Root, const std::string& Dir, std::string& Error) {
  const std::string Target = PathOf(Root, Dir);
  if (IsDir(Target)) {
    Error = "A folder " + Dir + " exists already";
    return MAPI_E_COLLISION;
  }
  ::mkdir((Root + "/tmp").c_str(), 0700);
  const std::string Staging = StagingPath(Root, "folder");
  if (HRESULT Hr = MakeStaging(Staging, Error); FAILED(Hr)) return Hr;
  if (HRESULT Hr = PutInPlace(Staging, Target, Error); FAILED(Hr)) return Hr;
  SyncDir(Root);
  return S_OK;
}

HRESULT TPlatMaildirFolderWrite::MakeDirectory(const std::string& Root, const std::string& Dir,
                                               std::string& Error) {
  const std::string Target = PathOf(Root, Dir);
  if (::access(Target.c_str(), F_OK) != 0 && !IsDir(Target)) {
    const HRESULT Hr = Create(Root, Dir, Error);
    // MAPI_E_COLLISION: another program made it meanwhile, and it is completed below.
    if (Hr != MAPI_E_COLLISION) return Hr;
  }
  struct stat St {};
  if (::stat(Target.c_str(), &St) != 0 || !S_ISDIR(St.st_mode)) {
    Error = "Cannot make the folder " + Target + ": a file that is not a directory has its name";
    return E_FAIL;
  }
  // A bare directory of the name (made by a program that keeps no messages there) gets the
  // Maildir directories; what is there already stays as it is.
  for (const char* Sub : {"/tmp", "/new", "/cur"})
    if (::mkdir((Target + Sub).c_str(), 0700) != 0 && errno != EEXIST) {
      const int Errno = errno;
      Error = "Cannot make " + Target + Sub + ": " + std::strerror(Errno);
      return Errno == EACCES || Errno == EPERM ? E_ACCESSDENIED : E_FAIL;
    }
  SyncDir(Target);
  return S_OK;
}

HRESULT TPlatMaildirFolderWrite::MoveTree(const std::string& Root, const std::string& Dir, const std::string& NewDir,
                                          std::string& Error) {
  if (Dir.empty() || NewDir.empty()) {
    Error = "The Inbox cannot be renamed or moved";
    return MAPI_E_NO_SUPPORT;
  }
  if (NewDir == Dir) return S_OK;
  if (IsSubfolderOf(NewDir, Dir)) {
    Error = "A folder cannot be moved into its own subfolders";
    return E_INVALIDARG;
  }
  // A folder without a directory of its own (a missing parent) is there while a subfolder's
  // directory is: moving it moves those.
  const std::vector<std::string> Dirs = TreeDirs(Root, Dir);
  if (Dirs.empty()) {
    Error = "The folder " + Dir + " is gone";
    return MAPI_E_NOT_FOUND;
  }
  if (HRESULT Hr = CheckNewNamesFree(Root, Dirs, Dir, NewDir, Error); FAILED(Hr)) return Hr;
  for (const std::string& D : Dirs) {
    const std::string To = NewDir + D.substr(Dir.size());
    if (!RenameNoReplace(Root + "/" + D, Root + "/" + To)) {
      const HRESULT Hr = errno == EEXIST || errno == ENOTEMPTY ? MAPI_E_COLLISION : E_FAIL;
      Error = "Cannot rename " + D + " to " + To + ": " + ErrnoText();
      return Hr;
    }
    Step("tree-renamed");
  }
  SyncDir(Root);
  return S_OK;
}

HRESULT TPlatMaildirFolderWrite::CopyTree(const std::string& FromRoot, const std::string& Dir, const std::string& ToRoot,
                                          const std::string& NewDir, bool Subfolders, const TfCopied& Copied,
                                          std::string& Error) {
  if (NewDir.empty()) {
    Error = "The Inbox cannot be the copy of a folder";
    return MAPI_E_NO_SUPPORT;
  }
  // A folder without a directory of its own (a missing parent) copies as it is: its
  // subfolders' directories, or alone an empty folder.
  std::vector<std::string> Dirs = Subfolders ? TreeDirs(FromRoot, Dir) : std::vector<std::string>{Dir};
  if (Dir.empty()) {
    Dirs = {""};  // the Inbox's subfolders are the store's other folders: never copied along
  } else if (Dirs.empty()) {
    Error = "The folder " + Dir + " is gone";
    return MAPI_E_NOT_FOUND;
  }
  if (FromRoot == ToRoot && !Dir.empty() && IsSubfolderOf(NewDir, Dir)) {
    Error = "A folder cannot be copied into its own subfolders";
    return E_INVALIDARG;
  }
  if (HRESULT Hr = CheckNewNamesFree(ToRoot, Dirs, Dir, NewDir, Error); FAILED(Hr)) return Hr;
  ::mkdir((ToRoot + "/tmp").c_str(), 0700);
  std::vector<std::string> Placed;  // the copy's folders in place, parents first
  for (const std::string& D : Dirs) {
    const std::string From = PathOf(FromRoot, D);
    const std::string To = ToRoot + "/" + NewDir + D.substr(Dir.size());
    const std::string Staging = StagingPath(ToRoot, "copy");
    if (HRESULT Hr = MakeStaging(Staging, Error); FAILED(Hr)) return Hr;
    std::vector<std::pair<std::string, std::string>> Pairs;
    for (bool InNew : {false, true})
      for (const std::string& Name : FileNames(From + (InNew ? "/new" : "/cur"))) {
        TPlatMaildirFile File{Name, InNew}, Copy;
        HRESULT Hr = TPlatMaildirWrite::Copy(From, File, Staging, Copy, Error);
        if (Hr == MAPI_E_OBJECT_CHANGED) continue;  // moved or deleted meanwhile: not part of the copy
        if (FAILED(Hr)) {
          RemoveAll(Staging);
          return Hr;
        }
        Pairs.emplace_back(std::string(File.Unique()), std::string(Copy.Unique()));
      }
    if (Copied)
      for (const auto& [Unique, NewUnique] : Pairs)
        if (!Copied(Unique, NewUnique, Error)) {
          RemoveAll(Staging);
          TakeBackFolderCopies(ToRoot, Placed);
          return E_FAIL;
        }
    if (HRESULT Hr = PutInPlace(Staging, To, Error); FAILED(Hr)) return Hr;
    Placed.push_back(To);
  }
  SyncDir(ToRoot);
  return S_OK;
}

HRESULT TPlatMaildirFolderWrite::DeleteTree(const std::string& Root, const std::string& Dir,
                                            std::vector<std::string>& Gone, std::string& Error) {
  if (Dir.empty()) {
    Error = "The Inbox cannot be deleted";
    return MAPI_E_NO_SUPPORT;
  }
  // A folder without a directory of its own (a missing parent) goes with its subfolders'.
  std::vector<std::string> Dirs = TreeDirs(Root, Dir);
  if (Dirs.empty()) {
    Error = "The folder " + Dir + " is gone";
    return MAPI_E_NOT_FOUND;
  }
  ::mkdir((Root + "/tmp").c_str(), 0700);
  // Subfolders first, so a crash never leaves one without its parent's name in front of it.
  std::reverse(Dirs.begin(), Dirs.end());
  for (const std::string& D : Dirs) {
    const std::string Path = Root + "/" + D;
    std::vector<std::string> Uniques;
    for (const char* Sub : {"/cur", "/new"})
      for (const std::string& Name : FileNames(Path + Sub)) Uniques.push_back(Name.substr(0, Name.find(':')));
    const std::string Out = StagingPath(Root, "deleted");
    if (!RenameNoReplace(Path, Out)) {
      Error = "Cannot move " + Path + " out of the store: " + ErrnoText();
      return E_FAIL;
    }
    Step("folder-moved-out");
    Gone.insert(Gone.end(), Uniques.begin(), Uniques.end());
    RemoveAll(Out);
  }
  SyncDir(Root);
  return S_OK;
}

// ---- the folder object's calls --------------------------------------------------------------

namespace {

constexpr ULONG C_OpenIfExists = 0x1;
constexpr ULONG C_FolderMove = 0x1;
constexpr ULONG C_CopySubfolders = 0x10;
constexpr ULONG C_DelFolders = 0x4;
constexpr ULONG C_DelMessages = 0x1 | 0x8;
constexpr HRESULT C_HasFolders = MakeHResult(0x80040609);   // MAPI_E_HAS_FOLDERS
constexpr HRESULT C_HasMessages = MakeHResult(0x8004060A);  // MAPI_E_HAS_MESSAGES

// The calling folder in the store's current tree; -1 when it is gone.
int Current(const std::vector<TPlatMaildirFolder>& Now, const std::vector<TPlatMaildirFolder>& Seen, int Index,
            const TPlatMaildirStoreData& Store) {
  if (Seen[Index].Role == pmrSubtree) return 0;
  return Store.FindFolder(Now, Seen[Index].Uuid);
}

// The directory under which the folder's children live: the top of the store and the Inbox
// both hold the top-level folders.
std::string ParentDirOf(const TPlatMaildirFolder& F) { return F.Role == pmrSubtree ? std::string() : F.Dir; }

// The child folder of an entry id; -1 (with the result) when it is not a child of Parent.
int ChildOf(TPlatMaildirStoreData& Store, const std::vector<TPlatMaildirFolder>& Now, int Parent,
            const SBinary& EntryId, HRESULT& Hr, std::string& Error) {
  char Kind = 0;
  GUID StoreGuid;
  std::string Rest;
  if (!TPlatMapiEntryId::Parse(EntryId, Kind, StoreGuid, Rest) || Kind != TPlatMapiEntryId::eiFolder ||
      !(StoreGuid == Store.FConfig.Guid) || Rest.size() != 16) {
    Hr = MAPI_E_INVALID_ENTRYID;
    Error = "The entry id is not a folder of store " + Store.FConfig.DisplayName;
    return -1;
  }
  int I = Store.FindFolder(Now, GUID::FromBytes(Rest));
  if (I < 0 || Now[I].Parent != Parent) {
    Hr = MAPI_E_NOT_FOUND;
    Error = "The folder is not a subfolder of " + Now[Parent].Name;
    return -1;
  }
  return I;
}

// The child folder of an entry id under the calling folder (Folders[Index] as the caller saw
// the tree), both looked up in the current tree Now; -1 (with the result) when the calling
// folder is gone or the entry id is not its child.
int CurrentChild(TPlatMaildirStoreData& Store, const std::vector<TPlatMaildirFolder>& Now,
                 const std::vector<TPlatMaildirFolder>& Folders, int Index, const SBinary& EntryId, HRESULT& Hr,
                 std::string& Error) {
  const int Parent = Current(Now, Folders, Index, Store);
  if (Parent < 0) {
    Hr = MAPI_E_OBJECT_DELETED;
    Error = "The folder " + Folders[Index].Name + " no longer exists";
    return -1;
  }
  return ChildOf(Store, Now, Parent, EntryId, Hr, Error);
}

// Renames the folder Dir's tree to NewDir (TPlatMaildirFolderWrite::MoveTree). The folders of
// it that have no directory (missing parents, Now says which) are known to the side database
// by their names alone: they take their new names there, so they keep their UUIDs as the
// renamed directories keep theirs by inode. The tree's lock is held meanwhile, so that no
// listing of this process (the notifier's among them) sees the new names before their records.
HRESULT MoveListedTree(TPlatMaildirStoreData& Store, const std::vector<TPlatMaildirFolder>& Now,
                       const std::string& Dir, const std::string& NewDir, std::string& Error) {
  HRESULT Hr = S_OK;
  {
    std::lock_guard Lock(Store.FMutex);
    Hr = TPlatMaildirFolderWrite::MoveTree(Store.FRoot, Dir, NewDir, Error);
    if (SUCCEEDED(Hr) && NewDir != Dir)
      for (const TPlatMaildirFolder& F : Now)
        if (F.Role != pmrSubtree && F.Missing && (F.Dir == Dir || IsSubfolderOf(F.Dir, Dir)))
          Store.FDb.SetFolderPath(F.Uuid, NewDir + F.Dir.substr(Dir.size()));
  }
  Store.TreeChanged();
  return Hr;
}

// Side data of the messages that are gone from every folder of the store.
void ForgetGone(TPlatMaildirStoreData& Store, const std::vector<std::string>& Gone) {
  Store.TreeChanged();
  std::vector<TPlatMaildirFolder> Now = Store.Folders();
  for (const std::string& Unique : Gone) {
    int Index = -1;
    TPlatMaildirFile Other;
    if (!Store.LocateMessage(Now, Unique, Index, Other)) Store.FDb.DeleteMessageProps(Unique, {});
  }
}

}  // namespace

HRESULT PlatMaildirCreateChild(const std::shared_ptr<TPlatMaildirStoreData>& Store,
                               const std::vector<TPlatMaildirFolder>& Folders, int Index, const std::string& Name,
                               ULONG Flags, std::shared_ptr<IMAPIFolder>& Folder, const TfPlatMaildirFail& Fail) {
  std::vector<TPlatMaildirFolder> Now = Store->Folders();
  const int Parent = Current(Now, Folders, Index, *Store);
  if (Parent < 0) return Fail(MAPI_E_OBJECT_DELETED, "The folder " + Folders[Index].Name + " no longer exists");
  std::string Dir;
  if (!TPlatMaildirFolderWrite::ChildDir(ParentDirOf(Now[Parent]), Name, Dir))
    return Fail(E_INVALIDARG, "A folder cannot be named \"" + Name + "\"");
  std::string Error;
  // A folder listed without a directory (its subfolders have theirs) exists as much as one
  // with a directory does.
  const bool Listed = std::any_of(Now.begin() + 1, Now.end(), [&](const TPlatMaildirFolder& F) {
    return F.Missing && F.Dir == Dir;
  });
  HRESULT Hr = MAPI_E_COLLISION;
  if (Listed)
    Error = "A folder " + Dir + " exists already";
  else
    Hr = TPlatMaildirFolderWrite::Create(Store->FRoot, Dir, Error);
  if (Hr == MAPI_E_COLLISION && (Flags & C_OpenIfExists)) Hr = S_OK;
  if (FAILED(Hr)) return Fail(Hr, Error);
  Store->TreeChanged();
  Now = Store->Folders();
  for (const TPlatMaildirFolder& F : Now)
    if (F.Role != pmrSubtree && F.Dir == Dir) {
      ULONG Type = 0;
      LPUNKNOWN Object;
      IID Iid = IID_IMAPIFolder;
      Hr = PlatMaildirOpenStore(Store)->OpenEntry(F.EntryId, &Iid, 0, Type, Object);
      if (FAILED(Hr)) return Fail(Hr, "The new folder cannot be opened");
      Folder = std::dynamic_pointer_cast<IMAPIFolder>(Object);
      return S_OK;
    }
  return Fail(MAPI_E_NOT_FOUND, "The new folder " + Name + " is gone");
}

HRESULT PlatMaildirRenameFolder(const std::shared_ptr<TPlatMaildirStoreData>& Store,
                                const std::vector<TPlatMaildirFolder>& Folders, int Index, const std::string& NewName,
                                const TfPlatMaildirFail& Fail) {
  std::vector<TPlatMaildirFolder> Now = Store->Folders();
  const int I = Current(Now, Folders, Index, *Store);
  if (I < 0) return Fail(MAPI_E_OBJECT_DELETED, "The folder " + Folders[Index].Name + " no longer exists");
  if (Now[I].Role == pmrSubtree || Now[I].Dir.empty()) return Fail(MAPI_E_NO_SUPPORT, "This folder cannot be renamed");
  if (Now[I].Name == NewName) return S_OK;
  const std::string& Dir = Now[I].Dir;
  // The directory keeps its parent's part: only the last component changes.
  std::string NewDir;
  if (!TPlatMaildirFolderWrite::ChildDir(Dir.substr(0, Dir.rfind('.')), NewName, NewDir))
    return Fail(E_INVALIDARG, "A folder cannot be named \"" + NewName + "\"");
  std::string Error;
  const HRESULT Hr = MoveListedTree(*Store, Now, Dir, NewDir, Error);
  return FAILED(Hr) ? Fail(Hr, Error) : S_OK;
}

HRESULT PlatMaildirCopyChild(const std::shared_ptr<TPlatMaildirStoreData>& Store,
                             const std::vector<TPlatMaildirFolder>& Folders, int Index, const SBinary& EntryId,
                             const std::shared_ptr<TPlatMaildirStoreData>& ToStore,
                             const std::vector<TPlatMaildirFolder>& ToFolders, int ToIndex,
                             const std::string& NewName, ULONG Flags, const TfPlatMaildirFail& Fail) {
  std::vector<TPlatMaildirFolder> Now = Store->Folders();
  HRESULT Hr = S_OK;
  std::string Error;
  const int Child = CurrentChild(*Store, Now, Folders, Index, EntryId, Hr, Error);
  if (Child < 0) return Fail(Hr, Error);
  std::vector<TPlatMaildirFolder> ToNow = ToStore == Store ? Now : ToStore->Folders();
  const int Target = Current(ToNow, ToFolders, ToIndex, *ToStore);
  if (Target < 0) return Fail(MAPI_E_OBJECT_DELETED, "The destination folder no longer exists");
  const std::string& Dir = Now[Child].Dir;
  std::string NewDir;
  const std::string Name = NewName.empty() ? Now[Child].Name : NewName;
  const size_t Last = Dir.rfind('.');
  if (Name == Now[Child].Name && Last != std::string::npos && Last + 1 < Dir.size()) {
    // The folder keeps its name, and its directory keeps its own spelling of it: a name that
    // another program wrote in bytes that are not UTF-8 is shown with U+FFFD, and encoding
    // that shown name again would lose the bytes.
    NewDir = ParentDirOf(ToNow[Target]) + Dir.substr(Last);
  } else if (!TPlatMaildirFolderWrite::ChildDir(ParentDirOf(ToNow[Target]), Name, NewDir)) {
    return Fail(E_INVALIDARG, "A folder cannot be named \"" + Name + "\"");
  }
  const bool Move = (Flags & C_FolderMove) != 0;
  const bool SameStore = ToStore == Store;
  if (Move && SameStore) {
    Hr = MoveListedTree(*Store, Now, Dir, NewDir, Error);
    return FAILED(Hr) ? Fail(Hr, Error) : S_OK;
  }
  // A copy takes the message's side data along (its properties and receipt state). Where that
  // cannot be written the copy is taken back, so that a move keeps its original with the data.
  std::vector<std::string> WithData;  // copies given side data
  auto Copied = [&](const std::string& Unique, const std::string& NewUnique, std::string& Why) {
    std::vector<SPropValue> Props;
    bool bReceiptSent = false;
    Store->FDb.MessageSideData(Unique, Props, bReceiptSent);
    if (Props.empty() && !bReceiptSent) return true;
    if (!ToStore->FDb.SetCopiedMessageData(NewUnique, Props, bReceiptSent)) {
      Why = ToStore->FDb.WriteFailureText();
      return false;
    }
    WithData.push_back(NewUnique);
    return true;
  };
  Hr = TPlatMaildirFolderWrite::CopyTree(Store->FRoot, Dir, ToStore->FRoot, NewDir,
                                         Move || (Flags & C_CopySubfolders) != 0, Copied, Error);
  ToStore->TreeChanged();
  if (FAILED(Hr)) {
    // The copies taken back leave no side data behind where it can still be removed.
    for (const std::string& NewUnique : WithData) ToStore->FDb.DeleteMessageProps(NewUnique, {});
    return Fail(Hr, Error);
  }
  if (!Move) return S_OK;
  // A move to another store: the original goes once the copy is complete in its place.
  std::vector<std::string> Gone;
  Hr = TPlatMaildirFolderWrite::DeleteTree(Store->FRoot, Dir, Gone, Error);
  ForgetGone(*Store, Gone);
  return FAILED(Hr) ? Fail(Hr, Error) : S_OK;
}

HRESULT PlatMaildirDeleteChild(const std::shared_ptr<TPlatMaildirStoreData>& Store,
                               const std::vector<TPlatMaildirFolder>& Folders, int Index, const SBinary& EntryId,
                               ULONG Flags, const TfPlatMaildirFail& Fail) {
  std::vector<TPlatMaildirFolder> Now = Store->Folders();
  HRESULT Hr = S_OK;
  std::string Error;
  const int Child = CurrentChild(*Store, Now, Folders, Index, EntryId, Hr, Error);
  if (Child < 0) return Fail(Hr, Error);
  if (Now[Child].Dir.empty()) return Fail(MAPI_E_NO_SUPPORT, "The Inbox cannot be deleted");
  const std::vector<std::string> Dirs = TPlatMaildirFolderWrite::TreeDirs(Store->FRoot, Now[Child].Dir);
  // (A missing parent has no directory of its own among them, only its subfolders'.)
  if (!(Flags & C_DelFolders) && std::any_of(Dirs.begin(), Dirs.end(), [&](const std::string& D) {
        return D != Now[Child].Dir;
      }))
    return Fail(C_HasFolders, "The folder holds folders");
  if (!(Flags & C_DelMessages))
    for (const std::string& D : Dirs)
      if (TPlatMaildirFolderWrite::HasMessages(Store->FRoot, D)) return Fail(C_HasMessages, "The folder holds messages");
  std::vector<std::string> Gone;
  Hr = TPlatMaildirFolderWrite::DeleteTree(Store->FRoot, Now[Child].Dir, Gone, Error);
  ForgetGone(*Store, Gone);
  return FAILED(Hr) ? Fail(Hr, Error) : S_OK;
}
