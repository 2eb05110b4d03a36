#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "Platform/Mapi/PlatMapiProfile.h"
#include "Platform/Outlook/PlatOutlook.h"
#include "Platform/PlatError.h"
#include "Platform/PlatRegistry.h"

namespace {

class TPlatOutlookTest : public testing::Test {
 protected:
  void TearDown() override {
    // The second test writes below this key. Left in place, "Other Mail" would answer a later read
    // that expects "Microsoft Outlook".
    TPlatRegistry::DeleteKey(prrLocalMachine, "Software\\Clients");
    TPlatOutlookInstallation::SetInstance(nullptr);
  }
};

TEST_F(TPlatOutlookTest, TheStandInRegistersAsA64BitOutlook2016) {
  TPlatOutlookInstallation& I = TPlatOutlookInstallation::Instance();
  EXPECT_EQ(I.ReadValue(porClassesRoot, "outlook.application\\clsid", "")->Text, C_PlatOutlookClassId)
      << "key paths ignore case";
  // Wow6432Node is the 32-bit view of a 64-bit Windows registry, so a server found only in the
  // plain CLSID branch is a 64-bit one.
  const std::string Server = std::string("CLSID\\") + C_PlatOutlookClassId + "\\LocalServer32";
  EXPECT_TRUE(I.KeyExists(porClassesRoot, Server));
  EXPECT_FALSE(I.KeyExists(porClassesRoot, "Wow6432Node\\" + Server));
  const std::string Exe = I.ReadValue(porClassesRoot, Server, "")->Text;
  EXPECT_EQ(Exe, TPlatOutlookStandIn::ExecutableFile());
  EXPECT_TRUE(I.FileExists(Exe));
  TPlatFileVersion V;
  // An ASSERT, because the fields of V mean nothing unless the read succeeded.
  ASSERT_TRUE(I.ReadFileVersion(Exe, V));
  EXPECT_EQ(V.MajorVersion, 16);
  EXPECT_EQ(V.MinorVersion, 0);
  // A neighbour of the executable that does not exist: both calls must answer false, neither
  // throwing nor accepting whatever lies in that folder.
  const std::string Dll = std::filesystem::path(Exe).parent_path().string() + "/Outllib.dll";
  EXPECT_FALSE(I.FileExists(Dll));
  EXPECT_FALSE(I.ReadFileVersion(Dll, V));
  EXPECT_TRUE(I.KeyExists(porLocalMachine, "SOFTWARE\\Microsoft\\Office\\16.0\\Outlook"));
  EXPECT_EQ(I.ReadValue(porLocalMachine, "SOFTWARE\\Microsoft\\Office\\16.0\\Outlook", "Bitness")->Text, "x64");
  // A missing name in an existing key and a missing key both give an empty result, not an
  // exception.
  EXPECT_FALSE(I.ReadValue(porLocalMachine, "SOFTWARE\\Microsoft\\Office\\16.0\\Outlook", "Other"));
  EXPECT_FALSE(I.ReadValue(porClassesRoot, "Word.Application\\CLSID", ""));
  EXPECT_EQ(I.ReadValue(porLocalMachine, "Software\\Clients\\Mail\\Microsoft Outlook", "")->Text,
            "Microsoft Outlook");
  // The classes root refuses writes; the machine root takes them, as the next test shows.
  EXPECT_THROW(I.WriteValue(porClassesRoot, "X", "", TPlatRegValue::String("y")), EPlatError);
}

TEST_F(TPlatOutlookTest, MachineValuesOfTheRegistryComeFirst) {
  TPlatOutlookInstallation& I = TPlatOutlookInstallation::Instance();
  EXPECT_EQ(I.ReadValue(porLocalMachine, "Software\\Clients\\Mail", "")->Text, "Microsoft Outlook");
  I.WriteValue(porLocalMachine, "Software\\Clients\\Mail", "", TPlatRegValue::String("Other Mail"));
  // Asking TPlatRegistry directly proves that the write reached the registry and not just a copy
  // inside the installation object.
  EXPECT_EQ(TPlatRegistry::ReadValue(prrLocalMachine, "Software\\Clients\\Mail", "")->Text, "Other Mail");
  EXPECT_EQ(I.ReadValue(porLocalMachine, "Software\\Clients\\Mail", "")->Text, "Other Mail");
  I.WriteValue(porLocalMachine, "Software\\Clients\\Mail\\Other Mail", "MailAppName", TPlatRegValue::String("O"));
  EXPECT_TRUE(I.KeyExists(porLocalMachine, "Software\\Clients\\Mail\\Other Mail"));
}

TEST_F(TPlatOutlookTest, TheMasterCategoryListIsTheProfilesCategoryFile) {
  TPlatOutlookStandIn I;
  EXPECT_TRUE(I.ReadCategories("Cats").empty()) << "no file: no categories";
  I.AddCategory("Cats", u"Red");
  I.AddCategory("Cats", u" Bl\u00e5 ");
  I.AddCategory("Cats", u"RED");        // already there, case ignored
  I.AddCategory("Cats", u"Two\nLines");  // would become two names
  I.AddCategory("Cats", u"  ");
  // Five calls leave two names: "RED" repeats "Red", the name with a line break and the blank one
  // are dropped, and the second name loses its outer blanks.
  EXPECT_EQ(I.ReadCategories("Cats"), (std::vector<std::u16string>{u"Red", u"Bl\u00e5"}));
  const std::string File = TPlatOutlookStandIn::CategoryFile("Cats");
  EXPECT_EQ(File, TPlatMapiProfile::ProfilesFolder() + "/Cats/Categories.txt");
  // A file written by hand: CR LF, blank lines and blanks around names.
  std::ofstream(File, std::ios::binary) << "Work\r\n\r\n  Home  \nLast";
  EXPECT_EQ(I.ReadCategories("Cats"), (std::vector<std::u16string>{u"Work", u"Home", u"Last"}));
  // The file above ends in "Last" with no line break, so the append has to end that line first;
  // otherwise the last name would read "LastNext".
  I.AddCategory("Cats", u"Next");
  EXPECT_EQ(I.ReadCategories("Cats").back(), u"Next");
  // The name becomes a folder below ProfilesFolder(), so an empty name, a separator or a leading
  // dot is refused before it can form a path.
  for (const char* Bad : {"", "../x", "a/b", ".hidden"}) EXPECT_THROW(I.ReadCategories(Bad), EPlatError) << Bad;
}

}  // namespace
