/*
 * Reads a contact's vCard text and turns it into MAPI properties, then serves those as a table row
 * or a read-only message. The text is cut into logical lines, each line is split into name,
 * parameters and raw value, and the value is decoded and converted to UTF-8 before it fills a
 * card. The property builder reads at most C_PlatVCardMaxBytes of the file, parses it and maps the
 * card to tags; a card that fails to parse is logged and still gives an item. Row and message are
 * built from the resulting property list and never go back to the file.
 */
#include "Platform/Mapi/PlatVCard.h"

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <set>

#include "Platform/Mapi/PlatMaildirMessage.h"
#include "Platform/Mapi/PlatMaildirStore.h"
#include "Platform/Mapi/PlatMapiFaultPlan.h"
#include "Platform/Mapi/PlatMapiValue.h"
#include "Platform/PlatText.h"

namespace {

// PSETID_Address, where a contact keeps its e-mail slots.
constexpr GUID C_PSETID_Address = {0x00062004, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr int32_t C_LidEmailAddrType[3] = {0x8082, 0x8092, 0x80A2};
constexpr int32_t C_LidEmailAddress[3] = {0x8083, 0x8093, 0x80A3};

std::string Upper(std::string_view S) {
  std::string U(S);
  // toupper is undefined for negative values, which a plain char can hold for bytes above 0x7F,
  // hence the cast.
  for (char& C : U) C = static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
  return U;
}

bool IsUtf8(std::string_view S) {
  for (size_t I = 0; I < S.size();) {
    size_t N = TPlatText::Utf8SequenceLength(S, I);
    if (N == 0) return false;
    I += N;
  }
  return true;
}

// Text of a charset, as UTF-8; bytes that do not convert are dropped rather than failing.
std::string ToUtf8(const std::string& Bytes, const std::string& Charset) {
  // Without a charset, text that is well-formed UTF-8 is taken as such and anything else as
  // WINDOWS-1252: a lone byte E9 becomes the two bytes C3 A9.
  std::string From = Charset.empty() ? (IsUtf8(Bytes) ? "" : "WINDOWS-1252") : Upper(Charset);
  if (From.empty() || From == "UTF-8" || From == "UTF8" || From == "US-ASCII") {
    if (IsUtf8(Bytes)) return Bytes;
    // The label promises UTF-8 or ASCII but the bytes are not well-formed, so they are read as
    // WINDOWS-1252 too.
    From = "WINDOWS-1252";
  }
  gsize Written = 0;
  gchar* Out = g_convert_with_fallback(Bytes.data(), static_cast<gssize>(Bytes.size()), "UTF-8", From.c_str(), "?",
                                       nullptr, &Written, nullptr);
  // The conversion gives null for an unknown charset name as well as for bytes invalid in it; both
  // get a second try as WINDOWS-1252. If that fails too, the text is empty.
  if (!Out && From != "WINDOWS-1252")
    Out = g_convert_with_fallback(Bytes.data(), static_cast<gssize>(Bytes.size()), "UTF-8", "WINDOWS-1252", "?",
                                  nullptr, &Written, nullptr);
  if (!Out) return std::string();
  // The length comes from Written, so a zero byte inside the text does not cut it short.
  std::string Result(Out, Written);
  g_free(Out);
  return Result;
}

int HexValue(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  return -1;
}

// Turns "=XX" into one byte, in either letter case: "=C3=A9" gives the bytes C3 A9. The result is
// still in the line's charset, so ToUtf8 has to run after it. A "=" as the very last character is
// dropped.
std::string DecodeQuotedPrintable(std::string_view S) {
  std::string Out;
  for (size_t I = 0; I < S.size(); ++I) {
    if (S[I] != '=') {
      Out += S[I];
      continue;
    }
    if (I + 2 < S.size()) {
      int H = HexValue(S[I + 1]), L = HexValue(S[I + 2]);
      if (H >= 0 && L >= 0) {
        Out += static_cast<char>(H * 16 + L);
        I += 2;
        continue;
      }
    }
    // A stray "=" stays as it is; a soft break was joined before.
    if (I + 1 < S.size()) Out += '=';
  }
  return Out;
}

std::string DecodeBase64(std::string_view S) {
  // Blanks and other characters outside the base64 alphabet are filtered out before decoding.
  std::string Clean;
  for (char C : S)
    if (std::isalnum(static_cast<unsigned char>(C)) || C == '+' || C == '/' || C == '=') Clean += C;
  gsize Length = 0;
  guchar* Data = g_base64_decode(Clean.c_str(), &Length);
  std::string Out(reinterpret_cast<const char*>(Data), Length);
  g_free(Data);
  return Out;
}

// Splits a structured value at unescaped ";" and undoes the escapes of each part.
std::vector<std::string> SplitValue(std::string_view V, bool Structured) {
  // Starts with one part, so callers may read element 0 even for an empty value.
  std::vector<std::string> Parts(1);
  for (size_t I = 0; I < V.size(); ++I) {
    char C = V[I];
    // The escaped character is taken here, before the ";" test: "Doe\;Ray;Ann" gives "Doe;Ray" and
    // "Ann". A backslash at the very end has nothing to escape and is kept.
    if (C == '\\' && I + 1 < V.size()) {
      char N = V[++I];
      Parts.back() += (N == 'n' || N == 'N') ? '\n' : N;
    } else if (C == ';' && Structured) {
      Parts.emplace_back();
    } else {
      Parts.back() += C;
    }
  }
  return Parts;
}

std::string Trimmed(std::string_view S) { return std::string(TPlatText::Trim(S)); }

struct TContentLine {
  std::string Name;                          // upper case, group removed
  std::vector<std::string> Types;            // upper case, from TYPE= and bare parameters
  std::string Encoding, Charset;             // upper case
  bool Preferred = false;
  std::string Value;                         // raw
};

// Splits "group.NAME;param;param:value"; false for a line without ":".
bool SplitLine(std::string_view Line, TContentLine& L) {
  // Looks for the first ":" outside quotes, as a quoted parameter may contain one. Later colons
  // belong to the value: "TEL:tel:123" has the value "tel:123".
  size_t I = 0;
  bool Quoted = false;
  size_t Colon = std::string_view::npos;
  for (; I < Line.size(); ++I) {
    if (Line[I] == '"') Quoted = !Quoted;
    if (Line[I] == ':' && !Quoted) {
      Colon = I;
      break;
    }
  }
  if (Colon == std::string_view::npos) return false;
  std::string_view Head = Line.substr(0, Colon);
  L.Value = std::string(Line.substr(Colon + 1));
  std::vector<std::string> Pieces(1);
  Quoted = false;
  // Quotes protect a ";" from splitting the head and are themselves left out of the pieces.
  for (char C : Head) {
    if (C == '"') Quoted = !Quoted;
    else if (C == ';' && !Quoted) Pieces.emplace_back();
    else Pieces.back() += C;
  }
  std::string Name = Upper(Trimmed(Pieces[0]));
  // Only what follows the last dot counts, so "item1.EMAIL" is handled as "EMAIL".
  if (size_t Dot = Name.rfind('.'); Dot != std::string::npos) Name.erase(0, Dot + 1);
  L.Name = Name;
  for (size_t P = 1; P < Pieces.size(); ++P) {
    std::string Param = Trimmed(Pieces[P]);
    size_t Eq = Param.find('=');
    std::string Key = Upper(Trimmed(Param.substr(0, Eq)));
    std::string Val = Eq == std::string::npos ? std::string() : Param.substr(Eq + 1);
    if (Eq == std::string::npos) {
      // vCard 2.1's bare parameters.
      if (Key == "QUOTED-PRINTABLE" || Key == "BASE64" || Key == "8BIT" || Key == "7BIT")
        L.Encoding = Key;
      else
        L.Types.push_back(Key);
      continue;
    }
    Val.erase(std::remove(Val.begin(), Val.end(), '"'), Val.end());
    if (Key == "ENCODING") {
      L.Encoding = Upper(Trimmed(Val));
    } else if (Key == "CHARSET") {
      // The letter case is kept here; ToUtf8 raises it before comparing.
      L.Charset = Trimmed(Val);
    } else if (Key == "PREF") {
      // The value is not looked at: PREF=1 and PREF=2 both mark the line as preferred, with no
      // ranking between them.
      L.Preferred = true;
    } else if (Key == "TYPE") {
      // Called unstructured, SplitValue gives a single part and serves only to undo escapes. The
      // commas are split below: "work,pref" adds WORK to Types and sets Preferred.
      for (const std::string& T : SplitValue(Val, false)) {
        std::string Rest = T;
        size_t Start = 0;
        while (Start <= Rest.size()) {
          size_t Comma = Rest.find(',', Start);
          std::string One = Upper(Trimmed(Rest.substr(Start, Comma == std::string::npos ? std::string::npos : Comma - Start)));
          if (One == "PREF") L.Preferred = true;
          else if (!One.empty()) L.Types.push_back(One);
          if (Comma == std::string::npos) break;
          Start = Comma + 1;
        }
      }
    }
  }
  return true;
}

// Type must be given in upper case, because Types is stored that way and the comparison is exact.
bool HasType(const TContentLine& L, const char* Type) {
  return std::find(L.Types.begin(), L.Types.end(), Type) != L.Types.end();
}

// The logical lines of the text: CR LF, LF or CR line ends, folded lines joined, and soft line
// breaks of QUOTED-PRINTABLE values joined (a line ending in "=" whose head says so).
std::vector<std::string> Unfold(std::string_view Text) {
  std::vector<std::string> Physical;
  std::string Cur;
  for (size_t I = 0; I < Text.size(); ++I) {
    char C = Text[I];
    if (C == '\r' || C == '\n') {
      // CR LF is one line end; taking the LF here avoids an empty line between each pair of lines.
      if (C == '\r' && I + 1 < Text.size() && Text[I + 1] == '\n') ++I;
      Physical.push_back(std::move(Cur));
      Cur.clear();
    } else {
      Cur += C;
    }
  }
  // The last line may lack a line end.
  if (!Cur.empty()) Physical.push_back(std::move(Cur));
  std::vector<std::string> Lines;
  bool SoftBreak = false;
  bool QuotedPrintable = false;  // the current logical line's head says so
  for (std::string& P : Physical) {
    if (!Lines.empty() && !P.empty() && (P[0] == ' ' || P[0] == '\t')) {
      // Copies from the second character on: the one blank that marks the fold is not part of the
      // value.
      Lines.back().append(P, 1);
    } else if (!Lines.empty() && SoftBreak && Upper(TPlatText::Trim(P)) != "END:VCARD") {
      // (A soft break before the card's end is a stray "=", not a joined line.)
      Lines.back() += P;
    } else {
      if (P.empty()) continue;
      // The head is read once per logical line, so a line of many pieces costs no more than
      // its length.
      size_t Colon = P.find(':');
      // Only the text before the first colon is searched, so the words "QUOTED-PRINTABLE" inside a
      // value do not turn on joining.
      QuotedPrintable = Colon != std::string::npos && Upper(P.substr(0, Colon)).find("QUOTED-PRINTABLE") != std::string::npos;
      Lines.push_back(std::move(P));
    }
    // Worked out again after every piece, so a value may run over many lines: "a=", "b=", "c"
    // become "abc". The "=" is removed at once, since the next piece is appended directly behind
    // it.
    SoftBreak = QuotedPrintable && !Lines.back().empty() && Lines.back().back() == '=';
    if (SoftBreak) Lines.back().pop_back();
  }
  return Lines;
}

}  // namespace

bool TPlatVCardReader::IsVCardFile(std::string_view FileName) {
  // Maildir flags follow a colon and are cut off first: "a.vcf:2,S" is tested as "a.vcf". A name
  // that is nothing but ".vcf" is refused.
  std::string_view Unique = FileName.substr(0, FileName.find(':'));
  return Unique.size() > 4 && Upper(Unique.substr(Unique.size() - 4)) == ".VCF";
}

// Reads the first card of the text and ignores what follows it. Card is reset at the start and
// keeps whatever was read even when the answer is false, which PlatVCardItemProps relies on to
// show a damaged card. Error is set only on failure.
bool TPlatVCardReader::Parse(std::string_view Text, TPlatVCard& Card, std::string& Error) {
  Card = TPlatVCard();
  // Text beyond the limit is ignored; if the card's END lay there, the card counts as cut short.
  if (Text.size() > C_PlatVCardMaxBytes) Text = Text.substr(0, C_PlatVCardMaxBytes);
  // A byte-order mark is not part of the first line.
  if (Text.substr(0, 3) == "\xEF\xBB\xBF") Text.remove_prefix(3);
  int Depth = 0;
  bool Begun = false, Ended = false;
  std::vector<std::pair<bool, std::string>> Emails;  // preferred, address
  std::string Kind;
  for (const std::string& Raw : Unfold(Text)) {
    // A fresh object for each line, because SplitLine adds to Types and sets Preferred without
    // clearing them.
    TContentLine L;
    if (!SplitLine(Raw, L)) continue;
    if (L.Name == "BEGIN" && Upper(Trimmed(L.Value)) == "VCARD") {
      ++Depth;
      Begun = true;
      continue;
    }
    if (L.Name == "END" && Upper(Trimmed(L.Value)) == "VCARD") {
      // Only the END that closes the outermost card stops the loop; a nested one brings Depth from
      // 2 back to 1. An END before any BEGIN also stops it, with Ended left false.
      if (--Depth <= 0) {
        Ended = Begun;
        break;
      }
      continue;
    }
    // 2.1's AGENT may hold a whole card from its own value on.
    if (L.Name == "AGENT" && Upper(Trimmed(L.Value)) == "BEGIN:VCARD") {
      // The nested BEGIN is inside AGENT's value, so the test above does not see it. Without this
      // count the nested END would close the outer card.
      ++Depth;
      continue;
    }
    if (Depth != 1) continue;  // outside the card, or in a card nested inside it
    // Skipped before any decoding, as nothing from these lines goes into the card.
    if (L.Name == "PHOTO" || L.Name == "LOGO" || L.Name == "SOUND" || L.Name == "KEY") continue;
    std::string Value = L.Value;
    if (L.Encoding == "QUOTED-PRINTABLE")
      Value = DecodeQuotedPrintable(Value);
    else if (L.Encoding == "B" || L.Encoding == "BASE64")
      Value = DecodeBase64(Value);
    // The charset describes the decoded bytes, so this follows the transfer decoding.
    Value = ToUtf8(Value, L.Charset);
    if (L.Name == "FN") {
      Card.FormattedName = Trimmed(SplitValue(Value, false)[0]);
    } else if (L.Name == "N") {
      std::vector<std::string> P = SplitValue(Value, true);
      // Makes sure family, given and middle name can be read even from a short value: "Doe;John"
      // gets an empty third part.
      P.resize(std::max<size_t>(P.size(), 3));
      Card.FamilyName = Trimmed(P[0]);
      Card.GivenName = Trimmed(P[1]);
      Card.MiddleName = Trimmed(P[2]);
    } else if (L.Name == "ORG") {
      Card.Organization = Trimmed(SplitValue(Value, true)[0]);
    } else if (L.Name == "NOTE") {
      Card.Note = SplitValue(Value, false)[0];
    } else if (L.Name == "EMAIL") {
      std::string A = Trimmed(SplitValue(Value, false)[0]);
      if (Upper(A.substr(0, 7)) == "MAILTO:") A = Trimmed(A.substr(7));
      if (!A.empty()) Emails.emplace_back(L.Preferred, A);
    } else if (L.Name == "TEL") {
      std::string T = Trimmed(SplitValue(Value, false)[0]);
      if (Upper(T.substr(0, 4)) == "TEL:") T = Trimmed(T.substr(4));
      if (T.empty()) continue;
      // The first matching type decides, so a number marked both WORK and CELL is the mobile one.
      // The first number for a slot stays, and a number with none of the three types is left out.
      std::string* Slot = HasType(L, "CELL")   ? &Card.MobilePhone
                          : HasType(L, "WORK") ? &Card.BusinessPhone
                          : HasType(L, "HOME") ? &Card.HomePhone
                                               : nullptr;
      if (Slot && Slot->empty()) *Slot = T;
    } else if (L.Name == "KIND" || L.Name == "X-ADDRESSBOOKSERVER-KIND") {
      Kind = Upper(Trimmed(Value));
    }
  }
  // Preferred addresses come first and the file's order holds within both groups, which needs the
  // stable sort. With a, b (preferred), a the card gets b, a, as the set drops the repeat. The
  // comparison of addresses is case-sensitive.
  std::stable_sort(Emails.begin(), Emails.end(), [](const auto& A, const auto& B) { return A.first && !B.first; });
  std::set<std::string> Seen;
  for (auto& E : Emails)
    if (Seen.insert(E.second).second) Card.Emails.push_back(std::move(E.second));
  if (Kind == "GROUP") Card.MessageClass = "IPM.DistList";
  if (Kind == "ORG") Card.MessageClass = "IPM.Organization";
  // Without FN the name is built from the parts that are present, as in "John Doe", and failing
  // those from the organization. This runs before the failure returns, so a damaged card gets a
  // name as well.
  if (Card.FormattedName.empty()) {
    for (const std::string* P : {&Card.GivenName, &Card.MiddleName, &Card.FamilyName})
      if (!P->empty()) Card.FormattedName += (Card.FormattedName.empty() ? "" : " ") + *P;
    if (Card.FormattedName.empty()) Card.FormattedName = Card.Organization;
  }
  if (!Begun) {
    Error = "No vCard in the file";
    return false;
  }
  if (!Ended) {
    Error = "The vCard is cut short";
    return false;
  }
  return true;
}

// Builds the full property list of one contact. A file that cannot be read or parsed is logged and
// still gives an item, with the file name standing in for the missing display name.
std::vector<SPropValue> PlatVCardItemProps(TPlatMaildirStoreData& Store, const std::string& FolderPath,
                                           const std::string& FolderEntryId, const TPlatMaildirFile& File,
                                           const std::string& EntryId) {
  const std::string Path = FolderPath + "/" + File.Sub() + "/" + File.FileName;
  std::vector<SPropValue> P = {
      SPropValue::Binary(PR_ENTRYID, EntryId),
      SPropValue::Binary(PR_RECORD_KEY, EntryId),
      SPropValue::Binary(PR_SEARCH_KEY, EntryId),
      SPropValue::Binary(PR_PARENT_ENTRYID, FolderEntryId),
      SPropValue::Binary(PR_STORE_ENTRYID, Store.FEntryId),
      SPropValue::Long(PR_OBJECT_TYPE, MAPI_MESSAGE),
      SPropValue::Long(PR_MESSAGE_FLAGS, MSGFLAG_READ),
      SPropValue::Bool(PR_READ, true),
  };
  std::string Text;
  struct stat St {};
  if (::stat(Path.c_str(), &St) == 0) {
    int64_t MTime = FileTimeFromUnix(St.st_mtim.tv_sec, St.st_mtim.tv_nsec);
    int64_t CTime = FileTimeFromUnix(St.st_ctim.tv_sec, St.st_ctim.tv_nsec);
    P.push_back(SPropValue::SysTime(PR_CREATION_TIME, MTime));
    // Renaming a file or changing its mode moves ctime but not mtime, so the later of the two is
    // used.
    P.push_back(SPropValue::SysTime(PR_LAST_MODIFICATION_TIME, std::max(MTime, CTime)));
    // The property is a 32-bit number; larger files report INT32_MAX.
    P.push_back(SPropValue::Long(PR_MESSAGE_SIZE, static_cast<int32_t>(std::min<int64_t>(St.st_size, INT32_MAX))));
    // A regular file only, opened without waiting: a FIFO or a device is a contact without a card.
    struct stat Opened {};
    const int Fd = TPlatMaildirMessage::OpenFile(Path, Opened);
    if (Fd >= 0) {
      Text.resize(C_PlatVCardMaxBytes);
      size_t Done = 0;
      // A read may return fewer bytes than asked for, so it is repeated until end of file, an
      // error or a full buffer. An interrupted call is retried; after any other error, what was
      // read so far is parsed.
      while (Done < Text.size()) {
        const ssize_t N = ::read(Fd, Text.data() + Done, Text.size() - Done);
        if (N < 0 && errno == EINTR) continue;
        if (N <= 0) break;
        Done += static_cast<size_t>(N);
      }
      // Drops the unused rest of the buffer, which would otherwise reach the parser as zero bytes.
      Text.resize(Done);
      ::close(Fd);
    }
  } else {
    PlatMapiLog("Cannot read the contact " + Path);
  }
  TPlatVCard Card;
  std::string Error;
  if (!TPlatVCardReader::Parse(Text, Card, Error)) PlatMapiLog(Error + ": " + Path);
  std::string Name = Card.FormattedName;
  if (Name.empty()) Name = std::string(File.Unique().substr(0, File.Unique().size() - 4));
  P.push_back(SPropValue::Text(PR_MESSAGE_CLASS_A, Card.MessageClass));
  P.push_back(SPropValue::Text(PR_SUBJECT_A, Name));
  P.push_back(SPropValue::Text(PROP_TAG(PT_STRING8, 0x0E1D), Name));  // PR_NORMALIZED_SUBJECT
  P.push_back(SPropValue::Text(PR_DISPLAY_NAME_A, Name));
  // Empty fields add no property, so asking for one answers "not found" rather than an empty text.
  auto Text8 = [&P](ULONG Id, const std::string& V) {
    if (!V.empty()) P.push_back(SPropValue::Text(PROP_TAG(PT_STRING8, Id), V));
  };
  Text8(0x3A06, Card.GivenName);
  Text8(0x3A44, Card.MiddleName);
  Text8(0x3A11, Card.FamilyName);
  Text8(0x3A16, Card.Organization);
  Text8(0x3A08, Card.BusinessPhone);
  Text8(0x3A09, Card.HomePhone);
  Text8(0x3A1C, Card.MobilePhone);
  Text8(0x1000, Card.Note);  // PR_BODY
  // There are three slots, so a fourth address and those after it are not exposed.
  for (size_t I = 0; I < 3 && I < Card.Emails.size(); ++I) {
    uint16_t Type = Store.FDb.NamedPropId(C_PSETID_Address, MNID_ID, std::to_string(C_LidEmailAddrType[I]), false);
    uint16_t Address = Store.FDb.NamedPropId(C_PSETID_Address, MNID_ID, std::to_string(C_LidEmailAddress[I]), false);
    // An id of 0 means there is no property to write to, and the value is left out.
    if (Type) P.push_back(SPropValue::Text(PROP_TAG(PT_STRING8, Type), "SMTP"));
    if (Address) P.push_back(SPropValue::Text(PROP_TAG(PT_STRING8, Address), Card.Emails[I]));
  }
  return P;
}

namespace {

// A message over a fixed property list; tables for recipients and attachments exist but have no
// rows.
class TVCardMessage : public IMessage {
 public:
  std::vector<SPropValue> FProps;
  // Passed to the fault plan and to the tables as the object's name; it is not read from the
  // properties.
  std::string FName;

