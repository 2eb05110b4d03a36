/*
 * Tests the sorted object list, the SID store with its two orderings, and the exceptions built
 * from system error codes. The list takes its ordering as a comparison function on each call, so a
 * search finds items only when it uses the function they were inserted with. The store's entries
 * are compared either by name or by SID. The last test checks that a shared library which cannot
 * be loaded is reported at the first call into it.
 */
#include <gtest/gtest.h>

#include <string>

#include "ntsecurity/NTException.h"
#include "ntsecurity/NTSecurity.h"
#include "ntsecurity/ObjList.h"
#include "ntsecurity/SidStore.h"

namespace {

// An item with a key and a tag, compared by the key only.
struct TItem : TNTObject {
  TItem(int K, int T) : Key(K), Tag(T) {}
  // The tag plays no part in the comparison, so it shows which of several items with equal keys
  // stands where.
  int Key, Tag;
};
int CompareItems(const TNTObject* A, const TNTObject* B) {
  // The sign of the difference gives the order, and the small keys used here keep the subtraction
  // from overflowing.
  return static_cast<const TItem*>(A)->Key - static_cast<const TItem*>(B)->Key;
}

std::vector<int> Tags(const TObjectList& L) {
  std::vector<int> T;
  for (int I = 0; I < L.GetCount(); ++I) T.push_back(static_cast<TItem*>(L.Items(I))->Tag);
  return T;
}

}  // namespace

TEST(TObjectList, SearchesAndInsertsBeforeEqualItems) {
  TObjectList L;
  int Index = -1;
  TItem Key(5, 0);
  // On a miss the search returns false and sets Index to the place where the key would have to be
  // inserted.
  EXPECT_FALSE(L.Vazo(&Key, CompareItems, Index));
  EXPECT_EQ(Index, 0) << "an empty list places the key at 0";

  for (auto [K, T] : {std::pair{1, 10}, {9, 90}, {5, 51}, {5, 52}, {5, 53}})
    L.SortedInsert(new TItem(K, T), CompareItems);
  // Each equal item went before the equal ones already there.
  EXPECT_EQ(Tags(L), (std::vector<int>{10, 53, 52, 51, 90}));
  // Index 1 is the first place after key 1, in front of the three items with key 5 that are
  // already there.
  EXPECT_EQ(L.SortedInsert(new TItem(5, 54), CompareItems), 1) << "a fourth goes before the first";
  EXPECT_EQ(L.IndexOf(&Key, CompareItems), 1);

  // The result holds the same pointers as L, in the same order, so if both lists freed their items
  // each one would be destroyed twice.
  auto Equal = L.GetListByExample(&Key, CompareItems);
  ASSERT_EQ(Equal->GetCount(), 4);
  EXPECT_EQ(Equal->Items(0), L.Items(L.IndexOf(&Key, CompareItems))) << "the one at IndexOf first";
  EXPECT_EQ(Tags(*Equal), (std::vector<int>{54, 53, 52, 51}));
  EXPECT_FALSE(Equal->FFreeObjectsOnDestroy) << "the example list does not own the items";

  TItem Missing(7, 0);
  EXPECT_EQ(L.IndexOf(&Missing, CompareItems), -1);
  EXPECT_EQ(L.FindObject(&Missing, CompareItems), nullptr);
  // A key that is not there gives an empty list and not a null pointer, so callers can use the
  // result at once.
  EXPECT_EQ(L.GetListByExample(&Missing, CompareItems)->GetCount(), 0);
  EXPECT_EQ(static_cast<TItem*>(L.FindObject(&Key, CompareItems))->Key, 5);
}

TEST(TSidStore, NamesCompareFoldingAsciiOnly) {
  struct Case {
    const char *DomainA, *UserA, *DomainB, *UserB;
    int Expected;
    const char* Why;
  };
  // In the second case the names differ first in the bytes 0xA9 and 0x89, which are compared as
  // they are, hence 1. Folding beyond ASCII would have made them equal.
  const Case Cases[] = {
      {"builtin", "administrators", "BUILTIN", "Administrators", 0, "ASCII letters fold"},
      {"", "\xC3\xA9mile", "", "\xC3\x89MILE", 1, "e-acute and E-acute stay apart"},
      {"A", "x", "B", "x", -1, "the domain comes first"},
      {"A", "b", "A", "c", -1, "then the user"},
  };
  for (const Case& C : Cases) {
    TSidHolder A, B;
    // Comparing by name needs no SID, so the holders get a null pointer with length 0.
    A.SetData(nullptr, 0, C.UserA, C.DomainA);
    B.SetData(nullptr, 0, C.UserB, C.DomainB);
    EXPECT_EQ(CompareNames(&A, &B), C.Expected) << C.Why;
  }
}

