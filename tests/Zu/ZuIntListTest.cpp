/*
 * Drives a list of 32-bit integers with attached object pointers through its edge cases, nearly
 * all from one table. A row gets a fresh list and a notification counter, performs its steps and
 * returns a text; the loop after the table turns a raised Exception into its message and compares
 * text, message and final contents. The loading rows, except one with hand-written bytes, take
 * their input from a second list's saved form, so they depend on saving as well. A separate test
 * sends the objects' memory blocks through a file and frees the loaded ones itself.
 */
#include "Zu/ZuIntList.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>

namespace {

// The lists store only the addresses of these two; the letters let Dump tell them apart. Both live
// as long as the program, so no row has anything to free.
char ObjA = 'A';
char ObjB = 'B';

// "5:A 5:B 7": each integer, with the letter of its object when it has one.
std::string Dump(const TIntList& L) {
  std::string Out;
  for (int32_t I = 0; I < L.Count(); ++I) {
    if (!Out.empty()) Out += ' ';
    Out += std::to_string(L.Get(I));
    // Reads one character through the pointer, so a list dumped here may hold only null or the
    // address of a char.
    if (L.GetObject(I)) Out += std::string(":") + *static_cast<const char*>(L.GetObject(I));
  }
  return Out;
}

std::string Bytes(const std::string& S) {
  std::string Out;
  // The bytes are taken as unsigned because a negative char would give a negative index after the
  // shift. 0xfe gives 15 and 14, hence "fe".
  for (unsigned char C : S) {
    static const char* Hex = "0123456789abcdef";
    Out += Hex[C >> 4];
    Out += Hex[C & 15];
  }
  return Out;
}

std::string Stored(std::initializer_list<int32_t> Values) {
  std::ostringstream Out;
  TIntList L;
  for (int32_t V : Values) L.Add(V);
  // The saved form is a 4-byte count, then 4 bytes per value, low byte first: {1, -2} becomes
  // 02000000 01000000 feffffff.
  L.SaveToStream(Out);
  return Out.str();
}

// Each row runs on a fresh list that counts its OnChanging and OnChange notifications; Run
// returns what the row observes, and a refused step leaves the list as it was.
struct TIntListCase {
  const char* Why;
  // Notes is the live counter, so a row can zero it or read it between two steps.
  std::function<std::string(TIntList& L, int& Notes)> Run;
  const char* Result;    // what Run returned
  const char* Contents;  // the list afterwards
  const char* Error;     // the message raised, or ""
};

}  // namespace

