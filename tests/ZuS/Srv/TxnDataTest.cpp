/*
 * Checks how catalog rows become the objects a client works with: the build functions copy a row's
 * fields and derive its texts, and small getters turn those into file names and display names. Two
 * hooks are static and so shared by the whole test program: the address book of TTxnDataAddress
 * and the name formatter of TTxnDataFolder. A test that installs one sets it back to nullptr at
 * its end, or later tests would run through it.
 */
#include <gtest/gtest.h>

#include <string>

#include "ZuS/Srv/TxnData.h"

namespace {

// Knows a single person: an address holding "/cn=ann" resolves, others give false and leave the
// output arguments untouched. bThrow is looked at first, so it fails even for that address.
class TStubAddressBook : public ITxnAddressBook {
 public:
  bool bThrow = false;
  bool ResolvePrimaryAddress(const std::string&, const std::string& sAddress,
                             std::u16string& Name, std::string& Address,
                             std::string& EntryId) override {
    if (bThrow) throw std::runtime_error("address book gone");
    if (sAddress.find("/cn=ann") == std::string::npos) return false;
    Name = u"Ann Smith";
    Address = "ann@example.com";
    // The length is given because the id starts with a zero byte; built from the literal alone it
    // would be empty.
    EntryId = std::string("\x00\x01", 2);
    return true;
  }
};

}  // namespace

TEST(TTxnDataSummary, SubjectAsFileName) {
  struct TCase {
    std::u16string Subject, Expected;
    const char* Why;
  };
  const std::u16string Long(300, u'a');
  // The extension counts towards the limit: 252 less the 4 of ".msg" leaves 248 characters. In
  // "Re: a/b" the colon turns into a blank beside the one already there, hence the two blanks.
  const TCase Cases[] = {
      {Long, std::u16string(248, u'a') + u".msg", "cut to 252 less the extension"},
      {u"", u"Untitled.msg", "empty"},
      {u"  :*?  ", u"Untitled.msg", "only characters a file name cannot hold"},
      {u"Re: a/b", u"Re  a b.msg", "replaced by blanks"},
  };
  for (const TCase& C : Cases) {
    TTxnDataSummary S;
    std::u16string Text = C.Subject;
    S.pcwSubject = Text.data();
    S.SubjectLength = uint16_t(Text.size());
    EXPECT_EQ(S.GetSubjectAsFileName(u".msg"), C.Expected) << C.Why;
    // S is destroyed after Text, which owns the characters, so the borrowed pointer is taken back
    // first.
    S.pcwSubject = nullptr;
  }
}

TEST(TTxnDataSummary, VDataChangesAreTheListTexts) {
  TDbDataSummary A, B;
  EXPECT_FALSE(TTxnDataSummary::HasVDataChanged(A, B));
  B.Categories = u"Red";
  EXPECT_TRUE(TTxnDataSummary::HasVDataChanged(A, B));
  B = A;
  B.Size = 99;  // a fixed field
  EXPECT_FALSE(TTxnDataSummary::HasVDataChanged(A, B));
}

TEST(TTxnDataAddress, DisplayAddressAndRuleText) {
  TTxnDataAddress A;
  A.Address = "bob@example.com";
  EXPECT_EQ(A.GetDisplayAddress(), u"bob@example.com");
  A.Name = u"Bob";
  EXPECT_EQ(A.GetDisplayAddress(), u"Bob");
  A.AddressRule = zuAddressRuleSubscription;
  EXPECT_EQ(A.GetAddressRuleAsString(), "Subscription");
  A.AddressRule = zuAddressRuleSubject;
  EXPECT_EQ(A.GetAddressRuleAsString(), "");
}

TEST(TTxnDataAddress, ExchangeAddressesResolveThroughTheAddressBookWhenOneIsThere) {
  TDbDataAddress Row;
  Row.AddressId = 17;
  Row.FolderId = 1200;
  Row.SetAddress("EX", "/o=org/ou=site/cn=ann");

  TTxnDataAddress Plain;
  Plain.BuildFields(Row, true);  // no address book: not resolved
  EXPECT_EQ(Plain.Address, "/o=org/ou=site/cn=ann");
  EXPECT_EQ(Plain.AddressCid.OtherId, 17);
  EXPECT_EQ(Plain.AddressCid.CidType, zuAddressCid);
  EXPECT_EQ(Plain.FolderCid.FolderId, 1200);

  TStubAddressBook Book;
  TTxnDataAddress::SetAddressBook(&Book);
  TTxnDataAddress Resolved;
  Resolved.BuildFields(Row, true);
  EXPECT_EQ(Resolved.Address, "ann@example.com");
  EXPECT_EQ(Resolved.Name, u"Ann Smith");
  TTxnDataAddress NotAsked;
  NotAsked.BuildFields(Row, false);
  EXPECT_EQ(NotAsked.Address, "/o=org/ou=site/cn=ann");
  // BuildFields lets no exception of the address book out and keeps the row's address, so a
  // failing book costs no more than the resolved name.
  Book.bThrow = true;
  TTxnDataAddress Failed;
  EXPECT_NO_THROW(Failed.BuildFields(Row, true));
  EXPECT_EQ(Failed.Address, "/o=org/ou=site/cn=ann");
  TTxnDataAddress::SetAddressBook(nullptr);
}

