/*
 * Converts, compares and tests the property values that MAPI calls exchange, and gives the base
 * interfaces their default answers. A value's tag carries its type, and the type decides which
 * field holds the data; a value that cannot be had travels as a PT_ERROR tag with the reason in l.
 * PlatMapiEvaluate walks a restriction tree, asks the row for properties, brings the restriction's
 * value to the asked type with Adapt and orders the two with Compare. The table runs
 * PlatMapiCheckRestriction before it keeps a restriction, and learns from PlatMapiRestrictionTags
 * which properties to prepare.
 */
#include "Platform/Mapi/PlatMapiValue.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>

#include "Platform/Mapi/PlatMapi.h"

// ---- GUID -------------------------------------------------------------------------------

std::string GUID::Bytes() const {
  // The first three fields go low byte first whatever the machine's byte order, Data4 as it
  // stands: Data1 0x00020329 becomes 29 03 02 00. FromBytes reads the same layout back.
  std::string B(16, '\0');
  for (int I = 0; I < 4; ++I) B[I] = static_cast<char>((Data1 >> (8 * I)) & 0xFF);
  B[4] = static_cast<char>(Data2 & 0xFF);
  B[5] = static_cast<char>(Data2 >> 8);
  B[6] = static_cast<char>(Data3 & 0xFF);
  B[7] = static_cast<char>(Data3 >> 8);
  for (int I = 0; I < 8; ++I) B[8 + I] = static_cast<char>(Data4[I]);
  return B;
}

// B must hold at least 16 bytes; the length is not checked here.
GUID GUID::FromBytes(const std::string& B) {
  GUID G;
  // The step through uint8_t keeps a byte such as 0xFF from being sign-extended to 0xFFFFFFFF,
  // which would overwrite the other bytes when they are ORed together.
  auto U = [&](int I) { return static_cast<uint32_t>(static_cast<uint8_t>(B[I])); };
  G.Data1 = U(0) | U(1) << 8 | U(2) << 16 | U(3) << 24;
  G.Data2 = static_cast<uint16_t>(U(4) | U(5) << 8);
  G.Data3 = static_cast<uint16_t>(U(6) | U(7) << 8);
  for (int I = 0; I < 8; ++I) G.Data4[I] = static_cast<uint8_t>(U(8 + I));
  return G;
}

std::string GUID::ToString() const {
  // The text takes 38 characters and the closing null, so it fits in 40. Parse accepts exactly
  // this form, in either letter case.
  char Buf[40];
  std::snprintf(Buf, sizeof Buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", Data1, Data2, Data3,
                Data4[0], Data4[1], Data4[2], Data4[3], Data4[4], Data4[5], Data4[6], Data4[7]);
  return Buf;
}

// Out is written only once the whole text has been accepted, so a failed parse leaves it as it
// was.
bool GUID::Parse(const std::string& Text, GUID& Out) {
  if (Text.size() != 38 || Text[0] != '{' || Text[37] != '}') return false;
  std::string Hex;
  for (size_t I = 1; I < 37; ++I) {
    char C = Text[I];
    // The hyphens of the 8-4-4-4-12 form stand at these places; without them 32 hex digits remain,
    // which the offsets below count in.
    if (I == 9 || I == 14 || I == 19 || I == 24) {
      if (C != '-') return false;
      continue;
    }
    if (!std::isxdigit(static_cast<unsigned char>(C))) return false;
    Hex += C;
  }
  // Every character was checked to be a hex digit and no part is longer than 8 digits, so stoul
  // cannot throw here.
  auto Part = [&](size_t Pos, size_t Len) { return static_cast<uint32_t>(std::stoul(Hex.substr(Pos, Len), nullptr, 16)); };
  Out.Data1 = Part(0, 8);
  Out.Data2 = static_cast<uint16_t>(Part(8, 4));
  Out.Data3 = static_cast<uint16_t>(Part(12, 4));
  for (int I = 0; I < 8; ++I) Out.Data4[I] = static_cast<uint8_t>(Part(16 + 2 * I, 2));
  return true;
}

