// A catalog store taken from an opened message store of the profile.
#include <gtest/gtest.h>

#include <string>

#include "Mdo/MdoSession.h"
#include "Mdo/MdoStore.h"
#include "Platform/Mapi/PlatMaildirStore.h"
#include "Platform/Mapi/PlatMapiValue.h"
#include "ZuS/Srv/SrvCatalogConfig.h"
#include "tests/Platform/Mapi/MapiTestStore.h"
#include "tests/Support/KfTestEnv.h"

namespace {

// Freeing the session after each test lets the next one log on to a profile of its own.
class TSrvStoreConfigTest : public testing::Test {
 protected:
  void SetUp() override { PlatMapiSetLogHandler([](const std::string&) {}); }
  void TearDown() override {
    TMdoSession::FreeSingleton();
    PlatMapiSetLogHandler(nullptr);
  }
};

TEST_F(TSrvStoreConfigTest, AStoreTakenFromTheProfileIsFoundAgainAfterASave) {
  TMapiTestStore Home("srv-store-home"), Work("srv-store-work");
  // Home is listed first and is the default, so the store under test, Work, is at index 1. A
  // mix-up with the default store would show in the name and in both lookups.
  WriteMapiTestProfile("SrvStores", {{Home.Root().string(), "Home", true}, {Work.Root().string(), "Work", false}});
  TMdoSession::Instance().Logon("SrvStores", false, true);
  ASSERT_EQ(TMdoSession::Instance().GetStoreCount(), 2);
  TMdoStore& Second = *TMdoSession::Instance().GetStore(1);
  Second.SetIsActive(true);  // an active store has read its GUID

  const std::string Folder = KfTestEnv::MakeTempDir("srv-store-catalog").string();
  {
    auto Config = TSrvCatalogConfig::CreateCopy(Folder);
    TSrvStoreConfig* Store = Config->CreateStore(0);
    Store->FStoreState = srvStoreEnabled;
    // The folder and the enabled state are set before SetFromMdoStore, so the checks after it
    // prove that the call replaces the store's identity and keeps the user's settings.
    Store->AddSpamFolder("\x10");
    Store->SetFromMdoStore(Second);
    EXPECT_EQ(Store->FName, Second.FName);
    EXPECT_EQ(Store->FStoreType, Second.FStoreType);
    EXPECT_EQ(Store->FEntryId, Second.FEntryIdString);
    EXPECT_TRUE(Store->IsFolderSpam("\x10")) << "the folder lists stay";
    EXPECT_EQ(Store->FStoreState, srvStoreEnabled);
    Config->Save();
  }
  // A second configuration object on the same folder has to get its values from what Save wrote,
  // not from memory shared with Config.
  auto Loaded = TSrvCatalogConfig::CreateCopy(Folder);
  Loaded->Load();
  ASSERT_EQ(Loaded->GetStoreCount(), 1);
  const TSrvStoreConfig& Read = *Loaded->GetStore(0);
  EXPECT_EQ(Read.FName, u"Work");
  // Opening the catalog again finds the profile's store by the entry id, and the items it
  // filed by the GUID they carry.
  EXPECT_EQ(TMdoSession::Instance().FindStore(Read.FEntryId), &Second);
  // The catalog keeps its GUID in a type of its own, so the parts are copied one by one into the
  // type that FindStore takes.
  GUID Guid;
  Guid.Data1 = Read.FGuid.D1;
  Guid.Data2 = Read.FGuid.D2;
  Guid.Data3 = Read.FGuid.D3;
  Guid.Data4 = Read.FGuid.D4;
  // An all-zero GUID would mean that the identity was lost on the way through the file.
  EXPECT_NE(Read.FGuid, TLumGuid{});
  EXPECT_EQ(TMdoSession::Instance().FindStore(Guid), &Second);
}

}  // namespace
