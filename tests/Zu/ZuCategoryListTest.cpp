/*
 * Checks a list of category names held as UTF-16 text, in its sorted and its unsorted form. Names
 * enter through delimited text, AddCategories, AddCategory or Add, and the tests read back their
 * order, their counts and the text written from them. The sorted form orders names without regard
 * to case and by default drops repeats, while the unsorted one keeps every name as it came. NotIn
 * compares two lists and leaves its result in a list given by the caller, which may be one of the
 * two.
 */
#include "Zu/ZuCategoryList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Lum/LumException.h"
#include "Lum/LumUtf.h"

namespace {

// The items are converted to UTF-8 so that they can be compared with plain string literals and a
// failed check prints readable text.
std::vector<std::string> Items(const TZuCategoryList& L) {
  std::vector<std::string> Out;
  for (int I = 0; I < L.Count(); ++I) Out.push_back(Utf16ToUtf8(L[I]));
  return Out;
}

std::vector<int> Counts(const TZuCategoryList& L) {
  std::vector<int> Out;
  for (int I = 0; I < L.Count(); ++I) Out.push_back(L.ItemCounts(I));
  return Out;
}

}  // namespace

TEST(ZuCategoryList, ReadsAndWritesDelimitedText) {
  struct Case {
    const char16_t* Text;
    bool Sorted;
    std::vector<std::string> Items;
    const char16_t* Written;
    const char* Why;
  };
  const Case Cases[] = {
      {u",Work,,  Home ,work", true, {"Home", "Work"}, u"Home,Work",
       "leading and doubled commas, blanks, a name repeated in another case"},
      {u",Work,,  Home ,work", false, {"Work", "Home", "work"}, u"Work,Home,work",
       "an unsorted list keeps every name in order"},
      {u"Red", true, {"Red"}, u"Red", "one name"},
      {u" , ,", true, {}, u"", "only blanks and delimiters"},
      {u"", true, {}, u"", "empty"},
      {u"Caf\u00E9, caf\u00C9", true, {"Caf\xC3\xA9"}, u"Caf\u00E9",
       "case is ignored beyond ASCII"},
  };
  for (const Case& C : Cases) {
    TZuCategoryList L;
    L.SetSorted(C.Sorted);
    L.SetDelimitedText(C.Text);
    EXPECT_EQ(Items(L), C.Items) << C.Why;
    EXPECT_EQ(L.DelimitedText(), C.Written) << C.Why;
    // Setting the whole text stores names without counting them, unlike AddCategories and
    // AddCategory, which raise the counts.
    for (int I = 0; I < L.Count(); ++I) EXPECT_EQ(L.ItemCounts(I), 0) << C.Why;
  }
}

TEST(ZuCategoryList, SetDelimitedTextReplacesTheList) {
  TZuCategoryList L;
  L.SetSorted(true);
  L.AddCategory(u"Old");
  L.SetDelimiter(u";");
  L.SetDelimitedText(u"b;a,c");
  EXPECT_EQ(Items(L), (std::vector<std::string>{"a,c", "b"})) << "only the set delimiter splits";
  EXPECT_EQ(L.DelimitedText(), u"a,c;b");
}

TEST(ZuCategoryList, CountsEachCategoryOncePerText) {
  TZuCategoryList L;
  L.SetSorted(true);
  L.AddCategories(u"Red, Blue ,red", u",");
  EXPECT_EQ(Items(L), (std::vector<std::string>{"Blue", "Red"}));
  EXPECT_EQ(Counts(L), (std::vector<int>{1, 1})) << "a name twice in one text counts once";
  // Each character of the second argument is a delimiter on its own, for the text splits at the
  // semicolon although the pair never occurs in it. Red goes from 1 to 2, and Green starts at 1.
  L.AddCategories(u"RED;;Green", u";,");
  EXPECT_EQ(Items(L), (std::vector<std::string>{"Blue", "Green", "Red"}));
  EXPECT_EQ(Counts(L), (std::vector<int>{1, 1, 2})) << "a second text counts again";
  L.AddCategory(u"");
  EXPECT_EQ(L.Count(), 3) << "an empty name is ignored";
  L.AddCategory(u"blue");
  EXPECT_EQ(Counts(L), (std::vector<int>{2, 1, 2}));
  L.SetItemCounts(1, 7);
  EXPECT_EQ(L.ItemCounts(1), 7);
}

