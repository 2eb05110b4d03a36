#pragma once
#include <filesystem>
#include <string>

// The environment every test binary runs in: XDG folders, HOME and the catalog folder point at
// a private temporary directory, TZ is a POSIX zone (tzdata may be missing) and LANG=C.UTF-8.
// Tests never touch the user's own folders.
class KfTestEnv {
 public:
  // The temporary root of this test process; created before the first test runs.
  static const std::filesystem::path& Root();
  // A fresh, empty folder under Root() (its name is made unique per call).
  static std::filesystem::path MakeTempDir(const std::string& Hint);
  // The folder of the mail corpora (read-only fixtures).
  static std::filesystem::path Corpora();
  // Sets up the variables; called once by the shared test main.
  static void Install();
  // Removes the temporary root; called once at exit.
  static void Remove();
};

// The whole content of a file, byte for byte; empty when it cannot be read.
std::string KfReadFile(const std::filesystem::path& Path);
