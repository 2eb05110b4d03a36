// Address headers: how groups read, and the bounds that keep hostile ones (groups nested tens
// of thousands deep, headers of hundreds of kilobytes) from GMime's recursive parser.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Mapi/PlatMaildirMessage.h"
#include "Platform/Mapi/PlatMaildirStore.h"
#include "tests/Platform/Mapi/MapiTestEntries.h"
#include "tests/Platform/Mapi/MapiTestStore.h"
#include "tests/Support/KfTestEnv.h"

namespace {

std::string Repeat(const std::string& S, int N) {
  std::string Out;
  Out.reserve(S.size() * size_t(N));
  for (int I = 0; I < N; ++I) Out += S;
  return Out;
}

// The To: header of a hostile mail: groups nested Levels deep around one address.
std::string NestedGroups(int Levels) { return Repeat("g:", Levels) + "x@y" + Repeat(";", Levels); }

std::string Headers(const std::string& To) {
  return "From: Ann <ann@example.org>\nTo: " + To + "\nCc: cc@example.org\nSubject: still here\n"
         "Date: Mon, 12 Jan 2004 10:20:30 +0100\n\n";
}

// "type:address" of each recipient, in order.
std::vector<std::string> Recipients(const TPlatMaildirHeaders& H) {
  std::vector<std::string> Out;
  for (const auto& R : H.Recipients)
    Out.push_back(std::string(R.Type == MAPI_TO ? "to:" : R.Type == MAPI_CC ? "cc:" : "bcc:") + R.Address);
  return Out;
}

std::string Text(const TPlatMaildirHeaders& H, ULONG Id) {
  for (const auto& P : H.Props)
    if (PROP_ID(P.ulPropTag) == Id) return P.bin;
  return "(missing)";
}

std::filesystem::path WriteMail(const std::string& Text) {
  static int N = 0;
  std::filesystem::path P = KfTestEnv::MakeTempDir("addr") / ("m" + std::to_string(++N));
  std::ofstream(P, std::ios::binary) << Text;
  return P;
}

// Ordinary headers, groups included, read as they always did and are never rewritten.
TEST(TPlatMaildirAddress, OrdinaryAddressHeadersAreReadAsTheyAre) {
  struct Case {
    std::string To;
    std::vector<std::string> Expected;
    const char* Why;
  };
  const Case Cases[] = {
      {"undisclosed-recipients:;", {"cc:cc@example.org"}, "empty group"},
      {"team: a@b.org, c@d.org;", {"to:a@b.org", "to:c@d.org", "cc:cc@example.org"}, "group with members"},
      {"team: a@b.org;, e@f.org", {"to:a@b.org", "to:e@f.org", "cc:cc@example.org"}, "group, then a mailbox"},
      {"\"Carl, C.\" <carl@x.org>, dora@x.org", {"to:carl@x.org", "to:dora@x.org", "cc:cc@example.org"}, "quoted comma"},
      {"\"a:b:c:d:e:f:g:h:i:j\" <q@x.org>", {"to:q@x.org", "cc:cc@example.org"}, "colons in a quoted name"},
      {"q@x.org (a:b:c:d:e:f:g:h:i:j)", {"to:q@x.org", "cc:cc@example.org"}, "colons in a comment"},
      {"u@[IPv6:2001:db8::1], v@[IPv6:2001:db8::2]", {"to:u@[IPv6:2001:db8::1]", "to:v@[IPv6:2001:db8::2]", "cc:cc@example.org"},
       "colons in domain literals"},
      {"outer: inner: a@b.org;;", {"to:a@b.org", "cc:cc@example.org"}, "two levels: GMime nests them, we flatten"},
      {NestedGroups(TPlatMaildirMessage::MaxAddressGroupDepth), {"to:x@y", "cc:cc@example.org"}, "nesting at the bound"},
  };
  for (const Case& C : Cases) {
    std::string Value = " " + C.To;
    EXPECT_FALSE(TPlatMaildirMessage::BoundAddressValue(Value)) << C.Why;
    TPlatMaildirHeaders H;
    TPlatMaildirMessage::ParseHeaders(Headers(C.To), H);
    EXPECT_EQ(Recipients(H), C.Expected) << C.Why;
    EXPECT_FALSE(H.AddressesBounded) << C.Why;
  }
}

// Beyond the bounds a value is flattened (every address kept) or cut after a whole address.
TEST(TPlatMaildirAddress, HeadersBeyondTheBoundsAreFlattenedOrCut) {
  struct Case {
    std::string In, Out;
    const char* Why;
  };
  const Case Cases[] = {
      {" " + NestedGroups(10), "x@y", "nested past the bound"},
      {"a:b:c:d:e:f:g:h:i: x@y, z@w;;;;;;;;;, q@r", " x@y, z@w, q@r", "members and a mailbox after the groups"},
      {"g:g:g:g:g:g:g:g:g:g: A <@r1,@r2:x@y>;;;;", " A <x@y>", "the route of an angle address goes too"},
      {"g:g:g:g:g:g:g:g:g:g:\n x@y,\n z@w", " x@y, z@w", "folded lines are joined"},
      {"\"q:u:o:t:e\" <a@b>, g:g:g:g:g:g:g:g:g:g:c@d", "\"q:u:o:t:e\" <a@b>,c@d", "a quoted name stays as it is"},
      {"g:g:g:g:g:g:g:g:g:(c:d:e\n", "e", "an unclosed comment hides no colon: its colons count as groups"},
  };
  for (const Case& C : Cases) {
    std::string Value = C.In;
    EXPECT_TRUE(TPlatMaildirMessage::BoundAddressValue(Value)) << C.Why;
    EXPECT_EQ(Value, C.Out) << C.Why;
  }

  // Too long: the whole addresses before the bound are kept.
  std::string Long;
  for (int I = 0; Long.size() < 2 * TPlatMaildirMessage::MaxAddressHeaderBytes; ++I)
    Long += (I ? ", " : " ") + std::string("person") + std::to_string(I) + "@example.org";
  std::string Value = Long;
  ASSERT_TRUE(TPlatMaildirMessage::BoundAddressValue(Value));
  EXPECT_LE(Value.size(), TPlatMaildirMessage::MaxAddressHeaderBytes);
  EXPECT_GT(Value.size(), TPlatMaildirMessage::MaxAddressHeaderBytes - 64);
  EXPECT_EQ(Long.rfind(Value, 0), 0u) << "a prefix of the header";
  EXPECT_EQ(Long.substr(Value.size(), 2), ", ") << "it ends after a whole address";
  std::string Untouched = Long;
  EXPECT_FALSE(TPlatMaildirMessage::BoundAddressValue(Untouched, false)) << "only header blocks are cut by size";

  // Past a message's own header block a "To:" line may be body text: only nesting no text
  // reaches is flattened there.
  const std::string Text = " Bob\n  Sent: 10:20:30 on 1:2:3:4:5:6:7:8:9; std::a::b::c::d::e; x:y;\n";
  std::string Body = Text;
  EXPECT_FALSE(TPlatMaildirMessage::BoundAddressValue(Body, false)) << "colons and semicolons of prose";
  EXPECT_EQ(Body, Text);
  std::string Nested = NestedGroups(TPlatMaildirMessage::MaxAddressNestingFurtherOn + 1);
  EXPECT_TRUE(TPlatMaildirMessage::BoundAddressValue(Nested, false));
  EXPECT_EQ(Nested, "x@y");
  std::string Hidden = Repeat("g:<;>", 40) + "x@y";
  EXPECT_TRUE(TPlatMaildirMessage::BoundAddressValue(Hidden, false)) << "a \";\" inside an angle address closes nothing";
  std::string Bracketed = Repeat("g:[;]", 40) + "x@y";
  EXPECT_TRUE(TPlatMaildirMessage::BoundAddressValue(Bracketed, false)) << "nor one inside brackets";
}

// The mail of the report: 50,000 levels in 150 KB overflowed the stack in GMime (20,000
// under AddressSanitizer, in our own walk of the groups). Read through each entry point, the
// message keeps its other fields, the address inside, and says it was bounded.
TEST(TPlatMaildirAddress, GroupsNestedFiftyThousandDeepAreReadWithoutACrash) {
  for (int Levels : {20000, 50000}) {
    const std::string Mail = Headers(NestedGroups(Levels)) + "Body text\n";
    TPlatMaildirHeaders H;
    TPlatMaildirMessage::ParseHeaders(Mail.substr(0, Mail.find("\n\n") + 2), H);
    EXPECT_TRUE(H.Parsed) << Levels;
    EXPECT_TRUE(H.AddressesBounded) << Levels;
    EXPECT_EQ(Text(H, 0x0037), "still here") << Levels;
    EXPECT_EQ(H.FromAddress, "ann@example.org") << Levels;
    EXPECT_EQ(Recipients(H), (std::vector<std::string>{"to:x@y", "cc:cc@example.org"})) << Levels;
    EXPECT_GT(Text(H, 0x007D).size(), size_t(Levels) * 3) << "the transport headers stay as they came";

    const std::filesystem::path File = WriteMail(Mail);
    TPlatMaildirHeaders FH;
    TPlatMaildirBody FB;
    std::string Error;
    ASSERT_TRUE(TPlatMaildirMessage::ParseFile(File.string(), FH, FB, Error)) << Error;
    EXPECT_TRUE(FH.AddressesBounded);
    EXPECT_EQ(Recipients(FH), Recipients(H));
    EXPECT_EQ(FB.Text, "Body text\n");
    TPlatMaildirBody B;
    ASSERT_TRUE(TPlatMaildirMessage::ParseBody(File.string(), B, Error)) << Error;
    EXPECT_EQ(B.Text, "Body text\n");
    EXPECT_FALSE(B.AddressesBounded) << "the message's own block is reported with its headers";
  }
}

// GMime parses the headers of an attached message as well: they are bounded too.
TEST(TPlatMaildirAddress, AnAttachedMessageWithNestedGroupsIsBounded) {
  const std::string Mail =
      "From: a@example.org\nSubject: outer\nContent-Type: multipart/mixed; boundary=\"b\"\n\n"
      "--b\nContent-Type: text/plain\n\nouter text\n"
      "--b\nContent-Type: message/rfc822\n\n" + Headers(NestedGroups(50000)) + "inner text\n--b--\n";
  const std::filesystem::path File = WriteMail(Mail);
  TPlatMaildirHeaders H;
  TPlatMaildirBody B;
  std::string Error;
  ASSERT_TRUE(TPlatMaildirMessage::ParseFile(File.string(), H, B, Error)) << Error;
  EXPECT_FALSE(H.AddressesBounded);
  EXPECT_TRUE(B.AddressesBounded);
  EXPECT_EQ(B.Text, "outer text");
  ASSERT_EQ(B.Attachments.size(), 1u);
  EXPECT_EQ(B.Attachments[0].FileName, "still here");
  EXPECT_NE(B.Attachments[0].Data.find("x@y"), std::string::npos);
  TPlatMaildirBody Again;
  ASSERT_TRUE(TPlatMaildirMessage::ParseBody(File.string(), Again, Error)) << Error;
  EXPECT_TRUE(Again.AddressesBounded);
  EXPECT_EQ(Again.Attachments.size(), 1u);
}

}  // namespace

