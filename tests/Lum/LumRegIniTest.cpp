/*
 * Tests a configuration entry that holds a cached value, last read or written, apart from a
 * pending one that was set but not stored. A getter fills the cache from the store when it is
 * empty, a setter fills the pending value, and Write carries the pending value to the store and
 * into the cache. The fixture gives each test its own key and a direct route to the registry, so
 * stored and merely held values can be told apart. Further tests cover conversion, failures,
 * string lists spread over numbered values, lists of entries and threads sharing a store.
 */
#include "Lum/LumRegIni.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "Lum/LumEnvironment.h"
#include "Lum/LumException.h"
#include "tests/Support/KfTestEnv.h"

namespace {

using V = TLumRegIniValue;

// Each test keeps its values below its own key of the current user's root, removed afterwards.
class TLumRegIniTest : public testing::Test {
 protected:
  // The key carries the running test's name and is deleted at the start too, so values left by an
  // aborted run cannot pass for results.
  void SetUp() override {
    const auto* Info = testing::UnitTest::GetInstance()->current_test_info();
    FKey = std::string("Software\\KfTest\\RegIni\\") + Info->name();
    TPlatRegistry::DeleteKey(prrCurrentUser, FKey);
  }
  void TearDown() override { TPlatRegistry::DeleteKey(prrCurrentUser, FKey); }

  // Reads straight from the registry, past the entry, so that a cached value cannot hide what was
  // really stored. An empty Sub means the test's own key, and an empty result means that the value
  // is absent.
  std::optional<TPlatRegValue> Stored(const std::string& Name, const std::string& Sub = {}) {
    return TPlatRegistry::ReadValue(prrCurrentUser, Sub.empty() ? FKey : FKey + "\\" + Sub,
                                    Name);
  }
  // Changes the registry behind the entries' backs, as another program would; their caches stay as
  // they were.
  void Store(const std::string& Name, const TPlatRegValue& V) {
    TPlatRegistry::WriteValue(prrCurrentUser, FKey, Name, V);
  }

  std::string FKey;
  // Entries receive this store by pointer, so it has to outlive them; as a fixture member it does.
  TStRegIni FStore{TStRegIni::RICUser, false};
};

// A file that cannot be opened gives an empty string, so an error log that does not exist yet
// counts as having size 0.
std::string ReadFile(const std::string& Path) {
  std::ifstream In(Path);
  std::stringstream S;
  S << In.rdbuf();
  return S.str();
}

}  // namespace

TEST_F(TLumRegIniTest, ASetValueIsStoredOnlyByWrite) {
  TLumRegIniEntry E(FKey, "Flag", varBoolean, V(true), &FStore);
  EXPECT_TRUE(E.AsBoolean()) << "absent: the default";

  E.SetAsBoolean(false);
  EXPECT_FALSE(Stored("Flag")) << "a set alone stores nothing";
  EXPECT_TRUE(E.AsBoolean()) << "readers see the value last read until Write";
  EXPECT_TRUE(E.IsChanged());

  E.Write();
  EXPECT_EQ(Stored("Flag"), TPlatRegValue::Integer(0));
  EXPECT_FALSE(E.AsBoolean());
  EXPECT_FALSE(E.IsChanged());
  EXPECT_TRUE(E.Value() == V::Boolean(false)) << "the written value is the cached one";
}

