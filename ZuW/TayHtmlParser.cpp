/*
 * Splits HTML held in memory into text, tags, comments, declarations and scripts, and hands each
 * to a callback in document order, decoding character entities in text on request. Parse copies
 * the stream into FText, then picks a sub-parser from FState and the characters at FPos. Each
 * sub-parser moves FPos on or changes FState, which is what ends the loop. ParseTag may switch
 * FState to raw script; ParseScript and ParseComment switch it back. Errors carry a position, and
 * parsing goes on unless the handler aborts. The 8-bit and UTF-16 decoders share one sorted entity
 * table, built at compile time.
 */
#include "ZuW/TayHtmlParser.h"

#include <algorithm>


namespace {

// Indexed by character code, names without "&" and ";". Codes without a name stay empty, and
// MakeEntities skips them.
constexpr std::array<std::string_view, 256> MakeTranslationTable() {
  std::array<std::string_view, 256> T{};
  T[34] = "quot";
  T[38] = "amp";
  T[60] = "lt";
  T[62] = "gt";
  constexpr std::string_view Latin1[96] = {
      "nbsp",   "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",
      "uml",    "copy",   "ordf",   "laquo",  "not",    "shy",    "reg",    "macr",
      "deg",    "plusmn", "sup2",   "sup3",   "acute",  "micro",  "para",   "middot",
      "cedil",  "sup1",   "ordm",   "raquo",  "frac14", "frac12", "frac34", "iquest",
      "Agrave", "Aacute", "Acirc",  "Atilde", "Auml",   "Aring",  "AElig",  "Ccedil",
      "Egrave", "Eacute", "Ecirc",  "Euml",   "Igrave", "Iacute", "Icirc",  "Iuml",
      "ETH",    "Ntilde", "Ograve", "Oacute", "Ocirc",  "Otilde", "Ouml",   "times",
      "Oslash", "Ugrave", "Uacute", "Ucirc",  "Uuml",   "Yacute", "THORN",  "szlig",
      "agrave", "aacute", "acirc",  "atilde", "auml",   "aring",  "aelig",  "ccedil",
      "egrave", "eacute", "ecirc",  "euml",   "igrave", "iacute", "icirc",  "iuml",
      "eth",    "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide",
      "oslash", "ugrave", "uacute", "ucirc",  "uuml",   "yacute", "thorn",  "yuml"};
  // The order of Latin1 carries the codes: "eacute" is entry 73 and lands at 233, and the last
  // entry, "yuml", at 255.
  for (int I = 0; I < 96; ++I) T[160 + I] = Latin1[I];
  return T;
}

struct TrEntity {
  std::string_view Name;
  int32_t Code;
};

// The entities of HTML 4 beyond Latin-1 (special characters and symbols), and "apos".
constexpr TrEntity MoreEntities[] = {
    {"apos", 39},       {"OElig", 338},     {"oelig", 339},    {"Scaron", 352},   {"scaron", 353},
    {"Yuml", 376},      {"fnof", 402},      {"circ", 710},     {"tilde", 732},    {"Alpha", 913},
    {"Beta", 914},      {"Gamma", 915},     {"Delta", 916},    {"Epsilon", 917},  {"Zeta", 918},
    {"Eta", 919},       {"Theta", 920},     {"Iota", 921},     {"Kappa", 922},    {"Lambda", 923},
    {"Mu", 924},        {"Nu", 925},        {"Xi", 926},       {"Omicron", 927},  {"Pi", 928},
    {"Rho", 929},       {"Sigma", 931},     {"Tau", 932},      {"Upsilon", 933},  {"Phi", 934},
    {"Chi", 935},       {"Psi", 936},       {"Omega", 937},    {"alpha", 945},    {"beta", 946},
    {"gamma", 947},     {"delta", 948},     {"epsilon", 949},  {"zeta", 950},     {"eta", 951},
    {"theta", 952},     {"iota", 953},      {"kappa", 954},    {"lambda", 955},   {"mu", 956},
    {"nu", 957},        {"xi", 958},        {"omicron", 959},  {"pi", 960},       {"rho", 961},
    {"sigmaf", 962},    {"sigma", 963},     {"tau", 964},      {"upsilon", 965},  {"phi", 966},
    {"chi", 967},       {"psi", 968},       {"omega", 969},    {"thetasym", 977}, {"upsih", 978},
    {"piv", 982},       {"ensp", 8194},     {"emsp", 8195},    {"thinsp", 8201},  {"zwnj", 8204},
    {"zwj", 8205},      {"lrm", 8206},      {"rlm", 8207},     {"ndash", 8211},   {"mdash", 8212},
    {"lsquo", 8216},    {"rsquo", 8217},    {"sbquo", 8218},   {"ldquo", 8220},   {"rdquo", 8221},
    {"bdquo", 8222},    {"dagger", 8224},   {"Dagger", 8225},  {"bull", 8226},    {"hellip", 8230},
    {"permil", 8240},   {"prime", 8242},    {"Prime", 8243},   {"lsaquo", 8249},  {"rsaquo", 8250},
    {"oline", 8254},    {"frasl", 8260},    {"euro", 8364},    {"image", 8465},   {"weierp", 8472},
    {"real", 8476},     {"trade", 8482},    {"alefsym", 8501}, {"larr", 8592},    {"uarr", 8593},
    {"rarr", 8594},     {"darr", 8595},     {"harr", 8596},    {"crarr", 8629},   {"lArr", 8656},
    {"uArr", 8657},     {"rArr", 8658},     {"dArr", 8659},    {"hArr", 8660},    {"forall", 8704},
    {"part", 8706},     {"exist", 8707},    {"empty", 8709},   {"nabla", 8711},   {"isin", 8712},
    {"notin", 8713},    {"ni", 8715},       {"prod", 8719},    {"sum", 8721},     {"minus", 8722},
    {"lowast", 8727},   {"radic", 8730},    {"prop", 8733},    {"infin", 8734},   {"ang", 8736},
    {"and", 8743},      {"or", 8744},       {"cap", 8745},     {"cup", 8746},     {"int", 8747},
    {"there4", 8756},   {"sim", 8764},      {"cong", 8773},    {"asymp", 8776},   {"ne", 8800},
    {"equiv", 8801},    {"le", 8804},       {"ge", 8805},      {"sub", 8834},     {"sup", 8835},
    {"nsub", 8836},     {"sube", 8838},     {"supe", 8839},    {"oplus", 8853},   {"otimes", 8855},
    {"perp", 8869},     {"sdot", 8901},     {"lceil", 8968},   {"rceil", 8969},   {"lfloor", 8970},
    {"rfloor", 8971},   {"lang", 9001},     {"rang", 9002},    {"loz", 9674},     {"spades", 9824},
    {"clubs", 9827},    {"hearts", 9829},   {"diams", 9830},
};
// 100 is the 4 names set singly in MakeTranslationTable plus the 96 of Latin1, and has to follow
// any change there. Too small a count writes past the array, which stops the compile; too large a
// one leaves nameless entries at the front after the sort.
constexpr size_t EntityCount = 100 + std::size(MoreEntities);

constexpr std::array<TrEntity, EntityCount> MakeEntities() {
  const std::array<std::string_view, 256> T = MakeTranslationTable();
  std::array<TrEntity, EntityCount> E{};
  size_t N = 0;
  for (int32_t C = 0; C < 256; ++C)
    if (!T[static_cast<size_t>(C)].empty()) E[N++] = {T[static_cast<size_t>(C)], C};
  for (const TrEntity& M : MoreEntities) E[N++] = M;
  // Byte order, so capitals sort before small letters. The binary search in EntityCharacter
  // compares the same way and would miss names under any other order.
  std::sort(E.begin(), E.end(), [](const TrEntity& A, const TrEntity& B) { return A.Name < B.Name; });
  return E;
}
// Sorted by name for a binary search.
constexpr std::array<TrEntity, EntityCount> Entities = MakeEntities();

// The characters of the Western Windows code page at 128 to 159, as HTML readers take the
// numbers there (0 where the page has none).
constexpr char16_t Windows1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

bool IsWhite(char C) { return C == ' ' || C == '\t' || C == '\r' || C == '\n'; }

// Folds only ASCII letters of S; UpperPrefix has to be in upper case already or nothing matches.
bool StartsWithNoCase(std::string_view S, size_t At, std::string_view UpperPrefix) {
  // The min keeps the unsigned subtraction from wrapping when At lies past the end of S.
  if (S.size() - std::min(At, S.size()) < UpperPrefix.size()) return false;
  for (size_t I = 0; I < UpperPrefix.size(); ++I) {
    char C = S[At + I];
    if (C >= 'a' && C <= 'z') C = static_cast<char>(C - 'a' + 'A');
    if (C != UpperPrefix[I]) return false;
  }
  return true;
}

// Shared by the 8-bit and the UTF-16 forms: copies S, decoding what EntityCharacter knows.
// Each "&" is looked at once and the search for ";" never goes back, so the time is linear.
template <typename TChar, typename TAppendChar>
std::basic_string<TChar> Translate(std::basic_string_view<TChar> S, TAppendChar AppendChar) {
  std::basic_string<TChar> Out;
  Out.reserve(S.size());
  size_t Pos = 0;
  size_t Semi = 0;  // the next ";" at or after the entity being looked at
  bool SemiKnown = false;
  while (Pos < S.size()) {
    const size_t Amp = S.find(TChar('&'), Pos);
    if (Amp == S.npos) {
      Out.append(S.substr(Pos));
      break;
    }
    Out.append(S.substr(Pos, Amp - Pos));
    // A ";" still ahead of this "&" is kept from an earlier round; only one already passed is
    // searched for again.
    if (!SemiKnown || Semi <= Amp) {
      Semi = S.find(TChar(';'), Amp + 1);
      SemiKnown = true;
    }
    if (Semi == S.npos) {
      Out.append(S.substr(Amp));
      break;
    }
    const size_t NextAmp = S.find(TChar('&'), Amp + 1);
    // Another "&" before the ";" means this one starts no entity. In "a & b &lt;" the piece "& b "
    // is copied as it is and the round for the second "&" decodes "<".
    if (NextAmp < Semi) {
      Out.append(S.substr(Amp, NextAmp - Amp));
      Pos = NextAmp;
      continue;
    }
    const std::basic_string_view<TChar> Parameter = S.substr(Amp + 1, Semi - Amp - 1);
    // No entity is longer; a long run between "&" and ";" is plain text.
    constexpr size_t MaxParameter = 32;
    std::u16string Wide;
    // Widened so that both character types use the same lookup. An 8-bit unit of 128 or more ends
    // up above 0x7F whether char is signed or not, so EntityCharacter refuses it in a name.
    if (Parameter.size() <= MaxParameter) Wide.assign(Parameter.begin(), Parameter.end());
    const int32_t C = Parameter.size() <= MaxParameter ? TTayHtmlParser::EntityCharacter(Wide) : -1;
    if (C < 0)
      Out.append(S.substr(Amp, Semi + 1 - Amp));
    else
      AppendChar(Out, static_cast<char32_t>(C));
    // Goes on behind the ";", so decoded output is not decoded again: "&amp;lt;" becomes "&lt;"
    // and not "<".
    Pos = Semi + 1;
  }
  return Out;
}

}  // namespace

