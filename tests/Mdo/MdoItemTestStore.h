/*
 * Shared base for tests that read items from a real Maildir tree. A test builds its tree, calls
 * Logon to get an active store, and uses Ids to turn subjects into entry ids that it can open.
 * WriteSideProp depends on the profile name that Logon remembers, so it comes after the logon.
 */
#pragma once
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <map>
#include <string>

#include "Mdo/MdoBody.h"
#include "Mdo/MdoGlobal.h"
#include "Mdo/MdoMessage.h"
#include "Mdo/MdoSession.h"
#include "Mdo/MdoStore.h"
#include "Platform/Mapi/PlatMaildirStore.h"
#include "Platform/Mapi/PlatMapiFaultPlan.h"
#include "Platform/Mapi/PlatMapiProfile.h"
#include "Platform/Mapi/PlatMapiValue.h"
#include "ZuW/ZuWGlobal.h"
#include "tests/Platform/Mapi/MapiTestStore.h"

// A fixture for reading items: a Maildir tree in the test's folder, a profile on it, a logged-on
// session with the store active, and the entry ids of a folder's messages by subject.
class TMdoItemTest : public testing::Test {
 protected:
  void SetUp() override {
    TPlatMapiFaultPlan::Instance().Clear();
    PlatMapiSetLogHandler([](const std::string&) {});
    InitializeZuW();
    InitializeMdo();
  }
  void TearDown() override {
    TMdoSession::FreeSingleton();
    // The converter is static, so one set by a test would otherwise remain for the next.
    TMdoBody::SetIndexConverter(nullptr);
    TPlatMapiFaultPlan::Instance().Clear();
    PlatMapiSetLogHandler(nullptr);
  }

  TMdoStore* Logon(const TMapiTestStore& Tree, const std::string& Profile) {
    WriteMapiTestProfile(Profile, {{Tree.Root().string(), Profile, true}});
    FProfile = Profile;
    TMdoSession& S = TMdoSession::Instance();
    S.Logon(Profile, false, true);
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and cannot be
    // used in a function that returns one.
    EXPECT_EQ(S.GetStoreCount(), 1);
    TMdoStore* Store = S.GetStore(0);
    Store->SetIsActive(true);
    EXPECT_TRUE(Store->FIsAvailable);
    return Store;
  }

  // Subject -> entry id of the messages of a folder (by its entry id).
  static std::map<std::string, std::string> Ids(TMdoStore* Store, const std::string& FolderId) {
    std::map<std::string, std::string> Out;
    IID Iid = IID_IMAPIFolder;
    ULONG Type = 0;
    LPUNKNOWN Object;
    EXPECT_EQ(Store->FMapiMsgStore->OpenEntry(FolderId, &Iid, 0, Type, Object), S_OK);
    auto Folder = std::dynamic_pointer_cast<IMAPIFolder>(Object);
    // A failed open also ends here, since casting a null pointer gives null; the caller gets an
    // empty map.
    if (!Folder) return Out;
    std::shared_ptr<IMAPITable> Table;
    EXPECT_EQ(Folder->GetContentsTable(0, Table), S_OK);
    SPropTagArray Cols{PR_ENTRYID, PR_SUBJECT_A};
    SRowSet Rows;
    EXPECT_EQ(HrQueryAllRows(Table.get(), &Cols, nullptr, nullptr, 0, Rows), S_OK);
    // Messages without a subject are filed under the empty string. Of several with the same
    // subject the last row wins, so the map can be smaller than the folder.
    for (const auto& R : Rows.aRow)
      Out[PROP_TYPE(R.lpProps[1].ulPropTag) == PT_ERROR ? std::string() : R.lpProps[1].lpszA()] = R.lpProps[0].bin;
    return Out;
  }

  // Writes a property of a message (by unique name) into the store's side database, as the
  // program's writes keep them.
  void WriteSideProp(const std::string& Unique, ULONG Tag, const std::string& Value) {
    std::filesystem::path Folder = TPlatMapiProfile::ProfilesFolder() + "/" + FProfile;
    for (const auto& E : std::filesystem::directory_iterator(Folder)) {
      // The row goes into each .sqlite file of the profile's folder.
      if (E.path().extension() != ".sqlite") continue;
      sqlite3* Db = nullptr;
      ASSERT_EQ(sqlite3_open(E.path().c_str(), &Db), SQLITE_OK);
      sqlite3_stmt* St = nullptr;
      ASSERT_EQ(sqlite3_prepare_v2(Db, "INSERT OR REPLACE INTO MessageProps(UniqueName, PropTag, Value) VALUES(?1, ?2, ?3)",
                                   -1, &St, nullptr),
                SQLITE_OK);
      sqlite3_bind_text(St, 1, Unique.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(St, 2, Tag);
      // Bound with its explicit length, so a value may contain 00 bytes; the unique name above
      // ends at its first one.
      sqlite3_bind_text(St, 3, Value.data(), static_cast<int>(Value.size()), SQLITE_TRANSIENT);
      EXPECT_EQ(sqlite3_step(St), SQLITE_DONE);
      // The statement must go first: sqlite3_close refuses to close a connection that still has
      // one.
      sqlite3_finalize(St);
      sqlite3_close(Db);
    }
  }

  // A null stream gives empty text, and a failed read gives what was read before it.
  static std::string ReadAll(IStream* Stream) {
    std::string Out;
    if (!Stream) return Out;
    char Buffer[4096];
    for (;;) {
      ULONG Done = 0;
      if (Stream->Read(Buffer, sizeof Buffer, Done) != S_OK || Done == 0) break;
      Out.append(Buffer, Done);
    }
    return Out;
  }
  static std::string U8(const std::u16string& S) { return TPlatMapiValue::ToUtf8(S); }

  std::string FProfile;
};
