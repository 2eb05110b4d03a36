// The hand-off of index texts from the filing to the word index's reader: which texts a take
// finds, texts of any length and content coming back exactly, and a closed hand-off keeping
// nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "ZuW/AppIndexTextHandOff.h"

namespace {

namespace fs = std::filesystem;

// The hand-off is used through static calls, so its state is shared by all tests in the process.
// Each test opens it itself, and TearDown closes it and puts the limit back, even after a failed
// ASSERT.
class TAppIndexTextHandOffTest : public testing::Test {
 protected:
  void SetUp() override {
    FFolder = fs::temp_directory_path() / "handoff";
    fs::create_directories(FFolder);
  }
  void TearDown() override {
    TAppIndexTextHandOff::End();
    TAppIndexTextHandOff::SetSpoolLimit(TAppIndexTextHandOff::MaxSpoolBytes);
  }

  static TrAppIndexText Text(const std::u16string& Units, uint32_t CodePage = 65001) {
    TrAppIndexText T;
    T.Text = Units;
    T.CodePage = CodePage;
    T.ConvertError = 0;
    T.BodyType = mdoBodyText;
    return T;
  }
  // Fills just the three values a take is matched on: the message id, the entry id and the
  // modification time.
  static TDbDataSummary Summary(int32_t MessageId, const std::string& EntryId, double Modified) {
    TDbDataSummary S;
    S.MessageId = MessageId;
    S.EntryId = EntryId;
    S.SourceModifyDateTime = Modified;
    return S;
  }

