/*
 * Gives a test process a throwaway world of its own: one uniquely named temporary folder, with the
 * variables for home, configuration, data and catalogs pointed into it. Install must come first,
 * since it sets the root path that the folders for single tests are built on; Remove deletes the
 * tree at the end.
 */
#include "tests/Support/KfTestEnv.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {
std::filesystem::path GRoot;
std::atomic<int> GCounter{0};
}  // namespace

const std::filesystem::path& KfTestEnv::Root() { return GRoot; }

std::filesystem::path KfTestEnv::MakeTempDir(const std::string& Hint) {
  // Counted up before use, so the first folder made ends in -1; the shared counter keeps equal
  // hints apart, from several threads too.
  std::filesystem::path P = GRoot / "tmp" / (Hint + "-" + std::to_string(++GCounter));
  std::filesystem::remove_all(P);
  std::filesystem::create_directories(P);
  return P;
}

std::filesystem::path KfTestEnv::Corpora() {
#ifdef KEPFIND_CORPORA
  return KEPFIND_CORPORA;
#else
  return "../shared/corpora";
#endif
}

void KfTestEnv::Install() {
  // temp_directory_path reads TMPDIR, so this must run before TMPDIR is redirected below; mkdtemp
  // then replaces the six X in place.
  std::string Base = std::filesystem::temp_directory_path().string() + "/kftest-XXXXXX";
  if (!mkdtemp(Base.data())) throw std::runtime_error("cannot make the test root folder");
  GRoot = Base;
  auto Sub = [](const char* Name) {
    std::filesystem::path P = GRoot / Name;
    std::filesystem::create_directories(P);
    return P.string();
  };
  setenv("HOME", Sub("home").c_str(), 1);
  setenv("XDG_CONFIG_HOME", Sub("config").c_str(), 1);
  setenv("XDG_DATA_HOME", Sub("data").c_str(), 1);
  setenv("XDG_CACHE_HOME", Sub("cache").c_str(), 1);
  setenv("XDG_STATE_HOME", Sub("state").c_str(), 1);
  setenv("XDG_DOCUMENTS_DIR", Sub("documents").c_str(), 1);
  std::string Runtime = Sub("runtime");
  // The XDG rules want the runtime folder open to its owner alone.
  std::filesystem::permissions(Runtime, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace);
  setenv("XDG_RUNTIME_DIR", Runtime.c_str(), 1);
  setenv("TMPDIR", Sub("tmpdir").c_str(), 1);
  setenv("KEPFIND_CATALOG_DIR", Sub("catalogs").c_str(), 1);
  // Central European time with its real DST rules, so local-time conversions are exercised.
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  tzset();
  setenv("LANG", "C.UTF-8", 1);
  unsetenv("LC_ALL");
  // Windows are drawn offscreen; KEPFIND_TEST_QPA=xcb runs them on a real X server instead
  // (xvfb-run), where the web viewer's own process draws as it does for a person.
  const char* Qpa = std::getenv("KEPFIND_TEST_QPA");
  setenv("QT_QPA_PLATFORM", Qpa && *Qpa ? Qpa : "offscreen", 1);
}

void KfTestEnv::Remove() {
  // An empty root means there is nothing to delete; the variable keeps the tree whatever its
  // value.
  if (GRoot.empty() || std::getenv("KEPFIND_KEEP_TEST_ROOT")) return;
  // With an error code, a failed removal does not throw.
  std::error_code Ec;
  std::filesystem::remove_all(GRoot, Ec);
}

std::string KfReadFile(const std::filesystem::path& Path) {
  std::ifstream In(Path, std::ios::binary);
  std::ostringstream S;
  S << In.rdbuf();
  return S.str();
}
