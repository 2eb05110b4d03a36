/*
 * Reads the version resource of the running test program and compares it with the build's figures,
 * then checks what an unreadable file yields and how a two-part number becomes text. One object
 * can be pointed at another file with SetFileName, after which its answers come from the new file.
 */
#include <gtest/gtest.h>

#include "KfVersion.h"
#include "Lum/LumVersionInfo.h"
#include "Platform/PlatFolders.h"

TEST(TVersionInfo, TheRunningExecutableHasTheBuildsVersion) {
  TVersionInfo V(TPlatFolders::ExecutableFile());
  ASSERT_TRUE(V.Valid());
  EXPECT_EQ(V.GetFileVersion(), "4.04 Bld 4261");
  EXPECT_EQ(V.GetProductName(), KF_PRODUCT_NAME);
  EXPECT_EQ(LongVersionToString(V.GetFileLongVersion()), "4.0.4.4261");
  EXPECT_EQ(V.GetProductVersion(), "4.0.4.4261") << "falls back to the fixed version";
  EXPECT_EQ(V.GetVersionNum(), (4u << 16) | 0u);
  // The first four digits are the language, 0x0409, the last four the code page, 0x04E4 = 1252.
  EXPECT_EQ(V.GetTranslationString(), "040904E4");
  EXPECT_EQ(V.GetVersionLanguage(), 8) << "0x0409 is the ninth language";
  EXPECT_EQ(V.GetVersionCharSet(), 7) << "1252 is the eighth code page";
  EXPECT_EQ(V.GetCompanyName(), "");
}

TEST(TVersionInfo, OtherFilesHaveNoResource) {
  TVersionInfo V("/no/such/file.exe");
  EXPECT_FALSE(V.Valid());
  EXPECT_EQ(V.GetFileVersion(), "");
  EXPECT_EQ(V.GetVersionNum(), 0u);
  EXPECT_FALSE(V.GetFixedFileInfo().has_value());
  EXPECT_FALSE(V.GetTranslation().has_value());
  EXPECT_EQ(V.GetTranslationString(), "");
  // Without a match the index equals the count, one past the last entry, so callers must test it
  // before indexing.
  EXPECT_EQ(V.GetVersionLanguage(), TVersionInfo::VersionLanguageCount());
  EXPECT_EQ(TVersionInfo::VersionLanguageCount(), 46);
  EXPECT_EQ(TVersionInfo::VersionCharSetCount(), 13);

  V.SetFileName(TPlatFolders::ExecutableFile());
  EXPECT_TRUE(V.Valid()) << "a new file name reads the new file";
}

TEST(TVersionInfo, LongVersionText) {
  EXPECT_EQ(LongVersionToString({(4u << 16) | 0u, (4u << 16) | 4261u}), "4.0.4.4261");
  EXPECT_EQ(LongVersionToString({0xFFFFFFFFu, 0}), "65535.65535.0.0");
}
