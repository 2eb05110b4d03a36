// The full conversation list of the conversation view and its list file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "ZuC/CltConversationList.h"
#include "ZuC/CltGlobal.h"
#include "tests/ZuC/CltSummaryTreeSupport.h"

namespace {

class TCltConversationListTest : public TCltSummaryTreeFixture {
 protected:
  void SetUp() override {
    TCltSummaryTreeFixture::SetUp();
    // ReadSession is a plain global, so it is pointed at the fixture's session here and set back
    // to null in TearDown before the base class takes that session down.
    ReadSession = FSession;
  }
  void TearDown() override {
    ReadSession = nullptr;
    TCltConversationList::SetValidFoldersQuery(nullptr);
    TCltSummaryTreeFixture::TearDown();
  }
  // The checksum goes in as a signed number, so a test can pass -1 next to 0; neither of the two
  // may end up in the list.
  static TrTestMessage Msg(double Minutes, int32_t Crc) {
    TrTestMessage M;
    M.Time = TestTime(Minutes);
    M.Subject = u"Thread";
    M.ConversationCrc = Crc;
    return M;
  }
  // Reads four bytes with the lowest first, so 11 00 00 00 gives 0x11. The cast to uint8_t comes
  // before the widening because a char may be signed, and a byte from 0x80 up would otherwise fill
  // the higher bits with ones. The caller checks that At + 3 lies inside the string.
  static uint32_t U32(const std::string& B, size_t At) {
    uint32_t V = 0;
    for (int I = 0; I < 4; ++I) V |= uint32_t(uint8_t(B[At + I])) << (8 * I);
    return V;
  }
};

TEST_F(TCltConversationListTest, TheListHoldsTheValidFoldersConversationsAndItsFileHasTheLayout) {
  std::vector<int32_t> Inbox, Sent, Other;
  const int32_t FInbox = MakeFolder(u"Inbox", {Msg(0, 0x22), Msg(10, 0), Msg(20, -1), Msg(30, 0x11)},
                                    zuscDateTime, zuSortDescending, &Inbox);
  const int32_t FSent = MakeFolder(u"Sent", {Msg(5, 0x22)}, zuscDateTime, zuSortDescending, &Sent);
  MakeFolder(u"Elsewhere", {Msg(7, 0x33)}, zuscDateTime, zuSortDescending, &Other);
  TCltConversationList::SetValidFoldersQuery([=] { return std::vector<int32_t>{FInbox, FSent}; });
  const std::filesystem::path File = FFolder / TCltConversationList::C_ListFileName;
  EXPECT_EQ(std::string(TCltConversationList::C_ListFileName), "CONVLST.dat")
      << "the name the engine's file list uses";

  // The pass with the option on leaves its file behind, so the second pass also shows that an
  // existing file is removed when the option is off.
  for (bool bFileIndex : {true, false}) {
    Configuration->UseConversationFileIndex().SetAsBoolean(bFileIndex);
    Configuration->Write();
    {
      // The list lives only in this inner block, so its destructor has run before the file is
      // checked again below.
      TCltConversationList List(File.string());
      List.Rebuild();
      ASSERT_EQ(List.Count(), 3) << "the two messages of 0x22 and the one of 0x11; no checksum 0 "
                                    "or -1, nothing of a folder that is not valid";
      EXPECT_EQ(List.Item(0)->ConversationCrc, 0x11u) << "checksum order";
      // Index 0 belongs to 0x11, so a record of 0x22 can only stand at 1 or 2.
      EXPECT_GE(List.GetMessageIdConversationListIndex(0x22, uint32_t(Sent[0])), 1);
      EXPECT_EQ(List.GetMessageIdConversationListIndex(0x33, uint32_t(Other[0])), -1);
      EXPECT_TRUE(List.IsValidConversationFolder(FSent));

      // A second shortcut of a known message adds nothing; a new one is kept in order.
      TrTxnDataShortcut S;
      S.ShortcutCid.FolderId = FSent;
      S.ShortcutCid.MessageId = Sent[0];
      S.ConversationCrc = 0x22;
      List.AddToConversationIndex(S);
      EXPECT_EQ(List.Count(), 3);
      S.ShortcutCid.MessageId = 999;
      // 0x05 is smaller than 0x11, so the new record has to move to the very front.
      S.ConversationCrc = 0x05;
      List.AddToConversationIndex(S);
      EXPECT_EQ(List.Item(0)->MessageId, 999u);
      List.DeleteFromConversation(0x05, 999);
      EXPECT_EQ(List.Count(), 3);

      EXPECT_EQ(std::filesystem::exists(File), bFileIndex);
      if (bFileIndex) {
        std::ifstream In(File, std::ios::binary);
        const std::string B((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
        ASSERT_EQ(B.size(), 4u + 3u * 20u) << "a count, then 4 + 16 bytes per item";
        EXPECT_EQ(U32(B, 0), 3u);
        // The first item starts behind the count: list value at 4, checksum at 8, message id at
        // 12, attachment id at 16, sort key at 17 to 20 and date key at 21 to 23, which makes 20
        // bytes.
        EXPECT_EQ(U32(B, 4), 0x11u) << "the list value";
        EXPECT_EQ(U32(B, 8), 0x11u) << "the record's checksum";
        EXPECT_EQ(U32(B, 12), uint32_t(Inbox[3])) << "the message id";
        EXPECT_EQ(uint8_t(B[16]), 0) << "the attachment id";
        for (int I = 0; I < 4; ++I) EXPECT_EQ(uint8_t(B[17 + I]), List.Item(0)->SortKey.Bytes[I]);
        for (int I = 0; I < 3; ++I) EXPECT_EQ(uint8_t(B[21 + I]), List.Item(0)->DateTimeKey.Bytes[I]);
      }
    }
    EXPECT_EQ(std::filesystem::exists(File), bFileIndex)
        << "the list writes its file when it goes; with the option off none is left";
  }
  // The catalog rebuild's clear deletes the file.
  TCltConversationList List(File.string());
  // The temporary stream closes at the end of this statement, so the file is complete on disk
  // before Clear runs.
  std::ofstream(File) << "stale";
  List.Clear();
  EXPECT_FALSE(std::filesystem::exists(File));
}

}  // namespace
