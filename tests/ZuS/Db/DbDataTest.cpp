/*
 * Checks the row structures of the database in memory, without opening a table. Most tests run a
 * list of cases: each fills a row, calls one method and compares the result, and its Why text
 * names the case that failed. The word tests work in both directions, as the build methods split a
 * word into key, overflow and UTF-8 form, and GetWord must put it together again. The queue tests
 * do the same through a stream. No state is shared between tests, so they can run in any order.
 */
#include "ZuS/Db/DbData.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "Lum/LumException.h"

namespace {

// Makes a key unit by unit without the build methods, so that expected values do not depend on the
// code under test. Characters past the eighth are ignored, and units not given keep the value of a
// new TrSeWordKey.
TrSeWordKey Key(std::u16string_view Chars) {
  TrSeWordKey K;
  for (size_t I = 0; I < Chars.size() && I < 8; ++I) K.Word[I] = Chars[I];
  return K;
}

// Takes all eight units, zeros included, so that the padding is compared too.
std::u16string KeyChars(const TrSeWordKey& K) { return std::u16string(K.Word.begin(), K.Word.end()); }

}  // namespace

// ---- Word keys ---------------------------------------------------------------------------------

TEST(TDbDataIndexWord, BuildsTheStoredKeyForms) {
  // The CRC units are the reflected CRC-32 register of the overflow's UTF-16LE bytes, started
  // with all bits set and not inverted, stored little-endian: "ghi" gives 0x11616EBC and
  // "\u00e9t\u00e9!" 0xB1194A5A.
  struct Case {
    std::u16string Word;
    std::u16string Key;  // all 8 units
    int OverflowChars;
    bool HasUtf8Key;
    std::string Utf8;  // all 8 bytes
    const char* Why;
  };
  using namespace std::string_literals;
  // A ninth character moves three into the overflow, not one, because the CRC needs the last two
  // units: 0x11616EBC puts its low half 0x6EBC in unit 6 and its high half 0x1161 in unit 7. The
  // UTF-8 form has 8 bytes, so six ASCII letters and two of two bytes make 10 and do not fit,
  // while 2 + 1 + 2 = 5 do. The s suffix keeps the zeros inside a literal, which a plain one would
  // lose at the first NUL.
  const Case Cases[] = {
      {u"word", u"word\0\0\0\0"s, 0, true, "word\0\0\0\0"s, "a short word, zero-padded"},
      {u"abcdefgh", u"abcdefgh", 0, true, "abcdefgh", "exactly 8 characters: stored whole"},
      {u"abcdefghi", u"abcdef\x6EBC\x1161", 3, false, std::string(8, '\0'),
       "9 characters: 6 kept, the CRC of the last 3"},
      {u"abcdef\u00e9t\u00e9!", u"abcdef\x4A5A\xB119", 4, false, std::string(8, '\0'),
       "a non-ASCII overflow"},
      {u"caf\u00e9caf\u00e9", u"caf\u00e9caf\u00e9", 0, false, std::string(8, '\0'),
       "8 characters whose UTF-8 form takes 10 bytes: no UTF-8 key"},
      {u"\u00e9t\u00e9", u"\u00e9t\u00e9\0\0\0\0\0"s, 0, true, "\xC3\xA9t\xC3\xA9\0\0\0"s,
       "a non-ASCII word whose UTF-8 form fits"},
      {u"ab\0cd"s, u"ab\0\0\0\0\0\0"s, 0, true, "ab\0\0\0\0\0\0"s,
       "copying a short word stops at a NUL"},
  };
  for (const Case& C : Cases) {
    TDbDataIndexWord W;
    W.BuildWordKeyFull(C.Word.data(), static_cast<int>(C.Word.size()));
    EXPECT_EQ(KeyChars(W.WordKey), C.Key) << C.Why;
    EXPECT_EQ(W.WordOverflowChars, C.OverflowChars) << C.Why;
    EXPECT_EQ(W.HasUtf8Key, C.HasUtf8Key) << C.Why;
    // Without a UTF-8 key the bytes must all be zero, so no cut-off beginning of the word is left
    // behind.
    EXPECT_EQ(std::string(W.WordKeyUtf8.Word.begin(), W.WordKeyUtf8.Word.end()), C.Utf8) << C.Why;
  }
}

