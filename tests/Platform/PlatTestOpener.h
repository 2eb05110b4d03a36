#pragma once
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/Support/KfTestEnv.h"

// A stand-in for the desktop's opener: a shell script named xdg-open in a folder of its own,
// first in PATH while the object lives (the program finds its opener through PATH).
class TPlatTestOpener {
 public:
  // Body: the script after its "#!/bin/sh" line; "$1" is the target.
  explicit TPlatTestOpener(const std::string& Body)
      : FFolder(KfTestEnv::MakeTempDir("opener").string()) {
    {
      std::ofstream Script(FFolder + "/xdg-open");
      Script << "#!/bin/sh\n" << Body;
    }
    std::filesystem::permissions(FFolder + "/xdg-open", std::filesystem::perms::owner_all);
    const char* Path = std::getenv("PATH");
    FHadPath = Path != nullptr;
    FOldPath = Path ? Path : "";
    setenv("PATH", (FFolder + ":" + FOldPath).c_str(), 1);
  }
  ~TPlatTestOpener() {
    if (FHadPath)
      setenv("PATH", FOldPath.c_str(), 1);
    else
      unsetenv("PATH");
  }
  TPlatTestOpener(const TPlatTestOpener&) = delete;
  TPlatTestOpener& operator=(const TPlatTestOpener&) = delete;

  // The script's folder, for files the script and the test share.
  const std::string& Folder() const { return FFolder; }

 private:
  std::string FFolder;
  std::string FOldPath;
  bool FHadPath = false;
};
