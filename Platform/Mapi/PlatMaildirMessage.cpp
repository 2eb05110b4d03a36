#include "Platform/Mapi/PlatMaildirMessage.h"

#include <fcntl.h>
#include <gmime/gmime.h>
#include <strings.h>
#include <sys/stat.h>
#include <unicode/ucnv.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string_view>

#include "Platform/Mapi/PlatMapiFaultPlan.h"
#include "Platform/PlatFolders.h"

namespace {

constexpr size_t C_MaxHeaderBlock = 1 << 20;

std::string Lower(std::string S) {
  for (auto& C : S)
    if (C >= 'A' && C <= 'Z') C = static_cast<char>(C + 32);
  return S;
}

std::string Str(const char* S) { return S ? std::string(S) : std::string(); }

int64_t FileTimeOf(GDateTime* D) {
  if (!D) return 0;
  int64_t Unix = g_date_time_to_unix(D);
  if (!PlatMaildirTimeInRange(Unix)) return 0;
  return FileTimeFromUnix(Unix);
}

}  // namespace

bool PlatMaildirTimeInRange(int64_t UnixSeconds) {
  constexpr int64_t C_First = -11644473600LL;  // 1601-01-01 00:00:00 UTC
  constexpr int64_t C_Last = 253402300799LL;   // 9999-12-31 23:59:59 UTC
  if (UnixSeconds < C_First || UnixSeconds > C_Last) return false;
  const time_t T = static_cast<time_t>(UnixSeconds);
  struct tm Local {};
  if (!localtime_r(&T, &Local)) return false;
  const int64_t Year = int64_t(Local.tm_year) + 1900;
  return Year >= 1601 && Year <= 9999;
}

namespace {

// ---- windows-1252 --------------------------------------------------------------------------
//
// Most mail labelled ISO-8859-1 or US-ASCII is written in windows-1252: its quotes, dashes,
// euro and trade mark signs and the letters Š š Ž ž Œ œ Ÿ stand in 0x80-0x9F, where ISO-8859-1
// has control codes. Browsers and mail readers read those labels as windows-1252 (the WHATWG
// encoding table), and so do the bodies and headers here.
constexpr std::string_view C_Windows1252Labels[] = {
    "ansi_x3.4-1968", "ascii", "cp1252", "cp819", "csisolatin1", "ibm819", "iso-8859-1", "iso-ir-100",
    "iso8859-1", "iso88591", "iso_8859-1", "iso_8859-1:1987", "l1", "latin1", "us-ascii", "windows-1252",
    "x-cp1252"};

bool IsWindows1252Label(std::string_view Label) {
  while (!Label.empty() && g_ascii_isspace(Label.front())) Label.remove_prefix(1);
  while (!Label.empty() && g_ascii_isspace(Label.back())) Label.remove_suffix(1);
  for (std::string_view L : C_Windows1252Labels)
    if (Label.size() == L.size() && g_ascii_strncasecmp(Label.data(), L.data(), L.size()) == 0) return true;
  return false;
}

// The UTF-8 of every byte from 0x80 up as ICU's windows-1252 converter reads it. The five bytes
// windows-1252 leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) stand for the code point of
// their value, as WHATWG reads them, should the converter not map them so itself: no byte of a
// text is lost or becomes a substitute.
const std::array<std::string, 128>& Windows1252High() {
  static const std::array<std::string, 128> Table = [] {
    std::array<std::string, 128> T;
    UErrorCode Status = U_ZERO_ERROR;
    UConverter* Converter = ucnv_open("windows-1252", &Status);
    if (U_SUCCESS(Status))
      ucnv_setToUCallBack(Converter, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &Status);
    const bool bConverter = Converter && U_SUCCESS(Status);
    for (int B = 0x80; B <= 0xFF; ++B) {
      UChar32 Code = B;
      if (bConverter) {
        const char Byte = static_cast<char>(B);
        const char* Source = &Byte;
        UErrorCode S = U_ZERO_ERROR;
        ucnv_resetToUnicode(Converter);
        const UChar32 C = ucnv_getNextUChar(Converter, &Source, &Byte + 1, &S);
        if (U_SUCCESS(S) && C != 0xFFFD && C != 0x1A) Code = C;
      }
      uint8_t Utf8[U8_MAX_LENGTH];
      int32_t N = 0;
      UBool bError = false;
      U8_APPEND(Utf8, N, U8_MAX_LENGTH, Code, bError);
      (void)bError;  // every code point here fits
      T[static_cast<size_t>(B - 0x80)].assign(reinterpret_cast<const char*>(Utf8), static_cast<size_t>(N));
    }
    if (Converter) ucnv_close(Converter);
    return T;
  }();
  return Table;
}

// Bytes read as windows-1252, in UTF-8.
std::string Windows1252ToUtf8(std::string_view Bytes) {
  const std::array<std::string, 128>& High = Windows1252High();
  std::string Out;
  Out.reserve(Bytes.size() + Bytes.size() / 16);
  for (char C : Bytes) {
    const auto U = static_cast<unsigned char>(C);
    if (U < 0x80) Out.push_back(C);
    else Out += High[U - 0x80];
  }
  return Out;
}

// A UTF-8 text that GMime decoded from ISO-8859-1 (every byte the code point of its value) as
// windows-1252 reads the same bytes: its C1 control codes U+0080-U+009F, bytes 0x80-0x9F there,
// become windows-1252's letters and signs. (In UTF-8 the byte 0xC2 only ever leads a sequence.)
std::string C1AsWindows1252(std::string Text) {
  if (Text.find('\xC2') == std::string::npos) return Text;
  const std::array<std::string, 128>& High = Windows1252High();
  std::string Out;
  Out.reserve(Text.size() + 8);
  for (size_t I = 0; I < Text.size(); ++I) {
    const auto Next = I + 1 < Text.size() ? static_cast<unsigned char>(Text[I + 1]) : 0;
    if (Text[I] == '\xC2' && Next >= 0x80 && Next <= 0x9F) {
      Out += High[Next - 0x80];
      ++I;
    } else {
      Out.push_back(Text[I]);
    }
  }
  return Out;
}

// Raw, a raw header value, with the charset labels of the windows-1252 family replaced by
// "iso-8859-1" into Out: those of encoded words ("=?label?Q?...?=", "=?label*language?B?...?=")
// and, with bParameters (a content header), of RFC 2231 parameter values ("name*=label'...").
// GMime decodes ISO-8859-1 byte for byte, and C1AsWindows1252 reads the result as windows-1252;
// its own reading of the other labels loses bytes (US-ASCII makes every 8-bit byte a "?", its
// windows-1252 the five bytes that have no letter). Text that only looks like the start of an
// encoded word is left as written. Answers whether a label was replaced (Out is left empty
// otherwise).
bool MapWindows1252Labels(std::string_view Raw, std::string& Out, bool bParameters) {
  Out.clear();
  auto IsLabelChar = [](char C) { return g_ascii_isalnum(C) || C == '-' || C == '_' || C == '.' || C == ':'; };
  size_t Copied = 0;
  bool bMapped = false;
  for (size_t I = 0; I + 1 < Raw.size(); ++I) {
    const bool bWord = Raw[I] == '=' && Raw[I + 1] == '?';
    const bool bParameter = bParameters && Raw[I] == '*' && Raw[I + 1] == '=';
    if (!bWord && !bParameter) continue;
    size_t Start = I + 2;
    if (bParameter)  // some mailers quote an extended value, or space it from its "="
      while (Start < Raw.size() && (Raw[Start] == ' ' || Raw[Start] == '\t' || Raw[Start] == '"')) ++Start;
    size_t End = Start;
    while (End < Raw.size() && IsLabelChar(Raw[End])) ++End;
    if (End == Start || End == Raw.size()) continue;
    if (bWord) {
      // The encoding after the label (and its language) and the word's end.
      constexpr auto npos = std::string_view::npos;
      const size_t Mark = Raw.find('?', End);
      if (Mark == npos || Mark + 2 >= Raw.size() || (Mark > End && Raw[End] != '*') ||
          Raw.substr(End, Mark - End).find_first_of(" \t\r\n") != npos)
        continue;
      const char Encoding = Raw[Mark + 1];
      if ((Encoding != 'B' && Encoding != 'b' && Encoding != 'Q' && Encoding != 'q') || Raw[Mark + 2] != '?' ||
          Raw.find("?=", Mark + 2) == npos)
        continue;
    } else if (Raw[End] != '\'') {
      continue;
    }
    if (!IsWindows1252Label(Raw.substr(Start, End - Start))) continue;
    Out.append(Raw.substr(Copied, Start - Copied));
    Out += "iso-8859-1";
    Copied = End;
    bMapped = true;
    I = End - 1;
  }
  if (bMapped) Out.append(Raw.substr(Copied));
  return bMapped;
}

// Whether GMime's reading of a raw header value is to be read as windows-1252, with the value
// to read then in Mapped: a value with a label of the family (mapped as above), or with 8-bit
// bytes that are not UTF-8, which GMime decodes as ISO-8859-1 (its fallback after UTF-8). A
// raw value that is valid UTF-8 is UTF-8.
bool ReadAsWindows1252(const char* Raw, std::string& Mapped, bool bParameters = false) {
  if (!Raw) return false;
  const std::string_view Value(Raw);
  if (MapWindows1252Labels(Value, Mapped, bParameters)) return true;
  if (g_utf8_validate(Value.data(), static_cast<gssize>(Value.size()), nullptr)) return false;
  Mapped.assign(Value);
  return true;
}

// The decoded text of an unstructured header (a subject), as GMime decodes it but with the
// windows-1252 reading above.
std::string HeaderText(GMimeHeader* Header) {
  if (!Header) return {};
  std::string Mapped;
  if (!ReadAsWindows1252(g_mime_header_get_raw_value(Header), Mapped)) return Str(g_mime_header_get_value(Header));
  char* Unfolded = g_mime_utils_header_unfold(Mapped.c_str());
  char* Decoded = g_mime_utils_header_decode_text(nullptr, Unfolded);
  std::string Text = Str(Decoded);
  g_free(Decoded);
  g_free(Unfolded);
  return C1AsWindows1252(std::move(Text));
}

// The text of an object's header of that name (the first), as HeaderText reads it.
std::string HeaderTextOf(GMimeObject* Object, const char* Name) {
  GMimeHeaderList* List = g_mime_object_get_header_list(Object);
  return List ? HeaderText(g_mime_header_list_get_header(List, Name)) : std::string();
}

// The last header of an object of that name (the one a message object reads its subject
// from), null for none.
GMimeHeader* LastHeader(GMimeObject* Object, const char* Name) {
  GMimeHeaderList* List = g_mime_object_get_header_list(Object);
  GMimeHeader* Last = nullptr;
  for (int I = 0, N = List ? g_mime_header_list_get_count(List) : 0; I < N; ++I) {
    GMimeHeader* Header = g_mime_header_list_get_header_at(List, I);
    const char* HeaderName = g_mime_header_get_name(Header);
    if (HeaderName && g_ascii_strcasecmp(HeaderName, Name) == 0) Last = Header;
  }
  return Last;
}

// The mailboxes of an address list, groups flattened. The groups are walked with a list of
// our own, not by recursion: how deep they nest is up to the mail. With bWindows1252 the names
// were decoded from a value ReadAsWindows1252 mapped.
void Mailboxes(InternetAddressList* List, ULONG Type, std::vector<TPlatMaildirRecipient>& Out,
               bool bWindows1252 = false) {
  if (!List) return;
  struct TLevel {
    InternetAddressList* List;
    int Next;
  };
  std::vector<TLevel> Levels{{List, 0}};
  while (!Levels.empty()) {
    TLevel& L = Levels.back();
    if (L.Next >= internet_address_list_length(L.List)) {
      Levels.pop_back();
      continue;
    }
    InternetAddress* A = internet_address_list_get_address(L.List, L.Next++);
    if (INTERNET_ADDRESS_IS_MAILBOX(A)) {
      std::string Name = Str(internet_address_get_name(A));
      Out.push_back({Type, bWindows1252 ? C1AsWindows1252(std::move(Name)) : std::move(Name),
                     Str(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(A)))});
    } else if (INTERNET_ADDRESS_IS_GROUP(A)) {
      if (InternetAddressList* Members = internet_address_group_get_members(INTERNET_ADDRESS_GROUP(A)))
        Levels.push_back({Members, 0});
    }
  }
}