GUID GUID::NewRandom() {
  std::string B(16, '\0');
  bool Got = false;
  int Fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (Fd >= 0) {
    // A short read counts as a failure: the fallback then overwrites all 16 bytes, including those
    // already read.
    Got = ::read(Fd, B.data(), 16) == 16;
    ::close(Fd);
  }
  if (!Got) {
    std::random_device R;
    for (auto& C : B) C = static_cast<char>(R());
  }
  // Version 4, variant 1: a random UUID.
  B[7] = static_cast<char>((B[7] & 0x0F) | 0x40);
  // The version went into byte 7, not 6, because Data3 is kept low byte first. Printed, the third
  // group starts with 4 and the fourth with 8, 9, A or B.
  B[8] = static_cast<char>((B[8] & 0x3F) | 0x80);
  return FromBytes(B);
}

// ---- values -----------------------------------------------------------------------------

SPropValue SPropValue::Long(ULONG Tag, int32_t V) {
  // The tag's type is not checked here, nor in Bool, I8 and Binary: readers choose the field by
  // that type, so the caller must pass a tag that fits.
  SPropValue P;
  P.ulPropTag = Tag;
  P.l = V;
  return P;
}
SPropValue SPropValue::Bool(ULONG Tag, bool V) {
  SPropValue P;
  P.ulPropTag = Tag;
  P.b = V;
  return P;
}
SPropValue SPropValue::I8(ULONG Tag, int64_t V) {
  SPropValue P;
  P.ulPropTag = Tag;
  P.li = V;
  return P;
}
// Times share the field li with PT_I8, and Compare reads both from there.
SPropValue SPropValue::SysTime(ULONG Tag, int64_t FileTime) { return I8(Tag, FileTime); }
SPropValue SPropValue::Binary(ULONG Tag, std::string V) {
  SPropValue P;
  P.ulPropTag = Tag;
  P.bin = std::move(V);
  return P;
}
// The tag's type chooses the field: 8-bit text keeps the UTF-8 bytes in bin, Unicode text is
// converted into lpszW. A tag that is not a text gives an error value, not an empty text.
SPropValue SPropValue::Text(ULONG Tag, const std::string& Utf8) {
  SPropValue P;
  P.ulPropTag = Tag;
  switch (PROP_TYPE(Tag)) {
    case PT_STRING8: P.bin = Utf8; break;
    case PT_UNICODE: P.lpszW = TPlatMapiValue::ToUtf16(Utf8); break;
    default: return Error(Tag, MAPI_E_NOT_FOUND);
  }
  return P;
}
SPropValue SPropValue::TextList(ULONG Tag, const std::vector<std::string>& Utf8) {
  SPropValue P;
  P.ulPropTag = Tag;
  switch (PROP_TYPE(Tag)) {
    case PT_MV_STRING8: P.MVszA = Utf8; break;
    case PT_MV_UNICODE:
      for (const auto& S : Utf8) P.MVszW.push_back(TPlatMapiValue::ToUtf16(S));
      break;
    default: return Error(Tag, MAPI_E_NOT_FOUND);
  }
  return P;
}
SPropValue SPropValue::Guid(ULONG Tag, const GUID& V) { return Binary(Tag, V.Bytes()); }
// Keeps the property's id and replaces its type, so that a reader sees from the tag alone that
// there is no value, and finds the reason in l.
SPropValue SPropValue::Error(ULONG Tag, HRESULT Result) { return Long(CHANGE_PROP_TYPE(Tag, PT_ERROR), Result); }

SRestriction SRestriction::Property(ULONG Relop, SPropValue Value) {
  SRestriction R;
  R.rt = RES_PROPERTY;
  R.relop = Relop;
  // The tag is copied before Value is moved from on the next line.
  R.ulPropTag = Value.ulPropTag;
  R.lpProp = std::move(Value);
  return R;
}
SRestriction SRestriction::Content(ULONG FuzzyLevel, SPropValue Value) {
  SRestriction R;
  R.rt = RES_CONTENT;
  R.ulFuzzyLevel = FuzzyLevel;
  R.ulPropTag = Value.ulPropTag;
  R.lpProp = std::move(Value);
  return R;
}
SRestriction SRestriction::Exist(ULONG Tag) {
  SRestriction R;
  R.rt = RES_EXIST;
  R.ulPropTag = Tag;
  return R;
}
SRestriction SRestriction::Bitmask(ULONG Relop, ULONG Tag, ULONG Mask) {
  SRestriction R;
  R.rt = RES_BITMASK;
  R.relop = Relop;
  R.ulPropTag = Tag;
  R.ulMask = Mask;
  return R;
}
SRestriction SRestriction::And(std::vector<SRestriction> Parts) {
  SRestriction R;
  R.rt = RES_AND;
  R.lpRes = std::move(Parts);
  return R;
}
SRestriction SRestriction::Or(std::vector<SRestriction> Parts) {
  SRestriction R;
  R.rt = RES_OR;
  R.lpRes = std::move(Parts);
  return R;
}
SRestriction SRestriction::Not(SRestriction Part) {
  SRestriction R;
  R.rt = RES_NOT;
  R.lpRes.push_back(std::move(Part));
  return R;
}
// Object names the list of sub rows to look in (see SubRows), not a property of the row itself;
// Part is tested on those sub rows.
SRestriction SRestriction::SubRestriction(ULONG Object, SRestriction Part) {
  SRestriction R;
  R.rt = RES_SUBRESTRICTION;
  R.ulPropTag = Object;
  R.lpRes.push_back(std::move(Part));
  return R;
}

