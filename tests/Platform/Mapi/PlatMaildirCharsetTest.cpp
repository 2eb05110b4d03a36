// Mail labelled ISO-8859-1 or US-ASCII is mostly written in windows-1252 and is read so, as
// browsers and mail readers read it: subjects, names, file names and bodies read through the
// store, whatever way the mail labels or encodes them.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "Platform/Mapi/PlatMaildirMessage.h"
#include "Platform/Mapi/PlatMapi.h"
#include "Platform/Mapi/PlatMapiFaultPlan.h"
#include "tests/Platform/Mapi/MapiTestEntries.h"
#include "tests/Platform/Mapi/MapiTestStore.h"

namespace {

// One mail and what reading it through the store has to give. The table fills the fields by
// position, so their order matters. The inputs are the bytes as they stand in the mail; the Want
// fields are UTF-8.
struct TCharsetCase {
  const char* Why;
  std::string Subject, From, To;  // raw header values
  std::string BodyCharset;        // the charset parameter of the text part ("" for none)
  std::string Body;               // its bytes (8bit)
  std::string Attached;           // the attached part's headers, an empty line and its content
  // What the store reads.
  std::string WantSubject, WantFrom, WantTo, WantBody, WantFileName;
};

// The message of a case, with Id as its message id.
std::string CharsetMail(const TCharsetCase& C, int Id) {
  // The id is how the test finds the message again, so it must differ between cases. The body goes
  // in as raw bytes under 8bit, with no charset parameter when BodyCharset is empty. The newline
  // before the next boundary belongs to that boundary, so the body read back has none at its end.
  return "From: " + C.From + "\nTo: " + C.To + "\nSubject: " + C.Subject +
         "\nDate: Mon, 12 Jan 2004 10:20:30 +0100\nMessage-ID: <" + std::to_string(Id) +
         "@charset.example>\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"b\"\n\n"
         "--b\nContent-Type: text/plain" +
         (C.BodyCharset.empty() ? "" : "; charset=" + C.BodyCharset) +
         "\nContent-Transfer-Encoding: 8bit\n\n" + C.Body + "\n--b\n" + C.Attached + "\n--b--\n";
}

// A plain file, attached under the disposition given.
std::string CharsetFile(const std::string& Disposition) {
  // The content is the same short base64 text whatever the disposition, since the cases check only
  // the name of the file.
  return "Content-Type: application/octet-stream\nContent-Disposition: " + Disposition +
         "\nContent-Transfer-Encoding: base64\n\nQUJD";
}

// Gives each test an initialized MAPI with no planned faults and a silent log, and helpers that
// turn what the store returns into plain strings. The helpers report a missing value as text in
// parentheses, so it shows up in the comparison that fails.
class TPlatMaildirCharsetTest : public TMapiEntryTest {
 protected:
  void SetUp() override {
    // The fault plan is one shared instance, so faults planned by an earlier test could otherwise
    // still be there.
    TPlatMapiFaultPlan::Instance().Clear();
    PlatMapiSetLogHandler([](const std::string&) {});
    MAPIINIT_0 Init{0, MAPI_MULTITHREAD_NOTIFICATIONS};
    ASSERT_EQ(MAPIInitialize(&Init), S_OK);
  }
  // Runs after the locals of the test body are gone, so the session and the store are released
  // before MAPI is shut down. The log handler is put back only after that, which keeps the
  // shutdown silent too.
  void TearDown() override {
    MAPIUninitialize();
    PlatMapiSetLogHandler(nullptr);
    TPlatMapiFaultPlan::Instance().Clear();
  }

