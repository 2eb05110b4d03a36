#include "Lum/LumSupportInfo.h"

#include <gtest/gtest.h>

#include "Lum/LumStRegIni.h"

namespace {

// The setters' rules: a blank text never clears stored contact data, a text is stored as
// given, and only a real change marks the data for saving.
TEST(LumSupportInfo, SettersChangeOnlyWhatDiffersAndBlankNeverClears) {
  {
    TLumSupportInfo Info;
    EXPECT_FALSE(Info.CanContact());
    EXPECT_EQ(Info.ContactName(), "");
    Info.SetCanContact(true);
    Info.SetContactName("Ann");
    Info.SetContactEmail("ann@example.org");
    Info.SaveChanges();
  }
  struct {
    const char* Name;
    bool Changed;
    const char* Stored;
  } Cases[] = {
      {"", false, "Ann"},      {"   ", false, "Ann"},    {"Ann", false, "Ann"},
      {" Bo ", true, " Bo "},  {"Bo", true, "Bo"},
  };
  for (const auto& c : Cases) {
    TLumSupportInfo Info;
    Info.SetContactName(c.Name);
    EXPECT_EQ(Info.HasChanged(), c.Changed) << '"' << c.Name << '"';
    EXPECT_EQ(Info.ContactName(), c.Stored);
  }
  TLumSupportInfo Info;
  Info.SetCanContact(true);
  EXPECT_FALSE(Info.HasChanged());
  Info.SetCanContact(false);
  Info.SetContactEmail("");
  EXPECT_TRUE(Info.HasChanged());
  Info.SaveChanges();
  EXPECT_FALSE(Info.HasChanged());
  TStRegIni Reg(TStRegIni::RICUser, false);
  EXPECT_FALSE(Reg.ReadBoolean(TLumSupportInfo::C_SupportKey, "CanContact", true));
  EXPECT_EQ(Reg.ReadString(TLumSupportInfo::C_SupportKey, "ContactName", ""), "Ann");
  EXPECT_EQ(Reg.ReadString(TLumSupportInfo::C_SupportKey, "ContactEmail", ""), "ann@example.org");
}

}  // namespace
