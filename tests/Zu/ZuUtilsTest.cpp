/*
 * Exercises the free helper functions of ZuUtils and the TZuDiagnostics text builder: scrambling,
 * name and address formatting, reading the host of a URL, trace logs and the hooks to the user
 * interface. Most tests are tables of input and expected output. The trace and hook tests change
 * process-wide state instead, such as the log clock, the full-logging flag and registered
 * callbacks, and put it back before they end so that later tests are not affected.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "Lum/LumEnvironment.h"
#include "Lum/LumException.h"
#include "Lum/LumLog.h"
#include "Lum/LumUrl.h"
#include "Zu/ZuGlobal.h"
#include "Zu/ZuUtils.h"
#include "tests/Support/KfTestEnv.h"

namespace fs = std::filesystem;

namespace {

}  // namespace

TEST(ZuUtils, ScramblingRoundTrips) {
  // Each byte is replaced by its complement: 0x61 becomes 0x9E. Applying the function twice
  // therefore restores the text, and one function serves both directions.
  EXPECT_EQ(aEnDeCrypt("abc"), "\x9E\x9D\x9C");
  // The wide form complements whole 16-bit units, 0x0041 to 0xFFBE.
  EXPECT_EQ(wEnDeCrypt(u"A"), std::u16string(1, char16_t(0xFFBE)));
  std::string Bytes;
  // Every byte value, with NUL first, so handling the text as zero-terminated would fail the size
  // check.
  for (int B = 0; B < 256; ++B) Bytes += char(B);
  // The literal is split before the "e" because a hex escape takes in all hex digits that follow
  // it, and \x9Fe would be read as one number.
  const std::string Texts[] = {"", "abc",
                               "Gr\xC3\xBC\xC3\x9F"
                               "e \xE2\x82\xAC",
                               Bytes};
  for (const std::string& T : Texts) {
    EXPECT_EQ(aEnDeCrypt(T).size(), T.size());
    EXPECT_EQ(aEnDeCrypt(aEnDeCrypt(T)), T);
  }
  EXPECT_NE(aEnDeCrypt(Bytes), Bytes) << "no byte is its own complement";
  std::u16string Units;
  for (char32_t U : {0x0000, 0x0041, 0x00E4, 0x20AC, 0xD83D, 0xDE00, 0x7FFF, 0x8000, 0xFFFF})
    Units += char16_t(U);
  EXPECT_EQ(wEnDeCrypt(wEnDeCrypt(Units)), Units) << "lone surrogates included";
  EXPECT_EQ(wEnDeCrypt(Units)[0], char16_t(0xFFFF));
}

TEST(ZuUtils, FormatNameByStrategy) {
  struct Case {
    const char* Format;
    const char16_t *First, *Middle, *Last, *Org;
    const char16_t* Want;
    const char* Why;
  };
  // The first character picks the strategy; the digits 0 to 3 stand for first, middle, last name
  // and organisation, and the text between them is separators. In "+2, 0 1 - 3" with A, B and C
  // the empty middle name brings no separator of its own: " - " alone joins A and C, giving "B, A
  // - C". With "-" the organisation appears only if the last name is empty.
  const Case Cases[] = {
      {"+2, 0 1 - 3", u"A", u"", u"B", u"C", u"B, A - C", "folder names"},
      {"-0 1 2 - 3", u"A", u"", u"B", u"C", u"A B", "organisation dropped"},
      {"-0 1 2 - 3", u"A", u"", u"", u"C", u"A - C", "no last name keeps it"},
      {"+2, 0 1 - 3", u"", u"", u"", u"C", u"C", "organisation alone"},
      {"-0 1 2 - 3", u"", u"", u"", u"C", u"C", "organisation alone"},
      {"+0 7 2", u"A", u"", u"B", u"", u"A B", "a digit past the elements is empty"},
      {"+(0)", u"A", u"", u"", u"", u"A)", "the final separator follows a non-empty element"},
      {"+0 2)", u"A", u"", u"", u"", u"A", "but not an empty one"},
      {"+12", u"", u"M", u"L", u"", u"ML", "adjacent digits, empty separator"},
      {"*0 1 2", u"A", u"M", u"B", u"C", u"", "strategy *"},
      {"F9", u"A", u"M", u"B", u"C", u"Dr A M B Jr", "strategy F ignores its template"},
  };
  for (const Case& C : Cases)
    EXPECT_EQ(FormatName(C.Format, C.First, C.Middle, C.Last, u"Dr", u"Jr", C.Org),
              std::u16string(C.Want))
        << C.Why;
  // Neither format starts with a known strategy: the first has no character at all, the second an
  // unknown one. The message quotes the whole format.
  for (const char* Bad : {"", "?0 1"}) {
    try {
      FormatName(Bad, u"A", u"", u"", u"", u"", u"");
      ADD_FAILURE() << "no error for \"" << Bad << "\"";
    } catch (const ELumError& E) {
      EXPECT_EQ(E.Message(), std::string("Invalid name format string \"") + Bad + "\".");
    }
  }
}

TEST(ZuUtils, ProductNamesAndAddresses) {
  // The number before the colon selects the argument, so 0 and 2 may both stand for the same short
  // name.
  EXPECT_EQ(FormatProductName("Run %0:s (%1:s), %2:s"),
            "Run KEP Vazo (KEP Vaziz Izovuv), KEP Vazo");
  EXPECT_EQ(FormatProductName("100% sure"), "100% sure") << "a stray % leaves the text";
  // The first argument is the list built so far. An empty list gets the bare entry, otherwise "; "
  // goes in between.
  EXPECT_EQ(BuildOutlookAddressString("", "Ann", "x.com", "ann@x.com", true), "Ann [ann@x.com]");
  EXPECT_EQ(BuildOutlookAddressString("a@b.c", "ANN@X.COM", "", "ann@x.com", true),
            "a@b.c; ann@x.com")
      << "a name equal to the address in another case";
  EXPECT_EQ(BuildOutlookAddressString("a@b.c", "Ann", "", "ann@x.com", false), "a@b.c; ann@x.com");
  // Each forbidden character becomes one underscore, so the length stays the same.
  EXPECT_EQ(FileNameFix("a:b?c\\d/e|f*g\"h<i>j.txt"), "a_b_c_d_e_f_g_h_i_j.txt");
  EXPECT_EQ(FileNameFix("plain name.txt"), "plain name.txt");
}

// The host decides, in every notation a browser or the resolver reads as an address.
TEST(ZuUtils, IsSafeURLReadsTheHost) {
  struct Case {
    const char* Url;
    const char* Ip;
    const char* Why;
  };
  // As in the classic notation for IPv4, the last number fills all bytes that remain: in "127.1"
  // the 1 becomes 0.0.1, and in "1.2.3" the 3 becomes 0.3. A single number fills all four, so
  // 2130706433, which is 0x7F000001, reads as 127.0.0.1. A number that does not fit comes back as
  // written, still counting as an address.
  const Case Cases[] = {
      {"http://www.example.com/img.png", "", "a name"},
      {"http://10.0.0.1/x", "10.0.0.1", "dotted decimal"},
      {"http://192.168.001.002/", "192.168.1.2", "leading zeros"},
      {"http://010.0.0.1/", "8.0.0.1", "leading zero is octal"},
      {"http://0x7f.1/", "127.0.0.1", "hex and a short form"},
      {"http://0x7F000001/", "127.0.0.1", "one hex number"},
      {"http://2130706433/", "127.0.0.1", "one decimal number"},
      {"http://127.1/", "127.0.0.1", "two parts"},
      {"http://10.0.0.1./", "10.0.0.1", "a trailing dot"},
      {"http://user:pw@10.0.0.1:8080/x", "10.0.0.1", "user information and port"},
      {"http://evil.com@10.0.0.1/", "10.0.0.1", "a name before the @"},
      {"http://10.0.0.1@evil.com/", "", "an address before the @ is no host"},
      {"http://%31%30.0.0.1/", "10.0.0.1", "percent escapes in the host"},
      {"http://\xEF\xBC\x91\xEF\xBC\x90\xE3\x80\x82\xEF\xBC\x90.0.1/", "10.0.0.1",
       "full-width digits and an ideographic full stop"},
      {"HTTP:\\\\10.0.0.1\\x", "10.0.0.1", "backslashes"},
      {"http:10.0.0.1/x", "10.0.0.1", "no slashes"},
      {"http://[::1]/", "::1", "IPv6"},
      {"http://[0:0:0:0:0:ffff:7f00:1]:80/", "::ffff:127.0.0.1", "mapped IPv6"},
      {"http://99999999999/", "99999999999", "a number too big is still no name"},
      {"http://1.2.3/", "1.2.0.3", "three parts"},
      {"http://1.2.3.4.example.com/", "", "a name that begins with digits"},
      {"http://example.com/?next=10.0.0.1", "", "an address in the query is not the host"},
      {"10.0.0.1/path", "10.0.0.1", "no scheme: the text starts with its host"},
      {"mailto:someone@example.com", "", "no host"},
      {"", "", "empty"},
  };
  for (const Case& C : Cases) {
    EXPECT_EQ(ExtractIP(C.Url), C.Ip) << C.Why << ": " << C.Url;
    // In this table the answer depends on the address alone: a URL without one, even an empty
    // text, gives true.
    EXPECT_EQ(IsSafeURL(C.Url), std::string(C.Ip).empty()) << C.Why << ": " << C.Url;
  }
}

// A browser drops blanks and control bytes at both ends of a URL before it reads it (mail HTML
// can carry them as "&#1;"), so they hide nothing; one left inside makes a URL unsafe.
TEST(ZuUtils, IsSafeURLReadsTheEndsAsABrowserDoes) {
  struct Case {
    // A std::string, because one case starts with a NUL, where a plain C string would end. Its
    // length of 18 is three leading bytes plus the 15 of the URL.
    std::string Url;
    const char* Ip;
    // Kept apart from Ip, since a control byte left inside gives false although no address is
    // found.
    bool Safe;
    const char* Why;
  };
  const Case Cases[] = {
      {"\x01http://1.2.3.4/", "1.2.3.4", false, "a leading control byte"},
      {std::string("\0\x1F http://1.2.3.4/", 18), "1.2.3.4", false, "a NUL, a control, a blank"},
      {"http://1.2.3.4/\x0B", "1.2.3.4", false, "a trailing control byte"},
      {"\x01\x02http://example.com/", "", true, "a name stays safe once the ends are dropped"},
      {"  http://example.com/ \n", "", true, "blanks and a line break at the ends"},
      {"http://exa\x01mple.com/", "", false, "a control byte inside the host"},
      {"http://example.com/a\tb", "", false, "a tab inside"},
      {"http://example.com/a\x7F", "", false, "DEL is a control byte too, at the end as well"},
  };
  for (const Case& C : Cases) {
    EXPECT_EQ(ExtractIP(C.Url), C.Ip) << C.Why;
    EXPECT_EQ(IsSafeURL(C.Url), C.Safe) << C.Why;
  }
}

TEST(ZuUtils, TracesWriteStampedLinesAndNeverFail) {
  // A fixed clock gives every line the same stamp; with the real one, a second passing between two
  // traces would break the comparisons.
  TLumLog::SetClock([] { return std::chrono::system_clock::from_time_t(1073899230); });
  std::string Logs = TLumEnvironment::Instance().FLogDataPath;
  std::string Stamp = TLumLog::DateTimeText(TLumLog::Now());
  // What an earlier run left behind.
  for (const char* Name : {"/Startup.log", "/Shutdown.log"})
    std::ofstream(Logs + Name, std::ios::binary) << "earlier run\r\n";
  // Marks both logs as not yet begun in this run. The old file is replaced only by the first trace
  // into that log, which is why Shutdown.log still holds its earlier text after two start-up
  // traces.
  TraceBeginNewRun();
  TraceStartup("first");
  TraceStartup("second");
  EXPECT_EQ(KfReadFile(Logs + "/Startup.log"), Stamp + "  first\r\n" + Stamp + "  second\r\n")
      << "the first trace of a run starts the log afresh";
  EXPECT_EQ(KfReadFile(Logs + "/Shutdown.log"), "earlier run\r\n") << "each log on its first trace";
  // Passing true restarts the log in the middle of a run, dropping the two lines written before.
  TraceStartup("fresh start", true);
  EXPECT_EQ(KfReadFile(Logs + "/Startup.log"), Stamp + "  fresh start\r\n");

  // Past its limit the start-up trace cannot rotate (it has no old name): it keeps growing
  // quietly until the next run deletes it.
  for (int I = 0; I < 50; ++I) TraceStartup(std::string(40, 'x'));
  EXPECT_GT(fs::file_size(Logs + "/Startup.log"), 1000u);
  EXPECT_FALSE(fs::exists(Logs + "/Startup.OLD"));

  // While this flag is set, TraceShutdown also writes its text to the full log, with its own name
  // in front.
  bKepFullLogging = true;
  TraceShutdown("closing");
  TraceShutdown("closed");
  bKepFullLogging = false;
  EXPECT_EQ(KfReadFile(Logs + "/Shutdown.log"), Stamp + "  closing\r\n" + Stamp + "  closed\r\n");
  EXPECT_NE(KfReadFile(Logs + "/KEPFindFullLogging.txt").find("TraceShutdown logging: closing"),
            std::string::npos);

  // The next run (here: as if the process started again) keeps none of it.
  TraceBeginNewRun();
  TraceShutdown("next run");
  EXPECT_EQ(KfReadFile(Logs + "/Shutdown.log"), Stamp + "  next run\r\n");
  TraceStartup("next run");
  EXPECT_EQ(KfReadFile(Logs + "/Startup.log"), Stamp + "  next run\r\n");
  TLumLog::SetClock(nullptr);
}

TEST(ZuUtils, UserInterfaceSeams) {
  EXPECT_FALSE(IsInternalHelp()) << "no help viewer registered";
  TLumUrlServices S;
  // An empty function is enough, as IsInternalHelp asks only whether a handler is registered.
  S.ShowHelp = [](int) {};
  TLumUrl::SetServices(S);
  EXPECT_TRUE(IsInternalHelp());
  TLumUrl::ResetServices();

  EXPECT_FALSE(IsDebuggerPresent());

  // Dir is passed in and out. A folder that does not exist is cleared even though the call returns
  // false, so callers cannot count on their text surviving a cancelled choice.
  std::string Dir = "/no/such/folder";
  EXPECT_FALSE(DirectorySelect("Pick", "", Dir, {sdNewUI})) << "no picker: as if cancelled";
  EXPECT_EQ(Dir, "") << "a folder that does not exist is emptied";
  std::string Existing = KfTestEnv::MakeTempDir("pick").string();
  std::string Seen;
  SetDirectoryPicker(
      [&](const std::string&, const std::string&, std::string& D, TSelectDirExtOpts Options) {
        Seen = D;
        EXPECT_TRUE(Options.Contains(sdShowEdit));
        D = "/chosen";
        return true;
      });
  Dir = Existing;
  EXPECT_TRUE(DirectorySelect("Pick", "/", Dir, {sdShowEdit}));
  EXPECT_EQ(Seen, Existing);
  EXPECT_EQ(Dir, "/chosen");
  // The picker holds a reference to the local Seen, so it must be removed before this test
  // returns.
  SetDirectoryPicker(nullptr);

  std::vector<bool> Calls;
  ResetClipBoard(true);  // nothing registered: nothing happens
  // The call is recorded before the exception, so the checks below show both that the flag was
  // passed on and that ResetClipBoard keeps the error from its caller.
  SetClipboardReowner([&](bool Always) {
    Calls.push_back(Always);
    throw std::runtime_error("clipboard busy");
  });
  EXPECT_NO_THROW(ResetClipBoard(false));
  EXPECT_EQ(Calls, std::vector<bool>{false});
  SetClipboardReowner(nullptr);

  // The size grows with the second argument divided by 8: 16 * 10 / 8 = 20. For 20 the result
  // would be 40, which is held to 32 unless the last argument is true; then 40 stands, and 32 * 20
  // / 8 = 80 is held to 64.
  EXPECT_EQ(ButtonGlyphSize(16, 8, false), 16);
  EXPECT_EQ(ButtonGlyphSize(16, 10, false), 20);
  EXPECT_EQ(ButtonGlyphSize(16, 20, false), 32) << "capped";
  EXPECT_EQ(ButtonGlyphSize(16, 20, true), 40);
  EXPECT_EQ(ButtonGlyphSize(32, 20, true), 64) << "capped when doubled";
}

TEST(TZuDiagnostics, BuildsNameValueLines) {
  TZuDiagnostics D;
  D.WriteString("Subject", "Hello");
  D.WriteWideString("Name", u"J\u00fcrgen");
  D.WriteInteger("Count", -3);
  D.WriteHexInteger("Flags", 0x1F);
  // Negative numbers appear as their 32-bit two's complement, hence eight digits, while 1F gets no
  // leading zeros.
  D.WriteHexInteger("Minus", -1);
  D.WriteHexString("Id", std::string("\x01\xAB", 2));
  // The bytes are read as little-endian 32-bit integers, 1 and -1 here; the two bytes left over do
  // not make a whole number and are ignored. The explicit length is needed because the literal
  // contains NULs.
  D.WriteIntegerArray("Ints", std::string("\x01\0\0\0\xFF\xFF\xFF\xFF\x05\0", 10));
  D.WriteIntegerArray("None", "");
  // WriteText adds neither a name nor a line end, so whatever is written next would continue on
  // the same line.
  D.WriteText("raw");
  EXPECT_EQ(D.FString,
            "Subject: Hello\r\nName: J\xC3\xBCrgen\r\nCount: -3\r\nFlags: 1F\r\nMinus: FFFFFFFF\r\n"
            "Id: 01AB\r\nInts: 1,-1\r\nNone: \r\nraw");
  TZuDiagnostics H;
  H.WriteHeader("Summary");
  std::string Line(70, '=');
  EXPECT_EQ(H.FString, "\r\n" + Line + "\r\nSummary\r\n" + Line + "\r\n");
}
