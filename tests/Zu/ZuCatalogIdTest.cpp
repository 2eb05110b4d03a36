/*
 * Checks how catalog ids are built, compared and validated. The builders turn row ids or a folder
 * number into a TrZuCid value, and the later tests feed such values to CompareCids and to the two
 * validating calls. Those report a kind outside the given set by throwing ELumError, whose exact
 * text is part of what is tested. The tests share no state.
 */
#include "Zu/ZuCatalogId.h"

#include <gtest/gtest.h>

#include "Lum/LumException.h"

TEST(ZuCatalogId, BuildsIdsFromRowIds) {
  const TrZuCid One = BuildCid(zuMessageCid, 7, {42});
  EXPECT_EQ(One.CidType, zuMessageCid);
  EXPECT_EQ(One.RowVersion, 7);
  EXPECT_EQ(One.FolderId, 42);
  EXPECT_EQ(One.MessageId, 0) << "ids the array does not give are 0";
  EXPECT_EQ(One.OtherId, 0);

  const TrZuCid Three = BuildCid(zuAttachCid, 1, {3, 4, 5});
  EXPECT_EQ(Three.FolderId, 3);
  EXPECT_EQ(Three.MessageId, 4);
  EXPECT_EQ(Three.OtherId, 5);

  // The span has neither data nor length, so FolderId has to come from a default and not from a
  // first element.
  const TrZuCid None = BuildCid(zuShortcutCid, 0, std::span<const int32_t>());
  EXPECT_EQ(None.FolderId, 0) << "an empty array reads nothing past its end";

  const TrZuCid Folder = BuildFolderCid(1234);
  EXPECT_EQ(Folder.CidType, zuFolderCid);
  EXPECT_EQ(Folder.RowVersion, 0xFFFF);
  EXPECT_EQ(Folder.FolderId, 1234);

  const TrZuCid System = BuildSystemFolderCid(zuUnreadFolder);
  EXPECT_EQ(System.CidType, zuFolderCid);
  EXPECT_EQ(System.RowVersion, 0xFFFF);
  EXPECT_EQ(System.FolderId, 22) << "a system folder's id is its folder type";
}

TEST(ZuCatalogId, ComparesKindAndIdsButNotRowVersion) {
  struct Case {
    TrZuCid A, B;
    bool Same;
    const char* Why;
  };
  const Case Cases[] = {
      {BuildCid(zuMessageCid, 1, {1, 2, 3}), BuildCid(zuMessageCid, 9, {1, 2, 3}), true,
       "row version ignored"},
      {BuildCid(zuMessageCid, 1, {1, 2, 3}), BuildCid(zuShortcutCid, 1, {1, 2, 3}), false,
       "kind differs"},
      {BuildCid(zuMessageCid, 1, {1, 2, 3}), BuildCid(zuMessageCid, 1, {9, 2, 3}), false,
       "folder differs"},
      {BuildCid(zuMessageCid, 1, {1, 2, 3}), BuildCid(zuMessageCid, 1, {1, 9, 3}), false,
       "message differs"},
      {BuildCid(zuMessageCid, 1, {1, 2, 3}), BuildCid(zuMessageCid, 1, {1, 2, 9}), false,
       "other id differs"},
  };
  for (const Case& C : Cases) EXPECT_EQ(CompareCids(C.A, C.B), C.Same) << C.Why;
}

TEST(ZuCatalogId, ValidatesKindsAgainstASet) {
  // A set of one kind shows that the check depends on the set passed in: the subject id, kind 9,
  // is refused because zuMessageCid is the only member.
  const TteZuCidType Messages{zuMessageCid};
  EXPECT_NO_THROW(ValidateCid(BuildCid(zuMessageCid, 0, {1, 2}), Messages));
  try {
    ValidateCid(BuildCid(zuSubjectCid, 0, {1}), Messages);
    FAIL() << "a subject id passed a message-only check";
  } catch (const ELumError& E) {
    EXPECT_STREQ(E.what(), "CID type \"9\" is invalid for the current transaction context.");
  }

  // A kind read from damaged data lies outside the enumeration.
  TrZuCid Damaged = BuildCid(zuMessageCid, 0, {1});
  Damaged.CidType = static_cast<TeZuCidType>(200);
  EXPECT_THROW(ValidateCid(Damaged, teZuValidMessageCids), ELumError);
}

TEST(ZuCatalogId, ValidatesAListUpToItsFirstBadId) {
  TZuCidList List;
  // Each id is allocated here and handed to the list as a pointer; validation must leave them
  // alone, as FreeData at the end of the test still has to release them. The kinds run good, bad,
  // bad, so the folder (1) must be the one named in the message.
  List.Add(new TrZuCid(BuildCid(zuMessageCid, 0, {1, 1})));
  List.Add(new TrZuCid(BuildCid(zuFolderCid, 0, {2})));
  List.Add(new TrZuCid(BuildCid(zuAddressCid, 0, {3})));
  try {
    ValidateCidList(List, teZuValidMessageCids);
    FAIL() << "a folder id passed as a message id";
  } catch (const ELumError& E) {
    EXPECT_STREQ(E.what(), "CID type \"1\" is invalid for the current transaction context.")
        << "the first bad id (the folder) is reported, not the later address";
  }
  TZuCidList Empty;
  EXPECT_NO_THROW(ValidateCidList(Empty, teZuValidMessageCids));
  List.FreeData();
}