TEST(TTxnDataAddress, ParseAddressSplitsAndTrims) {
  TTxnDataAddress A;
  // The namespace is upper-cased and the blanks around the address go; the "@" stays with the
  // domain, and the leading "*" makes this a pattern for the whole domain.
  A.ParseAddress("smtp", "  *@example.com ");
  EXPECT_EQ(A.NameSpace, "SMTP");
  EXPECT_EQ(A.Address, "*@example.com");
  EXPECT_EQ(A.Domain, "@example.com");
  EXPECT_EQ(A.AddressPattern, zuPatternDomain);
}

TEST(TTxnDataFolder, AssignKeepsOwnTextsFromASourceWithoutThem) {
  TTxnDataFolder Source, Target;
  Source.FolderId = 5;
  Source.RowVersion = 3;
  Source.ParentFolderId = 1;
  Source.UnreadShortcuts = 11;
  Source.FolderName = u"ignored";
  Target.FolderName = u"Mine";
  Target.EntryId = "e";
  // HasVData of the source is still false: the fixed fields are copied, while the target's texts
  // stay.
  Target.Assign(Source);
  EXPECT_EQ(Target.FolderId, 5);
  EXPECT_EQ(Target.UnreadShortcuts, 11);
  EXPECT_EQ(Target.FolderName, u"Mine");
  EXPECT_EQ(Target.EntryId, "e");
  Source.HasVData = true;
  Target.Assign(Source);
  EXPECT_EQ(Target.FolderName, u"ignored");

  EXPECT_EQ(Source.GetFolderCid().RowVersion, 3);
  EXPECT_EQ(Source.GetFolderCid().FolderId, 5);
  EXPECT_EQ(Source.GetParentFolderCid().RowVersion, 0);
  EXPECT_EQ(Source.GetParentFolderCid().FolderId, 1);
}

TEST(TTxnDataFolder, BuildFieldsFormatsTheNameAndKeepsAnAttachmentFoldersExtension) {
  TDbDataFolder Row;
  Row.FolderId = 2000;
  Row.FolderType = zuAttachFolder;
  Row.HasVData = true;
  Row.FolderName = u"pdf";
  Row.VisibleShortcuts = 4;
  TTxnDataFolder::SetFolderNameFormatter(
      [](const TDbDataFolder& R, const std::string& Format) {
        return u"[" + R.FolderName + u"] " + std::u16string(Format.begin(), Format.end());
      });
  TTxnDataFolder F;
  F.BuildFields(Row, "fmt");
  EXPECT_EQ(F.FolderName, u"[pdf] fmt");
  // Taken from the row's name before formatting, or it would read "[pdf] fmt".
  EXPECT_EQ(F.AttachExtension, u"pdf");
  EXPECT_EQ(F.VisibleShortcuts, 4);
  TTxnDataFolder::SetFolderNameFormatter(nullptr);
}

TEST(TrTxnDataShortcut, BuiltFromTheRow) {
  TDbDataShortcut Row;
  Row.FolderId = 33;
  Row.MessageId = 900;
  Row.AttachmentId = 2;
  Row.IsUnread = true;
  Row.Identity = -1;
  Row.ConversationCrc = 77;
  Row.IsUserShortcut = true;
  TrTxnDataShortcut R;
  BuildTxnDataShortcutFromDbData(Row, R);
  EXPECT_EQ(R.ShortcutCid.CidType, zuShortcutCid);
  EXPECT_EQ(R.ShortcutCid.FolderId, 33);
  EXPECT_EQ(R.ShortcutCid.MessageId, 900);
  EXPECT_EQ(R.ShortcutCid.OtherId, 2);
  EXPECT_TRUE(R.IsUnread);
  EXPECT_EQ(R.Identity, -1);
  EXPECT_EQ(R.ConversationCrc, 77);
  // Set in the row, yet the built record does not take it over.
  EXPECT_FALSE(R.IsUserShortcut);
}