TEST(ZuIntList, EdgeCases) {
  const auto Sorted = [](TIntList& L, TIntList::TDuplicates D) {
    L.SetDuplicates(D);
    L.SetSorted(true);
  };
  const TIntListCase Cases[] = {
      {"a new list accepts duplicates; the second 5 goes in front of the first",
       [&](TIntList& L, int&) {
         Sorted(L, TIntList::dupAccept);
         const int A = L.AddObject(5, &ObjA);
         // Returns 0 as well: the second 5 takes index 0 and pushes the first, with its object, to
         // index 1.
         const int B = L.AddObject(5, &ObjB);
         return std::to_string(A) + " " + std::to_string(B);
       },
       "0 0", "5:B 5:A", ""},
      {"dupIgnore: AddObject of a present value replaces its object",
       [&](TIntList& L, int&) {
         Sorted(L, TIntList::dupIgnore);
         std::string R = std::to_string(L.AddObject(3, &ObjA));
         R += " " + std::to_string(L.Add(7));
         // Returns 0, the index of the 3 already there; the count stays at two and only the object
         // changes.
         R += " " + std::to_string(L.AddObject(3, &ObjB));
         return R;
       },
       "0 1 0", "3:B 7", ""},
      {"dupError refuses a present value",
       [&](TIntList& L, int&) {
         Sorted(L, TIntList::dupError);
         L.Add(3);
         // Raises before anything is stored, so "added" is never returned and the 3 keeps its null
         // object: the dump is "3", not "3:A".
         L.AddObject(3, &ObjA);
         return std::string("added");
       },
       "", "3", "Cannot add integer because it already exists"},
      {"Insert on a sorted list is refused",
       [&](TIntList& L, int&) {
         Sorted(L, TIntList::dupAccept);
         L.Add(1);
         // A 0 in front of the 1 would even keep the order; the refusal goes by the mode, not by
         // the value.
         L.Insert(0, 0);
         return std::string();
       },
       "", "1", "Cannont insert to sorted list"},
      {"Put on a sorted list is refused",
       [&](TIntList& L, int&) {
         Sorted(L, TIntList::dupAccept);
         L.Add(1);
         L.Put(0, 9);
         return std::string();
       },
       "", "1", "Cannont insert to sorted list"},
      {"PutObject on a sorted list works",
       [&](TIntList& L, int&) {
         Sorted(L, TIntList::dupAccept);
         L.Add(4);
         L.PutObject(0, &ObjA);
         return std::string();
       },
       "", "4:A", ""},
      {"Insert at Count appends",
       [&](TIntList& L, int&) {
         L.Add(1);
         // Positions from 0 to Count are valid for Insert. With one entry, 1 appends here, while 2
         // is refused in the next row.
         L.Insert(1, 2);
         L.Insert(0, 0);
         return std::string();
       },
       "", "0 1 2", ""},
      {"Insert at Count + 1 is refused",
       [&](TIntList& L, int&) {
         L.Add(1);
         L.Insert(2, 2);
         return std::string();
       },
       "", "1", "List index Error"},
      {"reading at Count is refused",
       [&](TIntList& L, int&) {
         L.Add(1);
         return std::to_string(L.Get(1));
       },
       "", "1", "List index Error"},
      {"Delete of a negative index is refused",
       [&](TIntList& L, int&) {
         L.Add(1);
         L.Delete(-1);
         return std::string();
       },
       "", "1", "List index Error"},
      {"Delete moves the later entries down, objects with them",
       [&](TIntList& L, int&) {
         L.Add(1);
         L.AddObject(2, &ObjA);
         L.AddObject(3, &ObjB);
         L.Delete(0);
         return std::string();
       },
       "", "2:A 3:B", ""},
      {"Sort of a list in sorted mode changes nothing and notifies nobody",
       [&](TIntList& L, int& Notes) {
         L.Add(2);
         L.Add(1);
         Sorted(L, TIntList::dupAccept);
         // Drops what the steps above raised, so that only notifications from Sort are counted.
         Notes = 0;
         L.Sort();
         return std::to_string(Notes);
       },
       "0", "1 2", ""},
      {"a custom comparison on a list sorted while empty never runs; equals stand reversed",
       [&](TIntList& L, int&) {
         int Calls = 0;
         // The callback asks for descending order, yet the list ends as 1 2 2 with no call made:
         // adding to a sorted list places entries by their integers and does not consult it.
         L.SetCustomListCompare([&Calls](TIntList& List, int32_t I1, int32_t I2) {
           ++Calls;
           return List.Get(I2) - List.Get(I1);  // descending
         });
         Sorted(L, TIntList::dupAccept);
         L.AddObject(2, &ObjA);
         L.Add(1);
         L.AddObject(2, &ObjB);
         return std::to_string(Calls);
       },
       "0", "1 2:B 2:A", ""},
      {"a custom comparison orders an unsorted list's Sort",
       [&](TIntList& L, int&) {
         L.SetCustomListCompare(
             [](TIntList& List, int32_t I1, int32_t I2) { return List.Get(I2) - List.Get(I1); });
         // The callback gets indexes, not values. For a 3 before a 9 it returns 9 - 3 = 6, and a
         // positive result puts the second entry first.
         for (int32_t V : {3, 9, 1, 9, 4}) L.Add(V);
         L.Sort();
         return std::string();
       },
       "", "9 9 4 3 1", ""},
      {"turning sorted mode on keeps duplicates whatever Duplicates says",
       [&](TIntList& L, int&) {
         for (int32_t V : {3, 1, 3}) L.Add(V);
         // The setting governs later additions only; both 3s were present before, so sorting keeps
         // them.
         Sorted(L, TIntList::dupIgnore);
         return std::string();
       },
       "", "1 3 3", ""},
      {"IndexOf on an unsorted list finds the first of equal values",
       [&](TIntList& L, int&) {
         for (int32_t V : {4, 9, 4}) L.Add(V);
         L.PutObject(2, &ObjA);
         return std::to_string(L.IndexOf(4)) + " " + std::to_string(L.IndexOf(9)) + " " +
                std::to_string(L.IndexOf(8));
       },
       "0 1 -1", "4 9 4:A", ""},
      {"Vazo of a missing value gives its insert position; sorted IndexOf -1",
       [&](TIntList& L, int&) {
         Sorted(L, TIntList::dupAccept);
         // The list is now 10 20 20 30. 5 belongs at 0, 20 is found at 1 (the first of the two),
         // 25 belongs at 3 before the 30, and 40 at 4, which is Count.
         for (int32_t V : {30, 10, 20, 20}) L.Add(V);
         std::string R;
         for (int32_t V : {5, 20, 25, 40}) {
           // No valid position is -9, so an Index that Vazo left untouched would show in the text.
           int32_t Index = -9;
           const bool Found = L.Vazo(V, Index);
           R += (Found ? "+" : "-") + std::to_string(Index) + " ";
         }
         return R + std::to_string(L.IndexOf(25));
       },
       "-0 +1 -3 -4 -1", "10 20 20 30", ""},
      {"extreme values order as signed integers",
       [&](TIntList& L, int&) {
         // The distance between the two extremes does not fit in 32 bits, so an ordering by
         // subtraction would fail on these values.
         for (int32_t V : {0, INT32_MAX, -1, INT32_MIN}) L.Add(V);
         L.Sort();
         return std::string();
       },
       "", "-2147483648 -1 0 2147483647", ""},
      {"Exchange moves the objects with their integers",
       [&](TIntList& L, int&) {
         L.AddObject(1, &ObjA);
         L.AddObject(2, &ObjB);
         L.Exchange(0, 1);
         return std::string();
       },
       "", "2:B 1:A", ""},
      {"Clear of an empty list notifies nobody; AddObject raises two pairs",
       [&](TIntList& L, int& Notes) {
         L.Clear();
         const int AfterClear = Notes;
         // Each pair is one OnChanging and one OnChange, and both add to the same counter, so two
         // pairs make 4.
         L.AddObject(1, &ObjA);
         return std::to_string(AfterClear) + " " + std::to_string(Notes);
       },
       "0 4", "1:A", ""},
      {"the array grows by 4, then 16, then a quarter, and Clear releases it",
       [&](TIntList& L, int&) {
         std::string R;
         // Capacity goes 4, 8, 12, then 28, 44, 60, 76, then 76 + 19 = 95 and 95 + 23 = 118, the
         // quarter being rounded down. The 101 values fit in 118, so growth ends there.
         for (int32_t I = 0; I < 101; ++I) {
           const int32_t Before = L.Capacity();
           L.Add(I);
           if (L.Capacity() != Before) R += std::to_string(L.Capacity()) + " ";
         }
         L.Clear();
         return R + std::to_string(L.Capacity());
       },
       "4 8 12 28 44 60 76 95 118 0", "", ""},
      {"an empty list is stored as the 4-byte count 0 and loads empty",
       [&](TIntList& L, int&) {
         L.Add(5);
         // The list already holds a 5, so ending empty shows that loading replaces the old
         // contents.
         std::istringstream In(Stored({}));
         L.LoadFromStream(In);
         return Bytes(Stored({}));
       },
       "00000000", "", ""},
      {"values are stored little-endian after the count",
       [&](TIntList&, int&) { return Bytes(Stored({1, -2})); }, "0200000001000000feffffff", "",
       ""},
      {"loading into a sorted list adds in order and applies dupIgnore",
       [&](TIntList& L, int&) {
         Sorted(L, TIntList::dupIgnore);
         std::istringstream In(Stored({7, 3, 7, 1}));
         L.LoadFromStream(In);
         return std::string();
       },
       "", "1 3 7", ""},
      {"a stream that ends inside the count raises",
       [&](TIntList& L, int&) {
         // The explicit length is needed because the text contains a zero byte, where a plain C
         // string would end.
         std::istringstream In(std::string("\x02\x00", 2));
         L.LoadFromStream(In);
         return std::string();
       },
       "", "", "Stream read error"},
      {"a stream that ends before its announced values raises after loading those there",
       [&](TIntList& L, int&) {
         std::string Data = Stored({4, 5, 6});
         // Three values take 4 + 3 * 4 = 16 bytes. Without the last 2, the 4 and 5 are whole and
         // the 6 is half there.
         Data.resize(Data.size() - 2);
         std::istringstream In(Data);
         L.LoadFromStream(In);
         return std::string();
       },
       "", "4 5", "Stream read error"},
  };
  for (const TIntListCase& C : Cases) {
    TIntList L;
    int Notes = 0;
    L.SetOnChanging([&Notes](TIntList&) { ++Notes; });
    L.SetOnChange([&Notes](TIntList&) { ++Notes; });
    std::string Result;
    std::string Error;
    try {
      // When Run raises, this assignment does not happen and Result stays empty, which is why the
      // refused rows expect an empty text.
      Result = C.Run(L, Notes);
    } catch (const Exception& E) {
      Error = E.Message();
    }
    EXPECT_EQ(Error, C.Error) << C.Why;
    EXPECT_EQ(Result, C.Result) << C.Why;
    EXPECT_EQ(Dump(L), C.Contents) << C.Why;
  }
}