TEST(TDbDataIndexWord, GivesBackTheWord) {
  // The longest word kept in full: 6 characters in the key and 74 in the overflow.
  const std::u16string Long80(80, u'x');
  // Two of these words have no UTF-8 key although they have no overflow: one needs 10 bytes, the
  // other has three characters of 3 bytes each, which makes 9. GetWord must therefore work from
  // the UTF-16 key.
  const std::u16string Words[] = {
      u"a", u"word", u"abcdefgh", u"abcdefghi", u"caf\u00e9caf\u00e9", u"\u65e5\u672c\u8a9e",
      u"internationalization", u"abcdef\u00e9t\u00e9!", Long80,
  };
  for (const std::u16string& Word : Words) {
    TDbDataIndexWord W;
    W.BuildWordKeyFull(Word.data(), static_cast<int>(Word.size()));
    EXPECT_EQ(W.GetWord(), Word);
    // Without an overflow the last two units belong to the word itself, so there is nothing to
    // compare here.
    if (W.WordOverflowChars != 0) {
      // The overflow characters are kept zero-padded behind the key.
      EXPECT_EQ(std::u16string(W.WordOverflow.data(), W.WordOverflowChars), Word.substr(6));
      EXPECT_EQ(W.WordOverflow[W.WordOverflowChars], u'\0');
    }
  }
}

TEST(TDbDataIndexWord, CapsOverLongWords) {
  // A word the tokeniser lets through at more than 80 characters is cut to 80, not refused:
  // the key, overflow count and text are those of its first 80 characters.
  std::u16string Word;
  // The letters run through the alphabet, so a cut at the wrong place would change the text and
  // not just its length.
  for (int I = 0; I < 120; ++I) Word += static_cast<char16_t>(u'a' + I % 26);
  TDbDataIndexWord Long, Cut;
  ASSERT_NO_THROW(Long.BuildWordKeyFull(Word.data(), static_cast<int>(Word.size())));
  // The reference is built from the first 80 characters alone. Equal keys also show that the CRC
  // covers the overflow after the cut, not the 40 characters dropped.
  Cut.BuildWordKeyFull(Word.data(), 80);
  // 80 characters less the 6 kept in the key.
  EXPECT_EQ(Long.WordOverflowChars, 74);
  EXPECT_EQ(Long.WordKey, Cut.WordKey);
  EXPECT_EQ(Long.WordOverflow, Cut.WordOverflow);
  EXPECT_EQ(Long.WordOverflow[74], u'\0') << "the last overflow unit stays a terminator";
  EXPECT_EQ(Long.GetWord(), Word.substr(0, 80));
}

TEST(TDbDataIndexWord, ApproximateKeysShareTheFirstSixCharacters) {
  // The word B build cuts the key after six characters and puts no CRC behind them, so that words
  // with the same beginning meet under one key.
  auto Approx = [](std::u16string_view Word) {
    TDbDataIndexWord W;
    W.BuildWordKeyApproximateForWordB(Word.data(), static_cast<int>(Word.size()));
    return W;
  };
  auto Fast = [](std::u16string_view Word) {
    TDbDataIndexWord W;
    W.BuildWordKeyFast(Word.data(), static_cast<int>(Word.size()));
    return W;
  };
  // The first word has 8 characters and would otherwise be stored whole, the second has 20 and
  // would carry a CRC. Here both come down to the same six characters.
  EXPECT_EQ(Approx(u"internet").WordKey, Approx(u"internationalization").WordKey);
  EXPECT_EQ(Approx(u"interne").WordKey, Key(u"intern"));
  // At six characters nothing is cut, so both builds agree.
  EXPECT_EQ(Approx(u"intern").WordKey, Fast(u"intern").WordKey);
  // The fast key still tells the two words apart.
  EXPECT_NE(Fast(u"internet").WordKey, Fast(u"internationalization").WordKey);
  // The other forms stay those of the full build.
  const TDbDataIndexWord A = Approx(u"internationalization");
  // The count comes from the whole word, 20 - 6 = 14, although the approximate key has no CRC. A
  // zero in the last two units is therefore no sign that the overflow is empty.
  EXPECT_EQ(A.WordOverflowChars, 14);
  EXPECT_EQ(std::u16string(A.WordOverflow.data(), 14), u"ationalization");
  // The UTF-8 form is made from the full word of 7 bytes, not from the shortened key.
  EXPECT_TRUE(Approx(u"interne").HasUtf8Key);
}