  fs::path FFolder;
};

TEST_F(TAppIndexTextHandOffTest, ATakeFindsOnlyTheTextOfTheItemAsFiled) {
  ASSERT_TRUE(TAppIndexTextHandOff::Begin(FFolder.string()));
  EXPECT_TRUE(TAppIndexTextHandOff::Active());
  // Code page, error and body type all differ from the defaults of Text, so a field lost on the
  // way would show in the take below.
  TrAppIndexText Html = Text(u"quokka meeting", 1252);
  Html.BodyType = mdoBodyHtml;
  Html.ConvertError = 7;
  TAppIndexTextHandOff::Put(10, "entry-10", 45000.25, Html);
  TAppIndexTextHandOff::Put(11, "entry-11", 45000.5, Text(u"first filing"));
  TAppIndexTextHandOff::Put(11, "entry-11", 45000.75, Text(u"filed again"));
  TAppIndexTextHandOff::Put(12, "entry-12", 45001, Text(u"twelve"));
  TAppIndexTextHandOff::Put(13, "entry-13", 45002, Text(u"thirteen"));
  // Five puts leave four texts, because the second put for message 11 replaces the first.
  EXPECT_EQ(TAppIndexTextHandOff::Count(), 4u);

  struct Case {
    TDbDataSummary Summary;
    const char16_t* Want;  // nullptr: no text
    const char* Why;
  };
  // The order of the cases matters, since a take changes what is kept. The first take for message
  // 12 fails on the entry id and drops the text, which is why the second fails although everything
  // matches. Likewise the last case fails only because the one before it took the text.
  const Case Cases[] = {
      {Summary(12, "entry-other", 45001), nullptr, "another item under the message id"},
      {Summary(12, "entry-12", 45001), nullptr, "a take that failed dropped the text of its id"},
      {Summary(13, "entry-13", 45002.5), nullptr, "the item changed since it was filed"},
      {Summary(14, "entry-14", 45003), nullptr, "never filed with a text"},
      {Summary(11, "entry-11", 45000.5), nullptr, "the text of an earlier filing is gone"},
      {Summary(10, "entry-10", 45000.25), u"quokka meeting", "the item as filed"},
      {Summary(10, "entry-10", 45000.25), nullptr, "a text is taken once"},
  };
  for (const Case& C : Cases) {
    TrAppIndexText Got;
    const bool bTaken = TAppIndexTextHandOff::Take(C.Summary, Got);
    EXPECT_EQ(bTaken, C.Want != nullptr) << C.Why;
    if (bTaken && C.Want) {
      EXPECT_EQ(Got.Text, std::u16string(C.Want)) << C.Why;
      EXPECT_EQ(Got.CodePage, 1252u) << C.Why;
      EXPECT_EQ(Got.ConvertError, 7u) << C.Why;
      EXPECT_EQ(Got.BodyType, mdoBodyHtml) << C.Why;
    }
  }
  EXPECT_EQ(TAppIndexTextHandOff::TakenCount(), 1u);
  // Of the seven takes one succeeds; the other six count as missed, including message 14, for
  // which nothing was ever put.
  EXPECT_EQ(TAppIndexTextHandOff::MissedCount(), 6u);
  EXPECT_EQ(TAppIndexTextHandOff::Count(), 0u) << "message 11's text went with its failed take";

  // Filed after the takes began (a message filed again, and a new one): found as well.
  TAppIndexTextHandOff::Put(20, "entry-20", 46000, Text(u"twenty"));
  // Message 10 was taken and then missed above; neither keeps a later put for the same id from
  // being found.
  TAppIndexTextHandOff::Put(10, "entry-10", 46001, Text(u"ten again"));
  TrAppIndexText Got;
  ASSERT_TRUE(TAppIndexTextHandOff::Take(Summary(10, "entry-10", 46001), Got));
  EXPECT_EQ(Got.Text, u"ten again");
  ASSERT_TRUE(TAppIndexTextHandOff::Take(Summary(20, "entry-20", 46000), Got));
  EXPECT_EQ(Got.Text, u"twenty");
}

TEST_F(TAppIndexTextHandOffTest, TextsOfAnyLengthAndContentComeBackExactly) {
  ASSERT_TRUE(TAppIndexTextHandOff::Begin(FFolder.string()));
  std::u16string Long(1500000, u'a');  // beyond several writes of the file
  // Every 997th unit gets a value that varies with its position, such as 0x4E00 at 0 and 0x4FF1 at
  // 997. In a run of equal letters, a piece that came back shifted or swapped could go unnoticed.
  for (size_t i = 0; i < Long.size(); i += 997) Long[i] = static_cast<char16_t>(0x4E00 + i % 500);
  struct Case {
    std::u16string Units;
    const char* Why;
  };
  // The text with the zero unit needs its length of 13 (6 + 1 + 6), or the string would end at the
  // zero. The short text must stay last, since its case depends on following the long one.
  const Case Cases[] = {
      {u"", "an empty body"},
      {std::u16string(u"lone \xD800 high and \xDC00 low surrogates"), "units no UTF-8 could carry"},
      {std::u16string(u"a zero\0inside", 13), "a zero unit inside the text"},
      {Long, "longer than a write of the file"},
      {u"after the long one", "a text that starts in the unwritten tail"},
  };
  for (int32_t i = 1; i <= static_cast<int32_t>(std::size(Cases)); ++i)
    TAppIndexTextHandOff::Put(i, "e" + std::to_string(i), 1.0, Text(Cases[i - 1].Units));
  // Taken in reverse order, some from the file, the last ones from what was not written yet.
  for (int32_t i = static_cast<int32_t>(std::size(Cases)); i >= 1; --i) {
    const Case& C = Cases[i - 1];
    TrAppIndexText Got;
    ASSERT_TRUE(TAppIndexTextHandOff::Take(Summary(i, "e" + std::to_string(i), 1.0), Got)) << C.Why;
    // Compares inside EXPECT_TRUE and prints only the length, so a failure does not write out 1.5
    // million units.
    EXPECT_TRUE(Got.Text == C.Units) << C.Why << ": " << Got.Text.size() << " units";
  }
}

TEST_F(TAppIndexTextHandOffTest, AClosedHandOffKeepsNothingAndLeavesNoFile) {
  // Putting without an opening is allowed and simply has no effect, so the filing need not ask
  // first.
  TAppIndexTextHandOff::Put(1, "e1", 1.0, Text(u"before"));
  EXPECT_FALSE(TAppIndexTextHandOff::Active());
  EXPECT_EQ(TAppIndexTextHandOff::Count(), 0u) << "nothing is kept before Begin";

  EXPECT_FALSE(TAppIndexTextHandOff::Begin((FFolder / "missing").string()));
  EXPECT_FALSE(TAppIndexTextHandOff::Active()) << "a folder that does not exist";
  EXPECT_FALSE(TAppIndexTextHandOff::Begin(""));

  {
    // The scope opens the hand-off when its first argument is true and closes it when the block
    // ends.
    TAppIndexTextHandOff::TScope Scope(true, FFolder.string());
    EXPECT_TRUE(TAppIndexTextHandOff::Active());
    TAppIndexTextHandOff::Put(2, "e2", 1.0, Text(std::u16string(600000, u'x')));
    TAppIndexTextHandOff::Put(3, "e3", 1.0, Text(std::u16string(600000, u'y')));
    // Two texts of 600000 units at two bytes each make 2400000 bytes. The check allows for more,
    // but not for a narrower encoding.
    EXPECT_GE(TAppIndexTextHandOff::SpoolBytes(), 2400000u);
    EXPECT_TRUE(fs::is_empty(FFolder)) << "the texts wait in a file without a name";
  }
  EXPECT_FALSE(TAppIndexTextHandOff::Active());
  EXPECT_EQ(TAppIndexTextHandOff::Count(), 0u);
  TrAppIndexText Got;
  EXPECT_FALSE(TAppIndexTextHandOff::Take(Summary(2, "e2", 1.0), Got)) << "dropped at the scope's end";

  {
    TAppIndexTextHandOff::TScope Scope(false, FFolder.string());
    EXPECT_FALSE(TAppIndexTextHandOff::Active()) << "a scope told not to open";
  }
}

// Follows the second way in: Keep stores a text before its message id is known and returns a
// token, and Bind later ties that token to the id. A text that is never bound is not counted and
// cannot be taken. Token 0 stands for no text, so a successful Keep must return something else.
TEST_F(TAppIndexTextHandOffTest, AKeptTextIsFoundOnceTheFilingBindsItInTheSameOpening) {
  ASSERT_TRUE(TAppIndexTextHandOff::Begin(FFolder.string()));
  // Read ahead of the filing: texts kept before any message id is known.
  const uint64_t First = TAppIndexTextHandOff::Keep("e1", 1.0, Text(u"first"));
  const uint64_t Unfiled = TAppIndexTextHandOff::Keep("e2", 1.0, Text(u"never filed"));
  const uint64_t Third = TAppIndexTextHandOff::Keep("e3", 1.0, Text(u"third"));
  ASSERT_NE(First, 0u);
  ASSERT_NE(Unfiled, 0u);
  TAppIndexTextHandOff::Bind(31, Third);  // filed out of the reading order
  TAppIndexTextHandOff::Bind(30, First);
  TAppIndexTextHandOff::Bind(32, 0);      // an item whose text could not be made
  EXPECT_EQ(TAppIndexTextHandOff::Count(), 2u);

  TrAppIndexText Got;
  ASSERT_TRUE(TAppIndexTextHandOff::Take(Summary(30, "e1", 1.0), Got));
  EXPECT_EQ(Got.Text, u"first");
  ASSERT_TRUE(TAppIndexTextHandOff::Take(Summary(31, "e3", 1.0), Got));
  EXPECT_EQ(Got.Text, u"third");
  EXPECT_FALSE(TAppIndexTextHandOff::Take(Summary(32, "e2", 1.0), Got)) << "a text bound to nothing";

  // A token of an earlier opening names a place in another file.
  const uint64_t Stale = TAppIndexTextHandOff::Keep("e4", 1.0, Text(u"old run"));
  // Opens again without an End in between, which starts a new file and makes the earlier tokens
  // void.
  ASSERT_TRUE(TAppIndexTextHandOff::Begin(FFolder.string()));
  // Puts a text into the new file before the old token is bound. If the token were taken as a mere
  // position, it could lead to this text, so the takes below ask for both entry ids.
  TAppIndexTextHandOff::Keep("e5", 1.0, Text(u"new run"));
  TAppIndexTextHandOff::Bind(40, Stale);
  EXPECT_FALSE(TAppIndexTextHandOff::Take(Summary(40, "e4", 1.0), Got));
  EXPECT_FALSE(TAppIndexTextHandOff::Take(Summary(40, "e5", 1.0), Got));
  TAppIndexTextHandOff::End();
  // Once closed, Keep returns 0, which Bind accepts as no text.
  EXPECT_EQ(TAppIndexTextHandOff::Keep("e6", 1.0, Text(u"closed")), 0u);
}

// Each text takes 4000 bytes, so two make 8000 and stay below the limit of 10000, while the third
// would bring it to 12000. The hand-off then closes as a whole, and message 2 loses its text too
// although that one did fit.
TEST_F(TAppIndexTextHandOffTest, AHandOffThatWouldGrowPastItsLimitDropsEveryText) {
  TAppIndexTextHandOff::SetSpoolLimit(10000);
  ASSERT_TRUE(TAppIndexTextHandOff::Begin(FFolder.string()));
  TAppIndexTextHandOff::Put(1, "e1", 1.0, Text(std::u16string(2000, u'a')));
  TAppIndexTextHandOff::Put(2, "e2", 1.0, Text(std::u16string(2000, u'b')));
  EXPECT_TRUE(TAppIndexTextHandOff::Active());
  EXPECT_EQ(TAppIndexTextHandOff::Count(), 2u);
  // Message 1 filed again with a text that does not fit: its first text must not stand in.
  TAppIndexTextHandOff::Put(1, "e1", 2.0, Text(std::u16string(2000, u'c')));
  EXPECT_FALSE(TAppIndexTextHandOff::Active());
  TrAppIndexText Got;
  EXPECT_FALSE(TAppIndexTextHandOff::Take(Summary(1, "e1", 1.0), Got));
  EXPECT_FALSE(TAppIndexTextHandOff::Take(Summary(2, "e2", 1.0), Got));
}

TEST_F(TAppIndexTextHandOffTest, PutsAndTakesOnSeveralThreadsLoseNothing) {
  ASSERT_TRUE(TAppIndexTextHandOff::Begin(FFolder.string()));
  constexpr int32_t C_Count = 4000;
  // Gives each id a text that can be worked out again at the take: id 701 is a single z, and id
  // 700 is empty, so empty texts are covered as well.
  auto TextOf = [](int32_t Id) { return std::u16string(static_cast<size_t>(Id % 700), char16_t(u'a' + Id % 26)); };
  // One filing thread puts, four reading threads take (the word index's read-ahead).
  std::thread Filing([&] {
    for (int32_t Id = 1; Id <= C_Count; ++Id) TAppIndexTextHandOff::Put(Id, "e", Id, Text(TextOf(Id)));
  });
  // The filing is finished before any reader starts, so every id is there to be taken and a miss
  // is an error. What runs at the same time is the four readers' takes.
  Filing.join();
  std::vector<std::thread> Readers;
  // One counter per reader, so the threads never write to the same element and need no lock.
  std::vector<int> Wrong(4, 0);
  for (int r = 0; r < 4; ++r)
    Readers.emplace_back([&, r] {
      // The readers share out the ids without overlap: reader 0 takes 1, 5, 9 and so on, reader 3
      // takes 4, 8, 12 up to 4000. This matters because a text can be taken only once.
      for (int32_t Id = 1 + r; Id <= C_Count; Id += 4) {
        TrAppIndexText Got;
        if (!TAppIndexTextHandOff::Take(Summary(Id, "e", Id), Got) || Got.Text != TextOf(Id)) ++Wrong[r];
      }
    });
  for (std::thread& T : Readers) T.join();
  EXPECT_EQ(Wrong, std::vector<int>(4, 0));
  EXPECT_EQ(TAppIndexTextHandOff::TakenCount(), static_cast<uint64_t>(C_Count));
}

}  // namespace
