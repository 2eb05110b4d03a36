/*
 * Checks a tree of nodes linked to parent, siblings and children: walking, lookup, insertion,
 * pruned iteration, deletion and sorted insertion. Most tests start from a small fixture tree that
 * is built anew for each of them. The callback and the counting node report through the globals
 * Visited and Freed, which have to be reset before use. Node data are untyped pointers to string
 * literals, so the helpers cast them back to C strings.
 */
#include "Lum/LumTreeNode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Lum/LumException.h"

namespace {

// Data are C strings; the tree does not own them.
std::string Name(const TLumTreeNode* N) { return N ? static_cast<const char*>(N->FData) : "none"; }

// Receives the data pointers of two nodes, not the nodes. Both must be non-null C strings, since
// std::string cannot be built from null.
int CompareNames(void* A, void* B) {
  return std::string(static_cast<const char*>(A)).compare(static_cast<const char*>(B));
}

// A descendant as the client makes one: counts its frees and hands its compare function on.
class TCountingNode : public TLumTreeNode {
 public:
  // Shared by all counting nodes and never reset by the class, so a test sets it to 0 before it
  // creates its tree.
  static inline int Freed = 0;
  TCountingNode(void* Data, TLumNodeClass NodeClass) : TLumTreeNode(Data, NodeClass) {
    SetCompare(&CompareNames);
  }
  // Runs for nodes deleted through a base pointer as well, because the base destructor is virtual.
  ~TCountingNode() override { ++Freed; }
  // The base step runs first. The child then takes the parent's current function, so it also
  // follows a parent whose function was changed after construction.
  void InitializeChild(TLumTreeNode* Child) override {
    TLumTreeNode::InitializeChild(Child);
    Child->SetCompare(GetCompare());
  }
};

// root: A (A1), B, C
class TLumTreeNodeTest : public ::testing::Test {
 protected:
  // C is added before B so that AddChildBefore has to link a node between two existing siblings.
  // Root starts without data and gets its name last.
  TLumTreeNodeTest() : Root(nullptr) {
    A = Root.AddChildToTail(const_cast<char*>("A"));
    C = Root.AddChildToTail(const_cast<char*>("C"));
    B = Root.AddChildBefore(const_cast<char*>("B"), C);
    A1 = A->AddChildToTail(const_cast<char*>("A1"));
    Root.FData = const_cast<char*>("root");
  }
  TLumTreeNode Root;
  // These are borrowed pointers into the tree. Once A is deleted, A and A1 must not be used again.
  TLumTreeNode *A, *B, *C, *A1;
};

// Global because the callback is a plain function. Clear it before each walk, or the names of the
// previous one stay in front.
std::vector<std::string> Visited;
// Records the node before it answers, so the refused node itself still appears in Visited.
bool Record(TLumTreeNode*, TLumTreeNode* Node, void* Refuse) {
  Visited.push_back(Name(Node));
  return Name(Node) != static_cast<const char*>(Refuse);
}

}  // namespace

TEST_F(TLumTreeNodeTest, WalksInPreOrder) {
  std::vector<std::string> Order;
  for (TLumTreeNode* N = &Root; N; N = N->GetNextInTree()) Order.push_back(Name(N));
  EXPECT_EQ(Order, (std::vector<std::string>{"root", "A", "A1", "B", "C"}));
  EXPECT_EQ(A1->GetNextInTree(), B) << "climbs to the parent's next sibling";
  EXPECT_EQ(C->GetNextInTree(), nullptr);
  EXPECT_EQ(B->GetPrevInTree(), A1) << "the previous sibling's deepest last descendant";
  EXPECT_EQ(A->GetPrevInTree(), &Root);
  EXPECT_EQ(Root.GetPrevInTree(), nullptr);
  EXPECT_EQ(Root.GetLastInTree(), C);
  // A leaf is its own last node, so the result is never null here.
  EXPECT_EQ(C->GetLastInTree(), C);
}

TEST_F(TLumTreeNodeTest, RelationsAndNeighbours) {
  EXPECT_EQ(A1->GetLevel(), 2);
  EXPECT_EQ(Root.GetLevel(), 0);
  EXPECT_EQ(A1->FRoot, &Root);
  EXPECT_EQ(A1->FParent, A);
  EXPECT_TRUE(A1->HasAsAncestor(&Root));
  EXPECT_FALSE(A1->HasAsAncestor(B));
  EXPECT_FALSE(Root.HasAsAncestor(&Root));
  EXPECT_EQ(Root.GetChildCount(), 3);
  EXPECT_EQ(Root.GetChild(1), B);
  EXPECT_EQ(Root.GetChild(3), nullptr);
  EXPECT_EQ(Root.GetChild(-1), nullptr);
  EXPECT_EQ(Root.GetNextChild(A), B);
  EXPECT_EQ(Root.GetPrevChild(A), nullptr);
  EXPECT_EQ(Root.GetNextChild(A1), nullptr) << "A1 is no child of the root";
  EXPECT_EQ(Root.GetNextChild(nullptr), nullptr);
  EXPECT_EQ(Root.GetNextSibling(), nullptr);
  EXPECT_FALSE(B->GetHasChildren());
}

TEST_F(TLumTreeNodeTest, SubtreeEndsWithTheSubtree) {
  EXPECT_TRUE(A->HasInSubtree(A1));
  EXPECT_TRUE(Root.HasInSubtree(C));
  EXPECT_FALSE(A->HasInSubtree(B)) << "B follows A's subtree in pre-order but is not in it";
  EXPECT_FALSE(A->HasInSubtree(C));
  EXPECT_FALSE(A1->HasInSubtree(B));
  EXPECT_FALSE(A->HasInSubtree(A));
  EXPECT_FALSE(A->HasInSubtree(nullptr));
}

