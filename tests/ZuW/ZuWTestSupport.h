#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ZuS/Db/BtrDatabase.h"
#include "ZuS/Db/BtrSession.h"
#include "ZuS/Db/DbBaseClasses.h"
#include "ZuS/Startup/DbStartup.h"
#include "ZuW/AppIndexEngine.h"

using TBytes = std::vector<uint8_t>;

// What a posting stream says: per document, per field, the word's positions. Decoded as the
// posting reader does: a later chunk's positions for a field replace the earlier ones; an
// empty chunk of a field other than the body removes the field.
using TPostings = std::map<uint32_t, std::map<int, std::vector<uint32_t>>>;
TPostings DecodePostings(const TBytes& Stream);

// Hex text of bytes, "10 00 05", for failure messages and expectations.
std::string HexBytes(const TBytes& Bytes);

// A new catalog made by the catalog start-up with the word index registered (InitializeZuW):
// Catalog.db in a fresh folder with every table and the default folders, opened as
// CatalogSqlDb, one session, and the session's tables in a bundle.
class TZuWCatalog {
 public:
  TZuWCatalog();
  ~TZuWCatalog();
  TZuWCatalog(const TZuWCatalog&) = delete;
  TZuWCatalog& operator=(const TZuWCatalog&) = delete;

  const std::filesystem::path& Folder() const { return FFolder; }
  TBtrSession& Session() { return *FSession; }
  TDbTables& Tables() { return FTables; }

 private:
  std::filesystem::path FFolder;
  std::unique_ptr<TBtrDatabase> FDatabase;
  std::unique_ptr<TBtrSession> FSession;
  std::unique_ptr<TDbStartupDbSession> FStartupSession;
  TDbTables FTables;
};

// Every test of the binary starts in SQL mode, with no catalog open and full logging off, and
// leaves no catalog and no configuration behind.
class TZuWTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
};

// A test with a new catalog of its own, closed before the test's end.
class TZuWCatalogTest : public TZuWTest {
 protected:
  void SetUp() override {
    TZuWTest::SetUp();
    Catalog = std::make_unique<TZuWCatalog>();
  }
  void TearDown() override {
    Catalog.reset();
    TZuWTest::TearDown();
  }
  TDbTables& Tables() { return Catalog->Tables(); }

  std::unique_ptr<TZuWCatalog> Catalog;
};

// The texts of the items a fake item reader serves, by message id: Fill gives the item its text,
// a checksum of it (any stable one does: the indexer only compares it) and the store name
// "Mailbox"; an item without a text is not found.
struct TFakeItemBodies {
  TeAppIndexItemResult Fill(const TDbDataSummary& Summary, TrAppIndexItem& Item) const {
    auto It = FBodies.find(Summary.MessageId);
    if (It == FBodies.end()) return appIndexItemNotFound;
    Item.IndexStream = It->second;
    Item.IndexCrc = static_cast<int32_t>(std::hash<std::u16string>()(It->second));
    Item.StoreName = "Mailbox";
    return appIndexItemRead;
  }
  std::map<int32_t, std::u16string> FBodies;
};
