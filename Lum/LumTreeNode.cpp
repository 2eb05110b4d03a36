/*
 * Builds a tree whose siblings form doubly linked lists and walks it in pre-order through parent
 * and sibling pointers, without a separate index. The add methods create a child with MakeChild,
 * then place it with Link; Delete and DeleteChildren detach with Unlink before freeing. Link and
 * Unlink keep head, tail and count in step, and SortChildren resets those three and relinks.
 * Freeing a node recurses through its destructor, so stack use grows with tree depth.
 */
#include "Lum/LumTreeNode.h"

#include <algorithm>
#include <vector>

#include "Lum/LumException.h"

TLumTreeNode::TLumTreeNode(void* Data, TLumNodeClass NodeClass)
    : FData(Data), FNodeClass(NodeClass ? NodeClass : &LumNodeClass<TLumTreeNode>), FRoot(this) {}

TLumTreeNode::~TLumTreeNode() { DeleteChildren(); }

std::unique_ptr<TLumTreeNode> TLumTreeNode::CreateRoot(void* Data, TLumNodeClass NodeClass) {
  if (!NodeClass) NodeClass = &LumNodeClass<TLumTreeNode>;
  return std::unique_ptr<TLumTreeNode>(NodeClass(Data));
}

// The compare function is not passed on: a child that needs sorted children gets its own
// SetCompare call.
void TLumTreeNode::InitializeChild(TLumTreeNode* Child) {
  Child->FNodeClass = FNodeClass;
  Child->FRoot = FRoot;
  Child->FParent = this;
}

TLumTreeNode* TLumTreeNode::MakeChild(void* Data) {
  // The unique_ptr frees the new node if an overriding InitializeChild throws.
  std::unique_ptr<TLumTreeNode> Child(FNodeClass(Data));
  InitializeChild(Child.get());
  return Child.release();
}

void TLumTreeNode::Link(TLumTreeNode* Child, TLumTreeNode* Before) {
  Child->FNext = Before;
  // Before's old FPrev must be read here, ahead of its overwrite below. Inserting C before B in A,
  // B gives C the neighbours A and B; a null Before appends.
  Child->FPrev = Before ? Before->FPrev : FLastChild;
  (Child->FPrev ? Child->FPrev->FNext : FFirstChild) = Child;
  (Before ? Before->FPrev : FLastChild) = Child;
  ++FChildCount;
}

void TLumTreeNode::Unlink(TLumTreeNode* Child) {
  (Child->FPrev ? Child->FPrev->FNext : FFirstChild) = Child->FNext;
  (Child->FNext ? Child->FNext->FPrev : FLastChild) = Child->FPrev;
  Child->FNext = Child->FPrev = nullptr;
  --FChildCount;
}

void TLumTreeNode::CheckChild(const TLumTreeNode* Node) const {
  if (!Node || Node->FParent != this)
    throw ELumException("TLumTreeNode error: The specified node is not a child node.");
}

TLumTreeNode* TLumTreeNode::AddChildToHead(void* Data) {
  TLumTreeNode* Child = MakeChild(Data);
  Link(Child, FFirstChild);
  return Child;
}

TLumTreeNode* TLumTreeNode::AddChildToTail(void* Data) {
  TLumTreeNode* Child = MakeChild(Data);
  Link(Child, nullptr);
  return Child;
}

TLumTreeNode* TLumTreeNode::AddChildSorted(void* Data) {
  TLumTreeNode* Before = nullptr;
  // Stops at the first greater child, so the list must already be in order: adding 3 to 1, 3, 5
  // links it before 5.
  if (FCompare)
    for (Before = FFirstChild; Before && FCompare(Before->FData, Data) <= 0;)
      Before = Before->FNext;
  TLumTreeNode* Child = MakeChild(Data);
  Link(Child, Before);
  return Child;
}

TLumTreeNode* TLumTreeNode::AddChildAfter(void* Data, TLumTreeNode* Node) {
  // Checked before MakeChild, so a rejected Node leaves nothing allocated.
  CheckChild(Node);
  TLumTreeNode* Child = MakeChild(Data);
  Link(Child, Node->FNext);
  return Child;
}