TEST(ZuCategoryList, FindsNamesIgnoringCase) {
  TZuCategoryList Sorted;
  Sorted.SetSorted(true);
  Sorted.SetDelimitedText(u"cherry,apple,Banana");
  EXPECT_EQ(Items(Sorted), (std::vector<std::string>{"apple", "Banana", "cherry"}))
      << "alphabetical, not by code";
  TZuCategoryList Unsorted;
  Unsorted.SetDelimitedText(u"cherry,apple,Banana");
  struct Case {
    const char16_t* Name;
    int InSorted;
    int InUnsorted;
  };
  const Case Cases[] = {
      {u"BANANA", 1, 2}, {u"apple", 0, 1}, {u"Cherry", 2, 0}, {u"date", -1, -1}, {u"", -1, -1},
  };
  for (const Case& C : Cases) {
    EXPECT_EQ(Sorted.IndexOf(C.Name), C.InSorted) << Utf16ToUtf8(C.Name);
    EXPECT_EQ(Unsorted.IndexOf(C.Name), C.InUnsorted) << Utf16ToUtf8(C.Name);
  }
  int Index = -1;
  EXPECT_FALSE(Sorted.Vazo(u"b", Index));
  // b sorts after apple and before Banana, so its place is 1; zebra belongs behind all three
  // names, so its place equals the count, 3.
  EXPECT_EQ(Index, 1) << "where the name would go";
  EXPECT_FALSE(Sorted.Vazo(u"zebra", Index));
  EXPECT_EQ(Index, 3);
}

TEST(ZuCategoryList, SortedListHandlesDuplicatesAsAsked) {
  TZuCategoryList L;
  L.SetSorted(true);
  L.SetDelimitedText(u"a,b");
  EXPECT_EQ(L.Add(u"B"), 1) << "ignored: the item held";
  EXPECT_EQ(L.Count(), 2);
  L.SetDuplicates(TZuCategoryList::dupAccept);
  // From a, b the first Add gives a, B, b and the second a, b, B, b, since each new name goes in
  // at index 1, where the first equal item stands.
  L.Add(u"B");
  L.Add(u"b");
  EXPECT_EQ(Items(L), (std::vector<std::string>{"a", "b", "B", "b"}))
      << "accepted, each before the equal items";
  int Index = -1;
  EXPECT_TRUE(L.Vazo(u"B", Index));
  EXPECT_EQ(Index, 1) << "the first equal item";
  L.SetDuplicates(TZuCategoryList::dupError);
  EXPECT_THROW(L.Add(u"A"), ELumError);
}

TEST(ZuCategoryList, EditorTextEndsEveryItem) {
  TZuCategoryList L;
  EXPECT_EQ(L.EditorText(), u"");
  EXPECT_EQ(L.DelimitedText(), u"");
  L.SetDelimitedText(u"Work");
  EXPECT_EQ(L.EditorText(), u"Work, ");
  L.SetDelimitedText(u"Work,Home");
  EXPECT_EQ(L.EditorText(), u"Work, Home, ");
}

TEST(ZuCategoryList, NotInGivesTheMissingItems) {
  TZuCategoryList Old;
  Old.SetDelimitedText(u"Red,Blue,Green");
  TZuCategoryList New;
  New.SetSorted(true);
  New.SetDelimitedText(u"green,Yellow");
  TZuCategoryList Difference;
  // A leftover name shows that NotIn clears its output even when it finds nothing to add.
  Difference.SetDelimitedText(u"stale");

  Old.NotIn(Old, Difference);
  EXPECT_EQ(Difference.Count(), 0) << "a list against itself";
  Old.NotIn(New, Difference);
  EXPECT_EQ(Items(Difference), (std::vector<std::string>{"Red", "Blue"})) << "this list's order";
  New.NotIn(Old, Difference);
  EXPECT_EQ(Items(Difference), (std::vector<std::string>{"Yellow"}));
  // Here the list read is also the list written, so it must not be emptied before its own names
  // have been compared.
  Old.NotIn(New, Old);
  EXPECT_EQ(Items(Old), (std::vector<std::string>{"Red", "Blue"})) << "into itself";
}
