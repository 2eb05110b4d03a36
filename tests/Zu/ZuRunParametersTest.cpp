/*
 * Feeds argument lists to TZuRunParameters and checks the switches, traces, catalog name and
 * command mode it derives from them. The first entry is the program path and is not read as a
 * switch. Flags and Traces turn the result into short texts, so a table row also shows that
 * nothing else was switched on. The catalog name comes from the rest of the line and not from a
 * single argument, which gives it a table of its own. The last tests cover the global
 * RunParameters and the start state taken from the configuration, which has to exist before the
 * parameters are built.
 */
#include "Zu/ZuRunParameters.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Zu/ZuConfiguration.h"

namespace {

// Compact picture of the switches, so that one table row states every flag at once.
std::string Flags(const TZuRunParameters& R) {
  // The letters come in this fixed order whatever the order of the arguments, so "m12ps" means
  // that all the switches listed here are on.
  std::string S;
  if (R.MinimizeOnStartup()) S += "m";
  if (R.OutlookAutomation()) S += "1";
  if (R.OutlookVTable()) S += "2";
  if (R.PrivateFeatures()) S += "p";
  if (R.SendLogs()) S += "s";
  return S;
}

std::string Traces(const TZuRunParameters& R) {
  std::string S;
  for (size_t I = 0; I < R.FTraceList.size(); ++I)
    S += "[" + R.FTraceList[I] + "|" + R.FTraceParamList[I] + "]";
  return S;
}

// Count characters take twice as many bytes, so a limit counted in bytes would give a different
// result from one counted in characters.
std::string Accented(size_t Count) {
  std::string S;
  for (size_t I = 0; I < Count; ++I) S += "\xc3\xa9";  // e acute, two bytes
  return S;
}

}  // namespace

TEST(TZuRunParameters, ReadsEachSwitch) {
  struct Case {
    std::vector<std::string> Args;
    const char* Flags;
    const char* Traces;
    const char* Catalog;
    const char* Why;
  };
  // Matching differs by switch: -m and -t go by how the argument begins, while -i1 and -p need the
  // whole of it. The rest of a -t argument is split at the dots and empty words are dropped; the
  // first word is the name, the second the parameters, and later ones are ignored.
  const Case Cases[] = {
      {{"kepfind"}, "", "", "", "no arguments"},
      {{"kepfind", "-m"}, "m", "", "", "-m"},
      {{"kepfind", "-minimized"}, "m", "", "", "any argument beginning with -m"},
      {{"kepfind", "-M"}, "m", "", "", "-M"},
      {{"kepfind", "-i1"}, "1", "", "", "-i1"},
      {{"kepfind", "-I1"}, "1", "", "", "-I1 in upper case"},
      {{"kepfind", "-i10"}, "", "", "", "-i10 is not -i1"},
      {{"kepfind", "-i2"}, "2", "", "", "-i2"},
      {{"kepfind", "-i3"}, "", "", "", "-i3 is unknown"},
      {{"kepfind", "-p"}, "p", "", "", "-p"},
      {{"kepfind", "-P"}, "p", "", "", "-P"},
      {{"kepfind", "-private"}, "", "", "", "-p must be the whole argument"},
      {{"kepfind", "-sendlogs"}, "s", "", "", "-sendlogs"},
      {{"kepfind", "-SendLogs"}, "s", "", "", "-sendlogs in any case"},
      {{"kepfind", "-sendlog"}, "", "", "", "-sendlogs cut short"},
      {{"kepfind", "-tMapiEvents"}, "", "[MapiEvents|]", "", "trace without flags"},
      {{"kepfind", "-TSearch"}, "", "[Search|]", "", "-T in upper case"},
      {{"kepfind", "-tWordEncoding.abc.def"}, "", "[WordEncoding|abc]", "",
       "flags are the second word only"},
      {{"kepfind", "-t..IndexValidate..3"}, "", "[IndexValidate|3]", "", "empty words skipped"},
      {{"kepfind", "-t"}, "", "[|]", "", "bare -t adds an empty name"},
      {{"kepfind", "-t."}, "", "[|]", "", "only dots: an empty name"},
      {{"kepfind", "m", "/m", "--m", "-x", "", "-"}, "", "", "", "unknown arguments are ignored"},
      {{"-m"}, "", "", "", "the program path is no argument"},
      {{"kepfind", "-m", "-i1", "-i2", "-p", "-sendlogs", "-tA.x", "-tB"}, "m12ps", "[A|x][B|]",
       "", "every switch together"},
      {{"kepfind", "-tA.1", "-ta.2"}, "", "[A|1][a|2]", "", "duplicate traces are kept"},
  };
  for (const Case& C : Cases) {
    // With false the configuration does not ask for a minimised start, so an "m" can only come
    // from the arguments.
    TZuRunParameters R(C.Args, false);
    EXPECT_EQ(Flags(R), C.Flags) << C.Why;
    EXPECT_EQ(Traces(R), C.Traces) << C.Why;
    EXPECT_EQ(R.CatalogName(), C.Catalog) << C.Why;
  }
}

