#include "ZuS/Tables/BtrCatalogTable.h"

#include <gtest/gtest.h>

#include <string>

#include "Lum/LumException.h"
#include "ZuS/Db/SQLiteTable.h"
#include "ZuS/Tables/BtrTableAddress.h"
#include "ZuS/Tables/BtrTableSummary.h"
#include "tests/ZuS/Tables/TableTestSupport.h"

// A field's length is a 16-bit word. Most tables refuse a longer text; the summary table, whose
// texts come straight from the mail, cuts it. Neither may wrap the length and damage the row.
TEST(TBtrCatalogTable, ATextTooLongForAFieldIsRefusedOrCutNeverWrapped) {
  TTableTestCatalog Catalog("too-long");
  ASSERT_TRUE(TBtrTableAddress::CreateTable(&Catalog.Session(), "KAD.dat", false));
  ASSERT_TRUE(TBtrTableSummary::CreateTable(&Catalog.Session(), "KSMv620.dat", false));
  TBtrTableAddress Addresses;
  Catalog.OpenTable(Addresses, dbTableIdAddress);
  TBtrTableSummary Summaries;
  Catalog.OpenTable(Summaries, dbTableIdSummary);

  TDbDataAddress Address;
  Address.NameSpace = "SMTP";
  Address.Mailbox = std::string(70000, 'm');
  try {
    Addresses.Add(Address, dbAddressPrimaryKey);
    ADD_FAILURE() << "a mailbox of 70,000 bytes was stored";
  } catch (const ELumException& E) {
    EXPECT_EQ(std::string(E.what()),
              "A text of 70000 bytes is too long for the \"KAD.dat\" table.");
  }
  EXPECT_EQ(CatalogSqlDb->GetTableValue("SELECT COUNT(*) FROM \"KAD.dat\""), 0);

  TDbDataSummary Summary;
  Summary.Subject = std::u16string(40000, u's');
  Summaries.Add(Summary, dbSummaryPrimaryKey);
  ASSERT_EQ(Summaries.FRawResult, 0);
  TDbDataSummary Read;
  Read.MessageId = Summary.MessageId;
  TSQLiteTable Cursor;
  Summaries.Read2(Read, dbSummaryPrimaryKey, dbReadEqual, dbNoLock, dbReadSqlFirst, Cursor);
  ASSERT_EQ(Summaries.FRawResult, 0);
  EXPECT_EQ(Read.Subject, std::u16string(32767, u's')) << "cut to whole code units";
}
