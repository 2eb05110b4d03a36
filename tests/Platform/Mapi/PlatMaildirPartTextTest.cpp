#include <gmime/gmime.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/Mapi/PlatMaildirMessage.h"

namespace {

// The text of a part as GMime gives it: through its charset filter, up to the first NUL, made
// valid UTF-8. PartText takes UTF-8 and ASCII texts as decoded and must come out the same.
std::string GMimeText(GMimePart* Part) {
  std::string Text;
  if (char* T = g_mime_text_part_get_text(GMIME_TEXT_PART(Part))) {
    Text = T;
    g_free(T);
  }
  if (!g_utf8_validate(Text.data(), static_cast<gssize>(Text.size()), nullptr)) {
    gchar* Valid = g_utf8_make_valid(Text.data(), static_cast<gssize>(Text.size()));
    Text = Valid;
    g_free(Valid);
  }
  return Text;
}

// The body as it stands in the file for a transfer encoding ("" for none).
std::string Encoded(const std::string& Bytes, const std::string& Encoding) {
  if (Encoding != "base64") return Bytes;
  gchar* B64 = g_base64_encode(reinterpret_cast<const guchar*>(Bytes.data()), Bytes.size());
  const std::string All(B64);
  g_free(B64);
  std::string Out;
  for (size_t I = 0; I < All.size(); I += 76) Out += All.substr(I, 76) + "\n";
  return Out;
}

struct TCase {
  const char* Name;
  const char* ContentType;
  std::string Encoding;
  std::string Bytes;
};

std::string Repeat(const std::string& S, size_t N) {
  std::string Out;
  for (size_t I = 0; I < N; ++I) Out += S;
  return Out;
}

TEST(TPlatMaildirPartText, TextsTakenAsDecodedAreThoseGMimeGives) {
  TPlatMaildirMessage::InitializeGMime();
  // Four-byte characters at every offset around GMime's 4 kB stream blocks.
  const std::string Wide = Repeat("x", 4093) + Repeat("\xF0\x9F\x98\x80", 40) + "y";
  const std::vector<TCase> Cases = {
      {"utf-8, ASCII", "text/plain; charset=utf-8", "", "plain words\nand lines\n"},
      {"utf-8, accents, 8bit", "text/plain; charset=\"UTF-8\"", "8bit",
       "caf\xC3\xA9 \xE2\x82\xAC\n"},
      {"utf-8, long, base64", "text/plain; charset=utf-8", "base64", Wide},
      {"utf-8, byte order mark", "text/plain; charset=utf-8", "base64",
       "\xEF\xBB\xBFwith a mark\n"},
      {"utf-8, noncharacter", "text/plain; charset=utf-8", "base64",
       "a\xEF\xBF\xBF"
       "b\xEF\xBF\xBE\n"},
      {"utf-8, invalid byte", "text/plain; charset=utf-8", "base64", "bad \xFF byte\n"},
      {"utf-8, surrogate", "text/plain; charset=utf-8", "base64", "s \xED\xA0\x80 s\n"},
      {"utf-8, overlong", "text/plain; charset=utf-8", "base64", "o \xC0\xAF o\n"},
      {"utf-8, cut at the end", "text/plain; charset=utf-8", "base64", "cut \xE2\x82"},
      {"utf-8, NUL", "text/plain; charset=utf-8", "base64", std::string("before\0after\n", 13)},
      {"utf-8, quoted-printable", "text/html; charset=utf-8", "quoted-printable",
       "<p>caf=C3=A9 and a soft=\n break</p>\n"},
      {"utf-8, CR LF", "text/plain; charset=utf-8", "", "one\r\ntwo\r\n"},
      {"utf8 spelled without hyphen", "text/plain; charset=utf8", "base64", "caf\xC3\xA9\n"},
      {"us-ascii, ASCII", "text/plain; charset=us-ascii", "", "plain\n"},
      {"us-ascii, 8-bit bytes", "text/plain; charset=US-ASCII", "base64", "caf\xE9\n"},
      {"iso-8859-1, ASCII", "text/plain; charset=ISO-8859-1", "", "plain\n"},
      {"iso-8859-1, accents", "text/plain; charset=iso-8859-1", "base64", "caf\xE9 \xA4\n"},
      {"iso-8859-15, euro", "text/plain; charset=iso-8859-15", "base64", "\xA4 5\n"},
      {"windows-1252, quotes", "text/plain; charset=windows-1252", "base64",
       "\x93quoted\x94 \x80\n"},
      {"ASCII label, NUL", "text/plain; charset=us-ascii", "base64", std::string("a\0b\n", 4)},
      {"koi8-r", "text/plain; charset=koi8-r", "base64", "\xF0\xD2\xC9\xD7\xC5\xD4\n"},
      {"unknown charset", "text/plain; charset=x-nothing-known", "", "text\n"},
      {"no charset, 8-bit", "text/plain", "base64", "caf\xE9\n"},
      {"empty", "text/plain; charset=utf-8", "", ""},
  };
  for (const TCase& C : Cases) {
    std::string Mail =
        "From: a@example.org\nSubject: s\nMIME-Version: 1.0\nContent-Type: " +
        std::string(C.ContentType) + "\n" +
        (C.Encoding.empty() ? "" : "Content-Transfer-Encoding: " + C.Encoding + "\n") + "\n" +
        Encoded(C.Bytes, C.Encoding);
    GMimeStream* Stream = g_mime_stream_mem_new_with_buffer(Mail.data(), Mail.size());
    GMimeParser* Parser = g_mime_parser_new_with_stream(Stream);
    GMimeMessage* Msg = g_mime_parser_construct_message(Parser, nullptr);
    g_object_unref(Parser);
    g_object_unref(Stream);
    ASSERT_NE(Msg, nullptr) << C.Name;
    GMimeObject* Root = g_mime_message_get_mime_part(Msg);
    ASSERT_TRUE(Root && GMIME_IS_TEXT_PART(Root)) << C.Name;
    const std::string Expected = GMimeText(GMIME_PART(Root));
    EXPECT_EQ(TPlatMaildirMessage::PartText(GMIME_PART(Root)), Expected) << C.Name;
    // Reading twice gives the same: the part's content is read from its start each time.
    EXPECT_EQ(TPlatMaildirMessage::PartText(GMIME_PART(Root)), Expected) << C.Name;
    g_object_unref(Msg);
  }
}

TEST(TPlatMaildirPartText, ATextEndsAtItsFirstNulAndIsUtf8WhateverItsLabel) {
  TPlatMaildirMessage::InitializeGMime();
  struct TExpect {
    const char* ContentType;
    std::string Bytes;
    std::string Text;
  };
  const std::vector<TExpect> Cases = {
      {"text/plain; charset=utf-8", std::string("before\0after", 12), "before"},
      {"text/plain; charset=us-ascii", std::string("a\0b", 3), "a"},
      {"text/plain; charset=utf-8", "caf\xC3\xA9", "caf\xC3\xA9"},
      {"text/plain; charset=iso-8859-1", "caf\xE9", "caf\xC3\xA9"},
      {"text/plain", "caf\xE9", "caf\xEF\xBF\xBD"},
  };
  for (const TExpect& C : Cases) {
    std::string Mail = "From: a@example.org\nContent-Type: " + std::string(C.ContentType) +
                       "\nContent-Transfer-Encoding: base64\n\n" + Encoded(C.Bytes, "base64");
    GMimeStream* Stream = g_mime_stream_mem_new_with_buffer(Mail.data(), Mail.size());
    GMimeParser* Parser = g_mime_parser_new_with_stream(Stream);
    GMimeMessage* Msg = g_mime_parser_construct_message(Parser, nullptr);
    g_object_unref(Parser);
    g_object_unref(Stream);
    ASSERT_NE(Msg, nullptr);
    EXPECT_EQ(TPlatMaildirMessage::PartText(GMIME_PART(g_mime_message_get_mime_part(Msg))), C.Text)
        << C.ContentType;
    g_object_unref(Msg);
  }
}

}  // namespace
