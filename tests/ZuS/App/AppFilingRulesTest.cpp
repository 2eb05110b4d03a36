/*
 * These tests check how message addresses, subjects and retry data are normalised, stored and
 * turned into folders. The first group works on plain records and needs no catalog. The rest run
 * on a fixture whose Resolve helper stores a summary, sends its addresses through
 * TAppMessageAddress::ResolveAddresses and returns copies of the results, which RowsOf and
 * FolderOf then compare with the stored rows. Several tests write rows with mismatched checksums
 * directly to the tables, to show that a checksum only finds candidates and the text decides.
 * Contact reader, store finder, category writer and clock are hooks that outlive a test, so they
 * are cleared again.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Lum/LumException.h"
#include "Lum/LumUtf.h"
#include "Mdo/MdoAddress.h"
#include "Zu/ZuResourceString.h"
#include "ZuS/App/AppAddress.h"
#include "ZuS/App/AppItemAddress.h"
#include "ZuS/App/AppMessage.h"
#include "ZuS/App/AppMessageAddress.h"
#include "ZuS/App/AppSubject.h"
#include "ZuS/Srv/SrvCaches.h"
#include "tests/ZuS/App/AppTestSupport.h"

namespace {

// ---- Checksums and patterns (no catalog) --------------------------------------------------------

TEST(TAppAddressChecksums, GiveTheWorkedExamples) {
  // Without an @ the whole text becomes the mailbox and the domain stays empty.
  TDbDataAddress A;
  A.SetAddress("SMTP", "abc");
  TAppAddress::SetCalculatedFields(A);
  // The CRC values are the raw register, without the final inversion of the usual CRC-32: that one
  // gives 0x352441C2 for "abc", and its complement is 0xCADBBE3D. An empty text therefore leaves
  // the starting value 0xFFFFFFFF.
  EXPECT_EQ(uint32_t(A.MailboxCrc), 0xCADBBE3Du);
  EXPECT_EQ(uint32_t(A.DomainCrc), 0xFFFFFFFFu) << "empty domain";
  // Adler-32 by hand: the low half is 1+97+98+99 = 295 = 0x127, the high half is the sum of the
  // running values, 98+196+295 = 589 = 0x24D.
  EXPECT_EQ(uint32_t(A.AddressCrc), 0x024D0127u);
  EXPECT_EQ(TAppAddress::Adler32("", ""), 1u) << "both halves empty";

  // For SMTP the Adler checksum is that of the whole lower-cased address.
  TDbDataAddress B;
  // The domain half keeps its @, so mailbox followed by domain is the address as written and no
  // separator has to be added for the checksum.
  B.SetAddress("SMTP", "Ann.Lee@Example.COM");
  TAppAddress::SetCalculatedFields(B);
  EXPECT_EQ(uint32_t(B.AddressCrc), TAppAddress::Adler32("ann.lee@example.com", ""));
  EXPECT_EQ(uint32_t(B.DomainCrc), TAppAddress::Crc32Register("@example.com"));
  // For X500 the mailbox half comes first, unlike the displayed text.
  TDbDataAddress X;
  // The split puts "/o=Org" into the domain and "/cn=Ann" into the mailbox. Swapping the two
  // arguments of Adler32 would give another value, because the sum depends on the order of the
  // bytes.
  X.SetAddress("X500", "/o=Org/cn=Ann");
  TAppAddress::SetCalculatedFields(X);
  EXPECT_EQ(X.Domain, "/o=org") << "the halves are lower-cased with their checksums";
  EXPECT_EQ(X.Mailbox, "/cn=ann");
  EXPECT_EQ(uint32_t(X.AddressCrc), TAppAddress::Adler32("/cn=ann", "/o=org"));
}

// Both spellings of an address have to give the same three checksums, otherwise a row stored from
// one spelling would not be found by the other. The lower-case column also goes through
// SetCalculatedFields, so the table shows as well that lower-casing a text twice changes nothing
// more.
TEST(TAppAddressChecksums, LowerCaseAsUnicodeOverUtf8Bytes) {
  struct Case {
    const char* Upper;
    const char* Lower;
    const char* Why;
  };
  const Case Cases[] = {
      {"ANN@EXAMPLE.COM", "ann@example.com", "ASCII"},
      {"ÄNNE@MÜLLER.DE", "änne@müller.de", "Latin letters beyond ASCII, two UTF-8 bytes each"},
      {"ΣΟΦΙΑ@ΠΑΡΆΔΕΙΓΜΑ.GR", "σοφια@παράδειγμα.gr", "Greek"},
      {"Ann.Lee+Tag_1@Mail-9.Example.COM", "ann.lee+tag_1@mail-9.example.com",
       "ASCII digits and punctuation stay as they are"},
      {"", "", "empty"},
      {"@[", "@[", "the bytes beside A-Z are not letters"},
      {"KAI@İSTANBUL.TR", "kai@i\xCC\x87stanbul.tr",
       "a dotted capital I, beyond ASCII: the root rules keep its dot as a combining mark"},
      {"ANN@\xC3.ORG", "ann@\xEF\xBF\xBD.org",
       "an ill-formed byte, beyond ASCII: replaced, as every text through ICU"},
  };
  for (const Case& C : Cases) {
    EXPECT_EQ(TAppAddress::LowerCase(C.Upper), C.Lower) << C.Why;
    TDbDataAddress U, L;
    U.SetAddress("SMTP", C.Upper);
    L.SetAddress("SMTP", C.Lower);
    TAppAddress::SetCalculatedFields(U);
    TAppAddress::SetCalculatedFields(L);
    EXPECT_EQ(U.DomainCrc, L.DomainCrc) << C.Why;
    EXPECT_EQ(U.MailboxCrc, L.MailboxCrc) << C.Why;
    EXPECT_EQ(U.AddressCrc, L.AddressCrc) << C.Why;
    // L.Domain is read after SetCalculatedFields, which has replaced it with its lower-cased form.
    // Hashing UTF-16 units or the text as written would give another value here.
    EXPECT_EQ(uint32_t(U.DomainCrc), TAppAddress::Crc32Register(L.Domain))
        << C.Why << ": the register covers the UTF-8 bytes of the lower-cased text";
  }
}

TEST(TAppAddressPatterns, MatchTable) {
  struct Case {
    const char* Address;
    const char* Name;
    const char* AddressPattern;
    const char* NamePattern;
    TeAppAddressMatch Expected;
    const char* Why;
  };
  const Case Cases[] = {
      {"abcdef", "", "abc*", "", appAddressFullMatch, "from the first character, ends with *"},
      {"xabcdef", "", "abc*", "", appAddressPartialMatch, "inside the text, not from its start"},
      {"xabc", "", "abc", "", appAddressPartialMatch, "ends the text but does not cover it"},
      {"abc", "", "abc", "", appAddressFullMatch, "covers the whole text"},
      {"abd", "", "abc*", "", appAddressNoMatch, "does not occur"},
      {"ann@example.com", "", "*@example.com", "", appAddressFullMatch, "a domain pattern"},
      {"ann@example.com.evil.org", "", "*@example.com", "", appAddressPartialMatch,
       "the domain only as a prefix of another"},
      {"ann@example.com", "", "a?n@example.com", "", appAddressFullMatch, "? is one character"},
      {"an@example.com", "", "a?n@example.com", "", appAddressNoMatch, "? is never no character"},
      {"ann@example.com", "", "ANN@example.com", "", appAddressNoMatch,
       "the address scan heeds letter case (callers lower-case)"},
      {"ann@example.com", "Ann Lee", "@example.com", "ann lee", appAddressFullMatch,
       "the name scan ignores letter case"},
      {"ann@example.com", "Ann Lee Jr", "@example.com", "ann*", appAddressFullMatch,
       "a name from its start with a trailing *"},
      {"ann@example.com", "Dr Ann Lee", "@example.com", "ann*", appAddressPartialMatch,
       "the name occurs inside"},
      {"ann@example.com", "Bob", "@example.com", "ann*", appAddressNoMatch, "another name"},
      {"ann@other.org", "Ann Lee", "@example.com", "ann lee", appAddressNoMatch,
       "the address is the gate, whatever the name"},
      {"müller@example.de", "", "m?ller@*", "", appAddressFullMatch,
       "? is one Unicode character, not one byte"},
      {"ann@example.org", "Ann Lee", "@example.org", "*", appAddressFullMatch,
       "Name=*@example.org: any name of the domain"},
      {"ann@example.org", "", "@example.org", "*", appAddressFullMatch,
       "Name=*@example.org: a message without a display name"},
      {"bob@other.org", "Bob", "@example.org", "*", appAddressNoMatch,
       "a name pattern of stars still needs the address"},
      {"ann@example.org", "", "*", "", appAddressFullMatch, "a star alone: every address"},
      {"ann@example.org", "Ann", "**", "", appAddressFullMatch, "stars alone"},
      {"ann@example.org", "Ann", "*", "**", appAddressFullMatch, "stars alone in both parts"},
  };
  for (const Case& C : Cases)
    EXPECT_EQ(TAppAddress::MatchesPattern(C.Address, C.Name, C.AddressPattern, C.NamePattern),
              C.Expected)
        << C.Why;
}

TEST(TAppAddressPatterns, ManyStarsOverALongAddress) {
  // A sender chooses the address text; a pattern of many stars must still answer correctly.
  const std::string Long(300, 'a');
  // The text holds no b, so there is no early success to end the search. A matcher that tried
  // every way of sharing the 300 letters among the stars would take far too long, and this test
  // would show it by not finishing.
  EXPECT_EQ(TAppAddress::MatchesPattern(Long, "", "*a*a*a*a*a*a*a*a*a*a*b", ""), appAddressNoMatch);
  EXPECT_EQ(TAppAddress::MatchesPattern(Long + "b", "", "*a*a*a*a*a*a*a*a*a*a*b", ""),
            appAddressFullMatch);
}

// The start argument goes both ways: going in, its size is the 1-based position to begin at and
// its sign chooses whether letter case counts; coming out, it is the position of the match. For
// "xaybzc" and "a*c" the scan begins at 1 and reports position 2 with length 5, the run "aybzc".
TEST(TAppAddressPatterns, ScanReportsWhereAndHowLong) {
  struct Case {
    const char* Text;
    const char* Pattern;
    int32_t Start;
    int32_t Length;
    int32_t MatchStart;
    const char* Why;
  };
  const Case Cases[] = {
      {"xxabcxx", "abc", 1, 3, 3, "found at its 1-based position"},
      {"abcabc", "abc", 2, 3, 4, "the scan begins at the start given"},
      {"xxABCxx", "abc", 1, 0, 1, "a positive start heeds letter case"},
      {"xxABCxx", "abc", -1, 3, 3, "a negative start ignores it"},
      {"xaybzc", "a*c", 1, 5, 2, "* spans a run"},
      {"xacc", "a*c", 1, 2, 2, "the shortest run at the first position"},
      {"abc", "ab*", 1, 2, 1, "a trailing * takes nothing"},
      {"abc", "q", 1, 0, 1, "none: length 0"},
  };
  for (const Case& C : Cases) {
    // The scan overwrites its start argument, so it gets a copy and the table stays constant.
    int32_t iStart = C.Start;
    EXPECT_EQ(TAppAddress::WildcardScan(C.Text, C.Pattern, iStart), C.Length) << C.Why;
    // Without a match only the length of 0 is checked; the position is not part of what this test
    // promises.
    if (C.Length > 0) {
      EXPECT_EQ(iStart, C.MatchStart) << C.Why;
    }
  }
}

TEST(TAppMessageRecords, TopicChecksum) {
  TDbDataDetail D;
  TAppMessage::SetTopicCrc(D);
  // Zero is a special case for "no topic". The plain register over no bytes would be 0xFFFFFFFF,
  // so an empty topic must not simply be run through the checksum.
  EXPECT_EQ(D.TopicCrc, 0) << "an empty topic";
  D.Topic = u"a";
  TAppMessage::SetTopicCrc(D);
  EXPECT_NE(D.TopicCrc, 0);
  // The letter a is the two bytes 61 00 in UTF-16LE. The length has to be given, because a string
  // built from the literal alone would end before the zero byte.
  EXPECT_EQ(uint32_t(D.TopicCrc), TAppAddress::Crc32Register(std::string("a\0", 2)))
      << "over the UTF-16LE code units";
}

// One pair of records is taken through the life of a retry: first schedule, repeated call, last
// permitted attempt, giving up. Times are in days, so five minutes are 300/86400, and the delay
// grows with the count: attempt n comes n steps after now.
TEST(TAppMessageRecords, RetrySchedule) {
  const double Now = 46000.0;
  // The clock is fixed so that the expected times can be compared exactly. The lambda captures
  // nothing, which is why the number is repeated instead of using Now.
  SetUTCNowFunc([] { return 46000.0; });
  const double Step = 300.0 / 86400.0;
  TDbDataSummary S;
  TDbDataDetail D;

  S.AttachNotAvailable = true;
  TAppMessage::SetRetryInfo(S, D);
  EXPECT_TRUE(D.RetryReadAttach);
  EXPECT_EQ(D.RetryCount, 1);
  EXPECT_DOUBLE_EQ(D.RetryDateTime, Now + Step) << "the first retry after five minutes";

  // The count is 1, so a new schedule would fall on Now + 2 steps. The stored one, Now + 1 step,
  // is earlier, and therefore neither time nor count moves.
  TAppMessage::SetRetryInfo(S, D);
  EXPECT_EQ(D.RetryCount, 1) << "an earlier retry already scheduled wins";

  D.RetryCount = 50;
  // Zero means that nothing is scheduled. If the old time stayed, it would be earlier than the new
  // one and win, and the count would remain at 50.
  D.RetryDateTime = 0;
  TAppMessage::SetRetryInfo(S, D);
  EXPECT_EQ(D.RetryCount, 51);
  // 51 steps are 15300 seconds, a delay of four hours and a quarter.
  EXPECT_DOUBLE_EQ(D.RetryDateTime, Now + 51 * Step) << "the 51st attempt";
  // A schedule is still pending here, yet count and time are both cleared. The limit thus takes
  // precedence over the rule that an earlier schedule stays.
  TAppMessage::SetRetryInfo(S, D);
  EXPECT_EQ(D.RetryCount, 0) << "no 52nd attempt";
  EXPECT_EQ(D.RetryDateTime, 0);

  TDbDataSummary Fine;
  TDbDataDetail Stale;
  Stale.RetryDateTime = Now;
  Stale.RetryCount = 3;
  TAppMessage::SetRetryInfo(Fine, Stale);
  EXPECT_EQ(Stale.RetryDateTime, 0) << "neither flag: a stale schedule is cleared";
  EXPECT_EQ(Stale.RetryCount, 0);

  // For a record with RetrySetActive the same field holds the time of filing, so the clearing of
  // stale schedules must pass it by.
  TDbDataDetail Active;
  Active.RetrySetActive = true;
  Active.RetryDateTime = Now;  // set when it was filed
  TAppMessage::SetRetryInfo(Fine, Active);
  EXPECT_EQ(Active.RetryDateTime, Now) << "the filing time is kept";
  // The clock hook is not tied to this test; left in place, it would hold later tests at the fixed
  // time.
  SetUTCNowFunc(nullptr);
}

// Addresses are packed into four parallel fields of the detail: one byte per address for the role,
// and newline-separated lists for name space, address and name. The position is the only link
// between them, so entry n of each field belongs to the same address.
TEST(TAppMessageAddressPacking, EncodesAndDecodes) {
  TMdoAddresses Addresses;
  Addresses.Add(std::make_unique<TMdoAddress>(mdoFromAddress, mdoItemAddress, "SMTP",
                                              "Ann@Example.com", u"Ann Lee", SBinary()));
  Addresses.Add(std::make_unique<TMdoAddress>(mdoToAddress, mdoItemAddress, "SMTP",
                                              "bob@example.com", u"", SBinary()));
  Addresses.Add(std::make_unique<TMdoAddress>(mdoCcAddress, mdoItemAddress, "EX",
                                              "/o=Org/cn=Cid", u"Cid", SBinary()));
  TDbDataSummary S;
  // On a received message the summary's FromAddress and CombinedNames describe the sender, as the
  // checks below expect.
  S.Direction = mdoDirectionReceive;
  TDbDataDetail D;
  TAppMessageAddress::EncodeAddresses(S, D, Addresses);
  EXPECT_EQ(D.AddressRoles, std::string("\x01\x03\x04", 3));
  EXPECT_EQ(D.NameSpaces, "SMTP\nSMTP\nEX");
  // Addresses are stored lower-cased while display names keep their case. Decoding therefore
  // returns "/o=org/cn=cid" and cannot give back the spelling of the message.
  EXPECT_EQ(D.Addresses, "ann@example.com\nbob@example.com\n/o=org/cn=cid");
  // Bob has no name, but his empty line has to stay: without it Cid would move up to the second
  // place and become Bob's name.
  EXPECT_EQ(D.Names, u"Ann Lee\n\nCid");
  EXPECT_EQ(S.FromAddress, "ann@example.com");
  EXPECT_EQ(S.CombinedNames, u"Ann Lee");
  EXPECT_EQ(S.CombinedFolderIds, std::string(4, '\0')) << "an address without resolution data";

  TMdoAddresses Decoded;
  TAppMessageAddress::DecodeAddresses(D, Decoded);
  // A fatal check, because the lines below index into the list. GetAddress counts from 0, so 1 is
  // Bob and 2 is Cid.
  ASSERT_EQ(Decoded.FAddressList.size(), 3u);
  EXPECT_EQ(Decoded.GetAddress(1)->FAddressRole, mdoToAddress);
  EXPECT_EQ(Decoded.GetAddress(1)->FName, u"");
  EXPECT_EQ(Decoded.GetAddress(2)->FNameSpace, "EX");
  EXPECT_EQ(Decoded.GetAddress(2)->FAddress, "/o=org/cn=cid");

  // No addresses give four empty fields. Names alone could not tell this from a single address
  // without a name; the roles can, as they hold one byte for each address.
  TDbDataDetail Empty;
  TAppMessageAddress::EncodeAddresses(S, Empty, TMdoAddresses());
  EXPECT_TRUE(Empty.AddressRoles.empty() && Empty.NameSpaces.empty() && Empty.Addresses.empty() &&
              Empty.Names.empty());
}

// ---- Rules on a catalog ------------------------------------------------------------------------

// A store whose entry-id checksum is the same for every id, so that only its comparison tells
// two messages apart.
class TCollidingStore : public IAppEntryIdStore {
 public:
  // The same id that the store finder of MessageRecordsRoundTrip recognises.
  uint32_t StoreId() const override { return 3; }
  // The constant is also what that test expects in the stored EntryIdCrc, which shows that the
  // checksum comes from the store of the message and not from a general function.
  int32_t CalcEntryIdCrc(const std::string&) const override { return 77; }
  bool CompareEntryIds(const std::string& A, const std::string& B) const override { return A == B; }
};

// An address as a test writes it into a message. Resolve turns it into an item address in the SMTP
// name space and leaves its spelling alone, so mixed case reaches the code under test.
struct TAddr {
  TeMdoAddressRole Role;
  std::string Address;
  std::u16string Name;
};

// Fixture for the rules that need a catalog. Its helpers do their database work inside Run and
// hand back copies or plain ids, so a test can compare results after the tables have gone out of
// scope.
class TAppFilingTest : public TAppCatalogTest {
 protected:
  void SetUp() override {
    TAppCatalogTest::SetUp();
    // The pointer is not kept: the configuration is reached through Instance(), and one that
    // already exists is used as it is.
    if (!TSrvCatalogConfig::Instance()) new TSrvCatalogConfig(FFolder.string());
  }
  // The hooks are static and the tests install lambdas that capture their local variables by
  // reference. They must be removed here, as a later call would write into variables that no
  // longer exist. Clearing a hook that a test never set does no harm.
  void TearDown() override {
    TAppAddress::SetContactReader(nullptr);
    TAppAddress::SetMailUserReader(nullptr);
    TAppMessage::SetStoreFinder(nullptr);
    TAppMessageAddress::SetCategoryWriter(nullptr);
    TAppCatalogTest::TearDown();
  }

  // A stored summary of a message of the direction.
  static TDbDataSummary StoreSummary(TDbTables& T, TeMdoDirection eDirection,
                                     const std::u16string& Subject, double Time,
                                     TeMdoItemType eItemType = mdoItemMessage) {
    TDbDataSummary S;
    S.HasVData = true;
    S.ItemType = eItemType;
    S.Direction = eDirection;
    // All four times get the same value, so a test controls the age of a message with one number,
    // whichever of the times a rule looks at.
    S.ReceiveDateTime = Time;
    S.SendDateTime = Time;
    S.CreateDateTime = Time;
    S.SourceModifyDateTime = Time;
    S.Subject = Subject;
    // ItemAddressLookupComparesTexts expects this id back. Tests that need another store change it
    // after the row is written.
    S.StoreId = 1;
    T.Summary->Add(S, dbSummaryPrimaryKey);
    T.Summary->CheckResult();
    // The id is needed by every caller. If Add has not filled it in, it is taken from the last
    // insert, which has to happen before another row is inserted.
    if (S.MessageId == 0) S.MessageId = T.Summary->GetLastInsertRowId();
    return S;
  }

  // What a resolution leaves behind, copied so that it outlives the Run in which it was made.
  struct TFiled {
    TDbDataSummary Summary;
    TDbDataDetail Detail;
    std::vector<int32_t> Folders;  // the folders the message receives entries in
  };
  // Files a new message through the address resolution.
  TFiled Resolve(TeMdoDirection eDirection, const std::vector<TAddr>& Addrs,
                 const std::u16string& Subject = u"Hello", double Time = 0) {
    TFiled Out;
    Run([&](TDbTables& T, TSrvSession*) {
      // The root folder is locked as the first step, before the summary is stored and before the
      // resolution may create folders.
      TAppFolder::LockRootFolder(T);
      // A time of 0 stands for now; a test passes a time of its own to make a message look old.
      Out.Summary = StoreSummary(T, eDirection, Subject, Time == 0 ? UTCNow() : Time);
      TMdoAddresses Addresses;
      for (const TAddr& A : Addrs)
        Addresses.Add(std::make_unique<TMdoAddress>(A.Role, mdoItemAddress, "SMTP", A.Address,
                                                    A.Name, SBinary()));
      TAppShortcutList List;
      // The resolution fills the summary, the detail and the list of shortcuts. This helper stores
      // none of them afterwards: a test that wants the resolved summary or detail in the catalog
      // writes them itself, as CombinedFolderIdsOfASenderInTwoFolders does.
      TAppMessageAddress::ResolveAddresses(T, Out.Summary, Out.Detail, Addresses, List);
      // The list can also hold entries that do not ask for a shortcut; only those with AddShortcut
      // set count as folders the message is filed in.
      for (const auto& E : List.FList)
        if (E->AddShortcut) Out.Folders.push_back(E->FolderId);
    });
    return Out;
  }

  // The stored rows of the address.
  std::vector<TDbDataAddress> RowsOf(const std::string& sAddress) {
    std::vector<TDbDataAddress> Rows;
    Run([&](TDbTables& T, TSrvSession*) {
      TDbDataAddress Search;
      Search.SetAddress("SMTP", sAddress);
      std::vector<std::unique_ptr<TDbDataAddress>> List;
      TAppAddress::FindAllByAddress2(T, Search, List);
      // The found rows belong to the local list, so they are copied before it is destroyed.
      for (const auto& R : List) Rows.push_back(*R);
    });
    return Rows;
  }
  // The one folder the address files into.
  TDbDataFolder FolderOf(const std::string& sAddress) {
    const std::vector<TDbDataAddress> Rows = RowsOf(sAddress);
    // This check does not end the function, since a fatal one cannot be used where a value is
    // returned. Without a row the default folder goes back, and the caller's own comparisons fail
    // instead of an index out of range.
    EXPECT_EQ(Rows.size(), 1u) << sAddress;
    if (Rows.empty()) return TDbDataFolder();
    return ReadFolder(Rows[0].FolderId);
  }
  // Adds a subject rule and returns its id. With iCorresp 0 the rule is general and is tried
  // against the subject by MatchPattern; any other value binds it to that correspondent's folder,
  // and MatchCorrespondent finds it.
  int32_t AddSubject(const std::u16string& Text, int32_t iFolderId, bool bCaseSensitive = false,
                     TeZuSubjectRuleScope eScope = zuSendAndReceived, int32_t iCorresp = 0,
                     bool bActive = true) {
    TDbDataSubject R;
    R.Subject = Text;
    R.FolderId = iFolderId;
    R.CaseSensitive = bCaseSensitive;
    R.SubjectRuleScope = eScope;
    R.CorrespFolderId = iCorresp;
    R.RuleActive = bActive;
    Run([&](TDbTables& T, TSrvSession*) {
      TAppSubject::Add(T, R);
      if (R.SubjectId == 0) R.SubjectId = T.Subject->GetLastInsertRowId();
    });
    return R.SubjectId;
  }
};

// The user's identity is in neither From nor To, and the sender is unknown. Such a message goes
// into the one bulk folder and leaves no address row. Its CombinedFolderIds is a single 32-bit
// number, lowest byte first: 38 00 00 00 is 56.
TEST_F(TAppFilingTest, StrangerNotToMeLandsInBulkUnsortedOnly) {
  AddIdentity("me@home.org");
  const TFiled F = Resolve(mdoDirectionReceive, {{mdoFromAddress, "shop@store.com", u"Shop"},
                                                 {mdoToAddress, "list@lists.org", u""}});
  EXPECT_EQ(F.Folders, std::vector<int32_t>{zuBulkUnsortedFolder});
  EXPECT_EQ(F.Summary.MailClass, zuMailClassBulk);
  EXPECT_EQ(F.Summary.Direction, mdoDirectionReceive);
  EXPECT_TRUE(RowsOf("shop@store.com").empty()) << "no correspondent is made";
  // The unsorted folder shows beside the sender.
  EXPECT_EQ(F.Summary.CombinedFolderIds, std::string("\x38\0\0\0", 4));
}

TEST_F(TAppFilingTest, NewCorrespondentGoesUnderNewWithoutContactAndUnderCurrentWithOne) {
  AddIdentity("me@home.org");
  // A catalogued contact of Cid Orr, whose card also lists two further addresses.
  Run([&](TDbTables& T, TSrvSession*) {
    // The contact is an ordinary summary of item type contact. The item address links added below
    // are what lets the resolution get from a sender's address to this contact and its entry id.
    TDbDataSummary Contact = StoreSummary(T, mdoDirectionUnknown, u"Cid Orr", UTCNow(), mdoItemContact);
    Contact.EntryId = "contact-1";
    TAppMessage::UpdateSummaryNoEvent(T, Contact, dbSummaryPrimaryKey);
    for (const char* A : {"cid@orr.net", "cid.orr@work.com"}) {
      TDbDataItemAddress Link;
      Link.MessageId = Contact.MessageId;
      Link.NameSpace = "SMTP";
      Link.Address = A;
      TAppItemAddress::Add(T, Link);
    }
  });
  // Records each call of the reader. Ann has no linked contact and must cause none, so the list
  // holds a single entry after both messages.
  std::vector<std::string> Read;
  TAppAddress::SetContactReader([&](uint32_t, const std::string& EntryId, TrAppPerson& P) {
    Read.push_back(EntryId);
    P.ContactType = mdoContactPerson;
    P.FirstName = u"Cid";
    P.LastName = u"Orr";
    P.MobilePhone = u"+1 555";
    // The card differs from the stored links on purpose: one address in another case, and one in
    // X400, which must not become an address row.
    P.Addresses = {{"SMTP", "CID@orr.net"}, {"SMTP", "cid.orr@work.com"}, {"X400", "c=us;s=orr"}};
    return true;
  });

  Resolve(mdoDirectionReceive, {{mdoFromAddress, "ann@lee.org", u"Ann Lee"},
                                {mdoToAddress, "me@home.org", u"Me"}});
  const TDbDataFolder Ann = FolderOf("ann@lee.org");
  EXPECT_EQ(Ann.ParentFolderId, zuCorrespNewSystemFolder) << "no contact: under New";
  EXPECT_EQ(Ann.FolderType, zuCorrespFolder);
  EXPECT_EQ(Ann.LastName, u"Lee");

  Resolve(mdoDirectionReceive, {{mdoFromAddress, "Cid@Orr.net", u"cid"},
                                {mdoToAddress, "me@home.org", u"Me"}});
  EXPECT_EQ(Read, std::vector<std::string>{"contact-1"});
  // The name comes from the card, not from the message: the message says "cid", the folder has the
  // first name "Cid". The card's second address gets a row for the same folder though no message
  // has used it yet.
  const TDbDataFolder Cid = FolderOf("cid@orr.net");
  EXPECT_EQ(Cid.ParentFolderId, zuCorrespCurrentSystemFolder) << "a contact: under Current";
  EXPECT_EQ(Cid.FirstName, u"Cid");
  EXPECT_EQ(Cid.MobilePhone, u"+1 555");
  EXPECT_EQ(FolderOf("cid.orr@work.com").FolderId, Cid.FolderId) << "the card's other address";
  Run([&](TDbTables& T, TSrvSession*) {
    TDbDataAddress X;
    X.SetAddress("X400", "c=us;s=orr");
    std::vector<std::unique_ptr<TDbDataAddress>> List;
    EXPECT_FALSE(TAppAddress::FindAllByAddress2(T, X, List)) << "an X400 address is left out";
  });
}

TEST_F(TAppFilingTest, AnOldFirstMessagePlacesTheCorrespondentUnderCurrent) {
  AddIdentity("me@home.org");
  // Switches on the promotion from New to Current after 30 days. The row is read under a lock
  // first, so the update changes these two settings and writes the others back as they were.
  Run([&](TDbTables& T, TSrvSession*) {
    TDbDataFolder New;
    New.FolderId = zuCorrespNewSystemFolder;
    TAppFolder::ReadPK(T, New, dbLockWait, appException);
    New.AutoCleanup = zuAutoPromoteNewToCurrent;
    New.AutoCleanupDays = 30;
    TAppFolder::Update(T, New, dbFolderPrimaryKey, false);
    // The cache of system folders has its own copy, which has to be updated along with the row for
    // both to hold the 30 days.
    T.SystemFolderCache->Update(New);
  });
  // This sender has no contact and would go under New like Ann in the test above. The message is
  // 31 days old, past the 30 of the setting, so the folder is placed under Current at once.
  Resolve(mdoDirectionReceive,
          {{mdoFromAddress, "old@friend.org", u"Old Friend"}, {mdoToAddress, "me@home.org", u""}},
          u"Hi", UTCNow() - 31);
  EXPECT_EQ(FolderOf("old@friend.org").ParentFolderId, zuCorrespCurrentSystemFolder);
}

// A sent message to a single new recipient creates a final folder for that person. With two new
// recipients each gets a folder too, but both folders and their address rows are marked pending
// until a later message settles them.
TEST_F(TAppFilingTest, SentMailCreatesTheRecipientsFolders) {
  AddIdentity("me@home.org");
  const TFiled One = Resolve(mdoDirectionSend, {{mdoFromAddress, "me@home.org", u"Me"},
                                                {mdoToAddress, "dan@new.org", u"Dan New"}});
  const TDbDataFolder Dan = FolderOf("dan@new.org");
  EXPECT_FALSE(Dan.IsPending) << "the one recipient of a sent message";
  EXPECT_EQ(One.Folders, std::vector<int32_t>{Dan.FolderId});
  EXPECT_EQ(One.Summary.MailClass, zuMailClassCorresp);
  EXPECT_EQ(One.Summary.Direction, mdoDirectionSend);

  Resolve(mdoDirectionSend, {{mdoFromAddress, "me@home.org", u"Me"},
                             {mdoToAddress, "eve@new.org", u"Eve"},
                             {mdoToAddress, "fay@new.org", u"Fay"}});
  EXPECT_TRUE(FolderOf("eve@new.org").IsPending) << "one of two new recipients";
  EXPECT_TRUE(FolderOf("fay@new.org").IsPending);
  EXPECT_TRUE(RowsOf("eve@new.org")[0].IsPending);

  // A later message to Eve alone takes her folder and its rows out of the pending state.
  Resolve(mdoDirectionSend,
          {{mdoFromAddress, "me@home.org", u"Me"}, {mdoToAddress, "EVE@new.org", u"Eve"}});
  EXPECT_FALSE(FolderOf("eve@new.org").IsPending);
  EXPECT_FALSE(RowsOf("eve@new.org")[0].IsPending);
}

// The recipient type tells in which role the user's own address appears. It is looked for among
// all recipients: in the second message it is the second To address, behind a stranger, and still
// gives To.
TEST_F(TAppFilingTest, RecipientTypeAndDirectionFromTheIdentities) {
  AddIdentity("me@home.org");
  const TFiled Cc = Resolve(mdoDirectionReceive, {{mdoFromAddress, "gil@x.org", u"Gil"},
                                                  {mdoToAddress, "hal@x.org", u""},
                                                  {mdoCcAddress, "me@home.org", u""}});
  EXPECT_EQ(Cc.Summary.RecipientType, zuRecipientCc);
  const TFiled To = Resolve(mdoDirectionReceive, {{mdoFromAddress, "gil@x.org", u"Gil"},
                                                  {mdoToAddress, "hal@x.org", u""},
                                                  {mdoToAddress, "me@home.org", u""}});
  EXPECT_EQ(To.Summary.RecipientType, zuRecipientTo);
  // The caller says received, but the sender is the user's own identity and the recipient is not,
  // so the resolution corrects the direction to sent.
  const TFiled Mine = Resolve(mdoDirectionReceive, {{mdoFromAddress, "me@home.org", u""},
                                                    {mdoToAddress, "gil@x.org", u"Gil"}});
  EXPECT_EQ(Mine.Summary.Direction, mdoDirectionSend) << "from me to others: sent";
}

// Checksums are short and different addresses can share them. Both directions are tried: another
// row carrying Ann's checksums must not affect Ann, and Ann's row carrying another address's
// checksums must not take in that address's mail.
TEST_F(TAppFilingTest, AnAddressWhoseChecksumsCollideIsAnotherCorrespondent) {
  AddIdentity("me@home.org");
  Resolve(mdoDirectionReceive,
          {{mdoFromAddress, "ann@lee.org", u"Ann Lee"}, {mdoToAddress, "me@home.org", u""}});
  const TDbDataFolder Ann = FolderOf("ann@lee.org");
  // The id is kept now, because the row is going to lose its own checksums and can then no longer
  // be found by Ann's address.
  const int32_t iAnnRowId = RowsOf("ann@lee.org")[0].AddressId;
  // A crafted address given the checksums of Ann's, and a blocked sender given them too.
  Run([&](TDbTables& T, TSrvSession*) {
    TDbDataAddress Real;
    Real.SetAddress("SMTP", "ann@lee.org");
    TAppAddress::SetCalculatedFields(Real);
    TDbDataAddress Blocked;
    Blocked.SetAddress("SMTP", "spam@bad.biz");
    // The checksums are copied and SetCalculatedFields is not called for this row. It is then
    // added directly to the table, since TAppAddress::Add would compute the checksums from the
    // row's own text and undo the collision.
    Blocked.DomainCrc = Real.DomainCrc;
    Blocked.MailboxCrc = Real.MailboxCrc;
    Blocked.AddressCrc = Real.AddressCrc;
    // If the lookup trusted the checksums, this row would turn Ann's next message into mail from a
    // blocked sender.
    Blocked.FolderId = zuBulkSpamSendersFolder;
    Blocked.FolderType = zuBulkSpamSendersFolder;
    Blocked.HasVData = true;
    T.Address->Add(Blocked, dbAddressPrimaryKey);
    T.Address->CheckResult();
  });
  EXPECT_EQ(RowsOf("ann@lee.org").size(), 1u) << "the forged row is not Ann's";
  const TFiled FromAnn = Resolve(mdoDirectionReceive, {{mdoFromAddress, "ann@lee.org", u"Ann Lee"},
                                                       {mdoToAddress, "me@home.org", u""}});
  EXPECT_EQ(FromAnn.Summary.SpamType, zuNotSpam) << "Ann is not the blocked sender";
  EXPECT_EQ(FromAnn.Folders, std::vector<int32_t>{Ann.FolderId});

  // Ann's stored row given the checksums of another address: a message from that address is
  // not Ann's, it makes a correspondent of its own.
  Run([&](TDbTables& T, TSrvSession*) {
    TDbDataAddress Mallory;
    Mallory.SetAddress("SMTP", "mallory@evil.org");
    TAppAddress::SetCalculatedFields(Mallory);
    TDbDataAddress Row;
    Row.AddressId = iAnnRowId;
    TAppAddress::ReadPK(T, Row, dbLockWait, appException);
    Row.DomainCrc = Mallory.DomainCrc;
    Row.MailboxCrc = Mallory.MailboxCrc;
    Row.AddressCrc = Mallory.AddressCrc;
    T.Address->UpdateFixed(Row, dbAddressPrimaryKey);
    T.Address->CheckResult();
  });
  const TFiled FromMallory = Resolve(mdoDirectionReceive,
                                     {{mdoFromAddress, "mallory@evil.org", u"Mallory Evil"},
                                      {mdoToAddress, "me@home.org", u""}});
  const TDbDataFolder Mallory = FolderOf("mallory@evil.org");
  EXPECT_NE(Mallory.FolderId, Ann.FolderId);
  EXPECT_EQ(Mallory.LastName, u"Evil");
  EXPECT_EQ(FromMallory.Folders, std::vector<int32_t>{Mallory.FolderId});
}

// The item address lookup has to pass three filters: equal text regardless of case, the wanted
// item type, and the newest time among what remains. Each wrong candidate fails only one: the mail
// (46000) is newer but no contact, the forged link (47000) belongs to the newest contact but has
// another text.
TEST_F(TAppFilingTest, ItemAddressLookupComparesTexts) {
  Run([&](TDbTables& T, TSrvSession*) {
    TDbDataSummary Older = StoreSummary(T, mdoDirectionUnknown, u"", 45000, mdoItemContact);
    Older.EntryId = "older";
    TAppMessage::UpdateSummaryNoEvent(T, Older, dbSummaryPrimaryKey);
    TDbDataSummary Newer = StoreSummary(T, mdoDirectionUnknown, u"", 45001, mdoItemContact);
    Newer.EntryId = "newer";
    TAppMessage::UpdateSummaryNoEvent(T, Newer, dbSummaryPrimaryKey);
    TDbDataSummary Mail = StoreSummary(T, mdoDirectionReceive, u"", 46000, mdoItemMessage);
    Mail.EntryId = "mail";
    TAppMessage::UpdateSummaryNoEvent(T, Mail, dbSummaryPrimaryKey);
    for (const auto& [Id, Text] : std::vector<std::pair<int32_t, std::string>>{
             {Older.MessageId, "Kim@Lee.org"}, {Newer.MessageId, "kim@lee.org"},
             {Mail.MessageId, "kim@lee.org"}}) {
      TDbDataItemAddress L;
      L.MessageId = Id;
      L.NameSpace = "SMTP";
      L.Address = Text;
      TAppItemAddress::Add(T, L);
    }
    // A link that carries the checksum of kim@lee.org under another text, on a newer contact.
    TDbDataSummary Forged = StoreSummary(T, mdoDirectionUnknown, u"", 47000, mdoItemContact);
    Forged.EntryId = "forged";
    TAppMessage::UpdateSummaryNoEvent(T, Forged, dbSummaryPrimaryKey);
    TDbDataItemAddress F;
    F.MessageId = Forged.MessageId;
    F.Address = "evil@bad.biz";
    F.AddressCrc = int32_t(TAppAddress::Crc32Register("kim@lee.org"));
    F.HasVData = true;
    // Written directly to the table so that the checksum set by hand is kept.
    T.ItemAddress->Add(F, dbItemAddressPrimaryKey);
    T.ItemAddress->CheckResult();

    uint32_t iStoreId = 0;
    std::string sEntryId;
    ASSERT_TRUE(TAppItemAddress::LookupMruItem(T, "KIM@lee.org", TteMdoItemType{mdoItemContact},
                                               iStoreId, sEntryId));
    EXPECT_EQ(sEntryId, "newer") << "the newest contact, not the mail nor the forged link";
    EXPECT_EQ(iStoreId, 1u);
    TAppItemAddress::DeleteAddresses(T, Newer.MessageId);
    ASSERT_TRUE(TAppItemAddress::LookupMruItem(T, "kim@lee.org", TteMdoItemType{mdoItemContact},
                                               iStoreId, sEntryId));
    EXPECT_EQ(sEntryId, "older");
  });
}

TEST_F(TAppFilingTest, SubjectRulesMatchAsTheRulesSay) {
  const int32_t Reports = AddFolder(zuBulkCurrentSystemFolder, zuBulkFolder, u"Reports");
  const int32_t Other = AddFolder(zuBulkCurrentSystemFolder, zuBulkFolder, u"Other");
  const int32_t Corresp = AddFolder(zuCorrespCurrentSystemFolder, zuCorrespFolder, u"Ivy");
  // The order of these calls matters: the ids rise with each rule, and the lowest matching id
  // wins. "weekly REPORT" fits both this rule and the next, and goes to Reports.
  AddSubject(u"Report", Reports);
  AddSubject(u"weekly", Other);  // matches too, but comes later
  AddSubject(u"Invoice", Other, true);
  AddSubject(u"Ärger", Other);
  AddSubject(u"sent only", Other, false, zuSent);
  AddSubject(u"off", Other, false, zuSendAndReceived, 0, false);
  // A general rule with an empty text matches nothing. If it matched everything, the cases below
  // that expect 0, such as "an invoice", would return Other.
  AddSubject(u"", Other);
  const int32_t Bound = AddFolder(zuCategoryCurrentSystemFolder, zuCategoryPrivateFolder, u"Ivy's");
  // The rule has a text, but for a bound rule the text plays no part: the subject "anything" is
  // accepted below. The general matching in turn must skip this rule even when the subject is
  // exactly "zzz".
  AddSubject(u"zzz", Bound, false, zuSendAndReceived, Corresp);

  struct Case {
    std::u16string Subject;
    TeMdoDirection Direction;
    int32_t Expected;
    const char* Why;
  };
  // An expected 0 means that no rule applies. Folding covers A to Z only, so "REPORT" equals
  // "Report" while "ärger" does not equal "Ärger", unlike the lower-casing of addresses, which
  // follows Unicode.
  const Case Cases[] = {
      {u"weekly REPORT", mdoDirectionReceive, Reports, "case ignored; the lower id wins"},
      {u"an invoice", mdoDirectionReceive, 0, "a case-sensitive rule"},
      {u"an Invoice", mdoDirectionReceive, Other, "a case-sensitive rule, same case"},
      {u"ärger", mdoDirectionReceive, 0, "only A to Z are folded"},
      {u"sent only", mdoDirectionReceive, 0, "scope: sent"},
      {u"sent only", mdoDirectionSend, Other, "scope: sent"},
      {u"off", mdoDirectionReceive, 0, "an inactive rule"},
      {u"zzz", mdoDirectionReceive, 0, "a bound rule is not general"},
  };
  Run([&](TDbTables& T, TSrvSession*) {
    for (const Case& C : Cases) {
      TDbDataSummary S;
      S.Subject = C.Subject;
      S.Direction = C.Direction;
      EXPECT_EQ(TAppSubject::MatchPattern(T, S), C.Expected) << C.Why;
    }
    TDbDataSummary S;
    S.Subject = u"anything";
    S.Direction = mdoDirectionReceive;
    EXPECT_EQ(TAppSubject::MatchCorrespondent(T, S, Corresp), Bound)
        << "a bound rule takes every received message of its correspondent";
    // No rule is bound to this id, so the result is 0 and the rules of other correspondents are
    // not used.
    EXPECT_EQ(TAppSubject::MatchCorrespondent(T, S, Corresp + 1), 0);
    // The scope of the bound rule is sent and received, and still a sent message is refused: here
    // the direction counts, not the scope.
    S.Direction = mdoDirectionSend;
    EXPECT_EQ(TAppSubject::MatchCorrespondent(T, S, Corresp), 0) << "never a sent one";
  });
}

TEST_F(TAppFilingTest, SubjectRulesFileMessages) {
  AddIdentity("me@home.org");
  // A general rule into a bulk folder: the message is bulk mail of that folder only. The
  // folder is looked up in the catalog (the resolution may run on a worker thread).
  const int32_t News = AddFolder(zuBulkCurrentSystemFolder, zuBulkFolder, u"News");
  // The brackets are ordinary characters of the text and no pattern syntax.
  AddSubject(u"[news]", News);
  // Ann is unknown and writes to the user's own address, which would normally create a folder for
  // her. The rule decides first, and so no address row is made.
  const TFiled Bulk = Resolve(mdoDirectionReceive, {{mdoFromAddress, "ann@lee.org", u"Ann"},
                                                    {mdoToAddress, "me@home.org", u""}},
                              u"[NEWS] today");
  EXPECT_EQ(Bulk.Folders, std::vector<int32_t>{News});
  EXPECT_EQ(Bulk.Summary.MailClass, zuMailClassBulk);
  EXPECT_TRUE(RowsOf("ann@lee.org").empty()) << "the main filing is skipped";

  // A rule bound to a correspondent adds its folder's name to the item's categories.
  Resolve(mdoDirectionReceive,
          {{mdoFromAddress, "ivy@lee.org", u"Ivy Lee"}, {mdoToAddress, "me@home.org", u""}});
  const int32_t Ivy = FolderOf("ivy@lee.org").FolderId;
  const int32_t Tag = AddFolder(zuCategoryCurrentSystemFolder, zuCategoryPrivateFolder, u"Family");
  // The empty text is enough for a bound rule, which takes all received messages of Ivy, while a
  // general rule with an empty text would match none.
  AddSubject(u"", Tag, false, zuSendAndReceived, Ivy);
  // The writer appends to this vector by reference. It is installed after Ivy's first message, so
  // the single entry expected below comes from the second one.
  std::vector<std::u16string> Written;
  TAppMessageAddress::SetCategoryWriter(
      [&](uint32_t, const std::string&, const std::string&, const std::u16string& Categories) {
        Written.push_back(Categories);
      });
  const TFiled FromIvy = Resolve(mdoDirectionReceive, {{mdoFromAddress, "ivy@lee.org", u"Ivy"},
                                                       {mdoToAddress, "me@home.org", u""}});
  // The category folder gets no shortcut. The message stays in Ivy's folder alone, and the folder
  // name "Family" goes to the item as a category.
  EXPECT_EQ(FromIvy.Folders, std::vector<int32_t>{Ivy});
  EXPECT_EQ(Written, std::vector<std::u16string>{u"Family"});
}

// Two messages are written through TAppMessage and read back in a separate Run, so the checks see
// what was stored and not what was left in memory. The test goes on with a missing record, an
// unknown store and the unread state, using the same messages.
TEST_F(TAppFilingTest, MessageRecordsRoundTrip) {
  // Only store 3 is known. For other ids the finder returns null, which the attempt with store 9
  // below depends on.
  TAppMessage::SetStoreFinder([](uint32_t Id) -> std::shared_ptr<const IAppEntryIdStore> {
    if (Id != 3) return nullptr;
    return std::make_shared<TCollidingStore>();
  });
  SetUTCNowFunc([] { return 46000.0; });
  int32_t iFirst = 0, iSecond = 0;
  Run([&](TDbTables& T, TSrvSession*) {
    for (const char* EntryId : {"entry-A", "entry-B"}) {
      TDbDataSummary S = StoreSummary(T, mdoDirectionReceive, u"Topic", 46000);
      // StoreSummary has written store 1, which this finder does not know, so Update would fail
      // without the change.
      S.StoreId = 3;
      S.EntryId = EntryId;
      S.AttachNotAvailable = true;
      TDbDataDetail D;
      D.MessageId = S.MessageId;
      D.Topic = u"Topic";
      D.HasVData = true;
      // StoreSummary creates the summary row only. The detail row is added here with its topic, so
      // that Update has both rows to work on.
      T.Detail->Add(D, dbDetailPrimaryKey);
      T.Detail->CheckResult();
      // The schedule is only set in the records, so this call has to come before Update, which
      // stores it.
      TAppMessage::SetRetryInfo(S, D);
      TAppMessage::Update(T, S, dbSummaryPrimaryKey, D, dbDetailPrimaryKey, nullptr, nullptr);
      (iFirst == 0 ? iFirst : iSecond) = S.MessageId;
    }
  });
  Run([&](TDbTables& T, TSrvSession*) {
    TDbDataSummary S;
    S.MessageId = iSecond;
    TAppMessage::ReadSummaryPK(T, S, dbNoLock, appException);
    // The test never sets EntryIdCrc or TopicCrc; both values were filled in by Update.
    EXPECT_EQ(S.EntryIdCrc, 77);
    TDbDataDetail D;
    D.MessageId = iSecond;
    TAppMessage::ReadDetailPK(T, D, dbNoLock, appException);
    EXPECT_EQ(uint32_t(D.TopicCrc), TAppAddress::Crc32Register(std::string("T\0o\0p\0i\0c\0", 10)));
    EXPECT_TRUE(D.RetryReadAttach);
    EXPECT_EQ(D.RetryCount, 1);
    EXPECT_DOUBLE_EQ(D.RetryDateTime, 46000.0 + 300.0 / 86400.0);

    TCollidingStore Store;
    TDbDataSummary Found;
    // Both messages carry the checksum 77, so the lookup gets both as candidates and the store's
    // CompareEntryIds has to pick. "entry-C" has the same checksum too and must still not be
    // found.
    ASSERT_TRUE(TAppMessage::FindByEntryId(T, Store, "entry-B", Found));
    EXPECT_EQ(Found.MessageId, iSecond) << "the one whose entry id compares equal";
    EXPECT_FALSE(TAppMessage::FindByEntryId(T, Store, "entry-C", Found));

    TDbDataSummary Missing;
    Missing.MessageId = 987654;
    // Caught by hand because the wording matters here: the message text has to name the id that
    // was asked for.
    try {
      TAppMessage::ReadSummaryPK(T, Missing, dbNoLock, appException);
      ADD_FAILURE() << "no error";
    } catch (const EZuErrorSummaryNotFound& E) {
      EXPECT_STREQ(E.what(), "The message summary record was not found. MessageId: 987654");
    }
  });
  // Without a known store a message cannot be written.
  Run([&](TDbTables& T, TSrvSession*) {
    TDbDataSummary S;
    S.MessageId = iFirst;
    TAppMessage::ReadSummaryPK(T, S, dbLockWait, appException);
    // The change stays in memory. Update throws, and the stored row keeps store 3 for the steps
    // that follow.
    S.StoreId = 9;
    TDbDataDetail D;
    D.MessageId = iFirst;
    TAppMessage::ReadDetailPK(T, D, dbLockWait, appException);
    EXPECT_THROW(
        TAppMessage::Update(T, S, dbSummaryPrimaryKey, D, dbDetailPrimaryKey, nullptr, nullptr),
        ELumError);
  });
  // Unread state follows to the shortcuts and the folder's counter.
  const int32_t Box = AddFolder(zuCorrespCurrentSystemFolder, zuCorrespFolder, u"Box");
  Run([&](TDbTables& T, TSrvSession*) {
    TDbDataSummary S;
    S.MessageId = iFirst;
    TAppMessage::ReadSummaryPK(T, S, dbLockWait, appException);
    TAppShortcut::Add(T, Box, S, nullptr);
  });
  // The shortcut was added while the message was not unread. Changing the message has to reach the
  // copy of the flag in the shortcut and raise the folder's count from 0 to 1.
  Run([&](TDbTables& T, TSrvSession*) { TAppMessage::DoSetUnread(T, iFirst, true); });
  EXPECT_EQ(ReadFolder(Box).UnreadShortcuts, 1);
  ASSERT_EQ(Shortcuts(Box).size(), 1u);
  EXPECT_TRUE(Shortcuts(Box)[0].IsUnread);
  SetUTCNowFunc(nullptr);
}

TEST_F(TAppFilingTest, CombinedFolderIdsOfASenderInTwoFolders) {
  AddIdentity("me@home.org");
  const int32_t A = AddFolder(zuCorrespCurrentSystemFolder, zuCorrespFolder, u"Jo A");
  const int32_t B = AddFolder(zuCorrespCurrentSystemFolder, zuCorrespFolder, u"Jo B");
  // Two rows with the same address, one for each folder. The sender is therefore known twice, and
  // the summary has to name both folders.
  Run([&](TDbTables& T, TSrvSession*) {
    for (int32_t F : {A, B}) {
      TDbDataAddress Row;
      Row.SetAddress("SMTP", "jo@two.org");
      Row.FolderId = F;
      Row.FolderType = zuCorrespFolder;
      TAppAddress::Add(T, Row);
    }
  });
  const TFiled M = Resolve(mdoDirectionReceive,
                           {{mdoFromAddress, "jo@two.org", u"Jo"}, {mdoToAddress, "me@home.org", u""}});
  // Each number takes four bytes, lowest first, so the leading -2 becomes FE FF FF FF. The two
  // folder ids follow in the order in which the rows were added. A single folder is written as its
  // plain id without a number in front.
  std::string Expected;
  for (int32_t V : {-2, A, B})
    for (int S = 0; S < 32; S += 8) Expected.push_back(char((uint32_t(V) >> S) & 0xFF));
  EXPECT_EQ(M.Summary.CombinedFolderIds, Expected);

  // Resolve has only returned copies, so summary and detail are stored first; the diagnostics are
  // then asked for by message id. The lambda is called on the spot, which allows Text to be
  // constant.
  const std::string Text = [&] {
    std::string Out;
    Run([&](TDbTables& T, TSrvSession*) {
      TDbDataSummary S = M.Summary;
      TAppMessage::UpdateSummaryNoEvent(T, S, dbSummaryPrimaryKey);
      TDbDataDetail D = M.Detail;
      // The detail is stored under the id of its summary, which links the two.
      D.MessageId = S.MessageId;
      D.HasVData = true;
      T.Detail->Add(D, dbDetailPrimaryKey);
      T.Detail->CheckResult();
      Out = TAppDiagnostics::MessageDiagnostics(T, "", S.MessageId);
    });
    return Out;
  }();
  // Lines end in CR LF. The remark in brackets appears for the user's own identity; for another
  // address the space before it stays, hence the blank ahead of the line end.
  EXPECT_NE(Text.find("From:    SMTP jo@two.org \r\n"), std::string::npos) << Text;
  EXPECT_NE(Text.find("To:      SMTP me@home.org (Your address)\r\n"), std::string::npos) << Text;
  EXPECT_NE(Text.find("         Address: jo@two.org (Direct/Address) -> "), std::string::npos)
      << Text;
}

// One address written twice in a message (To and Cc, with and without a name, in another case)
// is one correspondent: one row, one folder.
TEST_F(TAppFilingTest, AnAddressTwiceInOneMessageIsOneRowAndOneFolder) {
  AddIdentity("me@home.org");
  struct TCase {
    TAddr First, Second;
    const char* Why;
  };
  // Each case uses an address of its own, so no row from an earlier case can hide a duplicate made
  // by a later one.
  const TCase Cases[] = {
      {{mdoToAddress, "two@new.org", u"Two New"}, {mdoCcAddress, "two@new.org", u"Two New"},
       "To and Cc, the same name"},
      {{mdoToAddress, "nom@new.org", u"Nom Name"}, {mdoToAddress, "nom@new.org", u""},
       "with and without a name"},
      {{mdoToAddress, "Cap@New.org", u"Cap"}, {mdoCcAddress, "cap@new.org", u"Cap Other"},
       "another case, another name"},
  };
  for (const TCase& C : Cases) {
    const TFiled F = Resolve(mdoDirectionSend, {{mdoFromAddress, "me@home.org", u"Me"}, C.First,
                                                {mdoToAddress, "other@new.org", u"Other"},
                                                C.Second});
    const std::vector<TDbDataAddress> Rows = RowsOf(C.First.Address);
    ASSERT_EQ(Rows.size(), 1u) << C.Why;
    // Only two folders are permitted: that of the repeated address and that of the other
    // recipient. Any further one means that the second occurrence was taken for another person.
    for (int32_t iFolder : F.Folders)
      if (iFolder != Rows[0].FolderId && iFolder != FolderOf("other@new.org").FolderId)
        ADD_FAILURE() << C.Why << ": a second folder " << iFolder;
  }
  // A second occurrence that is not pending takes the shared row out of the pending state.
  Resolve(mdoDirectionSend, {{mdoFromAddress, "me@home.org", u"Me"},
                             {mdoCcAddress, "pen@new.org", u"Pen"},
                             {mdoToAddress, "pen@new.org", u"Pen"}});
  // Cc comes before To in this message, so it is not enough to get the state right when the row is
  // created: the second occurrence has to change the row, and the folder with it.
  ASSERT_EQ(RowsOf("pen@new.org").size(), 1u);
  EXPECT_FALSE(RowsOf("pen@new.org")[0].IsPending);
  EXPECT_FALSE(FolderOf("pen@new.org").IsPending);
}

// Rows of other addresses may share an address's checksums: the stored texts decide, and the
// rows found are the stored ones, texts and all, as a read of each by id gives them.
TEST_F(TAppFilingTest, RowsOfEqualChecksumsAreTakenOnlyWhenTheirStoredTextsMatch) {
  const int32_t F1 = AddFolder(zuCorrespCurrentSystemFolder, zuCorrespFolder, u"Ann");
  const int32_t F2 = AddFolder(zuCorrespCurrentSystemFolder, zuCorrespFolder, u"Other");
  const int32_t F3 = AddFolder(zuCorrespCurrentSystemFolder, zuCorrespFolder, u"Ann again");
  TDbDataAddress Probe;
  Probe.SetAddress("SMTP", "Ann@Lee.org");
  TAppAddress::SetCalculatedFields(Probe);
  std::vector<int32_t> Ids;
  Run([&](TDbTables& T, TSrvSession*) {
    // Written past TAppAddress::Add, which would give each row its own texts' checksums.
    struct TRow {
      int32_t Folder;
      const char* Mailbox;
      const char* Domain;
    } const Rows[] = {{F1, "ann", "@lee.org"}, {F2, "bob", "@lee.org"}, {F3, "ann", "@lee.org"}};
    for (const TRow& R : Rows) {
      TDbDataAddress Row = Probe;
      // The id is cleared so that each copy becomes a new row.
      Row.AddressId = 0;
      Row.FolderId = R.Folder;
      Row.FolderType = zuCorrespFolder;
      // A different time for each row, so that a result put together from two rows shows up in the
      // comparison by id.
      Row.MruDateTime = 100.0 + R.Folder;
      Row.Mailbox = R.Mailbox;
      Row.Domain = R.Domain;
      T.Address->Add(Row, dbAddressPrimaryKey);
      ASSERT_EQ(T.Address->FRawResult, 0);
      Ids.push_back(Row.AddressId);
    }
  });
  // A failed ASSERT inside the lambda leaves only the lambda. This check ends the test itself
  // before Ids is indexed.
  ASSERT_EQ(Ids.size(), 3u);
  Run([&](TDbTables& T, TSrvSession*) {
    TDbDataAddress Search;
    Search.SetAddress("SMTP", "ANN@LEE.ORG");
    Search.IsFromPatternCache = true;  // the caller's flags are not the rows'
    std::vector<std::unique_ptr<TDbDataAddress>> List;
    ASSERT_TRUE(TAppAddress::FindAllByAddress2(T, Search, List));
    ASSERT_EQ(List.size(), 2u) << "the row of another text with the same checksums is left out";
    const int32_t Expected[] = {Ids[0], Ids[2]};
    for (size_t I = 0; I < 2; ++I) {
      // The row read by its id is the reference. A lookup that filled in the texts or flags of the
      // search record instead of the stored ones would differ from it.
      TDbDataAddress ById;
      ById.AddressId = Expected[I];
      ASSERT_TRUE(TAppAddress::ReadPK(T, ById, dbNoLock, appNoException));
      const TDbDataAddress& Got = *List[I];
      EXPECT_EQ(Got.AddressId, ById.AddressId);
      EXPECT_EQ(Got.FolderId, ById.FolderId);
      EXPECT_EQ(Got.MruDateTime, ById.MruDateTime);
      EXPECT_EQ(Got.FolderType, ById.FolderType);
      EXPECT_EQ(Got.NameSpace, ById.NameSpace);
      EXPECT_EQ(Got.Mailbox, ById.Mailbox);
      EXPECT_EQ(Got.Domain, ById.Domain);
      EXPECT_EQ(Got.VLength, ById.VLength);
      EXPECT_TRUE(Got.HasVData) << "its texts were read: the row may be written back whole";
      EXPECT_FALSE(Got.IsFromPatternCache);
    }
  });
}

// The halves of an address row are stored lower-cased, as its checksums are.
TEST_F(TAppFilingTest, AddressRowsAreStoredLowerCased) {
  // The two ways into the table are both covered: one row is made by the resolution of a message,
  // the other is added directly and has letters beyond ASCII in its domain.
  AddIdentity("me@home.org");
  Resolve(mdoDirectionReceive,
          {{mdoFromAddress, "Zed.Ay@Example.ORG", u"Zed"}, {mdoToAddress, "me@home.org", u""}});
  const int32_t F = AddFolder(zuCorrespCurrentSystemFolder, zuCorrespFolder, u"Kai");
  Run([&](TDbTables& T, TSrvSession*) {
    TDbDataAddress Row;
    Row.SetAddress("SMTP", "KAI@Ürün.Example");
    Row.FolderId = F;
    Row.FolderType = zuCorrespFolder;
    TAppAddress::Add(T, Row);
  });
  struct TCase {
    const char* Address;
    const char* Domain;
    const char* Mailbox;
  } const Cases[] = {
      {"zed.ay@example.org", "@example.org", "zed.ay"},
      {"kai@ürün.example", "@ürün.example", "kai"},
  };
  for (const TCase& C : Cases) {
    // The search works in any spelling, so finding the row proves nothing about how it is stored;
    // the comparison of the two halves below does.
    const std::vector<TDbDataAddress> Rows = RowsOf(C.Address);
    ASSERT_EQ(Rows.size(), 1u) << C.Address;
    EXPECT_EQ(Rows[0].Domain, C.Domain);
    EXPECT_EQ(Rows[0].Mailbox, C.Mailbox);
  }
}

// The pattern cache follows the folder of a pattern: its deletion and its change of type.
TEST_F(TAppFilingTest, PatternCacheFollowsFolderDeleteAndTypeChange) {
  AddIdentity("me@home.org");
  // Writes a pattern for a folder both to the table and to the cache. The id is taken from the
  // insert before the row goes into the cache, so that the cached entry can be matched with its
  // row later.
  auto AddPattern = [&](int32_t iFolder, const std::string& sPattern) {
    Run([&](TDbTables& T, TSrvSession*) {
      TDbDataAddress Row;
      Row.FolderId = iFolder;
      Row.FolderType = zuCorrespFolder;
      Row.ParseAddress("SMTP", sPattern);
      TAppAddress::Add(T, Row);
      Row.AddressId = static_cast<int32_t>(T.Address->GetLastInsertRowId());
      T.PatternCache->Add(Row);
    });
  };
  // Asks the cache only, not the table. It returns pointers to its own entries, so they are copied
  // out before Run ends.
  auto Matches = [&](const std::string& sAddress) {
    std::vector<TDbDataAddress> Out;
    Run([&](TDbTables& T, TSrvSession*) {
      TDbDataAddress Incoming;
      Incoming.SetAddress("SMTP", sAddress);
      TAppAddress::SetCalculatedFields(Incoming);
      std::vector<const TDbDataAddress*> Found;
      T.PatternCache->FindAllMatches(Incoming, "", Found);
      for (const TDbDataAddress* M : Found) Out.push_back(*M);
    });
    return Out;
  };

  const int32_t Gone = AddFolder(zuCorrespCurrentSystemFolder, zuCorrespFolder, u"Store");
  AddPattern(Gone, "*@store.com");
  // Proves that the pattern was active beforehand; otherwise the empty result after the deletion
  // would say nothing.
  ASSERT_EQ(Matches("x@store.com").size(), 1u);
  Run([&](TDbTables& T, TSrvSession*) { TAppFolder::DoDelete(T, Gone, appException); });
  EXPECT_TRUE(Matches("x@store.com").empty()) << "the deleted folder's pattern is forgotten";
  // Later mail of the domain makes the sender a correspondent of their own, in a folder that
  // exists (SQLite may well give it the deleted folder's id).
  const TFiled Later = Resolve(mdoDirectionReceive, {{mdoFromAddress, "x@store.com", u"X"},
                                                     {mdoToAddress, "me@home.org", u""}});
  ASSERT_EQ(RowsOf("x@store.com").size(), 1u);
  EXPECT_EQ(Later.Folders, std::vector<int32_t>{RowsOf("x@store.com")[0].FolderId});
  // An entry left in the cache would have filed the message under the deleted folder. Comparing
  // ids cannot rule that out when an id is used again, so the folder itself is looked up as well.
  for (int32_t iFolder : Later.Folders) EXPECT_TRUE(FolderExists(iFolder)) << iFolder;

  const int32_t Moved = AddFolder(zuCorrespCurrentSystemFolder, zuCorrespFolder, u"Shop");
  AddPattern(Moved, "*@shop.com");
  // The change goes through TAppAddress and the cache is not touched by the test, so the new type
  // seen below has got there as part of that call.
  Run([&](TDbTables& T, TSrvSession*) {
    TAppAddress::UpdateFolderType(T, Moved, zuBulkFolder);
  });
  const std::vector<TDbDataAddress> After = Matches("y@shop.com");
  ASSERT_EQ(After.size(), 1u);
  EXPECT_EQ(After[0].FolderType, zuBulkFolder) << "the cache holds the row as it is now";
  EXPECT_EQ(After[0].FolderId, Moved);
}

}  // namespace
