#include "ZuC/CltCatalogParts.h"

#include <gtest/gtest.h>

#include "ZuC/CltManager.h"
#include "ZuC/CltMapiEvents.h"
#include "tests/ZuC/CltCatalogFixture.h"

namespace {

// The catalog and the start-up driving the real store event queue and its thread.
class CltCatalogPartsTest : public TCltCatalogFixture {
 protected:
  void SetUp() override {
    TCltCatalogFixture::SetUp();
    CltRegisterCatalogParts();
  }
  void TearDown() override {
    CltUnregisterCatalogParts();
    if (TCltMapiEvents::Exists()) {
      TCltMapiEvents::Instance().Terminate();
      TCltMapiEvents::FreeSingleton();
    }
    TCltManager::ResetRegistrations();
    TCltCatalogFixture::TearDown();
  }
};

}  // namespace

TEST_F(CltCatalogPartsTest, TheEventThreadRunsWithTheCatalogAndEndsAtShutDown) {
  TCltManager::Instance().StartMapiEventThread();
  ASSERT_TRUE(TCltMapiEvents::Exists());
  ASSERT_NE(TCltMapiEvents::Instance().MapiEventThread(), nullptr);

  FCatalog->Open(C_ScratchCatalogName, cltOpenExistingCatalog);
  ASSERT_EQ(FCatalog->OpenState(), zuCatalogOpen);
  EXPECT_EQ(TCltMapiEvents::Instance().Session(), EventSession)
      << "the event requests run on the catalog's event session";

  FCatalog->Close(cltCloseCatalog);
  EXPECT_EQ(FCatalog->OpenState(), zuCatalogClosed);
  EXPECT_FALSE(TCltMapiEvents::Instance().GetAreEventsBusy());
  EXPECT_TRUE(OpenFilesIn(FFolder).empty());

  // The shut-down's step ends the thread and frees the queue.
  TCltManager::SetClosedPause([] {});
  TCltManager::Instance().Terminate_FormDestroy();
  TCltManager::FreeSingleton();
  FCatalog.release();  // the shut-down freed the catalog object
  EXPECT_EQ(Catalog, nullptr);
  EXPECT_FALSE(TCltMapiEvents::Exists());
}