// ---- text -------------------------------------------------------------------------------

std::u16string TPlatMapiValue::ToUtf16(std::string_view S) {
  // Written into room for one unit per byte (never fewer bytes than units: a four-byte
  // sequence gives two units, a bad byte one), then cut to what was written; every property
  // text of every message read passes here, mostly ASCII.
  std::u16string Out(S.size(), u'\0');
  char16_t* W = Out.data();
  const auto* U = reinterpret_cast<const unsigned char*>(S.data());
  size_t I = 0;
  while (I < S.size()) {
    // Eight ASCII bytes at a time, most of a text.
    uint64_t Eight;
    // The length is tested first, so the copy never reads past the text; memcpy also allows any
    // alignment. The mask looks at the top bit of each of the eight bytes, so byte order does not
    // matter.
    if (I + 8 <= S.size() &&
        (std::memcpy(&Eight, U + I, 8), (Eight & 0x8080808080808080ULL) == 0)) {
      for (int K = 0; K < 8; ++K) W[K] = U[I + K];
      W += 8;
      I += 8;
      continue;
    }
    unsigned char C = U[I];
    if (C < 0x80) {
      *W++ = C;
      ++I;
      continue;
    }
    // The lead byte tells the length. A continuation byte (0x80 to 0xBF) met here has no lead byte
    // before it, gets length 0 and is treated as bad.
    int Len = C >= 0xF0 ? 4 : C >= 0xE0 ? 3 : C >= 0xC0 ? 2 : 0;
    char32_t Cp = Len == 4 ? C & 0x07 : Len == 3 ? C & 0x0F : C & 0x1F;
    // A sequence cut off by the end of the text is bad, and its missing bytes are not read.
    bool Ok = Len > 0 && I + Len <= S.size();
    for (int K = 1; Ok && K < Len; ++K) {
      unsigned char D = U[I + K];
      if ((D & 0xC0) != 0x80) Ok = false;
      else Cp = (Cp << 6) | (D & 0x3F);
    }
    if (Ok) {
      // The smallest code point for each length: a longer form than needed is refused, as C0 80,
      // which would decode to 0. Surrogates and values above 0x10FFFF are refused too.
      static const char32_t Min[5] = {0, 0, 0x80, 0x800, 0x10000};
      Ok = Cp >= Min[Len] && Cp <= 0x10FFFF && !(Cp >= 0xD800 && Cp <= 0xDFFF);
    }
    if (!Ok) {
      *W++ = 0xFFFD;
      // Only one byte is skipped, so that a good character after a broken sequence is kept: C3 41
      // gives U+FFFD and then "A".
      ++I;
      continue;
    }
    if (Cp >= 0x10000) {
      // Split into a surrogate pair: U+1F600 less 0x10000 is 0xF600, whose upper ten bits give
      // D83D and lower ten bits DE00.
      Cp -= 0x10000;
      *W++ = static_cast<char16_t>(0xD800 + (Cp >> 10));
      *W++ = static_cast<char16_t>(0xDC00 + (Cp & 0x3FF));
    } else {
      *W++ = static_cast<char16_t>(Cp);
    }
    I += Len;
  }
  Out.resize(static_cast<size_t>(W - Out.data()));
  return Out;
}

