#pragma once
// A catalog opened through the program's router (with its default folder tree, caches and
// events) for the tests of the catalog rules and of the requests that apply them. Header only:
// the request tests (tests/ZuS/Txn) use it as well.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Lum/LumMainThread.h"
#include "Lum/LumUtils.h"
#include "Zu/ZuCatalogId.h"
#include "Zu/ZuConfiguration.h"
#include "ZuS/App/AppFolder.h"
#include "ZuS/App/AppMessage.h"
#include "ZuS/App/AppShortcut.h"
#include "ZuS/Db/SQLiteTable.h"
#include "ZuS/Srv/SrvCatalogConfig.h"
#include "ZuS/Srv/SrvCatalogState.h"
#include "ZuS/Srv/SrvSession.h"
#include "ZuS/Srv/Txn.h"
#include "ZuS/Srv/ZuRouter.h"
#include "tests/Support/KfTestEnv.h"

// A request whose body is a function of the session's bundle.
class TTxnAppProbe : public TTxn {
 public:
  using TfBody = std::function<void(TDbTables& Tables, TSrvSession* Session)>;
  TTxnAppProbe(bool bTxnProcessing, TfBody Body) : FBody(std::move(Body)) {
    FTxnProcessing = bTxnProcessing;
  }
  void ProcessServer(TSrvSession* Session) override {
    TDbTables Tables;
    Session->UseCoreTables(Tables);
    FBody(Tables, Session);
  }
  std::string ClassName() const override { return "TTxnAppProbe"; }

 private:
  TfBody FBody;
};

// One delivered event: its kind and the folder (folder events) or the shortcut's folder and
// message (shortcut events).
struct TSeenEvent {
  TeZuEvent Event = zuEventNone;
  int32_t FolderId = 0;
  int32_t MessageId = 0;
  std::u16string FolderName;
  friend bool operator==(const TSeenEvent&, const TSeenEvent&) = default;
};

class TAppCatalogTest : public testing::Test {
 protected:
  void SetUp() override {
    SqlMigratedTable = true;
    ActiveBtrieveDLL = false;
    bSqlTxnIsManaged = false;
    if (CatalogSqlDb) CloseCatalogSqlDb();
    SetUTCNowFunc(nullptr);
    TLumMainThread::Initialize();
    // Main-thread work asked for on a worker (events delivered to the windows) fails the test;
    // the handler stays for the tests after this one.
    TLumMainThread::SetWrongThreadHandler([](const std::string& sWhat) { ADD_FAILURE() << sWhat; });
    InitializeZuSSrv();
    FFolder = KfTestEnv::MakeTempDir("app");
    Router->OpenCatalog(FFolder.string());
    FSession = Router->Connect("ClientMain", nullptr, true);
    FHandlers.push_back(Router->RegisterFolderEventHandler([this](TZuEvent& E) { Record(E); }));
    FHandlers.push_back(Router->RegisterMessageEventHandler([this](TZuEvent& E) { Record(E); }));
  }
  void TearDown() override {
    for (auto* Handle : FHandlers) Router->UnregisterEventHandler(Handle);
    FHandlers.clear();
    Router->Disconnect(FSession);
    Router->CloseCatalog();
    FinalizeZuSSrv();
    TLumMainThread::Finalize();
    if (CatalogSqlDb) CloseCatalogSqlDb();
    TSrvCatalogConfig::FreeSingleton();
    TSrvCatalogState::FreeSingleton();
    SetUTCNowFunc(nullptr);
  }

  // Runs the body as a request in one transaction; the events it queued are delivered.
  void Run(const TTxnAppProbe::TfBody& Body) {
    TTxnAppProbe Txn(true, Body);
    Txn.Process(FSession, zuImmediateEvents);
  }
  // Runs a request on the main session.
  void Process(TTxn& Txn) { Txn.Process(FSession, zuImmediateEvents); }