const std::array<std::string_view, 256> TranslationTable = MakeTranslationTable();

// Takes what stands between "&" and ";" and returns its code point, or -1 when it is no entity, on
// which Translate keeps the source text. A number gives neither 0 nor a surrogate, so the encoders
// need no check of their own.
int32_t TTayHtmlParser::EntityCharacter(std::u16string_view Parameter) {
  if (Parameter.empty()) return -1;
  if (Parameter[0] == u'#') {
    std::u16string_view Digits = Parameter.substr(1);
    int Base = 10;
    if (!Digits.empty() && (Digits[0] == u'x' || Digits[0] == u'X')) {
      Base = 16;
      Digits.remove_prefix(1);
    }
    if (Digits.empty()) return -1;
    uint32_t Value = 0;
    for (char16_t D : Digits) {
      int V;
      if (D >= u'0' && D <= u'9') V = D - u'0';
      else if (Base == 16 && D >= u'a' && D <= u'f') V = D - u'a' + 10;
      else if (Base == 16 && D >= u'A' && D <= u'F') V = D - u'A' + 10;
      else return -1;
      // Once past 0x10FFFF the value stays as it is, so a long run of digits cannot wrap round to
      // a valid character. The remaining digits are still checked, and a bad one still gives -1.
      if (Value <= 0x10FFFF) Value = Value * static_cast<uint32_t>(Base) + static_cast<uint32_t>(V);
    }
    // "&#150;" gives Windows1252High[22], the en dash 0x2013. Where the table holds 0, as for 129,
    // the number itself is returned further down.
    if (Value >= 128 && Value < 160 && Windows1252High[Value - 128]) return Windows1252High[Value - 128];
    if (Value == 0 || Value > 0x10FFFF || (Value >= 0xD800 && Value <= 0xDFFF)) return 0xFFFD;
    return static_cast<int32_t>(Value);
  }
  std::string Name;
  for (char16_t C : Parameter) {
    // Without this the cast to char would drop the high byte, and U+0161 would pass for "a".
    if (C > 0x7F) return -1;
    Name.push_back(static_cast<char>(C));
  }
  // lower_bound gives the first name not less than the one sought, so equality is tested
  // afterwards. Case counts: "dagger" and "Dagger" are different characters.
  const auto It = std::lower_bound(Entities.begin(), Entities.end(), Name,
                                   [](const TrEntity& E, const std::string& N) { return E.Name < N; });
  if (It == Entities.end() || It->Name != Name) return -1;
  return It->Code;
}

