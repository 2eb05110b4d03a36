/*
 * Keeps category names with a count for each, and turns delimited text into such a list and back.
 * Sorting, searching and duplicate checks all rest on one comparison that ignores case in the
 * user's locale. While the sorted flag is set, a halving search finds the place for a new name;
 * otherwise names are appended. Counting searches by halving whatever the flag says, so the list
 * must be sorted before counts are gathered.
 */
#include "Zu/ZuCategoryList.h"

#include <algorithm>

#include "Lum/LumException.h"
#include "Lum/LumText.h"
#include "Lum/LumUnicode.h"

namespace {

// The trimmed words of Text between delimiter characters; runs of delimiters give no words,
// but a word of blanks gives an empty one.
std::vector<std::u16string> SplitWords(std::u16string_view Text, std::u16string_view Delimiters) {
  std::vector<std::u16string> Words = LumSplitWords(Text, Delimiters);
  for (std::u16string& Word : Words) Word = WideTrim(Word);
  return Words;
}

}  // namespace

int TZuCategoryList::CompareCategories(std::u16string_view S1, std::u16string_view S2) {
  // A view need not end with a NUL: the lengths are passed, and an empty text is passed as one.
  const char16_t* P1 = S1.empty() ? u"" : S1.data();
  const char16_t* P2 = S2.empty() ? u"" : S2.data();
  const int Result = StrCompareW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, P1,
                                 static_cast<int>(S1.size()), P2, static_cast<int>(S2.size()));
  // StrCompareW gives 1, 2 or 3 for less, equal and greater; subtracting CSTR_EQUAL (2) maps them
  // to -1, 0 and 1. Its 0 means failure and becomes -2, so it never passes for equal.
  return Result == 0 ? -2 : Result - CSTR_EQUAL;
}

void TZuCategoryList::SetSorted(bool Value) {
  // Sorts only on the change from off to on; switching off leaves the items in their present
  // order.
  if (Value && !FSorted) Sort();
  FSorted = Value;
}

void TZuCategoryList::InsertItem(int Index, std::u16string_view Name, int Count) {
  FItems.insert(FItems.begin() + Index, TItem{std::u16string(Name), Count});
}

int TZuCategoryList::Add(std::u16string_view Name) {
  if (!FSorted) {
    InsertItem(Count(), Name, 0);
    return Count() - 1;
  }
  int Index = 0;
  if (Vazo(Name, Index)) {
    if (FDuplicates == dupIgnore) return Index;
    if (FDuplicates == dupError) throw ELumError("String list does not allow duplicates");
  }
  // Under dupAccept, Index is the first equal item, so the new name goes in front of its equals.
  InsertItem(Index, Name, 0);
  return Index;
}

void TZuCategoryList::Delete(int Index) {
  if (Index < 0 || Index >= Count()) throw ELumError("List index out of bounds");
  FItems.erase(FItems.begin() + Index);
}

bool TZuCategoryList::Vazo(std::u16string_view Name, int& Index) const {
  bool Found = false;
  int Low = 0;
  int High = Count() - 1;
  while (Low <= High) {
    const int Middle = (Low + High) / 2;
    const int C = CompareCategories(FItems[Middle].Name, Name);
    if (C < 0) {
      Low = Middle + 1;
    } else {
      High = Middle - 1;
      if (C == 0) {
        Found = true;
        // With High now below Middle, this ends the loop at the hit. Under dupAccept the search
        // goes on to the left: for b in a, b, b, c it hits index 1, then finds index 0 less, and
        // Low ends at 1, the first b.
        if (FDuplicates != dupAccept) Low = Middle;
      }
    }
  }
  Index = Low;
  return Found;
}

int TZuCategoryList::IndexOf(std::u16string_view Name) const {
  if (FSorted) {
    int Index = 0;
    return Vazo(Name, Index) ? Index : -1;
  }
  for (int I = 0; I < Count(); ++I)
    if (CompareCategories(FItems[I].Name, Name) == 0) return I;
  return -1;
}

void TZuCategoryList::Sort() {
  // Only a definite "less" orders two names, so a failing comparison leaves them in place
  // instead of breaking the sort.
  std::stable_sort(FItems.begin(), FItems.end(), [](const TItem& A, const TItem& B) {
    return CompareCategories(A.Name, B.Name) == -1;
  });
}

void TZuCategoryList::AddCategory(std::u16string_view Name) {
  if (Name.empty()) return;
  int Index = 0;
  if (Vazo(Name, Index)) {
    ++FItems[Index].Count;
    return;
  }
  // Index marks a place in the order only when the list is sorted.
  if (FSorted)
    InsertItem(Index, Name, 1);
  else
    InsertItem(Count(), Name, 1);
}

void TZuCategoryList::AddCategories(std::u16string_view Text, std::u16string_view Delimiters) {
  // Holds the words of this text alone: "Red, red,Blue" split at commas adds one to Red and one to
  // Blue.
  std::vector<std::u16string> Seen;
  for (const std::u16string& Word : SplitWords(Text, Delimiters)) {
    const bool Repeated = std::any_of(Seen.begin(), Seen.end(), [&](const std::u16string& S) {
      return CompareCategories(S, Word) == 0;
    });
    if (Repeated) continue;
    Seen.push_back(Word);
    AddCategory(Word);
  }
}

std::u16string TZuCategoryList::DelimitedText() const {
  std::u16string Text;
  for (int I = 0; I < Count(); ++I) {
    if (I > 0) Text += FDelimiter;
    Text += FItems[I].Name;
  }
  return Text;
}

void TZuCategoryList::SetDelimitedText(std::u16string_view Text) {
  Clear();
  // FDelimiter serves here as a set of characters, whereas DelimitedText writes it whole between
  // names.
  for (const std::u16string& Word : SplitWords(Text, FDelimiter))
    if (!Word.empty()) Add(Word);
}

std::u16string TZuCategoryList::EditorText() const {
  std::u16string Text;
  for (const TItem& Item : FItems) Text += Item.Name + u", ";
  return Text;
}

void TZuCategoryList::NotIn(const TZuCategoryList& Other, TZuCategoryList& Difference) const {
  // Collected first: Difference may be this list or Other.
  std::vector<std::u16string> Missing;
  for (const TItem& Item : FItems)
    if (Other.IndexOf(Item.Name) == -1) Missing.push_back(Item.Name);
  Difference.Clear();
  // Add follows Difference's own sorted flag and duplicates setting, which Clear leaves untouched.
  for (const std::u16string& Name : Missing) Difference.Add(Name);
}
