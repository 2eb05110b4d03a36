/*
 * Runs delete, move, copy and unrecycle on a folder together with its subfolders. An operation
 * loads the subtree into a tree of nodes, then picks a routine by the kind asked for or by the
 * folder types, and that routine sends its requests folder by folder. Requests on messages and
 * shortcuts go through the registered ICltFolderMessageRequests, while folders are deleted, moved
 * and read by transactions made here. The requests run one after another, so an exception midway
 * stops the walk after earlier ones have already been sent.
 */
#include "ZuC/CltDbFolderActions.h"

#include <atomic>

#include "Lum/LumDialogService.h"
#include "Lum/LumException.h"
#include "Lum/LumFormat.h"
#include "Zu/ZuConfiguration.h"
#include "Zu/ZuResourceString.h"
#include "ZuC/CltFolders.h"
#include "ZuC/CltThread.h"
#include "ZuS/Txn/TxnFolder.h"

namespace {

constexpr char rsEmptyOnlyDeletedItems[] =
    "Empty operation is supported only in the Deleted Items folder.";
constexpr char rsConfirmDeleteOne[] =
    "%0:d message has been selected for permanent deletion.\r\n\r\nContinue with PERMANENT "
    "deletion?";
constexpr char rsConfirmDeleteMany[] =
    "%0:d messages have been selected for permanent deletion.\r\n\r\nContinue with PERMANENT "
    "deletion?";
constexpr char rsRequestNotAvailable[] = "The request %0:s is not available.";

// Without the message rules' requests every call says which request is missing.
class TCltMissingRequests : public ICltFolderMessageRequests {
 public:
  [[noreturn]] static void Missing(const char* sName) {
    throw ELumError(Format(rsRequestNotAvailable, {sName}));
  }
  void DeleteMessages(TZuSession*, const TrZuCid&) override { Missing("TTxnFolderDeleteMessages"); }
  void DeleteShortcuts(TZuSession*, const TrZuCid&) override { Missing("TTxnFolderDeleteShortcuts"); }
  void RecycleMessages(TZuSession*, const TrZuCid&) override { Missing("TTxnFolderRecycleMessages"); }
  void UnrecycleMessages(TZuSession*, const TrZuCid&) override {
    Missing("TTxnFolderUnrecycleMessages");
  }
  std::unique_ptr<TTxnDataFolder> CopyShortcuts(TZuSession*, const TrZuCid&, const TrZuCid&,
                                                const std::u16string&, bool) override {
    Missing("TTxnFolderCopyShortcuts");
  }
};

TCltMissingRequests GMissing;
// Atomic so that registering on one thread and reading on another do not race on the pointer. The
// object behind it is not owned and must outlive any call still using it.
std::atomic<ICltFolderMessageRequests*> GRequests{nullptr};

ICltFolderMessageRequests& Requests() {
  ICltFolderMessageRequests* R = GRequests.load();
  return R ? *R : GMissing;
}

// An exception from Load passes to the caller while the unique_ptr frees the tree.
// TreeCleanupEmptyFolders relies on this to learn that its root is gone.
std::unique_ptr<TCltDbFolderTreeNode> LoadTree(TZuSession* Session, const TrZuCid& FolderCid) {
  auto Root = TCltDbFolderTreeNode::CreateRoot();
  Root->Load(Session, FolderCid);
  return Root;
}

bool InRecycleSubtree(const TCltDbFolderTreeNode* Node) {
  return Node->GetFolder() && teZuRecycleSubtree.Contains(Node->GetFolder()->FolderType);
}

// Pre-order over Root's subtree (the tree node's own walk covers the whole tree).
TCltDbFolderTreeNode* NextInSubtree(TCltDbFolderTreeNode* Root, TLumTreeNode* Node) {
  // GetNextInTree can go on to nodes outside Root, so a successor that is not below Root gives
  // null, which ends the callers' loops.
  TLumTreeNode* Next = Node->GetNextInTree();
  if (!Next || (Next != Root && !Next->HasAsAncestor(Root))) return nullptr;
  return static_cast<TCltDbFolderTreeNode*>(Next);
}

}  // namespace

void TCltDbFolderActions::SetMessageRequests(ICltFolderMessageRequests* R) { GRequests = R; }

// ---- Per-folder requests ----------------------------------------------------------------------

