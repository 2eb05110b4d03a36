/*
 * Checks how file names lead to MIME types, descriptions, icon names and default applications,
 * using a small desktop planted in temporary folders. The fixture writes the MIME and desktop
 * files and points the XDG environment variables at them before a test runs its lookups, then puts
 * the variables back. The tests compare the lookups with what the planted globs, XML, icon list
 * and application defaults imply. Splitting an Exec line reads no files, so it is tested without
 * the fixture.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "Lum/LumRegAssoc.h"
#include "tests/Support/KfTestEnv.h"

namespace fs = std::filesystem;

namespace {

void Write(const fs::path& P, const std::string& Text) {
  fs::create_directories(P.parent_path());
  std::ofstream(P) << Text;
}

// A small desktop: a MIME database and applications in a system data folder of their own,
// the user's default-application list, and one type hidden by the user's own MIME folder.
class TLumRegAssocTest : public testing::Test {
 protected:
  void SetUp() override {
    const char* Dirs = std::getenv("XDG_DATA_DIRS");
    FSavedDataDirs = Dirs ? Dirs : "";
    const char* Desk = std::getenv("XDG_CURRENT_DESKTOP");
    FSavedDesktop = Desk ? Desk : "";
    // The desktop's name can select further lists of default applications, so it is removed to
    // keep the running session from changing the results.
    unsetenv("XDG_CURRENT_DESKTOP");
    FSystem = KfTestEnv::MakeTempDir("xdgsystem");
    FUser = KfTestEnv::MakeTempDir("xdguser");
    FConfig = KfTestEnv::MakeTempDir("xdgconfig");
    FSavedDataHome = std::getenv("XDG_DATA_HOME");
    FSavedConfigHome = std::getenv("XDG_CONFIG_HOME");
    setenv("XDG_DATA_DIRS", FSystem.c_str(), 1);
    setenv("XDG_DATA_HOME", FUser.c_str(), 1);
    setenv("XDG_CONFIG_HOME", FConfig.c_str(), 1);

    // A line holds weight, type and glob, with an optional flag such as cs for a case-sensitive
    // glob. The overlaps are deliberate: *.html appears with weights 50 and 10, *.tar.gz also ends
    // in .gz, and *.C differs from *.c in case alone.
    Write(FSystem / "mime/globs2",
          "# comment\n"
          "50:text/html:*.html\n"
          "50:text/html:*.htm\n"
          "50:application/gzip:*.gz\n"
          "50:application/x-compressed-tar:*.tar.gz\n"
          "50:text/x-c++src:*.C:cs\n"
          "50:text/x-csrc:*.c\n"
          "50:text/x-makefile:Makefile\n"
          "10:text/x-weak:*.html\n"
          "50:text/x-hidden:*.hid\n"
          "50:application/x-ms-dos-executable:*.exe\n"
          "50:text/plain:*.txt\n");
    Write(FUser / "mime/globs2", "50:text/x-hidden:__NOGLOBS__\n");
    // The German comment stands first, so taking the first comment without looking at its language
    // would return the wrong text. The &amp; has to be decoded as well.
    Write(FSystem / "mime/text/html.xml",
          "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
          "<mime-type xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\" "
          "type=\"text/html\">\n"
          "  <comment xml:lang=\"de\">HTML-Dokument</comment>\n"
          "  <comment>HTML document &amp; page</comment>\n"
          "</mime-type>\n");
    Write(FSystem / "mime/generic-icons", "text/html:text-x-generic\n");
    // The second Exec belongs to an action group and must not replace the one of the main entry.
    Write(FSystem / "applications/browser.desktop",
          "[Desktop Entry]\nName=Browser\n"
          "Exec=\"/opt/my browser/bin/browser\" --new %U\nType=Application\n"
          "[Desktop Action New]\nExec=wrong\n");
    // The dash in the id vendor-editor.desktop stands for the folder separator, so the default for
    // text/plain below leads here.
    Write(FSystem / "applications/vendor/editor.desktop",
          "[Desktop Entry]\nExec=editor --line=1 -x 100%%\n");
    // The first default for text/html names a file that does not exist, so the lookup has to go on
    // to browser.desktop.
    Write(FConfig / "mimeapps.list",
          "[Added Associations]\ntext/html=editor.desktop;\n"
          "[Default Applications]\ntext/html=missing.desktop;browser.desktop;\n"
          "text/plain=vendor-editor.desktop\n");
  }
  void TearDown() override {
    setenv("XDG_DATA_DIRS", FSavedDataDirs.c_str(), 1);
    if (FSavedDataDirs.empty()) unsetenv("XDG_DATA_DIRS");
    if (!FSavedDesktop.empty()) setenv("XDG_CURRENT_DESKTOP", FSavedDesktop.c_str(), 1);
    setenv("XDG_DATA_HOME", FSavedDataHome.c_str(), 1);
    setenv("XDG_CONFIG_HOME", FSavedConfigHome.c_str(), 1);
  }

  std::string FSavedDataDirs, FSavedDesktop, FSavedDataHome, FSavedConfigHome;
  fs::path FSystem, FUser, FConfig;
};

}  // namespace

TEST_F(TLumRegAssocTest, TypesByName) {
  struct Case {
    const char* Name;
    const char* Type;
    const char* Why;
  };
  const Case Cases[] = {
      {"/x/Page.HTML", "text/html", "globs ignore case; the heavier glob wins"},
      {"a.tar.gz", "application/x-compressed-tar", "the longer pattern wins"},
      {"b.gz", "application/gzip", "plain suffix"},
      {"x.C", "text/x-c++src", "a case-sensitive glob"},
      {"x.c", "text/x-csrc", "its lower-case neighbour"},
      {"Makefile", "text/x-makefile", "a literal name"},
      {"y.hid", "", "hidden by the user's folder"},
      {"noext", "", "no glob matches"},
  };
  for (const Case& C : Cases) EXPECT_EQ(GetAssociatedMimeType(C.Name), C.Type) << C.Why;
}

TEST_F(TLumRegAssocTest, DescriptionsAndIcons) {
  EXPECT_EQ(GetAssociatedDescription("html"), "HTML document & page");
  EXPECT_EQ(GetAssociatedDescription("gz"), "") << "no description file";
  EXPECT_EQ(GetAssociatedDescription("unknown"), "");
  // The first name is the type with its slash turned into a dash. The second comes from
  // generic-icons or, for application/gzip, which has no line there, is built from the media type.
  EXPECT_EQ(GetAssociatedIconNames("a.htm"),
            (std::vector<std::string>{"text-html", "text-x-generic"}));
  EXPECT_EQ(GetAssociatedIconNames("a.gz"),
            (std::vector<std::string>{"application-gzip", "application-x-generic"}));
  EXPECT_TRUE(GetAssociatedIconNames("noext").empty());
}

TEST_F(TLumRegAssocTest, DefaultApplications) {
  EXPECT_EQ(GetAssociatedApplication("dummy.html"), "/opt/my browser/bin/browser")
      << "the first installed default; quotes removed";
  // %U gives way to the target as one argument, so the space inside the address does not split it.
  EXPECT_EQ(GetAssociatedCommand("dummy.html", "http://x/?a b"),
            (std::vector<std::string>{"/opt/my browser/bin/browser", "--new", "http://x/?a b"}));
  EXPECT_EQ(GetAssociatedCommand("notes.txt", "/tmp/notes.txt"),
            (std::vector<std::string>{"editor", "--line=1", "-x", "100%", "/tmp/notes.txt"}))
      << "an id with a dash found in a sub-folder; no field code: the target is appended";
  EXPECT_EQ(GetAssociatedApplication("setup.exe"), "setup.exe");
  EXPECT_EQ(GetAssociatedApplication("archive.gz"), "") << "no default application";
  EXPECT_EQ(GetAssociatedApplication("noext"), "");
}

TEST(LumRegAssoc, SplitDesktopExec) {
  struct Case {
    const char* Exec;
    std::vector<std::string> Args;
  };
  // Inside quotes a backslash pair yields the second character, so \$HOME stays literal text. An
  // empty pair of quotes still counts as an argument, while an unclosed quote gives an empty
  // result and not the words before it.
  const Case Cases[] = {
      {"app %u", {"app", "%u"}},
      {"  \"/a b/c\"   -x  ", {"/a b/c", "-x"}},
      {"sh -c \"echo \\\"hi\\\" \\$HOME\"", {"sh", "-c", "echo \"hi\" $HOME"}},
      {"\"\" x", {"", "x"}},
      {"app \"unterminated", {}},
  };
  for (const Case& C : Cases) EXPECT_EQ(SplitDesktopExec(C.Exec), C.Args) << C.Exec;
}
