#include <gtest/gtest.h>
#include <glib.h>

#include <fstream>

#include "Platform/Mapi/PlatMaildirMessage.h"
#include "tests/Support/KfTestEnv.h"

namespace {

TPlatMaildirBody Parse(const std::string& Text) {
  static int N = 0;
  std::filesystem::path P = KfTestEnv::MakeTempDir("parts") / ("m" + std::to_string(++N));
  std::ofstream(P, std::ios::binary) << Text;
  TPlatMaildirBody Body;
  std::string Error;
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
  ASSERT_EQ(B.Attachments.size(), 4u);
  EXPECT_EQ(B.Attachments[0].ContentId, "a@x");
  EXPECT_TRUE(B.Attachments[0].IsInline);
  EXPECT_EQ(B.Attachments[0].Data, "PNG");
  EXPECT_EQ(B.Attachments[1].ContentLocation, "pics/b.gif");
  EXPECT_EQ(B.Attachments[1].ContentBase, "http://example.org/");
  EXPECT_TRUE(B.Attachments[1].IsInline) << "a location is enough";
  EXPECT_EQ(B.Attachments[2].Disposition, "attachment");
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
  EXPECT_TRUE(g_utf8_validate(C.Text.data(), static_cast<gssize>(C.Text.size()), nullptr));
  EXPECT_NE(C.Text.find("end"), std::string::npos);
}

}  // namespace