std::string TPlatMapiValue::ToUtf8(std::u16string_view S) {
  std::string Out;
  Out.reserve(S.size());
  for (size_t I = 0; I < S.size(); ++I) {
    char32_t Cp = S[I];
    // A high surrogate is joined only with a low one right after it: D83D DE00 gives back 0x1F600,
    // written as F0 9F 98 80. The second unit is then skipped.
    if (Cp >= 0xD800 && Cp <= 0xDBFF && I + 1 < S.size() && S[I + 1] >= 0xDC00 && S[I + 1] <= 0xDFFF) {
      Cp = 0x10000 + ((Cp - 0xD800) << 10) + (S[I + 1] - 0xDC00);
      ++I;
    } else if (Cp >= 0xD800 && Cp <= 0xDFFF) {
      // A surrogate without its partner has no UTF-8 form and becomes U+FFFD, so the output stays
      // valid UTF-8.
      Cp = 0xFFFD;
    }
    if (Cp < 0x80) {
      Out.push_back(static_cast<char>(Cp));
    } else if (Cp < 0x800) {
      Out.push_back(static_cast<char>(0xC0 | (Cp >> 6)));
      Out.push_back(static_cast<char>(0x80 | (Cp & 0x3F)));
    } else if (Cp < 0x10000) {
      Out.push_back(static_cast<char>(0xE0 | (Cp >> 12)));
      Out.push_back(static_cast<char>(0x80 | ((Cp >> 6) & 0x3F)));
      Out.push_back(static_cast<char>(0x80 | (Cp & 0x3F)));
    } else {
      Out.push_back(static_cast<char>(0xF0 | (Cp >> 18)));
      Out.push_back(static_cast<char>(0x80 | ((Cp >> 12) & 0x3F)));
      Out.push_back(static_cast<char>(0x80 | ((Cp >> 6) & 0x3F)));
      Out.push_back(static_cast<char>(0x80 | (Cp & 0x3F)));
    }
  }
  return Out;
}

// Gives a stored value the tag and type a caller asked for. Only 8-bit and Unicode text are
// converted into each other, single or multi-valued; any other difference of type is "not found",
// so a PT_LONG asked for as PT_I8 is an error.
SPropValue TPlatMapiValue::Adapt(const SPropValue& Stored, ULONG Asked) {
  ULONG Have = PROP_TYPE(Stored.ulPropTag);
  ULONG Want = PROP_TYPE(Asked);
  // An error stays an error with its own code, under the id that was asked for.
  if (Have == PT_ERROR) return SPropValue::Error(Asked, Stored.l);
  // A caller that leaves the type open gets text as Unicode, even when it is stored in 8 bits, and
  // everything else in its stored type.
  if (Want == PT_UNSPECIFIED) {
    Want = Have == PT_STRING8 ? PT_UNICODE : Have == PT_MV_STRING8 ? PT_MV_UNICODE : Have;
    Asked = CHANGE_PROP_TYPE(Asked, Want);
  }
  if (Have == Want) {
    SPropValue V = Stored;
    V.ulPropTag = Asked;
    return V;
  }
  SPropValue V;
  V.ulPropTag = Asked;
  if (Have == PT_STRING8 && Want == PT_UNICODE) {
    V.lpszW = ToUtf16(Stored.bin);
  } else if (Have == PT_UNICODE && Want == PT_STRING8) {
    V.bin = ToUtf8(Stored.lpszW);
  } else if (Have == PT_MV_STRING8 && Want == PT_MV_UNICODE) {
    for (const auto& S : Stored.MVszA) V.MVszW.push_back(ToUtf16(S));
  } else if (Have == PT_MV_UNICODE && Want == PT_MV_STRING8) {
    for (const auto& S : Stored.MVszW) V.MVszA.push_back(ToUtf8(S));
  } else {
    return SPropValue::Error(Asked, MAPI_E_NOT_FOUND);
  }
  return V;
}

// Orders two values of the same type: -1, 0 or 1. The result 0 also comes back when they cannot be
// compared, so a caller that must tell equal from incomparable has to look at Comparable; the
// table's sort takes both as a tie.
int TPlatMapiValue::Compare(const SPropValue& A, const SPropValue& B, bool& Comparable) {
  Comparable = true;
  ULONG T = PROP_TYPE(A.ulPropTag);
  if (T != PROP_TYPE(B.ulPropTag)) {
    Comparable = false;
    return 0;
  }
  auto Sign = [](auto X, auto Y) { return X < Y ? -1 : X > Y ? 1 : 0; };
  switch (T) {
    case PT_LONG: return Sign(A.l, B.l);
    case PT_BOOLEAN: return Sign(A.b, B.b);
    case PT_I8:
    case PT_SYSTIME: return Sign(A.li, B.li);
    // Bytes compare as unsigned values. For 8-bit text this is the order of the UTF-8 bytes, for
    // Unicode text below the order of the UTF-16 units; both heed case.
    case PT_STRING8:
    case PT_BINARY:
    case PT_CLSID: return Sign(A.bin.compare(B.bin), 0);
    case PT_UNICODE: return Sign(A.lpszW.compare(B.lpszW), 0);
    default: Comparable = false; return 0;
  }
}