TEST(TDbDataIndexWord, RebuildsFromAStoredKey) {
  TDbDataIndexWord Stored;
  const std::u16string Word = u"hello";
  Stored.BuildWordKeyFull(Word.data(), 5);

  TDbDataIndexWord W;
  // Leftover values in a reused row. The rebuild has to replace them, not just fill what is empty.
  W.HasUtf8Key = true;
  W.WordKeyUtf8.Word.fill('?');
  // Just the stored key and an overflow count go in; the UTF-8 form is worked out again from the
  // key's UTF-16 units.
  W.BuildWordKeyForUpdate(Stored.WordKey, 0);
  EXPECT_TRUE(W.HasUtf8Key);
  EXPECT_EQ(W.WordKeyUtf8, Stored.WordKeyUtf8);
  EXPECT_EQ(W.GetWord(), u"hello");

  // With an overflow the key has no UTF-8 form, and what was there is cleared.
  W.BuildWordKeyForUpdate(Key(u"abcdef\x6EBC\x1161"), 3);
  // A count above zero says that units 6 and 7 hold a CRC and not text, so no UTF-8 form can be
  // made from this key.
  EXPECT_FALSE(W.HasUtf8Key);
  EXPECT_EQ(W.WordKeyUtf8, TrSeWordKeyUtf8{});
  EXPECT_EQ(W.WordOverflowChars, 3);
}

TEST(TDbDataIndexWord, DamagedOverflowCountsStayInsideTheRow) {
  TDbDataIndexWord W;
  // The last two units are easy to recognise, so it shows at once whether they were taken as text
  // or left out as a CRC.
  W.WordKey = Key(u"abcdef\x1111\x2222");
  W.WordOverflow.fill(u'z');
  W.WordOverflowChars = 200;  // a damaged record; at most 75 overflow units exist
  // The count is held to the 75 units that exist, which gives 6 + 75 = 81 characters. Reading 200
  // would run past the array.
  EXPECT_EQ(W.GetWord(), u"abcdef" + std::u16string(75, u'z'));

  const std::u16string Overflow = u"ghijk";
  struct Case {
    int Count;
    std::u16string Expected;
    const char* Why;
  };
  // The count decides how the key is read. Above zero the first six units and the overflow make
  // the word, and a count of 9 with five characters given yields 6 + 5 = 11. At zero or below all
  // eight units are text.
  const Case Cases[] = {
      {0, u"abcdef\x1111\x2222", "no overflow: the key up to its first NUL"},
      {3, u"abcdefghi", "the first six key characters and three overflow characters"},
      {9, u"abcdefghijk", "a count past the overflow characters given"},
      {-1, u"abcdef\x1111\x2222", "a negative count is no overflow"},
  };
  for (const Case& C : Cases)
    EXPECT_EQ(CombineWordKeyAndOverflow(W.WordKey, Overflow, C.Count), C.Expected) << C.Why;
  // The word ends at the first NUL of the key, and the overflow passed in is ignored.
  EXPECT_EQ(CombineWordKeyAndOverflow(Key(u"ab"), Overflow, 0), u"ab");
}

// ---- Slot row ----------------------------------------------------------------------------------

TEST(TDbDataIndexSlot, TierSetsTheDataSize) {
  // A new row has no tier, and its data size of 0 says so. SetSlotType has to come before any use
  // of DataSize.
  TDbDataIndexSlot S;
  EXPECT_EQ(S.DataSize(), 0) << "no tier set yet";
  const std::pair<TeSeSlotType, int> Tiers[] = {{seSlot1, 46}, {seSlot2, 241}, {seSlot3, 1006}};
  for (const auto& [Tier, Size] : Tiers) {
    S.SetSlotType(Tier);
    EXPECT_EQ(S.SlotType(), Tier);
    EXPECT_EQ(S.DataSize(), Size);
  }
  // Written out instead of using EXPECT_THROW because the text of the exception is checked as
  // well.
  try {
    S.SetSlotType(static_cast<TeSeSlotType>(3));
    ADD_FAILURE() << "an unknown tier was accepted";
  } catch (const ELumException& E) {
    EXPECT_STREQ(E.what(), "Assertion failure");
  }
  // The value is tested before anything is stored, so the row keeps its last tier.
  EXPECT_EQ(S.SlotType(), seSlot3) << "a refused tier changes nothing";
  EXPECT_EQ(S.DataSize(), 1006);

  S.SlotId = 5;
  S.WordId = 6;
  S.Instance = 107;
  S.Data.BytesUsed = 3;
  // Every byte is filled, also those behind the 3 in use, since Clear must reset the whole block
  // and not just the used part.
  S.Data.Bytes.fill(0xAB);
  S.Clear();
  EXPECT_EQ(S.SlotId, 0);
  EXPECT_EQ(S.WordId, 0);
  EXPECT_EQ(S.Instance, 0u);
  EXPECT_EQ(S.Data, TrSeSlotData{});
  EXPECT_EQ(S.DataSize(), 1006) << "Clear keeps the tier";
}

