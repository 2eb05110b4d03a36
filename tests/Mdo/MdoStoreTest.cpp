/*
 * Runs the session, store, folder and summary classes against Maildir trees. A test builds a tree,
 * writes a profile that names it, logs the session singleton on and looks a store up by its
 * display name; named properties can be read only once SetIsActive has resolved them. Failures
 * come from a process-wide fault plan keyed by object, operation and, where given, the number of
 * the call. Session and fault plan are shared by the whole process, so the fixture resets both
 * around each test.
 */
#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <set>

#include "Mdo/MdoFolder.h"
#include "Mdo/MdoSession.h"
#include "Mdo/MdoStore.h"
#include "Mdo/MdoSummaries.h"
#include "Platform/Mapi/PlatMaildirStore.h"
#include "Platform/Mapi/PlatMapiFaultPlan.h"
#include "Platform/Mapi/PlatMapiValue.h"
#include "tests/Platform/Mapi/MapiTestStore.h"

namespace {

// Store and folder names are UTF-16; as UTF-8 they can be compared with plain literals and are
// readable in a failure message.
std::string U8(const std::u16string& S) { return TPlatMapiValue::ToUtf8(S); }

class TMdoStoreTest : public testing::Test {
 protected:
  // Drops fault rules an earlier test may have left and discards log text, since many tests
  // provoke errors on purpose.
  void SetUp() override {
    TPlatMapiFaultPlan::Instance().Clear();
    PlatMapiSetLogHandler([](const std::string&) {});
  }
  // Runs after the locals of the test body are destroyed, so folders and summaries held there go
  // before the session they came from.
  void TearDown() override {
    TMdoSession::FreeSingleton();
    TPlatMapiFaultPlan::Instance().Clear();
    PlatMapiSetLogHandler(nullptr);
  }

  // Linear search by display name; the first match wins. It answers null when no store has the
  // name, so a test that is unsure must assert before using the result, which the session still
  // owns.
  TMdoStore* Store(const std::string& Name) {
    TMdoSession& S = TMdoSession::Instance();
    for (int I = 0; I < S.GetStoreCount(); ++I)
      if (U8(S.GetStore(I)->FName) == Name) return S.GetStore(I);
    return nullptr;
  }