// ---- rows and restrictions ----------------------------------------------------------------

std::vector<std::shared_ptr<TPlatMapiRow>> TPlatMapiRow::SubRows(ULONG) { return {}; }

// Matches by id alone and leaves the type to Adapt, so a text stored as PT_STRING8 is found when
// PT_UNICODE is asked for. The first match wins.
SPropValue PlatMapiFindProp(const std::vector<SPropValue>& Props, ULONG Tag) {
  for (const auto& P : Props)
    if (PROP_ID(P.ulPropTag) == PROP_ID(Tag)) return TPlatMapiValue::Adapt(P, Tag);
  return SPropValue::Error(Tag, MAPI_E_NOT_FOUND);
}

SPropValue TPlatMapiBagRow::Prop(ULONG Tag) { return PlatMapiFindProp(FProps, Tag); }

// Unlike properties, sub rows are found by the whole tag, type included. An unknown tag gives an
// empty list.
std::vector<std::shared_ptr<TPlatMapiRow>> TPlatMapiBagRow::SubRows(ULONG ObjectTag) {
  for (auto& [Tag, Rows] : FSubRows)
    if (Tag == ObjectTag) return Rows;
  return {};
}

// Replaces a value with the same id even when its type differs: were it appended instead,
// PlatMapiFindProp would go on finding the older one.
void TPlatMapiBagRow::Set(SPropValue Value) {
  for (auto& P : FProps)
    if (PROP_ID(P.ulPropTag) == PROP_ID(Value.ulPropTag)) {
      P = std::move(Value);
      return;
    }
  FProps.push_back(std::move(Value));
}

namespace {

// ASCII case folding: names and addresses compare this way in MAPI's content restrictions on
// this platform (the provider does not carry Unicode case tables).
std::u16string FoldCase(std::u16string S) {
  for (auto& C : S)
    if (C >= 'A' && C <= 'Z') C = static_cast<char16_t>(C + 32);
  return S;
}

bool ContentMatches(const std::u16string& Text, const std::u16string& Pattern, ULONG Fuzzy) {
  std::u16string T = (Fuzzy & FL_IGNORECASE) ? FoldCase(Text) : Text;
  std::u16string P = (Fuzzy & FL_IGNORECASE) ? FoldCase(Pattern) : Pattern;
  // The low 16 bits hold the kind of match, the flags above them the options. An empty pattern
  // matches any text as a substring or prefix, but as a full string only an empty text.
  switch (Fuzzy & 0xFFFF) {
    case FL_SUBSTRING: return T.find(P) != std::u16string::npos;
    // A text shorter than the pattern compares as unequal, so it needs no length check.
    case FL_PREFIX: return T.compare(0, P.size(), P) == 0;
    default: return T == P;
  }
}

bool RelopHolds(int Order, ULONG Relop) {
  switch (Relop) {
    case RELOP_LT: return Order < 0;
    case RELOP_LE: return Order <= 0;
    case RELOP_GT: return Order > 0;
    case RELOP_GE: return Order >= 0;
    case RELOP_EQ: return Order == 0;
    case RELOP_NE: return Order != 0;
    default: return false;
  }
}

}  // namespace