// ---- Index queue stream ------------------------------------------------------------------------

TEST(TDbDataIndexQueue, StreamFormIsFourLittleEndianBytes) {
  // The first id has four different bytes and shows their order; the negative ones show that the
  // sign survives the trip through bytes.
  const int32_t Ids[] = {0x12345678, 0, -1, std::numeric_limits<int32_t>::min(), 42};
  std::stringstream Stream;
  for (int32_t Id : Ids) {
    TDbDataIndexQueue Q;
    Q.MessageId = Id;
    // The ids follow one another without a count or a separator, so five of them make 20 bytes,
    // and a reader finds the end just by running out of data.
    Q.WriteToStream(Stream);
  }
  const std::string Bytes = Stream.str();
  ASSERT_EQ(Bytes.size(), 20u);
  EXPECT_EQ(Bytes.substr(0, 4), std::string("\x78\x56\x34\x12", 4));
  // The fourth id starts at byte 12; the smallest 32-bit value is 0x80000000, so its high byte
  // comes last. The length is given because the text begins with NUL bytes.
  EXPECT_EQ(Bytes.substr(12, 4), std::string("\x00\x00\x00\x80", 4));

  TDbDataIndexQueue Q;
  // One row object reads all the ids, so each read must replace the id before it.
  for (int32_t Id : Ids) {
    ASSERT_TRUE(Q.ReadFromStream(Stream));
    EXPECT_EQ(Q.MessageId, Id);
  }
  // Running out exactly between two ids is the normal end and returns false. The next test covers
  // an end inside an id, which raises.
  EXPECT_FALSE(Q.ReadFromStream(Stream)) << "the end of the stream";
  EXPECT_EQ(Q.MessageId, 42) << "the end leaves the id alone";
}

TEST(TDbDataIndexQueue, ATruncatedIdIsAnError) {
  // Covers each length an incomplete id can have: one, two or three bytes after a whole one.
  for (size_t Extra = 1; Extra <= 3; ++Extra) {
    std::stringstream Stream(std::string("\x07\x00\x00\x00", 4) + std::string(Extra, '\x01'));
    TDbDataIndexQueue Q;
    ASSERT_TRUE(Q.ReadFromStream(Stream));
    EXPECT_EQ(Q.MessageId, 7);
    EXPECT_THROW(Q.ReadFromStream(Stream), ELumException) << Extra << " stray bytes";
    // The row changes when all four bytes are there, so after the exception it still holds the
    // last complete id.
    EXPECT_EQ(Q.MessageId, 7) << "a part of an id is never taken";
  }
}

TEST(TDbDataIndexQueue, AFailingStreamIsAnError) {
  std::stringstream Stream;
  // A standard stream reports a failed write through its state and does not throw by default, so
  // WriteToStream has to look at the state itself.
  Stream.setstate(std::ios::badbit);
  TDbDataIndexQueue Q;
  EXPECT_THROW(Q.WriteToStream(Stream), ELumException);
}

// ---- Summary row -------------------------------------------------------------------------------

namespace {

// Starts from an ordinary message that is read and has no flags. The types are set before Set
// runs, so a case may replace them too.
TDbDataSummary Message(const std::function<void(TDbDataSummary&)>& Set) {
  TDbDataSummary S;
  S.ItemType = mdoItemMessage;
  S.MessageType = mdoMessageNormal;
  Set(S);
  return S;
}

}  // namespace