  // Message id ("<n@charset.example>") -> entry id of the Inbox's messages.
  static std::map<std::string, std::string> ById(IMsgStore& Store) {
    std::map<std::string, std::string> Out;
    SBinary Inbox;
    std::string Class;
    EXPECT_EQ(Store.GetReceiveFolder("", 0, Inbox, Class), S_OK);
    auto Folder = Open<IMAPIFolder>(Store, Inbox);
    std::shared_ptr<IMAPITable> Table;
    EXPECT_EQ(Folder->GetContentsTable(0, Table), S_OK);
    // The rows come back with their values in the order of these columns: the entry id is
    // lpProps[0] and the message id lpProps[1].
    SPropTagArray Cols{PR_ENTRYID, PROP_TAG(PT_STRING8, 0x1035)};
    SRowSet Rows;
    EXPECT_EQ(HrQueryAllRows(Table.get(), &Cols, nullptr, nullptr, 0, Rows), S_OK);
    // Two messages with the same id would fall into one entry, which the caller notices by
    // comparing the number of entries with the number of cases.
    for (auto& R : Rows.aRow) Out[R.lpProps[1].lpszA()] = R.lpProps[0].bin;
    return Out;
  }

  // A property the object does not have comes back with the type PT_ERROR and no string to read,
  // so the type is checked before the value is used.
  static std::string Text(IMAPIProp& Object, ULONG Tag) {
    const SPropValue V = Get(Object, Tag);
    return PROP_TYPE(V.ulPropTag) == PT_ERROR ? "(none)" : V.lpszA();
  }