std::unique_ptr<TTxnDataFolder> TCltDbFolderActions::DoTxnFolderCopyShortcuts(
    TZuSession* Session, const TrZuCid& SourceFolderCid, const TrZuCid& DestinationFolderCid,
    const std::u16string& NewName, bool bGenerateUniqueName) {
  return Requests().CopyShortcuts(Session, SourceFolderCid, DestinationFolderCid, NewName,
                                  bGenerateUniqueName);
}

void TCltDbFolderActions::DoTxnFolderDelete(TZuSession* Session, const TrZuCid& FolderCid) {
  TTxnFolderDelete Txn;
  Txn.FolderCid = FolderCid;
  Txn.Process(Session, CltThreadEventMode());
}

void TCltDbFolderActions::DoTxnFolderDeleteMessages(TZuSession* Session, const TrZuCid& FolderCid) {
  Requests().DeleteMessages(Session, FolderCid);
}

void TCltDbFolderActions::DoTxnFolderDeleteShortcuts(TZuSession* Session, const TrZuCid& FolderCid) {
  Requests().DeleteShortcuts(Session, FolderCid);
}

void TCltDbFolderActions::DoTxnFolderMove(TZuSession* Session, const TrZuCid& SourceFolderCid,
                                          const TrZuCid& DestinationFolderCid) {
  TTxnFolderMove Txn;
  Txn.SourceFolderCid = SourceFolderCid;
  Txn.DestinationFolderCid = DestinationFolderCid;
  Txn.Process(Session, CltThreadEventMode());
}

void TCltDbFolderActions::DoTxnFolderRecycleMessages(TZuSession* Session, const TrZuCid& FolderCid) {
  Requests().RecycleMessages(Session, FolderCid);
}

void TCltDbFolderActions::DoTxnFolderUnrecycleMessages(TZuSession* Session,
                                                       const TrZuCid& FolderCid) {
  Requests().UnrecycleMessages(Session, FolderCid);
}

// ---- Trees ------------------------------------------------------------------------------------

int32_t TCltDbFolderActions::CountMessages(TCltDbFolderTreeNode* Root) {
  // Visible counts of 2, 0 and 5 give 7; a null Root gives 0.
  int32_t Count = 0;
  for (TCltDbFolderTreeNode* N = Root; N; N = NextInSubtree(Root, N))
    if (N->GetFolder()) Count += N->GetFolder()->VisibleShortcuts;
  return Count;
}

void TCltDbFolderActions::TreeDeleteMessages(TZuSession* Session,
                                             std::unique_ptr<TCltDbFolderTreeNode>& Root,
                                             bool bDeleteIfSubfolders, bool bDeleteIfContents,
                                             TeZuConfirm eConfirm, bool bShortcutsOnly) {
  // Counted before anything is deleted, since the same figure decides the contents check and
  // appears in the question. Both refusals come before the first request, so a refused delete has
  // changed nothing.
  const int32_t Count = CountMessages(Root.get());
  if (Root->GetHasChildren() && !bDeleteIfSubfolders)
    throw EZuErrorFolderHasSubfolders(rsZuErrorFolderHasSubfolders);
  if (Count > 0 && !bDeleteIfContents)
    throw EZuErrorFolderHasContents(rsZuErrorFolderHasContents);
  // Deleting shortcuts only does not ask, nor does an eConfirm other than these two; otherwise the
  // ConfirmMessageDelete option decides, and a missing configuration counts as off. Any answer but
  // Yes raises EAbort before the first request is sent.
  if (!bShortcutsOnly && (eConfirm == zuDefaultConfirm || eConfirm == zuForceConfirm)) {
    const bool bAsk = Configuration && Configuration->ConfirmMessageDelete().AsBoolean();
    if (bAsk) {
      const std::string Text = Format(Count == 1 ? rsConfirmDeleteOne : rsConfirmDeleteMany, {Count});
      if (TLumDialogService::MessageDlg(Text, mtWarning, TMsgDlgButtons{mbYes, mbNo}) != mrYes)
        throw EAbort("");
    }
  }
  // Backwards in pre-order: every child before its parent, the root last.
  TLumTreeNode* Node = Root->GetLastInTree();
  while (Node) {
    auto* Current = static_cast<TCltDbFolderTreeNode*>(Node);
    const TrZuCid Cid = Current->GetFolder()->GetFolderCid();
    // The contents go before the folder itself. A not-found error from either request moves on to
    // the next node, while any other exception ends the walk.
    try {
      if (bShortcutsOnly)
        DoTxnFolderDeleteShortcuts(Session, Cid);
      else
        DoTxnFolderDeleteMessages(Session, Cid);
      DoTxnFolderDelete(Session, Cid);
    } catch (const EZuErrorFolderNotFound&) {
      // Already gone: nothing left to remove.
    }
    // The root node belongs to the caller's unique_ptr, so the loop must not delete it. For the
    // other nodes the predecessor is fetched before Delete, since Current cannot be used
    // afterwards.
    if (Current == Root.get()) break;
    Node = Current->GetPrevInTree();
    Current->Delete();
  }
}