TEST(TDbDataSummary, StatusImageAndOverlay) {
  struct Case {
    TDbDataSummary Row;
    int32_t Status;
    int32_t Overlay;
    const char* Why;
  };
  // Rows with several flags fix the order of the tests: submitted beats unsent, unsent beats
  // unread, and replied (11) beats forwarded (13). A signature or encryption alone has its own
  // image and no overlay. Next to another state it moves to the overlay, 2 for signed and 3 for
  // encrypted, and replied turns from 11 into 12, forwarded from 13 into 14. Where no state
  // applies the image is 64.
  const Case Cases[] = {
      {Message([](auto& S) { S.Replied = S.IsSigned = true; }), 12, 2, "read, replied, signed"},
      {Message([](auto& S) { S.IsUnread = S.IsSigned = true; }), 9, 2, "unread, signed"},
      {Message([](auto& S) { S.IsSigned = true; }), 15, 0, "only signed"},
      {Message([](auto& S) { S.IsEncrypted = true; }), 16, 0, "only encrypted"},
      {Message([](auto& S) { S.Forwarded = S.IsEncrypted = true; }), 14, 3, "forwarded, encrypted"},
      {Message([](auto& S) { S.Replied = S.Forwarded = true; }), 11, 0, "replied wins over forwarded"},
      {Message([](auto& S) { S.Forwarded = true; }), 13, 0, "forwarded"},
      {Message([](auto& S) { S.Submitted = S.IsUnsent = S.IsUnread = true; }), 8, 0,
       "submitted comes first"},
      {Message([](auto& S) { S.IsUnsent = S.IsUnread = true; }), 7, 0, "unsent before unread"},
      {Message([](auto&) {}), 64, 0, "a plain read message"},
      {Message([](auto& S) { S.MessageType = mdoMessageNonDeliveryReport; }), 18, 0, "NDR"},
      {Message([](auto& S) { S.MessageType = mdoMessageRecallReportFailure; }), 33, 0,
       "recall failure"},
      {Message([](auto& S) { S.MessageType = mdoMessageRecallReportSuccess; }), 34, 0,
       "recall success"},
      {Message([](auto& S) { S.MessageType = mdoMessageMeetingCanceled; }), 27, 0, "cancelled"},
      {Message([](auto& S) { S.MessageType = mdoMessageTaskUpdated; S.IsSigned = true; }), 31, 2,
       "task update, signed"},
      {Message([](auto& S) { S.MessageType = mdoMessageOther; }), 64, 0, "other message type"},
      {Message([](auto& S) { S.ItemType = mdoItemPost; }), 35, 0, "a post"},
      {Message([](auto& S) { S.ItemType = mdoItemAppointment; S.IsUnread = true; }), 64, 0,
       "an appointment"},
  };
  for (const Case& C : Cases) {
    EXPECT_EQ(C.Row.ImageStatus(), C.Status) << C.Why;
    EXPECT_EQ(C.Row.ImageStatusOverlay(), C.Overlay) << C.Why;
  }
}

TEST(TDbDataSummary, ColumnImages) {
  struct Case {
    std::function<void(TDbDataSummary&)> Set;
    // Holds a pointer to a member function, which std::function calls on the row passed in. The
    // row is const, so the image methods have to be const as well.
    std::function<int32_t(const TDbDataSummary&)> Image;
    int32_t Expected;
    const char* Why;
  };
  using S = TDbDataSummary;
  // Some images depend on two fields. The active overlay needs both the enabled state and a to-do
  // other than mdoToDoNone. With mdoDoLater the to-do image follows Active: 39 when enabled, 64
  // when disabled. The rows with an empty Set check what a new row shows.
  const Case Cases[] = {
      {[](S& R) { R.Keep = true; }, &S::GetImageKeep, 5, "kept"},
      {[](S&) {}, &S::GetImageKeep, 64, "not kept"},
      {[](S& R) { R.MailClass = zuMailClassCorresp; }, &S::GetImageCorresp, 52, "correspondence"},
      {[](S& R) { R.MailClass = zuMailClassBulk; }, &S::GetImageCorresp, 53, "bulk"},
      {[](S&) {}, &S::GetImageCorresp, 64, "unknown class"},
      {[](S& R) { R.Flag = mdoFlagCompleted; }, &S::GetImageFlag, 50, "completed flag"},
      {[](S& R) { R.Flag = mdoFlagRed; }, &S::GetImageFlag, 44, "red flag"},
      {[](S& R) { R.Flag = mdoFlagPurple; }, &S::GetImageFlag, 49, "purple flag"},
      {[](S&) {}, &S::GetImageFlag, 64, "no flag"},
      {[](S& R) { R.Active = mdoActiveEnabled; R.ToDo = mdoToDoHigh; }, &S::GetImageActiveOverlay,
       1, "active with a to-do"},
      {[](S& R) { R.Active = mdoActiveEnabled; R.ToDo = mdoToDoNone; }, &S::GetImageActiveOverlay,
       0, "active without a to-do"},
      {[](S& R) { R.ToDo = mdoToDoHigh; }, &S::GetImageToDo, 40, "to-do high"},
      {[](S& R) { R.ToDo = mdoToDoNormal; }, &S::GetImageToDo, 41, "to-do normal"},
      {[](S& R) { R.ToDo = mdoToDoLow; }, &S::GetImageToDo, 42, "to-do low"},
      {[](S& R) { R.ToDo = mdoDoLater; R.Active = mdoActiveEnabled; }, &S::GetImageToDo, 39,
       "active, no to-do level"},
      {[](S& R) { R.ToDo = mdoDoLater; R.Active = mdoActiveDisabled; }, &S::GetImageToDo, 64,
       "inactive, no to-do level"},
      {[](S& R) { R.HasAttachment = true; }, &S::GetImageAttach, 37, "attachment"},
      {[](S& R) { R.Importance = mdoImportanceLow; }, &S::GetImageImportance, 55, "low"},
      {[](S& R) { R.Importance = mdoImportanceHigh; }, &S::GetImageImportance, 56, "high"},
      {[](S&) {}, &S::GetImageImportance, 64, "normal importance"},
      {[](S& R) { R.IsFiled = true; }, &S::GetImageIsFiled, 58, "filed"},
      {[](S& R) { R.IsRecycled = true; }, &S::GetImageIsDeleted, 77, "recycled"},
      {[](S& R) { R.Direction = mdoDirectionSend; }, &S::GetImageDirection, 60, "sent"},
      {[](S& R) { R.Direction = mdoDirectionReceive; }, &S::GetImageDirection, 64, "received"},
  };
  for (const Case& C : Cases) {
    // A new row for each case, so nothing but the fields changed by Set can affect the image.
    TDbDataSummary R;
    C.Set(R);
    EXPECT_EQ(C.Image(R), C.Expected) << C.Why;
  }
}

