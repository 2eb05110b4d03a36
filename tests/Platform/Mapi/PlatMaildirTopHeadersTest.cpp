// A message is parsed as its root part, without GMime's message object; the fields that object
// reads from the top headers (subject, addresses, date, message id) must still come out as the
// object gives them, however the headers repeat or break.
#include <gmime/gmime.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "Platform/Mapi/PlatMaildirMessage.h"
#include "tests/Support/KfTestEnv.h"

namespace {

// What GMime's message object says of a message, in the terms of the headers read.
struct TFields {
  bool Parsed = false;
  // From is the bare address in lower case, without the display name; MessageId includes its angle
  // brackets. Both readers below must fill them in this form.
  std::string Subject, MessageId, From;
  std::vector<std::string> Recipients;  // "to:name <address>"
  int64_t Date = 0;                     // FILETIME ticks, 0 for none
  // Compares every member, so a single EXPECT_EQ covers all the fields, the order of the
  // recipients included.
  bool operator==(const TFields&) const = default;
};

// gtest finds this operator through the namespace of TFields and prints the fields of both sides
// when a comparison fails.
std::ostream& operator<<(std::ostream& O, const TFields& F) {
  O << "parsed " << F.Parsed << ", subject \"" << F.Subject << "\", id \"" << F.MessageId
    << "\", from " << F.From << ", date " << F.Date << ", recipients";
  for (const std::string& R : F.Recipients) O << " [" << R << "]";
  return O;
}

void AddMailboxes(InternetAddressList* List, const char* Kind, std::vector<std::string>& Out) {
  for (int I = 0; List && I < internet_address_list_length(List); ++I) {
    InternetAddress* A = internet_address_list_get_address(List, I);
    // A group is left out as a whole, its members too; only mailboxes standing directly in the
    // list are taken.
    if (!INTERNET_ADDRESS_IS_MAILBOX(A)) continue;
    const char* Name = internet_address_get_name(A);
    Out.push_back(std::string(Kind) + (Name ? Name : "") + " <" +
                  internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(A)) + ">");
  }
}

// The message object's own accessors over the same bytes.
TFields ByMessageObject(const std::string& Mail) {
  TFields F;
  GMimeStream* Stream = g_mime_stream_mem_new_with_buffer(Mail.data(), Mail.size());
  GMimeParser* Parser = g_mime_parser_new_with_stream(Stream);
  GMimeMessage* Msg = g_mime_parser_construct_message(Parser, nullptr);
  // The message holds what it needs itself, so the parser and the stream can be released before
  // the result is looked at.
  g_object_unref(Parser);
  g_object_unref(Stream);
  // Without a message all fields keep their defaults, so the parse under test must also yield
  // nothing at all.
  if (!Msg) return F;
  F.Parsed = true;
  if (const char* S = g_mime_message_get_subject(Msg)) F.Subject = S;
  // GMime gives the id without its angle brackets; they are put back to match the property that
  // ByParse reads.
  if (const char* Id = g_mime_message_get_message_id(Msg))
    F.MessageId = std::string("<") + Id + ">";
  // Only the first sender counts, and if that is a group From stays empty.
  if (InternetAddressList* From = g_mime_message_get_from(Msg);
      internet_address_list_length(From) > 0)
    if (InternetAddress* A = internet_address_list_get_address(From, 0);
        INTERNET_ADDRESS_IS_MAILBOX(A)) {
      // ByParse takes FromAddress as it stands, so lowering the case here demands a lower-case
      // address from the parse. The string is newly allocated and must be freed.
      gchar* Lower =
          g_ascii_strdown(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(A)), -1);
      F.From = Lower;
      g_free(Lower);
    }
  // The kinds are listed one after the other, so a Cc between two To headers still comes after
  // both. The case of repeated headers gives one, Two, three, c1, c2, b.
  AddMailboxes(g_mime_message_get_to(Msg), "to:", F.Recipients);
  AddMailboxes(g_mime_message_get_cc(Msg), "cc:", F.Recipients);
  AddMailboxes(g_mime_message_get_bcc(Msg), "bcc:", F.Recipients);
  // Seconds since 1970 are shifted to 1601 and counted in units of 100 ns. 12 Jan 2004 10:20:30
  // +0100 is 1073899230, which becomes 127183728300000000. Without a readable date the field stays
  // 0.
  if (GDateTime* D = g_mime_message_get_date(Msg))
    F.Date = (g_date_time_to_unix(D) + 11644473600LL) * 10000000LL;
  g_object_unref(Msg);
  return F;
}

TFields ByParse(const TPlatMaildirHeaders& H) {
  TFields F;
  F.Parsed = H.Parsed;
  F.From = H.FromAddress;
  // A property that is absent leaves the default in place, just as a null from the message
  // object's accessor does. Only the id part of the tag is compared, not its type.
  for (const SPropValue& P : H.Props) {
    if (PROP_ID(P.ulPropTag) == 0x0037) F.Subject = P.bin;
    if (PROP_ID(P.ulPropTag) == 0x1035) F.MessageId = P.bin;
    if (PROP_ID(P.ulPropTag) == 0x0039) F.Date = P.li;
  }
  // Any type other than MAPI_TO and MAPI_CC is shown as "bcc:".
  for (const TPlatMaildirRecipient& R : H.Recipients)
    F.Recipients.push_back(std::string(R.Type == MAPI_TO   ? "to:"
                                       : R.Type == MAPI_CC ? "cc:"
                                                           : "bcc:") +
                           R.Name + " <" + R.Address + ">");
  return F;
}

}  // namespace

