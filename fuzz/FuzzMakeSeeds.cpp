// Writes the seed folders of the fuzz targets: FuzzMakeSeeds CORPORA OUT makes OUT/html,
// OUT/rtf and OUT/compressed from the HTML and text bodies of the mail corpora (the RTF seeds
// carry them as encapsulated HTML, as stores keep HTML mail) and a few hand-made RTF bodies,
// OUT/mail from the corpora's message files (those within the fuzzers' input length) and
// a few hand-made hostile ones, and OUT/ror, OUT/import and OUT/names from hand-made inputs
// of the record bridge, the correspondents import and Maildir++ folder names, among them the
// inputs of faults found before.
#include <fcntl.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gmime/gmime.h>

#include "fuzz/FuzzRorFormat.h"
#include "tests/Mdo/MdoRtfTestEncoder.h"

namespace fs = std::filesystem;

namespace {

struct TrBodies {
  std::vector<std::string> Html, Text, Rtf;
};

// The decoded contents of the text parts of a message file, read with GMime.
TrBodies ReadBodies(const fs::path& File) {
  TrBodies Bodies;
  GMimeStream* Stream = g_mime_stream_fs_open(File.c_str(), O_RDONLY, 0, nullptr);
  if (!Stream) return Bodies;
  GMimeParser* Parser = g_mime_parser_new_with_stream(Stream);
  GMimeMessage* Message = g_mime_parser_construct_message(Parser, nullptr);
  if (Message) {
    g_mime_message_foreach(
        Message,
        [](GMimeObject*, GMimeObject* Part, gpointer Data) {
          if (!GMIME_IS_PART(Part)) return;
          GMimeContentType* Type = g_mime_object_get_content_type(Part);
          std::vector<std::string>* Into = nullptr;
          TrBodies& B = *static_cast<TrBodies*>(Data);
          if (g_mime_content_type_is_type(Type, "text", "html")) Into = &B.Html;
          else if (g_mime_content_type_is_type(Type, "text", "plain")) Into = &B.Text;
          else if (g_mime_content_type_is_type(Type, "text", "rtf") || g_mime_content_type_is_type(Type, "application", "rtf")) Into = &B.Rtf;
          GMimeDataWrapper* Content = g_mime_part_get_content(GMIME_PART(Part));
          if (!Into || !Content) return;
          GMimeStream* Memory = g_mime_stream_mem_new();
          g_mime_data_wrapper_write_to_stream(Content, Memory);
          GByteArray* Bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(Memory));
          Into->emplace_back(reinterpret_cast<const char*>(Bytes->data), Bytes->len);
          g_object_unref(Memory);
        },
        &Bodies);
    g_object_unref(Message);
  }
  g_object_unref(Parser);
  g_object_unref(Stream);
  return Bodies;
}

void Write(const fs::path& Folder, const std::string& Name, const std::string& Bytes) {
  std::ofstream(Folder / Name, std::ios::binary) << Bytes;
}

std::string RtfEscape(const std::string& Text) {
  static const char Hex[] = "0123456789abcdef";
  std::string Out;
  for (unsigned char C : Text) {
    if (C == '\\' || C == '{' || C == '}') {
      Out += '\\';
      Out += static_cast<char>(C);
    } else if (C >= 0x80) {
      Out += "\\'";
      Out += Hex[C >> 4];
      Out += Hex[C & 15];
    } else if (C == '\n') {
      Out += "\\par\r\n";
    } else {
      Out += static_cast<char>(C);
    }
  }
  return Out;
}

// HTML carried in RTF the way stores keep HTML mail: tags in \htmltag groups.
std::string EncapsulateHtml(const std::string& Html) {
  std::string Rtf = "{\\rtf1\\ansi\\ansicpg1252\\fromhtml1 \\deff0{\\fonttbl{\\f0\\fswiss\\fcharset0 Arial;}"
                    "{\\f1\\fnil\\fcharset204 Cyr;}}\\uc1\\f0 \\htmlrtf {\\f1 RTF only\\par}\\htmlrtf0 ";
  size_t Pos = 0;
  while (Pos < Html.size()) {
    const size_t Less = Html.find('<', Pos);
    const size_t End = Less == std::string::npos ? Html.size() : Less;
    Rtf += RtfEscape(Html.substr(Pos, End - Pos));
    if (Less == std::string::npos) break;
    const size_t Greater = Html.find('>', Less);
    const size_t TagEnd = Greater == std::string::npos ? Html.size() : Greater + 1;
    Rtf += "{\\*\\htmltag64 " + RtfEscape(Html.substr(Less, TagEnd - Less)) + "}";
    Pos = TagEnd;
  }
  return Rtf + "}";
}

