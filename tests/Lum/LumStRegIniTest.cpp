/*
 * Tests one store interface over two back ends, the registry and an INI file. Values are written
 * through the store, then read back through it and also checked in their raw form, as registry
 * values or as lines of the file. The explicit forms name a key in the call, while the short forms
 * use a current sub-key shared by the users of the store, so threads must hold its lock across
 * setting and using it. Other tests cover refused roots, defaults, failed conversions, sizes and
 * deletion.
 */
#include "Lum/LumStRegIni.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "Lum/LumException.h"
#include "tests/Support/KfTestEnv.h"

namespace {

// Each test works below its own key of the current user's root and removes it afterwards.
class TStRegIniTest : public testing::Test {
 protected:
  // The key is cleared before the test as well, in case an aborted run left values behind.
  void SetUp() override {
    const auto* Info = testing::UnitTest::GetInstance()->current_test_info();
    FKey = std::string("Software\\KfTest\\StRegIni\\") + Info->name();
    TPlatRegistry::DeleteKey(prrCurrentUser, FKey);
  }
  void TearDown() override { TPlatRegistry::DeleteKey(prrCurrentUser, FKey); }

  std::string FKey;
};

std::string ReadFile(const std::filesystem::path& P) {
  std::ifstream In(P);
  std::stringstream S;
  S << In.rdbuf();
  return S.str();
}

}  // namespace

TEST(TStRegIni, OpensTheTwoKeptRootsAndRefusesTheOthers) {
  EXPECT_EQ(TStRegIni("MACHINE", false).Root(), prrLocalMachine);
  EXPECT_EQ(TStRegIni("c_users", false).Root(), prrCurrentUser) << "root names ignore case";
  for (const char* Refused : {"USERS", "ROOT", "HKCU", ""}) {
    try {
      TStRegIni Store(Refused, false);
      ADD_FAILURE() << Refused << " was opened";
    } catch (const ELumError& E) {
      // The name is searched for together with its quotes, so the empty name is checked too, as a
      // pair of quotes.
      EXPECT_NE(std::string(E.what()).find('"' + std::string(Refused) + '"'), std::string::npos)
          << "the message names the root: " << E.what();
    }
  }
}