std::string DisplayList(const std::vector<TPlatMaildirRecipient>& Rs, ULONG Type) {
  std::string Out;
  for (const auto& R : Rs) {
    if (R.Type != Type) continue;
    if (!Out.empty()) Out += "; ";
    Out += R.Name.empty() ? R.Address : R.Name;
  }
  return Out;
}

void AddText(std::vector<SPropValue>& Props, ULONG Id, const std::string& Utf8) {
  Props.push_back(SPropValue::Text(PROP_TAG(PT_STRING8, Id), Utf8));
}

std::string Trimmed(const char* S) {
  std::string T = Str(S);
  size_t B = T.find_first_not_of(" \t\r\n");
  size_t E = T.find_last_not_of(" \t\r\n");
  return B == std::string::npos ? std::string() : T.substr(B, E - B + 1);
}

// Headers whose values are address lists: those GMime parses into a message's lists, and the
// others a reader may hand to an address parser.
constexpr std::string_view C_AddressHeaders[] = {"from",
                                                 "sender",
                                                 "reply-to",
                                                 "to",
                                                 "cc",
                                                 "bcc",
                                                 "resent-from",
                                                 "resent-sender",
                                                 "resent-reply-to",
                                                 "resent-to",
                                                 "resent-cc",
                                                 "resent-bcc",
                                                 "return-receipt-to",
                                                 "disposition-notification-to",
                                                 "mail-followup-to",
                                                 "mail-reply-to",
                                                 "errors-to",
                                                 "return-path",
                                                 "delivered-to",
                                                 "x-original-to",
                                                 "apparently-to"};

constexpr size_t LongestAddressHeader() {
  size_t Longest = 0;
  for (std::string_view N : C_AddressHeaders) Longest = std::max(Longest, N.size());
  return Longest;
}

// Whether a line starting with C may hold an address header: the first letters of their names,
// in either case. Most lines of a message (its body) are passed over on this test alone.
constexpr std::array<bool, 256> C_AddressHeaderStart = [] {
  std::array<bool, 256> Start{};
  for (std::string_view N : C_AddressHeaders) {
    Start[static_cast<unsigned char>(N[0])] = true;
    Start[static_cast<unsigned char>(N[0] - 'a' + 'A')] = true;
  }
  return Start;
}();

bool IsAddressHeader(std::string_view Name) {
  for (std::string_view N : C_AddressHeaders)
    if (Name.size() == N.size() && strncasecmp(Name.data(), N.data(), Name.size()) == 0)
      return true;
  return false;
}

// The end of the header block of a message's bytes: after its first empty line, at most
// C_MaxHeaderBlock.
size_t HeaderBlockEnd(std::string_view All) {
  const size_t Limit = All.empty() ? 0 : std::min(All.size() - 1, C_MaxHeaderBlock);
  for (size_t I = 0; I < Limit; ++I) {
    const void* Eol = std::memchr(All.data() + I, '\n', Limit - I);
    if (!Eol) break;
    I = static_cast<size_t>(static_cast<const char*>(Eol) - All.data());
    if (All[I + 1] == '\n') return I + 2;
    if (All[I + 1] == '\r' && I + 2 < All.size() && All[I + 2] == '\n') return I + 3;
  }
  return std::min(All.size(), C_MaxHeaderBlock);
}

// Walks an address value over what hides a ":" from an address parser: quoted strings,
// comments and, right after an "@", domain literals (an IPv6 literal holds several). An opener
// without its close is read as a plain character, and so are later ones of its kind: counting
// a ":" too many only flattens a value that is broken anyway, while one hidden from the count
// could let GMime recurse; and each kind is searched to the end at most once, so a value of
// openers takes linear time.
//
// It answers the number of ":" outside those spans (groups, and GMime's recursion, cannot nest
// deeper than that) and, in MaxDepth, how deep the groups nest when every ":" opens one and a
// ";" outside angle addresses and brackets closes one (never less than GMime's own nesting,
// however it reads those: a ":" inside them is counted, a ";" there closes nothing). With Out
// it writes the flattened value: every group's name, ":" and ";" go (a ";" becomes the ","
// between addresses), a route in an angle address goes, the addresses stay; past MaxBytes the
// value ends after its last whole address.
size_t WalkAddressValue(std::string_view V, std::string* Out, size_t MaxBytes, size_t* MaxDepth = nullptr) {
  size_t Colons = 0, Depth = 0, Open = 0;
  bool Unclosed[3] = {false, false, false};
  size_t PhraseStart = 0;  // where the words before a ":" (a group's name) begin in Out
  size_t AngleStart = 0;   // Out's length after the "<" of the open angle address
  bool bAngle = false;
  bool bBracket = false;   // inside "[...]" that is no domain literal: its ";" closes nothing
  size_t Boundary = 0;     // Out's length after the last whole address
  char Last = 0;           // the last character that is not white space
  // Whether Out holds something of an address since its last ",", and whether it did at
  // PhraseStart: the "," that ends a group is written only after an address, so that a
  // flattened "g:g:g:x@y;;;" reads "x@y", not "x@y,,,".
  bool bPending = false, bPendingAtPhrase = false;
  auto Emit = [&](char C) {
    if (!Out || C == '\r' || C == '\n') return;
    Out->push_back(C);
    if (C != ' ' && C != '\t') bPending = true;
  };
  // The index after the span that opens at V[I] with Open and ends with Close (backslash
  // escapes; comments nest), npos when it is not closed.
  auto SpanEnd = [&](size_t I, char Open, char Close) {
    int Nest = 0;
    for (; I < V.size(); ++I) {
      const char C = V[I];
      if (Open == '"' && Nest == 1 && C == '"') return I + 1;
      if (C == '\\') ++I;
      else if (C == Open && (Open == '(' || Nest == 0)) ++Nest;
      else if (C == Close && --Nest == 0) return I + 1;
    }
    return std::string_view::npos;
  };
  for (size_t I = 0; I < V.size();) {
    const char C = V[I];
    const int Kind = C == '"' ? 0 : C == '(' ? 1 : C == '[' && Last == '@' ? 2 : -1;
    if (C != ' ' && C != '\t' && C != '\r' && C != '\n') Last = C;
    if (Kind >= 0 && !Unclosed[Kind]) {
      const size_t End = SpanEnd(I, C, C == '"' ? '"' : C == '(' ? ')' : ']');
      if (End == std::string_view::npos) Unclosed[Kind] = true;
      const size_t To = End != std::string_view::npos ? End : I + 1;
      for (size_t K = I; K < To; ++K) Emit(V[K]);
      I = To;
    } else if (C == ':') {
      ++Colons;
      Depth = std::max(Depth, ++Open);
      // A group's name, or an angle address's route ("<@a,@b:x@y>"), goes with its colon.
      if (Out && bAngle) {
        Out->resize(AngleStart);
      } else if (Out) {
        Out->resize(PhraseStart);
        bPending = bPendingAtPhrase;
      }
      ++I;
    } else if (C == ';' || (C == ',' && !bAngle)) {
      if (C == ';' && !bAngle && !bBracket && Open > 0) --Open;
      if (Out && !bAngle && bPending) {
        Boundary = Out->size();
        Out->push_back(',');
        PhraseStart = Out->size();
        bPending = bPendingAtPhrase = false;
      }
      ++I;
    } else {
      Emit(C);
      ++I;
      if (C == '<') {
        bAngle = true;
        if (Out) AngleStart = Out->size();
      } else if (C == '>') {
        bAngle = false;
        if (Out) PhraseStart = Out->size();
        bPendingAtPhrase = bPending;
      } else if (C == '[' || C == ']') {
        bBracket = C == '[';
      }
    }
    if (Out && Out->size() > MaxBytes) {
      Out->resize(Boundary);
      break;
    }
  }
  if (Out) {
    // No "," after the last address.
    size_t End = Out->find_last_not_of(" \t");
    if (End != std::string::npos && (*Out)[End] == ',') Out->resize(End);
  }
  if (MaxDepth) *MaxDepth = Depth;
  return Colons;
}

// Whether C may stand in a header's name as the bounding reads it: an ASCII letter or digit, or
// "-". Every line of a message is looked at, so no locale is asked (none makes another byte
// part of an address header's name, which is ASCII).
bool IsNameChar(char C) {
  return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9') || C == '-';
}

// The bounded form of Bytes' address headers into Out; false (Out untouched) when every
// header was within the bounds. bOnlyWhether answers at the first header that changes, with
// Out and the flags left as they are.
bool BoundAddressHeadersInto(std::string_view Bytes, size_t BlockEnd, std::string& Out, bool* InBlock,
                             bool* AfterBlock, bool bOnlyWhether = false) {
  bool Changed = false;
  size_t Copied = 0;
  for (size_t LineStart = 0; LineStart < Bytes.size();) {
    const size_t Eol = Bytes.find('\n', LineStart);
    const size_t LineEnd = Eol == std::string_view::npos ? Bytes.size() : Eol + 1;
    if (!C_AddressHeaderStart[static_cast<unsigned char>(Bytes[LineStart])]) {
      LineStart = LineEnd;
      continue;
    }
    size_t J = LineStart;
    // A run of name characters longer than every address header's name (a line of base64, say)
    // is no such header: it need not be scanned to its end.
    const size_t NameLimit = std::min(LineEnd, LineStart + LongestAddressHeader() + 1);
    while (J < NameLimit && IsNameChar(Bytes[J])) ++J;
    const size_t NameEnd = J;
    while (J < LineEnd && (Bytes[J] == ' ' || Bytes[J] == '\t')) ++J;
    if (NameEnd == LineStart || J >= LineEnd || Bytes[J] != ':' ||
        !IsAddressHeader(Bytes.substr(LineStart, NameEnd - LineStart))) {
      LineStart = LineEnd;
      continue;
    }
    // The field goes on over its continuation lines.
    size_t FieldEnd = LineEnd;
    while (FieldEnd < Bytes.size() && (Bytes[FieldEnd] == ' ' || Bytes[FieldEnd] == '\t')) {
      const size_t Next = Bytes.find('\n', FieldEnd);
      FieldEnd = Next == std::string_view::npos ? Bytes.size() : Next + 1;
    }
    size_t ValueEnd = FieldEnd;
    if (ValueEnd > J + 1 && Bytes[ValueEnd - 1] == '\n') --ValueEnd;
    if (ValueEnd > J + 1 && Bytes[ValueEnd - 1] == '\r') --ValueEnd;
    const std::string_view Value = Bytes.substr(J + 1, ValueEnd - J - 1);
    const bool bInBlock = LineStart < BlockEnd;
    // Only a value with enough ":" to nest that deep, or too long, is looked at closely.
    const bool bSuspect =
        bInBlock ? std::count(Value.begin(), Value.end(), ':') > TPlatMaildirMessage::MaxAddressGroupDepth ||
                       Value.size() > TPlatMaildirMessage::MaxAddressHeaderBytes
                 : std::count(Value.begin(), Value.end(), ':') > TPlatMaildirMessage::MaxAddressNestingFurtherOn;
    if (!bSuspect) {
      LineStart = FieldEnd;
      continue;
    }
    std::string Bounded(Value);
    if (TPlatMaildirMessage::BoundAddressValue(Bounded, bInBlock)) {
      if (bOnlyWhether) return true;
      if (!Changed) Out.clear();
      Out.append(Bytes.substr(Copied, J + 1 - Copied));
      Out += Bounded;
      Out.append(Bytes.substr(ValueEnd, FieldEnd - ValueEnd));
      Copied = FieldEnd;
      Changed = true;
      if (bInBlock && InBlock) *InBlock = true;
      if (!bInBlock && AfterBlock) *AfterBlock = true;
    }
    LineStart = FieldEnd;
  }
  if (Changed) Out.append(Bytes.substr(Copied));
  return Changed;
}

}  // namespace

