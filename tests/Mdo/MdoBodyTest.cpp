/*
 * Checks which body of a message is chosen, what is served for display, what text goes to the
 * index and which CRC belongs to that text. Messages are written as raw mail into a temporary
 * store and read back by subject after the logon. Display type and index type are separate: a
 * message may show its HTML and index its plain text. The later tests run damaged and hostile mail
 * through one routine that calls the whole reading interface and counts the messages that came
 * through.
 */
#include <gtest/gtest.h>

#include "Mdo/MdoAttachment.h"
#include "Mdo/MdoBody.h"
#include "Mdo/MdoMessage.h"
#include "tests/Mdo/MdoItemTestStore.h"

namespace {

using TMdoBodyTest = TMdoItemTest;

// The index CRC as the word index keeps it, written out once more on its own.
uint32_t ReferenceCrc(const std::string& Bytes) {
  // Starts from all ones and does not invert at the end, unlike the common CRC-32, so empty input
  // gives 0xFFFFFFFF.
  uint32_t Crc = 0xFFFFFFFF;
  // The bytes must be unsigned: a signed 0xAC would be widened to 0xFFFFFFAC and spoil the upper
  // bits.
  for (unsigned char C : Bytes) {
    Crc ^= C;
    // Subtracting the low bit from zero gives a mask without a branch: a 1 becomes all ones and
    // lets the polynomial through, a 0 leaves just the shift.
    for (int K = 0; K < 8; ++K) Crc = (Crc >> 1) ^ (0xEDB88320u & (0u - (Crc & 1u)));
  }
  return Crc;
}

// The body is appended as it stands, so parts, boundaries and any transfer encoding have to be
// written out by the caller.
std::string Mail(const std::string& Subject, const std::string& ContentType, const std::string& Body) {
  return "From: a@example.org\nTo: b@example.org\nSubject: " + Subject + "\nContent-Type: " + ContentType + "\n\n" + Body;
}

std::unique_ptr<TMdoMessage> OpenReadOnly(TMdoStore* Store, const std::string& Id) {
  return TMdoMessage::Read(Store, Id, MdoReadFlag(mdoReadOnly));
}

TEST(TMdoBodyCrc, DropsTrailingZerosAndHashesUtf16Bytes) {
  // The two zeros at the end are dropped, and the rest is hashed with the low byte first: 61 00 62
  // 00. The explicit lengths are needed because a literal alone would end at its first zero.
  EXPECT_EQ(TMdoBody::IndexCrcOf(std::u16string(u"ab\0\0", 4)), ReferenceCrc(std::string("a\0b\0", 4)));
  EXPECT_EQ(TMdoBody::IndexCrcOf(u""), 0xFFFFFFFFu);
  // A text of nothing but zeros counts as empty and leaves the start value.
  EXPECT_EQ(TMdoBody::IndexCrcOf(std::u16string(3, u'\0')), 0xFFFFFFFFu);
  EXPECT_EQ(TMdoBody::IndexCrcOf(u"\u20AC"), ReferenceCrc("\xAC\x20"));
  // Long texts of every length around a machine word, so that any step over several bytes at
  // once meets each alignment and leftover; a stored CRC pins the value itself.
  std::u16string Long;
  std::string LongBytes;
  // The values wrap at 16 bits and begin 0, 0x1F7, 0x3EE0.
  for (char16_t U = 0; Long.size() < 1100; U = static_cast<char16_t>(U * 31 + 0x1F7)) {
    // A zero is replaced by x. If a prefix ended in zero, IndexCrcOf would drop it while the
    // reference hashed it, and the two would differ for no fault of either.
    Long.push_back(U ? U : u'x');
    LongBytes.push_back(static_cast<char>(Long.back() & 0xFF));
    LongBytes.push_back(static_cast<char>(Long.back() >> 8));
  }
  // Lengths count UTF-16 units, and the reference gets twice as many bytes. The last one, 1100, is
  // the whole text.
  for (size_t Length : {1, 7, 8, 9, 15, 16, 17, 31, 33, 1024, 1100}) {
    EXPECT_EQ(TMdoBody::IndexCrcOf(Long.substr(0, Length)),
              ReferenceCrc(LongBytes.substr(0, Length * 2)))
        << Length;
  }
  EXPECT_EQ(TMdoBody::IndexCrcOf(u"hello"), 0xAAED8D20u);
}

TEST_F(TMdoBodyTest, DisplayAndIndexStreamsFollowTheBodies) {
  TMapiTestStore Tree("bodies");
  int N = 0;
  // The byte 0xE9 is é in Latin-1. It must come out as two bytes in the display stream and as one
  // unit in the index text.
  Tree.AddMessage("", TMapiTestStore::UniqueName(++N), Mail("text", "text/plain; charset=iso-8859-1", "caf\xE9 ab\n"));
  Tree.AddMessage("", TMapiTestStore::UniqueName(++N),
                  Mail("alternative", "multipart/alternative; boundary=\"b\"",
                       "--b\nContent-Type: text/plain; charset=utf-8\n\nplain words\n"
                       "--b\nContent-Type: text/html; charset=utf-8\n\n<p>html &eacute;l&egrave;ve &#8364;</p>\n--b--\n"));
  Tree.AddMessage("", TMapiTestStore::UniqueName(++N),
                  Mail("rtf", "text/rtf", "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}\\f0 rich words\\par}"));
  Tree.AddMessage("", TMapiTestStore::UniqueName(++N),
                  Mail("fromtext", "text/rtf", "{\\rtf1\\ansi\\fromtext \\fs20 converted text\\par}"));
  // Here the fromhtml word begins 23 characters into the document, well inside the range that is
  // searched for it.
  Tree.AddMessage("", TMapiTestStore::UniqueName(++N),
                  Mail("fromhtml", "text/rtf",
                       "{\\rtf1\\ansi\\ansicpg1252\\fromhtml1 {\\*\\htmltag1 <p>}encapsulated{\\*\\htmltag2 </p>}}"));
  // The font and colour tables push the fromhtml word to offset 65, so it is not seen and the
  // message stays plain RTF.
  Tree.AddMessage("", TMapiTestStore::UniqueName(++N),
                  Mail("late from", "text/rtf",
                       "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}{\\f1 Courier;}}{\\colortbl;}\\fromhtml1 x}"));
  // Blank lines and a byte-order mark before the document: its first 50 bytes still count.
  Tree.AddMessage("", TMapiTestStore::UniqueName(++N),
                  Mail("lead fromhtml", "text/rtf",
                       "\xEF\xBB\xBF\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n"
                       "{\\rtf1\\ansi\\ansicpg1252\\fromhtml1 {\\*\\htmltag1 <p>}led{\\*\\htmltag2 </p>}}"));
  Tree.AddMessage("", TMapiTestStore::UniqueName(++N),
                  Mail("nobody", "multipart/mixed; boundary=\"b\"",
                       "--b\nContent-Type: application/octet-stream\nContent-Disposition: attachment\n\nxx\n--b--\n"));
  TMdoStore* Store = Logon(Tree, "Bodies");
  auto Ids = this->Ids(Store, Store->FInboxEntryIdString);

  auto Text = OpenReadOnly(Store, Ids["text"]);
  TMdoBody& TB = Text->GetBody();
  EXPECT_EQ(TB.GetBodyType(), mdoBodyText);
  EXPECT_EQ(ReadAll(TB.GetDisplayStream().get()), "caf\xC3\xA9 ab\n") << "served in UTF-8";
  // The nine units are the eight of the text and one closing zero, which the index stream carries
  // with it.
  EXPECT_EQ(TB.GetIndexStream(), std::u16string(u"caf\u00E9 ab\n\0", 9));
  EXPECT_EQ(TB.FIndexStreamType, mdoBodyText);
  // The CRC leaves out that closing zero, so it equals the one taken from the bare text.
  EXPECT_EQ(TB.GetIndexCrc(), TMdoBody::IndexCrcOf(u"caf\u00E9 ab\n"));
  EXPECT_EQ(TB.FIndexConvertError, 0u);

  auto Alt = OpenReadOnly(Store, Ids["alternative"]);
  // The value 2 is MAPI's editor format for HTML.
  EXPECT_EQ(Alt->FMsgEditorFormat, 2u);
  EXPECT_EQ(Alt->GetBody().GetBodyType(), mdoBodyHtml);
  EXPECT_EQ(ReadAll(Alt->GetBody().GetDisplayStream().get()).rfind("<p>html", 0), 0u);
  // Asking for the display stream does not settle the index type. It stays unknown until the index
  // stream is built on the next line.
  EXPECT_EQ(Alt->GetBody().FIndexStreamType, mdoBodyUnknown);
  EXPECT_EQ(U8(Alt->GetBody().GetIndexStream()).find("plain words"), 0u) << "text before HTML";
  // Restricted to the HTML body: its text, entities decoded after the code-page conversion.
  auto AltHtml = OpenReadOnly(Store, Ids["alternative"]);
  // The restriction has to be set before the index text is built. The message opened above already
  // has its text, hence the fresh one.
  AltHtml->GetBody().FDebugIndexBodyType = mdoBodyHtml;
  std::string HtmlText = U8(AltHtml->GetBody().GetIndexStream());
  EXPECT_EQ(AltHtml->GetBody().FIndexStreamType, mdoBodyHtml);
  // The named entities and the numeric one, 8364 for the euro sign, must all arrive as characters,
  // and the line below makes sure that no tag is left.
  EXPECT_NE(HtmlText.find("html élève €"), std::string::npos) << HtmlText;
  EXPECT_EQ(HtmlText.find('<'), std::string::npos);

  auto Rtf = OpenReadOnly(Store, Ids["rtf"]);
  // An RTF-only message counts as RTF in sync and is served as RTF. Unlike the next message it has
  // no fromtext word, so it is not taken for converted plain text.
  EXPECT_TRUE(Rtf->FRtfInSync);
  EXPECT_EQ(Rtf->GetBody().GetBodyType(), mdoBodyRtf);
  EXPECT_FALSE(Rtf->GetBody().GetIsRtfFromText());
  EXPECT_EQ(ReadAll(Rtf->GetBody().GetDisplayStream().get()).rfind("{\\rtf1", 0), 0u);
  EXPECT_NE(U8(Rtf->GetBody().GetIndexStream()).find("rich words"), std::string::npos);
  EXPECT_EQ(Rtf->GetBody().FIndexStreamType, mdoBodyRtf);

  auto FromText = OpenReadOnly(Store, Ids["fromtext"]);
  EXPECT_EQ(FromText->GetBody().GetBodyType(), mdoBodyRtf);
  EXPECT_TRUE(FromText->GetBody().GetIsRtfFromText());

  auto FromHtml = OpenReadOnly(Store, Ids["fromhtml"]);
  // RTF that only wraps HTML is reported as HTML, and the original markup is rebuilt from the tag
  // groups and the text between them.
  EXPECT_EQ(FromHtml->GetBody().GetBodyType(), mdoBodyHtml);
  ASSERT_NE(FromHtml->GetBody().GetParsedHtmlStream(), nullptr);
  EXPECT_NE(ReadAll(FromHtml->GetBody().GetDisplayStream().get()).find("<p>encapsulated</p>"), std::string::npos);

  auto Led = OpenReadOnly(Store, Ids["lead fromhtml"]);
  EXPECT_EQ(Led->GetBody().GetBodyType(), mdoBodyHtml);
  EXPECT_EQ(ReadAll(Led->GetBody().GetDisplayStream().get()).find("\xEF\xBB\xBF"), std::string::npos);
  EXPECT_NE(ReadAll(Led->GetBody().GetDisplayStream().get()).find("<p>led</p>"), std::string::npos);

  auto Late = OpenReadOnly(Store, Ids["late from"]);
  EXPECT_EQ(Late->GetBody().GetBodyType(), mdoBodyRtf) << "\\from beyond the first 50 bytes";

  auto None = OpenReadOnly(Store, Ids["nobody"]);
  // With only an attachment there is no body at all: null stream, unknown type, empty index text
  // and the CRC's start value. Callers must be ready for the null.
  EXPECT_EQ(None->GetBody().GetDisplayStream(), nullptr);
  EXPECT_EQ(None->GetBody().GetBodyType(), mdoBodyUnknown);
  EXPECT_TRUE(None->GetBody().GetIndexStream().empty());
  EXPECT_EQ(None->GetBody().FIndexStreamType, mdoBodyUnknown);
  EXPECT_EQ(None->GetBody().GetIndexCrc(), 0xFFFFFFFFu);
}

TEST_F(TMdoBodyTest, AnHtmlItemWithoutAnHtmlBodyStillShowsItsBody) {
  TMapiTestStore Tree("nohtml");
  Tree.AddMessage("", TMapiTestStore::UniqueName(1), Mail("text", "text/plain", "only text\n"));
  Tree.AddMessage("", TMapiTestStore::UniqueName(2), Mail("rtf", "text/rtf", "{\\rtf1\\ansi only rtf\\par}"));
  TMdoStore* Store = Logon(Tree, "NoHtml");
  auto Ids = this->Ids(Store, Store->FInboxEntryIdString);
  for (const char* Subject : {"text", "rtf"}) {
    auto M = OpenReadOnly(Store, Ids[Subject]);
    M->FMsgEditorFormat = 2;  // as an item whose editor wrote HTML that the store lost
    // The body must be asked for before the type is checked, so that the check sees the choice
    // made when the announced HTML was not found.
    std::string Shown = ReadAll(M->GetBody().GetDisplayStream().get());
    EXPECT_NE(Shown.find("only"), std::string::npos) << Subject;
    EXPECT_NE(M->GetBody().GetBodyType(), mdoBodyHtml) << Subject;
  }
}

// Reads everything of every message of a folder as the catalog, the indexer and the reading
// pane would; an error must be a MAPI-layer error of that message, never a crash or a hang.
int ReadEverything(TMdoStore* Store, const std::map<std::string, std::string>& Ids) {
  // Counts messages read to the end without a named error. Callers compare it with the number of
  // messages they stored, so one that never appeared in the map is noticed too.
  int Read = 0;
  for (const auto& [Subject, Id] : Ids) {
    try {
      std::unique_ptr<TMdoItem> Item = TMdoItem::Read(Store, Id, MdoReadFlag(mdoReadOnly));
      Item->GetAddresses();
      TMdoAttachments& A = Item->GetAttachments();
      for (int I = 0; I < A.GetCount(); ++I) {
        A.GetAttachment(I)->GetName();
        // An attachment may refuse to open, as one by reference does, and that is no fault of the
        // message. An error from any other step goes to the outer handler, which records a failure
        // and goes on with the next message.
        try {
          A.GetAttachment(I)->OpenAttachedStream();
        } catch (const EMdoNamedError&) {
        }
      }
      TMdoBody& B = Item->GetBody();
      B.GetDisplayStream();
      B.GetIndexStream();
      B.GetIndexCrc();
      Item->GetAsXML();
      Item->GetAsDiagnostics(true);
      Item->GetDebugStreamAsIStream();
      ++Read;
    } catch (const EMdoNamedError& E) {
      ADD_FAILURE() << Subject << ": " << E.what();
    }
  }
  return Read;
}

TEST_F(TMdoBodyTest, EveryBrokenMessageIsReadWithoutCrashing) {
  TMapiTestStore Tree("broken");
  int N = 0;
  // Subfolders are searched too. The counter numbers only the files copied, so it is also the
  // count expected at the end.
  for (const auto& E : std::filesystem::recursive_directory_iterator(KEPFIND_CORPORA "/broken"))
    if (E.is_regular_file()) Tree.CopyCorpusMessage("", TMapiTestStore::UniqueName(++N), E.path());
  TMdoStore* Store = Logon(Tree, "Broken");
  auto Ids = this->Ids(Store, Store->FInboxEntryIdString);
  EXPECT_EQ(ReadEverything(Store, Ids), N);
}

TEST_F(TMdoBodyTest, HostileMessagesGiveBestEffortText) {
  TMapiTestStore Tree("hostile");
  int N = 0;
  // Each call takes the next number, so N ends as the count of messages and serves as the expected
  // result below.
  auto Add = [&](const std::string& Text) { Tree.AddMessage("", TMapiTestStore::UniqueName(++N), Text); };
  // Truncated: a boundary never closed, base64 cut in the middle.
  Add(Mail("truncated", "multipart/mixed; boundary=\"b\"",
           "--b\nContent-Type: text/plain\n\nbefore the cut\n--b\nContent-Type: image/png\n"
           "Content-Transfer-Encoding: base64\n\niVBORw0KGgoAAAANSUhE"));
  // A charset nobody knows, with 8-bit text.
  Add(Mail("bad charset", "text/plain; charset=x-no-such-charset-42", "na\xEFve text \xFF\xFE\n"));
  // Here the charset name itself is a byte that is not valid UTF-8, so even looking the name up
  // must cope with it.
  Add(Mail("bad html charset", "text/html; charset=\"\xFF\"", "<b>bold</b> words\n"));
  // Nested far beyond any real message.
  std::string Deep;
  // Each level declares the next boundary: b0 comes from the mail header, the loop adds b1 to
  // b5000, and the text sits in b5000. None is ever closed, so a reader that recurses without a
  // limit could exhaust the stack.
  const int Depth = 5000;
  for (int I = 0; I < Depth; ++I) Deep += "--b" + std::to_string(I) + "\nContent-Type: multipart/mixed; boundary=\"b" + std::to_string(I + 1) + "\"\n\n";
  Deep += "--b" + std::to_string(Depth) + "\nContent-Type: text/plain\n\ndeep inside\n";
  Add(Mail("deep", "multipart/mixed; boundary=\"b0\"", Deep));
  // A header of megabytes, and a header with no body at all.
  Add("From: a@example.org\nSubject: huge\nX-Long: " + std::string(3 << 20, 'h') + "\n\nafter the huge header\n");
  Add("From: a@example.org\nSubject: headers only\n");
  // Bytes that are no mail.
  std::string Garbage;
  // As 131 is odd, the product runs through all 256 byte values, 16 times in 4096 steps, zeros and
  // line feeds included.
  for (int I = 0; I < 4096; ++I) Garbage.push_back(static_cast<char>((I * 131) & 0xFF));
  Add(Garbage);
  // RTF that breaks its own rules.
  Add(Mail("bad rtf", "text/rtf", "{\\rtf1\\ansi\\ansicpg99999999999\\uc99999999999 \\u99999999999 {{{{{{\\bin999999999 x"));
  TMdoStore* Store = Logon(Tree, "Hostile");
  auto Ids = this->Ids(Store, Store->FInboxEntryIdString);
  EXPECT_EQ(ReadEverything(Store, Ids), N);

  auto Truncated = OpenReadOnly(Store, Ids["truncated"]);
  // The part before the cut is complete, so its text must reach the index although the closing
  // boundary never comes.
  EXPECT_NE(U8(Truncated->GetBody().GetIndexStream()).find("before the cut"), std::string::npos);
  auto BadCharset = OpenReadOnly(Store, Ids["bad charset"]);
  // Only a plain ASCII word is looked for, since nothing is promised about the 8-bit bytes of an
  // unknown charset.
  EXPECT_NE(U8(BadCharset->GetBody().GetIndexStream()).find("text"), std::string::npos);
  auto Huge = OpenReadOnly(Store, Ids["huge"]);
  // The body starts after more than three million header bytes, so this fails if the header is cut
  // short and the rest taken for something else.
  EXPECT_NE(U8(Huge->GetBody().GetIndexStream()).find("after the huge header"), std::string::npos);
}

}  // namespace