TEST(TZuRunParameters, TakesTheCatalogNameFromTheRestOfTheLine) {
  const std::string Long(300, 'x');
  struct Case {
    std::vector<std::string> Args;
    std::string Catalog;
    const char* Flags;
    const char* Why;
  };
  // The name is everything after the first " -o" of the joined arguments, cut to 260 characters
  // and then trimmed. For 257 x, three blanks and a y, the cut keeps the blank after -o, the 257 x
  // and two blanks, which is 260; trimming leaves the 257 x. Cutting last would have left the y
  // in.
  const Case Cases[] = {
      {{"kepfind", "-o", "Sales"}, "Sales", "", "switch and name"},
      {{"kepfind", "-O", "Sales"}, "Sales", "", "the switch in upper case"},
      {{"kepfind", "-oSales"}, "Sales", "", "name joined to the switch"},
      {{"kepfind", "-o", "My", "Catalog", "-m"}, "My Catalog -m", "m",
       "later switches belong to the name and still count"},
      {{"kepfind", "-o", "My Catalog"}, "My Catalog", "", "one argument with a blank"},
      {{"kepfind", "-o", " Sales  "}, "Sales", "", "blanks around the name are removed"},
      {{"kepfind", "-o"}, "", "", "switch without a name"},
      {{"kepfind", "-m", "-o", "A", "-o", "B"}, "A -o B", "m", "the first switch counts"},
      {{"kepfind", "-output"}, "utput", "", "any argument beginning with -o is the switch"},
      {{"kepfind", "x-oSales"}, "", "", "the switch must follow a blank"},
      {{"/opt/my -odd/kepfind", "-m"}, "", "m", "the program's own path is not searched"},
      {{"kepfind", "-o", Long}, Long.substr(0, 259), "",
       "cut to 260 characters (the blank after -o, then 259 of the name)"},
      {{"kepfind", "-o", std::string(257, 'x') + "   y"}, std::string(257, 'x'), "",
       "cut before trimming: trailing blanks of the cut are trimmed"},
      {{"kepfind", "-o", Accented(300)}, Accented(259), "",
       "260 characters, not bytes: no character is cut in half"},
  };
  for (const Case& C : Cases) {
    TZuRunParameters R(C.Args, false);
    EXPECT_EQ(R.CatalogName(), C.Catalog) << C.Why;
    EXPECT_EQ(Flags(R), C.Flags) << C.Why;
  }
}

TEST(TZuRunParameters, FindsTracesWithoutCase) {
  TZuRunParameters R({"kepfind", "-tMapiEvents", "-tWordEncoding.abc.def", "-twordencoding.x"},
                     false);
  EXPECT_TRUE(R.IsTraceActive("mapievents"));
  EXPECT_TRUE(R.IsTraceActive("MAPIEVENTS"));
  // Empty here means a trace that is on without parameters; the same answer for Search below means
  // there is no such trace. Only IsTraceActive tells the two apart.
  EXPECT_EQ(R.GetTraceParams("mapievents"), "");
  EXPECT_EQ(R.GetTraceParams("WORDENCODING"), "abc") << "the first trace of the name wins";
  EXPECT_FALSE(R.IsTraceActive("Search"));
  EXPECT_FALSE(R.IsTraceActive("Mapi")) << "whole names only";
  EXPECT_EQ(R.GetTraceParams("Search"), "");

  // Added traces are found by the same lookup as those from the arguments, again without regard to
  // case.
  R.AddTrace("Search", "deep");
  EXPECT_TRUE(R.IsTraceActive("search"));
  EXPECT_EQ(R.GetTraceParams("search"), "deep");
}

TEST(TZuRunParameters, StartsMinimisedWhenConfiguredSo) {
  // The second parameter is the configured start state; it or -m alone is enough to start
  // minimised.
  TZuRunParameters Configured({"kepfind"}, true);
  EXPECT_TRUE(Configured.MinimizeOnStartup());
  TZuRunParameters Both({"kepfind", "-m"}, true);
  EXPECT_TRUE(Both.MinimizeOnStartup());
  // Overrides both sources at once, since the configuration and -m are both set on this object.
  Both.SetMinimizeOnStartup(false);
  EXPECT_FALSE(Both.MinimizeOnStartup()) << "the client clears it after use";
}

