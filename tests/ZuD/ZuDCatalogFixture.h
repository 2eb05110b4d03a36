/*
 * Extends the client catalog fixture: SetUp adds the configuration, an identity, a store finder
 * and a mirror folder, and the helpers then file messages and read back where they landed.
 * FileMessage writes summary, addresses, detail and shortcuts in one Run body; FoldersOf reads
 * those shortcuts, and CorrespOf picks the correspondent folder among them. Store id 1, entry id
 * "inbox" and checksum 77 tie the folder row, the store finder and the filed summaries together,
 * so they have to change together.
 */
#pragma once
// A catalog through the client's main session whose messages are filed by their addresses as
// synchronisation files them: received from a sender to the user's own address, in store 1's
// Inbox mirror.
#include <gtest/gtest.h>

#include <set>

#include "Mdo/MdoAddress.h"
#include "Zu/ZuCatalogId.h"
#include "Zu/ZuConfiguration.h"
#include "ZuC/CltFolder.h"
#include "ZuS/App/AppFolder.h"
#include "ZuS/App/AppMessage.h"
#include "ZuS/App/AppMessageAddress.h"
#include "ZuS/App/AppShortcut.h"
#include "ZuS/Srv/SrvCatalogConfig.h"
#include "ZuS/Srv/TxnData.h"
#include "tests/ZuC/CltTestSupport.h"

// A message store of the given id whose folder ids are compared as bytes.
class TZuDTestStore : public IAppEntryIdStore {
 public:
  explicit TZuDTestStore(uint32_t Id) : FId(Id) {}
  uint32_t StoreId() const override { return FId; }
  // The constant equals the EntryIdCrc SetUp stores for the Inbox. As it is the same for all ids,
  // only CompareEntryIds tells two entries apart.
  int32_t CalcEntryIdCrc(const std::string&) const override { return 77; }
  bool CompareEntryIds(const std::string& A, const std::string& B) const override { return A == B; }

 private:
  uint32_t FId;
};

class ZuDCatalogFixture : public TCltCatalogTest {
 protected:
  void SetUp() override {
    TCltCatalogTest::SetUp();
    if (!Configuration) InitializeZuConfiguration();
    if (!TSrvCatalogConfig::Instance()) new TSrvCatalogConfig(FFolder.string());
    AddIdentity("me@home.org");
    // Only id 1 has a store, other ids give null. The finder is static state, so TearDown takes it
    // away again.
    TAppMessage::SetStoreFinder([](uint32_t Id) -> std::shared_ptr<const IAppEntryIdStore> {
      return Id == 1 ? std::make_shared<TZuDTestStore>(1) : nullptr;
    });
    TDbDataFolder F;
    F.ParentFolderId = zuOutlookRootFolder;
    F.FolderType = zuSyncUserFolder;
    F.FolderName = u"Inbox";
    F.StoreId = 1;
    F.EntryId = "inbox";
    F.EntryIdCrc = 77;
    Run([&](TDbTables& T, TSrvSession*) {
      TAppFolder::LockRootFolder(T);
      TAppFolder::Add(T, F, appDuplicatesAllowed, {});
    });
    // Add fills in the id through the captured F, so it can be read only after Run.
    FInbox = F.FolderId;
  }
  void TearDown() override {
    TAppMessage::SetStoreFinder(nullptr);
    TCltCatalogTest::TearDown();
    if (Configuration) FinalizeZuConfiguration();
  }

  // Files a received message from the sender to the user, as synchronisation does.
  int32_t FileMessage(const std::string& From) {
    int32_t Id = 0;
    Run([&](TDbTables& T, TSrvSession*) {
      TAppFolder::LockRootFolder(T);
      TDbDataSummary S;
      S.HasVData = true;
      S.ItemType = mdoItemMessage;
      S.Direction = S.RawDirection = mdoDirectionReceive;
      S.ReceiveDateTime = S.SendDateTime = S.CreateDateTime = UTCNow() - 1;
      S.Subject = u"Quarterly figures";
      S.StoreId = 1;
      // Gives "m1", "m2" and so on, so that two messages of one test never share an entry id.
      S.EntryId = "m" + std::to_string(++FEntryCount);
      S.FolderEntryId = "inbox";
      T.Summary->Add(S, dbSummaryPrimaryKey);
      T.Summary->CheckResult();
      // The detail row and the shortcuts need the id, so when Add left it at 0 it is taken from
      // the insert.
      if (S.MessageId == 0) S.MessageId = T.Summary->GetLastInsertRowId();
      TMdoAddresses Addresses;
      Addresses.Add(std::make_unique<TMdoAddress>(mdoFromAddress, mdoItemAddress, "SMTP", From, u"", SBinary()));
      Addresses.Add(std::make_unique<TMdoAddress>(mdoToAddress, mdoItemAddress, "SMTP", "me@home.org", u"", SBinary()));
      TDbDataDetail D;
      D.MessageId = S.MessageId;
      D.HasVData = true;
      TAppShortcutList List;
      // Gets the summary, the detail and the list before the detail is inserted and the summary
      // updated, so whatever it sets in them still reaches the tables.
      TAppMessageAddress::ResolveAddresses(T, S, D, Addresses, List);
      List.Add(FInbox);
      T.Detail->Add(D, dbDetailPrimaryKey);
      T.Detail->CheckResult();
      TAppMessage::UpdateSummaryNoEvent(T, S, dbSummaryPrimaryKey);
      List.UpdateDatabase(T, S, nullptr);
      Id = S.MessageId;
    });
    return Id;
  }
  std::set<int32_t> FoldersOf(int32_t MessageId) {
    std::set<int32_t> Out;
    Run([&](TDbTables& T, TSrvSession*) {
      TDbDataShortcut R;
      TAppShortcut::BuildMessageKey(R, 0, MessageId, 0);
      TSQLiteTable Cursor;
      // With folder 0 the key sorts before the message's own shortcuts, so the read lands on the
      // first of them. The loop ends at the end of the table or at another message's row.
      T.Shortcut->Read2(R, dbShortcutMessageKey, dbReadGreater, dbNoLock, dbReadSqlFirst, Cursor);
      while (!T.Shortcut->CheckResultEofNotFound() && R.MessageId == MessageId) {
        Out.insert(R.FolderId);
        T.Shortcut->Read2(R, dbShortcutMessageKey, dbReadNext, dbNoLock, dbReadSqlNext, Cursor);
      }
    });
    return Out;
  }
  // The correspondent folder (type 45) that shows the message, 0 when none.
  int32_t CorrespOf(int32_t MessageId) {
    // The set is ordered, so of several correspondent folders the lowest id wins.
    for (int32_t F : FoldersOf(MessageId))
      if (ReadFolder(F).FolderType == zuCorrespFolder) return F;
    return 0;
  }
  // Fills in just the shortcut id and the direction; the folder part of the id stays 0.
  static void SummaryOf(TTxnDataSummary& S, int32_t MessageId) {
    S.ShortcutCid = BuildCid(zuShortcutCid, 0, {0, MessageId, 0});
    S.Direction = mdoDirectionReceive;
  }
  TCltFolder* Cached(int32_t Id) {
    TCltFolders::Instance().Load(ReadSession);
    return TCltFolders::Instance().HashFindFolder(Id, 0);
  }

  int32_t FInbox = 0;
  int FEntryCount = 0;
};