// Decoded characters are written as UTF-8 (233 becomes C3 A9) while all other bytes are copied
// unchanged, so the result is uniform only when S is UTF-8 or plain ASCII.
std::string TTayHtmlParser::TranslateChars(std::string_view S) {
  return Translate<char>(S, [](std::string& Out, char32_t C) {
    if (C < 0x80) {
      Out.push_back(static_cast<char>(C));
    } else if (C < 0x800) {
      Out.push_back(static_cast<char>(0xC0 | (C >> 6)));
      Out.push_back(static_cast<char>(0x80 | (C & 0x3F)));
    } else if (C < 0x10000) {
      Out.push_back(static_cast<char>(0xE0 | (C >> 12)));
      Out.push_back(static_cast<char>(0x80 | ((C >> 6) & 0x3F)));
      Out.push_back(static_cast<char>(0x80 | (C & 0x3F)));
    } else {
      Out.push_back(static_cast<char>(0xF0 | (C >> 18)));
      Out.push_back(static_cast<char>(0x80 | ((C >> 12) & 0x3F)));
      Out.push_back(static_cast<char>(0x80 | ((C >> 6) & 0x3F)));
      Out.push_back(static_cast<char>(0x80 | (C & 0x3F)));
    }
  });
}

std::u16string TTayHtmlParser::TranslateCharsW(std::u16string_view S) {
  return Translate<char16_t>(S, [](std::u16string& Out, char32_t C) {
    // Only numeric entities get here, as the named ones end at 9830. U+1F600 less 0x10000 is
    // 0xF600, which splits into D83D and DE00.
    if (C > 0xFFFF) {
      Out.push_back(static_cast<char16_t>(0xD800 + ((C - 0x10000) >> 10)));
      Out.push_back(static_cast<char16_t>(0xDC00 + ((C - 0x10000) & 0x3FF)));
    } else {
      Out.push_back(static_cast<char16_t>(C));
    }
  });
}

