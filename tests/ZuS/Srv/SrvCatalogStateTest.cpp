/*
 * Exercises the state object of a catalog, which keeps queues of addresses in CatalogState.ini
 * inside the catalog folder. A queue is a section of that file, and an entry is a numeric id with
 * a text. The tests write entries, read them back by position and compare the raw file where the
 * stored form matters. One instance may exist at a time, so the fixture builds it on a new
 * temporary folder and frees it before the next test constructs another.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "Lum/LumException.h"
#include "ZuS/Srv/SrvCatalogState.h"
#include "tests/Support/KfTestEnv.h"

namespace fs = std::filesystem;

namespace {

class SrvCatalogStateTest : public testing::Test {
 protected:
  void SetUp() override {
    FFolder = KfTestEnv::MakeTempDir("state");
    // The blanks around the path are deliberate: IsTheOneInstance expects FCatalogPath to equal
    // the bare folder, so the constructor has to trim them.
    FState = new TSrvCatalogState(" " + FFolder.string() + " ");
  }
  // FState is not deleted directly. An instance left behind would make the next SetUp throw the
  // duplicate construction error.
  void TearDown() override { TSrvCatalogState::FreeSingleton(); }

  std::string FileText() {
    // Binary mode keeps the bytes as stored, so line ends can be counted without translation.
    std::ifstream In(FFolder / "CatalogState.ini", std::ios::binary);
    std::stringstream S;
    S << In.rdbuf();
    return S.str();
  }

  fs::path FFolder;
  TSrvCatalogState* FState = nullptr;
  const std::string P = TSrvCatalogState::C_QueueProcess;
  const std::string D = TSrvCatalogState::C_QueueDeleteIfEmpty;
};

}  // namespace

TEST_F(SrvCatalogStateTest, IsTheOneInstance) {
  EXPECT_EQ(TSrvCatalogState::Instance(), FState);
  EXPECT_EQ(FState->FCatalogPath, FFolder.string());
  try {
    TSrvCatalogState Second(FFolder.string());
    FAIL() << "constructed twice";
  } catch (const ELumException& E) {
    EXPECT_STREQ(E.what(), "Duplicate construction not permitted.");
  }
  // The refused second construction must leave the first instance registered.
  EXPECT_EQ(TSrvCatalogState::Instance(), FState);
  EXPECT_GT(FState->FStartupDateTime, 40000.0);
}

TEST_F(SrvCatalogStateTest, QueuesRoundTrip) {
  FState->WriteAddressQueue(P, 1203, "a@x.com,b@y.com", false);
  // A negative id is a valid key too; it must come back as -1 and not be dropped like a key that
  // is not a number.
  FState->WriteAddressQueue(P, -1, "c@z.com", false);
  FState->WriteAddressQueue(D, 1203, "Y", false);
  EXPECT_EQ(FState->AddressQueueLength(P), 2);
  EXPECT_EQ(FState->AddressQueueLength(D), 1);
  int32_t Id = 0;
  std::string Text;
  ASSERT_TRUE(FState->AddressQueueReadByIndex(P, 0, Id, Text));
  EXPECT_EQ(Id, 1203);
  EXPECT_EQ(Text, "a@x.com,b@y.com");
  ASSERT_TRUE(FState->AddressQueueReadByIndex(P, 1, Id, Text));
  EXPECT_EQ(Id, -1);
  EXPECT_EQ(Text, "c@z.com");
  EXPECT_FALSE(FState->AddressQueueReadByIndex(P, 2, Id, Text));
  EXPECT_EQ(Text, "");
  // Values are stored with a leading asterisk, which AddressQueueReadByIndex strips again.
  EXPECT_NE(FileText().find("1203=*Y"), std::string::npos);
  FState->DeleteAddressQueue(P, 1203);
  EXPECT_EQ(FState->AddressQueueLength(P), 1);
  // A missing file, section or key reads as empty.
  EXPECT_EQ(FState->AddressQueueLength("Nothing"), 0);
}

TEST_F(SrvCatalogStateTest, AppendAddsToTheValueAndPlainWriteReplacesIt) {
  FState->WriteAddressQueue(P, 12, "A", true);
  FState->WriteAddressQueue(P, 12, "B", true);
  int32_t Id = 0;
  std::string Text;
  ASSERT_TRUE(FState->AddressQueueReadByIndex(P, 0, Id, Text));
  EXPECT_EQ(Text, "A,B");
  FState->WriteAddressQueue(P, 12, "C", false);
  ASSERT_TRUE(FState->AddressQueueReadByIndex(P, 0, Id, Text));
  EXPECT_EQ(Text, "C");
}

TEST_F(SrvCatalogStateTest, KeyThatIsNotANumberIsDropped) {
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // state object reads it.
  std::ofstream(FFolder / "CatalogState.ini") << "[AddressQueue-Process]\nabc=*junk\n15=*q@x.com\n";
  int32_t Id = 0;
  std::string Text;
  // Position 0 gives id 15 although "abc" stands first in the section: bad keys do not take up a
  // position, and the entry is also removed from the file.
  ASSERT_TRUE(FState->AddressQueueReadByIndex(P, 0, Id, Text));
  EXPECT_EQ(Id, 15);
  EXPECT_EQ(Text, "q@x.com");
  EXPECT_EQ(FState->AddressQueueLength(P), 1);
  EXPECT_EQ(FileText().find("abc"), std::string::npos);
}

TEST_F(SrvCatalogStateTest, AddressFromMailCannotAddALineOrAKey) {
  const char Raw[] = "evil@x.com\r\n[AddressQueue-Process]\n99=*boom\0%0A";
  // The explicit size keeps the zero byte and the "%0A" behind it; building the string from the
  // pointer alone would stop at the zero.
  const std::string Hostile(Raw, sizeof(Raw) - 1);
  FState->WriteAddressQueue(P, 7, Hostile, false);
  FState->WriteAddressQueue(P, 7, "ok@x.com", true);
  EXPECT_EQ(FState->AddressQueueLength(P), 1);
  int32_t Id = 0;
  std::string Text;
  ASSERT_TRUE(FState->AddressQueueReadByIndex(P, 0, Id, Text));
  EXPECT_EQ(Id, 7);
  EXPECT_EQ(Text, Hostile + ",ok@x.com");
  // One section line and one key line.
  const std::string File = FileText();
  // The raw text holds two line feeds of its own, so writing it unescaped would give four here
  // instead of two.
  EXPECT_EQ(std::count(File.begin(), File.end(), '\n'), 2) << File;
}

TEST(TSrvCatalogState, EscapesRoundTrip) {
  for (const std::string& S : {std::string("plain"), std::string("100%"), std::string("%0D"),
                               std::string("a\r\nb", 4), std::string("x\0y", 3),
                               std::string("%25%0A")})
    EXPECT_EQ(TSrvCatalogState::UnescapeValue(TSrvCatalogState::EscapeValue(S)), S);
  // The percent sign is escaped as well, otherwise a literal "%0D" in a value would be read back
  // as a carriage return.
  EXPECT_EQ(TSrvCatalogState::EscapeValue(std::string("a\r\n\0%", 5)), "a%0D%0A%00%25");
}