namespace {

// GLib 2.74 hands GObject instances, and much else of GMime's parse, out of its slice
// allocator, whose magazines cost more than the process's own malloc (tcmalloc in the programs
// that index) and take locks of their own in the reading threads. GLib sets the allocator up
// in its own constructor (its first hash table) and refuses a change of it after that, and
// libc's start-up sets the environment again after the executable's early functions, so
// G_SLICE cannot be set from within: the setting is made before any library's constructor,
// from the executable's preinit array, which only an executable's own objects may hold (every
// program that parses messages links this one). GLib 2.76 and later use malloc anyway.
void UseMallocForGLibSlices(int, char**, char**) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  g_slice_set_config(G_SLICE_CONFIG_ALWAYS_MALLOC, TRUE);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

using TPreinitFunction = void (*)(int, char**, char**);
[[gnu::section(".preinit_array"), gnu::used]] const TPreinitFunction UseMallocForGLibSlicesEntry =
    UseMallocForGLibSlices;

}  // namespace

void TPlatMaildirMessage::InitializeGMime() {
  static std::once_flag Once;
  std::call_once(Once, [] { g_mime_init(); });
}

namespace {

// One read of an opened message file. The fault plan's rule on "File:<file name>", call "read",
// makes it fail with EIO (EACCES for E_ACCESSDENIED) as a failing disk or a network file system
// does after the open succeeded: a real EIO cannot be made without a broken device. At Offset
// when it is given (pread: the descriptor's own position is left alone), else where the
// descriptor stands.
ssize_t MaildirMessageRead(int Fd, void* Buffer, size_t Count, const std::string& FileName, off_t Offset = -1) {
  const size_t Slash = FileName.rfind('/');
  const std::string_view Name =
      Slash == std::string::npos ? std::string_view(FileName) : std::string_view(FileName).substr(Slash + 1);
  if (const HRESULT Hr = TPlatMapiFaultPlan::Instance().Check("File", Name, "read"); FAILED(Hr)) {
    errno = Hr == E_ACCESSDENIED ? EACCES : EIO;
    return -1;
  }
  return Offset >= 0 ? ::pread(Fd, Buffer, Count, Offset) : ::read(Fd, Buffer, Count);
}

}  // namespace

