/*
 * Puts mail text into a test tree, opens it through a store and checks what the message layer
 * makes of it: fields, addresses, direction, XML, diagnostics and copies. The usual path is to add
 * the messages, log on, find the entry id with Ids and open the message with ReadMessage. Three
 * tests need no store and call the header scan or the XML escaping directly on strings. The texts
 * with broken bytes from KfHostileXmlTexts serve twice, once for Escape alone and once inside an
 * RTF body.
 */
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <sstream>

#include "Mdo/MdoAddress.h"
#include "Mdo/MdoBody.h"
#include "Mdo/MdoMessage.h"
#include "tests/Mdo/MdoItemTestStore.h"
#include "tests/Support/KfXmlCheck.h"

namespace {

using TMdoMessageTest = TMdoItemTest;

// mdoReadOnly loads the properties, unlike mdoDontReadProps, which leaves the fields empty. The
// caller owns the result.
std::unique_ptr<TMdoMessage> ReadMessage(TMdoStore* Store, const std::string& Id) {
  return TMdoMessage::Read(Store, Id, MdoReadFlag(mdoReadOnly));
}

// The values are chosen so that a mix-up shows: Sender differs from From, Received is a day later
// than Date, and one quoted name contains a comma.
const std::string FullHeaders =
    "From: Ann Example <ann@example.org>\n"
    "Sender: Secretary <sec@example.org>\n"
    "To: Bob <bob@example.org>, \"Carl, C.\" <carl@example.org>\n"
    "Cc: dora@example.org\n"
    "Subject: RE: Quarterly figures\n"
    "Thread-Topic: Quarterly figures\n"
    "Thread-Index: AQHZ5L1o2xXx8vK7T0mN4Q5s6d7e8Q==\n"
    "Date: Mon, 12 Jan 2004 10:20:30 +0100\n"
    "Received: from mx by host; Tue, 13 Jan 2004 08:00:00 +0000\n"
    "Importance: high\n"
    "Priority: urgent\n"
    "Sensitivity: Private\n"
    "Message-ID: <q1@example.org>\n"
    "\n"
    "Body text\n";

TEST_F(TMdoMessageTest, ReadsTheFieldsOfAMessage) {
  TMapiTestStore Tree("fields");
  std::string Unique = TMapiTestStore::UniqueName(1);
  Tree.AddMessage("", Unique, FullHeaders, "S");
  TMdoStore* Store = Logon(Tree, "Fields");
  // The categories are one value with a NUL between the names. The length 8 (3 + 1 + 4) must be
  // given, as a plain C string would end after Red.
  WriteSideProp(Unique, Store->FNamedProps->GetTag(NP_KEYWORDS), std::string("Red\0Blue", 8));
  auto Message = ReadMessage(Store, Ids(Store, Store->FInboxEntryIdString)["RE: Quarterly figures"]);

  EXPECT_EQ(U8(Message->FSubject), "RE: Quarterly figures");
  EXPECT_EQ(Message->FCategoryCount, 2);
  EXPECT_EQ(U8(Message->FormatCategories(u", ")), "Red, Blue");
  EXPECT_EQ(U8(Message->GetCategory(1)), "Blue");
  // Indexes start at 0, and one past the last gives an empty string instead of an error.
  EXPECT_TRUE(Message->GetCategory(2).empty());
  EXPECT_EQ(Message->FImportance, mdoImportanceHigh);
  EXPECT_EQ(Message->FPriority, mdoPriorityUrgent);
  EXPECT_EQ(Message->FSensitivity, mdoSensitivityPrivate);
  EXPECT_EQ(U8(Message->FThreadTopic), "Quarterly figures");
  // The header has 32 base64 characters, two of them padding, which makes 24 - 2 = 22 bytes.
  ASSERT_EQ(Message->FThreadIndexLength, 22u);
  EXPECT_EQ(Message->FThreadIndexGUID[0], 0x01);
  EXPECT_EQ(Message->FThreadIndexGUID[1], 0x01);
  EXPECT_EQ(Message->FThreadIndexGUID[2], 0xD9);
  // Times: the Date header is the send time, the newest Received header the receive time.
  int64_t Sent = 0, Received = 0;
  ASSERT_TRUE(TMdoUtils::DateTimeToMapiFileTime(Message->FSendDateTime, Sent));
  ASSERT_TRUE(TMdoUtils::DateTimeToMapiFileTime(Message->FReceiveDateTime, Received));
  // 10:20:30 at +0100 is 09:20:30 UTC, or 1073899230 in Unix seconds; the zone has to be applied
  // before the conversion.
  EXPECT_EQ(Sent, FileTimeFromUnix(1073899230));
  EXPECT_EQ(Received, FileTimeFromUnix(1073980800));
  // With no do-later time stored, the field takes the receive time.
  EXPECT_EQ(Message->FDoLaterDateTime, Message->FReceiveDateTime);
  EXPECT_EQ(Message->FToDo, mdoToDoNone);
  EXPECT_FALSE(Message->Has(mdoMessageIsUnread));
  EXPECT_EQ(Message->FDirection, mdoDirectionReceive);
  EXPECT_NE(Message->FMessageHeader.find("Thread-Topic:"), std::string::npos);

  // Addresses: from, the sender apart from it, to (groups of names with commas kept), cc.
  TMdoAddresses& A = Message->GetAddresses();
  // The address pointers can be null, so they are asserted before they are used.
  ASSERT_NE(A.FFromAddress, nullptr);
  EXPECT_EQ(A.FFromAddress->FAddress, "ann@example.org");
  EXPECT_EQ(U8(A.FFromAddress->FName), "Ann Example");
  ASSERT_NE(A.FSendAddress, nullptr);
  EXPECT_EQ(A.FSendAddress->FAddress, "sec@example.org");
  // The comma inside the quoted name does not split the header, hence two recipients and not
  // three.
  EXPECT_EQ(A.Count(mdoToAddress), 2u);
  EXPECT_EQ(A.Count(mdoCcAddress), 1u);
  EXPECT_EQ(A.FormatAddresses(mdoToAddress, 0, ";"), "bob@example.org;carl@example.org");
}

// A To: header of groups nested 50,000 deep (150 KB) crashed every listing of its folder in
// GMime. It is listed and read with its other fields, logged once for the listing.
TEST_F(TMdoMessageTest, AMessageWithGroupsNestedFiftyThousandDeepIsListedAndRead) {
  // Shared with the handler, which may outlive the test's frame until tear-down.
  struct TLog {
    // Guards Lines, which the log handler appends to and Count reads.
    std::mutex Lock;
    std::vector<std::string> Lines;
  };
  auto Log = std::make_shared<TLog>();
  PlatMapiSetLogHandler([Log](const std::string& Line) {
    std::lock_guard Lock(Log->Lock);
    Log->Lines.push_back(Line);
  });
  std::string Nested;
  for (int I = 0; I < 50000; ++I) Nested += "g:";
  Nested += "x@example.org";
  Nested += std::string(50000, ';');
  TMapiTestStore Tree("nested");
  Tree.AddMessage("", TMapiTestStore::UniqueName(1),
                  TMapiTestStore::Message("hostile", "Ann Example <ann@example.org>", Nested, "Cc: dora@example.org\n"));
  Tree.AddMessage("", TMapiTestStore::UniqueName(2), TMapiTestStore::Message("ordinary"));
  TMdoStore* Store = Logon(Tree, "Nested");
  const auto Listed = Ids(Store, Store->FInboxEntryIdString);
  ASSERT_EQ(Listed.size(), 2u);
  // Presence is settled here because Listed is const and at() would throw on a missing key.
  ASSERT_TRUE(Listed.count("hostile"));
  auto Count = [&] {
    std::lock_guard Lock(Log->Lock);
    return std::count_if(Log->Lines.begin(), Log->Lines.end(),
                         [](const std::string& L) { return L.find("Address headers") != std::string::npos; });
  };
  // Counted before ReadMessage, so a line logged by opening the message cannot mix with that of
  // the listing.
  EXPECT_EQ(Count(), 1) << "one line for the listing";
  auto Message = ReadMessage(Store, Listed.at("hostile"));
  ASSERT_TRUE(Message);
  EXPECT_EQ(U8(Message->FSubject), "hostile");
  TMdoAddresses& A = Message->GetAddresses();
  ASSERT_NE(A.FFromAddress, nullptr);
  EXPECT_EQ(A.FFromAddress->FAddress, "ann@example.org");
  // Only the innermost address is left of the groups, and the deep To header costs the message
  // neither its From nor its Cc.
  EXPECT_EQ(A.FormatAddresses(mdoToAddress, 0, ";"), "x@example.org");
  EXPECT_EQ(A.Count(mdoCcAddress), 1u);
}

TEST_F(TMdoMessageTest, ASenderEqualToFromIsListedOnce) {
  TMapiTestStore Tree("sender");
  Tree.AddMessage("", TMapiTestStore::UniqueName(1),
                  TMapiTestStore::Message("same", "Ann <ANN@example.org>", "bob@example.org", "Sender: ann@example.org\n"));
  TMdoStore* Store = Logon(Tree, "Sender");
  auto Message = ReadMessage(Store, Ids(Store, Store->FInboxEntryIdString)["same"]);
  TMdoAddresses& A = Message->GetAddresses();
  EXPECT_EQ(A.Count(mdoFromAddress), 1u);
  EXPECT_EQ(A.Count(mdoSendAddress), 0u);
}

// The Sent folder and the draft flag give Send; a delivery report and a Received line give
// Receive. The last message bears none of these marks and comes from somebody else, which leaves
// Unknown.
TEST_F(TMdoMessageTest, DirectionFollowsFolderFlagsReportsAndReceivedLines) {
  TMapiTestStore Tree("direction");
  Tree.MakeFolder(".Sent");
  Tree.AddMessage(".Sent", TMapiTestStore::UniqueName(1), TMapiTestStore::Message("sent copy"), "S");
  Tree.AddMessage("", TMapiTestStore::UniqueName(2),
                  TMapiTestStore::Message("report", "Mailer <mailer@example.org>", "ann@example.org",
                                          "Content-Type: multipart/report; report-type=delivery-status; boundary=\"b\"\n") +
                      "--b\nContent-Type: text/plain\n\nDelivered.\n--b\nContent-Type: message/delivery-status\n\n"
                      "Reporting-MTA: dns; mx\n\nFinal-Recipient: rfc822; bob@example.org\nAction: delivered\n--b--\n");
  Tree.AddMessage("", TMapiTestStore::UniqueName(3), TMapiTestStore::Message("draft"), "D");
  // From the user, but it came in through a server.
  Tree.AddMessage("", TMapiTestStore::UniqueName(4),
                  TMapiTestStore::Message("to myself", "Ann <ann@example.org>", "ann@example.org",
                                          "Received: from a by b; Mon, 12 Jan 2004 10:21:00 +0100\n"));
  Tree.AddMessage("", TMapiTestStore::UniqueName(5), TMapiTestStore::Message("plain", "Bob <bob@example.org>"));
  TMdoStore* Store = Logon(Tree, "Direction");
  auto Sent = ReadMessage(Store, Ids(Store, Store->FSentItemsEntryIdString)["sent copy"]);
  EXPECT_EQ(Sent->FDirection, mdoDirectionSend);
  auto Inbox = Ids(Store, Store->FInboxEntryIdString);
  auto Report = ReadMessage(Store, Inbox["report"]);
  // The content type multipart/report with report-type=delivery-status decides both the message
  // class and the message type.
  EXPECT_EQ(Report->FMessageClass, "REPORT.IPM.Note.DR");
  EXPECT_EQ(Report->FMessageType, mdoMessageDeliveryReport);
  EXPECT_EQ(Report->FDirection, mdoDirectionReceive);
  auto Draft = ReadMessage(Store, Inbox["draft"]);
  EXPECT_TRUE(Draft->Has(mdoMessageIsUnsent));
  EXPECT_EQ(Draft->FDirection, mdoDirectionSend);
  EXPECT_EQ(ReadMessage(Store, Inbox["to myself"])->FDirection, mdoDirectionReceive);
  EXPECT_EQ(ReadMessage(Store, Inbox["plain"])->FDirection, mdoDirectionUnknown);
}

TEST(TMdoMessageHeader, OnlyTheFirstHeaderBlockCountsForReceivedLines) {
  struct Case {
    const char* Header;
    bool Expected;
    const char* Why;
  };
  // A line counts when it reads "Received:" plus a blank, in any case and after leading blanks.
  // The block ends at an empty line, which LF LF and LF CR LF make but CR CR LF does not.
  const Case Cases[] = {
      {"From: a\r\nReceived: from x\r\n", true, "a line of the block"},
      {"  received: from x\n", true, "leading blanks and any case"},
      {"From: a\r\n\r\nReceived: from x\r\n", false, "after the empty line"},
      {"From: a\n\nReceived: from x\n", false, "after the empty line (LF only)"},
      {"X-Received: from x\n", false, "another header's name"},
      {"Received:from x\n", false, "no blank after the colon"},
      {"", false, "empty"},
      {"From: a\rReceived: from x\n", true, "a lone CR ends a line"},
      {"From: a\r\r\nReceived: from x\n", true, "CRs do not count as empty lines"},
      {"From: a\n\r\nReceived: from x\n", false, "an empty line of CR LF"},
      {"Received: from x", true, "no line end at all"},
  };
  for (const Case& C : Cases) EXPECT_EQ(TMdoMessage::HeaderHasReceivedLine(C.Header), C.Expected) << C.Why;
  // A NUL ends the block as it ends a C string.
  EXPECT_FALSE(TMdoMessage::HeaderHasReceivedLine(std::string("From: a\0Received: from x\n", 25)));
  // The lengths 25 and 20 include the NUL, so the function really receives the text behind it: a
  // Received line before the NUL counts, one after it does not.
  EXPECT_TRUE(TMdoMessage::HeaderHasReceivedLine(std::string("Received: x\0From: a\n", 20)));
}

TEST_F(TMdoMessageTest, AMessageOfAnotherTypeIsNotReadAsAMessage) {
  TMapiTestStore Tree("type");
  Tree.AddMessage("", TMapiTestStore::UniqueName(1), TMapiTestStore::Message("note"));
  TMdoStore* Store = Logon(Tree, "Type");
  std::string Id = Ids(Store, Store->FInboxEntryIdString)["note"];
  try {
    // The type is known only once the properties are loaded, so this is where a mail item
    // requested as a contact is refused.
    TMdoItem::Read(Store, Id, MdoReadFlag(mdoReadOnly), mdoItemContact);
    FAIL() << "no error";
  } catch (const EMdoNamedError& E) {
    EXPECT_NE(std::string(E.what()).find("Item read not of requested type"), std::string::npos);
  }
  // Without reading the properties nothing is checked and nothing is known.
  auto Bare = TMdoItem::Read(Store, Id, MdoReadFlag(mdoDontReadProps), mdoItemContact);
  EXPECT_TRUE(Bare->FSubject.empty());
  // An item opened this way has no identity of its own: the value comes from zeros, so it cannot
  // tell two such items apart.
  EXPECT_EQ(Bare->GetIdentityCrc(), 0x9ADD2096u);  // the CRC of eight zero bytes
}

// The subject is an encoded word in which =C3=BC and =C3=9F are the bytes of ü and ß and "_" is a
// blank. Its literal "&amp;" must come out as "&amp;amp;", so that a reader of the XML gets
// "&amp;" back.
TEST_F(TMdoMessageTest, XmlEscapesEveryValueAndDeclaresUtf8) {
  TMapiTestStore Tree("xml");
  Tree.AddMessage("", TMapiTestStore::UniqueName(1),
                  "From: \"A <&> B\" <ab@example.org>\nTo: x@example.org\n"
                  "Subject: =?utf-8?q?Gr=C3=BC=C3=9Fe_<b>&amp;_\"q\"_'s?=\n"
                  "Date: Mon, 12 Jan 2004 10:20:30 +0100\n\n"
                  "1 < 2 && 3 > 2 ]]> \x01 \xff end\n");
  TMdoStore* Store = Logon(Tree, "Xml");
  // The tree holds a single message, so the first entry is the right one.
  auto Message = ReadMessage(Store, Ids(Store, Store->FInboxEntryIdString).begin()->second);
  std::string Xml = Message->GetAsXML();
  EXPECT_EQ(Xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?><message><sender></sender>", 0), 0u) << Xml;
  EXPECT_NE(Xml.find("<subject>Grüße &lt;b&gt;&amp;amp; &quot;q&quot; &apos;s</subject>"), std::string::npos) << Xml;
  EXPECT_NE(Xml.find("<fromname>A &lt;&amp;&gt; B</fromname>"), std::string::npos) << Xml;
  // XML forbids 0x01, and 0xFF is not valid UTF-8; each becomes one U+FFFD, written EF BF BD.
  // Escaping ">" as well keeps "]]>" from appearing raw.
  EXPECT_NE(Xml.find("<body>1 &lt; 2 &amp;&amp; 3 &gt; 2 ]]&gt; \xEF\xBF\xBD \xEF\xBF\xBD end\n</body>"), std::string::npos)
      << Xml;
  // An element without a value is written empty and not left out, as with sender at the start of
  // the document.
  EXPECT_NE(Xml.find("<cc></cc>"), std::string::npos);
  EXPECT_NE(Xml.find("<direction>Unknown</direction>"), std::string::npos);
  EXPECT_EQ(Xml.substr(Xml.size() - 10), "</message>");
  // Nothing raw is left: every "<" starts one of the document's own elements.
  for (size_t P = Xml.find('<'); P != std::string::npos; P = Xml.find('<', P + 1))
    EXPECT_TRUE(std::isalpha(static_cast<unsigned char>(Xml[P + 1])) || Xml[P + 1] == '/' || Xml[P + 1] == '?')
        << Xml.substr(P, 20);

  std::string Vob = Message->GetAsXML_ForVOB();
  // Recipients are numbered from 1, and one without a display name is shown by its address.
  EXPECT_NE(Vob.find("<to>\r\n<toname index=\"1\">x@example.org</toname>\r\n"), std::string::npos) << Vob;
  EXPECT_NE(Vob.find("&lt;b&gt;"), std::string::npos);
}

TEST(TMdoMessageXml, EscapeReplacesWhatXmlCannotHold) {
  struct Case {
    // std::string and not a C string, because one input contains a NUL.
    std::string In, Out;
    const char* Why;
  };
  // Bad input gives one U+FFFD for each byte and not for each sequence: two for the overlong form,
  // three for the surrogate. In the NUL case the literal is split before "b", since b is a hex
  // digit and would be taken into the escape \xBD.
  const Case Cases[] = {
      {"a&b", "a&amp;b", "ampersand"},
      {"\t\r\n", "\t\r\n", "allowed controls"},
      {std::string("a\0b", 3), "a\xEF\xBF\xBD" "b", "NUL"},
      {"\xC3\xA9", "\xC3\xA9", "two-byte character"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD", "overlong form"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", "surrogate"},
      {"\xE2\x82", "\xEF\xBF\xBD\xEF\xBF\xBD", "cut sequence"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", "four-byte character"},
  };
  for (const Case& C : Cases) EXPECT_EQ(TMdoMessageXml::Escape(C.In), C.Out) << C.Why;
}

// Every hostile text comes out as well-formed UTF-8 of characters XML allows, inside a
// document pugixml reads; valid text comes out as it went in.
TEST(TMdoMessageXml, EscapeWritesOnlyWellFormedXmlText) {
  for (const TKfHostileText& C : KfHostileXmlTexts()) {
    const std::string Out = TMdoMessageXml::Escape(C.Text);
    EXPECT_EQ(KfXmlUtf8Problem(Out), "") << C.Why;
    // Dropping the bad bytes would also give well-formed text; this makes sure that the loss stays
    // visible.
    EXPECT_NE(Out.find("\xEF\xBF\xBD"), std::string::npos) << C.Why << ": nothing marks what was replaced";
    pugi::xml_document Doc;
    // The text goes into an attribute as well as an element, because a raw quote would break only
    // the attribute.
    const std::string Xml = "<a b=\"" + Out + "\">" + Out + "</a>";
    EXPECT_TRUE(Doc.load_buffer(Xml.data(), Xml.size(), pugi::parse_default, pugi::encoding_utf8)) << C.Why;
  }
  // The other direction: text that is already valid and needs no escaping must pass unchanged.
  for (const TKfHostileText& C : KfValidXmlTexts()) EXPECT_EQ(TMdoMessageXml::Escape(C.Text), C.Text) << C.Why;
}

// An RTF body is handed on as its bytes, whatever they are: the XML form must still be sound.
TEST_F(TMdoMessageTest, XmlOfAnRtfBodyWithHostileBytesIsWellFormed) {
  TMapiTestStore Tree("xmlrtf");
  std::string Rtf = "{\\rtf1 caf";
  // The blank after each text keeps a cut sequence from being completed by the first bytes of the
  // next one.
  for (const TKfHostileText& C : KfHostileXmlTexts()) Rtf += C.Text + " ";
  Rtf += "}";
  // The 8bit transfer encoding puts the raw bytes in the body, with no decoding step that could
  // change them.
  Tree.AddMessage("", TMapiTestStore::UniqueName(1),
                  "From: a@example.org\nTo: x@example.org\nSubject: rtf\n"
                  "Content-Type: text/rtf\nContent-Transfer-Encoding: 8bit\n\n" + Rtf + "\n");
  TMdoStore* Store = Logon(Tree, "XmlRtf");
  auto Message = ReadMessage(Store, Ids(Store, Store->FInboxEntryIdString).begin()->second);
  const std::string Xml = Message->GetAsXML();
  ASSERT_NE(Xml.find("<body>"), std::string::npos) << Xml;
  // "caf" marks that the RTF reached the output at all; an empty body would pass the other checks
  // too.
  EXPECT_NE(Xml.find("caf"), std::string::npos) << Xml;
  EXPECT_EQ(KfXmlUtf8Problem(Xml), "") << Xml;
  pugi::xml_document Doc;
  EXPECT_TRUE(Doc.load_buffer(Xml.data(), Xml.size(), pugi::parse_default, pugi::encoding_utf8)) << Xml;
}

TEST_F(TMdoMessageTest, DiagnosticsShowTheHeaderAndEveryBody) {
  TMapiTestStore Tree("diag");
  Tree.AddMessage("", TMapiTestStore::UniqueName(1),
                  "From: a@example.org\nSubject: diag\nContent-Type: text/plain\n\nline\x01 one\n");
  TMdoStore* Store = Logon(Tree, "Diag");
  auto Message = ReadMessage(Store, Ids(Store, Store->FInboxEntryIdString)["diag"]);
  std::string D = Message->GetAsDiagnostics(true);
  EXPECT_NE(D.find("SMTP Header:"), std::string::npos);
  // A kind of body that the mail lacks is still listed, as <empty> under its heading and a rule of
  // 70 equals signs.
  EXPECT_NE(D.find("RTF Body:\r\n" + std::string(70, '=') + "\r\n<empty>"), std::string::npos) << D;
  // The control character 0x01 is shown as "?", so the report stays plain text.
  EXPECT_NE(D.find("line? one"), std::string::npos) << D;
  // With false the report says <hidden> in place of content.
  EXPECT_NE(Message->GetAsDiagnostics(false).find("<hidden>"), std::string::npos);
}

TEST_F(TMdoMessageTest, CopyingAnItemWritesItsMimeFile) {
  TMapiTestStore Tree("copy");
  std::string Text = TMapiTestStore::Message("copy me");
  Tree.AddMessage("", TMapiTestStore::UniqueName(1), Text);
  TMdoStore* Store = Logon(Tree, "Copy");
  auto Message = ReadMessage(Store, Ids(Store, Store->FInboxEntryIdString)["copy me"]);
  std::string Target = (KfTestEnv::MakeTempDir("out") / "Saved.msg").string();
  // The extension asked for is .msg, but MIME text is written and the file is named .eml, so a
  // caller has to go on with the returned path.
  std::string Written = Message->CopyToIStorageOnDocfile(Target);
  EXPECT_EQ(std::filesystem::path(Written).filename(), "Saved.eml");
  // Opened in binary mode, so that a changed line end would not be missed in the comparison.
  std::ifstream In(Written, std::ios::binary);
  std::stringstream S;
  S << In.rdbuf();
  EXPECT_EQ(S.str(), Text);
  EXPECT_EQ(ReadAll(Message->CopyToIStorageOnHGlobal().get()), Text);
  // A missing directory is reported as an error and not created.
  EXPECT_THROW(Message->CopyToIStorageOnDocfile("/nonexistent-dir/x.msg"), EMdoNamedError);
}

}  // namespace