  // The long file name of the message's one attachment.
  static std::string AttachedName(IMessage& Message) {
    std::shared_ptr<IMAPITable> Table;
    EXPECT_EQ(Message.GetAttachmentTable(0, Table), S_OK);
    // The EXPECT above does not stop the function, so a missing table has to be caught before it
    // is queried.
    if (!Table) return "(no table)";
    SPropTagArray Cols{PROP_TAG(PT_STRING8, 0x3707)};
    SRowSet Rows;
    EXPECT_EQ(HrQueryAllRows(Table.get(), &Cols, nullptr, nullptr, 0, Rows), S_OK);
    // Any count but one is returned as text, such as "(2 attachments)", so the failed comparison
    // of names tells what was found instead.
    if (Rows.aRow.size() != 1) return "(" + std::to_string(Rows.aRow.size()) + " attachments)";
    const SPropValue& V = Rows.aRow[0].lpProps[0];
    return PROP_TYPE(V.ulPropTag) == PT_ERROR ? "(none)" : V.lpszA();
  }
};

// Puts one message per case into a single store, logs on once and compares five values of each
// message. The byte 9A is a control code in ISO-8859-1 but š in windows-1252, so "Ko=9Aice"
// labelled iso-8859-1 has to read "Košice". E9 is é in both, so strict ISO-8859-1 text must come
// out unchanged.
TEST_F(TPlatMaildirCharsetTest, Latin1AndAsciiLabelsAreReadAsWindows1252) {
  // Ann and Bob are plain ASCII addresses for the cases that test some other field. Only the name
  // is expected back, without the address.
  const std::string Ann = "Ann <ann@example.org>";
  const std::string Bob = "Bob <bob@example.org>";
  const std::string Plain = CharsetFile("attachment; filename=plain.bin");
  // Some byte strings are split into two literals because a hex escape takes in every hex digit
  // after it: "a\x81" "b" would otherwise be read as one escape, \x81b. In the Q encoding an
  // underscore is a space, and the blanks between neighbouring encoded words are dropped, which is
  // why the case of the other label spellings expects one unbroken run of characters.
  const std::vector<TCharsetCase> Cases = {
      {"iso-8859-1 holding windows-1252: quoted-printable words, a quoted word as a file name",
       "=?iso-8859-1?Q?Ko=9Aice_=93Tatry=94_=96_=80_5=99?=", "=?ISO-8859-1?Q?=8Eilina_Ann?= <ann@example.org>",
       "=?iso-8859-1?q?=8Atefan?= <bob@example.org>", "iso-8859-1",
       "\x8Atrbsk\xE9 Pleso, \x8Eilina: \x93quoted\x94 \x96 \x80 5\x99 \x9A\x9E\x8C\x9C\x9F",
       CharsetFile("attachment; filename=\"=?iso-8859-1?Q?=8Atrbsk=E9.txt?=\""),
       "Košice “Tatry” – € 5™", "Žilina Ann", "Štefan",
       "Štrbské Pleso, Žilina: “quoted” – € 5™ šžŒœŸ", "Štrbské.txt"},
      {"latin1, base64 words and an RFC 2231 file name",
       "=?latin1?B?S2+aaWNl?=", "=?LATIN1?B?jmlsaW5h?= <ann@example.org>", Bob, "latin1", "\x8Eilina",
       CharsetFile("attachment; filename*=latin1''%8Atrbsk%E9.txt"), "Košice", "Žilina", "Bob", "Žilina",
       "Štrbské.txt"},
      {"the other spellings of the labels",
       "=?iso8859-1?Q?=8A?= =?iso_8859-1?Q?=9A?= =?l1?Q?=8E?= =?cp819?Q?=9E?= =?ibm819?Q?=80?= "
       "=?iso-ir-100?Q?=93?= =?csisolatin1?Q?=94?= =?x-cp1252?Q?=96?= =?cp1252?Q?=97?=",
       Ann, Bob, "\"x-cp1252\"", "\x93x\x94", Plain, "ŠšŽž€“”–—", "Ann", "Bob", "“x”", "plain.bin"},
      {"us-ascii labelling 8-bit bytes", "=?us-ascii?Q?caf=E9_=93x=94?=",
       "=?US-ASCII?Q?Jos=E9?= <jose@example.org>", "=?ascii?Q?Ren=E9e?= <renee@example.org>", "us-ascii",
       "caf\xE9 \x80", CharsetFile("attachment; filename*=us-ascii''r%E9sum%E9.txt"), "café “x”", "José",
       "Renée", "café €", "résumé.txt"},
      {"windows-1252 itself: the bytes it leaves undefined are kept as their code points",
       "=?windows-1252?Q?x=81y=8Dz=8F=90=9D?=", Ann, Bob, "windows-1252", "a\x81" "b\x8D" "c\x8F\x90\x9D" "d",
       Plain, "x\u0081y\u008Dz\u008F\u0090\u009D", "Ann", "Bob", "a\u0081b\u008Dc\u008F\u0090\u009Dd",
       "plain.bin"},
      {"unlabelled 8-bit headers that are UTF-8", "Ko\xC5\xA1ice \xE2\x80\x9CTatry\xE2\x80\x9D",
       "\xC5\xBDilina <z@example.org>", "\"\xC5\xA0tefan\" <s@example.org>", "utf-8", "\xC5\xBDilina",
       CharsetFile("attachment; filename=\"\xC5\xA0trbsk\xC3\xA9.txt\""), "Košice “Tatry”", "Žilina", "Štefan",
       "Žilina", "Štrbské.txt"},
      {"unlabelled 8-bit headers that are not UTF-8", "Ko\x9A" "ice caf\xE9 \x93x\x94",
       "\x8Eilina <z@example.org>", "\"\x8Atefan\" <s@example.org>", "utf-8", "plain",
       CharsetFile("attachment; filename=\"\x8Atrbsk\xE9.txt\""), "Košice café “x”", "Žilina", "Štefan",
       "plain", "Štrbské.txt"},
      {"a file name from the type's name, and a mixed subject",
       "=?utf-8?Q?Gr=C3=BC=C3=9Fe?= and =?iso-8859-1?Q?=80?= 5", Ann, Bob, "iso-8859-1", "plain",
       "Content-Type: text/plain; name*=iso-8859-1''%8Eilina.txt\nContent-Disposition: attachment\n\nnotes",
       "Grüße and € 5", "Ann", "Bob", "plain", "Žilina.txt"},
      {"an attached message is named by its subject", "Forward", Ann, Bob, "iso-8859-1", "see below",
       "Content-Type: message/rfc822\n\nFrom: c@example.org\nSubject: =?iso-8859-1?Q?Ko=9Aice?=\n\ninner",
       "Forward", "Ann", "Bob", "see below", "Košice"},
      {"strict ISO-8859-1 letters stay what they are", "=?iso-8859-1?Q?caf=E9_Stra=DFe_=A4_=FF?=",
       "=?iso-8859-1?Q?Ren=E9?= <r@example.org>", Bob, "ISO-8859-1", "Stra\xDF" "e caf\xE9 \xA9",
       CharsetFile("attachment; filename=\"=?iso-8859-1?Q?r=E9sum=E9.txt?=\""), "café Straße ¤ ÿ", "René",
       "Bob", "Straße café ©", "résumé.txt"},
      {"ISO-8859-2 is ISO-8859-2, its control codes included", "=?iso-8859-2?Q?=A9t=FAr_=AEilina_=9A?=",
       "=?iso-8859-2?Q?=A9t=FAr?= <s@example.org>", Bob, "iso-8859-2", "\xA9t\xFAr \xAEilina \xB9",
       CharsetFile("attachment; filename*=iso-8859-2''%A9t%FAr.txt"), "Štúr Žilina \u009A", "Štúr", "Bob",
       "Štúr Žilina š", "Štúr.txt"},
      {"a language after the label", "=?iso-8859-1*sk?Q?Ko=9Aice?=", "=?us-ascii*sk?B?jmlsaW5h?= <z@example.org>",
       Bob, "iso-8859-1", "plain", CharsetFile("attachment; filename*=\"iso-8859-1'sk'%8Eilina.txt\""), "Košice",
       "Žilina", "Bob", "plain", "Žilina.txt"},
      {"text that only looks like a label is as written", "what =?us-ascii? and a*=latin1'b mean",
       "\"x*=ascii'y\" <x@example.org>", Bob, "us-ascii", "plain", Plain,
       "what =?us-ascii? and a*=latin1'b mean", "x*=ascii'y", "Bob", "plain", "plain.bin"},
      {"plain ASCII is as it was", "Plain subject", "\"Ann Example\" <ann@example.org>", Bob, "us-ascii",
       "plain words", CharsetFile("attachment; filename=\"notes.txt\""), "Plain subject", "Ann Example", "Bob",
       "plain words", "notes.txt"},
  };
  TMapiTestStore Tree("charset");
  // The message id counts from 0 and the file name from 1. The difference does no harm, since
  // messages are looked up by message id alone.
  for (size_t I = 0; I < Cases.size(); ++I)
    Tree.AddMessage("", TMapiTestStore::UniqueName(static_cast<int>(I) + 1), CharsetMail(Cases[I], static_cast<int>(I)),
                    "S");
  // Declared before the store, so it is destroyed after it and the session lasts as long as the
  // store is in use.
  std::shared_ptr<IMAPISession> Session;
  std::shared_ptr<IMsgStore> Store = LogonMapiTestStore(Tree, "Charset", Session);
  ASSERT_TRUE(Store);
  const std::map<std::string, std::string> Ids = ById(*Store);
  // Stops here if a message is missing or two share an id, before the single cases are looked at.
  ASSERT_EQ(Ids.size(), Cases.size());
  for (size_t I = 0; I < Cases.size(); ++I) {
    const TCharsetCase& C = Cases[I];
    // Adds the case's description to each failure below, including those raised inside the
    // helpers.
    SCOPED_TRACE(C.Why);
    const auto Id = Ids.find("<" + std::to_string(I) + "@charset.example>");
    ASSERT_NE(Id, Ids.end());
    auto Message = Open<IMessage>(*Store, Id->second);
    ASSERT_TRUE(Message);
    // The strings are asked for in their 8-bit form and compared with UTF-8 literals, so the store
    // has to convert whatever charset the mail used to UTF-8.
    EXPECT_EQ(Text(*Message, PR_SUBJECT_A), C.WantSubject);
    EXPECT_EQ(Text(*Message, PROP_TAG(PT_STRING8, 0x0042)), C.WantFrom) << "the sender's name";
    EXPECT_EQ(Text(*Message, PROP_TAG(PT_STRING8, 0x0E04)), C.WantTo) << "the To line";
    EXPECT_EQ(Text(*Message, PR_BODY_A), C.WantBody);
    // The name may come from the disposition, from the name parameter of the type or, for an
    // attached message, from its subject, depending on the case.
    EXPECT_EQ(AttachedName(*Message), C.WantFileName);
  }
}

}  // namespace