TEST_F(TLumRegIniTest, WriteIfChangedSkipsAValueEqualToTheCachedOne) {
  TLumRegIniEntry E(FKey, "Count", varInteger, V(5), &FStore);
  Store("Count", TPlatRegValue::Integer(7));
  EXPECT_EQ(E.AsInteger(), 7);
  // Someone else changes the stored value; the entry still holds 7.
  Store("Count", TPlatRegValue::Integer(9));

  // The cache holds 7 while the store holds 9 by now, so IsChanged compares the pending value with
  // the cache and does not look at the store.
  E.SetAsInteger(7);
  EXPECT_FALSE(E.IsChanged());
  E.WriteIfChanged();
  EXPECT_EQ(Stored("Count"), TPlatRegValue::Integer(9)) << "nothing written";
  EXPECT_TRUE(E.Value() == V(7));

  E.Write();  // the equal value stayed pending, and Write stores it anyway
  EXPECT_EQ(Stored("Count"), TPlatRegValue::Integer(7));

  TLumRegIniEntry Fresh(FKey, "Count", varInteger, V(5), &FStore);
  // The pending 5 equals the entry's default, which shows that the default does not stand in for a
  // cached value in this comparison.
  Fresh.SetAsInteger(5);
  EXPECT_TRUE(Fresh.IsChanged()) << "nothing read yet: any pending value counts as a change";
}

// The three calls touch different halves of the entry: Undo drops the pending value, Read
// refreshes the cached one, and Clear empties both so that the next getter goes to the store.
TEST_F(TLumRegIniTest, UndoClearAndReadKeepTheirOwnValues) {
  TLumRegIniEntry E(FKey, "Text", varString, V("d"), &FStore);
  EXPECT_EQ(E.AsString(), "d");
  E.SetAsString("pending");
  E.Undo();
  EXPECT_FALSE(E.IsChanged());
  E.Write();
  EXPECT_FALSE(Stored("Text")) << "nothing pending after Undo";

  Store("Text", TPlatRegValue::String("outside"));
  EXPECT_EQ(E.AsString(), "d") << "the cached value is kept";
  E.SetAsString("still pending");
  E.Read();
  EXPECT_EQ(E.AsString(), "outside");
  EXPECT_TRUE(E.IsChanged()) << "Read leaves the pending value";

  Store("Text", TPlatRegValue::String("again"));
  E.Clear();
  EXPECT_FALSE(E.IsChanged()) << "Clear drops the pending value too";
  EXPECT_EQ(E.AsString(), "again") << "and the next get reads the store";
}

TEST_F(TLumRegIniTest, ExistsNeedsAValueWithData) {
  Store("Empty", TPlatRegValue::String(""));
  TLumRegIniEntry Empty(FKey, "Empty", varString, V(""), &FStore);
  TLumRegIniEntry Missing(FKey, "Missing", varString, V(""), &FStore);
  // This entry names the value that does exist, so the false answer can come from the null store
  // alone.
  TLumRegIniEntry NoStore(FKey, "Empty", varString, V(""), nullptr);
  EXPECT_TRUE(Empty.Exists()) << "an empty text still has its terminator";
  EXPECT_FALSE(Missing.Exists());
  EXPECT_FALSE(NoStore.Exists()) << "a failure answers false";
}

TEST_F(TLumRegIniTest, DefaultsAreConvertedToTheEntrysType) {
  struct Case {
    int32_t Type;
    TLumRegIniValue Default;
    TLumRegIniValue Want;
    const char* Why;
  };
  const Case Cases[] = {
      {varString, V(0), V("0"), "an integer 0 for a text"},
      {varDate, V(false), V::DateTime(0.0), "false for a date"},
      {varBoolean, V(1), V(true), "an integer 1 for a boolean"},
      {varLongWord, V(0xCCFFFF), V::Color(0xCCFFFF), "an integer for a colour"},
      {varInteger, V("12"), V(12), "a numeric text for an integer"},
  };
  for (const Case& C : Cases) {
    // Nothing is stored under this name, so Read takes the default and has to convert it: the text
    // "12" becomes the integer 12, and false becomes the date 0.0.
    TLumRegIniEntry E(FKey, "Absent", C.Type, C.Default, &FStore);
    E.Read();
    EXPECT_TRUE(E.Value() == C.Want) << C.Why;
  }
}

