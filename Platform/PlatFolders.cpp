#include "Platform/PlatFolders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

namespace {

std::string WithoutTrailingSlash(std::string Path) {
  while (Path.size() > 1 && Path.back() == '/') Path.pop_back();
  return Path;
}

// An XDG variable counts only when it holds an absolute path; the XDG rules say a relative
// one is to be ignored, and following it would put private files under the current folder.
std::string AbsoluteEnv(const char* Name) {
  const char* Value = std::getenv(Name);
  if (!Value || Value[0] != '/') return {};
  return WithoutTrailingSlash(Value);
}

std::string ErrnoText(int Code) { return std::error_code(Code, std::generic_category()).message(); }

// Makes Folder (mode 0700) when missing and insists that it is a real folder of this user that
// no one else can enter: lock files and temporary files there must not be reachable by others,
// and a folder planted by someone else (or a symbolic link to one) must not be used.
void EnsurePrivateFolder(const std::string& Folder) {
  int Code = mkdir(Folder.c_str(), 0700) == 0 ? 0 : errno;
  if (Code == ENOENT) {
    // The parent (a temporary or runtime folder of the tests, say) is missing: make it with
    // the usual mode, then our own folder with 0700.
    std::error_code Ec;
    std::filesystem::create_directories(std::filesystem::path(Folder).parent_path(), Ec);
    Code = Ec ? Ec.value() : (mkdir(Folder.c_str(), 0700) == 0 ? 0 : errno);
  }
  if (Code != 0 && Code != EEXIST)
    throw EPlatError("Cannot create the private folder \"" + Folder + "\": " + ErrnoText(Code));
  struct stat St {};
  if (lstat(Folder.c_str(), &St) != 0)
    throw EPlatError("Cannot inspect the private folder \"" + Folder + "\": " + ErrnoText(errno));
  if (!S_ISDIR(St.st_mode))
    throw EPlatError("The private folder \"" + Folder +
                     "\" is not a folder (or is a symbolic link)");
  if (St.st_uid != geteuid())
    throw EPlatError("The private folder \"" + Folder + "\" belongs to another user");
  if ((St.st_mode & 077) != 0) {
    char Mode[8];
    std::snprintf(Mode, sizeof Mode, "%03o", unsigned(St.st_mode & 0777));
    throw EPlatError("The private folder \"" + Folder + "\" is open to other users (mode " + Mode +
                     ")");
  }
}

std::string PerUserName() { return "kepfind-" + std::to_string(geteuid()); }

}  // namespace

std::string TPlatFolders::Home() {
  std::string Home = AbsoluteEnv("HOME");
  if (!Home.empty()) return Home;
  long Size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> Buf(Size > 0 ? size_t(Size) : 16384);
  struct passwd Pw {};
  struct passwd* Result = nullptr;
  if (getpwuid_r(geteuid(), &Pw, Buf.data(), Buf.size(), &Result) == 0 && Result &&
      Result->pw_dir && Result->pw_dir[0] == '/')
    return WithoutTrailingSlash(Result->pw_dir);
  return "/";
}

std::string TPlatFolders::LocalAppData(bool Create) {
  std::string Folder = AbsoluteEnv("XDG_DATA_HOME");
  if (Folder.empty()) Folder = WithoutTrailingSlash(Home() + "/.local/share");
  if (Create) {
    std::error_code Ec;
    std::filesystem::create_directories(Folder, Ec);
    if (Ec) throw EPlatError("Cannot create the folder \"" + Folder + "\": " + Ec.message());
  }
  return Folder;
}

std::string TPlatFolders::ConfigHome() {
  std::string Folder = AbsoluteEnv("XDG_CONFIG_HOME");
  if (Folder.empty()) Folder = WithoutTrailingSlash(Home() + "/.config");
  return Folder;
}

std::string TPlatFolders::Documents() {
  std::string Folder = AbsoluteEnv("XDG_DOCUMENTS_DIR");
  return Folder.empty() ? Home() : Folder;
}

std::string TPlatFolders::ExecutableFile() {
  std::error_code Ec;
  std::filesystem::path Exe = std::filesystem::read_symlink("/proc/self/exe", Ec);
  if (Ec) throw EPlatError("Cannot find the running executable: " + Ec.message());
  return Exe.string();
}

std::string TPlatFolders::ProgramFolder() {
  return WithoutTrailingSlash(std::filesystem::path(ExecutableFile()).parent_path().string());
}

std::string TPlatFolders::RuntimeFolder() {
  std::string Base = AbsoluteEnv("XDG_RUNTIME_DIR");
  std::string Folder = Base.empty() ? "/tmp/" + PerUserName() : Base + "/kepfind";
  EnsurePrivateFolder(Folder);
  return Folder;
}

void TPlatFolders::CreatePrivateFolders(const std::string& Folder) {
  std::filesystem::path Path(Folder);
  std::vector<std::filesystem::path> Missing;
  std::error_code Ec;
  for (std::filesystem::path P = Path; !P.empty() && !std::filesystem::exists(P, Ec);
       P = P.parent_path()) {
    Missing.push_back(P);
    if (P == P.parent_path()) break;
  }
  for (auto It = Missing.rbegin(); It != Missing.rend(); ++It) {
    const std::string Name = It->string();
    if (mkdir(Name.c_str(), 0700) != 0) {
      // Another process may have made it meanwhile; anything else is a failure.
      if (errno == EEXIST) continue;
      throw EPlatError("Cannot create the folder \"" + Name + "\": " + ErrnoText(errno));
    }
    // mkdir takes the umask off the mode: a umask that takes the owner's own rights away would
    // leave a folder its owner cannot enter.
    chmod(Name.c_str(), 0700);
  }
}

std::string TPlatFolders::PrivateTempFolder() {
  std::string Base = AbsoluteEnv("TMPDIR");
  if (Base.empty()) Base = "/tmp";
  std::string Folder = WithoutTrailingSlash(Base) + "/" + PerUserName();
  if (Base == "/") Folder = "/" + PerUserName();
  EnsurePrivateFolder(Folder);
  return Folder;
}
