/*
 * Checks the text and the bytes that TPlatMaildirMessage takes from a mail part against GMime's
 * own decoding, or against texts written out by hand. Each test first calls InitializeGMime, then
 * builds a small mail as a string for each case, parses it with GMime and hands the resulting part
 * to PartText or PartData. Encoded puts a body into its transfer form, and GMimeData supplies the
 * reference bytes for the attachment bodies. The part under test belongs to the parsed message, so
 * every comparison comes before that message is released.
 */
#include <fcntl.h>
#include <gmime/gmime.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Platform/Mapi/PlatMaildirMessage.h"

namespace {

// The body as it stands in the file for a transfer encoding ("" for none).
std::string Encoded(const std::string& Bytes, const std::string& Encoding) {
  // Only base64 is produced here. For the other encodings the caller must pass bytes already in
  // their transfer form, as the quoted-printable case does with its =C3=A9.
  if (Encoding != "base64") return Bytes;
  // The length is passed apart from the pointer, so NUL bytes are encoded like the rest. The
  // result is allocated by GLib and must go back through g_free once it is copied.
  gchar* B64 = g_base64_encode(reinterpret_cast<const guchar*>(Bytes.data()), Bytes.size());
  const std::string All(B64);
  g_free(B64);
  std::string Out;
  // Lines carry 76 characters, which is 19 whole quartets or 57 bytes, and each line, the last
  // included, ends in a line feed. Empty input runs no round and gives an empty body.
  for (size_t I = 0; I < All.size(); I += 76) Out += All.substr(I, 76) + "\n";
  return Out;
}

// Bytes holds the decoded content for base64 cases and the content as it stands in the file for
// the others. It is a std::string so that a case can carry a NUL, which needs the constructor with
// an explicit length.
struct TCase {
  const char* Name;
  const char* ContentType;
  std::string Encoding;
  std::string Bytes;
};

std::string RepeatText(const std::string& S, size_t N) {
  std::string Out;
  for (size_t I = 0; I < N; ++I) Out += S;
  return Out;
}

// PartText must agree with PartTextThroughGMime for well-formed, malformed and unlabelled text
// alike. No expected text is written down here, so a case only proves that the two ways agree.
TEST(TPlatMaildirPartText, TextsTakenAsDecodedAreThoseGMimeGives) {
  TPlatMaildirMessage::InitializeGMime();
  // Four-byte characters at every offset around GMime's 4 kB stream blocks.
  const std::string Wide = RepeatText("x", 4093) + RepeatText("\xF0\x9F\x98\x80", 40) + "y";
  // In Wide the first four-byte character fills bytes 4093 to 4096 and so crosses the 4096
  // boundary; the whole is 4093 + 160 + 1 = 4254 bytes. The noncharacter literal is split before
  // its b because b is a hex digit and would otherwise be read as part of the \xBF escape.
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
    // With no encoding the Content-Transfer-Encoding line is left out altogether instead of being
    // written empty. The lone line feed after it is the blank line that ends the headers.
    std::string Mail =
        "From: a@example.org\nSubject: s\nMIME-Version: 1.0\nContent-Type: " +
        std::string(C.ContentType) + "\n" +
        (C.Encoding.empty() ? "" : "Content-Transfer-Encoding: " + C.Encoding + "\n") + "\n" +
        Encoded(C.Bytes, C.Encoding);
    GMimeStream* Stream = g_mime_stream_mem_new_with_buffer(Mail.data(), Mail.size());
    GMimeParser* Parser = g_mime_parser_new_with_stream(Stream);
    GMimeMessage* Msg = g_mime_parser_construct_message(Parser, nullptr);
    // Parser and stream can be released here, before the content is read, because the message
    // holds its own reference to what it still needs.
    g_object_unref(Parser);
    g_object_unref(Stream);
    ASSERT_NE(Msg, nullptr) << C.Name;
    // Root is borrowed from the message: it gets no unref of its own and is gone after the unref
    // of Msg.
    GMimeObject* Root = g_mime_message_get_mime_part(Msg);
    ASSERT_TRUE(Root && GMIME_IS_TEXT_PART(Root)) << C.Name;
    // The reference is read from the same part first, so the comparisons below also need
    // PartTextThroughGMime to leave the content readable again.
    const std::string Expected = TPlatMaildirMessage::PartTextThroughGMime(GMIME_PART(Root));
    EXPECT_EQ(TPlatMaildirMessage::PartText(GMIME_PART(Root)), Expected) << C.Name;
    // Reading twice gives the same: the part's content is read from its start each time.
    EXPECT_EQ(TPlatMaildirMessage::PartText(GMIME_PART(Root)), Expected) << C.Name;
    g_object_unref(Msg);
  }
}