TEST(TDbDataSummary, MessageDateTime) {
  struct Case {
    TeMdoItemType ItemType;
    TeMdoDirection Direction;
    double ToDo;
    double Expected;
    const char* Why;
  };
  // Send 100, receive 200, create 300.
  const Case Cases[] = {
      {mdoItemMessage, mdoDirectionReceive, 150, 200, "received, earlier to-do: the receive date"},
      {mdoItemMessage, mdoDirectionReceive, 250, 250, "received, later to-do"},
      {mdoItemMessage, mdoDirectionSend, 50, 100, "sent, earlier to-do: the send date"},
      {mdoItemPost, mdoDirectionSend, 120, 120, "a post, later to-do"},
      {mdoItemMessage, mdoDirectionUnknown, 0, 200, "unknown direction counts as received"},
      {mdoItemAppointment, mdoDirectionReceive, 999, 300, "an appointment: its creation date"},
  };
  // The three dates differ, so the result shows which one was picked. Messages and posts take the
  // send or receive date by direction, or the to-do date if that is later: with a receive date of
  // 200, a to-do of 150 gives 200 and one of 250 gives 250. An appointment ignores both, so even a
  // to-do of 999 leaves 300.
  for (const Case& C : Cases) {
    TDbDataSummary S;
    S.ItemType = C.ItemType;
    S.Direction = C.Direction;
    S.ToDoDateTime = C.ToDo;
    S.SendDateTime = 100;
    S.ReceiveDateTime = 200;
    S.CreateDateTime = 300;
    EXPECT_EQ(S.MessageDateTime(), C.Expected) << C.Why;
  }
}

// ---- Address row -------------------------------------------------------------------------------

TEST(TDbDataAddress, SplitsAndJoinsAddresses) {
  struct Case {
    const char* NameSpace;
    const char* Address;
    const char* StoredNameSpace;
    const char* Domain;
    const char* Mailbox;
    TeZuAddressPattern Pattern;
    const char* Why;
  };
  // How the parts are joined depends on the name space. For SMTP the mailbox comes first, as in
  // John.Doe and @Example.com; for EX the domain does, as in /o=Org/ou=Site and
  // /cn=Recipients/cn=jdoe. The separator stays with the second part, so joining needs no
  // character of its own. The name space is stored in capitals, while the case of the address is
  // kept.
  const Case Cases[] = {
      {"smtp", "John.Doe@Example.com", "SMTP", "@Example.com", "John.Doe", zuNoAddressPattern,
       "SMTP: the domain keeps the at sign"},
      {"", "jane@example.org", "SMTP", "@example.org", "jane", zuNoAddressPattern,
       "the name space is detected"},
      {"Ex", "/o=Org/ou=Site/cn=Recipients/cn=jdoe", "EX", "/o=Org/ou=Site",
       "/cn=Recipients/cn=jdoe", zuNoAddressPattern, "X.500 path split before the first /cn"},
      {"SMTP", "*@example.com", "SMTP", "@example.com", "*", zuPatternDomain, "a domain pattern"},
  };
  for (const Case& C : Cases) {
    TDbDataAddress A;
    A.ParseAddress(C.NameSpace, C.Address);
    EXPECT_EQ(A.NameSpace, C.StoredNameSpace) << C.Why;
    EXPECT_EQ(A.Domain, C.Domain) << C.Why;
    EXPECT_EQ(A.Mailbox, C.Mailbox) << C.Why;
    EXPECT_EQ(A.AddressPattern, C.Pattern) << C.Why;
    // Joining gives back the exact text that was split, capitals included.
    EXPECT_EQ(A.Address(), C.Address) << C.Why;

    TDbDataAddress B;
    // A pattern that none of the cases expects, so it would show if SetAddress worked one out as
    // ParseAddress does.
    B.AddressPattern = zuPatternName;
    B.SetAddress(C.NameSpace, C.Address);
    EXPECT_EQ(B.Domain, C.Domain) << C.Why;
    EXPECT_EQ(B.Mailbox, C.Mailbox) << C.Why;
    EXPECT_EQ(B.AddressPattern, zuPatternName) << C.Why << ": SetAddress keeps the pattern";
  }
}