// Recursive, and stops at the first part that settles the answer. An empty AND holds and an empty
// OR does not.
bool PlatMapiEvaluate(const SRestriction& R, TPlatMapiRow& Row) {
  switch (R.rt) {
    case RES_AND:
      for (const auto& Part : R.lpRes)
        if (!PlatMapiEvaluate(Part, Row)) return false;
      return true;
    case RES_OR:
      for (const auto& Part : R.lpRes)
        if (PlatMapiEvaluate(Part, Row)) return true;
      return false;
    // A test on a missing property is false, so its NOT is true: NOT (X equal 5) accepts a row
    // without X, while "X not equal 5" rejects it.
    case RES_NOT: return R.lpRes.empty() || !PlatMapiEvaluate(R.lpRes[0], Row);
    // Asks with the type left open, so that the property is found whatever type it is stored in.
    case RES_EXIST: return PROP_TYPE(Row.Prop(CHANGE_PROP_TYPE(R.ulPropTag, PT_UNSPECIFIED)).ulPropTag) != PT_ERROR;
    case RES_PROPERTY: {
      SPropValue V = Row.Prop(R.ulPropTag);
      if (PROP_TYPE(V.ulPropTag) == PT_ERROR) return false;
      // Brings the value to the tag's type, since Compare does not compare 8-bit with Unicode
      // text. If that fails, the types differ and the test is false, even for RELOP_NE.
      SPropValue Against = TPlatMapiValue::Adapt(R.lpProp, R.ulPropTag);
      bool Comparable = false;
      int Order = TPlatMapiValue::Compare(V, Against, Comparable);
      return Comparable && RelopHolds(Order, R.relop);
    }
    case RES_CONTENT: {
      ULONG Type = PROP_TYPE(R.ulPropTag);
      if (Type == PT_BINARY) {
        SPropValue V = Row.Prop(R.ulPropTag);
        if (PROP_TYPE(V.ulPropTag) == PT_ERROR) return false;
        std::u16string T(V.bin.begin(), V.bin.end()), P(R.lpProp.bin.begin(), R.lpProp.bin.end());
        // The mask drops FL_IGNORECASE: binary data is matched exactly. Both sides were widened
        // byte by byte in the same way, so equal bytes stay equal.
        return ContentMatches(T, P, R.ulFuzzyLevel & 0xFFFF);
      }
      // Text is read as Unicode whatever type the restriction names; a multi-valued property
      // passes when one of its values matches the single pattern.
      ULONG Wide = (Type & MV_FLAG) ? PT_MV_UNICODE : PT_UNICODE;
      SPropValue V = Row.Prop(CHANGE_PROP_TYPE(R.ulPropTag, Wide));
      if (PROP_TYPE(V.ulPropTag) == PT_ERROR) return false;
      SPropValue Pattern = TPlatMapiValue::Adapt(R.lpProp, CHANGE_PROP_TYPE(R.lpProp.ulPropTag, PT_UNICODE));
      if (Wide == PT_MV_UNICODE) {
        for (const auto& S : V.MVszW)
          if (ContentMatches(S, Pattern.lpszW, R.ulFuzzyLevel)) return true;
        return false;
      }
      return ContentMatches(V.lpszW, Pattern.lpszW, R.ulFuzzyLevel);
    }
    case RES_BITMASK: {
      SPropValue V = Row.Prop(R.ulPropTag);
      // A missing or non-long property fails both BMR_EQZ and the opposite test.
      if (PROP_TYPE(V.ulPropTag) != PT_LONG) return false;
      // With the value 5 (binary 101), mask 4 leaves a bit set and mask 2 leaves none, so BMR_EQZ
      // holds only for mask 2.
      bool Zero = (static_cast<ULONG>(V.l) & R.ulMask) == 0;
      return R.relop == BMR_EQZ ? Zero : !Zero;
    }
    case RES_SUBRESTRICTION: {
      if (R.lpRes.empty()) return false;
      // One passing sub row is enough; a row without sub rows fails.
      for (const auto& Sub : Row.SubRows(R.ulPropTag))
        if (PlatMapiEvaluate(R.lpRes[0], *Sub)) return true;
      return false;
    }
    default: return false;
  }
}

// Checks only the shape of the tree, not tags, values or relations. The table calls it before it
// replaces its restriction, so a refused one leaves the earlier one in force.
HRESULT PlatMapiCheckRestriction(const SRestriction& R) {
  switch (R.rt) {
    case RES_AND:
    case RES_OR:
    case RES_NOT:
    case RES_SUBRESTRICTION:
      if ((R.rt == RES_NOT || R.rt == RES_SUBRESTRICTION) && R.lpRes.size() != 1) return E_INVALIDARG;
      for (const auto& Part : R.lpRes) {
        HRESULT Hr = PlatMapiCheckRestriction(Part);
        if (FAILED(Hr)) return Hr;
      }
      return S_OK;
    case RES_EXIST:
    case RES_PROPERTY:
    case RES_CONTENT:
    case RES_BITMASK: return S_OK;
    default: return MAPI_E_TOO_COMPLEX;
  }
}