// The expected texts are literal UTF-8 here, so an error shared by PartText and GMime would still
// show.
TEST(TPlatMaildirPartText, ATextEndsAtItsFirstNulAndIsUtf8WhateverItsLabel) {
  TPlatMaildirMessage::InitializeGMime();
  struct TExpect {
    const char* ContentType;
    std::string Bytes;
    std::string Text;
  };
  // Worked cases: in latin1, 0x8A becomes U+0160 (C5 A0), and the 0x8E after the NUL never
  // appears. With no charset named, 0xE9 becomes the replacement character U+FFFD (EF BF BD),
  // while the same byte labelled US-ASCII becomes C3 A9.
  const std::vector<TExpect> Cases = {
      {"text/plain; charset=utf-8", std::string("before\0after", 12), "before"},
      {"text/plain; charset=us-ascii", std::string("a\0b", 3), "a"},
      {"text/plain; charset=utf-8", "caf\xC3\xA9", "caf\xC3\xA9"},
      {"text/plain; charset=iso-8859-1", "caf\xE9", "caf\xC3\xA9"},
      // The windows-1252 family is read as windows-1252, not by GMime (whose US-ASCII drops
      // every 8-bit byte, and whose ISO-8859-1 gives control codes for 0x80-0x9F).
      {"text/plain; charset=US-ASCII", "caf\xE9\n", "caf\xC3\xA9\n"},
      {"text/plain; charset=iso-8859-1", "\x93Ko\x9A" "ice\x94 \x80",
       "\xE2\x80\x9CKo\xC5\xA1ice\xE2\x80\x9D \xE2\x82\xAC"},
      {"text/plain; charset=latin1", std::string("\x8A\0\x8E", 3), "\xC5\xA0"},
      {"text/plain", "caf\xE9", "caf\xEF\xBF\xBD"},
  };
  for (const TExpect& C : Cases) {
    // Every body goes out as base64, so NULs and 8-bit bytes are plain ASCII while the mail is
    // parsed and turn up only when the content is decoded.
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

namespace {

// The decoded content as GMime writes it through its decoding filter.
std::string GMimeData(GMimePart* Part) {
  GMimeDataWrapper* W = g_mime_part_get_content(Part);
  // A part without content counts as empty.
  if (!W) return {};
  GMimeStream* Out = g_mime_stream_mem_new();
  g_mime_data_wrapper_write_to_stream(W, Out);
  // The byte array belongs to Out, so its bytes are copied into Data before Out is released.
  GByteArray* Bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(Out));
  std::string Data(reinterpret_cast<const char*>(Bytes->data), Bytes->len);
  g_object_unref(Out);
  return Data;
}

// Parts' contents read at once and decoded in one step are those GMime's filter gives, for every
// transfer encoding, whether the message was read from memory or from its file.
TEST(TPlatMaildirPartText, ContentsDecodedAtOnceAreThoseGMimeGives) {
  TPlatMaildirMessage::InitializeGMime();
  std::string Binary;
  // A fixed formula gives the same bytes on every run: I = 1 gives 7919 >> 3 = 989, whose low byte
  // is 0xDD. The largest product is about 554 million, which fits an int.
  for (int I = 0; I < 70000; ++I) Binary.push_back(static_cast<char>((I * 7919) >> 3));
  // 70000 bytes leave a remainder of 1 when divided by 3, so this body ends in two padding
  // characters. Each of its lines takes 77 bytes with the line feed.
  const std::string Base64 = Encoded(Binary, "base64");
  // InFile is always the body in its transfer form and is written to the mail unchanged, unlike
  // TCase::Bytes.
  struct TBody {
    const char* Name;
    std::string Encoding;
    std::string InFile;
  };
  // The cuts at 400, 760 and 999 each fall inside a quartet, after its third character: 400 is
  // five lines of 77 and 15 more, and 15 leaves 3 when divided by 4. What is put in there
  // therefore meets a decoder that holds an unfinished group.
  const std::vector<TBody> Bodies = {
      {"base64, 70 kB of bytes", "base64", Base64},
      {"base64, lines of odd length", "base64", "QUJD\nREVGR0\nhJSktMTU5P\nUA==\n"},
      {"base64, no padding, junk between", "base64", "QU*JD RE\tVG !R0hJ\n"},
      {"base64, text after the padding", "base64", "QUI=\nQ0Q=\nrest\n"},
      {"base64, CR LF", "base64", "QUJDREVG\r\nR0hJSktM\r\n"},
      {"base64, padding in the middle", "base64",
       Base64.substr(0, 400) + "QQ==\n" + Base64.substr(400)},
      {"base64, junk in the middle", "base64", Base64.substr(0, 999) + "*.\t" + Base64.substr(999)},
      {"base64, text after the padding of a long body", "base64",
       Encoded(Binary.substr(0, 1000), "base64") + "QQ==\nQUI=\nrest\n"},
      {"base64, the last quartets across lines", "base64",
       Base64.substr(0, 760) + "QU\nJD\nRA\n=\n=\n"},
      {"quoted-printable, soft breaks and escapes", "quoted-printable",
       "caf=C3=A9 a long line that goes on=\n and on=\r\n=3D=3d =ZZ =\n"},
      {"quoted-printable, ends on =", "quoted-printable", "last=\n="},
      {"uuencode", "x-uuencode", "begin 644 f.txt\n#86)C\n`\nend\n"},
      {"7bit", "7bit", "plain\r\nlines\n"},
      {"8bit", "8bit", "caf\xE9\n"},
      {"binary", "binary", std::string("a\0b\xFF\n", 5)},
      {"no encoding named", "", "as it is\n"},
      {"empty", "base64", ""},
  };
  const std::filesystem::path Dir = std::filesystem::temp_directory_path() / "kf-parttext";
  std::filesystem::create_directories(Dir);
  int N = 0;
  for (const TBody& B : Bodies) {
    // The line feed before the closing boundary belongs to the boundary, so the part's content is
    // exactly InFile. The part also ends before its stream does, so a read that ran past its end
    // would pick up the boundary line.
    const std::string Mail =
        "From: a@example.org\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"b\"\n\n"
        "--b\nContent-Type: application/octet-stream; name=f\n" +
        (B.Encoding.empty() ? "" : "Content-Transfer-Encoding: " + B.Encoding + "\n") + "\n" +
        B.InFile + "\n--b--\n";
    // Each body gets a file of its own. The temporary ofstream is destroyed at the end of its
    // statement, so the mail is flushed and closed before it is opened for reading; binary mode
    // keeps CR LF and other bytes as they are.
    const std::filesystem::path File = Dir / ("m" + std::to_string(++N));
    { std::ofstream(File, std::ios::binary) << Mail; }
    for (bool bFromFile : {false, true}) {
      GMimeStream* Stream = nullptr;
      if (bFromFile)
        Stream = g_mime_stream_fs_open(File.c_str(), O_RDONLY, 0, nullptr);
      else
        Stream = g_mime_stream_mem_new_with_buffer(Mail.data(), Mail.size());
      ASSERT_NE(Stream, nullptr);
      GMimeParser* Parser = g_mime_parser_new_with_stream(Stream);
      GMimeMessage* Msg = g_mime_parser_construct_message(Parser, nullptr);
      g_object_unref(Parser);
      ASSERT_NE(Msg, nullptr) << B.Name;
      GMimeObject* Root = g_mime_message_get_mime_part(Msg);
      ASSERT_TRUE(Root && GMIME_IS_MULTIPART(Root)) << B.Name;
      // The part is borrowed from the multipart, as Root is from the message, so only Msg is
      // released.
      GMimeObject* Part = g_mime_multipart_get_part(GMIME_MULTIPART(Root), 0);
      ASSERT_TRUE(GMIME_IS_PART(Part)) << B.Name;
      const std::string Expected = GMimeData(GMIME_PART(Part));
      EXPECT_EQ(TPlatMaildirMessage::PartData(GMIME_PART(Part)), Expected)
          << B.Name << ", file " << bFromFile;
      // This third read comes after PartData and fails if PartData has changed what GMime reads
      // from the part.
      EXPECT_EQ(GMimeData(GMIME_PART(Part)), Expected)
          << B.Name << ": the content is left at its start";
      g_object_unref(Msg);
      g_object_unref(Stream);
    }
  }
  std::filesystem::remove_all(Dir);
}

// Base64 is decoded four bytes at a time up to the last eight bytes GMime counts, or up to any
// byte other than the alphabet and line breaks, and GMime's step decodes the rest: whatever byte
// stands wherever in the content, and however the content is padded, the bytes are those of
// one GMime step over the whole content.
TEST(TPlatMaildirPartText, Base64DecodedAsOneGMimeStepWhateverByteStandsWhere) {
  TPlatMaildirMessage::InitializeGMime();
  // 300, 301 and 302 bytes leave remainders 0, 1 and 2 on division by 3, which gives no padding,
  // two padding characters and one. Size 2 encodes to five bytes with its line feed, a content
  // shorter than the eight-byte tail.
  for (size_t Size : {size_t{300}, size_t{301}, size_t{302}, size_t{2}}) {
    std::string Binary;
    for (size_t I = 0; I < Size; ++I) Binary.push_back(static_cast<char>((I * 131) >> 2));
    const std::string Base = Encoded(Binary, "base64");
    const size_t L = Base.size();
    std::vector<size_t> Places;
    for (size_t At : {0, 1, 37})
      if (At <= L) Places.push_back(At);
    // Places counted from the end lie on both sides of the last eight bytes, and 0 appends after
    // the final line feed. The bounds keep insert within the string: the long contents get 13
    // places and the five-byte one 8, some of them twice, so the test parses 256 * (3 * 13 + 8) =
    // 12032 mails.
    for (size_t Back : {12, 9, 8, 6, 5, 4, 3, 2, 1, 0})
      if (Back <= L) Places.push_back(L - Back);
    for (int Byte = 0; Byte < 256; ++Byte) {
      for (size_t At : Places) {
        std::string Content = Base;
        // The byte is added, not swapped in. A letter of the alphabet thus shifts the grouping of
        // all that follows it, while a line feed leaves the decoded bytes as they were.
        Content.insert(At, 1, static_cast<char>(Byte));
        const std::string Mail =
            "From: a@example.org\nMIME-Version: 1.0\nContent-Type: application/octet-stream\n"
            "Content-Transfer-Encoding: base64\n\n" +
            Content;
        GMimeStream* Stream = g_mime_stream_mem_new_with_buffer(Mail.data(), Mail.size());
        GMimeParser* Parser = g_mime_parser_new_with_stream(Stream);
        GMimeMessage* Msg = g_mime_parser_construct_message(Parser, nullptr);
        g_object_unref(Parser);
        ASSERT_NE(Msg, nullptr);
        GMimeObject* Part = g_mime_message_get_mime_part(Msg);
        ASSERT_TRUE(Part && GMIME_IS_PART(Part));
        // The content as the part holds it, decoded by one step of GMime's decoder.
        GMimeStream* Raw =
            g_mime_data_wrapper_get_stream(g_mime_part_get_content(GMIME_PART(Part)));
        GMimeStream* Copy = g_mime_stream_mem_new();
        // The stream is borrowed from the part and shared with PartData. The first reset makes the
        // copy start at the beginning; the second undoes the move to the end that copying causes.
        g_mime_stream_reset(Raw);
        g_mime_stream_write_to_stream(Raw, Copy);
        g_mime_stream_reset(Raw);
        GByteArray* Bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(Copy));
        // The decoder carries state from one step to the next, so each content gets a freshly
        // initialised one.
        GMimeEncoding Decoder;
        g_mime_encoding_init_decode(&Decoder, GMIME_CONTENT_ENCODING_BASE64);
        // outlen gives an upper bound for the buffer, and the step returns the number of bytes it
        // really wrote, to which the string is then cut.
        std::string Expected(g_mime_encoding_outlen(&Decoder, Bytes->len), '\0');
        Expected.resize(g_mime_encoding_step(&Decoder, reinterpret_cast<const char*>(Bytes->data),
                                             Bytes->len, Expected.data()));
        // Bytes is owned by Copy, so this must come after the decoding step.
        g_object_unref(Copy);
        EXPECT_EQ(TPlatMaildirMessage::PartData(GMIME_PART(Part)), Expected)
            << "size " << Size << ", byte " << Byte << " at " << At;
        g_object_unref(Msg);
        g_object_unref(Stream);
      }
    }
  }
}

}  // namespace
