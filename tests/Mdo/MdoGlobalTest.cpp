/*
 * Checks the helpers that the rest of the library builds on, without a store or a session: the
 * texts of raised errors, tests and conversions on entry ids, times and lists, the analysis of
 * message classes, and the layout of the debug stream. Most cases compare exact text or values, so
 * a change in wording, padding or line breaks shows up here. The entry id test changes a global
 * flag and has to put it back.
 */
#include <gtest/gtest.h>

#include "Mdo/MdoDebugStream.h"
#include "Mdo/MdoGlobal.h"
#include "Mdo/MdoMessageClass.h"
#include "Platform/Mapi/PlatMapiValue.h"

namespace {

// Builds the string byte by byte, so that 00 bytes are kept where a C string literal would end.
std::string Bytes(std::initializer_list<int> B) {
  std::string S;
  for (int C : B) S.push_back(static_cast<char>(C));
  return S;
}

TEST(TMdoGlobal, ErrorsCarryTheirTextNameAndLocation) {
  try {
    // The letter and number form the location, padded to two digits: 'T' and 2 give "T02". The
    // code follows the text as eight hex digits.
    Raise_EMdoError(MAPI_E_NOT_FOUND, mdoObjMessageStore, nullptr, 'T', 2, "X");
    FAIL();
  } catch (const EMdoNamedError& E) {
    EXPECT_EQ(E.Message(), "X\r\n\r\nMAPI error 8004010F-T02");
    EXPECT_EQ(E.FName, "MAPI");
    EXPECT_EQ(E.FLocation, "T02");
    EXPECT_EQ(E.FResultCode, 0x8004010Fu);
  }
  try {
    // With code 0 there is no MAPI error to report, so the name changes to "MDO" and the location
    // stands alone.
    Raise_EMdoError(0, mdoObjMessageStore, nullptr, 'N', 1, "Named properties not resolved");
    FAIL();
  } catch (const EMdoNamedError& E) {
    EXPECT_EQ(E.Message(), "Named properties not resolved\r\n\r\nError MDO-N01");
    EXPECT_EQ(E.FName, "MDO");
  }
  // With a source text the first line reads "X: Y".
  class TSource : public IMAPIProp {
   public:
    HRESULT GetProps(const SPropTagArray&, ULONG, std::vector<SPropValue>&) override { return S_OK; }
    HRESULT Explain() { return Fail(MAPI_E_NOT_FOUND, "Y"); }
  } Source;
  // Has to run before the raise: it leaves the text "Y" with the object, and the raise fetches it
  // from there.
  Source.Explain();
  try {
    Raise_EMdoError(MAPI_E_NOT_FOUND, mdoObjMessageStore, &Source, 'T', 2, "X");
  } catch (const EMdoNamedError& E) {
    EXPECT_EQ(E.Message(), "X: Y\r\n\r\nMAPI error 8004010F-T02");
  }
  try {
    Raise_EMdoNotFound(MAPI_E_NOT_FOUND, mdoObjMessageStore, nullptr, 'F', 1);
  } catch (const EMdoNotFound& E) {
    // rfind with position 0 matches at the start only, so this is a prefix test that leaves the
    // code and location open.
    EXPECT_EQ(E.Message().rfind("Message store not found", 0), 0u);
  }
  try {
    // 55 has no name of its own, so the text falls back to the general "Object".
    Raise_EMdoNotFound(MAPI_E_NOT_FOUND, 55, nullptr, 'F', 1);
  } catch (const EMdoNotFound& E) {
    EXPECT_EQ(E.Message().rfind("Object not found", 0), 0u);
  }
  try {
    Raise_EMdoNotAvailable(MAPI_E_NOT_AVAILABLE, mdoObjFolder, nullptr, 'F', 3);
  } catch (const EMdoNotAvailable& E) {
    EXPECT_EQ(E.Message().rfind("The folder is not available", 0), 0u);
    EXPECT_STREQ(E.ClassName(), "EMdoNotAvailable");
  }
  EXPECT_THROW(Raise_EMdoLogonCancelled(), EMdoLogonCancelled);
}

TEST(TMdoGlobal, EntryIdTests) {
  struct Case {
    std::string Id;
    bool Outlook2007;
    bool LongTerm;
    const char* Why;
  };
  // The length and the first byte decide. Fewer than five bytes is never long-term, 00 is, 80 is
  // not, and EF depends on the Outlook flag, which is why the same EF bytes appear twice with
  // opposite results.
  const Case Cases[] = {
      {Bytes({0, 1, 2, 3, 4}), false, true, "five bytes beginning with 00"},
      {Bytes({0, 1, 2, 3}), true, false, "four bytes"},
      {Bytes({0xEF, 1, 2, 3, 4}), true, true, "EF from Outlook 2007 on"},
      {Bytes({0xEF, 1, 2, 3, 4}), false, false, "EF before Outlook 2007"},
      {Bytes({0x80, 1, 2, 3, 4}), true, false, "short-term"},
  };
  // The flag is global, so it is restored after the loop for the tests that run later in the same
  // process.
  const bool Saved = bMdoOutlook2007OrLater;
  for (const Case& C : Cases) {
    bMdoOutlook2007OrLater = C.Outlook2007;
    TrMdoEntryId R;
    std::string S;
    TMdoUtils::AssignEntryId(C.Id, R, S);
    EXPECT_EQ(TMdoUtils::IsLongTermEntryId(R), C.LongTerm) << C.Why;
  }
  bMdoOutlook2007OrLater = Saved;
  const std::string OneOffUid = Bytes({0x81, 0x2B, 0x1F, 0xA4, 0xBE, 0xA3, 0x10, 0x19, 0x9D, 0x6E, 0x00, 0xDD, 0x01, 0x0F, 0x54, 0x02});
  TrMdoEntryId R;
  std::string S;
  // Four leading bytes and the 16-byte identifier make 20, which is still too short. One more
  // byte, as in the next call, makes it one-off.
  TMdoUtils::AssignEntryId(std::string(4, '\0') + OneOffUid, R, S);
  EXPECT_FALSE(TMdoUtils::IsOneOffEntryId(R)) << "20 bytes are never one-off";
  TMdoUtils::AssignEntryId(std::string(4, '\0') + OneOffUid + "x", R, S);
  EXPECT_TRUE(TMdoUtils::IsOneOffEntryId(R));
  EXPECT_EQ(TMdoUtils::StringToHex(Bytes({0x00, 0xFF})), "00FF");
  // The standard CRC-32 without its final inversion: empty input leaves the start value, and "abc"
  // gives the complement of the usual 352441C2.
  EXPECT_EQ(MdoEntryIdCrc(""), 0xFFFFFFFFu);
  EXPECT_EQ(MdoEntryIdCrc("abc"), 0xCADBBE3Du);
  // The lowest 64-bit value gives date 0 instead of a date far in the past.
  EXPECT_EQ(TMdoUtils::MapiFileTimeToDateTime(static_cast<int64_t>(0x8000000000000000ULL)), 0);
  // Dates count days from 30 December 1899, which puts the start of Unix time at day 25569.
  EXPECT_DOUBLE_EQ(TMdoUtils::MapiFileTimeToDateTime(FileTimeFromUnix(0)), 25569.0);
  SPropValue V;
  // Blank and empty parts are dropped, so five parts leave only a and b.
  TMdoUtils::MVszWPropFromCommaText(V, u"a, ,b,,");
  EXPECT_EQ(V.MVszW, (std::vector<std::u16string>{u"a", u"b"}));
  TMdoUtils::MVszAPropFromCommaText(V, "");
  EXPECT_TRUE(V.MVszA.empty());
}

TEST(TMdoMessageClass, AnalyzesClasses) {
  struct Case {
    const char* Class;
    TeMdoItemType Type;
    bool Sync, Encrypted, Signed;
    TeMdoMessageType Message;
    TeMdoContactType Contact;
  };
  // Several rows are exceptions to a simple prefix rule. "IPM" without its dot is a document while
  // "IPM." is a message, a receipt ending in SMIME counts as signed and not encrypted, and one
  // class below IPM.Document is still a message.
  const Case Cases[] = {
      {"IPM.Note.SMIME.MultipartSigned", mdoItemMessage, true, false, true, mdoMessageNormal, mdoContactNone},
      {"IPM.Note.SMIME", mdoItemMessage, true, true, false, mdoMessageNormal, mdoContactNone},
      {"IPM.Note.Receipt.SMIME", mdoItemMessage, true, false, true, mdoMessageReadReport, mdoContactNone},
      {"REPORT.IPM.Note.IPNNRN", mdoItemMessage, true, false, false, mdoMessageNonReadReport, mdoContactNone},
      {"REPORT.IPM.Note.xyz", mdoItemMessage, true, false, false, mdoMessageOtherReport, mdoContactNone},
      {"REPORT.IPM.Note.NDR", mdoItemMessage, true, false, false, mdoMessageNonDeliveryReport, mdoContactNone},
      {"IPM", mdoItemDocument, false, false, false, mdoMessageNone, mdoContactNone},
      {"Remote.IPM.Note", mdoItemDocument, false, false, false, mdoMessageNone, mdoContactNone},
      {"IPM.Con", mdoItemContact, true, false, false, mdoMessageNone, mdoContactPerson},
      {"IPM.", mdoItemMessage, true, false, false, mdoMessageNormal, mdoContactNone},
      {"IPM.Document.Microsoft Internet Mail Message", mdoItemMessage, true, false, false, mdoMessageNormal, mdoContactNone},
      {"IPM.Schedule.Meeting.Resp.Tent", mdoItemMessage, true, false, false, mdoMessageMeetingResponseTentative, mdoContactNone},
      {"IPM.Schedule.Meeting", mdoItemMessage, true, false, false, mdoMessageNone, mdoContactNone},
      {"IPM.Appointment", mdoItemAppointment, false, false, false, mdoMessageNone, mdoContactNone},
      {"IPM.Whatever", mdoItemMessage, true, false, false, mdoMessageOther, mdoContactNone},
      {"", mdoItemUnknown, false, false, false, mdoMessageNone, mdoContactNone},
  };
  for (const Case& C : Cases) {
    TrMdoMessageClassInfo I;
    TMdoMessageClass::Analyze(C.Class, I);
    EXPECT_EQ(I.ItemType, C.Type) << C.Class;
    EXPECT_EQ(I.Has(mdoItemIsSynchronized), C.Sync) << C.Class;
    EXPECT_EQ(I.Has(mdoItemIsEncrypted), C.Encrypted) << C.Class;
    EXPECT_EQ(I.Has(mdoItemIsSigned), C.Signed) << C.Class;
    EXPECT_EQ(I.MessageType, C.Message) << C.Class;
    EXPECT_EQ(I.ContactType, C.Contact) << C.Class;
  }
}

TEST(TMdoDebugStream, WritesLabelledLines) {
  TMdoDebugStream S;
  // Labels are padded to 14 characters before the colon. The label of twenty characters below is
  // not cut; its colon follows directly.
  S.FLabelSize = 14;
  S.WriteTitle("Summary");
  EXPECT_EQ(S.Text(), u"Summary\r\n-------\r\n");
  S.WriteLine("IsUnread", true, mdoDebugFormatNone);
  S.WriteLine("ALabelOfTwentyChars!", int32_t(-1), mdoDebugFormatHex);
  S.WriteLine("Value", int32_t(-1), mdoDebugFormatHexOrig);
  // Bytes are written in groups of four with two spaces between: "abcdef" becomes 61626364  6566.
  S.WriteLineA("Six", std::string("abcdef"), mdoDebugFormatHex);
  // Date 0 is written as the word "zero", even when hex is asked for.
  S.WriteDateTime("Modified", 0, mdoDebugFormatHex);
  S.WriteLineW("Quoted", u"x", mdoDebugFormatQuotes);
  // A title after other output gets two empty lines before it, unlike the first one; its underline
  // has the title's length.
  S.WriteTitle("Second");
  EXPECT_EQ(S.Text(),
            u"Summary\r\n-------\r\n"
            u"IsUnread      : True\r\n"
            u"ALabelOfTwentyChars!: 0xFFFFFFFF\r\n"
            u"Value         : 0xFFFFFFFF (-1)\r\n"
            u"Six           : 61626364  6566\r\n"
            u"Modified      : zero\r\n"
            u"Quoted        : \"x\"\r\n"
            u"\r\n\r\nSecond\r\n------\r\n");
  // Two bytes per UTF-16 unit and no byte order mark in front.
  EXPECT_EQ(S.Bytes().size(), S.Text().size() * 2);
}

}  // namespace