const char* const HandMade[] = {
    "{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f0\\fswiss Arial;}}\\f0 Hello\\par World}",
    "{\\rtf1{\\fonttbl{\\f0\\fcharset0 A;}{\\f1\\fcharset204 B;}{\\f2\\fcharset128 C;}}\\f0 Caf\\'e9 \\f1 \\'e9\\f2 \\'82\\'a0}",
    "{\\rtf1 \\u8364\\'80 {\\uc2\\u8364 xy} \\u-10179?\\u-8704?}",
    "{\\rtf1 {\\*\\generator X;}{\\colortbl;\\red0;}{\\field{\\*\\fldinst HYPERLINK \"target\"}{\\fldrslt click}}}",
    "{\\rtf1 {\\field{\\*\\fldinst PAGE}{\\fldrslt 5}} a\\bin3 xyz\\tab b\\emdash c}",
    "{\\rtf1\\ansi\\fromhtml1 {\\*\\htmltag19 <html>}{\\*\\htmltag34 <head>}{\\*\\htmltag50 <body>}\\htmlrtf x\\htmlrtf0 y}",
};

constexpr size_t C_MaxSeed = 65536;  // scripts/run-fuzz's -max_len

// Hostile message files: groups nested deep in an address header, more attachments than a
// shortcut can number, bytes that are no UTF-8 in an RTF body, an attached message with
// nested groups.
std::vector<std::string> HostileMails() {
  std::vector<std::string> Mails;
  std::string Nested;
  for (int I = 0; I < 20000; ++I) Nested += "g:";
  Nested += "x@y" + std::string(20000, ';');
  const std::string Head = "From: Ann <ann@example.org>\nSubject: hostile\nDate: Mon, 12 Jan 2004 10:20:30 +0100\n";
  Mails.push_back(Head + "To: " + Nested + "\nCc: team: a@b, c@d;, undisclosed-recipients:;\n\nbody\n");
  std::string Many = Head + "To: b@example.org\nContent-Type: multipart/mixed; boundary=b\n\n--b\n\ntext\n";
  for (int I = 1; I <= 300; ++I)
    Many += "--b\nContent-Disposition: attachment; filename=f" + std::to_string(I) + ".txt\n\n" + std::to_string(I) + "\n";
  Mails.push_back(Many + "--b--\n");
  Mails.push_back(Head + "To: b@example.org\nContent-Type: text/rtf\n\n{\\rtf1 caf\xF5\x80\x80 \xFF\x01 \xED\xA0\x80 \xEF\xBF\xBE}\n");
  std::string Inner = "From: c@example.org\nTo: " + Nested.substr(0, 6000) + std::string(2000, ';') + "\nSubject: inner\n\ninner\n";
  Mails.push_back(Head + "To: b@example.org\nContent-Type: multipart/mixed; boundary=b\n\n--b\n\nouter\n"
                  "--b\nContent-Type: message/rfc822\n\n" + Inner + "--b--\n");
  return Mails;
}

// Record calls: a create whose data length runs past the shared memory object, a create
// whose key specifications end in a part of one, and a file made, opened, written and read.
std::vector<std::string> RorSeeds() {
  std::string Spec(32, '\0');
  Spec[0] = 12;               // record length
  Spec[3] = 0x10;             // page size 4096
  Spec[4] = 1;                // one key
  Spec[16] = 1;               // its segment: position 1
  Spec[18] = 4;               // length 4
  Spec[26] = 14;              // unsigned binary
  const std::string Record("\x01\x00\x00\x00recordbytes!", 16);
  std::vector<std::string> Seeds;
  Seeds.push_back(FuzzRorCall(14, 0, 17870, "a", Spec));
  Seeds.push_back(FuzzRorCall(14, 0, 33, "a", Spec + "\xA0"));
  Seeds.push_back(FuzzRorCall(14, 0, 32, "a", Spec) + FuzzRorCall(0, 0, 0, "a", "") +
                  FuzzRorCall(2, 0, int32_t(Record.size()), "", Record) + FuzzRorCall(12, 0, 100, "", "") +
                  FuzzRorCall(15, 0, 15001, "", "") + FuzzRorCall(1, 0, 0, "", ""));
  return Seeds;
}