TEST(TPlatMaildirTopHeaders, TheTopFieldsReadAsGMimesMessageObjectReadsThem) {
  // GMime must be initialized before ByMessageObject uses its parser.
  TPlatMaildirMessage::InitializeGMime();
  struct TCase {
    const char* Why;
    std::string Mail;
  };
  // The leading line break is the blank line that ends the headers, so each case's last header
  // line must end with its own line break.
  const std::string Body = "\nHello there.\n";
  const TCase Cases[] = {
      {"ordinary headers",
       "From: Ann <ann@example.org>\nTo: Bob <bob@example.org>\nSubject: hi\n"
       "Date: Mon, 12 Jan 2004 10:20:30 +0100\nMessage-Id: <a@b>\n" +
           Body},
      {"an mbox From line first (only the message parser skips it)",
       "From ann@example.org Mon Jan 12 10:20:30 2004\nFrom: Ann <ann@example.org>\nTo: "
       "bob@example.org\n"
       "Subject: after the From line\nDate: Mon, 12 Jan 2004 10:20:30 +0100\n" +
           Body},
      {"address headers repeated: every one, in order",
       "From: Ann <ann@example.org>\nTo: one@example.org\nCc: c1@example.org\nTo: Two "
       "<two@example.org>, "
       "three@example.org\nCc: c2@example.org\nBcc: b@example.org\nSubject: many\n" +
           Body},
      {"a repeated subject and message id: the last",
       "From: ann@example.org\nSubject: first\nMessage-Id: <one@x>\nSubject: second\nMessage-Id: "
       "<two@x>\n" +
           Body},
      {"a repeated date whose last is unreadable: no date",
       "From: ann@example.org\nDate: Mon, 12 Jan 2004 10:20:30 +0100\nDate: not a date\n" + Body},
      {"a repeated date whose last is readable",
       "From: ann@example.org\nDate: garbage\nDate: Tue, 13 Jan 2004 11:00:00 +0000\n" + Body},
      {"an encoded subject and names, and 8-bit bytes",
       "From: =?utf-8?q?J=C3=BCrgen?= <j@example.org>\nTo: \xC3\x89lise <e@example.org>\n"
       "Subject: =?iso-8859-1?q?caf=E9?= and \xC3\xA9t\xC3\xA9\n" +
           Body},
      {"empty header values", "From:\nTo:\nSubject:\nMessage-Id:\nDate:\n" + Body},
      {"content headers at the top of a multipart",
       "From: ann@example.org\nSubject: parts\nContent-Type: multipart/mixed; boundary=b\n\n--b\n"
       "Content-Type: text/plain\n\nbody\n--b--\n"},
      {"a first line that is no header: nothing parsed",
       "not a header line\nFrom: ann@example.org\n" + Body},
      {"no headers at all", Body},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Why);
    // The expected fields are not written down in the cases: they are whatever the GMime in use
    // reads from the same bytes.
    const TFields Want = ByMessageObject(C.Mail);
    // A whole file, as the synchronisation reads it, and a header block alone.
    const std::filesystem::path File = KfTestEnv::MakeTempDir("tophdr") / "m";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // ParseFile opens it.
    std::ofstream(File, std::ios::binary) << C.Mail;
    TPlatMaildirHeaders H;
    TPlatMaildirBody B;
    std::string Error;
    // Must succeed even for the mail whose first line is no header: the result tells whether the
    // file could be read, while H.Parsed tells whether headers were found.
    ASSERT_TRUE(TPlatMaildirMessage::ParseFile(File.string(), H, B, Error)) << Error;
    EXPECT_EQ(ByParse(H), Want);
    std::string Block;
    ASSERT_TRUE(TPlatMaildirMessage::ReadHeaderBlock(File.string(), Block, Error)) << Error;
    TPlatMaildirHeaders HeadersOnly;
    TPlatMaildirMessage::ParseHeaders(Block, HeadersOnly);
    // Compared with the message object's reading of the block itself rather than with Want, since
    // the block is a different input from the whole file.
    EXPECT_EQ(ByParse(HeadersOnly), ByMessageObject(Block));
    // The From line case keeps its body: the part under the message object is the same part.
    if (Want.Parsed && C.Mail.find("Hello there.") != std::string::npos) {
      // The multipart case does not get here because its text is "body", nor does a mail that
      // GMime does not parse. The blank line before the text belongs to the headers and must not
      // appear in B.Text.
      EXPECT_TRUE(B.HasText);
      EXPECT_EQ(B.Text, "Hello there.\n");
    }
  }
}