TEST(TDbDataAddress, AssignCopiesAllButTheVariablePartState) {
  TDbDataAddress Source;
  Source.IsFromPatternCache = true;
  Source.AddressId = 7;
  Source.FolderId = 8;
  Source.AddressCrc = -3;
  Source.MruDateTime = 45000.5;
  Source.FolderType = zuCorrespFolder;
  Source.AddressRule = zuAddressRuleSubject;
  Source.IsObsoleteAddress = true;
  Source.ParseAddress("SMTP", "a@b.c");
  // These two describe the variable part held by the source row. A copy that took them over would
  // claim data it does not have.
  Source.HasVData = true;
  Source.VLength = 99;

  TDbDataAddress Target;
  Target.Assign(Source);
  EXPECT_TRUE(Target.IsFromPatternCache);
  EXPECT_EQ(Target.AddressId, 7);
  EXPECT_EQ(Target.FolderId, 8);
  EXPECT_EQ(Target.AddressCrc, -3);
  EXPECT_EQ(Target.MruDateTime, 45000.5);
  EXPECT_EQ(Target.FolderType, zuCorrespFolder);
  EXPECT_EQ(Target.AddressRule, zuAddressRuleSubject);
  EXPECT_TRUE(Target.IsObsoleteAddress);
  // One check for the name space, domain and mailbox, since the address is put together from them.
  EXPECT_EQ(Target.Address(), "a@b.c");
  EXPECT_FALSE(Target.HasVData);
  EXPECT_EQ(Target.VLength, 0);
}

// ---- Folder, shortcut, subject and attachment rows --------------------------------------------

TEST(TDbDataFolder, CompareNameRoot) {
  // The first name is the same in every folder, so a difference in the name parts comes from the
  // last name.
  auto Folder = [](TeZuFolderType Type, std::u16string Name, std::u16string Last) {
    TDbDataFolder F;
    F.FolderType = Type;
    F.FolderName = std::move(Name);
    F.FirstName = u"Anna";
    F.LastName = std::move(Last);
    return F;
  };
  struct Case {
    TDbDataFolder A, B;
    bool Same;
    const char* Why;
  };
  // The folder type chooses what is compared. The first pair differs in display name but is the
  // same, as its name parts agree; the bulk pair has one display name and differs by the last
  // names X and Y. For zuSyncUserFolder it is the other way round, and X against Y does not
  // matter.
  const Case Cases[] = {
      {Folder(zuCorrespFolder, u"Anna Berg", u"Berg"), Folder(zuCorrespFolder, u"Berg, Anna", u"Berg"),
       true, "correspondent folders: the name parts decide"},
      {Folder(zuCorrespFolder, u"Anna Berg", u"Berg"), Folder(zuCorrespFolder, u"Anna Berg", u"berg"),
       false, "name parts compare with case"},
      {Folder(zuBulkFolder, u"News", u"X"), Folder(zuBulkFolder, u"News", u"Y"), false,
       "bulk folders are name folders too"},
      {Folder(zuSyncUserFolder, u"Projects", u"X"), Folder(zuSyncUserFolder, u"Projects", u"Y"),
       true, "Outlook mirrors: only the display name"},
      {Folder(zuSyncUserFolder, u"Projects", u"X"), Folder(zuSyncUserFolder, u"projects", u"X"),
       false, "display names compare with case"},
  };
  for (const Case& C : Cases) EXPECT_EQ(C.A.CompareNameRoot(C.B), C.Same) << C.Why;
}