// Applied to text only; attribute values, comments, declarations and scripts reach their handlers
// as written.
std::string TTayHtmlParser::PosProcess(std::string_view S) const {
  return FTranslate ? TranslateChars(S) : std::string(S);
}

// An abort is remembered in FAborted, which Parse tests before the next piece. The sub-parsers
// ignore the result and set FPos themselves. Without a handler errors pass silently and parsing
// continues.
bool TTayHtmlParser::Error(TeHtmlError Code, size_t Position) {
  bool Abort = false;
  if (FOnError) FOnError(*this, Code, Position, Abort);
  if (Abort) FAborted = true;
  return Abort;
}

// All positions, those given to the error handler included, are byte offsets into the copy in
// FText. "<!--" is tested before other tags because ParseTag would take it for a declaration and
// end it at the first ">".
void TTayHtmlParser::Parse(std::string_view Stream) {
  FText.assign(Stream);
  FState = psNormal;
  FPos = 0;
  FAborted = false;
  while (FPos < FText.size() && !FAborted) {
    if (FState == psScript)
      ParseScript();
    else if (FText[FPos] != '<')
      ParseText();
    else if (FText.compare(FPos, 4, "<!--") == 0)
      ParseComment(false);
    else
      ParseTag();
  }
}

void TTayHtmlParser::ParseText() {
  const size_t Start = FPos;
  size_t End = FText.find('<', Start);
  if (End == std::string::npos) End = FText.size();
  FPos = End;
  // A ">" here closes no tag: it is the text's own (a quoted reply's marks, "1 > 0"), and the
  // words around it are kept.
  std::string_view Piece(FText.data() + Start, End - Start);
  // Trimming compares bytes as unsigned char; as signed values the bytes of non-ASCII letters
  // would be negative and be cut off as white space.
  if (!Piece.empty() && Piece.back() == '\n') Piece.remove_suffix(1);
  if (!Piece.empty() && Piece.back() == '\r') Piece.remove_suffix(1);
  while (!Piece.empty() && static_cast<unsigned char>(Piece.front()) <= 32) Piece.remove_prefix(1);
  while (!Piece.empty() && static_cast<unsigned char>(Piece.back()) <= 32) Piece.remove_suffix(1);
  if (Piece.empty() || !FOnText) return;
  // Decoded after the trimming, so a space written as "&#32;" or "&nbsp;" at either end survives.
  const std::string Text = PosProcess(Piece);
  if (!Text.empty()) FOnText(*this, Text);
}