int TPlatMaildirMessage::OpenFile(const std::string& FileName, struct stat& St) {
  // O_NOCTTY: a link to a terminal must not become the process's terminal by being looked at.
  const int Fd = ::open(FileName.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (Fd < 0) {
    // A socket cannot be opened at all (and a device without its driver answers the same).
    if (errno == ENXIO) errno = NotRegularFile;
    return -1;
  }
  int Error = 0;
  if (::fstat(Fd, &St) != 0) Error = errno;
  else if (!S_ISREG(St.st_mode)) Error = NotRegularFile;
  if (!Error) return Fd;
  ::close(Fd);
  errno = Error;
  return -1;
}

int TPlatMaildirMessage::ReadError(const std::string& FileName) {
  if (::faccessat(AT_FDCWD, FileName.c_str(), R_OK, AT_EACCESS) != 0) return errno;
  struct stat St {};
  if (::stat(FileName.c_str(), &St) != 0) return errno;
  return S_ISREG(St.st_mode) ? 0 : NotRegularFile;
}

std::string TPlatMaildirMessage::ErrorText(int Error) {
  return Error == NotRegularFile ? "Not a regular file" : std::strerror(Error);
}

int TPlatMaildirMessage::ReadWholeFile(const std::string& FileName, std::string& Bytes, bool* ReadFailed) {
  Bytes.clear();
  if (ReadFailed) *ReadFailed = false;
  struct stat St {};
  const int Fd = OpenFile(FileName, St);
  if (Fd < 0) return errno;
  // Its status sizes the bytes as far as a message is read: a sparse file may say terabytes.
  Bytes.reserve(std::min(static_cast<size_t>(St.st_size), MaxMessageBytes()));
  char Buffer[65536];
  int Error = 0;
  for (;;) {
    const ssize_t N = MaildirMessageRead(Fd, Buffer, sizeof Buffer, FileName);
    if (N < 0 && errno == EINTR) continue;
    if (N < 0) Error = errno;
    if (N <= 0) break;
    Bytes.append(Buffer, static_cast<size_t>(N));
  }
  ::close(Fd);
  if (ReadFailed) *ReadFailed = Error != 0;
  return Error;
}

namespace {
std::atomic<size_t> GMaxMessageBytes{TPlatMaildirMessage::DefaultMaxMessageBytes};
}

size_t TPlatMaildirMessage::MaxMessageBytes() { return GMaxMessageBytes.load(std::memory_order_relaxed); }

std::string TPlatMaildirMessage::MaxMessageBytesText() {
  const size_t Max = MaxMessageBytes();
  return Max % (size_t{1} << 20) == 0 ? std::to_string(Max >> 20) + " MiB" : std::to_string(Max) + " bytes";
}

void TPlatMaildirMessage::SetMaxMessageBytes(size_t Bytes) {
  GMaxMessageBytes.store(Bytes ? Bytes : DefaultMaxMessageBytes, std::memory_order_relaxed);
}

bool TPlatMaildirMessage::ReadHeaderBlock(const std::string& FileName, std::string& Block, std::string& Error,
                                          TPlatMaildirFileStat* ReadStat) {
  Block.clear();
  struct stat St {};
  int Fd = OpenFile(FileName, St);
  if (Fd < 0) {
    Error = "Cannot open " + FileName + ": " + ErrorText(errno);
    return false;
  }
  if (ReadStat) {
    ReadStat->Valid = true;
    ReadStat->St = St;
  }
  size_t Chunk = 16384;
  size_t Scanned = 0;
  for (;;) {
    size_t Old = Block.size();
    Block.resize(Old + Chunk);
    ssize_t N = MaildirMessageRead(Fd, Block.data() + Old, Chunk, FileName);
    if (N < 0) {
      if (errno == EINTR) {
        Block.resize(Old);
        continue;
      }
      if (ReadStat) ReadStat->ReadErrno = errno;
      Error = "Cannot read " + FileName + ": " + std::strerror(errno);
      ::close(Fd);
      return false;
    }
    Block.resize(Old + static_cast<size_t>(N));
    // The header block ends at the first empty line.
    size_t From = Scanned > 0 ? Scanned - 1 : 0;
    size_t End = std::string::npos;
    for (size_t I = From; I + 1 < Block.size(); ++I) {
      if (Block[I] != '\n') continue;
      if (Block[I + 1] == '\n') {
        End = I + 1;
        break;
      }
      if (Block[I + 1] == '\r' && I + 2 < Block.size() && Block[I + 2] == '\n') {
        End = I + 2;
        break;
      }
    }
    if (End != std::string::npos) {
      Block.resize(End + 1);
      break;
    }
    Scanned = Block.size();
    if (N == 0 || Block.size() >= C_MaxHeaderBlock) break;
    Chunk *= 2;
  }
  ::close(Fd);
  return true;
}

bool TPlatMaildirMessage::BoundAddressValue(std::string& Value, bool bHeaderBlock) {
  size_t Depth = 0;
  const size_t Colons = WalkAddressValue(Value, nullptr, 0, &Depth);
  const bool bBeyond = bHeaderBlock ? Colons > size_t(MaxAddressGroupDepth) || Value.size() > MaxAddressHeaderBytes
                                    : Depth > size_t(MaxAddressNestingFurtherOn);
  if (!bBeyond) return false;
  std::string Out;
  WalkAddressValue(Value, &Out, bHeaderBlock ? MaxAddressHeaderBytes : std::string::npos);
  if (Out == Value) return false;
  Value = std::move(Out);
  return true;
}

void TPlatMaildirMessage::BoundAddressHeaders(std::string& Bytes, size_t HeaderBlockEnd, bool* InBlock,
                                              bool* AfterBlock) {
  std::string Out;
  if (BoundAddressHeadersInto(Bytes, HeaderBlockEnd, Out, InBlock, AfterBlock)) Bytes = std::move(Out);
}

std::string TPlatMaildirMessage::AttachmentName(const TPlatMaildirAttachment& A) {
  if (!A.FileName.empty()) return A.FileName;
  // A fixed table, not the desktop's MIME database: the name is stored in the catalog and must
  // not change with the machine that reads the message.
  static const std::pair<const char*, const char*> Extensions[] = {
      {"text/plain", "txt"}, {"text/html", "html"}, {"text/calendar", "ics"}, {"text/vcard", "vcf"},
      {"text/x-vcard", "vcf"}, {"text/csv", "csv"}, {"text/rtf", "rtf"}, {"text/richtext", "rtf"},
      {"text/enriched", "txt"}, {"text/xml", "xml"}, {"image/png", "png"}, {"image/jpeg", "jpg"},
      {"image/pjpeg", "jpg"}, {"image/gif", "gif"}, {"image/bmp", "bmp"}, {"image/tiff", "tif"},
      {"image/webp", "webp"}, {"image/svg+xml", "svg"}, {"audio/mpeg", "mp3"}, {"audio/wav", "wav"},
      {"video/mp4", "mp4"}, {"application/pdf", "pdf"}, {"application/zip", "zip"}, {"application/gzip", "gz"},
      {"application/json", "json"}, {"application/xml", "xml"}, {"application/rtf", "rtf"},
      {"application/ics", "ics"}, {"application/msword", "doc"}, {"application/vnd.ms-excel", "xls"},
      {"application/pgp-signature", "asc"}, {"application/pgp-encrypted", "asc"},
      {"application/pkcs7-signature", "p7s"}, {"application/x-pkcs7-signature", "p7s"},
      {"application/pkcs7-mime", "p7m"}, {"application/x-pkcs7-mime", "p7m"}, {"message/rfc822", "eml"},
      {"message/delivery-status", "txt"}, {"message/disposition-notification", "txt"},
  };
  const std::string Type = Lower(A.MimeType);
  std::string Ext = Type.rfind("text/", 0) == 0 ? "txt" : "bin";
  for (const auto& [Known, E] : Extensions)
    if (Type == Known) Ext = E;
  return "Part " + std::to_string(A.Position) + "." + Ext;
}

std::string TPlatMaildirMessage::MessageClass(const std::string& MediaType, const std::string& SubType,
                                              const std::string& ReportType, const std::string& SmimeType,
                                              const std::string& Protocol) {
  std::string M = Lower(MediaType), S = Lower(SubType);
  if (M == "multipart" && S == "report") {
    std::string R = Lower(ReportType);
    if (R == "delivery-status") return "REPORT.IPM.Note.NDR";
    if (R == "disposition-notification") return "REPORT.IPM.Note.IPNRN";
    return "REPORT.IPM.Note";
  }
  if (M == "application" && (S == "pkcs7-mime" || S == "x-pkcs7-mime")) {
    if (Lower(SmimeType) == "signed-data") return "IPM.Note.SMIME.MultipartSigned";
    return "IPM.Note.SMIME";
  }
  if (M == "multipart" && S == "signed") {
    std::string P = Lower(Protocol);
    if (P == "application/pkcs7-signature" || P == "application/x-pkcs7-signature") return "IPM.Note.SMIME.MultipartSigned";
  }
  return "IPM.Note";
}

namespace {

// What GMime makes of a message: its root part, every header of the top on it (the message
// object would add six address lists, and a second list for the content headers, each an
// object made and freed per message); or its message object where only that parser reads it
// (a file that starts with an mbox "From " line, which only the message parser skips). Null
// when neither can be made of it.
GMimeObject* ConstructTop(GMimeParser* Parser, GMimeStream* Stream) {
  g_mime_parser_init_with_stream(Parser, Stream);
  if (GMimeObject* Part = g_mime_parser_construct_part(Parser, nullptr)) return Part;
  if (g_mime_stream_reset(Stream) == -1) return nullptr;
  g_mime_parser_init_with_stream(Parser, Stream);
  return reinterpret_cast<GMimeObject*>(g_mime_parser_construct_message(Parser, nullptr));
}

// The root part of what ConstructTop made.
GMimeObject* RootPart(GMimeObject* Top) {
  return Top && GMIME_IS_MESSAGE(Top) ? g_mime_message_get_mime_part(GMIME_MESSAGE(Top)) : Top;
}

}  // namespace

void TPlatMaildirMessage::ParseHeaders(std::string Block, TPlatMaildirHeaders& H, const std::vector<bool>* Wanted) {
  InitializeGMime();
  // GMime reads the bounded form; the raw block stays the message's transport headers.
  std::string Bounded;
  bool bBounded = false;
  const std::string& Read = BoundAddressHeadersInto(Block, Block.size(), Bounded, &bBounded, nullptr) ? Bounded : Block;
  GMimeStream* Stream = g_mime_stream_mem_new_with_buffer(Read.data(), Read.size());
  GMimeParser* Parser = g_mime_parser_new();
  GMimeObject* Top = ConstructTop(Parser, Stream);
  g_object_unref(Parser);
  g_object_unref(Stream);
  FillHeaders(Top, std::move(Block), H, Wanted);
  H.AddressesBounded = bBounded;
  if (Top) g_object_unref(Top);
}

namespace {

// The fields GMime's message object reads from the headers at the top of a message, read from
// their list the same way, so that a message parsed as its root part alone (without the
// message object, its six address lists and a second list of its content headers) gives what
// the message object gives: an address field is every header of its name, parsed in order and
// joined; the subject and the message id are the last header of their name; the date is the
// last one with a value.
struct TTopFields {
  explicit TTopFields(GMimeObject* Top) {
    GMimeHeaderList* List = g_mime_object_get_header_list(Top);
    const int N = List ? g_mime_header_list_get_count(List) : 0;
    for (int I = 0; I < N; ++I) {
      GMimeHeader* Header = g_mime_header_list_get_header_at(List, I);
      const char* Name = g_mime_header_get_name(Header);
      if (!Name) continue;
      if (g_ascii_strcasecmp(Name, "Subject") == 0) {
        SubjectHeader = Header;
      } else if (g_ascii_strcasecmp(Name, "Date") == 0) {
        if (const char* V = g_mime_header_get_value(Header)) DateValue = V;
      } else if (g_ascii_strcasecmp(Name, "Message-Id") == 0) {
        MessageIdValue = g_mime_header_get_value(Header);
      } else {
        for (int T = 0; T < C_AddressKinds; ++T)
          if (g_ascii_strcasecmp(Name, C_AddressNames[T]) == 0)
            Append(T, g_mime_header_get_raw_value(Header));
      }
    }
    Subject = HeaderText(SubjectHeader);
  }
  ~TTopFields() {
    for (InternetAddressList* L : Addresses)
      if (L) g_object_unref(L);
  }
  TTopFields(const TTopFields&) = delete;
  TTopFields& operator=(const TTopFields&) = delete;

  enum TKind { kFrom, kSender, kTo, kCc, kBcc };
  InternetAddressList* List(TKind Kind) const { return Addresses[Kind]; }
  // Whether the names of a list are to be read as windows-1252 (see ReadAsWindows1252).
  bool Windows1252(TKind Kind) const { return bWindows1252[Kind]; }
  // Made when asked for: the date and the message id are decoded as the message object does.
  GDateTime* Date() const {
    return DateValue ? g_mime_utils_header_decode_date(DateValue) : nullptr;
  }
  std::string MessageId() const {
    char* Id = MessageIdValue ? g_mime_utils_decode_message_id(MessageIdValue) : nullptr;
    if (!Id) return {};
    std::string Out = std::string("<") + Id + ">";
    g_free(Id);
    return Out;
  }

  std::string Subject;

 private:
  static constexpr int C_AddressKinds = 5;
  static constexpr const char* C_AddressNames[C_AddressKinds] = {"From", "Sender", "To", "Cc",
                                                                 "Bcc"};
  void Append(int Kind, const char* Raw) {
    if (!Raw) return;
    std::string Mapped;
    const bool bMapped = ReadAsWindows1252(Raw, Mapped);
    InternetAddressList* Parsed = internet_address_list_parse(nullptr, bMapped ? Mapped.c_str() : Raw);
    if (!Parsed) return;
    bWindows1252[Kind] = bWindows1252[Kind] || bMapped;
    if (!Addresses[Kind]) {
      Addresses[Kind] = Parsed;
      return;
    }
    internet_address_list_append(Addresses[Kind], Parsed);
    g_object_unref(Parsed);
  }
  InternetAddressList* Addresses[C_AddressKinds] = {};
  bool bWindows1252[C_AddressKinds] = {};
  GMimeHeader* SubjectHeader = nullptr;
  const char* DateValue = nullptr;
  const char* MessageIdValue = nullptr;
};

}  // namespace

void TPlatMaildirMessage::FillHeaders(GMimeObject* Top, std::string Block, TPlatMaildirHeaders& H,
                                      const std::vector<bool>* Wanted) {
  H = TPlatMaildirHeaders{};
  auto Want = [&](std::initializer_list<ULONG> Ids) {
    if (!Wanted) return true;
    for (ULONG Id : Ids)
      if (Id < Wanted->size() && (*Wanted)[Id]) return true;
    return false;
  };
  auto& P = H.Props;
  std::string Class = "IPM.Note";
  if (Top) {
    H.Parsed = true;
    GMimeObject* Obj = Top;
    const TTopFields Fields(Top);
    if (Want({0x0037, 0x0E1D})) {
      const std::string& Subject = Fields.Subject;
      AddText(P, 0x0037, Subject);  // PR_SUBJECT
      AddText(P, 0x0E1D, Subject);  // PR_NORMALIZED_SUBJECT (the program strips prefixes itself)
    }
    std::vector<TPlatMaildirRecipient> From;
    Mailboxes(Fields.List(TTopFields::kFrom), 0, From, Fields.Windows1252(TTopFields::kFrom));
    if (!From.empty()) H.FromAddress = Lower(From[0].Address);
    if (!From.empty() && Want({0x0042, 0x0064, 0x0065, 0x0041})) {
      AddText(P, 0x0042, From[0].Name.empty() ? From[0].Address : From[0].Name);  // PR_SENT_REPRESENTING_NAME
      AddText(P, 0x0064, "SMTP");
      AddText(P, 0x0065, From[0].Address);
    }
    if (Want({0x0C1A, 0x0C1E, 0x0C1F, 0x0C19})) {
      std::vector<TPlatMaildirRecipient> Sender;
      Mailboxes(Fields.List(TTopFields::kSender), 0, Sender, Fields.Windows1252(TTopFields::kSender));
      if (Sender.empty()) Sender = From;
      if (!Sender.empty()) {
        AddText(P, 0x0C1A, Sender[0].Name.empty() ? Sender[0].Address : Sender[0].Name);  // PR_SENDER_NAME
        AddText(P, 0x0C1E, "SMTP");
        AddText(P, 0x0C1F, Sender[0].Address);
      }
    }
    if (Want({0x0E12, 0x0E04, 0x0E03, 0x0E02})) {
      Mailboxes(Fields.List(TTopFields::kTo), MAPI_TO, H.Recipients, Fields.Windows1252(TTopFields::kTo));
      Mailboxes(Fields.List(TTopFields::kCc), MAPI_CC, H.Recipients, Fields.Windows1252(TTopFields::kCc));
      Mailboxes(Fields.List(TTopFields::kBcc), MAPI_BCC, H.Recipients, Fields.Windows1252(TTopFields::kBcc));
      AddText(P, 0x0E04, DisplayList(H.Recipients, MAPI_TO));
      AddText(P, 0x0E03, DisplayList(H.Recipients, MAPI_CC));
      AddText(P, 0x0E02, DisplayList(H.Recipients, MAPI_BCC));
    }
    if (Want({0x0039})) {
      GDateTime* D = Fields.Date();
      if (int64_t Date = FileTimeOf(D))
        P.push_back(SPropValue::SysTime(PR_CLIENT_SUBMIT_TIME, Date));
      if (D) g_date_time_unref(D);
    }
    // The delivery time is the newest Received header's time stamp (after its last ";").
    if (Want({0x0E06}))
      if (const char* Received = g_mime_object_get_header(Obj, "Received")) {
        std::string R = Received;
        size_t Semi = R.rfind(';');
        if (Semi != std::string::npos) {
          GDateTime* D = g_mime_utils_header_decode_date(R.c_str() + Semi + 1);
          if (int64_t T = FileTimeOf(D)) P.push_back(SPropValue::SysTime(PR_MESSAGE_DELIVERY_TIME, T));
          if (D) g_date_time_unref(D);
        }
      }
    if (Want({0x1035}))
      if (std::string Id = Fields.MessageId(); !Id.empty()) AddText(P, 0x1035, Id);
    if (Want({0x1042}))
      if (std::string V = Trimmed(g_mime_object_get_header(Obj, "In-Reply-To")); !V.empty()) AddText(P, 0x1042, V);
    if (Want({0x1039}))
      if (std::string V = Trimmed(g_mime_object_get_header(Obj, "References")); !V.empty()) AddText(P, 0x1039, V);
    H.WantsReadReceipt = g_mime_object_get_header(Obj, "Disposition-Notification-To") != nullptr;
    // Importance and priority as MAPI numbers them.
    if (Want({0x0017})) {
      int32_t Importance = 1;
      std::string Imp = Lower(Trimmed(g_mime_object_get_header(Obj, "Importance")));
      std::string XPri = Trimmed(g_mime_object_get_header(Obj, "X-Priority"));
      if (Imp == "high" || XPri.rfind('1', 0) == 0 || XPri.rfind('2', 0) == 0) Importance = 2;
      else if (Imp == "low" || XPri.rfind('4', 0) == 0 || XPri.rfind('5', 0) == 0) Importance = 0;
      P.push_back(SPropValue::Long(PR_IMPORTANCE, Importance));
    }
    // Conversation: Outlook's Thread-Topic and Thread-Index headers, else the subject without
    // its reply and forward prefixes.
    if (Want({0x0070})) {
      std::string Topic = Trimmed(HeaderTextOf(Obj, "Thread-Topic").c_str());
      if (Topic.empty()) {
        Topic = Fields.Subject;
        for (bool More = true; More;) {
          More = false;
          size_t Start = Topic.find_first_not_of(' ');
          std::string L = Lower(Topic.substr(Start == std::string::npos ? Topic.size() : Start, 5));
          for (const char* Prefix : {"re:", "fw:", "fwd:", "aw:", "wg:"})
            if (L.rfind(Prefix, 0) == 0) {
              Topic = Trimmed(Topic.substr(Start + std::strlen(Prefix)).c_str());
              More = true;
              break;
            }
        }
      }
      AddText(P, 0x0070, Topic);
    }
    if (Want({0x0071}))
      if (std::string Index = Trimmed(g_mime_object_get_header(Obj, "Thread-Index")); !Index.empty()) {
        gsize Length = 0;
        guchar* Bytes = g_base64_decode(Index.c_str(), &Length);
        if (Bytes && Length > 0) P.push_back(SPropValue::Binary(PROP_TAG(PT_BINARY, 0x0071), std::string(reinterpret_cast<char*>(Bytes), Length)));
        g_free(Bytes);
      }
    if (Want({0x0026})) {
      std::string Pri = Lower(Trimmed(g_mime_object_get_header(Obj, "Priority")));
      P.push_back(SPropValue::Long(PROP_TAG(PT_LONG, 0x0026), Pri == "urgent" ? 1 : Pri == "non-urgent" ? -1 : 0));
    }
    if (Want({0x0036})) {
      std::string Sens = Lower(Trimmed(g_mime_object_get_header(Obj, "Sensitivity")));
      P.push_back(SPropValue::Long(PR_SENSITIVITY, Sens == "personal" ? 1 : Sens == "private" ? 2
                                                   : Sens == "company-confidential" ? 3 : 0));
    }
    GMimeContentType* Ct = nullptr;
    if (GMimeObject* Root = RootPart(Top)) Ct = g_mime_object_get_content_type(Root);
    if (Ct) {
      std::string Media = Str(g_mime_content_type_get_media_type(Ct));
      std::string Sub = Str(g_mime_content_type_get_media_subtype(Ct));
      Class = MessageClass(Media, Sub, Str(g_mime_content_type_get_parameter(Ct, "report-type")),
                           Str(g_mime_content_type_get_parameter(Ct, "smime-type")),
                           Str(g_mime_content_type_get_parameter(Ct, "protocol")));
      H.LooksMultipartMixed = Lower(Media) == "multipart" && Lower(Sub) == "mixed";
    }
  }
  AddText(P, 0x001A, Class);  // PR_MESSAGE_CLASS
  if (Want({0x007D})) {
    SPropValue Headers;
    Headers.ulPropTag = PR_TRANSPORT_MESSAGE_HEADERS_A;  // the raw header block
    Headers.bin = std::move(Block);
    P.push_back(std::move(Headers));
  }
}

int32_t TPlatMaildirMessage::CodePageOfCharset(const std::string& Charset) {
  // Read as windows-1252 (see PartText).
  if (IsWindows1252Label(Charset)) return 1252;
  std::string C = Lower(Charset);
  struct TMap {
    const char* Name;
    int32_t Cp;
  };
  static const TMap Map[] = {
      {"utf-8", 65001},       {"utf8", 65001},        {"iso-8859-2", 28592},  {"iso-8859-3", 28593},
      {"iso-8859-4", 28594},  {"iso-8859-5", 28595},  {"iso-8859-6", 28596},  {"iso-8859-7", 28597},
      {"iso-8859-8", 28598},  {"iso-8859-9", 28599},  {"iso-8859-13", 28603}, {"iso-8859-15", 28605},
      {"windows-1250", 1250}, {"windows-1251", 1251}, {"windows-1253", 1253},
      {"windows-1254", 1254}, {"windows-1255", 1255}, {"windows-1256", 1256}, {"windows-1257", 1257},
      {"windows-1258", 1258}, {"koi8-r", 20866},      {"koi8-u", 21866},      {"shift_jis", 932},
      {"iso-2022-jp", 50220}, {"euc-jp", 51932},      {"gb2312", 936},        {"gbk", 936},
      {"gb18030", 54936},     {"big5", 950},          {"euc-kr", 51949},      {"ks_c_5601-1987", 949},
      {"utf-16", 1200},       {"utf-7", 65000},
  };
  for (const auto& M : Map)
    if (C == M.Name) return M.Cp;
  return 0;
}

namespace {

// Whether Stream was read from its start to its end into Out, as GMime copies a stream.
bool ReadAll(GMimeStream* Stream, std::string& Out) {
  if (g_mime_stream_reset(Stream) == -1) return false;
  const gint64 Length = g_mime_stream_length(Stream);
  if (Length > 0) Out.reserve(static_cast<size_t>(Length));
  char Buffer[16384];
  while (!g_mime_stream_eos(Stream)) {
    const ssize_t N = g_mime_stream_read(Stream, Buffer, sizeof Buffer);
    if (N <= 0) return false;  // an error, or neither data nor its end: left to GMime's own copy
    Out.append(Buffer, static_cast<size_t>(N));
  }
  g_mime_stream_reset(Stream);
  return true;
}

}  // namespace

// GMime writes a part's decoded content through a filter stream and a decoding filter made for
// the part (two objects, and a third for the stream written to). The content of a part in a
// parsed message is a slice of the message's bytes: it is read at once and decoded with the
// same decoder GMime's filter steps (base64 and quoted-printable keep their state across
// blocks, so one step over the whole gives the same bytes). Uuencoded content, whose filter
// looks for its "begin" line itself, and a content that cannot be read so goes through GMime.
std::string TPlatMaildirMessage::PartData(GMimePart* Part) {
  GMimeDataWrapper* W = g_mime_part_get_content(Part);
  if (!W) return {};
  const GMimeContentEncoding Encoding = g_mime_data_wrapper_get_encoding(W);
  const bool bDecoded = Encoding == GMIME_CONTENT_ENCODING_BASE64 ||
                        Encoding == GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE;
  GMimeStream* Source = g_mime_data_wrapper_get_stream(W);
  if (Source && Encoding != GMIME_CONTENT_ENCODING_UUENCODE) {
    std::string Raw;
    if (ReadAll(Source, Raw)) {
      if (!bDecoded) return Raw;
      GMimeEncoding Decoder;
      g_mime_encoding_init_decode(&Decoder, Encoding);
      std::string Data(g_mime_encoding_outlen(&Decoder, Raw.size()), '\0');
      Data.resize(g_mime_encoding_step(&Decoder, Raw.data(), Raw.size(), Data.data()));
      return Data;
    }
  }
  GByteArray* Bytes = g_byte_array_new();
  GMimeStream* Out = g_mime_stream_mem_new_with_byte_array(Bytes);
  g_mime_stream_mem_set_owner(GMIME_STREAM_MEM(Out), FALSE);
  g_mime_data_wrapper_write_to_stream(W, Out);
  std::string Data(reinterpret_cast<const char*>(Bytes->data), Bytes->len);
  g_object_unref(Out);
  g_byte_array_free(Bytes, TRUE);
  return Data;
}

namespace {

// Charsets that hold ASCII text as ASCII: their conversion to UTF-8 leaves such text as it is.
// (The windows-1252 family is converted here, whatever its bytes.)
bool IsAsciiCompatibleCharset(const char* Charset) { return g_ascii_strcasecmp(Charset, "iso-8859-15") == 0; }

}  // namespace

// GMime's text of a part runs the decoded bytes through a charset filter to UTF-8 (an iconv
// conversion and a few objects made and freed for every part), also when they are UTF-8 or
// plain ASCII already, where the conversion gives back the same bytes: such a text is taken
// as decoded. A label of the windows-1252 family is read as windows-1252 here (GMime's iconv
// would read ISO-8859-1's control codes, or a "?" for every 8-bit byte of US-ASCII), up to a
// NUL as GMime's text ends there. Anything else (another charset, bytes the label does not
// fit, a NUL, which the text would end at) goes through GMime as before.
std::string TPlatMaildirMessage::PartText(GMimePart* Part) {
  if (const char* Charset =
          g_mime_object_get_content_type_parameter(GMIME_OBJECT(Part), "charset")) {
    if (IsWindows1252Label(Charset)) {
      std::string Data = TPlatMaildirMessage::PartData(Part);
      if (const size_t Nul = Data.find('\0'); Nul != std::string::npos) Data.resize(Nul);
      if (std::all_of(Data.begin(), Data.end(), [](char C) { return C > 0; })) return Data;
      return Windows1252ToUtf8(Data);
    }
    const bool bUtf8 = g_ascii_strcasecmp(Charset, "utf-8") == 0;
    if (bUtf8 || IsAsciiCompatibleCharset(Charset)) {
      std::string Data = TPlatMaildirMessage::PartData(Part);
      const bool bAsIs =
          bUtf8 ? g_utf8_validate(Data.data(), static_cast<gssize>(Data.size()), nullptr)
                : std::all_of(Data.begin(), Data.end(), [](char C) { return C > 0; });
      if (bAsIs) return Data;
    }
  }
  return PartTextThroughGMime(Part);
}

std::string TPlatMaildirMessage::PartTextThroughGMime(GMimePart* Part) {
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

namespace {

std::string Header(GMimeObject* Part, const char* Name) { return Trimmed(g_mime_object_get_header(Part, Name)); }

// The file name of a part as GMime gives it (the disposition's "filename", else the type's
// "name"), with the windows-1252 reading of headers: the header it came from is parsed again
// with its labels mapped when ReadAsWindows1252 says so. GMime passes the 8-bit bytes of a
// parameter without a label on as they are; those that are not UTF-8 are windows-1252.
std::string FileNameOf(GMimePart* Part) {
  const char* Name = g_mime_part_get_filename(Part);
  if (!Name) return {};
  GMimeObject* Object = GMIME_OBJECT(Part);
  GMimeContentDisposition* Disp = g_mime_object_get_content_disposition(Object);
  const bool bDisposition = Disp && g_mime_content_disposition_get_parameter(Disp, "filename");
  GMimeHeaderList* List = g_mime_object_get_header_list(Object);
  GMimeHeader* Header =
      List ? g_mime_header_list_get_header(List, bDisposition ? "Content-Disposition" : "Content-Type") : nullptr;
  std::string Mapped;
  if (!Header || !ReadAsWindows1252(g_mime_header_get_raw_value(Header), Mapped, true)) return Name;
  std::string Again = Name;
  if (bDisposition) {
    if (GMimeContentDisposition* D = g_mime_content_disposition_parse(nullptr, Mapped.c_str())) {
      Again = Str(g_mime_content_disposition_get_parameter(D, "filename"));
      g_object_unref(D);
    }
  } else if (GMimeContentType* T = g_mime_content_type_parse(nullptr, Mapped.c_str())) {
    Again = Str(g_mime_content_type_get_parameter(T, "name"));
    g_object_unref(T);
  }
  if (!g_utf8_validate(Again.data(), static_cast<gssize>(Again.size()), nullptr)) return Windows1252ToUtf8(Again);
  return C1AsWindows1252(std::move(Again));
}

void FillPartHeaders(GMimeObject* Part, TPlatMaildirAttachment& A) {
  GMimeContentDisposition* Disp = g_mime_object_get_content_disposition(Part);
  A.Disposition = Lower(Str(Disp ? g_mime_content_disposition_get_disposition(Disp) : nullptr));
  A.ContentLocation = Header(Part, "Content-Location");
  A.ContentBase = Header(Part, "Content-Base");
  if (const char* Id = g_mime_object_get_content_id(Part)) A.ContentId = Id;
  A.IsInline = A.Disposition.rfind("attachment", 0) != 0 && (!A.ContentId.empty() || !A.ContentLocation.empty());
}

// OnBodyPath: the part may hold a body. The body path starts at the message's root part and
// goes on into the first part of a multipart on it, and into every part of a multipart/
// alternative or multipart/related on it (the forms of one body and what they show). A text
// part anywhere else (an HTML file attached after the text, a forwarded alternative further
// down) is an attachment: taken as the body it would hide the real one and be lost itself.
//
// Where, when given, gets the part of each attachment and the multipart holding it (null for
// the root part), in the order of B.Attachments: a rewrite finds exactly the parts listed.
struct TPartPlace {
  GMimeObject* Part;
  GMimeMultipart* Parent;
};
//
// bData false lists the parts without their contents (no Data, no body texts): the contents
// are read from the parts later, one at a time.
void WalkPart(GMimeObject* Part, TPlatMaildirBody& B, int Depth, bool Hidden, bool OnBodyPath,
              std::vector<TPartPlace>* Where = nullptr, GMimeMultipart* Parent = nullptr, bool bData = true);

void WalkMultipart(GMimeMultipart* Multi, TPlatMaildirBody& B, int Depth, bool Hidden, bool OnBodyPath,
                   std::vector<TPartPlace>* Where, bool bData) {
  GMimeContentType* Ct = g_mime_object_get_content_type(GMIME_OBJECT(Multi));
  const std::string Sub = Lower(Str(Ct ? g_mime_content_type_get_media_subtype(Ct) : nullptr));
  bool Signed = GMIME_IS_MULTIPART_SIGNED(Multi) || Sub == "signed";
  bool EveryPartOnPath = Sub == "alternative" || Sub == "related";
  int N = g_mime_multipart_get_count(Multi);
  for (int I = 0; I < N; ++I) {
    // A signed message shows what it signs; its signature is kept, hidden.
    WalkPart(g_mime_multipart_get_part(Multi, I), B, Depth + 1, Hidden || (Signed && I > 0),
             OnBodyPath && (EveryPartOnPath || I == 0), Where, Multi, bData);
  }
}

void WalkPart(GMimeObject* Part, TPlatMaildirBody& B, int Depth, bool Hidden, bool OnBodyPath,
              std::vector<TPartPlace>* Where, GMimeMultipart* Parent, bool bData) {
  if (!Part) return;
  if (Depth > TPlatMaildirMessage::MaxPartDepth) {
    B.TooDeep = true;
    return;
  }
  if (GMIME_IS_MULTIPART(Part)) {
    WalkMultipart(GMIME_MULTIPART(Part), B, Depth, Hidden, OnBodyPath, Where, bData);
    return;
  }
  const int Position = ++B.PartCount;
  GMimeContentType* Ct = g_mime_object_get_content_type(Part);
  std::string Media = Lower(Str(Ct ? g_mime_content_type_get_media_type(Ct) : nullptr));
  std::string Sub = Lower(Str(Ct ? g_mime_content_type_get_media_subtype(Ct) : nullptr));
  GMimeContentDisposition* Disp = g_mime_object_get_content_disposition(Part);
  bool IsAttachment = Disp && g_mime_content_disposition_is_attachment(Disp);
  if (GMIME_IS_MESSAGE_PART(Part)) {
    TPlatMaildirAttachment A;
    FillPartHeaders(Part, A);
    A.IsMessage = true;
    A.Position = Position;
    A.IsInline = false;
    A.IsHidden = Hidden;
    A.Method = pamEmbeddedMessage;
    A.MimeType = "message/rfc822";
    if (GMimeMessage* Inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(Part))) {
      A.FileName = HeaderText(LastHeader(GMIME_OBJECT(Inner), "Subject"));
    }
    if (GMimeMessage* Inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(Part)); Inner && bData) {
      GMimeStream* Out = g_mime_stream_mem_new();
      g_mime_object_write_to_stream(GMIME_OBJECT(Inner), nullptr, Out);
      GByteArray* Bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(Out));
      A.Data.assign(reinterpret_cast<const char*>(Bytes->data), Bytes->len);
      g_object_unref(Out);
    }
    B.Attachments.push_back(std::move(A));
    if (Where) Where->push_back({Part, Parent});
    return;
  }
  if (!GMIME_IS_PART(Part)) return;
  GMimePart* P = GMIME_PART(Part);
  if (Depth == 0 && Media == "application" && (Sub == "pkcs7-mime" || Sub == "x-pkcs7-mime") &&
      Lower(Str(g_mime_content_type_get_parameter(Ct, "smime-type"))) != "signed-data") {
    B.IsEncrypted = true;
    return;
  }
  // A named text part is a file the sender attached, wherever it stands.
  std::string FileName = FileNameOf(P);
  if (OnBodyPath && !Hidden && !IsAttachment && FileName.empty() && Media == "text" &&
      (Sub == "plain" || Sub == "html" || Sub == "rtf" || Sub == "richtext")) {
    if (Sub == "plain" && !B.HasText) {
      B.HasText = true;
      if (bData) B.Text = TPlatMaildirMessage::PartText(P);
      B.CodePage = TPlatMaildirMessage::CodePageOfCharset(Str(g_mime_object_get_content_type_parameter(Part, "charset")));
      return;
    }
    if (Sub == "html" && !B.HasHtml) {
      B.HasHtml = true;
      if (bData) B.Html = TPlatMaildirMessage::PartText(P);
      if (!B.CodePage)
        B.CodePage = TPlatMaildirMessage::CodePageOfCharset(Str(g_mime_object_get_content_type_parameter(Part, "charset")));
      return;
    }
    if ((Sub == "rtf" || Sub == "richtext") && !B.HasRtf) {
      B.HasRtf = true;
      if (bData) B.Rtf = TPlatMaildirMessage::PartData(P);
      return;
    }
  }
  TPlatMaildirAttachment A;
  FillPartHeaders(Part, A);
  A.FileName = std::move(FileName);
  A.Position = Position;
  A.MimeType = Media + "/" + Sub;
  A.IsHidden = Hidden;
  if (bData) A.Data = TPlatMaildirMessage::PartData(P);
  if (Media == "message" && Sub == "external-body") {
    // The part only names where its content lives; nothing named there is ever opened.
    A.Method = pamByReference;
    A.IsInline = false;
    std::string Name = Str(g_mime_content_type_get_parameter(Ct, "name"));
    std::string Dir = Str(g_mime_content_type_get_parameter(Ct, "directory"));
    std::string Site = Str(g_mime_content_type_get_parameter(Ct, "site"));
    std::string Url = Str(g_mime_content_type_get_parameter(Ct, "url"));
    if (!Url.empty()) A.PathName = Url;
    else if (!Name.empty()) A.PathName = (Site.empty() ? "" : Site + ":") + (Dir.empty() ? "" : Dir + "/") + Name;
    // Its name is the last part of the path it names, never the path.
    std::string Base = !A.FileName.empty() ? A.FileName : !Name.empty() ? Name : Url;
    size_t Slash = Base.find_last_of("/\\");
    A.FileName = Slash == std::string::npos ? Base : Base.substr(Slash + 1);
  }
  B.Attachments.push_back(std::move(A));
  if (Where) Where->push_back({Part, Parent});
}

}  // namespace