TEST(TDbDataShortcut, CopiesAndComparesStoredState) {
  TDbDataShortcut A;
  A.MessageId = 1;
  A.AttachmentId = 2;
  A.FolderId = 3;
  A.ActionTrigger = 4;
  A.SortKey.SetIntegerKey(77);
  A.DateTimeKey.Bytes = {1, 2, 3};
  A.SortColumn = zuscSubject;
  A.Flag = mdoFlagBlue;
  A.Identity = -2;
  A.ConversationCrc = 99;
  A.HasVData = true;
  A.VLength = 12;

  TDbDataShortcut B;
  B.Assign(A);
  // The comparison holds although the variable-part state differs: A has HasVData set and B does
  // not, so those fields are not compared.
  EXPECT_TRUE(B.IsSameAs(A));
  EXPECT_EQ(B.SortKey, A.SortKey);
  EXPECT_EQ(B.SortColumn, zuscSubject);
  EXPECT_FALSE(B.HasVData);
  EXPECT_EQ(B.VLength, 0);

  // The sort fields are not part of the stored state compared.
  B.SortKey.SetIntegerKey(5);
  B.DateTimeKey.Bytes = {9, 9, 9};
  B.SortColumn = zuscSize;
  B.SortDirection = zuSortDescending;
  EXPECT_TRUE(B.IsSameAs(A));
  // A single stored field that differs is enough to make the rows unequal.
  B.Identity = 3;
  EXPECT_FALSE(B.IsSameAs(A));

  TDbDataShortcut K;
  // Differs from the blue flag of A, so a copy of more than the key would be seen.
  K.Flag = mdoFlagRed;
  K.AssignFolderKey(A);
  EXPECT_EQ(K.FolderId, 3);
  EXPECT_EQ(K.MessageId, 1);
  EXPECT_EQ(K.AttachmentId, 2);
  EXPECT_EQ(K.SortKey, A.SortKey);
  EXPECT_EQ(K.DateTimeKey, A.DateTimeKey);
  EXPECT_EQ(K.Flag, mdoFlagRed) << "only the key fields are copied";
  EXPECT_EQ(K.ActionTrigger, 0u);
}

TEST(TDbDataSubject, AssignAndCompare) {
  TDbDataSubject A;
  // Two new rows count as the same, so a row needs no id or subject before it can be compared.
  EXPECT_TRUE(A.IsSameAs(TDbDataSubject{}));
  A.FolderId = 1;
  A.SubjectId = 2;
  A.RuleActive = true;
  A.SubjectRuleScope = zuSendAndReceived;
  A.Subject = u"Weekly report \u00e9";
  A.CorrespFolderId = 4;
  TDbDataSubject B;
  B.Assign(A);
  EXPECT_TRUE(B.IsSameAs(A));
  // Nothing but the case of the first letter changes.
  B.Subject = u"weekly report \u00e9";
  EXPECT_FALSE(B.IsSameAs(A)) << "subjects compare with case";
}

TEST(TDbDataAttach, BuildsFromAnAttachmentObject) {
  // Stands in for an attachment object. BuildFields accepts this local type, so it works with any
  // class that offers these fields and the two name methods.
  struct TFakeAttachment {
    TeMdoAttachmentType FAttachmentType = mdoAttachmentHidden;
    TeMdoAttachMethod FAttachMethod = mdoAttachByValue;
    uint32_t FSize = 12345;
    std::string FContentType = "image/png";
    int32_t FAttachmentNumber = 3;
    std::u16string GetName() { return u"Bild \u00fc.png"; }
    std::u16string GetFilename() { return u"bild.png"; }
  } Attachment;
  TDbDataAttach Row;
  // The row starts with other ids and a version, as one used before would. BuildFields must set
  // them to 0, because the attachment object has no values for them and old ones would tie the new
  // row to another message.
  Row.MessageId = 9;
  Row.AttachmentId = 9;
  Row.RowVersion = 9;
  Row.BuildFields(Attachment);
  EXPECT_EQ(Row.MessageId, 0);
  EXPECT_EQ(Row.AttachmentId, 0);
  EXPECT_EQ(Row.RowVersion, 0);
  EXPECT_EQ(Row.AttachmentType, mdoAttachmentHidden);
  EXPECT_EQ(Row.AttachMethod, mdoAttachByValue);
  EXPECT_EQ(Row.Size, 12345);
  EXPECT_EQ(Row.ContentType, "image/png");
  EXPECT_EQ(Row.AttachmentNumber, 3);
  EXPECT_EQ(Row.AttachmentName, u"Bild \u00fc.png");
  EXPECT_EQ(Row.Filename, u"bild.png");
}