namespace {

// Which address headers the bounding finds: every name of the list, in any case, up to the
// longest; never a longer name or one that only ends like them; at any length of line around.
TEST(TPlatMaildirAddress, TheBoundingFindsEveryAddressHeaderByItsWholeName) {
  const std::string Deep = NestedGroups(TPlatMaildirMessage::MaxAddressGroupDepth + 2);
  const std::string Base64Line = Repeat("QUJD", 19) + "\n";  // 76 letters and digits
  struct Case {
    std::string Name;
    bool Bounded;
  };
  const Case Cases[] = {
      {"To", true},
      {"cc", true},
      {"RESENT-REPLY-TO", true},
      {"Disposition-Notification-To", true},   // the longest name of the list
      {"disposition-notification-to ", true},  // white space before the colon
      {"Apparently-To", true},
      {"X-Disposition-Notification-To", false},
      {"Disposition-Notification-Tox", false},
      {"Xto", false},
      {"Subject", false},
      {Repeat("To", 20), false},
  };
  for (const Case& C : Cases) {
    const std::string Block =
        "Subject: s\n" + Base64Line + C.Name + ": " + Deep + "\n" + Base64Line + "\n";
    std::string Bytes = Block + "body\n";
    bool InBlock = false, AfterBlock = false;
    TPlatMaildirMessage::BoundAddressHeaders(Bytes, Block.size(), &InBlock, &AfterBlock);
    EXPECT_EQ(InBlock, C.Bounded) << C.Name;
    EXPECT_FALSE(AfterBlock) << C.Name;
    EXPECT_EQ(Bytes.find(Deep) == std::string::npos, C.Bounded) << C.Name;
  }
}

// The message's own header block ends at its first empty line, CR LF or LF: an address header
// before it is bounded as a header block's, one after it only by its nesting.
TEST(TPlatMaildirAddress, TheHeaderBlockEndsAtTheFirstEmptyLineOfEitherKind) {
  const std::string Block = NestedGroups(TPlatMaildirMessage::MaxAddressGroupDepth + 2);
  const std::string Further = NestedGroups(TPlatMaildirMessage::MaxAddressNestingFurtherOn + 2);
  struct Case {
    std::string Mail;
    bool InBlock, AfterBlock;
    const char* Why;
  };
  const Case Cases[] = {
      {"From: a@b\r\nTo: " + Block + "\r\n\r\nbody\r\n", true, false, "CR LF, inside the block"},
      {"From: a@b\r\n\r\nTo: " + Block + "\r\n", false, false,
       "CR LF, after the block, not deep enough there"},
      {"From: a@b\r\n\r\nTo: " + Further + "\r\n", false, true, "CR LF, after the block, deep"},
      {"From: a@b\nTo: " + Block + "\n\nbody\n", true, false, "LF, inside the block"},
      {"From: a@b\n\nTo: " + Block + "\n", false, false, "LF, after the block"},
      {"From: a@b\n\r\nTo: " + Further + "\n", false, true, "LF then CR LF"},
      {"From: a@b\nTo: " + Block, true, false, "no empty line: all of it is the block"},
  };
  for (const Case& C : Cases) {
    TPlatMaildirHeaders H;
    TPlatMaildirBody B;
    std::string Error;
    ASSERT_TRUE(TPlatMaildirMessage::ParseFile(WriteMail(C.Mail).string(), H, B, Error)) << Error;
    EXPECT_EQ(H.AddressesBounded, C.InBlock) << C.Why;
    EXPECT_EQ(B.AddressesBounded, C.AfterBlock) << C.Why;
  }
}

}  // namespace