namespace {

// The whole file into a new byte array (null with Error when it cannot be read), with the
// status of the file read when ReadStat is given. The file's size sizes the array and the
// first read asks for one byte more, so a file that does not change meanwhile is read by one
// call. At most MaxMessageBytes() are read: Cut, when given, tells that the file went on.
// OpenFd, when not -1, is the file already opened (by TPlatMaildirMessage::OpenFile): read and
// closed.
GByteArray* ReadFileBytes(const std::string& FileName, std::string& Error, TPlatMaildirFileStat* ReadStat = nullptr,
                          int OpenFd = -1, bool* Cut = nullptr) {
  if (Cut) *Cut = false;
  struct stat St {};
  int Fd = OpenFd;
  bool bStat = true;
  if (Fd >= 0) {
    bStat = ::fstat(Fd, &St) == 0;
  } else if ((Fd = TPlatMaildirMessage::OpenFile(FileName, St)) < 0) {
    Error = "Cannot open " + FileName + ": " + TPlatMaildirMessage::ErrorText(errno);
    return nullptr;
  }
  if (ReadStat) {
    ReadStat->Valid = bStat;
    ReadStat->St = St;
  }
  // One byte past the bound tells that the file goes on beyond it.
  const size_t Max = TPlatMaildirMessage::MaxMessageBytes();
  const size_t Limit = std::min<size_t>(Max, G_MAXUINT - 1) + 1;
  constexpr size_t Chunk = 65536;
  size_t Want = bStat && St.st_size > 0 ? std::min(static_cast<size_t>(St.st_size) + 1, Limit) : std::min(Chunk, Limit);
  GByteArray* Bytes = g_byte_array_sized_new(static_cast<guint>(Want));
  for (;;) {
    const size_t Old = Bytes->len;
    g_byte_array_set_size(Bytes, static_cast<guint>(Old + Want));
    ssize_t N = MaildirMessageRead(Fd, Bytes->data + Old, Want, FileName);
    if (N < 0 && errno == EINTR) {
      g_byte_array_set_size(Bytes, static_cast<guint>(Old));
      continue;
    }
    if (N < 0) {
      if (ReadStat) ReadStat->ReadErrno = errno;
      Error = "Cannot read " + FileName + ": " + std::strerror(errno);
      ::close(Fd);
      g_byte_array_free(Bytes, TRUE);
      return nullptr;
    }
    g_byte_array_set_size(Bytes, static_cast<guint>(Old + static_cast<size_t>(N)));
    if (N == 0) break;
    if (Bytes->len >= Limit) {
      g_byte_array_set_size(Bytes, static_cast<guint>(Limit - 1));
      if (Cut) *Cut = true;
      break;
    }
    // Short of what was asked with every byte its status counted: the end of the file.
    if (static_cast<size_t>(N) < Want && bStat && Bytes->len >= static_cast<size_t>(St.st_size)) break;
    Want = std::min(Chunk, Limit - Bytes->len);  // bigger than its status said (it grew meanwhile): on to its end
  }
  ::close(Fd);
  return Bytes;
}

// Bytes with its address headers bounded (see BoundAddressHeaders); the array is replaced only
// when something was bounded.
GByteArray* BoundFileBytes(GByteArray* Bytes, bool& InBlock, bool& AfterBlock) {
  const std::string_view All(reinterpret_cast<const char*>(Bytes->data), Bytes->len);
  std::string Bounded;
  if (!BoundAddressHeadersInto(All, HeaderBlockEnd(All), Bounded, &InBlock, &AfterBlock)) return Bytes;
  g_byte_array_free(Bytes, TRUE);
  GByteArray* Out = g_byte_array_sized_new(static_cast<guint>(Bounded.size()));
  g_byte_array_append(Out, reinterpret_cast<const guint8*>(Bounded.data()), static_cast<guint>(Bounded.size()));
  return Out;
}

// The parser of this thread: GMime's parser is an object with buffers of some kilobytes,
// made and freed for every message otherwise. Between messages it holds an empty stream, so
// that no message's bytes stay alive behind it.
class TThreadParser {
 public:
  TThreadParser() : FIdle(g_mime_stream_mem_new()), FParser(g_mime_parser_new_with_stream(FIdle)) {}
  ~TThreadParser() {
    g_object_unref(FParser);
    g_object_unref(FIdle);
  }
  TThreadParser(const TThreadParser&) = delete;
  TThreadParser& operator=(const TThreadParser&) = delete;
  // See ConstructTop.
  GMimeObject* Construct(GMimeStream* Stream) {
    GMimeObject* Top = ConstructTop(FParser, Stream);
    g_mime_parser_init_with_stream(FParser, FIdle);
    return Top;
  }