TEST_F(TStRegIniTest, RegistryKeepsEachKindInItsOwnForm) {
  TStRegIni Store(TStRegIni::RICUser, false);
  Store.WriteInteger(FKey, "Int", -2);
  Store.WriteBoolean(FKey, "Bool", true);
  Store.WriteDateTime(FKey, "Date", 45292.75);
  Store.WriteString(FKey, "Text", "Grüße");
  Store.WriteBinaryData(FKey, "Bin", {1, 2, 3});
  // The empty item in the middle checks that a list does not end at the first empty text.
  Store.WriteMultiString(FKey, "Multi", {"a", "", "b"});

  // Reads past the store to see the kind and bytes really kept. The result is dereferenced
  // unchecked, so the value must have been written before.
  auto Raw = [&](const char* Name) { return *TPlatRegistry::ReadValue(prrCurrentUser, FKey, Name); };
  // The 32 bits of -2 in two's complement, held as an unsigned number.
  EXPECT_EQ(Raw("Int"), TPlatRegValue::Integer(0xFFFFFFFEu));
  EXPECT_EQ(Raw("Bool"), TPlatRegValue::Integer(1));
  // 45292.75 as an IEEE double, least significant byte first.
  EXPECT_EQ(Raw("Date"), TPlatRegValue::Binary({0x00, 0x00, 0x00, 0x00, 0x98, 0x1D, 0xE6, 0x40}));
  EXPECT_EQ(Raw("Text"), TPlatRegValue::String("Grüße"));
  EXPECT_EQ(Raw("Multi").Kind, prkMultiString);

  EXPECT_EQ(Store.ReadInteger(FKey, "Int", 0), -2);
  EXPECT_TRUE(Store.ReadBoolean(FKey, "Bool", false));
  EXPECT_EQ(Store.ReadDateTime(FKey, "Date", 0), 45292.75);
  EXPECT_EQ(Store.ReadString(FKey, "Text", ""), "Grüße");
  EXPECT_EQ(Store.ReadBinaryData(FKey, "Bin"), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(Store.ReadMultiString(FKey, "Multi"), (std::vector<std::string>{"a", "", "b"}));
}

TEST_F(TStRegIniTest, AbsentValuesReadAsTheDefaultAndForeignKindsFail) {
  TStRegIni Store(TStRegIni::RICUser, false);
  EXPECT_EQ(Store.ReadInteger(FKey, "None", 7), 7);
  EXPECT_FALSE(Store.ReadBoolean(FKey, "None", false));
  EXPECT_EQ(Store.ReadDateTime(FKey, "None", 1.5), 1.5);
  EXPECT_EQ(Store.ReadString(FKey, "None", "dflt"), "dflt");
  EXPECT_TRUE(Store.ReadBinaryData(FKey, "None").empty());

  // Texts that read as the number asked for are taken; a number read as text is its digits.
  Store.WriteString(FKey, "Num", "42");
  Store.WriteString(FKey, "Word", "forty-two");
  // Four bytes match the size of an integer, yet binary data is not taken as one, and they fall
  // short of the eight that a date needs.
  Store.WriteBinaryData(FKey, "Four", {1, 2, 3, 4});
  Store.WriteInteger(FKey, "Int", 9);
  EXPECT_EQ(Store.ReadInteger(FKey, "Num", 0), 42);
  EXPECT_EQ(Store.ReadString(FKey, "Int", ""), "9");

  struct Case {
    // The readers differ in result type and arguments, so each call is wrapped to fit one table.
    std::function<void()> Read;
    const char* Why;
  };
  const Case Cases[] = {
      {[&] { Store.ReadInteger(FKey, "Word", 0); }, "a text that is no number"},
      {[&] { Store.ReadInteger(FKey, "Four", 0); }, "binary read as an integer"},
      {[&] { Store.ReadDateTime(FKey, "Four", 0); }, "a date needs exactly 8 bytes"},
      {[&] { Store.ReadDateTime(FKey, "Int", 0); }, "a number is no date-time"},
      {[&] { Store.ReadString(FKey, "Four", ""); }, "binary read as text"},
      {[&] { Store.ReadMultiString(FKey, "Num"); }, "a text read as a list"},
  };
  for (const Case& C : Cases) {
    try {
      C.Read();
      ADD_FAILURE() << C.Why;
    } catch (const EConvertError& E) {
      EXPECT_STREQ(E.what(), "Type conversion error.") << C.Why;
    }
  }
}

TEST_F(TStRegIniTest, DataInfoCountsTheTerminatorOfTexts) {
  TStRegIni Store(TStRegIni::RICUser, false);
  Store.WriteString(FKey, "Empty", "");
  Store.WriteString(FKey, "Abc", "abc");
  Store.WriteInteger(FKey, "Int", 1);
  struct Case {
    const char* Name;
    uint32_t Size;
    TePlatRegKind Kind;
  };
  // Sizes count two bytes per character and include the terminator: "abc" gives (3 + 1) * 2 = 8
  // and an empty text 2. A size of 0 thus tells an absent value from an empty text.
  const Case Cases[] = {{"Empty", 2, prkString},
                        {"Abc", 8, prkString},
                        {"Int", 4, prkInteger},
                        {"Missing", 0, prkNone}};
  for (const Case& C : Cases) {
    TStRegIni::TStDataInfo Info = Store.GetDataInfo(FKey, C.Name);
    EXPECT_EQ(Info.Size, C.Size) << C.Name;
    EXPECT_EQ(Info.Kind, C.Kind) << C.Name;
  }
}

TEST_F(TStRegIniTest, KeysAreListedAndDeletedOnlyWithTheirSubKeysWhenAskedTo) {
  TStRegIni Store(TStRegIni::RICUser, false);
  Store.WriteString(FKey + "\\A", "x", "1");
  Store.WriteString(FKey + "\\A\\Deep", "y", "2");
  Store.WriteString(FKey + "\\B", "z", "3");
  // Lists direct children by their bare names; Deep, one level further down, is not among them.
  EXPECT_EQ(Store.GetSubKeys(FKey), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(Store.GetValues(FKey + "\\A"), (std::vector<std::string>{"x"}));

  // Refusing to delete a key that has sub-keys raises an error, whereas deleting a key that is not
  // there merely answers false, as the last call on A shows.
  EXPECT_THROW(Store.DeleteKey(FKey + "\\A", false), ELumError);
  EXPECT_TRUE(Store.KeyExists(FKey + "\\A\\Deep")) << "a refused delete leaves the key";
  EXPECT_TRUE(Store.DeleteKey(FKey + "\\B", false));
  EXPECT_TRUE(Store.DeleteKey(FKey + "\\A", true));
  EXPECT_FALSE(Store.KeyExists(FKey + "\\A"));
  EXPECT_FALSE(Store.DeleteKey(FKey + "\\A", true));

  Store.WriteString(FKey, "v", "1");
  EXPECT_TRUE(Store.DeleteValue(FKey, "v"));
  EXPECT_FALSE(Store.ValueExists(FKey, "v"));
}

TEST(TStRegIni, IniFileKeepsEveryKindAsItsDocumentedText) {
  std::filesystem::path File = KfTestEnv::MakeTempDir("ini") / "State.ini";
  TStRegIni Store(File.string(), true);
  // The short forms below name no section, so their values go to [Sec].
  Store.SetCurSubKey("Sec");
  Store.WriteInteger("Int", -12);
  Store.WriteBoolean("Yes", true);
  Store.WriteBoolean("No", false);
  Store.WriteDateTime("Date", 45292.5);
  // This fraction has no short exact form in binary, so the text must carry enough digits to give
  // back the same double; 17 significant ones always suffice.
  Store.WriteDateTime("Precise", 45292.123456789);
  Store.WriteBinaryData("Bin", {0x0A, 0x1B, 0xFF});
  // The text contains both = and ;, so a reader must split the line at the first = and must not
  // take the rest for a comment.
  Store.WriteString("Text", "a=b; c");

  std::string Text = ReadFile(File);
  for (const char* Line : {"Int=-12", "Yes=1", "No=0", "Date=45292.5", "Bin=0A1BFF", "Text=a=b; c"})
    EXPECT_NE(Text.find(Line), std::string::npos) << Line << " in:\n" << Text;

  // A second store on the same file shows that the values were saved and not just held by the
  // first.
  TStRegIni Again(File.string(), true);
  EXPECT_EQ(Again.ReadInteger("Sec", "Int", 0), -12);
  EXPECT_TRUE(Again.ReadBoolean("Sec", "Yes", false));
  EXPECT_FALSE(Again.ReadBoolean("Sec", "No", true));
  EXPECT_EQ(Again.ReadDateTime("Sec", "Date", 0), 45292.5);
  EXPECT_EQ(Again.ReadDateTime("Sec", "Precise", 0), 45292.123456789) << "exact round trip";
  EXPECT_EQ(Again.ReadBinaryData("Sec", "Bin"), (std::vector<uint8_t>{0x0A, 0x1B, 0xFF}));
  EXPECT_EQ(Again.ReadString("Sec", "Text", ""), "a=b; c");
  // The number is kept as the text -12, so its size follows the rule for texts: (3 + 1) * 2 = 8.
  EXPECT_EQ(Again.GetDataInfo("Sec", "Int").Size, 8u) << "3 characters and the terminator";
  EXPECT_TRUE(Again.KeyExists("Sec"));
  // Lists are refused in an INI file, although the registry takes them.
  EXPECT_THROW(Again.WriteMultiString("Sec", "List", {"a"}), ELumError);
}

TEST(TStRegIni, IniBooleansAlsoReadAsWords) {
  std::filesystem::path File = KfTestEnv::MakeTempDir("ini-bool") / "B.ini";
  {
    // The inner block closes the stream, so the text has reached the file before the store opens
    // it.
    std::ofstream Out(File);
    Out << "[S]\nA=True\nB=no\nC=YES\nD=maybe\n";
  }
  TStRegIni Store(File.string(), true);
  EXPECT_TRUE(Store.ReadBoolean("S", "A", false));
  EXPECT_FALSE(Store.ReadBoolean("S", "B", true));
  EXPECT_TRUE(Store.ReadBoolean("S", "C", false));
  // An unknown word raises an error; the default applies to absent values and does not cover
  // unreadable ones.
  EXPECT_THROW(Store.ReadBoolean("S", "D", false), EConvertError);
}

TEST_F(TStRegIniTest, ShortFormsUnderTheLockAreNotRedirectedByOtherThreads) {
  // Several threads each aim the shared current sub-key at their own key and read back what
  // they wrote there; holding the lock across the two steps keeps them apart.
  TStRegIni Store(TStRegIni::RICUser, false);
  constexpr int Threads = 4;
  // Each key holds its thread's number, so a read redirected to another key is noticed, and the
  // default -1 reveals a missing value.
  for (int T = 0; T < Threads; ++T)
    Store.WriteInteger(FKey + "\\T" + std::to_string(T), "Id", T);
  std::atomic<int> Wrong{0};
  std::vector<std::thread> Pool;
  for (int T = 0; T < Threads; ++T)
    Pool.emplace_back([&, T] {
      for (int I = 0; I < 200; ++I) {
        // The lock lasts until the end of the iteration, so it covers both the choice of sub-key
        // and the read that depends on it.
        auto Hold = Store.Lock();
        Store.SetCurSubKey(FKey + "\\T" + std::to_string(T));
        // Gives the other threads a chance to run between the two steps, where a lock that did not
        // hold would let them redirect the read.
        std::this_thread::yield();
        if (Store.ReadInteger("Id", -1) != T) ++Wrong;
      }
    });
  // Meanwhile the explicit forms run without the lock and never touch the current sub-key.
  for (int I = 0; I < 200; ++I) Store.WriteInteger(FKey + "\\Other", "Id", I);
  // The threads refer to the store and the counter, so they have to end before the result is
  // checked.
  for (auto& Th : Pool) Th.join();
  EXPECT_EQ(Wrong.load(), 0);
}