TEST_F(TLumTreeNodeTest, AddsNextToChildrenOnly) {
  try {
    A->AddChildAfter(const_cast<char*>("X"), B);
    // FAIL leaves the test at once, so the checks below do not run on a tree that was wrongly
    // changed.
    FAIL() << "B is no child of A";
  } catch (const ELumException& E) {
    EXPECT_EQ(E.Message(), "TLumTreeNode error: The specified node is not a child node.");
  }
  EXPECT_THROW(A->AddChildBefore(const_cast<char*>("X"), nullptr), ELumException);
  // The position is checked before anything is linked, so a refused call leaves the tree as it
  // was.
  EXPECT_EQ(A->GetChildCount(), 1) << "nothing was added";

  TLumTreeNode* AfterA = Root.AddChildAfter(const_cast<char*>("A+"), A);
  TLumTreeNode* Head = Root.AddChildToHead(const_cast<char*>("0"));
  EXPECT_EQ(Root.GetFirstChild(), Head);
  // The children are now 0, A, A+, B, C, which puts A+ at index 2.
  EXPECT_EQ(Root.GetChild(2), AfterA);
  EXPECT_EQ(AfterA->GetNextSibling(), B);
  EXPECT_EQ(Root.GetLastChild(), C);
}

TEST_F(TLumTreeNodeTest, IterateFalsePrunesOneSiblingList) {
  struct Case { const char* Refuse; std::vector<std::string> Want; const char* Why; };
  // False skips the node's subtree and its later siblings, and the walk resumes at the parent's
  // next sibling. Refusing A leaves nothing under the root, while refusing A1 resumes at B. "none"
  // is the name of no node in this tree.
  const Case Cases[] = {
    {"A", {"root", "A"}, "A's subtree and its later siblings B and C are skipped"},
    {"A1", {"root", "A", "A1", "B", "C"}, "A1 has no later siblings: the walk goes on with B"},
    {"root", {"root"}, "false for the start stops at once"},
    {"none", {"root", "A", "A1", "B", "C"}, "all true visits everything"},
  };
  // The loop variable C hides the fixture's node C inside this loop.
  for (const Case& C : Cases) {
    Visited.clear();
    Root.Iterate(&Record, const_cast<char*>(C.Refuse));
    EXPECT_EQ(Visited, C.Want) << C.Why;
  }
}

TEST_F(TLumTreeNodeTest, DeleteFreesTheSubtree) {
  A->Delete();
  EXPECT_EQ(Root.GetChildCount(), 2);
  EXPECT_EQ(Root.GetFirstChild(), B);
  // Removing the first child must also clear the back link of its successor, or B would point at
  // freed memory.
  EXPECT_EQ(B->GetPrevSibling(), nullptr);
  Root.Delete();  // a root is not removed
  EXPECT_EQ(Root.GetChildCount(), 2);
  Root.DeleteChildren();
  EXPECT_FALSE(Root.GetHasChildren());
  EXPECT_EQ(Root.GetLastChild(), nullptr);
}

TEST(TLumTreeNode, DescendantsSortAndFreeTheirNodes) {
  TCountingNode::Freed = 0;
  {
    // The root keeps the given factory, and the nodes added below it are made with the same one.
    std::unique_ptr<TLumTreeNode> Root =
        TLumTreeNode::CreateRoot(const_cast<char*>("root"), &LumNodeClass<TCountingNode>);
    ASSERT_NE(dynamic_cast<TCountingNode*>(Root.get()), nullptr);
    // The second "c" makes sure that equal names are both kept.
    for (const char* N : {"m", "c", "x", "c"}) Root->AddChildSorted(const_cast<char*>(N));
    std::vector<std::string> Order;
    for (TLumTreeNode* N = Root->GetFirstChild(); N; N = N->GetNextSibling())
      Order.push_back(Name(N));
    EXPECT_EQ(Order, (std::vector<std::string>{"c", "c", "m", "x"}));
    EXPECT_NE(dynamic_cast<TCountingNode*>(Root->GetChild(0)), nullptr)
        << "made of the tree's class";

    // A child got the compare function from InitializeChild; a base node's child list has none.
    TLumTreeNode* M = Root->GetChild(2);
    // M is the node "m", at index 2 of c, c, m, x.
    M->AddChildSorted(const_cast<char*>("z"));
    M->AddChildSorted(const_cast<char*>("a"));
    EXPECT_EQ(Name(M->GetFirstChild()), "a");

    TLumTreeNode Plain(nullptr);
    Plain.AddChildSorted(const_cast<char*>("z"));
    Plain.AddChildSorted(const_cast<char*>("a"));
    EXPECT_EQ(Name(Plain.GetFirstChild()), "z") << "no compare function: appended";
    Plain.SetCompare(&CompareNames);
    // Setting a compare function does not reorder children already there; SortChildren does.
    Plain.SortChildren();
    EXPECT_EQ(Name(Plain.GetFirstChild()), "a");

    M->Delete();
    EXPECT_EQ(TCountingNode::Freed, 3) << "m with its two children";
  }
  // Leaving the block frees the root, both "c" nodes and "x". The nodes of Plain are of the base
  // class and are not counted.
  EXPECT_EQ(TCountingNode::Freed, 3 + 4) << "the root with its three remaining children";
}