// Appends to Tags without clearing it or dropping duplicates: the table relies on this to add a
// restriction's tags to its columns.
void PlatMapiRestrictionTags(const SRestriction& R, std::vector<ULONG>& Tags) {
  if (R.rt != RES_AND && R.rt != RES_OR && R.rt != RES_NOT) Tags.push_back(R.ulPropTag);
  // The parts of a sub restriction are asked of the sub rows, not of this row, so only the
  // object's tag is listed.
  if (R.rt != RES_SUBRESTRICTION)
    for (const auto& Part : R.lpRes) PlatMapiRestrictionTags(Part, Tags);
}

// ---- base interfaces ----------------------------------------------------------------------

void TPlatMapiLastError::Set(HRESULT Result, std::string Text) {
  const std::thread::id Me = std::this_thread::get_id();
  std::lock_guard<std::mutex> Guard(FLock);
  // Keeps one entry per thread and puts the newest at the end, which Get relies on.
  std::erase_if(FEntries, [Me](const TrEntry& E) { return E.Thread == Me; });
  FEntries.push_back({Me, Result, std::move(Text)});
}

std::string TPlatMapiLastError::Get(HRESULT Result) const {
  const std::thread::id Me = std::this_thread::get_id();
  std::lock_guard<std::mutex> Guard(FLock);
  if (FEntries.empty()) return {};
  auto It = std::find_if(FEntries.begin(), FEntries.end(),
                         [Me](const TrEntry& E) { return E.Thread == Me; });
  // A thread that has set no error gets the newest one of any thread, for a caller that asks from
  // another thread than the one that failed.
  const TrEntry& E = It != FEntries.end() ? *It : FEntries.back();
  // The text is given only for the result it was set with; otherwise a caller would read the words
  // of a different failure. It is copied while the lock is still held.
  return E.Result == Result ? E.Text : std::string();
}

void IMAPIProp::SetLastError(HRESULT Result, std::string Text) { FLastError.Set(Result, std::move(Text)); }
HRESULT IMAPIProp::GetLastError(HRESULT Result, ULONG, MAPIERROR& Error) {
  Error = MAPIERROR{};
  // The text is empty when nothing fits Result, and the call still succeeds.
  Error.lpszError = FLastError.Get(Result);
  Error.lpszComponent = "Maildir";
  return S_OK;
}
HRESULT IMAPIProp::SetProps(const std::vector<SPropValue>&) { return Fail(MAPI_E_NO_SUPPORT, "Read-only"); }
HRESULT IMAPIProp::DeleteProps(const SPropTagArray&) { return Fail(MAPI_E_NO_SUPPORT, "Read-only"); }
HRESULT IMAPIProp::SaveChanges(ULONG) { return Fail(MAPI_E_NO_SUPPORT, "Read-only"); }
// Like the other refusals here, this leaves the out parameter untouched: a caller must check the
// result before using it.
HRESULT IMAPIProp::OpenProperty(ULONG, ULONG, std::shared_ptr<IStream>&) {
  return Fail(MAPI_E_NO_SUPPORT, "No such stream");
}
HRESULT IMAPIProp::GetIDsFromNames(const std::vector<MAPINAMEID>&, ULONG, SPropTagArray&) {
  return Fail(MAPI_E_NO_SUPPORT, "No named properties here");
}
HRESULT IMAPIContainer::GetContentsTable(ULONG, std::shared_ptr<IMAPITable>&) {
  return Fail(MAPI_E_NO_SUPPORT, "No contents");
}
HRESULT IMAPIContainer::GetHierarchyTable(ULONG, std::shared_ptr<IMAPITable>&) {
  return Fail(MAPI_E_NO_SUPPORT, "No subfolders");
}
HRESULT IMAPIFolder::CreateFolder(ULONG, const std::u16string&, const std::u16string&, ULONG,
                                  std::shared_ptr<IMAPIFolder>&) {
  return Fail(MAPI_E_NO_SUPPORT, "Read-only");
}
HRESULT IMAPIFolder::CopyFolder(const SBinary&, IMAPIFolder*, const std::u16string&, ULONG) {
  return Fail(MAPI_E_NO_SUPPORT, "Read-only");
}
HRESULT IMAPIFolder::DeleteFolder(const SBinary&, ULONG) { return Fail(MAPI_E_NO_SUPPORT, "Read-only"); }
HRESULT IMAPIFolder::EmptyFolder(ULONG) { return Fail(MAPI_E_NO_SUPPORT, "Read-only"); }
HRESULT IMessage::GetRecipientTable(ULONG, std::shared_ptr<IMAPITable>&) { return Fail(MAPI_E_NO_SUPPORT, "No recipients"); }
HRESULT IMessage::GetAttachmentTable(ULONG, std::shared_ptr<IMAPITable>&) {
  return Fail(MAPI_E_NO_SUPPORT, "No attachments");
}
HRESULT IMAPIFolder::CopyMessages(const std::vector<SBinary>&, IMAPIFolder*, ULONG) {
  return Fail(MAPI_E_NO_SUPPORT, "Read-only");
}
HRESULT IMAPIFolder::DeleteMessages(const std::vector<SBinary>&, ULONG) { return Fail(MAPI_E_NO_SUPPORT, "Read-only"); }
HRESULT IMsgStore::Advise(const SBinary&, ULONG, std::shared_ptr<IMAPIAdviseSink>, ULONG&) {
  return Fail(MAPI_E_NO_SUPPORT, "No notifications");
}
HRESULT IMsgStore::Unadvise(ULONG) { return Fail(MAPI_E_NO_SUPPORT, "No notifications"); }
HRESULT IMessage::SetReadFlag(ULONG) { return Fail(MAPI_E_NO_SUPPORT, "Read-only"); }
HRESULT IMessage::OpenAttach(ULONG, ULONG, std::shared_ptr<IMAPIProp>&) { return Fail(MAPI_E_NO_SUPPORT, "No attachments"); }
HRESULT IMessage::DeleteAttach(ULONG, uintptr_t, void*, ULONG) { return Fail(MAPI_E_NO_SUPPORT, "Read-only"); }
HRESULT IMsgStore::CompareEntryIDs(const SBinary& A, const SBinary& B, ULONG, ULONG& Result) {
  // Compares the ids as plain values, without looking into them.
  Result = A == B ? 1 : 0;
  return S_OK;
}
HRESULT IAddrBook::Details(uintptr_t, ULONG, const SBinary&) { return Fail(MAPI_E_NO_SUPPORT, "No details dialog"); }
HRESULT IMAPITable::GetLastError(HRESULT Result, ULONG, MAPIERROR& Error) {
  Error = MAPIERROR{};
  Error.lpszError = FLastError.Get(Result);
  Error.lpszComponent = "Maildir";
  return S_OK;
}