TEST_F(TLumRegIniTest, DateTimesPassThroughEightBinaryBytes) {
  TLumRegIniEntry E(FKey, "When", varDate, V(0), &FStore);
  // The fraction .75 is exact in binary, so the value can be compared with plain equality after
  // its round trip.
  E.SetAsDateTime(45292.75);
  E.Write();
  std::optional<TPlatRegValue> Raw = Stored("When");
  ASSERT_TRUE(Raw);
  EXPECT_EQ(Raw->Kind, prkBinary);
  EXPECT_EQ(Raw->Data.size(), 8u);

  // A second entry starts with an empty cache, so its answer has to come from the eight stored
  // bytes.
  TLumRegIniEntry Again(FKey, "When", varDate, V(0), &FStore);
  EXPECT_EQ(Again.AsDateTime(), 45292.75);
}

TEST_F(TLumRegIniTest, ColoursAndNegativeIntegersKeepTheirBits) {
  TLumRegIniEntry Colour(FKey, "Colour", varLongWord, V::Color(0), &FStore);
  TLumRegIniEntry Number(FKey, "Number", varInteger, V(0), &FStore);
  // Both values use the top bit of 32: the colour is unsigned, the number is -1 with all its bits
  // set. They pass through the same integer kind and must come back without a change of sign or a
  // clamp.
  Colour.SetAsColor(0xFF000008);
  Number.SetAsInteger(-1);
  Colour.Write();
  Number.Write();
  EXPECT_EQ(Stored("Colour"), TPlatRegValue::Integer(0xFF000008));
  // Without Clear the getters would answer from the cache that Write filled, and the stored bits
  // would go untested.
  Colour.Clear();
  Number.Clear();
  EXPECT_EQ(Colour.AsColor(), 0xFF000008u);
  EXPECT_EQ(Number.AsInteger(), -1);
}

TEST_F(TLumRegIniTest, FailuresAreReportedAndRaisedWithTheEntrysNames) {
  const std::string ErrorLog = TLumEnvironment::Instance().FErrorLog;
  // Taken before the failing call, so that the search afterwards covers just the log text added by
  // it.
  auto LogSize = [&] { return ReadFile(ErrorLog).size(); };

  Store("Count", TPlatRegValue::Integer(3));
  TLumRegIniEntry E(FKey, "Count", varInteger, V(0), &FStore);
  // Leaves 3 cached and 4 pending, two different values, so the end of the test can check that
  // both outlive the failures.
  EXPECT_EQ(E.AsInteger(), 3);
  E.SetAsInteger(4);

  size_t Before = LogSize();
  // The caller gets an exception naming the parameter and its key, while the cause, a failed
  // conversion, goes to the error log.
  try {
    E.AsString();
    FAIL() << "an integer entry read as text";
  } catch (const ELumError& Ex) {
    EXPECT_EQ(Ex.Message(),
              "Error reading configuration parameter \"Count\" for subkey \"" + FKey + "\".");
  }
  std::string Log = ReadFile(ErrorLog).substr(Before);
  EXPECT_NE(Log.find("Type conversion error."), std::string::npos)
      << "the handler was given the cause first; new log text:\n" << Log;

  try {
    // The set itself fails, without waiting for Write, and is reported with the wording for
    // writing.
    E.SetAsString("x");
    FAIL() << "an integer entry set as text";
  } catch (const ELumError& Ex) {
    EXPECT_EQ(Ex.Message(),
              "Error writing configuration parameter \"Count\" for subkey \"" + FKey + "\".");
  }
  EXPECT_TRUE(E.Value() == V(3)) << "the cached value survives the failures";
  EXPECT_TRUE(E.IsChanged()) << "and so does the pending one";

  // A getter without a store throws, whereas Exists answers false in the same situation.
  TLumRegIniEntry NoStore(FKey, "Count", varInteger, V(0), nullptr);
  EXPECT_THROW(NoStore.AsInteger(), ELumError);

  // A stored value that does not read as the entry's type fails the same way.
  Store("Word", TPlatRegValue::String("many"));
  TLumRegIniEntry Word(FKey, "Word", varInteger, V(0), &FStore);
  EXPECT_THROW(Word.AsInteger(), ELumError);
  // A failed read leaves the cache empty; the default 0 does not take the place of a stored value
  // that cannot be converted.
  EXPECT_TRUE(Word.Value().IsEmpty());
}