void TCltDbFolderActions::TreeRecycleMessages(TZuSession* Session, TCltDbFolderTreeNode* Root) {
  const TrZuCid RootCid = Root->GetFolder()->GetFolderCid();
  // A name folder is deleted as soon as its messages are recycled; the other types are left to the
  // cleanup pass.
  for (TCltDbFolderTreeNode* N = Root; N; N = NextInSubtree(Root, N)) {
    const TrZuCid Cid = N->GetFolder()->GetFolderCid();
    DoTxnFolderRecycleMessages(Session, Cid);
    if (teZuNameFolders.Contains(N->GetFolder()->FolderType)) DoTxnFolderDelete(Session, Cid);
  }
  // The cleanup gets the id and not the tree, because the counts in this tree were read before the
  // recycling and fresh ones have to be loaded.
  TreeCleanupEmptyFolders(Session, RootCid);
}

void TCltDbFolderActions::TreeCleanupEmptyFolders(TZuSession* Session, const TrZuCid& RootFolderCid) {
  std::unique_ptr<TCltDbFolderTreeNode> Root;
  try {
    Root = LoadTree(Session, RootFolderCid);
  } catch (const EZuErrorFolderNotFound&) {
    return;  // the root went in the recycle step (a name folder)
  }
  TLumTreeNode* Node = Root->GetLastInTree();
  while (Node) {
    auto* Current = static_cast<TCltDbFolderTreeNode*>(Node);
    const TCltFolder* Folder = Current->GetFolder();
    bool bDeleted = false;
    // A folder goes only when it has no visible shortcuts and no children, its id is at least 1000
    // and it is not a name folder. In a chain A > B > C of such empty folders, C is deleted first,
    // which leaves B childless, and then B and A follow in the same pass.
    if (Folder->FolderId >= 1000 && Folder->VisibleShortcuts <= 0 && !Current->GetHasChildren() &&
        !teZuNameFolders.Contains(Folder->FolderType)) {
      try {
        DoTxnFolderDelete(Session, Folder->GetFolderCid());
        bDeleted = true;
      } catch (const EZuErrorFolderNotFound&) {
        // A folder already gone counts as deleted, so its node is removed too. The two refusals
        // below leave bDeleted false: the node stays, so its parent still has a child and is kept
        // as well.
        bDeleted = true;
      } catch (const EZuErrorFolderHasContents&) {
      } catch (const EZuErrorFolderHasSubfolders&) {
      }
    }
    if (Current == Root.get()) break;
    Node = Current->GetPrevInTree();
    // Removing the node lets its parent become childless before the walk reaches it.
    if (bDeleted) Current->Delete();
  }
}

void TCltDbFolderActions::TreeUnrecycleMessages(TZuSession* Session, TCltDbFolderTreeNode* Root) {
  for (TCltDbFolderTreeNode* N = Root; N; N = NextInSubtree(Root, N))
    DoTxnFolderUnrecycleMessages(Session, N->GetFolder()->GetFolderCid());
}

void TCltDbFolderActions::TreeCopy(TZuSession* Session, TCltDbFolderTreeNode* Root,
                                   const TrZuCid& DestinationFolderCid,
                                   const std::u16string& NewName, bool bGenerateUniqueName,
                                   bool bCopySubfolders) {
  // The request's arguments are evaluated while the node still holds the source folder; SetFolder
  // then replaces it with the copy. NewName and bGenerateUniqueName apply to this top folder
  // alone.
  Root->SetFolder(DoTxnFolderCopyShortcuts(Session, Root->GetFolder()->GetFolderCid(),
                                           DestinationFolderCid, NewName, bGenerateUniqueName));
  if (!bCopySubfolders) return;
  // Pre-order: a parent node already stands for its copy when its children are copied.
  for (TCltDbFolderTreeNode* N = NextInSubtree(Root, Root); N; N = NextInSubtree(Root, N)) {
    // When A with its child B is copied to D, A's node already holds the new A, so the copy of B
    // is placed under that one and not under the source A.
    auto* Parent = static_cast<TCltDbFolderTreeNode*>(N->FParent);
    N->SetFolder(DoTxnFolderCopyShortcuts(Session, N->GetFolder()->GetFolderCid(),
                                          Parent->GetFolder()->GetFolderCid(), u"", false));
  }
}