TLumTreeNode* TLumTreeNode::AddChildBefore(void* Data, TLumTreeNode* Node) {
  CheckChild(Node);
  TLumTreeNode* Child = MakeChild(Data);
  Link(Child, Node);
  return Child;
}

void TLumTreeNode::Delete() {
  if (!FParent) return;
  // The destructor frees only children and never touches the parent's list, so unlinking comes
  // first.
  FParent->Unlink(this);
  delete this;
}

void TLumTreeNode::DeleteChildren() {
  while (FFirstChild) {
    TLumTreeNode* Child = FFirstChild;
    Unlink(Child);
    delete Child;
  }
}

void TLumTreeNode::SortChildren() {
  if (!FCompare || FChildCount < 2) return;
  std::vector<TLumTreeNode*> Nodes;
  Nodes.reserve(static_cast<size_t>(FChildCount));
  for (TLumTreeNode* N = FFirstChild; N; N = N->FNext) Nodes.push_back(N);
  TLumTreeCompare Compare = FCompare;
  std::stable_sort(Nodes.begin(), Nodes.end(), [Compare](TLumTreeNode* A, TLumTreeNode* B) {
    return Compare(A->FData, B->FData) < 0;
  });
  // Old sibling links need no clearing, because Link overwrites both for each node.
  FFirstChild = FLastChild = nullptr;
  FChildCount = 0;
  for (TLumTreeNode* N : Nodes) Link(N, nullptr);
}

TLumTreeNode* TLumTreeNode::GetChild(int Index) const {
  if (Index < 0 || Index >= FChildCount) return nullptr;
  TLumTreeNode* N = FFirstChild;
  while (Index-- > 0) N = N->FNext;
  return N;
}

int TLumTreeNode::GetLevel() const {
  int Level = 0;
  for (const TLumTreeNode* N = FParent; N; N = N->FParent) ++Level;
  return Level;
}

TLumTreeNode* TLumTreeNode::GetNextChild(const TLumTreeNode* Child) const {
  return Child && Child->FParent == this ? Child->FNext : nullptr;
}

TLumTreeNode* TLumTreeNode::GetPrevChild(const TLumTreeNode* Child) const {
  return Child && Child->FParent == this ? Child->FPrev : nullptr;
}

TLumTreeNode* TLumTreeNode::GetNextInTree() const {
  if (FFirstChild) return FFirstChild;
  // Climbs to the nearest node with a next sibling. With root children A and B, and A's only child
  // X, X leads to B.
  for (const TLumTreeNode* N = this; N; N = N->FParent)
    if (N->FNext) return N->FNext;
  return nullptr;
}

TLumTreeNode* TLumTreeNode::GetPrevInTree() const {
  // A first child follows its parent directly; otherwise the predecessor is the previous sibling's
  // deepest last descendant.
  if (!FPrev) return FParent;
  TLumTreeNode* N = FPrev;
  while (N->FLastChild) N = N->FLastChild;
  return N;
}

TLumTreeNode* TLumTreeNode::GetLastInTree() const {
  // The walk can leave this node's subtree and takes one step per remaining node.
  const TLumTreeNode* N = this;
  while (TLumTreeNode* Next = N->GetNextInTree()) N = Next;
  return const_cast<TLumTreeNode*>(N);
}

bool TLumTreeNode::HasAsAncestor(const TLumTreeNode* Node) const {
  if (!Node) return false;
  for (const TLumTreeNode* N = FParent; N; N = N->FParent)
    if (N == Node) return true;
  return false;
}

bool TLumTreeNode::HasInSubtree(const TLumTreeNode* Node) const {
  // Bounded by the subtree: a node after it in pre-order is not inside it.
  return Node && Node->HasAsAncestor(this);
}

void TLumTreeNode::Iterate(TLumTreeIterate Callback, void* Data) {
  if (!Callback(this, this, Data)) return;
  IterateChildren(this, Callback, Data);
}

void TLumTreeNode::IterateChildren(TLumTreeNode* Start, TLumTreeIterate Callback, void* Data) {
  for (TLumTreeNode* Child = FFirstChild; Child; Child = Child->FNext) {
    // Ends only this sibling list; the caller's loop goes on with the parent's next sibling. The
    // callback must not free Child, whose links are read afterwards.
    if (!Callback(Start, Child, Data)) return;
    Child->IterateChildren(Start, Callback, Data);
  }
}