  HRESULT GetProps(const SPropTagArray& Tags, ULONG, std::vector<SPropValue>& Values) override {
    if (HRESULT Hr = TPlatMapiFaultPlan::Instance().Check("Message", FName, "GetProps"); FAILED(Hr))
      return Fail(Hr, "GetProps failed (fault plan)");
    Values.clear();
    if (Tags.empty()) {
      // PT_UNSPECIFIED makes Adapt return texts as PT_UNICODE, although the list stores them as
      // PT_STRING8.
      for (const auto& P : FProps)
        Values.push_back(TPlatMapiValue::Adapt(P, CHANGE_PROP_TYPE(P.ulPropTag, PT_UNSPECIFIED)));
      return S_OK;
    }
    bool Missing = false;
    for (ULONG T : Tags) {
      // One value per tag, in the order asked. A missing property keeps its place as a PT_ERROR
      // value, and the call then returns a warning, which still passes as success.
      Values.push_back(PlatMapiFindProp(FProps, T));
      Missing |= PROP_TYPE(Values.back().ulPropTag) == PT_ERROR;
    }
    return Missing ? MAPI_W_ERRORS_RETURNED : S_OK;
  }
  // A contact has neither recipients nor attachments.
  HRESULT GetRecipientTable(ULONG, std::shared_ptr<IMAPITable>& Table) override {
    Table = std::make_shared<TPlatMapiTable>("RecipientTable", FName, std::vector<std::shared_ptr<TPlatMapiRow>>{},
                                             SPropTagArray{PR_ENTRYID, PR_DISPLAY_NAME});
    return S_OK;
  }
  HRESULT GetAttachmentTable(ULONG, std::shared_ptr<IMAPITable>& Table) override {
    Table = std::make_shared<TPlatMapiTable>("AttachmentTable", FName, std::vector<std::shared_ptr<TPlatMapiRow>>{},
                                             SPropTagArray{PR_ATTACH_NUM});
    return S_OK;
  }
};

}  // namespace

// Gives the same property list the form of a table row, so tables and restrictions can use it.
std::shared_ptr<TPlatMapiRow> PlatVCardRow(std::vector<SPropValue> Props) {
  return std::make_shared<TPlatMapiBagRow>(std::move(Props));
}

// Takes over Props as they are; later changes to the file do not show in a message already made.
std::shared_ptr<IMessage> PlatVCardMessage(std::vector<SPropValue> Props, const std::string& Name) {
  auto M = std::make_shared<TVCardMessage>();
  M->FProps = std::move(Props);
  M->FName = Name;
  return M;
}
