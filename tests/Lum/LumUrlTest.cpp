/*
 * Checks how links are judged and passed on. Navigate picks a handler by the scheme, and a fixture
 * replaces each handler by a recorder, so a test compares what was recorded with what should have
 * been handed over, or reads the message of the exception that refused the link. Other tests call
 * the scheme, link and file name functions directly. The services and the list of alert extensions
 * are static state of TLumUrl, so the fixture resets the former and the tests that change the
 * latter set it back to its defaults.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "Lum/LumDialogScript.h"
#include "Lum/LumEnvironment.h"
#include "Lum/LumException.h"
#include "Lum/LumUrl.h"
#include "tests/Support/KfTestEnv.h"

namespace fs = std::filesystem;

namespace {

// Navigation with every outside service replaced by a recorder: nothing is started, and the
// test sees exactly which argument vectors would have been handed on.
class TLumUrlTest : public testing::Test {
 protected:
  // The recorders capture this, so they are valid only as long as the fixture object. TearDown
  // therefore has to reset them before the next test gets a new one.
  void SetUp() override {
    TLumUrlServices S;
    // Records the target before reporting the outcome, so an attempt that fails is visible too.
    // The Error pointer may be null and is checked before use.
    S.OpenWithDesktop = [this](const std::string& Target, std::string* Error) {
      Opened.push_back(Target);
      if (!OpenerWorks && Error) *Error = "no opener here";
      return OpenerWorks;
    };
    // A positive number stands for a started program and -1 for a failure.
    S.StartProgram = [this](const std::vector<std::string>& Argv, std::string* Error) {
      Started.push_back(Argv);
      if (!StartWorks && Error) *Error = "cannot start";
      return StartWorks ? 4242 : -1;
    };
    // Stands in for the lookup of the program that opens HTML files. The target is an element of
    // its own in the vector, so no shell has to split or quote it.
    S.AssociatedCommand = [](const std::string& FileName, const std::string& Target) {
      EXPECT_EQ(FileName, "dummy.html");
      return std::vector<std::string>{"/usr/bin/browser", "--new-window", Target};
    };
    S.IsShiftDown = [this] { return ShiftDown; };
    S.SetBusyCursor = [this](bool Busy) { Cursor.push_back(Busy); };
    S.ShowHelp = [this](int Context) { Help.push_back(Context); };
    S.OpenDataLink = [this](const std::string& Url) { DataLinks.push_back(Url); };
    S.OpenFile = [this](const std::string& File) {
      Files.push_back(File);
      return true;
    };
    TLumUrl::SetServices(S);
  }
  void TearDown() override { TLumUrl::ResetServices(); }

  // The message of the ELumMessage that navigating to Url raises ("" when none).
  std::string Refusal(const std::u16string& Url, TeLumBrowserWindow Choice = lumExistingBrowser) {
    try {
      TLumUrl::Navigate(Url, Choice);
    } catch (const ELumMessage& E) {
      return E.Message();
    }
    return {};
  }

  bool OpenerWorks = true;
  bool StartWorks = true;
  bool ShiftDown = false;
  std::vector<std::string> Opened;
  std::vector<std::vector<std::string>> Started;
  std::vector<bool> Cursor;
  std::vector<int> Help;
  std::vector<std::string> DataLinks;
  std::vector<std::string> Files;
};

// The stream is a temporary and is closed at the end of its statement, before the mode is set. The
// explicit chmod makes the mode independent of the umask, so a file made with the default mode is
// not executable.
void MakeFile(const fs::path& P, mode_t Mode = 0644) {
  std::ofstream(P) << "content";
  chmod(P.c_str(), Mode);
}

}  // namespace

TEST(TLumUrl, GetSchemeAndDataLinks) {
  // The scheme is lower-cased, and text without a colon comes back whole. GetScheme only reads the
  // scheme: Navigate refuses links with leading colons, as a later test shows.
  EXPECT_EQ(TLumUrl::GetScheme("VND.MORVA.HELP:Kep.hlp?120"), "vnd.morva.help");
  EXPECT_EQ(TLumUrl::GetScheme("::HTTP://x"), "http") << "leading colons are skipped";
  EXPECT_EQ(TLumUrl::GetScheme("www.example.com"), "www.example.com");
  EXPECT_EQ(TLumUrl::VndMorvaData_BuildUri("msg", "1", "42"), "vnd.morva.data:msg/1/42");

  std::string Id = TLumUrl::VndMorvaData_CreateId();
  // An ASSERT, because the loop below relies on the layout of 8-4-4-4-12 digits, which puts the
  // hyphens at 8, 13, 18 and 23.
  ASSERT_EQ(Id.size(), 36u);
  for (size_t I = 0; I < Id.size(); ++I) {
    if (I == 8 || I == 13 || I == 18 || I == 23)
      EXPECT_EQ(Id[I], '-') << Id;
    else
      EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(Id[I])) || (Id[I] >= 'A' && Id[I] <= 'F'))
          << Id;
  }
  EXPECT_NE(Id, TLumUrl::VndMorvaData_CreateId());
}

TEST_F(TLumUrlTest, ProgramSchemesGoToTheirHandlers) {
  // Two help links are followed but only one context arrives: "120" is a number and "intro" is
  // not. The data link, by contrast, is passed on whole, with its scheme and its capitals.
  TLumUrl::Navigate(u"VND.MORVA.HELP:Kep.hlp?120", lumExistingBrowser);
  TLumUrl::Navigate(u"vnd.morva.help:Kep.hlp?intro", lumExistingBrowser);
  EXPECT_EQ(Help, std::vector<int>{120}) << "a context that is no number does nothing";
  TLumUrl::Navigate(u"vnd.morva.data:msg/1/ABC", lumNewBrowser);
  EXPECT_EQ(DataLinks, std::vector<std::string>{"vnd.morva.data:msg/1/ABC"});
  EXPECT_TRUE(Opened.empty());
  EXPECT_TRUE(Started.empty());

  // With no services set, both program schemes must raise a message instead of calling an empty
  // function.
  TLumUrl::SetServices({});
  EXPECT_FALSE(TLumUrl::HasHelpViewer());
  EXPECT_NE(Refusal(u"vnd.morva.help:Kep.hlp?120").find("no help viewer"), std::string::npos);
  EXPECT_NE(Refusal(u"vnd.morva.data:msg/1/ABC").find("no handler"), std::string::npos);
}

TEST_F(TLumUrlTest, AHelpTopicGoesThroughItsLinkAndAnUnusableHelpLinkIsLogged) {
  EXPECT_EQ(TLumUrl::MorvaHelpUrl(42), "vnd.morva.help:Kep.hlp?42");
  TLumUrl::ShowHelpTopic(185);
  EXPECT_EQ(Help, std::vector<int>{185});

  struct Case {
    const char16_t* Url;
    const char* Logged;
    const char* Why;
  };
  // The quotes are part of the expected text. Without the closing one, the link ending in "?"
  // would also be found in the log line of the link ending in "?intro".
  const Case Cases[] = {
      {u"vnd.morva.help:185", "'vnd.morva.help:185'", "no help file: the number sits where the file belongs"},
      {u"vnd.morva.help:Kep.hlp?intro", "'vnd.morva.help:Kep.hlp?intro'", "a context that is no number"},
      {u"vnd.morva.help:Kep.hlp?", "'vnd.morva.help:Kep.hlp?'", "no context"},
  };
  const std::string LogFile = TLumEnvironment::Instance().FErrorLog;
  for (const Case& C : Cases) {
    // Removes the 185 recorded above and keeps the cases apart.
    Help.clear();
    // Called directly and not through Refusal: an unusable help link is logged, and an exception
    // here would fail the test.
    TLumUrl::Navigate(C.Url, lumExistingBrowser);
    EXPECT_TRUE(Help.empty()) << C.Why;
    std::ifstream In(LogFile);
    std::stringstream Log;
    Log << In.rdbuf();
    EXPECT_NE(Log.str().find(std::string("The help link ") + C.Logged + " was not opened"), std::string::npos)
        << C.Why << "\n" << Log.str();
  }
  EXPECT_TRUE(Opened.empty() && Started.empty()) << "a help link never reaches the desktop itself";
}

TEST_F(TLumUrlTest, WebAndMailGoToTheDesktopAsOneArgument) {
  // The first link holds characters a shell would act on. It must arrive unchanged as a single
  // string, while the umlaut arrives as its two UTF-8 bytes.
  const std::u16string Urls[] = {u"http://example.com/a?b=1&c=$(rm -rf ~);x",
                                 u"HTTPS://example.com/\u00e4",
                                 u"mailto:a@example.com?subject=x y"};
  for (const std::u16string& U : Urls) TLumUrl::Navigate(U, lumExistingBrowser);
  EXPECT_EQ(Opened, (std::vector<std::string>{"http://example.com/a?b=1&c=$(rm -rf ~);x",
                                              "HTTPS://example.com/\xC3\xA4",
                                              "mailto:a@example.com?subject=x y"}));
  EXPECT_TRUE(Started.empty());
  // Each navigation sets the busy cursor and takes it back, so three links give three pairs.
  EXPECT_EQ(Cursor, (std::vector<bool>{true, false, true, false, true, false}));
}

TEST_F(TLumUrlTest, OtherSchemesAreRefused) {
  // Beside foreign schemes, the list has web links spoiled by a leading blank, a leading colon or
  // a line break, and mail links with an attach field in capitals or with its first letter escaped
  // as %61.
  const char16_t* Urls[] = {u"javascript:alert(1)",
                            u"data:text/html,<script>alert(1)</script>",
                            u"vbscript:msgbox",
                            u"ftp://example.com/x",
                            u"smb://server/share",
                            u"ms-settings:privacy",
                            u"www.example.com",
                            u" http://example.com",
                            u"http://example.com/\nfile:///etc/passwd",
                            u"mailto:a@example.com?subject=x&ATTACH=/home/u/.ssh/id_rsa",
                            u"mailto:a@example.com?%61ttachment=~/.gnupg",
                            u":http://example.com/",
                            u"::https://example.com/",
                            u""};
  // A new window is asked for, so an accepted web link would show up in Started and an accepted
  // mail link in Opened. Both are checked to be empty after the loop.
  for (const char16_t* U : Urls)
    EXPECT_NE(Refusal(U, lumNewBrowser).find("was not opened"), std::string::npos)
        << "refused: " << testing::PrintToString(std::u16string(U));
  EXPECT_TRUE(Opened.empty());
  EXPECT_TRUE(Started.empty());
  EXPECT_TRUE(Files.empty());
}

// Every spelling of an "attach" field is refused, whatever decoding the mail program applies;
// other fields pass.
TEST_F(TLumUrlTest, MailLinksNeverAttachFiles) {
  struct Case {
    const char16_t* Url;
    bool Refused;
    const char* Why;
  };
  // Decoding has to be repeated to catch some rows: "%2561ttach" becomes "%61ttach" and then
  // "attach". The last three rows guard the other side: "Hello%20%26%20bye" decodes to a text with
  // an ampersand, but no attach field follows it.
  const Case Cases[] = {
      {u"mailto:a@b.c?attach=/etc/passwd", true, "the plain field"},
      {u"mailto:a@b.c?subject=x&amp;attach=/etc/passwd", true, "an HTML reference left in"},
      {u"mailto:a@b.c?subject=x&#38;attach=/etc/passwd", true, "a numeric reference"},
      {u"mailto:a@b.c?subject=x&#X26;attach=/etc/passwd", true, "a hex reference"},
      {u"mailto:a@b.c?attach%3d/etc/passwd", true, "the equals sign escaped"},
      {u"mailto:a@b.c?attach%3D/etc/passwd", true, "in upper case"},
      {u"mailto:a@b.c?%2561ttach=/etc/passwd", true, "escaped twice"},
      {u"mailto:a@b.c?&#97;ttach=/etc/passwd", true, "a letter as a reference"},
      {u"mailto:a@b.c%3Fattach=/etc/passwd", true, "the question mark escaped"},
      {u"mailto:a@b.c?subject=x%26attach%3D/etc/passwd", true, "a value that decodes to one"},
      {u"mailto:a@b.c?att%20ach=/etc/passwd", true, "a blank inside the name"},
      {u"mailto:a@b.c?X-Attachment-Path=/etc/passwd", true, "inside a longer name"},
      {u"mailto:a@b.c?body=please%20attach%20the%20file", false, "the word in a value"},
      {u"mailto:a@b.c?subject=Attached&body=x", false, "\"attached\" in a value"},
      {u"mailto:a@b.c?cc=d@e.f&subject=Hello%20%26%20bye", false, "other fields"},
  };
  for (const Case& C : Cases) {
    Opened.clear();
    // Uses the default choice of the running browser, so a link that passes is recorded once in
    // Opened.
    const std::string Why = Refusal(C.Url);
    if (C.Refused) {
      EXPECT_NE(Why.find("it asks to attach files"), std::string::npos) << C.Why << ": " << Why;
      EXPECT_TRUE(Opened.empty()) << C.Why;
    } else {
      EXPECT_EQ(Why, "") << C.Why;
      EXPECT_EQ(Opened.size(), 1u) << C.Why;
    }
  }
}

TEST_F(TLumUrlTest, NewWindowStartsTheBrowserItself) {
  struct Case {
    TeLumBrowserWindow Choice;
    bool Shift;
    bool StartWorks;
    const char* Url;
    bool Started;
    bool Opened;
    const char* Why;
  };
  // Started and Opened are both true in the row where the start fails: the recorder notes the
  // attempt, gets -1 returned, and the link must then fall back to the desktop.
  const Case Cases[] = {
      {lumNewBrowser, false, true, "http://a/", true, false, "a new window was asked for"},
      {lumNewBrowserIfShiftDown, true, true, "http://a/", true, false, "Shift is down"},
      {lumNewBrowserIfShiftDown, false, true, "http://a/", false, true, "Shift is up"},
      {lumExistingBrowser, true, true, "http://a/", false, true, "the running browser"},
      {lumNewBrowser, false, false, "http://a/", true, true, "the browser did not start"},
      {lumNewBrowser, false, true, "mailto:a@b.c", false, true, "mail is no browser's"},
  };
  for (const Case& C : Cases) {
    Opened.clear();
    Started.clear();
    ShiftDown = C.Shift;
    StartWorks = C.StartWorks;
    // Widens the text character by character, which is correct only because these links are plain
    // ASCII.
    TLumUrl::Navigate(std::u16string(C.Url, C.Url + std::strlen(C.Url)), C.Choice);
    EXPECT_EQ(!Started.empty(), C.Started) << C.Why;
    if (!Started.empty()) {
      EXPECT_EQ(Started[0], (std::vector<std::string>{"/usr/bin/browser", "--new-window", C.Url}))
          << C.Why;
    }
    // Compares the whole list, so a link opened twice would not count as opened.
    EXPECT_EQ(Opened == std::vector<std::string>{C.Url}, C.Opened) << C.Why;
  }
}

TEST_F(TLumUrlTest, OpenerFailureIsReported) {
  OpenerWorks = false;
  EXPECT_NE(Refusal(u"https://example.com/").find("no opener here"), std::string::npos);
  // The message carries the text the opener wrote to Error, and the cursor must be taken back
  // although an exception leaves Navigate.
  EXPECT_EQ(Cursor, (std::vector<bool>{true, false})) << "the cursor comes back on failure";
}

TEST_F(TLumUrlTest, FileLinksPassTheSafetyCheck) {
  // The blank in the folder name makes every link below depend on the decoding of %20.
  fs::path Dir = KfTestEnv::MakeTempDir("url files");
  MakeFile(Dir / "my notes.txt");
  MakeFile(Dir / "run.txt", 0755);
  // Not executable, so the refusal of this file must come from its extension. For run.txt it is
  // the reverse: a harmless extension with the executable bits set.
  MakeFile(Dir / "setup.sh");
  MakeFile(Dir / "app.desktop");
  MakeFile(Dir / "Invoice.EXE");
  MakeFile(Dir / "hidden.desktop\u200B");
  MakeFile(Dir / "real.sh");
  // The link's own name looks like a text file, so the check has to follow it and judge the
  // target.
  fs::create_symlink(Dir / "real.sh", Dir / "harmless.txt");
  std::string D = Dir.string();
  std::string Encoded = D;
  // Ends because the replacement contains no blank, so each pass leaves one fewer.
  for (size_t P; (P = Encoded.find(' ')) != std::string::npos;) Encoded.replace(P, 1, "%20");
  auto U = [](const std::string& S) { return std::u16string(S.begin(), S.end()); };

  // The viewer gets the decoded path. An empty host and "localhost" both mean this machine, and
  // the scheme is read in any case.
  TLumUrl::Navigate(U("file://" + Encoded + "/my%20notes.txt"), lumExistingBrowser);
  TLumUrl::Navigate(U("FILE://localhost" + Encoded + "/my%20notes.txt"), lumExistingBrowser);
  EXPECT_EQ(Files, (std::vector<std::string>{D + "/my notes.txt", D + "/my notes.txt"}));

  struct Case {
    const char* Name;
    const char* Why;
  };
  const Case Unsafe[] = {{"run.txt", "marked as a program"},
                         {"setup.sh", "a script"},
                         {"app.desktop", "a desktop launcher"},
                         {"Invoice.EXE", "an alert extension in any case"},
                         {"hidden.desktop%E2%80%8B", "a launcher with a zero-width space after its type"},
                         {"harmless.txt", "a link to a script"}};
  for (const Case& C : Unsafe)
    EXPECT_NE(Refusal(U("file://" + Encoded + "/" + C.Name)).find("was not opened"),
              std::string::npos)
        << C.Why;
  // Still the two files opened above, so no refused file reached the viewer.
  EXPECT_EQ(Files.size(), 2u);

  // The message shows the decoded path, with a blank where the link had %20.
  const std::string Missing = "Cannot find file '" + D +
                              "/gone file.txt'. Make sure the path or Internet address is correct.";
  EXPECT_EQ(Refusal(U("file://" + Encoded + "/gone%20file.txt")), Missing);
  EXPECT_NE(Refusal(u"file://server/share/x.txt").find("Cannot find file"), std::string::npos)
      << "a remote file link is not followed";

  // A folder opens in the file manager only when the user agrees: No, and no answer at all
  // (nobody there), leave it closed.
  {
    // One answer is queued for the first two navigations. The first is answered No, the second
    // finds no answer left, and the next one gets the Yes pushed just before it.
    TLumDialogScript Script;
    Script.PushMessageAnswer(mrNo);
    TLumUrl::Navigate(U("file://" + Encoded), lumExistingBrowser);
    TLumUrl::Navigate(U("file://" + Encoded + "/"), lumExistingBrowser);
    EXPECT_TRUE(Opened.empty()) << "a folder opened unasked";
    Script.PushMessageAnswer(mrYes);
    TLumUrl::Navigate(U("file://" + Encoded), lumExistingBrowser);
    EXPECT_EQ(Opened, std::vector<std::string>{D}) << "a folder is explored after Yes";
    // Three navigations must have asked three times: an earlier answer is not remembered. ASSERT
    // protects the access to the first message below.
    ASSERT_EQ(Script.FMessages.size(), 3u);
    EXPECT_NE(Script.FMessages[0].Request.Message.find(D), std::string::npos) << "the question names the folder";
  }
  EXPECT_TRUE(Started.empty());

  TLumUrl::SetServices({});
  EXPECT_NE(Refusal(U("file://" + Encoded + "/my%20notes.txt")).find("no file viewer"),
            std::string::npos);
}

// A name alone, for a file still to be written (an attachment): judged by the extension the
// desktop goes by, whatever hides or disguises it.
TEST(TLumUrl, AFileNameIsJudgedByItsRealExtension) {
  // The list is static and shared with other tests, so the test sets what it relies on.
  TLumUrl::SetAlertExtensions(TLumUrl::DefaultAlertExtensions());
  struct Case {
    std::string Name;
    bool Unsafe;
    const char* Why;
  };
  // After U+202E the rest of the name is displayed from right to left, so "gpj.desktop" appears as
  // "potksed.jpg" although the stored extension is still .desktop. Trailing dots, blanks and
  // invisible characters must not hide the extension either.
  const Case Cases[] = {
      {"A01-rtl\u202Egpj.desktop", true, "an override that shows it as .jpg"},
      {"A01-rtl\xEF\xBF\xBDgpj.desktop", true, "the same name made harmless"},
      {"photo.jpg.desktop", true, "a double extension"},
      {"X.DESKTOP", true, "upper case"},
      {"x.desktop.", true, "a trailing dot"},
      {"x.desktop  ", true, "trailing blanks"},
      {"x.desk\u200Btop", true, "a zero-width space inside the extension"},
      {"run.sh\u2069", true, "an isolate at the end"},
      {"setup.py", true, "a script of this platform"},
      {"Invoice.Hta", true, "an alert extension"},
      {"photo.desktop.jpg", false, "a picture after all"},
      {"report.pdf", false, "a document"},
      {"README", false, "no extension"},
      {"", false, "no name"},
  };
  for (const Case& C : Cases) {
    std::string Why;
    EXPECT_EQ(TLumUrl::IsUnsafeFileName(C.Name, &Why), C.Unsafe) << C.Why;
    // The reason has to match the verdict: the phrase is present exactly when the name is judged
    // unsafe.
    EXPECT_EQ(Why.find("can run programs") != std::string::npos, C.Unsafe) << C.Why << ": " << Why;
  }
  std::string Why;
  // The reported type is the extension alone, without the characters that disguise the name.
  ASSERT_TRUE(TLumUrl::IsUnsafeFileName("A01-rtl\u202Egpj.desktop", &Why));
  EXPECT_EQ(Why, "files of type \".desktop\" can run programs");
}

TEST(TLumUrl, AlertExtensionsComeFromTheConfiguration) {
  fs::path Dir = KfTestEnv::MakeTempDir("alert");
  MakeFile(Dir / "a.txt");
  MakeFile(Dir / "b.hta");
  MakeFile(Dir / "c.sh");
  // Replaces the configured list and does not extend it: .hta is no longer reported, while .sh is,
  // because it does not depend on that list. The capitals in ".TXT" still match "a.txt".
  TLumUrl::SetAlertExtensions({".TXT"});
  EXPECT_TRUE(TLumUrl::IsUnsafeFile((Dir / "a.txt").string()));
  EXPECT_FALSE(TLumUrl::IsUnsafeFile((Dir / "b.hta").string()));
  EXPECT_TRUE(TLumUrl::IsUnsafeFile((Dir / "c.sh").string())) << "this platform's scripts stay";
  // Checks that the defaults take effect again and also leaves them in place for the tests that
  // run later in this process.
  TLumUrl::SetAlertExtensions(TLumUrl::DefaultAlertExtensions());
  EXPECT_FALSE(TLumUrl::IsUnsafeFile((Dir / "a.txt").string()));
  EXPECT_TRUE(TLumUrl::IsUnsafeFile((Dir / "b.hta").string()));
  // A file that does not exist is not reported as unsafe by this function. A name for a file still
  // to be written has to go through IsUnsafeFileName instead.
  EXPECT_FALSE(TLumUrl::IsUnsafeFile((Dir / "missing.exe").string()));
}
