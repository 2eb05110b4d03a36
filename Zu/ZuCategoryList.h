#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The categories of an item, as Outlook keeps them in one delimited text, and the counts of
// categories over many items. Names compare as Outlook users expect: ignoring case, in the
// user's locale. A list of texts with a count per item, sorted or not, like a string list.
class TZuCategoryList {
 public:
  // What a sorted list does with a name it already holds.
  enum TDuplicates : uint8_t { dupIgnore, dupAccept, dupError };

  TZuCategoryList() = default;

  // Compares two category names in the user's default locale, ignoring case: -1, 0 or 1;
  // -2 when the comparison fails.
  static int CompareCategories(std::u16string_view S1, std::u16string_view S2);

  int Count() const { return static_cast<int>(FItems.size()); }
  const std::u16string& Strings(int Index) const { return FItems.at(Index).Name; }
  const std::u16string& operator[](int Index) const { return Strings(Index); }
  int ItemCounts(int Index) const { return FItems.at(Index).Count; }
  void SetItemCounts(int Index, int Value) { FItems.at(Index).Count = Value; }

  bool Sorted() const { return FSorted; }
  // Switching to sorted sorts the items (names already present twice stay twice).
  void SetSorted(bool Value);
  TDuplicates Duplicates() const { return FDuplicates; }
  void SetDuplicates(TDuplicates Value) { FDuplicates = Value; }
  // The delimiter characters of DelimitedText: every character of the text is one.
  const std::u16string& Delimiter() const { return FDelimiter; }
  void SetDelimiter(std::u16string Value) { FDelimiter = std::move(Value); }

  // Adds a name with count 0 and returns its index. A sorted list inserts it in order and,
  // when it holds the name already, returns that item (dupIgnore), adds it again (dupAccept)
  // or raises ELumError (dupError). An unsorted list appends.
  int Add(std::u16string_view Name);
  void Delete(int Index);
  void Clear() { FItems.clear(); }

  // Search by halving for Name: true when found; Index is the first equal item, or the place
  // where Name would be inserted. REQUIRES: the list is sorted.
  bool Vazo(std::u16string_view Name, int& Index) const;
  // The index of the item equal to Name, or -1.
  int IndexOf(std::u16string_view Name) const;
  // Sorts the items with CompareCategories.
  void Sort();

  // Counts one more occurrence of a category (an empty name is ignored). Callers that count
  // switch the list to sorted first: an unsorted list may then hold a name twice.
  void AddCategory(std::u16string_view Name);
  // Counts each distinct category of one delimited text once. Delimiters is a set of
  // characters; runs of them count as one; names are trimmed.
  void AddCategories(std::u16string_view Text, std::u16string_view Delimiters);

  // The items joined with the delimiter, without blanks; empty for an empty list.
  std::u16string DelimitedText() const;
  // Replaces the items by the trimmed non-empty names of the text, in order (a sorted list
  // keeps one of names equal but for case).
  void SetDelimitedText(std::u16string_view Text);
  // Each item followed by ", ", the last one too, for an edit field.
  std::u16string EditorText() const;

  // Fills Difference with the items of this list that Other lacks, in this list's order.
  void NotIn(const TZuCategoryList& Other, TZuCategoryList& Difference) const;

 private:
  struct TItem {
    std::u16string Name;
    int Count = 0;
  };
  void InsertItem(int Index, std::u16string_view Name, int Count);

  std::vector<TItem> FItems;
  bool FSorted = false;
  TDuplicates FDuplicates = dupIgnore;
  std::u16string FDelimiter = u",";
};
