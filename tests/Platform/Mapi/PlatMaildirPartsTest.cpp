/*
 * Checks how a MIME message is divided into body and attachments, and what name a part gets when
 * it has none. Mail builds the raw message, Parse writes it to a temporary file and runs ParseBody
 * on it, and the tests examine the TPlatMaildirBody that comes back. The naming test also passes
 * the resulting attachments through AttachmentName.
 */
#include <gtest/gtest.h>
#include <glib.h>

#include <fstream>
#include <string>
#include <vector>

#include "Platform/Mapi/PlatMaildirMessage.h"
#include "tests/Support/KfTestEnv.h"

namespace {

TPlatMaildirBody Parse(const std::string& Text) {
  static int N = 0;
  // The counter gives successive calls different names (m1, m2), so no message is written over an
  // earlier one.
  std::filesystem::path P = KfTestEnv::MakeTempDir("parts") / ("m" + std::to_string(++N));
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before ParseBody reads it.
  std::ofstream(P, std::ios::binary) << Text;
  TPlatMaildirBody Body;
  std::string Error;
  // ASSERT_TRUE needs a function returning void, so a failed parse is recorded here and Body is
  // still returned; the tests assert the attachment count before indexing.
  EXPECT_TRUE(TPlatMaildirMessage::ParseBody(P.string(), Body, Error)) << Error;
  return Body;
}

std::string Mail(const std::string& ContentType, const std::string& Body) {
  return "From: a@example.org\nSubject: s\nContent-Type: " + ContentType + "\n\n" + Body;
}

TEST(TPlatMaildirParts, PartsKeepTheirHeadersAndHowTheyAreAttached) {
  TPlatMaildirBody B = Parse(Mail("multipart/related; boundary=\"b\"",
                                  "--b\nContent-Type: text/html\n\n<img src=\"cid:a@x\">\n"
                                  "--b\nContent-Type: image/png\nContent-ID: <a@x>\n\nPNG\n"
                                  "--b\nContent-Type: image/gif\nContent-Location: pics/b.gif\n"
                                  "Content-Base: http://example.org/\n\nGIF\n"
                                  "--b\nContent-Type: image/jpeg\nContent-ID: <c@x>\n"
                                  "Content-Disposition: ATTACHMENT; filename=c.jpg\n\nJPG\n"
                                  "--b\nContent-Type: message/external-body; access-type=local-file; "
                                  "name=\"/etc/passwd\"\n\nContent-Type: text/plain\n\n"
                                  "--b--\n"));
  ASSERT_TRUE(B.HasHtml);
  // Five parts give four attachments: the HTML part became the body, so index 0 is the PNG.
  ASSERT_EQ(B.Attachments.size(), 4u);
  EXPECT_EQ(B.Attachments[0].ContentId, "a@x");
  EXPECT_TRUE(B.Attachments[0].IsInline);
  // The newline before a delimiter line belongs to the delimiter, so the data is three bytes, not
  // four.
  EXPECT_EQ(B.Attachments[0].Data, "PNG");
  EXPECT_EQ(B.Attachments[1].ContentLocation, "pics/b.gif");
  EXPECT_EQ(B.Attachments[1].ContentBase, "http://example.org/");
  EXPECT_TRUE(B.Attachments[1].IsInline) << "a location is enough";
  EXPECT_EQ(B.Attachments[2].Disposition, "attachment");
  // It has a Content-ID like the PNG, but its explicit disposition of attachment decides.
  EXPECT_FALSE(B.Attachments[2].IsInline);
  const TPlatMaildirAttachment& Ref = B.Attachments[3];
  EXPECT_EQ(Ref.Method, pamByReference);
  EXPECT_EQ(Ref.PathName, "/etc/passwd");
  EXPECT_EQ(Ref.FileName, "passwd");
  EXPECT_EQ(Ref.Data.find("root:"), std::string::npos) << "the named file is never read";
}

TEST(TPlatMaildirParts, SignedMessagesShowWhatTheySignAndEncryptedOnesNothing) {
  TPlatMaildirBody S = Parse(Mail("multipart/signed; protocol=\"application/pkcs7-signature\"; boundary=\"s\"",
                                  "--s\nContent-Type: text/plain\n\nsigned words\n"
                                  "--s\nContent-Type: application/pkcs7-signature; name=smime.p7s\n\nSIG\n--s--\n"));
  EXPECT_TRUE(S.HasText);
  EXPECT_EQ(S.Text, "signed words");
  ASSERT_EQ(S.Attachments.size(), 1u);
  EXPECT_TRUE(S.Attachments[0].IsHidden);
  EXPECT_FALSE(S.IsEncrypted);

  TPlatMaildirBody E = Parse(Mail("application/pkcs7-mime; smime-type=enveloped-data", "CIPHER\n"));
  EXPECT_TRUE(E.IsEncrypted);
  EXPECT_FALSE(E.HasText);
  EXPECT_TRUE(E.Attachments.empty());
  // Signed data in one opaque part: not encrypted; the part stays an attachment.
  TPlatMaildirBody O = Parse(Mail("application/pkcs7-mime; smime-type=signed-data; name=smime.p7m", "DATA\n"));
  EXPECT_FALSE(O.IsEncrypted);
  EXPECT_EQ(O.Attachments.size(), 1u);
}

TEST(TPlatMaildirParts, HostilePartsAreBoundedAndTextStaysUtf8) {
  std::string Deep;
  const int Depth = 3000;
  for (int I = 0; I < Depth; ++I)
    Deep += "--b" + std::to_string(I) + "\nContent-Type: multipart/mixed; boundary=\"b" + std::to_string(I + 1) + "\"\n\n";
  Deep += "--b" + std::to_string(Depth) + "\nContent-Type: text/plain\n\nbottom\n";
  TPlatMaildirBody D = Parse(Mail("multipart/mixed; boundary=\"b0\"", Deep));
  EXPECT_TRUE(D.TooDeep);
  EXPECT_FALSE(D.HasText);

  TPlatMaildirBody C = Parse(Mail("text/plain; charset=x-unheard-of", "bytes \xFF\xFE end\n"));
  ASSERT_TRUE(C.HasText);
  // 0xFF and 0xFE can't occur in UTF-8, so passing the raw bytes through would fail here; the
  // search for "end" shows the text after them survives.
  EXPECT_TRUE(g_utf8_validate(C.Text.data(), static_cast<gssize>(C.Text.size()), nullptr));
  EXPECT_NE(C.Text.find("end"), std::string::npos);
}

// Every part has a name to list, save and catalogue: its own, else its place among the
// message's parts (bodies counted, in MIME order) and an extension for its type.
TEST(TPlatMaildirParts, APartWithoutANameIsNamedByItsPlaceAndType) {
  struct Case {
    std::string ContentType, Content;
    std::vector<std::string> Names;
    const char* Why;
  };
  // Names lists the attachments, while the numbers also count bodies and named parts. In the first
  // case the body is 1 and report.pdf is 2, so the footer is Part 3.txt. In the second the
  // alternative's two forms take 1 and 2, its container takes no number, and the next page is Part
  // 3.html.
  const Case Cases[] = {
      {"multipart/mixed; boundary=\"m\"",
       "--m\nContent-Type: text/plain\n\nthe body\n"
       "--m\nContent-Type: application/pdf; name=report.pdf\nContent-Disposition: attachment; filename=report.pdf\n\nPDF\n"
       "--m\nContent-Type: text/plain; charset=us-ascii\n\nThe list's footer.\n"
       "--m\nContent-Type: image/png\n\nPNG\n"
       "--m\nContent-Type: application/x-never-heard-of\n\nDATA\n"
       "--m\nContent-Type: IMAGE/JPEG\n\nJPG\n--m--\n",
       {"report.pdf", "Part 3.txt", "Part 4.png", "Part 5.bin", "Part 6.jpg"},
       "a footer after a named attachment, and unnamed parts of known and unknown types"},
      {"multipart/mixed; boundary=\"m\"",
       "--m\nContent-Type: multipart/alternative; boundary=\"a\"\n\n"
       "--a\nContent-Type: text/plain\n\ntext\n--a\nContent-Type: text/html\n\n<p>html</p>\n--a--\n"
       "--m\nContent-Type: text/html\n\n<p>another page</p>\n"
       "--m\nContent-Type: text/x-unusual\n\nwords\n--m--\n",
       {"Part 3.html", "Part 4.txt"}, "both forms of the body count; any text is readable as text"},
      {"multipart/mixed; boundary=\"m\"",
       "--m\nContent-Type: text/plain\n\nforwarded twice\n"
       "--m\nContent-Type: message/rfc822\n\nFrom: b@example.org\nSubject: Minutes\n\nminutes\n"
       "--m\nContent-Type: message/rfc822\n\nFrom: c@example.org\n\nno subject\n--m--\n",
       {"Minutes", "Part 3.eml"}, "an attached message is named by its subject, else by its place"},
      {"application/octet-stream", "DATA\n", {"Part 1.bin"}, "a message that is one unnamed part"},
  };
  for (const Case& C : Cases) {
    TPlatMaildirBody B = Parse(Mail(C.ContentType, C.Content));
    std::vector<std::string> Names;
    for (const TPlatMaildirAttachment& A : B.Attachments) Names.push_back(TPlatMaildirMessage::AttachmentName(A));
    EXPECT_EQ(Names, C.Names) << C.Why;
  }
}

}  // namespace
