/*
 * Drives TMdoSecurityAdmin::GetSettings against in-memory MAPI fakes and compares its result
 * fields with what the fakes were told to answer. A read walks down one chain: the fake store
 * opens the parent folder, its hierarchy table gives the settings folder, that folder's contents
 * table gives a message id, and the message gives the properties. The fakes share one
 * TFakeExchange by reference, which holds the planned answers and failures as well as a record of
 * the restrictions and entry ids asked for. The fixture plugs the fake store into a logged-on
 * session and takes it out again before the session is freed.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>

#include "Mdo/CltOutlookConfig.h"
#include "Mdo/MdoGlobal.h"
#include "Mdo/MdoNamedProps.h"
#include "Mdo/MdoSession.h"
#include "Platform/Mapi/PlatMaildirStore.h"
#include "Platform/Mapi/PlatMapiFaultPlan.h"
#include "Platform/Mapi/PlatMapiValue.h"
#include "Platform/PlatRegistry.h"
#include "tests/Platform/Mapi/MapiTestStore.h"

// The security settings live in folders of Exchange stores, which the Maildir provider never
// has: the tests stand one of the profile's stores in for an Exchange store and answer its
// folders, tables and the settings message from fakes.

namespace {

constexpr char C_PolicyKey[] = "Software\\Policies\\Microsoft\\Security";
// The "MSG-" prefix is how TFakeStore::OpenEntry tells messages from folders, so a new message id
// has to start with it.
const std::string C_ParentId = "PARENT", C_FolderId = "SETTINGS", C_UserMsgId = "MSG-USER", C_AllMsgId = "MSG-ALL";

// What the fakes answer and what they were asked.
struct TFakeExchange {
  std::set<std::string> Fail;  // calls that fail with E_FAIL: "OpenParent", "Hierarchy", ...
  // The hierarchy fake returns these names whatever restriction it is given, so two entries stand
  // for a search that finds two folders.
  std::vector<std::string> FolderNames = {"Outlook Security Settings"};
  bool UserMessage = false, AllUsersMessage = false;
  std::map<std::string, SPropValue> MessageProps;  // by property name; PR_SUBJECT_A as "Subject"
  bool RowWithoutEntryId = false;
  // Counted down at each contents read while not negative. With 1, the first read succeeds and
  // leaves 0, the second returns E_FAIL and leaves -1, which switches the countdown off.
  int FailContentsAfter = -1;  // the contents table's reads that succeed before the rest fail
  std::vector<SRestriction> HierarchyAsked, ContentsAsked;
  std::vector<std::string> Opened;
};

HRESULT FailIf(const TFakeExchange& X, const char* Call) { return X.Fail.count(Call) ? E_FAIL : S_OK; }

// The rows are worked out when Restrict is called, not when the table is made, so a table that is
// never restricted stays empty. SetColumns and SortTable leave the rows as they are, so the answer
// function must list them newest first itself.
class TFakeTable : public IMAPITable {
 public:
  using TAnswer = std::function<std::vector<SRow>(const SRestriction*)>;
  TFakeTable(TFakeExchange& X, const char* Call, std::vector<SRestriction>& Asked, TAnswer Answer)
      : FX(X), FCall(Call), FAsked(Asked), FAnswer(std::move(Answer)) {}
  HRESULT SetColumns(const SPropTagArray&, ULONG) override { return S_OK; }
  HRESULT Restrict(const SRestriction* R, ULONG) override {
    FRows = FAnswer(R);
    if (R) FAsked.push_back(*R);
    FPos = 0;
    return S_OK;
  }
  HRESULT SortTable(const SSortOrderSet& Sort, ULONG) override {
    // The ASSERT macros return without a value and do not compile in a method that returns
    // HRESULT, so an EXPECT plus the empty check keeps aSort[0] from being read out of range.
    EXPECT_EQ(Sort.aSort.size(), 1u);
    if (!Sort.aSort.empty()) {
      EXPECT_EQ(Sort.aSort[0].ulPropTag, PR_LAST_MODIFICATION_TIME);
      EXPECT_EQ(Sort.aSort[0].ulOrder, TABLE_SORT_DESCEND) << "the newest settings message first";
    }
    return S_OK;
  }
  HRESULT QueryRows(int32_t, ULONG, SRowSet& Rows) override {
    Rows.aRow.clear();
    if (HRESULT Hr = FailIf(FX, FCall)) return Hr;
    if (std::string(FCall) == "ContentsRows" && FX.FailContentsAfter >= 0 && FX.FailContentsAfter-- == 0) return E_FAIL;
    // The asked row count is ignored: the first call hands over what is left, and a second call
    // without a rewind gives success with no rows.
    for (; FPos < FRows.size(); ++FPos) Rows.aRow.push_back(FRows[FPos]);
    return S_OK;
  }
  HRESULT GetRowCount(ULONG, ULONG& Count) override {
    Count = static_cast<ULONG>(FRows.size());
    return S_OK;
  }
  HRESULT SeekRowBeginning() override {
    FPos = 0;
    return S_OK;
  }

 private:
  TFakeExchange& FX;
  const char* FCall;
  std::vector<SRestriction>& FAsked;
  TAnswer FAnswer;
  std::vector<SRow> FRows;
  size_t FPos = 0;
};

// The positions are fixed, name at 0 and entry id at 1, whatever columns were set.
// GetContentsTable relies on index 1 when it replaces the entry id with an error.
SRow Row(const std::string& Name, const std::string& EntryId) {
  SRow R;
  R.lpProps = {SPropValue::Text(PR_DISPLAY_NAME_A, Name), SPropValue::Binary(PR_ENTRYID, EntryId)};
  return R;
}

class TFakeMessage : public IMessage {
 public:
  explicit TFakeMessage(TFakeExchange& X) : FX(X) {}
  HRESULT GetProps(const SPropTagArray& Tags, ULONG, std::vector<SPropValue>& Values) override {
    if (HRESULT Hr = FailIf(FX, "MessageProps")) return Hr;
    Values.clear();
    for (ULONG Tag : Tags) {
      std::string Name = Tag == PR_SUBJECT_A ? "Subject" : FNames[PROP_ID(Tag)];
      auto It = FX.MessageProps.find(Name);
      // The type counts as well as the name. AddLevel1 held as text but asked for as PT_LONG is
      // answered with MAPI_E_NOT_FOUND, so a reader that does not set the right type gets no
      // value.
      if (It == FX.MessageProps.end() || PROP_TYPE(Tag) != PROP_TYPE(It->second.ulPropTag)) {
        Values.push_back(SPropValue::Error(Tag, MAPI_E_NOT_FOUND));
      } else {
        SPropValue V = It->second;
        V.ulPropTag = Tag;
        Values.push_back(V);
      }
    }
    // This is a success code that carries a warning, returned even when every value was found, so
    // the caller has to look at the type of each value and not at the result alone.
    return MAPI_W_ERRORS_RETURNED;
  }
  // Static because the folder fills it in GetIDsFromNames while the message reads it in GetProps,
  // and the two objects do not know each other. It also lets a test turn an asked tag back into a
  // name.
  static inline std::map<ULONG, std::string> FNames;  // named-property id -> name

 private:
  TFakeExchange& FX;
};

class TFakeFolder : public IMAPIFolder {
 public:
  explicit TFakeFolder(TFakeExchange& X) : FX(X) {}
  HRESULT GetProps(const SPropTagArray&, ULONG, std::vector<SPropValue>&) override { return MAPI_E_NO_SUPPORT; }
  HRESULT GetHierarchyTable(ULONG, std::shared_ptr<IMAPITable>& Table) override {
    if (HRESULT Hr = FailIf(FX, "Hierarchy")) return Hr;
    // The lambda reaches FX through this folder, so the folder must still exist when the table is
    // restricted.
    Table = std::make_shared<TFakeTable>(FX, "HierarchyRows", FX.HierarchyAsked, [this](const SRestriction*) {
      std::vector<SRow> Rows;
      for (const auto& N : FX.FolderNames) Rows.push_back(Row(N, C_FolderId));
      return Rows;
    });
    return S_OK;
  }
  HRESULT GetIDsFromNames(const std::vector<MAPINAMEID>& Names, ULONG Flags, SPropTagArray& Tags) override {
    if (HRESULT Hr = FailIf(FX, "Names")) return Hr;
    EXPECT_EQ(Flags, MAPI_CREATE);
    Tags.clear();
    for (size_t I = 0; I < Names.size(); ++I) {
      EXPECT_EQ(Names[I].lpguid, C_PsPublicStrings);
      EXPECT_EQ(Names[I].ulKind, MNID_STRING);
      // Named properties have ids from 0x8000 up. The id here follows the position in the list:
      // the third name, I = 2, gets 0x8102.
      const ULONG Id = 0x8100 + static_cast<ULONG>(I);
      TFakeMessage::FNames[Id] = TPlatMapiValue::ToUtf8(Names[I].lpwstrName);
      // As in MAPI, the tag comes back without a type, and the caller must add the one it expects
      // before GetProps.
      Tags.push_back(PROP_TAG(PT_UNSPECIFIED, Id));
    }
    return S_OK;
  }
  HRESULT GetContentsTable(ULONG, std::shared_ptr<IMAPITable>& Table) override {
    if (HRESULT Hr = FailIf(FX, "Contents")) return Hr;
    Table = std::make_shared<TFakeTable>(FX, "ContentsRows", FX.ContentsAsked, [this](const SRestriction* R) {
      std::vector<SRow> Rows;
      // The kind of restriction alone tells the two searches apart: a subrestriction is the search
      // by recipient, while anything else, null included, counts as the one for all users.
      const bool ForUser = R && R->rt == RES_SUBRESTRICTION;
      if (ForUser ? FX.UserMessage : FX.AllUsersMessage) {
        Rows.push_back(Row("settings", ForUser ? C_UserMsgId : C_AllMsgId));
        if (FX.RowWithoutEntryId) Rows.back().lpProps[1] = SPropValue::Error(PR_ENTRYID, MAPI_E_NOT_FOUND);
        Rows.push_back(Row("older settings", "MSG-OLDER"));
      }
      return Rows;
    });
    return S_OK;
  }

 private:
  TFakeExchange& FX;
};

class TFakeStore : public IMsgStore {
 public:
  explicit TFakeStore(TFakeExchange& X) : FX(X) {}
  HRESULT GetProps(const SPropTagArray&, ULONG, std::vector<SPropValue>&) override { return MAPI_E_NO_SUPPORT; }
  // The id is recorded before a failure is decided, so refused opens are listed too. An unknown
  // id, such as "NOT-THIS-ONE" in a test below, counts as a folder for the planned failures and
  // then gives MAPI_E_NOT_FOUND.
  HRESULT OpenEntry(const SBinary& EntryId, const IID* Interface, ULONG, ULONG& Type, LPUNKNOWN& Object) override {
    const std::string Id = EntryId;
    FX.Opened.push_back(Id);
    const bool IsMessage = Id.rfind("MSG-", 0) == 0;
    if (HRESULT Hr = FailIf(FX, Id == C_ParentId ? "OpenParent" : IsMessage ? "OpenMessage" : "OpenFolder"))
      return Hr;
    if (Id != C_ParentId && Id != C_FolderId && !IsMessage) return MAPI_E_NOT_FOUND;
    EXPECT_EQ(*Interface, IsMessage ? IID_IMessage : IID_IMAPIFolder);
    Type = IsMessage ? MAPI_MESSAGE : MAPI_FOLDER;
    if (IsMessage) {
      Object = std::make_shared<TFakeMessage>(FX);
    } else {
      Object = std::make_shared<TFakeFolder>(FX);
    }
    return S_OK;
  }
  HRESULT GetReceiveFolder(const std::string&, ULONG, SBinary&, std::string&) override { return MAPI_E_NO_SUPPORT; }

 private:
  TFakeExchange& FX;
};

class TMdoSecurityAdminTest : public testing::Test {
 protected:
  void SetUp() override {
    TPlatMapiFaultPlan::Instance().Clear();
    PlatMapiSetLogHandler([](const std::string&) {});
    WriteMapiTestProfile("Security", {{FTree.Root().string(), "Mailbox", true}}, "Ann Example", "ann@example.org");
    FSession = &TMdoSession::Instance();
    FSession->Logon("Security", false, true);
    ASSERT_EQ(FSession->GetStoreCount(), 1);
    FStore = FSession->GetStore(0);
    FSavedStore = FStore->FMapiMsgStore;
    FStore->FMapiMsgStore = std::make_shared<TFakeStore>(FX);
    FStore->FStoreType = mdoExchangePublicFolders;
    FStore->FPublicFoldersEntryIdString = C_ParentId;
    FSession->FExchangePublicFolders = FStore;
    FSession->FIdentitySearchKey = "SMTP:ANN@EXAMPLE.ORG";
  }
  void TearDown() override {
    // TearDown also runs after a failed ASSERT in SetUp, when FStore may still be null. The real
    // store goes back before the session is freed, so that the session does not close down with
    // the fake in it.
    if (FStore) FStore->FMapiMsgStore = FSavedStore;
    TMdoSession::FreeSingleton();
    TCltOutlookConfig::SetExchangeSecurityQuery(nullptr);
    PlatMapiSetLogHandler(nullptr);
  }
  // TearDown does not remove the value, so a test must set or delete it before it reads.
  static void SetPolicy(uint32_t Value) {
    TPlatRegistry::WriteValue(prrCurrentUser, C_PolicyKey, "CheckAdminSettings", TPlatRegValue::Integer(Value));
  }
  TMdoSecurityAdmin Read() {
    TMdoSecurityAdmin A;
    A.GetSettings(*FSession, FSession->FIdentitySearchKey);
    return A;
  }

  TMapiTestStore FTree{"security"};
  TFakeExchange FX;
  TMdoSession* FSession = nullptr;
  TMdoStore* FStore = nullptr;
  std::shared_ptr<IMsgStore> FSavedStore;
};

TEST_F(TMdoSecurityAdminTest, ThePolicyChoosesWhetherAndWhichFolderIsRead) {
  struct TCase {
    std::optional<uint32_t> Policy;
    bool Used;
    const char* Folder;  // nullptr: no folder is looked for
  };
  // The 3 shows that a value beyond the two known ones counts as off, and that nonzero alone does
  // not mean on.
  const TCase Cases[] = {
      {std::nullopt, false, nullptr},
      {0, false, nullptr},
      {3, false, nullptr},
      {1, true, "Outlook Security Settings"},
      {2, true, "Outlook 10 Security Settings"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Policy ? std::to_string(*C.Policy) : "no policy");
    TPlatRegistry::DeleteValue(prrCurrentUser, C_PolicyKey, "CheckAdminSettings");
    if (C.Policy) SetPolicy(*C.Policy);
    FX.HierarchyAsked.clear();
    FX.FolderNames = {"Outlook Security Settings", "Outlook 10 Security Settings"};
    TMdoSecurityAdmin A = Read();
    // This follows the policy even when the folder is not found, as in the last two cases here.
    EXPECT_EQ(A.FUseExchangeSettings, C.Used);
    ASSERT_EQ(FX.HierarchyAsked.size(), C.Folder ? 1u : 0u);
    if (!C.Folder) {
      EXPECT_EQ(A.FSecurityAdminResult, mdoSecurityAdminNotFound);
      continue;
    }
    const SRestriction& R = FX.HierarchyAsked[0];
    EXPECT_EQ(R.rt, RES_CONTENT);
    EXPECT_EQ(R.ulFuzzyLevel, FL_FULLSTRING | FL_IGNORECASE) << "the whole name, case ignored";
    EXPECT_EQ(R.lpProp.ulPropTag, PR_DISPLAY_NAME_A);
    EXPECT_EQ(R.lpProp.lpszA(), C.Folder);
    // Both names came back from the fake: a name that is not unique is not trusted.
    EXPECT_EQ(A.FSecurityAdminResult, mdoSecurityAdminNotFound);
  }
}

TEST_F(TMdoSecurityAdminTest, TheNewestMessageForTheUserElseForAllUsersGivesTheLists) {
  SetPolicy(1);
  // No settings message at all: success with nothing changed.
  TMdoSecurityAdmin None = Read();
  EXPECT_EQ(None.FSecurityAdminResult, mdoSecurityAdminSuccess);
  EXPECT_TRUE(None.FUseExchangeSettings);
  EXPECT_EQ(None.FAddLevel1 + None.FRemoveLevel1 + None.FAddLevel2 + None.FRemoveLevel2, "");
  ASSERT_EQ(FX.ContentsAsked.size(), 2u) << "the user's messages, then those for all users";
  const SRestriction& ForUser = FX.ContentsAsked[0];
  EXPECT_EQ(ForUser.rt, RES_SUBRESTRICTION);
  EXPECT_EQ(ForUser.ulPropTag, PR_MESSAGE_RECIPIENTS);
  ASSERT_EQ(ForUser.lpRes.size(), 1u);
  EXPECT_EQ(ForUser.lpRes[0].rt, RES_PROPERTY);
  EXPECT_EQ(ForUser.lpRes[0].lpProp.ulPropTag, PR_SEARCH_KEY);
  EXPECT_EQ(ForUser.lpRes[0].lpProp.bin, "SMTP:ANN@EXAMPLE.ORG");
  const SRestriction& ForAll = FX.ContentsAsked[1];
  EXPECT_EQ(ForAll.rt, RES_PROPERTY);
  EXPECT_EQ(TFakeMessage::FNames[PROP_ID(ForAll.lpProp.ulPropTag)], "AllUsers");
  EXPECT_EQ(PROP_TYPE(ForAll.lpProp.ulPropTag), PT_LONG);
  EXPECT_EQ(ForAll.lpProp.l, 0);

  // A message for all users; properties it lacks leave their fields alone.
  FX.AllUsersMessage = true;
  // PR_SUBJECT_A and PR_HASATTACH merely lend their types, text and boolean; the map key says
  // which property is meant, and the fake message puts the asked tag in place of the stored one.
  FX.MessageProps = {{"Subject", SPropValue::Text(PR_SUBJECT_A, "Company policy")},
                     {"AddLevel1", SPropValue::Text(PR_SUBJECT_A, "zip;rar")},
                     {"RemoveLevel2", SPropValue::Text(PR_SUBJECT_A, "doc")},
                     {"ShowAllAttach", SPropValue::Bool(PR_HASATTACH, true)},
                     {"AllowUserAttachSetting", SPropValue::Bool(PR_HASATTACH, true)}};
  FX.Opened.clear();
  TMdoSecurityAdmin All = Read();
  EXPECT_EQ(All.FSecurityAdminResult, mdoSecurityAdminSuccess);
  EXPECT_EQ(FX.Opened.back(), C_AllMsgId) << "the first (newest) row";
  EXPECT_EQ(All.FMessageSubject, "Company policy");
  EXPECT_EQ(All.FAddLevel1, "zip;rar");
  EXPECT_EQ(All.FRemoveLevel1, "");
  EXPECT_EQ(All.FAddLevel2, "");
  EXPECT_EQ(All.FRemoveLevel2, "doc");
  // The field names differ from the property names: ShowAllAttach ends up here and
  // AllowUserAttachSetting in FUserCanLowerToLevel2, while the OLE field stays false because no
  // property was given for it.
  EXPECT_TRUE(All.FAllowAccessToLevel1);
  EXPECT_FALSE(All.FAllowInplaceOleActivation);
  EXPECT_TRUE(All.FUserCanLowerToLevel2);

  // A message for the user wins over the one for all users.
  FX.UserMessage = true;
  FX.Opened.clear();
  FX.ContentsAsked.clear();
  Read();
  EXPECT_EQ(FX.Opened.back(), C_UserMsgId);
  // AllUsersMessage is still set, so a single search shows that the second is skipped once the
  // user's own message is found.
  EXPECT_EQ(FX.ContentsAsked.size(), 1u);

  // The offline Exchange mailbox is asked before the public folders, in its favorites folder.
  FStore->FStoreType = mdoExchangeMailbox;
  FStore->FIsOffline = true;
  FStore->FFavoritesEntryIdString = C_ParentId;
  // The same store object serves both roles, so the two fields get different ids and the first id
  // opened tells which field was read.
  FStore->FPublicFoldersEntryIdString = "NOT-THIS-ONE";
  FSession->FExchangeMailbox = FStore;
  FX.Opened.clear();
  EXPECT_EQ(Read().FSecurityAdminResult, mdoSecurityAdminSuccess);
  EXPECT_EQ(FX.Opened.front(), C_ParentId);
  // Online it is not: the public folders' root is the place.
  FStore->FIsOffline = false;
  FX.Opened.clear();
  // The fake does not know this id and the open fails with MAPI_E_NOT_FOUND; a parent that cannot
  // be opened is an error, not mdoSecurityAdminNotFound.
  EXPECT_EQ(Read().FSecurityAdminResult, mdoSecurityAdminError);
  EXPECT_EQ(FX.Opened.front(), "NOT-THIS-ONE");
  // Without either Exchange store there is nothing to read, whatever the policy.
  FSession->FExchangeMailbox = nullptr;
  FSession->FExchangePublicFolders = nullptr;
  FX.Opened.clear();
  TMdoSecurityAdmin Nowhere = Read();
  EXPECT_EQ(Nowhere.FSecurityAdminResult, mdoSecurityAdminNotFound);
  // The policy is still 1 here, so this flag needs a store as well as a policy.
  EXPECT_FALSE(Nowhere.FUseExchangeSettings);
  EXPECT_TRUE(FX.Opened.empty());
}

TEST_F(TMdoSecurityAdminTest, EveryFailureIsKeptAsItsMessageAndNothingIsRaised) {
  SetPolicy(2);
  // Upper case shows that the folder name is matched without regard to case: policy 2 looks for
  // "Outlook 10 Security Settings".
  FX.FolderNames = {"OUTLOOK 10 SECURITY SETTINGS"};
  FX.UserMessage = true;
  struct TCase {
    const char* Call;
    const char* Text;
    const char* Location;
  };
  // The cases follow the order of the chain, so reaching a later location shows that the steps
  // before it went through.
  const TCase Cases[] = {
      {"OpenParent", "Cannot read security settings parent folder", "-E07"},
      {"Hierarchy", "Cannot read security settings parent hierarchy", "-E08"},
      {"HierarchyRows", "Attach Security Hierarchy table.QueryRows failed", "-E09"},
      {"OpenFolder", "Attach Security Folder read failed", "-E10"},
      {"Names", "Cannot resolve Attach Security Folder named properties", "-E11"},
      {"Contents", "Cannot read Attach Security Folder contents", "-E12"},
      {"ContentsRows", "Cannot QueryAllRows on Attach Security Folder contents", "-E13"},
      {"NoEntryId", "No entryid", "-E15"},
      {"OpenMessage", "Cannot read Attach Security message", "-E16"},
      {"MessageProps", "Cannot read Attach Security message props", "-E17"},
  };
  for (const auto& [Call, Text, Location] : Cases) {
    SCOPED_TRACE(Call);
    FX.Fail = {Call};
    // "NoEntryId" matches no name that the fakes pass to FailIf; that case works through this
    // flag, which is off again for the others.
    FX.RowWithoutEntryId = std::string(Call) == "NoEntryId";
    TMdoSecurityAdmin A;
    EXPECT_NO_THROW(A.GetSettings(*FSession, FSession->FIdentitySearchKey));
    EXPECT_EQ(A.FSecurityAdminResult, mdoSecurityAdminError);
    EXPECT_TRUE(A.FUseExchangeSettings);
    // The first line of the message ends at CR LF; without one, find gives npos and the whole text
    // is compared.
    EXPECT_EQ(A.FErrorMessage.substr(0, A.FErrorMessage.find("\r\n")), Text);
    EXPECT_NE(A.FErrorMessage.find(Location), std::string::npos) << A.FErrorMessage;
  }
  // The query for all users fails on its own: E14.
  FX.UserMessage = false;
  FX.Fail = {};
  TMdoSecurityAdmin A;
  // With no user message, the first contents read succeeds with no rows and leads to the second
  // search, whose read fails. With UserMessage still set, that second search would not be made.
  FX.FailContentsAfter = 1;
  A.GetSettings(*FSession, FSession->FIdentitySearchKey);
  EXPECT_EQ(A.FSecurityAdminResult, mdoSecurityAdminError);
  EXPECT_NE(A.FErrorMessage.find("-E14"), std::string::npos) << A.FErrorMessage;
}

TEST_F(TMdoSecurityAdminTest, TheOutlookConfigurationReportsTheSettingsAndWhoseTheyAre) {
  SetPolicy(1);
  FX.UserMessage = true;
  FX.MessageProps = {{"Subject", SPropValue::Text(PR_SUBJECT_A, "Security for Ann")},
                     {"AddLevel1", SPropValue::Text(PR_SUBJECT_A, "zip")}};
  InitializeMdo();
  TCltExchangeSecurity S = MdoExchangeSecurity();
  EXPECT_EQ(S.Outcome, TCltExchangeSecurity::cltSecurityFound);
  EXPECT_TRUE(S.InUse);
  EXPECT_EQ(S.Subject, "Security for Ann");
  EXPECT_EQ(S.Level1Add, "zip");
  EXPECT_EQ(TPlatMapiValue::ToUtf8(S.UserName), "Ann Example") << "the identity's name";
  // Equal results from two calls mean that the session keeps the object it made at the first.
  EXPECT_EQ(FSession->GetSecurityAdmin(), FSession->GetSecurityAdmin()) << "read once";

  // A failed read is reported as such, not as settings that were not there.
  FSession->FSecurityAdmin.reset();
  FX.Fail = {"Contents"};
  EXPECT_EQ(MdoExchangeSecurity().Outcome, TCltExchangeSecurity::cltSecurityReadError);
}

}  // namespace
