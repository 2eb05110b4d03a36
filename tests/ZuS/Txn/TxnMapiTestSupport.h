#pragma once
// Requests over Maildir stores logged on through the store session: a catalog made with the
// word-index tables, the provider's fault plan and log handler cleared, the message classes
// registered; the store session, fault plan, log handler and relative-date clock reset after.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Mdo/MdoGlobal.h"
#include "Mdo/MdoMessage.h"
#include "Mdo/MdoSession.h"
#include "Mdo/MdoStore.h"
#include "Platform/Mapi/PlatMaildirStore.h"
#include "Platform/Mapi/PlatMapiFaultPlan.h"
#include "Zu/ZuRelativeDate.h"
#include "ZuW/ZuWGlobal.h"
#include "tests/ZuS/App/AppTestSupport.h"

class TTxnMapiTest : public TAppCatalogTest {
 protected:
  void SetUp() override {
    InitializeZuW();  // the word-index tables are made with the catalog
    TAppCatalogTest::SetUp();
    TPlatMapiFaultPlan::Instance().Clear();
    PlatMapiSetLogHandler([](const std::string&) {});
    InitializeMdo();
  }
  void TearDown() override {
    TMdoSession::FreeSingleton();
    TPlatMapiFaultPlan::Instance().Clear();
    PlatMapiSetLogHandler(nullptr);
    SetZuClock(nullptr);
    TAppCatalogTest::TearDown();
  }
};

// The rows of a store folder's contents table (bHierarchy: its hierarchy table) with the
// columns Cols; no rows when the folder does not open.
inline SRowSet StoreFolderRows(TMdoStore* Store, const std::string& FolderEntryId,
                               SPropTagArray Cols, bool bHierarchy = false) {
  SRowSet Rows;
  IID Iid = IID_IMAPIFolder;
  ULONG Type = 0;
  LPUNKNOWN Object;
  EXPECT_EQ(Store->FMapiMsgStore->OpenEntry(FolderEntryId, &Iid, 0, Type, Object), S_OK);
  auto Folder = std::dynamic_pointer_cast<IMAPIFolder>(Object);
  if (!Folder) return Rows;
  std::shared_ptr<IMAPITable> Table;
  EXPECT_EQ(bHierarchy ? Folder->GetHierarchyTable(0, Table) : Folder->GetContentsTable(0, Table), S_OK);
  EXPECT_EQ(HrQueryAllRows(Table.get(), &Cols, nullptr, nullptr, 0, Rows), S_OK);
  return Rows;
}