TEST(TZuRunParameters, AnswersTheCommandMode) {
  struct Case {
    std::vector<std::string> Args;
    bool bCommand;
    const char* Why;
  };
  // Only the argument right after the program path is looked at, with case ignored. The last row
  // has no entry at all, so neither the constructor nor the query may assume that a path is
  // present.
  const Case Cases[] = {
      {{"kepfind", "-c"}, true, "-c alone"},
      {{"kepfind", "-C", "IsProcessRunning", "explorer.exe"}, true, "-C with a command"},
      {{"kepfind", "-m", "-c"}, false, "only the first argument counts"},
      {{"kepfind", "-cx"}, false, "the whole argument must be -c"},
      {{"kepfind", "/c"}, false, "a slash is no switch"},
      {{"kepfind"}, false, "no arguments"},
      {{}, false, "not even a program path"},
  };
  for (const Case& C : Cases) {
    TZuRunParameters R(C.Args, false);
    EXPECT_EQ(R.IsCommandMode(), C.bCommand) << C.Why;
  }
}

TEST(TZuRunParameters, KeepsTheArgumentsForTheCommandMode) {
  TZuRunParameters R({"/opt/kep find/kepfind", "-c", "IsLibraryInPath", ""}, false);
  // The program path has index 0 and is not counted, so four entries give 3.
  EXPECT_EQ(R.ParamCount(), 3);
  EXPECT_EQ(R.ParamStr(0), "/opt/kep find/kepfind");
  EXPECT_EQ(R.ParamStr(2), "IsLibraryInPath");
  // Index 3 is the last argument, itself empty. 4 and -1 lie outside the list and give an empty
  // text instead of raising.
  EXPECT_EQ(R.ParamStr(4), "");
  EXPECT_EQ(R.ParamStr(-1), "");
  // Arguments that contain a blank or are empty are put in quotes; without them the path would
  // fall into two words and the last argument would vanish.
  EXPECT_EQ(R.CommandLine(), "\"/opt/kep find/kepfind\" -c IsLibraryInPath \"\"");

  TZuRunParameters Empty({}, false);
  EXPECT_EQ(Empty.ParamCount(), 0);
  EXPECT_EQ(Empty.CommandLine(), "");
}

TEST(TZuRunParameters, UnitStartUpFillsTheGlobal) {
  const char* Argv[] = {"kepfind", "-p", "-o", "Home"};
  // Takes a count and an array as main receives them, so the 4 includes the program path.
  InitializeZuRunParameters(4, Argv);
  ASSERT_NE(RunParameters, nullptr);
  EXPECT_TRUE(RunParameters->PrivateFeatures());
  EXPECT_EQ(RunParameters->CatalogName(), "Home");

  // The -p of the first start-up must not carry over into the new object.
  InitializeZuRunParameters({"kepfind"});
  ASSERT_NE(RunParameters, nullptr);
  EXPECT_FALSE(RunParameters->PrivateFeatures()) << "a second start-up replaces the first";

  FinalizeZuRunParameters();
  EXPECT_EQ(RunParameters, nullptr);
  FinalizeZuRunParameters();  // twice is harmless
}

TEST(TZuRunParameters, TakesTheStartStateFromTheConfiguration) {
  // The constructor without a second argument reads its start state from this global, so it is set
  // up first.
  InitializeZuConfiguration();
  ASSERT_NE(Configuration, nullptr);
  TLumRegIniEntry& Entry = Configuration->StartMinimized();
  Entry.SetAsBoolean(true);
  // Each object built below reads the setting anew: after the second Write, a new one no longer
  // starts minimised.
  Entry.Write();
  EXPECT_TRUE(TZuRunParameters({"kepfind"}).MinimizeOnStartup());
  Entry.SetAsBoolean(false);
  Entry.Write();
  EXPECT_FALSE(TZuRunParameters({"kepfind"}).MinimizeOnStartup());
  EXPECT_TRUE(TZuRunParameters({"kepfind", "-m"}).MinimizeOnStartup());
  // Released before the last check, so that the constructor has no configuration to ask.
  FinalizeZuConfiguration();

  EXPECT_FALSE(TZuRunParameters({"kepfind"}).MinimizeOnStartup())
      << "without a configuration the window starts normally";
}