 private:
  GMimeStream* FIdle;
  GMimeParser* FParser;
};

TThreadParser& ThreadParser() {
  thread_local TThreadParser Parser;
  return Parser;
}

// The parts follow each other in the file in the walk's order, so a read that ended inside a
// part ended inside the last one walked. (A read that ended just after a whole part marks that
// part too: reading it whole gives the same bytes.)
void MarkCutAttachment(TPlatMaildirBody& Body) {
  if (!Body.Truncated) return;
  for (TPlatMaildirAttachment& A : Body.Attachments)
    if (A.Position == Body.PartCount) A.Cut = true;
}

}  // namespace

bool TPlatMaildirMessage::ParseBody(const std::string& FileName, TPlatMaildirBody& Body, std::string& Error,
                                    TPlatMaildirFileStat* ReadStat) {
  InitializeGMime();
  Body = TPlatMaildirBody{};
  // The bytes are read into memory (up to the bound), as ParseFile reads them: a mapping of
  // the file, or GMime reading the file itself, turned a read that failed (EIO) into a signal
  // that ended the program, or into an early end that showed a cut body as the whole. The
  // message's own header block was reported when its headers were read.
  GByteArray* Bytes = ReadFileBytes(FileName, Error, ReadStat, -1, &Body.Truncated);
  if (!Bytes) return false;
  bool InBlock = false;
  Bytes = BoundFileBytes(Bytes, InBlock, Body.AddressesBounded);
  GMimeStream* Stream = g_mime_stream_mem_new_with_byte_array(Bytes);  // owns the bytes
  GMimeObject* Top = ThreadParser().Construct(Stream);
  if (Top) {
    WalkPart(RootPart(Top), Body, 0, false, true);
    g_object_unref(Top);
  }
  g_object_unref(Stream);
  MarkCutAttachment(Body);
  return true;
}

