// The program a user runs carries no test hooks: the environment variables that close its
// window, run every command of the registry on the open catalog, kill it or fake its disk are
// read only by the test build (KepFindTest, app/KfTestHooks.h) that the other tests here start.
// Nor does the bridge program beside it: its linger after SIGTERM is compiled only into its test
// build (RORaridoTest, Prj/RORarido/RORarido.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>

namespace {

// The file's bytes: a string the code reads (an environment variable's name) is kept in them.
std::string PlainFileBytes(const char* File) {
  std::ifstream In(File, std::ios::binary | std::ios::ate);
  EXPECT_TRUE(In) << File;
  std::string Bytes(static_cast<size_t>(std::max<std::streamoff>(In.tellg(), 0)), '\0');
  In.seekg(0);
  In.read(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
  EXPECT_TRUE(In && !Bytes.empty()) << File;
  return Bytes;
}

bool PlainBytesHold(const std::string& Bytes, const char* Text) {
  return Bytes.find(Text) != std::string::npos;
}

TEST(KepFindPlainTest, OnlyTheTestBuildReadsTheTestHooks) {
  const std::string Plain = PlainFileBytes(KEPFIND_PLAIN_EXE);
  const std::string WithHooks = PlainFileBytes(KEPFIND_EXE);
  const std::string Bridge = PlainFileBytes(KEPFIND_PLAIN_BRIDGE);
  const struct {
    const std::string& Bytes;
    const char* Text;
    bool bHeld;
    const char* Why;
  } Cases[] = {
      {Plain, "KEPFIND_TEST_", false, "the program a user runs reads no test hook"},
      {WithHooks, "KEPFIND_TEST_CLOSE_MAIN_WINDOW", true, "the test build closes its window on request"},
      {WithHooks, "KEPFIND_TEST_SWEEP", true, "and sweeps the commands"},
      {WithHooks, "KEPFIND_TEST_KILL_AT_SYNC_ITEM", true, "and dies at a synchronisation's item"},
      {WithHooks, "KEPFIND_TEST_FREE_DISK_SPACE", true, "and fakes the catalog disk's free space"},
      {Bridge, "usage: RORarido <identity>", true, "the bridge program is the one read"},
      {Bridge, "KEPFIND_TEST_", false, "the bridge program a user runs reads no test hook"},
      {Bridge, "KEPFIND_RORARIDO_TERM_DELAY_MS", false, "nor lingers after SIGTERM on request"},
  };
  for (const auto& Case : Cases)
    EXPECT_EQ(PlainBytesHold(Case.Bytes, Case.Text), Case.bHeld) << Case.Text << " (" << Case.Why << ")";
}

}  // namespace
