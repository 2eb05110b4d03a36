#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "Platform/PlatRegistry.h"
#include "addin/AddInRegistry.h"
#include "tests/Support/KfTestEnv.h"

namespace fs = std::filesystem;

namespace {
}  // namespace

// The program and the add-in write the same files: a change of the add-in keeps every key and
// value of the program exactly, and each reads what the other wrote.
TEST(TAddInRegistry, SharesItsFilesWithTheProgramsRegistry) {
  const std::string Odd = "Software\\Odd%name\\Bracket]key\\caf\xC3\xA9\\ctl\x01here";
  const std::vector<std::pair<std::string, TPlatRegValue>> Values = {
      {"Text", TPlatRegValue::String("two \"quoted\" words,\na second line, a back\\slash")},
      {"Expand", TPlatRegValue::String("$HOME/Documents", true)},
      {"Number", TPlatRegValue::Integer(4294967295u)},
      {"Bytes", TPlatRegValue::Binary({0, 0xC0, 0xFF})},
      {"Empty bytes", TPlatRegValue::Binary({})},
      {"List", TPlatRegValue::MultiString({"first", "", "third, with a comma"})},
      {"Not UTF-8 \xFF", TPlatRegValue::String("bad \xFE byte")},
      {"", TPlatRegValue::String("the default value")},
  };
  for (const auto& [Name, Value] : Values) TPlatRegistry::WriteValue(prrLocalMachine, Odd, Name, Value);
  TPlatRegistry::WriteValue(prrLocalMachine, "", "Root value", TPlatRegValue::String("x"));
  TPlatRegistry::CreateKey(prrLocalMachine, "Software\\Empty key");
  const std::string File = TPlatRegistry::RootFileName(prrLocalMachine);
  ASSERT_EQ(TAddInRegistry::RootFile(arLocalMachine), File);
  ::chmod(File.c_str(), 0640);

  TAddInRegistry::Update(arLocalMachine, [&](TAddInRegTree& Tree) {
    TAddInRegTree::SetValue(Tree.CreateKey("Software\\Added\\Sub"), "Name", TAddInRegTree::StringData("caf\xC3\xA9 \"q\""));
    TAddInRegTree::SetValue(Tree.CreateKey(Odd), "Number2", TAddInRegTree::IntegerData(3));
  });

  TPlatRegistry::ResetCache();
  EXPECT_TRUE(TPlatRegistry::TakeDamageReports().empty());
  for (const auto& [Name, Value] : Values) EXPECT_EQ(TPlatRegistry::ReadValue(prrLocalMachine, Odd, Name), Value) << Name;
  EXPECT_EQ(TPlatRegistry::ReadValue(prrLocalMachine, "", "Root value"), TPlatRegValue::String("x"));
  EXPECT_TRUE(TPlatRegistry::KeyExists(prrLocalMachine, "Software\\Empty key"));
  EXPECT_EQ(TPlatRegistry::ReadValue(prrLocalMachine, "software\\ADDED\\sub", "name"),
            TPlatRegValue::String("caf\xC3\xA9 \"q\""));
  EXPECT_EQ(TPlatRegistry::ReadValue(prrLocalMachine, Odd, "Number2"), TPlatRegValue::Integer(3));
  struct stat St;
  ASSERT_EQ(::stat(File.c_str(), &St), 0);
  EXPECT_EQ(St.st_mode & 0777, 0640u) << "the replaced file keeps its mode";

  // And the add-in reads what the program wrote, names in any letter case.
  uint32_t Number = 0;
  ASSERT_TRUE(TAddInRegistry::ReadInteger(arLocalMachine, Odd, "number", Number));
  EXPECT_EQ(Number, 4294967295u);
  std::string Text;
  ASSERT_TRUE(TAddInRegistry::ReadString(arLocalMachine, Odd, "Text", Text));
  EXPECT_EQ(Text, "two \"quoted\" words,\na second line, a back\\slash");
  ASSERT_TRUE(TAddInRegistry::ReadString(arLocalMachine, Odd, "Expand", Text));
  EXPECT_EQ(Text, "$HOME/Documents");
  EXPECT_FALSE(TAddInRegistry::ReadString(arLocalMachine, Odd, "Missing", Text));
  EXPECT_FALSE(TAddInRegistry::ReadString(arLocalMachine, "Software\\Missing", "Text", Text));
  EXPECT_THROW(TAddInRegistry::ReadInteger(arLocalMachine, Odd, "Text", Number), EAddInRegError)
      << "a value of another kind is an error, as the program's typed read makes it";

  // The program writes on after the add-in's change as on its own file.
  TPlatRegistry::WriteValue(prrLocalMachine, "Software\\Added", "Later", TPlatRegValue::Integer(1));
  ASSERT_TRUE(TAddInRegistry::ReadInteger(arLocalMachine, "Software\\Added", "Later", Number));
  EXPECT_EQ(Number, 1u);
}

// A damaged file is the program's to recover (it keeps the damaged copy): the add-in reads what
// parses and refuses to write over it.
TEST(TAddInRegistry, ReadsADamagedFileButNeverWritesIt) {
  const std::string File = TAddInRegistry::RootFile(arCurrentUser);
  fs::create_directories(fs::path(File).parent_path());
  const std::string Damaged =
      "KepFind registry 1\n"
      "[Software\\Morva Software\\KEP Vazo\\4.0\\Options]\n"
      "\"OnOutlookStartup\"=integer:1\n"
      "this line does not parse\n"
      "\"CloseKepOnOutlookClose\"=integer:0\n";
  std::ofstream(File) << Damaged;
  uint32_t Value = 7;
  ASSERT_TRUE(TAddInRegistry::ReadInteger(arCurrentUser, "Software\\Morva Software\\KEP Vazo\\4.0\\Options",
                                          "OnOutlookStartup", Value));
  EXPECT_EQ(Value, 1u);
  EXPECT_THROW(TAddInRegistry::Update(arCurrentUser,
                                      [](TAddInRegTree& Tree) { Tree.CreateKey("Software\\New"); }),
               EAddInRegError);
  EXPECT_EQ(KfReadFile(File), Damaged);

  // Cut short (no final line break): a number could have lost digits.
  std::ofstream(File, std::ios::trunc) << "KepFind registry 1\n[A]\n\"N\"=integer:4";
  EXPECT_THROW(TAddInRegistry::Update(arCurrentUser, [](TAddInRegTree& Tree) { Tree.CreateKey("B"); }),
               EAddInRegError);
}