// Drops one CR or CR LF behind a tag or comment. A lone LF stays, and ParseText trims it if text
// follows.
void TTayHtmlParser::SkipLineBreak() {
  if (FPos < FText.size() && FText[FPos] == '\r') {
    ++FPos;
    if (FPos < FText.size() && FText[FPos] == '\n') ++FPos;
  }
}

// At "<!--": the comment ends at a "--" followed, after further "-" and white space, by ">".
void TTayHtmlParser::ParseComment(bool bScript) {
  // Searching starts behind the opening dashes, so these cannot also close the comment.
  const size_t Start = FPos + 4;
  size_t Search = Start;
  for (;;) {
    const size_t Dashes = FText.find("--", Search);
    if (Dashes == std::string::npos) {
      Error(htmlErrUnclosedComment, FPos);
      FPos = FText.size();
      return;
    }
    // "<!-- a --- >" closes here with the text " a ", as the extra dash and the blank are skipped.
    // In "a--b" a letter follows, and the search resumes at it.
    size_t P = Dashes + 2;
    while (P < FText.size() && (FText[P] == '-' || IsWhite(FText[P]))) ++P;
    if (P < FText.size() && FText[P] == '>') {
      const std::string Comment = FText.substr(Start, Dashes - Start);
      if (bScript) {
        if (FOnScript) FOnScript(*this, Comment);
      } else if (FOnComment) {
        FOnComment(*this, Comment);
      }
      // Also ends a commented script, so the "</script>" behind it is read as an ordinary tag.
      FState = psNormal;
      FPos = P + 1;
      SkipLineBreak();
      return;
    }
    Search = P;
  }
}