bool TPlatMaildirMessage::ParseFile(const std::string& FileName, TPlatMaildirHeaders& Headers, TPlatMaildirBody& Body,
                                    std::string& Error, TPlatMaildirFileStat* ReadStat, int OpenFd) {
  InitializeGMime();
  Headers = TPlatMaildirHeaders{};
  Body = TPlatMaildirBody{};
  GByteArray* Bytes = ReadFileBytes(FileName, Error, ReadStat, OpenFd, &Body.Truncated);
  if (!Bytes) return false;
  // The header block as ReadHeaderBlock reads it: up to the first empty line, at most 1 MiB.
  const std::string_view All(reinterpret_cast<const char*>(Bytes->data), Bytes->len);
  std::string Block(All.substr(0, HeaderBlockEnd(All)));
  bool InBlock = false;
  Bytes = BoundFileBytes(Bytes, InBlock, Body.AddressesBounded);
  GMimeStream* Stream = g_mime_stream_mem_new_with_byte_array(Bytes);  // owns the bytes
  GMimeObject* Top = ThreadParser().Construct(Stream);
  FillHeaders(Top, std::move(Block), Headers, nullptr);
  Headers.AddressesBounded = InBlock;
  if (Top) {
    WalkPart(RootPart(Top), Body, 0, false, true);
    g_object_unref(Top);
  }
  g_object_unref(Stream);
  MarkCutAttachment(Body);
  return true;
}

namespace {

// Drops the multiparts that lost every part (not the root): an empty multipart is no valid
// MIME. Only as deep as the walk went: nothing was taken out below that.
void PruneEmptyMultiparts(GMimeMultipart* Multi, int Depth) {
  if (Depth > TPlatMaildirMessage::MaxPartDepth) return;
  for (int I = g_mime_multipart_get_count(Multi) - 1; I >= 0; --I) {
    GMimeObject* Child = g_mime_multipart_get_part(Multi, I);
    if (!GMIME_IS_MULTIPART(Child)) continue;
    PruneEmptyMultiparts(GMIME_MULTIPART(Child), Depth + 1);
    // A part taken out of a multipart is the caller's to release.
    if (g_mime_multipart_get_count(GMIME_MULTIPART(Child)) == 0)
      g_object_unref(g_mime_multipart_remove_at(Multi, I));
  }
}

}  // namespace

bool TPlatMaildirMessage::WithoutAttachments(const std::string& FileName, const std::vector<bool>& Drop,
                                             std::string& Bytes, size_t& Listed, std::string& Error) {
  InitializeGMime();
  Listed = 0;
  bool bCut = false;
  GByteArray* Data = ReadFileBytes(FileName, Error, nullptr, -1, &bCut);
  if (!Data) return false;
  if (bCut) {
    // Written back from what was read, the message would lose everything past the bound.
    g_byte_array_free(Data, TRUE);
    Error = "The message file " + FileName + " is larger than " + std::to_string(MaxMessageBytes()) +
            " bytes: it is not written anew";
    return false;
  }
  // The same bytes and the same walk as ParseFile, so that the numbers are the table's.
  bool InBlock = false, AfterBlock = false;
  Data = BoundFileBytes(Data, InBlock, AfterBlock);
  // A file of CR LF lines is written back with CR LF lines (GMime's own are LF).
  const std::string_view All(reinterpret_cast<const char*>(Data->data), Data->len);
  const size_t FirstEol = All.find('\n');
  const bool bCrLf = FirstEol != std::string_view::npos && FirstEol > 0 && All[FirstEol - 1] == '\r';
  GMimeStream* Stream = g_mime_stream_mem_new_with_byte_array(Data);  // owns the bytes
  GMimeParser* Parser = g_mime_parser_new_with_stream(Stream);
  GMimeMessage* Msg = g_mime_parser_construct_message(Parser, nullptr);
  g_object_unref(Parser);
  if (!Msg) {
    g_object_unref(Stream);
    Bytes.clear();
    return true;  // nothing readable: no attachments, nothing to drop
  }
  TPlatMaildirBody Body;
  std::vector<TPartPlace> Where;
  WalkPart(g_mime_message_get_mime_part(Msg), Body, 0, false, true, &Where, nullptr);
  Listed = Where.size();
  bool bRootGone = false, bChanged = false;
  // The parts taken out are the caller's to release; they go once the walk's places (which may
  // lie inside them) are no longer looked at.
  std::vector<GMimeObject*> Removed;
  for (size_t I = 0; I < Where.size() && I < Drop.size(); ++I) {
    if (!Drop[I]) continue;
    bChanged = true;
    if (!Where[I].Parent) {
      bRootGone = true;
      continue;
    }
    int At = g_mime_multipart_index_of(Where[I].Parent, Where[I].Part);
    if (At >= 0) Removed.push_back(g_mime_multipart_remove_at(Where[I].Parent, At));
  }
  for (GMimeObject* Part : Removed)
    if (Part) g_object_unref(Part);
  GMimeObject* Root = g_mime_message_get_mime_part(Msg);
  if (!bRootGone && Root && GMIME_IS_MULTIPART(Root)) {
    PruneEmptyMultiparts(GMIME_MULTIPART(Root), 0);
    bRootGone = g_mime_multipart_get_count(GMIME_MULTIPART(Root)) == 0;
  }
  if (bRootGone) {
    // A message whose every part went keeps an empty text.
    GMimeTextPart* Empty = g_mime_text_part_new_with_subtype("plain");
    g_mime_text_part_set_text(Empty, "");
    g_mime_message_set_mime_part(Msg, GMIME_OBJECT(Empty));
    g_object_unref(Empty);
  }
  Bytes.clear();
  if (bChanged) {
    GMimeStream* Out = g_mime_stream_mem_new();
    GMimeFormatOptions* Format = g_mime_format_options_new();
    g_mime_format_options_set_newline_format(Format, bCrLf ? GMIME_NEWLINE_FORMAT_DOS : GMIME_NEWLINE_FORMAT_UNIX);
    g_mime_object_write_to_stream(GMIME_OBJECT(Msg), Format, Out);
    g_mime_format_options_free(Format);
    GByteArray* Written = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(Out));
    Bytes.assign(reinterpret_cast<const char*>(Written->data), Written->len);
    g_object_unref(Out);
  }
  g_object_unref(Msg);
  g_object_unref(Stream);
  return true;
}

// ---- an attachment read whole ------------------------------------------------------------

TPlatMaildirWholeAttachment::~TPlatMaildirWholeAttachment() {
  if (FData) g_object_unref(FData);
  if (FTop) g_object_unref(FTop);
  if (FFile) g_object_unref(FFile);
}

