#pragma once
#include <memory>

class TLumTreeNode;

// The class of which all nodes of a tree are made: makes a bare node of that class for the
// data (a class reference). LumNodeClass<T> is the one for class T.
using TLumNodeClass = TLumTreeNode* (*)(void* Data);

template <typename T>
TLumTreeNode* LumNodeClass(void* Data) {
  return new T(Data, &LumNodeClass<T>);
}

// Orders the data of two children: negative, zero or positive.
using TLumTreeCompare = int (*)(void* Data1, void* Data2);

// Called by Iterate with the node Iterate was called on, the current node and the caller's
// data; false prunes the rest of the current sibling list.
using TLumTreeIterate = bool (*)(TLumTreeNode* Start, TLumTreeNode* Node, void* Data);

// An n-ary tree: every node carries one untyped data pointer (not owned) and owns the ordered
// list of its children, which a compare function may keep sorted. Deleting a node frees its
// whole subtree. Trees are walked in pre-order (a node, then its children in order).
//
// Descendants are made through the node class: children are created with FNodeClass and then
// set up by InitializeChild, which a descendant extends (calling this one first). A tree is
// used by one thread at a time.
class TLumTreeNode {
 public:
  // A root node of the given class (LumNodeClass<TLumTreeNode> when none is given).
  TLumTreeNode(void* Data, TLumNodeClass NodeClass = nullptr);
  virtual ~TLumTreeNode();
  TLumTreeNode(const TLumTreeNode&) = delete;
  TLumTreeNode& operator=(const TLumTreeNode&) = delete;

  // Makes a root of the given class (so the tree's class decides the root's class too).
  static std::unique_ptr<TLumTreeNode> CreateRoot(void* Data, TLumNodeClass NodeClass);

  // Sets up a node just made for this node's children list: the same node class and root,
  // this node as parent, no children.
  virtual void InitializeChild(TLumTreeNode* Child);

  TLumTreeNode* AddChildToHead(void* Data);
  TLumTreeNode* AddChildToTail(void* Data);
  // At its place by the compare function, after the children that compare equal; at the tail
  // when no compare function is set.
  TLumTreeNode* AddChildSorted(void* Data);
  // Next to Node, which must be a child of this node; otherwise ELumException
  // "TLumTreeNode error: The specified node is not a child node.".
  virtual TLumTreeNode* AddChildAfter(void* Data, TLumTreeNode* Node);
  TLumTreeNode* AddChildBefore(void* Data, TLumTreeNode* Node);

  // Removes this node from its parent's children and frees it with its subtree; a root is not
  // removed (its owner frees it).
  void Delete();
  void DeleteChildren();
  // Sorts the children by the compare function (stable); nothing without one.
  void SortChildren();
  // The compare function of this node's children only.
  TLumTreeCompare GetCompare() const { return FCompare; }
  void SetCompare(TLumTreeCompare Compare) { FCompare = Compare; }

  int GetChildCount() const { return FChildCount; }
  bool GetHasChildren() const { return FFirstChild != nullptr; }
  // The child at Index (from 0), or nullptr when there is none.
  TLumTreeNode* GetChild(int Index) const;
  // The number of ancestors: 0 for the root.
  int GetLevel() const;
  TLumTreeNode* GetFirstChild() const { return FFirstChild; }
  TLumTreeNode* GetLastChild() const { return FLastChild; }
  TLumTreeNode* GetNextSibling() const { return FNext; }
  TLumTreeNode* GetPrevSibling() const { return FPrev; }
  // The neighbours of a child of this node; nullptr for none or for a node that is no child.
  TLumTreeNode* GetNextChild(const TLumTreeNode* Child) const;
  TLumTreeNode* GetPrevChild(const TLumTreeNode* Child) const;

  // Pre-order over the whole tree (not only this node's subtree).
  TLumTreeNode* GetNextInTree() const;
  TLumTreeNode* GetPrevInTree() const;
  // The last node of the walk from this node on (this node when it is the last).
  TLumTreeNode* GetLastInTree() const;

  // Whether Node is a proper ancestor of this node.
  bool HasAsAncestor(const TLumTreeNode* Node) const;
  // Whether Node lies in this node's subtree (this node itself not counted).
  bool HasInSubtree(const TLumTreeNode* Node) const;

  // Calls Callback for this node; when it answers true, for each child in order, descending
  // into a child's children when the callback answers true for it. A false answer for a child
  // skips that child's subtree and its later siblings.
  void Iterate(TLumTreeIterate Callback, void* Data);

  void* FData = nullptr;
  TLumNodeClass FNodeClass = nullptr;
  TLumTreeNode* FRoot = nullptr;    // the root points to itself
  TLumTreeNode* FParent = nullptr;  // none for the root

 private:
  TLumTreeNode* MakeChild(void* Data);
  void Link(TLumTreeNode* Child, TLumTreeNode* Before);
  void Unlink(TLumTreeNode* Child);
  void CheckChild(const TLumTreeNode* Node) const;
  void IterateChildren(TLumTreeNode* Start, TLumTreeIterate Callback, void* Data);

  // The children list: a doubly linked list through the children's own links.
  TLumTreeNode* FFirstChild = nullptr;
  TLumTreeNode* FLastChild = nullptr;
  int FChildCount = 0;
  TLumTreeCompare FCompare = nullptr;
  TLumTreeNode* FNext = nullptr;
  TLumTreeNode* FPrev = nullptr;
};
