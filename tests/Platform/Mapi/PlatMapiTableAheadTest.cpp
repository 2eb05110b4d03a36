// A contents table read in batches prepares the next batch while the caller reads: whatever the
// caller does between batches (another batch size, other columns, a rewind), every batch holds
// exactly what a table read in one go holds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/Mapi/PlatMaildirStore.h"
#include "Platform/Mapi/PlatMapi.h"
#include "Platform/Mapi/PlatMapiFaultPlan.h"
#include "Platform/Mapi/PlatMapiValue.h"
#include "tests/Platform/Mapi/MapiTestStore.h"

namespace {

class TPlatMapiTableAheadTest : public testing::Test {
 protected:
  void SetUp() override {
    TPlatMapiFaultPlan::Instance().Clear();
    PlatMapiSetParseThreads(4);
    PlatMapiSetLogHandler([](const std::string&) {});
    MAPIINIT_0 Init{0, MAPI_MULTITHREAD_NOTIFICATIONS};
    ASSERT_EQ(MAPIInitialize(&Init), S_OK);
  }
  void TearDown() override {
    MAPIUninitialize();
    PlatMapiSetLogHandler(nullptr);
  }
};

// One row as text: every column's value, or its error.
std::string RowText(const SRow& Row) {
  std::string Out;
  for (const SPropValue& V : Row.lpProps) {
    Out += "|";
    switch (PROP_TYPE(V.ulPropTag)) {
      case PT_ERROR: Out += "error"; break;
      case PT_STRING8: Out += V.lpszA(); break;
      case PT_UNICODE: Out += TPlatMapiValue::ToUtf8(V.lpszW); break;
      case PT_BINARY: Out += std::to_string(V.bin.size()) + " bytes"; break;
      case PT_LONG: Out += std::to_string(V.l); break;
      default: Out += "type " + std::to_string(PROP_TYPE(V.ulPropTag)); break;
    }
  }
  return Out;
}

TEST_F(TPlatMapiTableAheadTest, BatchesHoldWhatOneReadHoldsWhateverChangesBetweenThem) {
  TMapiTestStore Tree("ahead");
  for (int i = 0; i < 40; ++i)
    Tree.AddMessage("", TMapiTestStore::UniqueName(i),
                    TMapiTestStore::Message("Subject " + std::to_string(i), "Sender " + std::to_string(i) +
                                                                                " <s" + std::to_string(i) + "@example.org>"));
  WriteMapiTestProfile("Ahead", {{Tree.Root().string(), "Ahead", true}});
  std::shared_ptr<IMAPISession> Session;
  ASSERT_EQ(MAPILogonEx(0, "Ahead", "", MAPI_EXTENDED | MAPI_NEW_SESSION, Session), S_OK);
  std::shared_ptr<IMAPITable> Stores;
  ASSERT_EQ(Session->GetMsgStoresTable(0, Stores), S_OK);
  SRowSet StoreRows;
  SPropTagArray StoreCols{PR_ENTRYID};
  ASSERT_EQ(HrQueryAllRows(Stores.get(), &StoreCols, nullptr, nullptr, 0, StoreRows), S_OK);
  ASSERT_EQ(StoreRows.cRows(), 1u);
  std::shared_ptr<IMsgStore> Store;
  ASSERT_EQ(Session->OpenMsgStore(StoreRows.aRow[0].lpProps[0].bin, nullptr, MAPI_BEST_ACCESS, Store), S_OK);
  SBinary InboxId;
  std::string Class;
  ASSERT_EQ(Store->GetReceiveFolder("", 0, InboxId, Class), S_OK);
  auto Contents = [&] {
    ULONG Type = 0;
    LPUNKNOWN Object;
    EXPECT_EQ(Store->OpenEntry(InboxId, nullptr, 0, Type, Object), S_OK);
    std::shared_ptr<IMAPITable> Table;
    EXPECT_EQ(std::dynamic_pointer_cast<IMAPIFolder>(Object)->GetContentsTable(0, Table), S_OK);
    return Table;
  };
  const SPropTagArray Narrow{PR_ENTRYID, PR_SUBJECT_A};
  const SPropTagArray Wide{PR_ENTRYID, PR_SUBJECT_A, PR_SENDER_NAME_A, PR_SENDER_EMAIL_ADDRESS_A};
  auto Whole = [&](const SPropTagArray& Cols) {
    SRowSet Rows;
    EXPECT_EQ(HrQueryAllRows(Contents().get(), &Cols, nullptr, nullptr, 0, Rows), S_OK);
    std::vector<std::string> Out;
    for (const SRow& R : Rows.aRow) Out.push_back(RowText(R));
    return Out;
  };
  const std::vector<std::string> NarrowRows = Whole(Narrow), WideRows = Whole(Wide);
  ASSERT_EQ(NarrowRows.size(), 40u);
  ASSERT_NE(WideRows[0].find("Sender 0"), std::string::npos) << WideRows[0];

  // Batches of 7 with the narrow columns, then the wide ones from row 14 on (the rows prepared
  // ahead for the narrow columns lack the sender), then batches of 5 after a rewind.
  std::shared_ptr<IMAPITable> Table = Contents();
  ASSERT_EQ(Table->SetColumns(Narrow, 0), S_OK);
  std::vector<std::string> Seen;
  auto Read = [&](int32_t Count) {
    SRowSet Rows;
    EXPECT_EQ(Table->QueryRows(Count, 0, Rows), S_OK);
    for (const SRow& R : Rows.aRow) Seen.push_back(RowText(R));
    return Rows.cRows();
  };
  Read(7);
  Read(7);
  ASSERT_EQ(Table->SetColumns(Wide, 0), S_OK);
  while (Read(7) > 0) {
  }
  ASSERT_EQ(Seen.size(), 40u);
  for (size_t i = 0; i < Seen.size(); ++i)
    EXPECT_EQ(Seen[i], i < 14 ? NarrowRows[i] : WideRows[i]) << "row " << i;

  Seen.clear();
  ASSERT_EQ(Table->SeekRowBeginning(), S_OK);
  while (Read(5) > 0) {
  }
  EXPECT_EQ(Seen, WideRows) << "after a rewind";
}

}  // namespace
