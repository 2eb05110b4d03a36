#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Mapi/PlatMaildirStore.h"

// The changes the provider makes to Maildir folders: create, rename, move, copy and delete.
// A folder is a directory of the store's root (".A.B" is B inside A), so each folder appears,
// moves or goes in one rename of its directory:
//  - a new folder is built complete (cur/, new/, tmp/) in the root's tmp/ and renamed into
//    place;
//  - a copy is built in the target root's tmp/ with copies of the messages (each under a new
//    unique name) and renamed into place, one folder at a time, parents first;
//  - a rename or move renames the directories of the folder and of its subfolders;
//  - a deletion renames each directory out of the tree into the root's tmp/ before removing it.
// A crash at any point therefore leaves every message whole in exactly one folder (or, for a
// copy not yet in place, only the original): nothing but tmp/ ever holds a partial folder,
// and tmp/ is not a place of messages. A crash between the renames of a folder tree leaves
// subfolders beside their parent (the provider lists a parent whose directory is missing as a
// folder without one), never a lost message.
//
// A folder that has no directory of its own but subfolders that have theirs (".A" of ".A.B",
// which the store lists as a missing parent) is a folder here too: it is renamed, moved,
// copied and deleted through its subfolders' directories, and it is gone only when none is
// left.
//
// Directories are named in the store's root: "" is the Inbox (the root itself), ".A" a
// top-level folder. Names are refused as TPlatMaildirNames refuses them (E_INVALIDARG);
// a taken name answers MAPI_E_COLLISION.
class TPlatMaildirFolderWrite {
 public:
  // The directory of a child named Name of the folder in ParentDir ("" for the Inbox or the
  // top of the store); false when the name is refused.
  static bool ChildDir(const std::string& ParentDir, const std::string& Name, std::string& Dir);
  // The folder's directory and those of its subfolders (".A", ".A.B", ...), parents first.
  static std::vector<std::string> TreeDirs(const std::string& Root, const std::string& Dir);

  static HRESULT Create(const std::string& Root, const std::string& Dir, std::string& Error);
  // Gives a folder without a directory (a missing parent) its directory, as a Maildir++ server
  // does when the first message is filed into it: made whole as Create makes it, or, where a
  // bare directory of that name is there already, completed with its tmp/, new/ and cur/.
  // S_OK when the folder has its directory already; E_FAIL when a file that is not a directory
  // holds the name.
  static HRESULT MakeDirectory(const std::string& Root, const std::string& Dir, std::string& Error);
  // Renames the folder Dir and its subfolders to NewDir (a rename, a move into another parent
  // of the same store, or both). MAPI_E_COLLISION when a directory of the new names exists, or
  // one below NewDir (a folder is listed there); E_INVALIDARG for a move into its own subtree.
  static HRESULT MoveTree(const std::string& Root, const std::string& Dir, const std::string& NewDir,
                          std::string& Error);
  // Copies the folder (and its subfolders when Subfolders) from one root to NewDir in ToRoot,
  // which may be the same. Copied is told each message's unique name and its copy's while the
  // copy of its folder is still out of sight in tmp/, so the message's side data can follow
  // before the folder shows. When Copied answers false (with Error: the side data could not be
  // written), the copy stops with E_FAIL and is taken back: its folders put in place so far go
  // again, and the originals are as they were.
  using TfCopied = std::function<bool(const std::string& Unique, const std::string& NewUnique, std::string& Error)>;
  static HRESULT CopyTree(const std::string& FromRoot, const std::string& Dir, const std::string& ToRoot,
                          const std::string& NewDir, bool Subfolders, const TfCopied& Copied, std::string& Error);
  // Deletes the folder and its subfolders; Gone receives the unique names of the messages
  // that went with them.
  static HRESULT DeleteTree(const std::string& Root, const std::string& Dir, std::vector<std::string>& Gone,
                            std::string& Error);
  // Whether the folder (not its subfolders) holds messages.
  static bool HasMessages(const std::string& Root, const std::string& Dir);
};

// The folder object's calls, on the store's data: Folders and Index are the calling folder's
// view of the tree (refreshed from the store before use). Fail records the object's last
// error and returns the result. Flags are MAPI's: OPEN_IF_EXISTS (1) for a creation,
// FOLDER_MOVE (1) and COPY_SUBFOLDERS (0x10) for a copy, DEL_FOLDERS (4) and the messages flag
// (1, or MAPI's 8) for a deletion.
using TfPlatMaildirFail = std::function<HRESULT(HRESULT Result, std::string Text)>;
HRESULT PlatMaildirCreateChild(const std::shared_ptr<TPlatMaildirStoreData>& Store,
                               const std::vector<TPlatMaildirFolder>& Folders, int Index, const std::string& Name,
                               ULONG Flags, std::shared_ptr<IMAPIFolder>& Folder, const TfPlatMaildirFail& Fail);
HRESULT PlatMaildirCopyChild(const std::shared_ptr<TPlatMaildirStoreData>& Store,
                             const std::vector<TPlatMaildirFolder>& Folders, int Index, const SBinary& EntryId,
                             const std::shared_ptr<TPlatMaildirStoreData>& ToStore,
                             const std::vector<TPlatMaildirFolder>& ToFolders, int ToIndex,
                             const std::string& NewName, ULONG Flags, const TfPlatMaildirFail& Fail);
HRESULT PlatMaildirDeleteChild(const std::shared_ptr<TPlatMaildirStoreData>& Store,
                               const std::vector<TPlatMaildirFolder>& Folders, int Index, const SBinary& EntryId,
                               ULONG Flags, const TfPlatMaildirFail& Fail);
HRESULT PlatMaildirRenameFolder(const std::shared_ptr<TPlatMaildirStoreData>& Store,
                                const std::vector<TPlatMaildirFolder>& Folders, int Index, const std::string& NewName,
                                const TfPlatMaildirFail& Fail);

// For crash trials: called at every step of a folder write ("folder-built", "folder-renamed",
// "tree-renamed", "folder-moved-out", ...); a trial's hook stops the write at a chosen step.
// None in production.
void PlatMaildirSetFolderStepHook(void (*Hook)(const char* Step));
