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

  // The summary cuts at a whole character: a subject of 20,001 pairs (40,002 code units) keeps
  // 16,383 whole pairs, never a lone first half; a sender address of euro signs keeps whole
  // UTF-8 sequences; the folder-id list keeps whole ids.
  std::u16string Pairs;
  for (int i = 0; i < 20001; ++i) Pairs += u"\U0001F4E7";
  std::string Euros = "a";
  for (int i = 0; i < 25000; ++i) Euros += "\xE2\x82\xAC";
  TDbDataSummary Summary;
  Summary.Subject = Pairs;
  Summary.FlagText = std::u16string(40000, u's');
  Summary.FromAddress = Euros;
  Summary.CombinedFolderIds = std::string(70000, '\x01');
  Summaries.Add(Summary, dbSummaryPrimaryKey);
  ASSERT_EQ(Summaries.FRawResult, 0);
  TDbDataSummary Read;
  Read.MessageId = Summary.MessageId;
  TSQLiteTable Cursor;
  Summaries.Read2(Read, dbSummaryPrimaryKey, dbReadEqual, dbNoLock, dbReadSqlFirst, Cursor);
  ASSERT_EQ(Summaries.FRawResult, 0);
  EXPECT_EQ(Read.Subject.size(), 32766u) << "the pair the room would split goes whole";
  EXPECT_TRUE(Read.Subject == Pairs.substr(0, 32766));
  EXPECT_EQ(Read.FlagText, std::u16string(32767, u's')) << "a text of single units fills the room";
  EXPECT_EQ(Read.FromAddress.size(), 65533u) << "the euro sign the room would split goes whole";
  EXPECT_EQ(Read.FromAddress, Euros.substr(0, 65533));
  EXPECT_EQ(Read.CombinedFolderIds.size(), 65532u) << "16,383 whole folder ids";
}

// The SQL form reads its scrambled texts back eight bytes at a time and then byte by byte:
// texts of every length around those steps, with units whose high and low bytes differ (a
// swapped or unscrambled byte shows), come back as they were written.
TEST(TBtrCatalogTable, ScrambledTextsOfEveryLengthReadBackAsWritten) {
  TTableTestCatalog Catalog("scrambled");
  ASSERT_TRUE(TBtrTableSummary::CreateTable(&Catalog.Session(), "KSMv620.dat", false));
  TBtrTableSummary Summaries;
  Catalog.OpenTable(Summaries, dbTableIdSummary);
  for (size_t Length = 0; Length <= 19; ++Length) {
    TDbDataSummary Summary;
    for (size_t i = 0; i < Length; ++i) {
      Summary.Subject += static_cast<char16_t>(0x4E01 + 0x0101 * i);  // CJK and beyond
      Summary.FromAddress += static_cast<char>('a' + i);
      Summary.EntryId += static_cast<char>(0xF0 + i % 16);  // raw bytes, never scrambled
    }
    Summary.FromAddress += Length % 2 ? "\xC3\xA9" : "";  // a two-byte sequence as the tail
    Summaries.Add(Summary, dbSummaryPrimaryKey);
    ASSERT_EQ(Summaries.FRawResult, 0) << Length;
    TDbDataSummary Read;
    Read.MessageId = Summary.MessageId;
    TSQLiteTable Cursor;
    Summaries.Read2(Read, dbSummaryPrimaryKey, dbReadEqual, dbNoLock, dbReadSqlPK, Cursor);
    ASSERT_EQ(Summaries.FRawResult, 0) << Length;
    EXPECT_TRUE(Read.Subject == Summary.Subject) << "a wide text of " << Length << " units";
    EXPECT_EQ(Read.FromAddress, Summary.FromAddress) << "a narrow text, " << Length;
    EXPECT_EQ(Read.EntryId, Summary.EntryId) << Length;
  }
}