void TTayHtmlParser::ParseTag() {
  const size_t Start = FPos;
  const size_t N = FText.size();
  size_t P = Start + 1;
  while (P < N && IsWhite(FText[P])) ++P;
  // A declaration runs to the next ">".
  if (P < N && FText[P] == '!') {
    const size_t End = FText.find('>', P);
    const size_t Less = FText.find('<', P);
    if (End == std::string::npos) {
      Error(htmlErrUnclosedTag, Start);
      FPos = N;
      return;
    }
    // The unfinished declaration is dropped and parsing resumes at the "<", so one missing ">"
    // does not cost the next tag.
    if (Less < End) {
      Error(htmlErrLessInTag, Start);
      FPos = Less;
      return;
    }
    if (FOnDTDTag) FOnDTDTag(*this, FText.substr(P + 1, End - P - 1));
    FPos = End + 1;
    SkipLineBreak();
    return;
  }
  // An end tag keeps its slash: "</b>" is reported with the name "/b".
  const size_t NameStart = P;
  while (P < N && !IsWhite(FText[P]) && FText[P] != '>' && FText[P] != '<') ++P;
  const std::string Name = FText.substr(NameStart, P - NameStart);
  TAttributes Attributes;
  for (;;) {
    while (P < N && IsWhite(FText[P])) ++P;
    if (P >= N) {
      Error(htmlErrUnclosedTag, Start);
      FPos = N;
      return;
    }
    if (FText[P] == '<') {
      Error(htmlErrLessInTag, Start);
      FPos = P;
      return;
    }
    if (FText[P] == '>') break;
    const size_t AttrStart = P;
    while (P < N && !IsWhite(FText[P]) && FText[P] != '=' && FText[P] != '>' && FText[P] != '<') ++P;
    std::string AttrName = FText.substr(AttrStart, P - AttrStart);
    std::string Value;
    // Q looks past white space for "=" while P stays behind the name. "a = b" is thus one
    // attribute with a value, and "a b" two with empty values.
    size_t Q = P;
    while (Q < N && IsWhite(FText[Q])) ++Q;
    if (Q < N && FText[Q] == '=') {
      P = Q + 1;
      while (P < N && IsWhite(FText[P])) ++P;
      if (P < N && (FText[P] == '"' || FText[P] == '\'')) {
        // Inside quotes "<" and ">" belong to the value. A quote that is never closed gives up the
        // rest of the text.
        const size_t Close = FText.find(FText[P], P + 1);
        if (Close == std::string::npos) {
          Error(htmlErrUnclosedTag, Start);
          FPos = N;
          return;
        }
        Value = FText.substr(P + 1, Close - P - 1);
        P = Close + 1;
      } else {
        const size_t ValueStart = P;
        while (P < N && !IsWhite(FText[P]) && FText[P] != '>' && FText[P] != '<') ++P;
        Value = FText.substr(ValueStart, P - ValueStart);
      }
    }
    Attributes.emplace_back(std::move(AttrName), std::move(Value));
  }
  // The size test keeps longer names such as "SCRIPTX" out. Without FRawScript a script's content
  // is parsed like any other markup.
  if (FRawScript && StartsWithNoCase(Name, 0, "SCRIPT") && Name.size() == 6) FState = psScript;
  if (FOnTag) FOnTag(*this, Name, Attributes);
  FPos = P + 1;
  SkipLineBreak();
}

// Reports everything up to "</SCRIPT>", in any case of letters, as one script. If its first
// non-blank characters are "<!--", ParseComment delivers the content without the comment marks
// instead.
void TTayHtmlParser::ParseScript() {
  size_t P = FPos;
  while (P < FText.size() && IsWhite(FText[P])) ++P;
  if (FText.compare(P, 4, "<!--") == 0) {
    FState = psScriptCommented;
    FPos = P;
    ParseComment(true);
    return;
  }
  for (size_t Less = FText.find('<', FPos); Less != std::string::npos; Less = FText.find('<', Less + 1)) {
    if (StartsWithNoCase(FText, Less, "</SCRIPT>")) {
      if (FOnScript) FOnScript(*this, FText.substr(FPos, Less - FPos));
      // Stops at the closing tag rather than behind it, so that ParseTag reports it. For an empty
      // script FPos does not move, and only the change of state takes the loop further.
      FPos = Less;
      FState = psNormal;
      return;
    }
  }
  Error(htmlErrUnclosedScript, FPos);
  FPos = FText.size();
}