TEST(TSidStore, FindsByNameAndSid) {
  TSidStore Store;
  const uint8_t Sid1[] = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
  const uint8_t Sid2[] = {1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0};
  Store.Add(Sid1, sizeof Sid1, "root", "");
  Store.Add(Sid2, sizeof Sid2, "alice", "Unix User");

  ASSERT_NE(Store.FindSid("ROOT", ""), nullptr);
  EXPECT_EQ(*Store.FindSid("ROOT", ""), TNTSid(Sid1, Sid1 + sizeof Sid1));
  EXPECT_EQ(Store.FindSid("alice", ""), nullptr) << "a bare name matches only an empty domain";
  EXPECT_NE(Store.FindSid("alice", "unix user"), nullptr);

  // Filled beforehand so that the failed search further down has something to clear if the
  // successful one wrote nothing.
  std::string Name = "x", Domain = "y";
  EXPECT_TRUE(Store.FindAccount(Sid2, sizeof Sid2, Name, Domain));
  EXPECT_EQ(Name + "|" + Domain, "alice|Unix User");
  // As long as Sid2 and different in a single byte, so a comparison of the lengths alone would
  // wrongly find alice.
  const uint8_t Other[] = {1, 1, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0};
  EXPECT_FALSE(Store.FindAccount(Other, sizeof Other, Name, Domain));
  EXPECT_EQ(Name + Domain, "") << "both outputs are cleared";

  TSidHolder H;
  H.SetData(Sid1, 0, "n", "d");
  EXPECT_TRUE(H.FSID.empty()) << "a length of 0 keeps no SID";
  EXPECT_EQ(H.FLen, 0u);
}

TEST(TSidStore, SidsCompareByLengthThenBytes) {
  TSidHolder A, B, C;
  // Its last byte, 9, is greater than the 1 at the same place in Long1, so comparing bytes first
  // would put it behind. The length has to decide before the bytes do.
  const uint8_t Short[] = {1, 0, 0, 0, 0, 0, 0, 9};
  const uint8_t Long1[] = {1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0};
  // As a signed char 0x80 would be negative and sort before the 0 in Long1.
  const uint8_t Long2[] = {1, 1, 0, 0, 0, 0, 0, 1, 0x80, 0, 0, 0};
  A.SetData(Short, sizeof Short, "", "");
  B.SetData(Long1, sizeof Long1, "", "");
  C.SetData(Long2, sizeof Long2, "", "");
  EXPECT_LT(CompareSids(&A, &B), 0) << "the longer SID is greater";
  EXPECT_LT(CompareSids(&B, &C), 0) << "bytes compare unsigned";
  EXPECT_EQ(CompareSids(&C, &C), 0);
}

TEST(NTException, TextsAreTheCodeAndTheSystemsText) {
  EXPECT_EQ(GetLastErrorString(2), "2: No such file or directory");
  EXPECT_EQ(GetNetApiErrorString(2102), "2102: Unknown error 2102")
      << "network codes have the system's text";
  // CreateException works from the stored last error, so a code left by an earlier call has to be
  // cleared before the check that nothing is raised.
  NTSetLastError(0);
  EXPECT_NO_THROW(CreateException()) << "a failure that left no error raises nothing";
  EXPECT_NO_THROW(CreateNetApiException(0));
  EXPECT_NO_THROW(CreateLsaApiException(0));
  // The code set here comes back twice, as the exception's ErrorCode and as the number in front of
  // the message.
  NTSetLastError(13);
  try {
    CreateException();
    FAIL() << "the last error raises";
  } catch (const ENTException& E) {
    EXPECT_EQ(E.Message(), "13: Permission denied");
    EXPECT_EQ(E.ErrorCode(), 13u);
    EXPECT_STREQ(E.ClassName(), "ENTException");
  }
  EXPECT_TRUE(IsWindowsNt());
  EXPECT_TRUE(IsWindows2000orHigher());
  EXPECT_FALSE(IsWindows2000()) << "the stand-in is NT 10.0";
}

TEST(NTException, AMissingLibraryFailsOnlyWhenCalled) {
  TNTAclLibrary Missing("libkepfind-no-such-acl.so.1");  // binding it raises nothing
  try {
    // The constructor only notes the name. The load is tried when a function is needed, and its
    // failure raises here with the library's name in the message.
    Missing.Init(1);
    FAIL() << "a call without its function raises";
  } catch (const ENTException& E) {
    EXPECT_EQ(E.Message(), "Cannot load library \"libkepfind-no-such-acl.so.1\" or linked libraries");
    EXPECT_EQ(E.ErrorCode(), 0u);
  }
  EXPECT_FALSE(Missing.Loaded());
  // The shared instance is separate from the failed one and needs the ACL library to be installed
  // where the test runs.
  EXPECT_TRUE(TNTAclLibrary::Instance().Loaded());
}