TEST(ZuIntList, ObjectBlocksRoundTripThroughAFile) {
  const auto Path = std::filesystem::temp_directory_path() / "objects.dat";
  // Blocks are saved as raw memory, so the type must hold its data itself and no pointers. Six
  // chars take five letters and the closing zero.
  struct TBlock {
    char Text[6];
  };
  TBlock First{"first"}, Second{"secnd"};
  TIntList Out;
  // The larger value goes first, so the file holds 20 before 10 and the sorted list must reorder
  // the entries while loading.
  Out.AddObject(20, &Second);
  Out.AddObject(10, &First);
  Out.SaveObjectsToFile(Path, sizeof(TBlock));
  // That is 4 bytes of count and two entries of 4 + 6 bytes, 24 in all.
  EXPECT_EQ(std::filesystem::file_size(Path), 4 + 2 * (4 + sizeof(TBlock)));

  TIntList In;
  In.SetSorted(true);
  In.LoadObjectsFromFile(Path, sizeof(TBlock));
  ASSERT_EQ(In.Count(), 2);
  EXPECT_EQ(In.Get(0), 10);
  EXPECT_STREQ(static_cast<TBlock*>(In.GetObject(0))->Text, "first");
  EXPECT_STREQ(static_cast<TBlock*>(In.GetObject(1))->Text, "secnd");
  // The blocks are the caller's.
  for (int32_t I = 0; I < In.Count(); ++I) delete[] static_cast<uint8_t*>(In.GetObject(I));

  // A cut file keeps the entries read before the cut and raises.
  std::filesystem::resize_file(Path, 4 + (4 + sizeof(TBlock)) + 3);
  // The cut leaves 17 bytes: the count, the whole entry for 20 and 3 bytes of the next integer.
  TIntList Cut;
  EXPECT_THROW(Cut.LoadObjectsFromFile(Path, sizeof(TBlock)), EReadError);
  ASSERT_EQ(Cut.Count(), 1);
  EXPECT_EQ(Cut.Get(0), 20);
  delete[] static_cast<uint8_t*>(Cut.GetObject(0));

  EXPECT_THROW(Cut.LoadFromFile(Path.parent_path() / "missing.dat"), EFOpenError);
}
