#pragma once
// Helpers of the access-control tests: a scratch folder, the group to grant, and getfacl's view.
#include <grp.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/Support/KfTestEnv.h"

namespace NTTest {

// Whether the file system of Path keeps POSIX ACLs.
inline bool TakesAcls(const std::filesystem::path& Path) {
  errno = 0;
  return ::getxattr(Path.c_str(), "system.posix_acl_access", nullptr, 0) >= 0 || errno == ENODATA;
}

// A group that exists and is not Gid: "users" when it qualifies, else the first other group.
inline std::string OtherGroup(gid_t Gid) {
  if (group* G = getgrnam("users"); G && G->gr_gid != Gid) return G->gr_name;
  std::string Name;
  setgrent();
  while (group* G = getgrent())
    if (G->gr_gid != Gid) {
      Name = G->gr_name;
      break;
    }
  endgrent();
  return Name;
}

// getfacl's lines for Path, without comments; empty when getfacl did not run.
inline std::vector<std::string> GetFacl(const std::filesystem::path& Path) {
  std::vector<std::string> Lines;
  const std::string Command = "getfacl -cp '" + Path.string() + "' 2>/dev/null";
  FILE* Pipe = ::popen(Command.c_str(), "r");
  if (!Pipe) return Lines;
  char Buffer[512];
  std::string Line;
  while (std::fgets(Buffer, sizeof Buffer, Pipe)) {
    Line = Buffer;
    while (!Line.empty() && (Line.back() == '\n' || Line.back() == '\r')) Line.pop_back();
    // An entry restricted by the mask carries "#effective:..." after a tab.
    if (const size_t Tab = Line.find('\t'); Tab != std::string::npos) Line.erase(Tab);
    if (!Line.empty() && Line[0] != '#') Lines.push_back(Line);
  }
  ::pclose(Pipe);
  return Lines;
}

inline int CountLine(const std::vector<std::string>& Lines, const std::string& Wanted) {
  int N = 0;
  for (const std::string& L : Lines) N += L == Wanted;
  return N;
}

// The lines of the owner, owning group and other entries (access ACL).
inline std::vector<std::string> BaseEntries(const std::vector<std::string>& Lines) {
  std::vector<std::string> Base;
  for (const std::string& L : Lines)
    if (L.rfind("user::", 0) == 0 || L.rfind("group::", 0) == 0 || L.rfind("other::", 0) == 0)
      Base.push_back(L);
  return Base;
}

inline bool HasGetFacl() { return !GetFacl("/").empty(); }

}  // namespace NTTest