HRESULT TPlatMapiMemoryStream::Read(void* Buffer, ULONG Count, ULONG& Done) {
  // Reads what is left: at position 8 of 10 bytes, a request for 5 gives 2. A position beyond the
  // end gives 0, where the bare subtraction would wrap around. The end is told by Done, not by the
  // result.
  size_t N = std::min<size_t>(Count, FPosition < FData.size() ? FData.size() - FPosition : 0);
  if (N) std::memcpy(Buffer, FData.data() + FPosition, N);
  FPosition += N;
  Done = static_cast<ULONG>(N);
  return S_OK;
}
HRESULT TPlatMapiMemoryStream::Write(const void* Buffer, ULONG Count, ULONG& Done) {
  // Seek may have gone beyond the end: the gap is filled with zero bytes, and replace would throw
  // for a position past the size.
  if (FPosition > FData.size()) FData.resize(FPosition);
  // Overwrites what lies under the new bytes and appends the rest: 5 bytes at position 8 of 10
  // replace 2 and make the size 13.
  FData.replace(FPosition, std::min<size_t>(Count, FData.size() - FPosition), static_cast<const char*>(Buffer), Count);
  FPosition += Count;
  Done = Count;
  return S_OK;
}
HRESULT TPlatMapiMemoryStream::Seek(int64_t Move, ULONG Origin, uint64_t& NewPosition) {
  int64_t Base = Origin == 0 ? 0 : Origin == 1 ? static_cast<int64_t>(FPosition) : static_cast<int64_t>(FData.size());
  // A position before the start is refused and changes nothing; one beyond the end is allowed, and
  // the data grows only at the next Write.
  if (Origin > 2 || Base + Move < 0) return E_INVALIDARG;
  FPosition = static_cast<size_t>(Base + Move);
  NewPosition = FPosition;
  return S_OK;
}
HRESULT TPlatMapiMemoryStream::Size(uint64_t& Bytes) {
  Bytes = FData.size();
  return S_OK;
}