namespace {

bool SameFile(const struct stat& A, const struct stat& B) {
  return A.st_dev == B.st_dev && A.st_ino == B.st_ino && A.st_size == B.st_size &&
         A.st_mtim.tv_sec == B.st_mtim.tv_sec && A.st_mtim.tv_nsec == B.st_mtim.tv_nsec;
}

// An attached message is served as GMime writes it (as the bounded read serves it). It is
// written into an unnamed file of the private temporary folder, not into memory: it may be as
// large as the message file.
GMimeStream* WrittenMessage(GMimeMessage* Inner, std::string& Error) {
  const std::string Folder = TPlatFolders::PrivateTempFolder();
  const int Fd = ::open(Folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (Fd < 0) {
    Error = "Cannot make a temporary file in " + Folder + ": " + std::strerror(errno);
    return nullptr;
  }
  GMimeStream* Out = g_mime_stream_fs_new(Fd);  // owns the descriptor
  if (g_mime_object_write_to_stream(GMIME_OBJECT(Inner), nullptr, Out) < 0 || g_mime_stream_flush(Out) != 0 ||
      g_mime_stream_reset(Out) != 0) {
    Error = "Cannot write a temporary file in " + Folder + ": " + std::strerror(errno);
    g_object_unref(Out);
    return nullptr;
  }
  return Out;
}

// What the streams over one message file share: its name (the fault plan's and the errors')
// and the errno of a read that failed, 0 while none did.
struct TMaildirReadStreamState {
  std::string FileName;
  int ReadErrno = 0;
};

// GMime's file stream with its reads through MaildirMessageRead, keeping the errno of a read
// that failed: GMime's parser takes a failed read for the file's end (a part cut there, and
// no word of it), and the reads of its own file stream cannot be made to fail in tests. Its
// substreams (the parts GMime leaves in the file) are streams of this kind over the same
// descriptor and state; each holds the stream it was cut from, so that the top stream, which
// owns the state, outlives them all.
struct TMaildirReadStream {
  GMimeStreamFs Parent;
  TMaildirReadStreamState* State;
  gboolean OwnsState;
};

struct TMaildirReadStreamClass {
  GMimeStreamFsClass Parent;
};

G_DEFINE_TYPE(TMaildirReadStream, maildir_read_stream, GMIME_TYPE_STREAM_FS)

void maildir_read_stream_init(TMaildirReadStream* Stream) {
  Stream->State = nullptr;
  Stream->OwnsState = FALSE;
}

void MaildirReadStreamFinalize(GObject* Object) {
  auto* Stream = reinterpret_cast<TMaildirReadStream*>(Object);
  if (Stream->OwnsState) delete Stream->State;
  G_OBJECT_CLASS(maildir_read_stream_parent_class)->finalize(Object);
}

ssize_t MaildirReadStreamRead(GMimeStream* Stream, char* Buffer, size_t Length) {
  auto* Own = reinterpret_cast<TMaildirReadStream*>(Stream);
  GMimeStreamFs* Fs = &Own->Parent;
  if (Fs->fd == -1) {
    errno = EBADF;
    return -1;
  }
  if (Stream->bound_end != -1) {
    if (Stream->position >= Stream->bound_end) {
      errno = EINVAL;
      return -1;
    }
    Length = static_cast<size_t>(std::min<gint64>(Stream->bound_end - Stream->position, static_cast<gint64>(Length)));
  }
  ssize_t N;
  do {
    N = MaildirMessageRead(Fs->fd, Buffer, Length, Own->State->FileName, static_cast<off_t>(Stream->position));
  } while (N < 0 && errno == EINTR);
  if (N > 0) {
    Stream->position += N;
  } else if (N == 0) {
    Fs->eos = TRUE;
  } else if (!Own->State->ReadErrno) {
    Own->State->ReadErrno = errno;
  }
  return N;
}

GMimeStream* MaildirReadStreamSubstream(GMimeStream* Stream, gint64 Start, gint64 End) {
  auto* Own = reinterpret_cast<TMaildirReadStream*>(Stream);
  auto* Sub = static_cast<TMaildirReadStream*>(g_object_new(maildir_read_stream_get_type(), nullptr));
  g_mime_stream_construct(GMIME_STREAM(Sub), Start, End);
  Sub->Parent.fd = Own->Parent.fd;
  Sub->Parent.owner = FALSE;
  Sub->Parent.eos = FALSE;
  Sub->State = Own->State;
  return GMIME_STREAM(Sub);
}

void maildir_read_stream_class_init(TMaildirReadStreamClass* Class) {
  G_OBJECT_CLASS(Class)->finalize = MaildirReadStreamFinalize;
  GMIME_STREAM_CLASS(Class)->read = MaildirReadStreamRead;
  GMIME_STREAM_CLASS(Class)->substream = MaildirReadStreamSubstream;
}

// A stream over the opened message file Fd (owned: closed with the stream).
GMimeStream* NewMaildirReadStream(int Fd, const std::string& FileName) {
  auto* Stream = static_cast<TMaildirReadStream*>(g_object_new(maildir_read_stream_get_type(), nullptr));
  g_mime_stream_construct(GMIME_STREAM(Stream), 0, -1);
  Stream->Parent.fd = Fd;
  Stream->Parent.owner = TRUE;
  Stream->Parent.eos = FALSE;
  Stream->State = new TMaildirReadStreamState{FileName, 0};
  Stream->OwnsState = TRUE;
  return GMIME_STREAM(Stream);
}

TMaildirReadStreamState& MaildirReadStateOf(GMimeStream* Stream) {
  return *reinterpret_cast<TMaildirReadStream*>(Stream)->State;
}

// Whether the line at the start of Bytes is an address header's, or, cut short by Bytes' end,
// may be one (as BoundAddressHeadersInto tells such a line).
bool MaildirMayBeAddressLine(std::string_view Bytes) {
  if (Bytes.empty() || !C_AddressHeaderStart[static_cast<unsigned char>(Bytes[0])]) return false;
  size_t J = 0;
  const size_t NameLimit = std::min(Bytes.size(), LongestAddressHeader() + 1);
  while (J < NameLimit && IsNameChar(Bytes[J])) ++J;
  if (J == 0 || !IsAddressHeader(Bytes.substr(0, J))) return false;
  while (J < Bytes.size() && (Bytes[J] == ' ' || Bytes[J] == '\t')) ++J;
  return J == Bytes.size() || Bytes[J] == ':';
}

// Whether BoundAddressHeadersInto would change an address header anywhere in the opened file
// Fd, to its end: 1 or 0; -1 with errno when a read fails. The file may be far larger than
// what a message's read holds, so it is read a piece at a time through MaildirMessageRead (a
// mapping turned a read that failed, or a file shortened meanwhile, into a signal), and a piece
// is looked at up to its last line whose next line is no continuation line: every field before
// that point is whole. An address field longer than MaxMessageBytes() (the most a message's
// read holds) counts as one that would change; another line that long is passed over.
int MaildirFileAddressesBounded(int Fd, const std::string& FileName) {
  constexpr size_t Piece = size_t{1} << 20;
  const size_t Longest = std::max(TPlatMaildirMessage::MaxMessageBytes(), C_MaxHeaderBlock + 2);
  std::string Buffer;     // the file from Start on; Buffer[0] starts a line (or a line passed over)
  uint64_t Start = 0;
  size_t BlockEnd = 0;    // the message's own header block, in the file
  bool bBlockKnown = false, bEnd = false, bPassingLine = false;
  size_t Searched = 0;    // Buffer holds no point to look up to before this
  std::string Unused;
  while (!bEnd || !Buffer.empty()) {
    if (!bEnd) {
      const size_t Old = Buffer.size();
      Buffer.resize(Old + Piece);
      ssize_t N;
      do {
        N = MaildirMessageRead(Fd, Buffer.data() + Old, Piece, FileName, static_cast<off_t>(Start + Old));
      } while (N < 0 && errno == EINTR);
      if (N < 0) return -1;
      Buffer.resize(Old + static_cast<size_t>(N));
      bEnd = N == 0;
    }
    if (bPassingLine) {
      const size_t Eol = Buffer.find('\n');
      const size_t Gone = Eol == std::string::npos ? Buffer.size() : Eol + 1;
      Start += Gone;
      Buffer.erase(0, Gone);
      bPassingLine = Eol == std::string::npos;
      Searched = 0;
      if (bPassingLine) continue;
    }
    if (!bBlockKnown) {
      if (Buffer.size() < C_MaxHeaderBlock + 2 && !bEnd) continue;
      BlockEnd = HeaderBlockEnd(Buffer);  // Start is 0 still: nothing was passed yet
      bBlockKnown = true;
    }
    size_t Upto = Buffer.size();
    if (!bEnd) {
      Upto = 0;
      for (size_t Eol = Buffer.rfind('\n'); Eol != std::string::npos && Eol + 1 >= std::max<size_t>(Searched, 1);
           Eol = Eol > 0 ? Buffer.rfind('\n', Eol - 1) : std::string::npos) {
        if (Eol + 1 < Buffer.size() && Buffer[Eol + 1] != ' ' && Buffer[Eol + 1] != '\t') {
          Upto = Eol + 1;
          break;
        }
      }
      Searched = Buffer.size();
    }
    if (Upto > 0) {
      const size_t PartBlockEnd = BlockEnd > Start ? static_cast<size_t>(BlockEnd - Start) : 0;
      if (BoundAddressHeadersInto(std::string_view(Buffer.data(), Upto), PartBlockEnd, Unused, nullptr, nullptr, true))
        return 1;
      Start += Upto;
      Buffer.erase(0, Upto);
      Searched = Buffer.size();
    }
    if (Buffer.size() > Longest) {
      if (MaildirMayBeAddressLine(Buffer)) return 1;
      bPassingLine = true;  // its first line, to its end
    }
  }
  return 0;
}

}  // namespace

bool TPlatMaildirWholeAttachment::Open(const std::string& FileName, const TPlatMaildirFileStat& ReadStat,
                                       size_t Index, const TPlatMaildirAttachment& Listed, std::string& Error,
                                       bool* Changed) {
  TPlatMaildirMessage::InitializeGMime();
  if (Changed) *Changed = false;
  FFileName = FileName;
  struct stat St {};
  const int Fd = TPlatMaildirMessage::OpenFile(FileName, St);
  if (Fd < 0) {
    Error = "Cannot open " + FileName + ": " + TPlatMaildirMessage::ErrorText(errno);
    return false;
  }
  auto ChangedMeanwhile = [&] {
    Error = "The message changed meanwhile: " + FileName;
    if (Changed) *Changed = true;
    return false;
  };
  if (ReadStat.Valid && !SameFile(St, ReadStat.St)) {
    ::close(Fd);
    return ChangedMeanwhile();
  }
  // The bounded read gave GMime shortened address headers where they nest too deeply for its
  // parser; past the bound such headers would have to be shortened in a copy of the whole file.
  auto Unreadable = [&](int E) {
    FReadErrno = E;
    Error = "Cannot read the message file " + FileName + ": " + TPlatMaildirMessage::ErrorText(E);
    return false;
  };
  const int Bounded = MaildirFileAddressesBounded(Fd, FileName);
  if (Bounded != 0) {
    const int E = errno;
    ::close(Fd);
    if (Bounded < 0) return Unreadable(E);
    Error = "The message file " + FileName + " is larger than " + std::to_string(TPlatMaildirMessage::MaxMessageBytes()) +
            " bytes and holds address headers that are only read shortened: its attachments are not read past that size";
    return false;
  }
  // GMime keeps the parts of a file stream in the file (slices of it), however large it is.
  FOpened = St;
  FFile = NewMaildirReadStream(Fd, FileName);  // owns the descriptor
  GMimeParser* Parser = g_mime_parser_new();
  g_mime_parser_set_persist_stream(Parser, TRUE);
  FTop = ConstructTop(Parser, FFile);
  g_object_unref(Parser);
  // A read that failed ended the parse early: what it gave is no version of the message.
  if (const int E = MaildirReadStateOf(FFile).ReadErrno) return Unreadable(E);
  if (!FileUnchanged()) return ChangedMeanwhile();
  TPlatMaildirBody Body;
  std::vector<TPartPlace> Where;
  if (FTop) WalkPart(RootPart(FTop), Body, 0, false, true, &Where, nullptr, false);
  if (Index >= Body.Attachments.size()) return ChangedMeanwhile();
  const TPlatMaildirAttachment& Found = Body.Attachments[Index];
  if (Found.Position != Listed.Position || Found.MimeType != Listed.MimeType || Found.FileName != Listed.FileName ||
      Found.Method != Listed.Method)
    return ChangedMeanwhile();
  GMimeObject* Part = Where[Index].Part;
  if (GMIME_IS_MESSAGE_PART(Part)) {
    GMimeMessage* Inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(Part));
    FData = Inner ? WrittenMessage(Inner, Error) : g_mime_stream_mem_new();
    if (const int E = MaildirReadStateOf(FFile).ReadErrno) return Unreadable(E);
    if (FData && !FileUnchanged()) {
      Error = "The message file changed while it was read: " + FileName;
      return false;
    }
    return FData != nullptr;
  }
  GMimeDataWrapper* Content = GMIME_IS_PART(Part) ? g_mime_part_get_content(GMIME_PART(Part)) : nullptr;
  GMimeStream* Source = Content ? g_mime_data_wrapper_get_stream(Content) : nullptr;
  if (!Source) {
    FData = g_mime_stream_mem_new();
    return true;
  }
  // Decoded as GMime writes a part's content (TPlatMaildirMessage::PartData gives the same).
  const GMimeContentEncoding Encoding = g_mime_data_wrapper_get_encoding(Content);
  if (Encoding == GMIME_CONTENT_ENCODING_BASE64 || Encoding == GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE ||
      Encoding == GMIME_CONTENT_ENCODING_UUENCODE) {
    FData = g_mime_stream_filter_new(Source);
    GMimeFilter* Decoder = g_mime_filter_basic_new(Encoding, FALSE);
    g_mime_stream_filter_add(GMIME_STREAM_FILTER(FData), Decoder);
    g_object_unref(Decoder);
  } else {
    FData = GMIME_STREAM(g_object_ref(Source));
  }
  if (!Rewind()) return Unreadable(errno);
  return true;
}

ptrdiff_t TPlatMaildirWholeAttachment::Read(void* Buffer, size_t Count, std::string& Error) {
  if (Count == 0) return 0;
  // Each call tries the file again: a read of it that failed took nothing from the streams
  // (the slice stays where that read began, a decoding filter keeps what it had).
  MaildirReadStateOf(FFile).ReadErrno = 0;
  FReadErrno = 0;
  for (;;) {
    // A slice of the file answers -1 to a read at its end, a filter may take a block of the
    // file and give nothing yet (line breaks of base64): only the end of the stream ends it.
    // A file cut in place ends the slice early, as its end would: the file must be the one
    // parsed still.
    if (g_mime_stream_eos(FData)) {
      if (FileUnchanged()) return 0;
      Error = "The message file changed while it was read: " + FFileName;
      return -1;
    }
    const ssize_t N = g_mime_stream_read(FData, static_cast<char*>(Buffer), Count);
    // A read of the file that failed may come out of a decoding filter as no bytes yet, or as
    // its end.
    if (const int E = MaildirReadStateOf(FFile).ReadErrno) return ReadFailed(E, Error);
    if (N > 0) return N;
    if (N < 0 && !g_mime_stream_eos(FData)) return ReadFailed(errno, Error);
  }
}

bool TPlatMaildirWholeAttachment::FileUnchanged() const {
  struct stat Now {};
  return ::fstat(GMIME_STREAM_FS(FFile)->fd, &Now) == 0 && SameFile(Now, FOpened);
}

ptrdiff_t TPlatMaildirWholeAttachment::ReadFailed(int E, std::string& Error) {
  FReadErrno = E;
  Error = "Cannot read the message file " + FFileName + ": " + TPlatMaildirMessage::ErrorText(E);
  return -1;
}

bool TPlatMaildirWholeAttachment::Rewind() {
  if (g_mime_stream_reset(FData) != 0) return false;
  // The next read tries the file again.
  MaildirReadStateOf(FFile).ReadErrno = 0;
  FReadErrno = 0;
  return true;
}

int64_t TPlatMaildirWholeAttachment::Size(std::string& Error) {
  if (FSize >= 0) return FSize;
  if (!Rewind()) return ReadFailed(errno, Error);
  int64_t Total = 0;
  char Buffer[65536];
  for (;;) {
    const ptrdiff_t N = Read(Buffer, sizeof Buffer, Error);
    if (N < 0) return -1;
    if (N == 0) break;
    Total += N;
  }
  if (!Rewind()) return ReadFailed(errno, Error);
  FSize = Total;
  return FSize;
}
