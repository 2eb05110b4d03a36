/*
 * Checks how a parsed mail is split into a text body, an HTML body and a list of attachments. One
 * table of cases builds MIME trees by nesting small string helpers. Each tree is written to a file
 * of its own and parsed from there, because the parser takes a path and not a buffer. The result
 * is then flattened to strings and compared with the expected ones, so a failure shows both sides
 * in readable form.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "Platform/Mapi/PlatMaildirMessage.h"
#include "tests/Support/KfTestEnv.h"

namespace {

// Writes a mail with the given Content-Type value and content to a new file and parses it. The
// counter outlives the calls, so the files are m1, m2 and so on, and no case reads the mail of
// another.
TPlatMaildirBody ParseMail(const std::string& ContentType, const std::string& Content) {
  static int N = 0;
  std::filesystem::path P = KfTestEnv::MakeTempDir("bodypath") / ("m" + std::to_string(++N));
  // The stream is a temporary that closes at the end of this statement, so the mail is fully
  // written when the parser opens it. A named stream would still be open then and could hold
  // unwritten bytes.
  std::ofstream(P, std::ios::binary) << "From: a@example.org\nSubject: s\nMIME-Version: 1.0\nContent-Type: "
                                     << ContentType << "\n\n"
                                     << Content;
  TPlatMaildirBody Body;
  std::string Error;
  // EXPECT and not ASSERT, which needs a function returning void. After a failure the caller still
  // gets Body and compares it.
  EXPECT_TRUE(TPlatMaildirMessage::ParseBody(P.string(), Body, Error)) << Error;
  return Body;
}

// One part of a multipart body: its headers (without the boundary line) and its text.
std::string Part(const std::string& Headers, const std::string& Text) { return Headers + "\n\n" + Text + "\n"; }

// Parts have to end in a newline, because a boundary must start a line: Multipart("m", {"X\n"})
// gives "--m\nX\n--m--\n". The result ends in a newline too, so it can itself be the content of a
// part in an outer multipart.
std::string Multipart(const std::string& Boundary, std::initializer_list<std::string> Parts) {
  std::string Out;
  for (const std::string& P : Parts) Out += "--" + Boundary + "\n" + P;
  return Out + "--" + Boundary + "--\n";
}

// "type/sub:name" of every attachment, in order, joined by "|".
std::string AttachmentList(const TPlatMaildirBody& B) {
  std::string Out;
  for (const TPlatMaildirAttachment& A : B.Attachments) {
    if (!Out.empty()) Out += "|";
    // The colon is written even when there is no file name, so an unnamed HTML part reads
    // "text/html:".
    Out += A.MimeType + ":" + A.FileName;
  }
  return Out;
}

// Only the root's body path gives bodies: the first part of a multipart, and every part of a
// multipart/alternative or multipart/related on the path. Any other text part, and a text part
// with a file name or marked as an attachment, is an attachment and is kept.
TEST(TPlatMaildirBodyPath, BodiesComeOnlyFromTheBodyPath) {
  // The newline that Part puts after the text belongs to the boundary line that follows, so
  // "words" is expected without it. The plain root case at the end of the table has no boundary
  // and keeps its newline.
  const std::string Plain = Part("Content-Type: text/plain", "words");
  const std::string Html = Part("Content-Type: text/html", "<p>page</p>");
  struct Case {
    std::string ContentType, Content;
    const char* Text;  // nullptr: no text body
    const char* Html;  // nullptr: no HTML body
    const char* Attachments;
    const char* Why;
  };
  // In the third case the path goes from the root to its first part, the nested mixed, and on to
  // that one's first part, the text. The HTML and the PDF lie off the path and are listed as
  // attachments in the order they are met.
  const Case Cases[] = {
      {"multipart/mixed; boundary=m", Multipart("m", {Plain, Html}), "words", nullptr, "text/html:",
       "an HTML part after the text of a mixed message is an attached file"},
      {"multipart/mixed; boundary=m",
       Multipart("m", {Plain, "Content-Type: multipart/alternative; boundary=a\n\n" +
                                  Multipart("a", {Part("Content-Type: text/plain", "fwd"),
                                                  Part("Content-Type: text/html", "<p>fwd</p>")})}),
       "words", nullptr, "text/plain:|text/html:", "an alternative after the body is not the body"},
      {"multipart/mixed; boundary=m",
       Multipart("m", {"Content-Type: multipart/mixed; boundary=n\n\n" + Multipart("n", {Plain, Html}),
                       Part("Content-Type: application/pdf; name=a.pdf", "PDF")}),
       "words", nullptr, "text/html:|application/pdf:a.pdf", "a nested mixed gives only its first part"},
      {"multipart/mixed; boundary=m",
       Multipart("m", {Html, Part("Content-Type: text/plain; name=notes.txt", "notes")}), nullptr,
       "<p>page</p>", "text/plain:notes.txt", "a text file after an HTML body does not become the text body"},
      {"multipart/mixed; boundary=m",
       Multipart("m", {Part("Content-Type: image/png; name=p.png", "PNG"), Plain}), nullptr, nullptr,
       "image/png:p.png|text/plain:", "text after a picture that comes first is attached"},
      {"multipart/alternative; boundary=a",
       Multipart("a", {Plain, "Content-Type: multipart/related; boundary=r\n\n" +
                                  Multipart("r", {Html, Part("Content-Type: image/png\nContent-ID: <i@x>", "PNG")})}),
       "words", "<p>page</p>", "image/png:", "alternative and related forms are all on the path"},
      {"multipart/signed; protocol=\"application/pkcs7-signature\"; boundary=s",
       Multipart("s", {"Content-Type: multipart/alternative; boundary=a\n\n" + Multipart("a", {Plain, Html}),
                       Part("Content-Type: application/pkcs7-signature; name=smime.p7s", "SIG")}),
       "words", "<p>page</p>", "application/pkcs7-signature:smime.p7s", "a signed message shows what it signs"},
      {"multipart/alternative; boundary=a",
       Multipart("a", {Part("Content-Type: text/plain\nContent-Disposition: attachment", "file"), Html}), nullptr,
       "<p>page</p>", "text/plain:", "a text part marked as an attachment is one, even on the path"},
      {"multipart/alternative; boundary=a",
       Multipart("a", {Part("Content-Type: text/plain\nContent-Disposition: inline; filename=read.txt", "file"), Html}),
       nullptr, "<p>page</p>", "text/plain:read.txt", "a named text part is a file, even inline on the path"},
      {"text/html; name=page.html", "<p>page</p>\n", nullptr, nullptr, "text/html:page.html",
       "a named root part is a file too"},
      {"text/plain", "words\n", "words\n", nullptr, "", "a plain root part is the body"},
  };
  for (const Case& C : Cases) {
    TPlatMaildirBody B = ParseMail(C.ContentType, C.Content);
    // The marker keeps a missing body apart from one that is present but empty, and stands in for
    // a null expectation, which could not be compared as a string.
    EXPECT_EQ(B.HasText ? B.Text : "(none)", C.Text ? C.Text : "(none)") << C.Why;
    EXPECT_EQ(B.HasHtml ? B.Html : "(none)", C.Html ? C.Html : "(none)") << C.Why;
    EXPECT_EQ(AttachmentList(B), C.Attachments) << C.Why;
  }
}

}  // namespace