TEST_F(TLumRegIniTest, AnEntryWithoutDefaultFailsOnlyWhenItsValueIsAbsent) {
  // V() means that there is no default, unlike V(0). The failed get is not remembered either: once
  // a value is stored, the same entry reads it.
  TLumRegIniEntry E(FKey, "Status", varInteger, V(), &FStore);
  EXPECT_THROW(E.AsInteger(), ELumError);
  Store("Status", TPlatRegValue::Integer(2));
  EXPECT_EQ(E.AsInteger(), 2);
}

TEST_F(TLumRegIniTest, CharAndGuidLiveInTextValues) {
  TLumRegIniEntry Sep(FKey, "Sep", varString, V(";"), &FStore);
  EXPECT_EQ(Sep.AsChar(), u';');
  // The null character is stored as an empty text, and an empty text reads back as the null
  // character, so the two cannot be told apart in the store.
  Sep.SetAsChar(u'\0');
  Sep.Write();
  EXPECT_EQ(Stored("Sep"), TPlatRegValue::String(""));
  EXPECT_EQ(Sep.AsChar(), u'\0') << "an empty text has no first character";
  // This character is one UTF-16 unit but two bytes in UTF-8, so copying a single byte would
  // damage it.
  Sep.SetAsChar(u'é');
  Sep.Write();
  EXPECT_EQ(Stored("Sep"), TPlatRegValue::String("é"));

  // The text form has braces, upper-case digits and groups of 8, 4, 4, 4 and 12. The first two
  // bytes of the array make the fourth group, 0123, and the other six the last one. Lower-case
  // digits are accepted when reading.
  TLumGuid G{0x12345678, 0x9ABC, 0xDEF0, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
  TLumRegIniEntry Id(FKey, "Id", varString, V(""), &FStore);
  Id.SetAsGuid(G);
  Id.Write();
  EXPECT_EQ(Stored("Id"), TPlatRegValue::String("{12345678-9ABC-DEF0-0123-456789ABCDEF}"));
  EXPECT_EQ(TLumGuid::FromString("{12345678-9abc-def0-0123-456789abcdef}"), G);
  Id.Clear();
  EXPECT_EQ(Id.AsGuid(), G);

  // The bad texts are an empty one, one without braces, one with G as a digit, and one of the
  // right length whose first dash comes a place early and is followed by a plus sign. A lenient
  // number parser would accept that sign, so the digits need a strict check.
  for (const char* Bad : {"", "12345678-9ABC-DEF0-0123-456789ABCDEF",
                          "{12345678-9ABC-DEF0-0123-456789ABCDEG}",
                          "{1234567-+9ABC-DEF0-0123-456789ABCDEF}"}) {
    Store("Bad", TPlatRegValue::String(Bad));
    TLumRegIniEntry E(FKey, "Bad", varString, V(""), &FStore);
    EXPECT_THROW(E.AsGuid(), ELumError) << Bad;
  }
}

TEST_F(TLumRegIniTest, StringListsWriteAtMostTwentyOneValues) {
  struct Case {
    int Count;
    int Stored;
  };
  // The items go to Phrase0, Phrase1 and so on. The counts lie below, at and above the limit: with
  // 30 items, Phrase0 to Phrase20 are stored, Phrase21 is not, and the rest is dropped without an
  // error.
  for (Case C : {Case{3, 3}, Case{21, 21}, Case{30, 21}}) {
    // The rounds share one key, so it is emptied first; otherwise values from an earlier round
    // could be counted in a later one.
    TPlatRegistry::DeleteKey(prrCurrentUser, FKey);
    std::vector<std::string> List;
    for (int I = 0; I < C.Count; ++I) List.push_back("item" + std::to_string(I));
    TLumRegIniEntry E(FKey, "Phrase", varString, V(""), &FStore);
    E.SetStrings(List);
    for (int I = 0; I < 22; ++I)
      EXPECT_EQ(Stored("Phrase" + std::to_string(I)).has_value(), I < C.Stored)
          << C.Count << " items, value " << I;
    EXPECT_EQ(E.Name(), "Phrase") << "the name is restored";
    EXPECT_FALSE(Stored("Phrase"));

    std::vector<std::string> Back;
    E.GetStrings(Back);
    List.resize(C.Stored);
    EXPECT_EQ(Back, List);
  }
}

TEST_F(TLumRegIniTest, AShorterListDoesNotComeBackWithTheOldTail) {
  TLumRegIniEntry E(FKey, "Phrase", varString, V(""), &FStore);
  E.SetStrings({"a", "b", "c", "d", "e"});
  // Writing two items over five has to remove Phrase2 at least. Reading goes on until the first
  // missing number, so the old c, d and e would otherwise follow x and y.
  E.SetStrings({"x", "y"});
  std::vector<std::string> Back;
  E.GetStrings(Back);
  EXPECT_EQ(Back, (std::vector<std::string>{"x", "y"}));
  EXPECT_FALSE(Stored("Phrase2"));

  E.SetStrings({});
  Back.clear();
  E.GetStrings(Back);
  EXPECT_TRUE(Back.empty());
  EXPECT_FALSE(Stored("Phrase0"));
}

TEST_F(TLumRegIniTest, GetStringsKeepsEqualNeighboursAndStopsAtAGap) {
  TLumRegIniEntry E(FKey, "P", varString, V(""), &FStore);
  // An empty text is a stored value and does not end the list; a missing number does.
  E.SetStrings({"same", "same", "", "last"});
  // Starts with an element to show that GetStrings appends, so a caller who wants the stored items
  // alone has to clear the vector first.
  std::vector<std::string> Back{"kept"};
  E.GetStrings(Back);
  EXPECT_EQ(Back, (std::vector<std::string>{"kept", "same", "same", "", "last"}))
      << "appended, equal neighbours and empty texts included";

  TPlatRegistry::DeleteValue(prrCurrentUser, FKey, "P1");
  Back.clear();
  E.GetStrings(Back);
  EXPECT_EQ(Back, (std::vector<std::string>{"same"})) << "values after a gap are not read";
}

// A store passed to Read or Write replaces the entry's own for that call. With an INI file the
// entry's key serves as the section and its name as the name of the value.
TEST_F(TLumRegIniTest, AnotherStoreCanBeGivenToReadAndWrite) {
  std::filesystem::path File = KfTestEnv::MakeTempDir("regini") / "State.ini";
  TStRegIni Ini(File.string(), true);
  TLumRegIniEntry E("Catalog", "Opened", varBoolean, V(false), &FStore);
  E.SetAsBoolean(true);
  E.Write(&Ini);
  EXPECT_TRUE(Ini.ReadBoolean("Catalog", "Opened", false));
  EXPECT_FALSE(FStore.ValueExists("Catalog", "Opened")) << "the entry's own store is untouched";

  TLumRegIniEntry When("Catalog", "When", varDate, V(0), &Ini);
  When.SetAsDateTime(45000.25);
  When.Write();
  // Empties the cache, so that the date has to be read back from the file.
  When.Clear();
  EXPECT_EQ(When.AsDateTime(), 45000.25);
  E.Read(&Ini);
  EXPECT_TRUE(E.AsBoolean());
}

TEST_F(TLumRegIniTest, ListAppliesEachOperationToEveryEntry) {
  TLumRegIniList List;
  auto* A = new TLumRegIniEntry(FKey, "A", varInteger, V(1), &FStore);
  auto* B = new TLumRegIniEntry(FKey, "B", varString, V("b"), &FStore);
  EXPECT_EQ(List.Add(A), 0);
  EXPECT_EQ(List.Add(B), 1);
  EXPECT_EQ(List.Count(), 2);
  EXPECT_EQ(List.Get(1), B);
  EXPECT_THROW(List.Get(2), ELumException);

  List.Read();
  // A's pending 1 equals its cached value, so WriteIfChanged passes over it but leaves it pending,
  // and the plain Write that follows stores it.
  A->SetAsInteger(1);  // equal to the cached default
  B->SetAsString("new");
  List.WriteIfChanged();
  EXPECT_FALSE(Stored("A"));
  EXPECT_EQ(Stored("B"), TPlatRegValue::String("new"));
  List.Write();
  EXPECT_EQ(Stored("A"), TPlatRegValue::Integer(1));

  A->SetAsInteger(2);
  List.Undo();
  EXPECT_FALSE(A->IsChanged());
  List.ClearValue();
  EXPECT_TRUE(B->Value().IsEmpty());

  auto* C = new TLumRegIniEntry(FKey, "C", varBoolean, V(true), &FStore);
  // Put does not delete the entry it replaces, so the test deletes A itself; B and C are left to
  // FreeData.
  List.Put(0, C);
  EXPECT_EQ(List.Get(0), C);
  delete A;
  List.FreeData();
  EXPECT_EQ(List.Count(), 0);
}

TEST_F(TLumRegIniTest, ThreadsReadWhileAnotherSetsAndWrites) {
  // Entries with the same value name under different sub-keys share one store: a reader must
  // always get its own sub-key's value, and the counter's readers must see the values the
  // writer wrote, in order.
  Store("Name", TPlatRegValue::String("root"));
  TPlatRegistry::WriteValue(prrCurrentUser, FKey + "\\One", "Name", TPlatRegValue::String("one"));
  TPlatRegistry::WriteValue(prrCurrentUser, FKey + "\\Two", "Name", TPlatRegValue::String("two"));
  TLumRegIniEntry One(FKey + "\\One", "Name", varString, V(""), &FStore);
  TLumRegIniEntry Two(FKey + "\\Two", "Name", varString, V(""), &FStore);
  TLumRegIniEntry Counter(FKey + "\\Count", "N", varInteger, V(0), &FStore);

  constexpr int Writes = 150;
  std::atomic<bool> Done{false};
  std::atomic<int> Wrong{0};
  std::vector<std::thread> Readers;
  for (int R = 0; R < 3; ++R)
    Readers.emplace_back([&] {
      // Kept per thread: a reader may see the same count twice, but it must not go back or pass
      // 150.
      int Last = 0;
      while (!Done.load()) {
        // Clear and Read both send the reader to the shared store again, so the threads keep
        // asking it for different sub-keys at the same time.
        One.Clear();
        if (One.AsString() != "one") ++Wrong;
        Two.Read();
        if (Two.AsString() != "two") ++Wrong;
        int N = Counter.AsInteger();
        if (N < Last || N > Writes) ++Wrong;
        Last = N;
      }
    });
  // This thread alone sets the counter, so no other pending value can slip in between the set and
  // its Write.
  for (int I = 1; I <= Writes; ++I) {
    Counter.SetAsInteger(I);
    Counter.Write();
  }
  Done = true;
  // The readers use local variables by reference, so they have to end before the checks and before
  // those variables go away.
  for (auto& T : Readers) T.join();
  EXPECT_EQ(Wrong.load(), 0);
  EXPECT_EQ(Counter.AsInteger(), Writes);
  EXPECT_EQ(Stored("N", "Count"), TPlatRegValue::Integer(Writes));
}