  // Every folder of an active store by path ("Archive\2019"), depth first.
  std::map<std::string, TMdoFolder*> Walk(TMdoFolders& Folders) {
    // Keys leave the store's name out because of the false below: "Archive\2019", where true gives
    // "Mine\Archive\2019". The map sorts by path, so the order of the walk is lost, and of two
    // folders with one path only the later stays.
    std::map<std::string, TMdoFolder*> Out;
    Folders.Iterate([&](TMdoFolder* F, void*) { Out[U8(F->GetFolderPath(u"\\", false))] = F; }, nullptr);
    return Out;
  }
};

TEST_F(TMdoStoreTest, LogonListsTheProfilesStoresByName) {
  TMapiTestStore B("b"), A("a"), C("c");
  // Bravo stands before Alpha here, so Alpha at index 0 below shows that the list is sorted by
  // name and not kept in profile order. Charlie, the entry with a fourth value, is not listed,
  // which leaves two stores of three.
  WriteMapiTestProfile("MdoThree", {{B.Root().string(), "Bravo", true},
                                    {C.Root().string(), "Charlie", false, "Morva Sarnet"},
                                    {A.Root().string(), "Alpha", false}});
  TMdoSession& S = TMdoSession::Instance();
  S.Logon("MdoThree", false, true);
  ASSERT_EQ(S.GetStoreCount(), 2);
  EXPECT_EQ(U8(S.GetStore(0)->FName), "Alpha");
  EXPECT_EQ(U8(S.GetStore(1)->FName), "Bravo");
  EXPECT_EQ(S.GetStore(2), nullptr);
  // Bravo is the entry written with true: the default follows that mark, not the position in the
  // list.
  EXPECT_EQ(S.FDefaultStore, S.GetStore(1));
  EXPECT_EQ(S.FPrimaryIdentity, S.GetStore(1));
  EXPECT_EQ(S.GetStore(0)->FStoreType, mdoPersonalStore);
  EXPECT_EQ(S.GetStore(0)->GetStoreTypeAsString(), "Personal Store");
  EXPECT_TRUE(S.GetStore(0)->FSupportsUnicode);
  EXPECT_TRUE(S.GetStore(0)->Supports(mdoStoreHtmlOK));
  EXPECT_EQ(U8(S.GetProfileName()), "MdoThree");
  EXPECT_EQ(S.FindStore(S.GetStore(0)->FEntryIdString), S.GetStore(0));

  // Store ids: slot 0 is never filled, 256 is out of range, the later of two stores wins.
  S.GetStore(0)->SetStoreId(3);
  S.GetStore(1)->SetStoreId(3);
  EXPECT_EQ(S.FindStore(3, mdoNoException), S.GetStore(1));
  EXPECT_EQ(S.FindStore(0u, mdoNoException), nullptr);
  EXPECT_EQ(S.FindStore(256u, mdoNoException), nullptr);
  // The second argument alone decides whether a failed lookup answers null or raises.
  EXPECT_THROW(S.FindStore(0u, mdoException), ELumError);
  // Both arguments flip between these two checks: (false, true) gives the bare base value, (true,
  // false) the base value plus the two MAPI bits.
  EXPECT_EQ(TMdoSession::LogonFlags(false, true), 0x100029u);
  EXPECT_EQ(TMdoSession::LogonFlags(true, false), 0x100029u | MAPI_NEW_SESSION | MAPI_USE_DEFAULT);
}

TEST_F(TMdoStoreTest, AStoreWhoseFolderIsMissingStaysListedButNotAvailable) {
  // The parent folder is newly made and the child never is, so the path is sure to be missing.
  std::string Gone = (KfTestEnv::MakeTempDir("gone") / "NoSuchMaildir").string();
  WriteMapiTestProfile("MdoGone", {{Gone, "Gone", true}});
  TMdoSession& S = TMdoSession::Instance();
  S.Logon("MdoGone", false, true);
  // Logon does not raise for the missing folder; the store keeps the error code and text for the
  // caller to look up.
  ASSERT_EQ(S.GetStoreCount(), 1);
  TMdoStore* Store = S.GetStore(0);
  EXPECT_FALSE(Store->FIsAvailable);
  EXPECT_EQ(Store->FMsgStoreErrorCode, MAPI_E_NOT_FOUND);
  // rfind with position 0 matches only at the start, so this is a "starts with" test; the end of
  // the text is checked separately below.
  EXPECT_EQ(Store->FMsgStoreError.rfind("Unable to open message store Gone. This may be the result of an incorrect "
                                        "Outlook configuration",
                                        0),
            0u)
      << Store->FMsgStoreError;
  const std::string Suffix = "\r\n\r\nMAPI error 8004010F-T02";
  // Without this stop, a text shorter than the suffix would make the unsigned subtraction below
  // wrap round and substr throw.
  ASSERT_GE(Store->FMsgStoreError.size(), Suffix.size());
  EXPECT_EQ(Store->FMsgStoreError.substr(Store->FMsgStoreError.size() - Suffix.size()), Suffix);
  // Activating it only sets the flag.
  Store->SetIsActive(true);
  EXPECT_TRUE(Store->FIsActive);
  EXPECT_FALSE(Store->FNamedProps->Resolved());
  // A folder tree can still be built on such a store: it has a root without children, not a null
  // root.
  TMdoFolders Folders(Store);
  EXPECT_EQ(Folders.Root()->FirstChild(), nullptr);
  EXPECT_FALSE(Folders.Root()->FHasChildren);
}

TEST_F(TMdoStoreTest, ActivationFindsDefaultFoldersNamedPropertiesAndAStableGuid) {
  TMapiTestStore M("mdoactive");
  // A leading dot marks a Maildir subfolder and further dots separate levels, so ".Archive.2019"
  // is the folder 2019 inside Archive.
  for (const char* Dir : {".Sent Items", ".Drafts", ".Trash", ".Contacts", ".Archive", ".Archive.2019"})
    M.MakeFolder(Dir);
  WriteMapiTestProfile("MdoActive", {{M.Root().string(), "Mine", true}});
  GUID First;
  std::map<std::string, std::string> FirstIds;
  // The second pass logs on to the same tree again without freeing the singleton. Run 0 stores the
  // GUID and the entry ids, run 1 compares with them; in run 0 those comparisons hold trivially.
  for (int Run = 0; Run < 2; ++Run) {
    TMdoSession::Instance().Logon("MdoActive", Run > 0, true);
    TMdoStore* S = Store("Mine");
    ASSERT_TRUE(S);
    // Tags are unknown until activation resolves them, and asking too early raises instead of
    // giving a zero tag.
    EXPECT_THROW(S->FNamedProps->GetTag(NP_KEP_KEEP), EMdoNamedError);
    S->SetIsActive(true);
    ASSERT_TRUE(S->FNamedProps->Resolved());
    // MAPI keeps property ids from 0x8000 up for named properties. Which id is given is up to the
    // store, so only the lower bound is checked.
    EXPECT_GE(PROP_ID(S->FNamedProps->GetTag(NP_KEP_KEEP)), 0x8000u);
    EXPECT_EQ(PROP_TYPE(S->FNamedProps->GetTag(NP_KEP_KEEP)), PT_BOOLEAN);
    // GetTagA gives the tag with the 8-bit string type.
    EXPECT_EQ(PROP_TYPE(S->FNamedProps->GetTagA(NP_KEYWORDS)), PT_MV_STRING8);
    EXPECT_FALSE(S->FStoreGuid.IsNull());
    if (Run == 0) First = S->FStoreGuid;
    EXPECT_EQ(S->FStoreGuid, First) << "the store keeps its GUID";
    EXPECT_EQ(TMdoSession::Instance().FindStore(First), S);

    TMdoFolders Folders(S);
    auto All = Walk(Folders);
    const std::pair<const char*, TeMdoFolderType> Expected[] = {
        {"Inbox", mdoFolderInbox},       {"Sent Items", mdoFolderSentItems}, {"Drafts", mdoFolderDrafts},
        {"Trash", mdoFolderDeletedItems}, {"Contacts", mdoFolderContacts},   {"Archive", mdoFolderMail},
        {"Archive\\2019", mdoFolderMail}};
    for (const auto& [Path, Type] : Expected) {
      // Must come before All[Path]: operator[] would insert a null pointer for a missing path, and
      // the next line would dereference it.
      ASSERT_EQ(All.count(Path), 1u) << Path;
      EXPECT_EQ(All[Path]->FFolderType, Type) << Path;
      // Special means a type other than plain mail, so both Archive folders must answer false.
      EXPECT_EQ(All[Path]->FIsSpecialFolder, Type != mdoFolderMail) << Path;
      if (Run == 0) FirstIds[Path] = All[Path]->FEntryIdString;
      EXPECT_EQ(All[Path]->FEntryIdString, FirstIds[Path]) << Path;
    }
    EXPECT_EQ(Folders.Root()->FFolderType, mdoFolderMessageStore);
    EXPECT_EQ(U8(All["Archive\\2019"]->GetFolderPath(u"\\", true)), "Mine\\Archive\\2019");
    EXPECT_EQ(All["Archive\\2019"]->FParentEntryIdString, All["Archive"]->FEntryIdString);

    // The IPM subtree read by id comes back as the store's top.
    std::unique_ptr<TMdoFolder> Top(TMdoFolder::Read(S, S->FSubtreeEntryIdString, MdoReadFlag(mdoReadOnly)));
    EXPECT_EQ(Top->FFolderType, mdoFolderMessageStore);
    EXPECT_EQ(U8(Top->FName), "Mine");
    EXPECT_TRUE(Top->FParentEntryIdString.empty());
  }
  // A folder that no longer exists is not found (F01).
  TMdoStore* S = Store("Mine");
  std::string Gone = S->FInboxEntryIdString;
  // XOR with a non-zero value always changes the byte, so the id keeps its length and form but no
  // longer names the Inbox.
  Gone.back() = static_cast<char>(Gone.back() ^ 0x55);
  try {
    // Read hands over ownership; should it succeed against expectation, the folder is freed before
    // FAIL ends the test.
    delete TMdoFolder::Read(S, Gone, 0);
    FAIL();
  } catch (const EMdoNotFound& E) {
    EXPECT_EQ(E.FLocation, "F01");
  }
  // A new folder gets an entry id; its name again is a duplicate (F06) unless a unique name
  // is asked for.
  std::unique_ptr<TMdoFolder> Inbox(TMdoFolder::Read(S, S->FInboxEntryIdString, 0));
  const std::string NewId = Inbox->NewChild("New", false);
  EXPECT_FALSE(NewId.empty());
  try {
    Inbox->NewChild("New", false);
    FAIL();
  } catch (const EMdoDuplicateName& E) {
    EXPECT_EQ(E.FLocation, "F06");
  }
  const std::string SecondId = Inbox->NewChild("New", true);
  std::unique_ptr<TMdoFolder> Second(TMdoFolder::Read(S, SecondId, MdoReadFlag(mdoReadOnly)));
  // The name "New" is taken, so the unique name gets a number appended.
  EXPECT_EQ(U8(Second->FName), "New 1");
}

// A caller that opens every item, or decides from the files alone, asks for the file columns
// only: the same items with the same ids, times, sizes and read state (the file name's flag),
// nothing of the message (class, subject, dates, other flags), and no message file read for
// them, whatever the file holds.
TEST_F(TMdoStoreTest, SummariesOfTheFileColumnsReadNoMessage) {
  TMapiTestStore M("mdofilecolumns");
  struct Case { const char* Text; const char* Flags; const char* Why; };
  const Case Cases[] = {
      {"From: a@example.org\nSubject: Plain\n\nBody\n", "S", "a plain message, seen"},
      {"From: a@example.org\nTo: g:g:g:g:g:g:g:g:g:g:x@y;;;;;;;;;;\nSubject: Nested\n\nBody\n", "",
       "address groups nested past the bound"},
      {"\x01\x02 no mail at all\n", "", "a file that is no mail"},
      {"From: a@example.org\nSubject: Denied\n\nBody\n", "", "a file that cannot be read"},
  };
  // Builds the fault plan's key up to the Maildir flag suffix; callers append the flags. For
  // message 0 with "S" the key ends in ":2,S". Key and flags given to AddMessage must agree, or
  // the opens go uncounted.
  auto FileOf = [](int N) { return "File:" + TMapiTestStore::UniqueName(N) + ":2,"; };
  for (int N = 0; N < int(std::size(Cases)); ++N) {
    M.AddMessage("", TMapiTestStore::UniqueName(N), Cases[N].Text, Cases[N].Flags);
    // Never reached: the rule only counts the reads of the file.
    if (N != 3) TPlatMapiFaultPlan::Instance().Fail(FileOf(N) + Cases[N].Flags, "open", E_FAIL, 1000);
  }
  // This rule takes effect at the first open. It counts the open as well, so Reads covers all four
  // files.
  TPlatMapiFaultPlan::Instance().Fail(FileOf(3), "open", E_ACCESSDENIED);
  WriteMapiTestProfile("MdoFileColumns", {{M.Root().string(), "Files", true}});
  TMdoSession::Instance().Logon("MdoFileColumns", false, true);
  TMdoStore* S = Store("Files");
  S->SetIsActive(true);
  std::unique_ptr<TMdoFolder> Inbox(TMdoFolder::Read(S, S->FInboxEntryIdString, 0));
  auto Reads = [&] {
    int N = 0;
    for (int I = 0; I < int(std::size(Cases)); ++I)
      N += TPlatMapiFaultPlan::Instance().Uses(FileOf(I) + Cases[I].Flags, "open");
    return N;
  };
  // Rows hold copies because the reused summary object is filled anew by each call of Next. They
  // are initialised by position, so the order of the fields must match the push_back below.
  struct Row {
    std::string Id;
    double Modified;
    bool Synchronized, Columns;
    std::string Class, Subject;
    int64_t Size;
    bool HasReadState, Unread;
  };
  auto Read = [&](bool bFileOnly) {
    std::vector<Row> Rows;
    auto Summaries = Inbox->CreateSummaries();
    Summaries->FParamReuseSummary = true;
    Summaries->FParamFileColumnsOnly = bFileOnly;
    while (TMdoSummary* Summary = Summaries->Next())
      Rows.push_back({Summary->FEntryIdString, Summary->FModifyDateTime, Summary->FIsSynchronized,
                      Summary->FHasMessageColumns, Summary->FMessageClass, Summary->FSubject, Summary->FSize,
                      Summary->FHasReadState, Summary->FIsUnread});
    return Rows;
  };
  // Opens made during logon and activation are subtracted through this baseline.
  const int Before = Reads();
  const std::vector<Row> All = Read(false);
  EXPECT_EQ(Reads() - Before, int(std::size(Cases))) << "the whole set reads every message's header block";
  const std::vector<Row> Files = Read(true);
  // The difference is still four after the second pass, so that pass added no open.
  EXPECT_EQ(Reads() - Before, int(std::size(Cases))) << "the file columns read no message";
  ASSERT_EQ(All.size(), std::size(Cases));
  ASSERT_EQ(Files.size(), All.size());
  for (size_t I = 0; I < All.size(); ++I) {
    const char* Why = Cases[I].Why;
    EXPECT_TRUE(All[I].Columns) << Why;
    // The nested, non-mail and unreadable files must count as synchronized too: one bad file
    // neither ends the listing nor drops out of it.
    EXPECT_TRUE(All[I].Synchronized) << Why;
    EXPECT_EQ(Files[I].Id, All[I].Id) << Why;
    EXPECT_GT(Files[I].Modified, 0) << Why;
    EXPECT_EQ(Files[I].Modified, All[I].Modified) << Why;
    EXPECT_EQ(Files[I].Size, int64_t(std::string(Cases[I].Text).size())) << Why;
    EXPECT_EQ(All[I].Size, Files[I].Size) << Why;
    EXPECT_TRUE(All[I].HasReadState) << Why;
    EXPECT_TRUE(Files[I].HasReadState) << Why;
    // Only the first case carries the "S" (seen) flag, so it is read and the other three are
    // unread.
    EXPECT_EQ(Files[I].Unread, std::string(Cases[I].Flags) != "S") << Why;
    EXPECT_EQ(All[I].Unread, Files[I].Unread) << Why;
    EXPECT_FALSE(Files[I].Columns) << Why;
    EXPECT_FALSE(Files[I].Synchronized) << Why << ": the class is not known";
    EXPECT_EQ(Files[I].Class, "") << Why;
    EXPECT_EQ(Files[I].Subject, "") << Why;
  }
  EXPECT_EQ(All[0].Subject, "Plain");
  TPlatMapiFaultPlan::Instance().Clear();
}

TEST_F(TMdoStoreTest, SummariesComeInBatchesOf500AndFollowTheModifyTimeFilter) {
  TMapiTestStore M("mdosummaries");
  // 1001 is two full batches and one more, so the queries give 500, 500, 1 and then 0 rows. The
  // first ten messages are seen, which leaves 1001 - 10 = 991 unread.
  for (int N = 0; N < 1001; ++N)
    M.AddMessage("", TMapiTestStore::UniqueName(N), TMapiTestStore::Message("S" + std::to_string(N)), N < 10 ? "S" : "");
  WriteMapiTestProfile("MdoSummaries", {{M.Root().string(), "Sum", true}});
  TMdoSession::Instance().Logon("MdoSummaries", false, true);
  TMdoStore* S = Store("Sum");
  S->SetIsActive(true);
  std::unique_ptr<TMdoFolder> Inbox(TMdoFolder::Read(S, S->FInboxEntryIdString, 0));
  EXPECT_EQ(Inbox->FContentCount, 1001u);

  // A fifth query would fail: the fourth, empty one ends the walk.
  TPlatMapiFaultPlan::Instance().Fail("ContentsTable", "QueryRows", E_INVALIDARG, 5);
  auto Summaries = Inbox->CreateSummaries();
  Summaries->FParamReuseSummary = true;
  int Count = 0, Unread = 0;
  TMdoSummary* First = nullptr;
  std::set<std::string> Ids;
  while (TMdoSummary* Summary = Summaries->Next()) {
    if (!First) First = Summary;
    EXPECT_EQ(Summary, First) << "reuse hands out one object";
    EXPECT_TRUE(Summary->FIsSynchronized);
    EXPECT_EQ(Summary->FItemType, mdoItemMessage);
    EXPECT_STREQ(Summary->FMessageClass, "IPM.Note");
    EXPECT_EQ(Summary->FRemoteDownload, mdoRemoteDownloadNone);
    EXPECT_GT(Summary->FSendReceiveDateTime, 0);  // the submit time stands in
    Ids.insert(Summary->FEntryIdString);
    ++Count;
    Unread += Summary->FIsUnread;
  }
  EXPECT_EQ(Count, 1001);
  // As many different ids as items: no message is repeated where one batch meets the next.
  EXPECT_EQ(Ids.size(), 1001u);
  EXPECT_EQ(Unread, 991);
  // Asked while the fault rule still stands, so a walk that has ended must answer null without
  // another query.
  EXPECT_EQ(Summaries->Next(), nullptr);
  TPlatMapiFaultPlan::Instance().Clear();

  // Without reuse every summary is the caller's; the dump names the folder.
  auto Owned = Inbox->CreateSummaries();
  std::unique_ptr<TMdoSummary> One(Owned->Next());
  ASSERT_TRUE(One);
  std::unique_ptr<TMdoSummary> Two(Owned->Next());
  EXPECT_NE(One.get(), Two.get());
  EXPECT_STREQ(One->FSubject, "S0");
  One->WriteDebugInfo(One->GetDebugStream());
  EXPECT_NE(One->GetDebugStream().Text().find(u"FolderName    : Inbox"), std::u16string::npos);

  // A filter at the newest modification time returns the items changed at or after it.
  double Newest = 0;
  auto All = Inbox->CreateSummaries();
  All->FParamReuseSummary = true;
  while (TMdoSummary* Summary = All->Next()) Newest = std::max(Newest, Summary->FModifyDateTime);
  auto Since = Inbox->CreateSummaries();
  Since->FParamReuseSummary = true;
  Since->FParamFilterModifyTime = Newest;
  int Recent = 0;
  while (Since->Next()) ++Recent;
  // How many files share the newest time depends on how fast they were written, so only bounds are
  // checked: at least the newest item itself, but not the whole folder.
  EXPECT_GE(Recent, 1);
  EXPECT_LT(Recent, 1001);

  // A store that cannot list answers no summaries and raises nothing.
  TPlatMapiFaultPlan::Instance().Fail("ContentsTable", "QueryRows", MAPI_E_NO_SUPPORT, 1);
  auto None = Inbox->CreateSummaries();
  EXPECT_EQ(None->Next(), nullptr);
  TPlatMapiFaultPlan::Instance().Clear();
  // The same call with another code: lack of support counts as an empty list, a network error is
  // raised to the caller.
  TPlatMapiFaultPlan::Instance().Fail("ContentsTable", "QueryRows", MAPI_E_NETWORK_ERROR, 1);
  auto Broken = Inbox->CreateSummaries();
  try {
    Broken->Next();
    FAIL();
  } catch (const EMdoNamedError& E) {
    EXPECT_EQ(E.FLocation, "S04");
  }
}

TEST_F(TMdoStoreTest, FolderReadErrorsMapToTheirClasses) {
  TMapiTestStore M("mdofaults");
  M.MakeFolder(".Sent");
  WriteMapiTestProfile("MdoFaults", {{M.Root().string(), "Faults", true}});
  TMdoSession::Instance().Logon("MdoFaults", false, true);
  TMdoStore* S = Store("Faults");
  S->SetIsActive(true);
  struct Case {
    HRESULT Result;
    const char* Class;
    const char* Location;
  };
  const Case Cases[] = {
      {MAPI_E_NOT_FOUND, "EMdoNotFound", "F01"},        {MAPI_E_OBJECT_DELETED, "EMdoNotFound", "F01"},
      {E_ACCESSDENIED, "EMdoReadDenied", "F02"},        {MAPI_E_NOT_AVAILABLE, "EMdoNotAvailable", "F03"},
      {MAPI_E_NETWORK_ERROR, "EMdoNetworkError", "F20"}, {MAPI_E_FAILONEPROVIDER, "EMdoProviderFailure", "F21"},
      {E_FAIL, "EMdoNamedError", "F04"},
  };
  // Both not-found codes share F01, while E_FAIL has no class of its own and ends in the base
  // class with F04.
  for (const Case& C : Cases) {
    // Leaves the rule for the current code as the only one on OpenEntry.
    TPlatMapiFaultPlan::Instance().Clear();
    TPlatMapiFaultPlan::Instance().Fail("Store", "OpenEntry", C.Result);
    try {
      delete TMdoFolder::Read(S, S->FSentItemsEntryIdString, 0);
      // ADD_FAILURE lets the remaining codes run, where FAIL would leave the test.
      ADD_FAILURE() << C.Class;
    } catch (const EMdoNamedError& E) {
      EXPECT_STREQ(E.ClassName(), C.Class);
      EXPECT_EQ(E.FLocation, C.Location);
    }
  }
}

}  // namespace
