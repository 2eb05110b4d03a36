/*
 * Runs all tests between setting up the temporary environment and removing it.
 */
#include <gtest/gtest.h>

#include "tests/Support/KfTestEnv.h"

int main(int argc, char** argv) {
  KfTestEnv::Install();
  testing::InitGoogleTest(&argc, argv);
  int Result = RUN_ALL_TESTS();
  KfTestEnv::Remove();
  return Result;
}