// Import files: bytes that are not UTF-8 after the UTF-8 mark, overlong forms, encoded
// surrogates and code points past U+10FFFF without one, a file of mixed lines, UTF-16 with a
// lone surrogate, and quoted fields.
const std::string ImportSeeds[] = {
    "\xEF\xBB\xBF" "a@b.org,M\xFCller,\xFF,Acme,1\n",
    "a@b.org,\xC0\xAF,\xED\xA0\x80,\xF4\x90\x80\x80,1\r\n",
    "a@b.org,Zo\xC3\xAB,Doe,,1\nc@d.org,M\xFCller,x,,2\n",
    std::string("\xFF\xFE" "a\0,\0\x00\xD8,\0b\0", 12),
    "\"a@b.org\",\"Ann \"\"Q\"\" Lee\",Smith,\"Acme, Inc\",555,\n",
};

// Folder-name components: a byte that is never UTF-8, Latin-1, an overlong form, modified
// UTF-7 sound and unsound.
const std::string NameSeeds[] = {
    "Bad\xFF", "Caf\xE9", "\xC0\xAF", "Gr&APwA3w-e", "&2D3eAA-", "Bad&ZZZ-utf7", "Lone&2D0-", "a&AC4-b", "R&-D",
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: FuzzMakeSeeds CORPORA OUT\n");
    return 2;
  }
  const fs::path Out = argv[2];
  for (const char* Folder : {"html", "rtf", "compressed", "mail", "ror", "import", "names"})
    fs::create_directories(Out / Folder);
  std::vector<std::string> Rtfs(std::begin(HandMade), std::end(HandMade));
  g_mime_init();
  int N = 0;
  for (const auto& Entry : fs::recursive_directory_iterator(argv[1])) {
    if (!Entry.is_regular_file()) continue;
    if (Entry.file_size() <= C_MaxSeed && Entry.path().filename() != "README.md")
      fs::copy_file(Entry.path(), Out / "mail" / ("corpus-" + std::to_string(N)), fs::copy_options::overwrite_existing);
    const TrBodies Bodies = ReadBodies(Entry.path());
    for (const std::string& Html : Bodies.Html) {
      Write(Out / "html", "corpus-" + std::to_string(N) + "-" + std::to_string(&Html - Bodies.Html.data()), Html);
      Rtfs.push_back(EncapsulateHtml(Html));
    }
    if (N % 4 == 0)
      for (const std::string& Text : Bodies.Text)
        Rtfs.push_back("{\\rtf1\\ansi\\fromtext " + RtfEscape(Text.substr(0, 4000)) + "}");
    for (const std::string& Rtf : Bodies.Rtf) Rtfs.push_back(Rtf);
    ++N;
  }
  for (size_t I = 0; I < Rtfs.size(); ++I) {
    Write(Out / "rtf", "seed-" + std::to_string(I), Rtfs[I]);
    Write(Out / "compressed", "seed-" + std::to_string(I), CompressRtfForTest(Rtfs[I]));
  }
  Write(Out / "compressed", "stored", StoreRtfUncompressedForTest(HandMade[0]));
  const std::vector<std::string> Mails = HostileMails();
  for (size_t I = 0; I < Mails.size(); ++I) Write(Out / "mail", "hostile-" + std::to_string(I), Mails[I]);
  const std::vector<std::string> Ror = RorSeeds();
  for (size_t I = 0; I < Ror.size(); ++I) Write(Out / "ror", "seed-" + std::to_string(I), Ror[I]);
  for (size_t I = 0; I < std::size(ImportSeeds); ++I) Write(Out / "import", "seed-" + std::to_string(I), ImportSeeds[I]);
  for (size_t I = 0; I < std::size(NameSeeds); ++I) Write(Out / "names", "seed-" + std::to_string(I), NameSeeds[I]);
  std::printf("%d messages, %zu RTF seeds\n", N, Rtfs.size());
  return 0;
}
