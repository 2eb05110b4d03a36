#pragma once
// Tests that start the KepFind program with environment variables of their own: SetVar sets
// (or, with no value, removes) a variable for the test; every one is put back as it was, and the
// settings cache dropped, when the test ends.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Platform/PlatRegistry.h"

class TKepFindEnvTest : public testing::Test {
 protected:
  void TearDown() override {
    for (auto It = FOld.rbegin(); It != FOld.rend(); ++It) {
      if (It->second)
        setenv(It->first.c_str(), It->second->c_str(), 1);
      else
        unsetenv(It->first.c_str());
    }
    TPlatRegistry::ResetCache();
  }

  void SetVar(const std::string& Name, const std::optional<std::string>& Value) {
    const char* Old = std::getenv(Name.c_str());
    FOld.emplace_back(Name, Old ? std::optional<std::string>(Old) : std::nullopt);
    if (Value)
      setenv(Name.c_str(), Value->c_str(), 1);
    else
      unsetenv(Name.c_str());
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> FOld;
};