// ---- Operations -------------------------------------------------------------------------------

void TCltDbFolderActions::Delete(TZuSession* Session, const TrZuCid& FolderCid,
                                 bool bDeleteIfSubfolders, bool bDeleteIfContents,
                                 TeZuConfirm eConfirm, TeZuFolderDelete eFolderDelete) {
  // Rejected before the tree is loaded, so this kind never reaches the switch.
  if (eFolderDelete == zuFolderRecycleShortcuts) throw ELumException("Software error.");
  auto Root = LoadTree(Session, FolderCid);
  switch (eFolderDelete) {
    case zuFolderDeleteContext:
      // The type of the top folder decides: inside the recycle subtree the folders are deleted for
      // good, with the checks and the question. Elsewhere the messages are recycled, and the two
      // bDelete flags and eConfirm play no part.
      if (InRecycleSubtree(Root.get()))
        TreeDeleteMessages(Session, Root, bDeleteIfSubfolders, bDeleteIfContents, eConfirm, false);
      else
        TreeRecycleMessages(Session, Root.get());
      break;
    case zuFolderDeleteMessages:
      TreeDeleteMessages(Session, Root, bDeleteIfSubfolders, bDeleteIfContents, eConfirm, false);
      break;
    case zuFolderDeleteShortcuts:
      TreeDeleteMessages(Session, Root, bDeleteIfSubfolders, bDeleteIfContents, eConfirm, true);
      break;
    case zuFolderRecycleMessages:
      TreeRecycleMessages(Session, Root.get());
      break;
    default:
      break;
  }
}

void TCltDbFolderActions::Move(TZuSession* Session, const TrZuCid& SourceFolderCid,
                               const TrZuCid& DestinationFolderCid, const std::u16string&, bool) {
  auto Root = LoadTree(Session, SourceFolderCid);
  // The destination is read for its folder type alone; a read that yields no Data counts as not
  // recycled.
  TTxnFolderRead Destination;
  Destination.FolderCid = DestinationFolderCid;
  Destination.Process(Session, CltThreadEventMode());
  const bool bSourceRecycled = InRecycleSubtree(Root.get());
  const bool bDestinationRecycled =
      Destination.Data && teZuRecycleSubtree.Contains(Destination.Data->FolderType);
  // Crossing between recycle and other folder types becomes a recycle or unrecycle of the whole
  // subtree. With both ends on the same side, a single move request for the source folder is sent.
  if (!bSourceRecycled && bDestinationRecycled)
    TreeRecycleMessages(Session, Root.get());
  else if (bSourceRecycled && !bDestinationRecycled)
    TreeUnrecycleMessages(Session, Root.get());
  else
    DoTxnFolderMove(Session, SourceFolderCid, DestinationFolderCid);
}

void TCltDbFolderActions::Copy(TZuSession* Session, const TrZuCid& SourceFolderCid,
                               const TrZuCid& DestinationFolderCid, const std::u16string&, bool,
                               bool bCopySubfolders) {
  auto Root = LoadTree(Session, SourceFolderCid);
  TreeCopy(Session, Root.get(), DestinationFolderCid, u"", true, bCopySubfolders);
}

void TCltDbFolderActions::Empty(TZuSession* Session, const TrZuCid& FolderCid, bool) {
  auto Root = LoadTree(Session, FolderCid);
  if (!InRecycleSubtree(Root.get())) throw ELumMessage(rsEmptyOnlyDeletedItems);
}

void TCltDbFolderActions::Unrecycle(TZuSession* Session, const TrZuCid& FolderCid) {
  // Every folder of the subtree gets a request; unlike in Move, no test of the folder type comes
  // first.
  auto Root = LoadTree(Session, FolderCid);
  TreeUnrecycleMessages(Session, Root.get());
}
