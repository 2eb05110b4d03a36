/*
 * Checks the registry that maps a name to the function opening a dialog: names are case-sensitive,
 * Show tells whether something ran, and registering a null function removes the entry.
 */
#include "ZuC/CltDialogRegistry.h"

#include <gtest/gtest.h>

TEST(TCltDialogRegistryTest, AnEntryOpensUntilItIsRemovedAndAMissingOneRunsNothing) {
  // The registry is static, so entries of other tests are cleared first.
  TCltDialogRegistry::Clear();
  int Opened = 0;
  EXPECT_FALSE(TCltDialogRegistry::Show("About"));
  TCltDialogRegistry::Register("About", [&] {
    ++Opened;
    // An open dialog may ask for another one without a deadlock.
    EXPECT_TRUE(TCltDialogRegistry::IsRegistered("About"));
  });
  EXPECT_TRUE(TCltDialogRegistry::IsRegistered("About"));
  EXPECT_FALSE(TCltDialogRegistry::IsRegistered("about"));
  EXPECT_TRUE(TCltDialogRegistry::Show("About"));
  EXPECT_EQ(Opened, 1);
  TCltDialogRegistry::Register("About", nullptr);
  EXPECT_FALSE(TCltDialogRegistry::Show("About"));
  EXPECT_EQ(Opened, 1);
}
