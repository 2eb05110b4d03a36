/*
 * Checks how the access and audit lists of TNTAbstractSecurity turn edits into writes of the
 * object's security descriptor. TMemorySecurity keeps that descriptor in Stored: a read hands out
 * a copy of it, and a write copies the edited descriptor back and adds to Writes. The tests edit
 * entries through AccessList() or SystemAudit() and then compare the list, Stored and the number
 * of writes. The SID store is shared by the whole process, so the fixture empties it after each
 * test.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "ntsecurity/AbstrSec.h"
#include "ntsecurity/NTException.h"

namespace {

// An object whose descriptor lives in memory: every write is counted and may be made to fail.
class TMemorySecurity : public TNTAbstractSecurity {
 public:
  // The three entries carry masks 6, 4 and 0 for CREATOR OWNER, CREATOR GROUP and Everyone. Later
  // checks count on this order and on these masks, so index 3 is the first entry that a test adds.
  TMemorySecurity() {
    Stored.Owner = MakeSid(5, {18});
    Stored.DaclPresent = true;
    Stored.Dacl = {{0, 0, 6, MakeSid(3, {0})}, {0, 0, 4, MakeSid(3, {1})}, {0, 0, 0, MakeSid(1, {0})}};
  }
  uint32_t GetObjectType() const override { return 1; }
  std::string ObjectPath() const override { return "memory"; }
  // Masks pass through unchanged both ways, so a test can add 4 and find 4 in Stored without a
  // mapping in between.
  uint32_t AllowedAccessMasksToDWORD(uint32_t Mask) const override { return Mask; }
  uint32_t DWORDToAccessAllowedMasks(uint32_t Mask) const override { return Mask; }
  // AbsoluteSID gets its own copy, so edits do not show in Stored until a write succeeds. The
  // relative form is built from the absolute one and therefore comes second.
  void GetObjectSecurityDescriptorNT(uint32_t) override {
    ClearAllocatedMemory();
    AbsoluteSID = std::make_unique<TNTSecurityDescriptor>(Stored);
    MakeRelativeSD();
  }
  void SetObjectSecurityDescriptorNT(uint32_t) override {
    // Counted before the failure, so Writes is the number of attempts. A failed attempt raises
    // before the assignment and leaves Stored as it was.
    ++Writes;
    if (Fail) RaiseException(GetLastErrorString(EIO), EIO);
    Stored = *AbsoluteSID;
  }

  TNTSecurityDescriptor Stored;
  int Writes = 0;
  bool Fail = false;
};

std::vector<std::string> Names(TAccessList& L) {
  std::vector<std::string> N;
  for (int I = 0; I < L.GetCount(); ++I) N.push_back(L.GetItem(I)->UserName());
  return N;
}

class AbstrSecTest : public testing::Test {
 protected:
  // Names cached by one test would otherwise answer the look-ups of the next one.
  void TearDown() override { TSidStore::FreeInstance(); }
};

}  // namespace

TEST_F(AbstrSecTest, AceHeaderConversions) {
  struct Case {
    TAceFlags Flags;
    TAceType Type;
    uint8_t Byte;
  };
  // The inheritance flags fill the low bits and the audit type the top two: acfNoPropagate (0x04)
  // with acfInherited (0x10) and failure auditing (0x80) gives 0x94. Grants and denials add no
  // bits to this byte, since their kind is held in the separate type number.
  const Case Cases[] = {
      {{acfObjInherit, acfContainer}, actAccessAllowed, 0x03},
      {{}, actAuditFull, 0xC0},
      {{acfInheritOnly}, actAuditSuccess, 0x48},
      {{acfNoPropagate, acfInherited}, actAuditFailure, 0x94},
      {{acfObjInherit}, actAccessDenied, 0x01},
  };
  for (const Case& C : Cases) {
    EXPECT_EQ(AceFlagsToByte(C.Flags, C.Type), C.Byte) << int(C.Byte);
    EXPECT_TRUE(DWORDToAceFlags(C.Byte) == C.Flags) << "flags back, audit bits ignored: " << int(C.Byte);
  }
  struct TypeCase {
    uint32_t Byte, Type;
    TAceType Expected;
  };
  // Only type 2 looks at the audit bits, which is why 0xC0 with type 0 is still a plain grant.
  // Type 2 with neither audit bit, and the unknown type 7, both fall back to actAccessAllowed.
  const TypeCase Types[] = {{0x00, 0, actAccessAllowed}, {0xC0, 0, actAccessAllowed},
                            {0x00, 1, actAccessDenied},  {0xC0, 2, actAuditFull},
                            {0x40, 2, actAuditSuccess},  {0x80, 2, actAuditFailure},
                            {0x00, 2, actAccessAllowed}, {0x00, 7, actAccessAllowed}};
  for (const TypeCase& T : Types)
    EXPECT_EQ(DWORDToAceType(T.Byte, T.Type), T.Expected) << T.Byte << "/" << T.Type;
}

// Entries are added in one order and must be stored in another. Whether an entry is inherited
// weighs more than whether it denies, as the last case shows: the explicit grant to root goes
// before the inherited denial.
TEST_F(AbstrSecTest, DaclIsWrittenExplicitFirstDenialsBeforeGrants) {
  struct Entry {
    const char* Name;
    TAceFlags Flags;
    TAceType Type;
  };
  struct Case {
    std::vector<Entry> Added;
    std::vector<std::string> Written;
    const char* Why;
  };
  const Case Cases[] = {
      {{{"root", {acfInherited}, actAccessAllowed}, {"Everyone", {}, actAccessDenied}},
       {"Everyone", "root"},
       "an inherited grant added before an explicit denial is written after it"},
      {{{"root", {}, actAccessAllowed}, {"Everyone", {}, actAccessDenied}},
       {"Everyone", "root"},
       "denials before grants"},
      {{{"Everyone", {}, actAccessAllowed}, {"root", {}, actAccessAllowed}},
       {"Everyone", "root"},
       "otherwise the order of addition"},
      {{{"Everyone", {acfInherited}, actAccessDenied}, {"root", {}, actAccessAllowed}},
       {"root", "Everyone"},
       "explicit before inherited, even a grant before a denial"},
  };
  for (const Case& C : Cases) {
    TMemorySecurity S;
    // Cleared before AccessList() fills the list from the object, so the written DACL holds
    // nothing but the added entries.
    S.Stored.Dacl.clear();
    TAccessControlList& L = *S.AccessList();
    // The bracket holds the write back until all entries are in. Without it each Add would write
    // by itself and the count below would not be 1.
    L.BeginUpdate();
    for (const Entry& E : C.Added) L.Add(E.Name, 4, E.Flags, E.Type);
    L.EndUpdate();
    std::vector<std::string> Written;
    // The stored entries know accounts by SID alone, so the names are looked up again for the
    // comparison.
    for (const TNTAce& Ace : S.Stored.Dacl) {
      std::string Name, Domain;
      GetAccountNameBySid("", Ace.Sid, Name, Domain);
      Written.push_back(Name);
    }
    EXPECT_EQ(Written, C.Written) << C.Why;
    EXPECT_EQ(S.Writes, 1) << "one write for the bracket: " << C.Why;
  }
}

// Follows the write counter through single edits, nested brackets and refused edits. The two Adds
// bring it to 2, the outer EndUpdate to 3, and the refused audit types leave it there.
TEST_F(AbstrSecTest, ListsWriteThroughUnlessFillingOrBracketed) {
  TMemorySecurity S;
  TAccessControlList& L = *S.AccessList();
  EXPECT_EQ(S.Writes, 0) << "filling from the object writes nothing";
  EXPECT_EQ(Names(L), (std::vector<std::string>{"CREATOR OWNER", "CREATOR GROUP", "Everyone"}));
  L.Add("root", 6, {}, actAccessAllowed);
  EXPECT_EQ(S.Writes, 1);
  EXPECT_EQ(S.Stored.Dacl.size(), 4u) << "the whole list is written";
  L.Add("root", 1, {}, actAccessAllowed);
  EXPECT_EQ(L.GetCount(), 5) << "Add itself merges nothing";
  L.BeginUpdate();
  L.BeginUpdate();
  // Index 4 is the second root entry. The first one stays at index 3, where its mask goes from 6
  // to 7, and it is the last entry of the stored DACL afterwards.
  L.Delete(4);
  L.GetItem(3)->SetMask(7);
  L.EndUpdate();
  EXPECT_EQ(S.Writes, 2) << "only the outer bracket writes";
  L.EndUpdate();
  EXPECT_EQ(S.Writes, 3);
  EXPECT_EQ(S.Stored.Dacl.back().Mask, 7u);

  try {
    // An audit type is refused before any write, so both the count of 4 and the three writes stand
    // after the exception.
    L.Add("root", 1, {}, actAuditSuccess);
    FAIL() << "an audit type in a DACL";
  } catch (const ENTException& E) {
    EXPECT_EQ(E.Message(), "Invalid AceType parameter");
    EXPECT_EQ(E.ErrorCode(), 0xFFFFFFFFu);
  }
  EXPECT_EQ(L.GetCount(), 4);
  EXPECT_THROW(L.GetItem(0)->SetAceType(actAuditFull), ENTException);
  EXPECT_EQ(L.GetItem(0)->AceType(), actAccessAllowed) << "the old type stays";
  EXPECT_EQ(S.Writes, 3);
}

TEST_F(AbstrSecTest, AFailedWriteLeavesListAndEntriesAsTheyWere) {
  TMemorySecurity S;
  TAccessControlList& L = *S.AccessList();
  // Set after the list has been filled, so from here on each write raises EIO. Every step must
  // undo its own change, because the next one expects the same three entries again.
  S.Fail = true;
  EXPECT_THROW(L.Add("root", 6, {}, actAccessAllowed), ENTException);
  EXPECT_EQ(Names(L), (std::vector<std::string>{"CREATOR OWNER", "CREATOR GROUP", "Everyone"}))
      << "the added entry is taken out again";
  EXPECT_THROW(L.GetItem(1)->SetMask(7), ENTException);
  EXPECT_EQ(L.GetItem(1)->Mask(), 4u) << "the setter puts the old value back";
  EXPECT_THROW(L.GetItem(1)->SetFlags({acfObjInherit}), ENTException);
  EXPECT_TRUE(L.GetItem(1)->Flags().Empty());
  // Merged, the mask would be 4 | 2 = 6, so reading 4 afterwards shows that the merge was undone.
  EXPECT_THROW(L.Grant("CREATOR GROUP", 2, {}), ENTException);
  EXPECT_EQ(L.GetItem(1)->Mask(), 4u) << "a failed grant keeps the entry's rights";
  EXPECT_THROW(L.Grant("root", 2, {}), ENTException);
  EXPECT_EQ(L.GetCount(), 3) << "a failed grant adds nothing";
}

TEST_F(AbstrSecTest, GrantMergesIntoTheAccountsEntry) {
  TMemorySecurity S;
  TAccessControlList& L = *S.AccessList();
  // The domain is needed here, since the bare name root means the user. The three initial entries
  // put the new one at index 3.
  L.Grant("Unix Group\\root", 4, {acfObjInherit, acfContainer});
  L.Grant("Unix Group\\root", 2, {acfObjInherit});
  // Mask 2 is already contained in 4 | 2 = 6 and no flag is new, so this call leaves the entry
  // alone and the counter stays at 2.
  L.Grant("Unix Group\\root", 2, {});
  EXPECT_EQ(L.GetCount(), 4) << "one entry for the account";
  EXPECT_EQ(L.GetItem(3)->Mask(), 6u);
  EXPECT_TRUE(L.GetItem(3)->Flags() == TAceFlags({acfObjInherit, acfContainer}));
  EXPECT_EQ(S.Writes, 2) << "a grant that changes nothing writes nothing";
  L.Grant("CREATOR GROUP", 1, {});
  EXPECT_EQ(L.GetItem(1)->Mask(), 5u) << "the owning group's entry takes the rights in";
}

TEST_F(AbstrSecTest, NothingIsOpenedToEveryone) {
  TMemorySecurity S;
  // The unary plus turns each lambda into a plain function pointer. The two then have one type,
  // which the braced list of the loop needs.
  for (auto Call : {+[](TMemorySecurity& X) { X.InitializeEveryOneSD(); },
                    +[](TMemorySecurity& X) { X.SetControlAccess(false); }}) {
    try {
      Call(S);
      FAIL() << "refused";
    } catch (const ENTException& E) {
      EXPECT_EQ(E.Message(), GetLastErrorString(EPERM));
      EXPECT_EQ(E.ErrorCode(), uint32_t(EPERM));
    }
  }
  EXPECT_EQ(S.Writes, 0);
  EXPECT_TRUE(S.ControlAccess());
  EXPECT_EQ(S.ControlWord(), 0);
  EXPECT_THROW(S.DoAutoPropagate(), ENTException);
  EXPECT_EQ(S.SystemAudit()->GetCount(), 0) << "auditing reads empty";
  // Reading the audit list works and gives no entries, while adding to it raises and must leave it
  // empty.
  EXPECT_THROW(S.SystemAudit()->Add("root", 1, {}, actAuditFull), ENTException);
  EXPECT_EQ(S.SystemAudit()->GetCount(), 0);
  EXPECT_EQ(S.ObjectOwner(), "root");
}

TEST_F(AbstrSecTest, NamePaths) {
  TMemorySecurity S;
  // The paths start from this name, followed by the list's name and, for an entry, its index in
  // brackets.
  S.FName = "KeySecurity1";
  TAccessControlList& L = *S.AccessList();
  EXPECT_EQ(L.GetNamePath(), "KeySecurity1.AccessList");
  EXPECT_EQ(S.SystemAudit()->GetNamePath(), "KeySecurity1.SystemAudit");
  EXPECT_EQ(L.GetItem(2)->GetNamePath(), "KeySecurity1.AccessList[2]");
}
