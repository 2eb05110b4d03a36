// The reading pane's configuration reads: the stored value, or the caller's default where the
// entry cannot be read as asked.
#include <gtest/gtest.h>

#include "Lum/LumDialogScript.h"
#include "Mdv/MdvConfig.h"
#include "Zu/ZuConfiguration.h"

namespace {

TEST(MdvConfigTest, AnEntryReadsItsValueAndAFailedReadTheDefault) {
  TZuConfiguration& C = TZuConfiguration::Instance();
  C.PreviewSpamItems().SetAsBoolean(true);
  C.HtmlDefFont().SetAsInteger(3);
  C.Write();
  EXPECT_TRUE(MdvConfigBoolean(&TZuConfiguration::PreviewSpamItems, false));
  EXPECT_EQ(MdvConfigInteger(&TZuConfiguration::HtmlDefFont, 2), 3);
  // Read as the other kind, the entry reports its read error and raises: the default answers.
  TLumDialogScript Script;
  for (bool Default : {false, true})
    EXPECT_EQ(MdvConfigBoolean(&TZuConfiguration::HtmlDefFont, Default), Default);
  for (int32_t Default : {0, 7})
    EXPECT_EQ(MdvConfigInteger(&TZuConfiguration::PreviewSpamItems, Default), Default);
  EXPECT_EQ(Script.FExceptions.size(), 4u) << "each failed read was reported";
  TZuConfiguration::FreeInstance();
}

}  // namespace