  TDbDataFolder ReadFolder(int32_t iFolderId) {
    TDbDataFolder F;
    F.FolderId = iFolderId;
    Run([&](TDbTables& T, TSrvSession*) { TAppFolder::ReadPK(T, F, dbNoLock, appException); });
    return F;
  }
  bool FolderExists(int32_t iFolderId) {
    bool bFound = false;
    Run([&](TDbTables& T, TSrvSession*) {
      TDbDataFolder F;
      F.FolderId = iFolderId;
      bFound = TAppFolder::ReadPK(T, F, dbNoLock, appNoException);
    });
    return bFound;
  }
  bool MessageExists(int32_t iMessageId) {
    bool bFound = false;
    Run([&](TDbTables& T, TSrvSession*) {
      TDbDataSummary S;
      S.MessageId = iMessageId;
      bFound = TAppMessage::ReadSummaryPK(T, S, dbNoLock, appNoException);
    });
    return bFound;
  }
  // Lists the SMTP address as the user's own: a new identity of the catalog configuration.
  void AddIdentity(const std::string& sAddress) {
    TSrvCatalogConfigLock Lock;
    TSrvIdentityConfig* I = Lock.Config()->CreateIdentity(0);
    auto A = std::make_unique<TSrvAddressConfig>();
    A->FAddress = sAddress;
    A->FNameSpace = "SMTP";
    A->FAddressOrigin = mdoUserSmtpAddress;
    A->FAddressState = srvAddressEnabled;
    I->AddAddress(std::move(A));
  }
  // Adds a folder of the type (its ModifyDateTime stamped, as the folder-add request does).
  int32_t AddFolder(int32_t iParent, TeZuFolderType eType, const std::u16string& Name,
                    bool bStamped = true) {
    TDbDataFolder F;
    F.ParentFolderId = iParent;
    F.FolderType = eType;
    F.FolderName = Name;
    if (teZuNameFolders.Contains(eType)) F.LastName = Name;
    if (bStamped) F.ModifyDateTime = UTCNow();
    Run([&](TDbTables& T, TSrvSession*) {
      TAppFolder::LockRootFolder(T);
      TAppFolder::Add(T, F, appNoDuplicateSiblings, TteZuFolderType{eType});
    });
    return F.FolderId;
  }
  // A message summary stored in the catalog.
  TDbDataSummary AddMessage(TDbTables& T, double ReceiveDateTime, const std::u16string& Subject,
                            bool bUnread = false) {
    TDbDataSummary S;
    S.HasVData = true;
    S.ItemType = mdoItemMessage;
    S.Direction = mdoDirectionReceive;
    S.MailClass = zuMailClassCorresp;
    S.IsUnread = bUnread;
    S.ReceiveDateTime = ReceiveDateTime;
    S.CreateDateTime = ReceiveDateTime;
    S.Subject = Subject;
    T.Summary->Add(S, dbSummaryPrimaryKey);
    T.Summary->CheckResult();
    if (S.MessageId == 0) S.MessageId = T.Summary->GetLastInsertRowId();
    return S;
  }
  // The rows of the folder's shortcuts (message id, sort key) in folder-key order.
  std::vector<TDbDataShortcut> Shortcuts(int32_t iFolderId) {
    std::vector<TDbDataShortcut> Rows;
    Run([&](TDbTables& T, TSrvSession*) {
      TDbDataShortcut Row;
      Row.FolderId = iFolderId;
      TSQLiteTable Cursor;
      T.Shortcut->Read2(Row, dbShortcutFolderKey, dbReadGreater, dbNoLock, dbReadSqlFirst, Cursor);
      while (!T.Shortcut->CheckResultEofNotFound() && Row.FolderId == iFolderId) {
        Rows.push_back(Row);
        T.Shortcut->Read2(Row, dbShortcutFolderKey, dbReadNext, dbNoLock, dbReadSqlNext, Cursor);
      }
    });
    return Rows;
  }

  void Record(TZuEvent& E) {
    if (E.Event == zuEventBeginUpdate || E.Event == zuEventEndUpdate) return;
    TSeenEvent Seen;
    Seen.Event = E.Event;
    if (auto* F = dynamic_cast<TZuFolderEvent*>(&E); F && F->Data) {
      Seen.FolderId = F->Data->FolderId;
      Seen.FolderName = F->Data->FolderName;
    }
    if (auto* S = dynamic_cast<TZuShortcutEvent*>(&E)) {
      Seen.FolderId = S->Data.ShortcutCid.FolderId;
      Seen.MessageId = S->Data.ShortcutCid.MessageId;
    }
    FEvents.push_back(Seen);
  }
  // The kinds of the events delivered since the last call (and forgets them).
  std::vector<TeZuEvent> TakeEventKinds() {
    std::vector<TeZuEvent> Kinds;
    for (const TSeenEvent& E : FEvents) Kinds.push_back(E.Event);
    FEvents.clear();
    return Kinds;
  }

  std::filesystem::path FFolder;
  TZuSession* FSession = nullptr;
  std::vector<TZuEventRegistration*> FHandlers;
  std::vector<TSeenEvent> FEvents;
};
