/*
 * Carries out mail client actions on local Maildir stores and leaves showing and sending to
 * whatever program the desktop opens. A request names a store and an entry id; TImpl loads the
 * profile on first use, opens the store once and finds the message's file, which the public
 * methods then read or hand on. Replies go out as mailto URLs, while forwards and mails with a
 * body or attachments are composed into a file in Drafts and opened as a private copy. Fail throws
 * EPlatOutlookError with a code that tells an item that is gone from other trouble.
 */
#include "Platform/Outlook/PlatOutlookClient.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmime/gmime.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <sstream>

#include "Platform/Mapi/PlatMaildirMessage.h"
#include "Platform/Mapi/PlatMaildirStore.h"
#include "Platform/Mapi/PlatMaildirWrite.h"
#include "Platform/Mapi/PlatMapiProfile.h"
#include "Platform/Mapi/PlatMapiValue.h"
#include "Platform/PlatFolders.h"
#include "Platform/PlatProcess.h"
#include "Platform/PlatRegistry.h"
#include "Platform/PlatSystem.h"

namespace fs = std::filesystem;

namespace {

class TXdgDesktop : public TPlatOutlookDesktop {
 public:
  bool Open(const std::string& Target, std::string* Error) override {
    return TPlatProcess::OpenWithDesktop(Target, nullptr, TPlatProcess::DesktopOpenerWaitMs, Error);
  }
};

// The code matters to callers: NewMail passes over a message reported as C_PlatOutlookNotFound and
// OpenContact returns false for it, while other codes go on to their own callers. Being noreturn,
// it also lets functions such as Store end on a call to it without a return value.
[[noreturn]] void Fail(const std::string& Message, uint32_t Code = C_PlatOutlookFailed) {
  throw EPlatOutlookError(Message, Code);
}

std::string Lower(std::string S) {
  for (char& C : S) C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
  return S;
}

bool StartsWithNoCase(const std::string& S, const std::string& Prefix) {
  return S.size() >= Prefix.size() && Lower(S.substr(0, Prefix.size())) == Lower(Prefix);
}

std::string RandomHex(size_t Bytes) {
  static const char Digits[] = "0123456789abcdef";
  std::random_device Rd;
  std::string Out;
  for (size_t I = 0; I < Bytes; ++I) {
    unsigned V = Rd() & 0xFF;
    Out += Digits[V >> 4];
    Out += Digits[V & 15];
  }
  return Out;
}

// A regular file only, read whole (TPlatMaildirMessage::ReadWholeFile): a FIFO would hold the
// caller, a device never end.
std::string WholeFileBytes(const std::string& FileName) {
  std::string Bytes;
  if (const int Error = TPlatMaildirMessage::ReadWholeFile(FileName, Bytes))
    Fail("Cannot read \"" + FileName + "\": " + TPlatMaildirMessage::ErrorText(Error));
  return Bytes;
}

// write may take fewer bytes than asked, so the loop goes on from Done until the rest is written,
// and a call interrupted by a signal is repeated. On failure it closes Fd before it throws, so a
// caller must not close it again.
void WriteAll(int Fd, const std::string& Bytes, const std::string& FileName) {
  size_t Done = 0;
  while (Done < Bytes.size()) {
    ssize_t N = ::write(Fd, Bytes.data() + Done, Bytes.size() - Done);
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) {
      int E = errno;
      ::close(Fd);
      Fail("Cannot write \"" + FileName + "\": " + std::strerror(E));
    }
    Done += static_cast<size_t>(N);
  }
}

// A new file that is this caller's alone: created exclusively, never through a link.
std::string CreateExclusive(const std::string& FileName, const std::string& Bytes) {
  int Fd = ::open(FileName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (Fd < 0) Fail("Cannot create \"" + FileName + "\": " + std::strerror(errno));
  WriteAll(Fd, Bytes, FileName);
  // The data is forced to disk before the name is returned, so WriteIntoFolder's rename does not
  // publish a file whose content could still be lost.
  if (::fsync(Fd) != 0 || ::close(Fd) != 0) Fail("Cannot write \"" + FileName + "\": " + std::strerror(errno));
  return FileName;
}

// Stores Bytes as a new file of a Maildir folder: written in tmp/, then renamed into cur/, so
// that a crash never leaves a part of a message among the messages.
std::string WriteIntoFolder(const std::string& FolderPath, const std::string& Name, const std::string& Bytes) {
  const std::string Tmp = FolderPath + "/tmp/" + Name;
  const std::string Cur = FolderPath + "/cur/" + Name;
  CreateExclusive(Tmp, Bytes);
  // tmp/ and cur/ lie in one folder, so the rename is a single step. It would replace a file of
  // the same name, so Name has to be unique; OpenDraft and AddContact build it from NewUniqueName.
  if (::rename(Tmp.c_str(), Cur.c_str()) != 0) {
    int E = errno;
    ::unlink(Tmp.c_str());
    Fail("Cannot store \"" + Cur + "\": " + std::strerror(E));
  }
  return Cur;
}

// A copy of a message for the desktop, "<Prefix>-<16 random hex>.eml" in our private folder:
// the name tells the desktop it is a message (a Maildir file's name does not, so it would be
// typed as text), and nobody can guess or plant it beforehand.
std::string PrivateMessageCopy(const std::string& Prefix, const std::string& Bytes) {
  std::string Copy;
  try {
    Copy = TPlatFolders::PrivateTempFolder() + "/" + Prefix + "-" + RandomHex(8) + ".eml";
  } catch (const EPlatError& E) {
    Fail(E.what());
  }
  return CreateExclusive(Copy, Bytes);
}

// Takes the first property with this id that is of type PT_STRING8; the same id with another type
// counts as absent and gives an empty text.
std::string PropText(const std::vector<SPropValue>& Props, uint16_t Id) {
  for (const SPropValue& P : Props)
    if (PROP_ID(P.ulPropTag) == Id && PROP_TYPE(P.ulPropTag) == PT_STRING8) return P.bin;
  return {};
}

// The header field's unfolded value, or empty.
std::string HeaderField(const std::string& Block, const std::string& Name) {
  std::istringstream In(Block);
  std::string Line, Value;
  // In_ is true while the lines belong to the wanted field. Continuation lines are appended with
  // their leading blank, so "Reply-To: a@x," followed by " b@x" gives " a@x, b@x". Once the field
  // is found, the next one ends the search, so only the first field of that name counts.
  bool In_ = false;
  while (std::getline(In, Line)) {
    if (!Line.empty() && Line.back() == '\r') Line.pop_back();
    if (Line.empty()) break;
    if (Line[0] == ' ' || Line[0] == '\t') {
      if (In_) Value += Line;
      continue;
    }
    if (In_) break;
    size_t Colon = Line.find(':');
    if (Colon != std::string::npos && Lower(Line.substr(0, Colon)) == Lower(Name)) {
      In_ = true;
      Value = Line.substr(Colon + 1);
    }
  }
  return Value;
}

std::vector<TPlatOutlookAddress> ParseAddressList(std::string Text) {
  std::vector<TPlatOutlookAddress> Out;
  if (Text.find_first_not_of(" \t") == std::string::npos) return Out;
  // GMime's parser recurses per nested group: a hostile header is bounded first, as the
  // message reader bounds it.
  TPlatMaildirMessage::BoundAddressValue(Text);
  InternetAddressList* List = internet_address_list_parse(nullptr, Text.c_str());
  if (!List) return Out;
  for (int I = 0; I < internet_address_list_length(List); ++I) {
    InternetAddress* A = internet_address_list_get_address(List, I);
    if (!INTERNET_ADDRESS_IS_MAILBOX(A)) continue;
    // Addr and Name belong to the list, so they are copied into Out before the unref below.
    const char* Addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(A));
    const char* Name = internet_address_get_name(A);
    if (Addr && *Addr) Out.push_back({Name ? Name : "", Addr});
  }
  g_object_unref(List);
  return Out;
}

// ---- composing ----

const char* const CDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const CMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The offset is split into hours and minutes from its absolute value, with the sign written apart:
// -12600 seconds are -210 minutes and print as "-0330". Day and month names come from fixed
// tables, so they stay English in any locale.
std::string Rfc5322Date() {
  time_t Now = time(nullptr);
  struct tm L;
  localtime_r(&Now, &L);
  long Off = L.tm_gmtoff / 60;
  char Buf[64];
  snprintf(Buf, sizeof Buf, "%s, %d %s %04d %02d:%02d:%02d %c%02ld%02ld", CDays[L.tm_wday], L.tm_mday,
           CMonths[L.tm_mon], L.tm_year + 1900, L.tm_hour, L.tm_min, L.tm_sec, Off < 0 ? '-' : '+',
           std::labs(Off) / 60, std::labs(Off) % 60);
  return Buf;
}

// Packs three input bytes into 24 bits and writes them as four characters, with "=" for each
// missing byte: "A" becomes "QQ==". With Wrap a line break follows each 76 characters, which hold
// 57 bytes, and closes a shorter last line too; without it the result stays on one line, as an
// encoded word needs.
std::string Base64(const std::string& In, bool Wrap) {
  static const char T[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string Out;
  size_t Col = 0;
  for (size_t I = 0; I < In.size(); I += 3) {
    uint32_t V = static_cast<uint8_t>(In[I]) << 16;
    if (I + 1 < In.size()) V |= static_cast<uint8_t>(In[I + 1]) << 8;
    if (I + 2 < In.size()) V |= static_cast<uint8_t>(In[I + 2]);
    Out += T[(V >> 18) & 63];
    Out += T[(V >> 12) & 63];
    Out += I + 1 < In.size() ? T[(V >> 6) & 63] : '=';
    Out += I + 2 < In.size() ? T[V & 63] : '=';
    if (Wrap && (Col += 4) >= 76) {
      Out += '\n';
      Col = 0;
    }
  }
  if (Wrap && Col) Out += '\n';
  return Out;
}

// Control characters count as not plain, tab and line breaks included, so a text that could break
// a header line takes the encoded path in EncodeHeaderText and FormatAddress.
bool IsPlainAscii(const std::string& S) {
  for (unsigned char C : S)
    if (C >= 0x7F || C < 0x20) return false;
  return true;
}

// A header text as one or more RFC 2047 encoded words when it is not plain ASCII; a line
// break or other control byte can never start a header of its own.
std::string EncodeHeaderText(const std::string& Text) {
  if (IsPlainAscii(Text)) return Text;
  std::string Out;
  size_t I = 0;
  while (I < Text.size()) {
    // 45 bytes become 60 base64 characters, and with the 12 characters of "=?UTF-8?B?" and "?=" a
    // word is 72 long, inside RFC 2047's limit of 75. As 45 divides by three, a full word needs no
    // padding.
    size_t N = std::min<size_t>(45, Text.size() - I);
    // Never split a UTF-8 sequence between two words.
    while (N > 1 && I + N < Text.size() && (static_cast<uint8_t>(Text[I + N]) & 0xC0) == 0x80) --N;
    if (!Out.empty()) Out += "\n ";
    Out += "=?UTF-8?B?" + Base64(Text.substr(I, N), false) + "?=";
    I += N;
  }
  return Out;
}

// Writes the name, quoted or as encoded words, and then the address in angle brackets. Blanks,
// control characters, angle brackets and commas are dropped from the address, because they could
// end it early or start another one in the list.
std::string FormatAddress(const TPlatOutlookAddress& A) {
  std::string Addr;
  for (char C : A.Address)
    if (static_cast<unsigned char>(C) > 0x20 && C != '<' && C != '>' && C != ',') Addr += C;
  if (A.Name.empty()) return Addr;
  if (!IsPlainAscii(A.Name)) return EncodeHeaderText(A.Name) + " <" + Addr + ">";
  std::string Quoted = "\"";
  for (char C : A.Name) {
    if (C == '"' || C == '\\') Quoted += '\\';
    Quoted += C;
  }
  return Quoted + "\" <" + Addr + ">";
}

std::string FormatAddressList(const std::vector<TPlatOutlookAddress>& List) {
  std::string Out;
  for (const auto& A : List) Out += (Out.empty() ? "" : ",\n ") + FormatAddress(A);
  return Out;
}

// A file-name parameter: quoted when plain ASCII, else in RFC 2231's UTF-8 form.
std::string FileNameParam(const std::string& Param, const std::string& Name) {
  if (IsPlainAscii(Name)) {
    std::string Q;
    for (char C : Name) {
      if (C == '"' || C == '\\') Q += '\\';
      Q += C;
    }
    return Param + "=\"" + Q + "\"";
  }
  std::string Enc;
  for (unsigned char C : Name) {
    if (std::isalnum(C) || std::strchr("-._~", C)) {
      Enc += static_cast<char>(C);
    } else {
      char B[4];
      snprintf(B, sizeof B, "%%%02X", C);
      Enc += B;
    }
  }
  return Param + "*=UTF-8''" + Enc;
}

// Goes by the extension alone, in any letter case. ".eml" matters beyond the label: ComposeDraft
// puts a message/rfc822 part in as text and parts of other types as base64.
std::string MimeTypeOfFile(const std::string& FileName) {
  static const std::map<std::string, std::string> Types = {
      {".txt", "text/plain"}, {".log", "text/plain"}, {".htm", "text/html"}, {".html", "text/html"},
      {".xml", "text/xml"},   {".pdf", "application/pdf"}, {".zip", "application/zip"},
      {".png", "image/png"},  {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"}, {".gif", "image/gif"},
      {".eml", "message/rfc822"}};
  auto It = Types.find(Lower(fs::path(FileName).extension().string()));
  return It == Types.end() ? "application/octet-stream" : It->second;
}

struct TDraftPart {
  std::string Name, MimeType, Bytes;
};

struct TDraft {
  TPlatOutlookAddress From;
  std::vector<TPlatOutlookAddress> To, Cc;
  std::string Subject, Body, InReplyTo, References;
  std::vector<TDraftPart> Parts;
};

std::string BodyHeaders(const std::string& Body) {
  // 8-bit text as it is, unless a line is too long for SMTP or it holds bytes that do not
  // travel as text.
  bool Plain = Body.find('\0') == std::string::npos && Body.find('\r') == std::string::npos;
  // Counts bytes since the last line break. More than 900 in one line switches the whole body to
  // base64, whose lines stay at 76 characters; SMTP allows 998.
  size_t Line = 0;
  for (char C : Body) {
    Line = C == '\n' ? 0 : Line + 1;
    if (Line > 900) Plain = false;
  }
  return std::string("Content-Type: text/plain; charset=UTF-8\nContent-Transfer-Encoding: ") +
         (Plain ? "8bit" : "base64") + "\n\n" + (Plain ? Body : Base64(Body, true));
}

std::string ComposeDraft(const TDraft& D) {
  std::string M;
  if (!D.From.Address.empty()) M += "From: " + FormatAddress(D.From) + "\n";
  if (!D.To.empty()) M += "To: " + FormatAddressList(D.To) + "\n";
  if (!D.Cc.empty()) M += "Cc: " + FormatAddressList(D.Cc) + "\n";
  M += "Subject: " + EncodeHeaderText(D.Subject) + "\n";
  M += "Date: " + Rfc5322Date() + "\n";
  std::string Host = TPlatSystem::HostName();
  if (Host.empty() || !IsPlainAscii(Host)) Host = "localhost";
  M += "Message-ID: <" + RandomHex(16) + ".kepfind@" + Host + ">\n";
  // Line breaks become blanks, so an id taken from a received message cannot start a header line
  // of its own.
  auto Ids = [](const std::string& S) {
    std::string Out;
    for (char C : S) Out += (C == '\r' || C == '\n') ? ' ' : C;
    return Out;
  };
  if (!D.InReplyTo.empty()) M += "In-Reply-To: " + Ids(D.InReplyTo) + "\n";
  if (!D.References.empty()) M += "References: " + Ids(D.References) + "\n";
  // Mail clients open a message marked unsent as a draft to edit and send.
  M += "X-Unsent: 1\nMIME-Version: 1.0\n";
  if (D.Parts.empty()) return M + BodyHeaders(D.Body);
  // 24 random digits make it very unlikely that the boundary turns up in the body or in an
  // attached message's own text; "=_" cannot occur in base64.
  const std::string Boundary = "=_kepfind_" + RandomHex(12);
  M += "Content-Type: multipart/mixed; boundary=\"" + Boundary + "\"\n\n";
  // The added line break belongs to the delimiter that follows, not to the body, so a body without
  // a final line break still leaves the delimiter on a line of its own.
  M += "--" + Boundary + "\n" + BodyHeaders(D.Body) + "\n";
  for (const TDraftPart& P : D.Parts) {
    M += "--" + Boundary + "\n";
    if (P.MimeType == "message/rfc822") {
      // A message part is never base64 (RFC 2046): its text goes as it is.
      M += "Content-Type: message/rfc822\nContent-Disposition: attachment; " + FileNameParam("filename", P.Name) +
           "\n\n" + P.Bytes;
      // Only a missing final line break is added; without it the next delimiter would stick to the
      // message's last line.
      if (!P.Bytes.empty() && P.Bytes.back() != '\n') M += "\n";
    } else {
      M += "Content-Type: " + P.MimeType + "; " + FileNameParam("name", P.Name) +
           "\nContent-Disposition: attachment; " + FileNameParam("filename", P.Name) +
           "\nContent-Transfer-Encoding: base64\n\n" + Base64(P.Bytes, true);
    }
  }
  return M + "--" + Boundary + "--\n";
}

// A file name from a subject for an attached message.
std::string MessageFileName(const std::string& Subject) {
  // Control characters and those that paths or common file systems reserve become "_": "Re: a/b"
  // gives "Re_ a_b.eml". Leading dots and blanks go, so the file is not a hidden one, and an empty
  // result becomes "Message.eml".
  std::string Out;
  for (unsigned char C : Subject)
    Out += (C < 0x20 || C == 0x7F || std::strchr("/\\:*?\"<>|", C)) ? '_' : static_cast<char>(C);
  while (!Out.empty() && (Out.front() == '.' || Out.front() == ' ')) Out.erase(0, 1);
  // The limit counts bytes, so with ".eml" the name has at most 124, below the usual file name
  // limit of 255.
  if (Out.size() > 120) Out.resize(120);
  while (!Out.empty() && (static_cast<uint8_t>(Out.back()) & 0xC0) == 0x80) Out.pop_back();
  if (!Out.empty() && (static_cast<uint8_t>(Out.back()) & 0xC0) == 0xC0) Out.pop_back();
  return (Out.empty() ? std::string("Message") : Out) + ".eml";
}

// Escapes a value for one vCard field, so that its punctuation and line breaks do not end the
// value or split it into components: "Sales; East" becomes "Sales\; East", and a CR LF becomes the
// two characters "\n".
std::string VCardText(const std::string& S) {
  std::string Out;
  for (char C : S) {
    if (C == '\\' || C == ',' || C == ';') Out += '\\';
    if (C == '\n') {
      Out += "\\n";
      continue;
    }
    if (C == '\r') continue;
    Out += C;
  }
  return Out;
}

// Splits the full name on blanks: the first word is the given name, the last the family name, and
// those between the middle name, so "One Two Three Four" gives "N:Four;One;Two Three;;". A single
// word is a given name only. With no name, FN falls back to the address, since vCard 3.0 requires
// an FN field.
std::string MakeVCard(const TPlatOutlookContact& C) {
  std::vector<std::string> Words;
  std::istringstream In(C.FullName);
  for (std::string W; In >> W;) Words.push_back(W);
  std::string Given = Words.empty() ? "" : Words.front();
  std::string Family = Words.size() > 1 ? Words.back() : "";
  std::string Middle;
  for (size_t I = 1; I + 1 < Words.size(); ++I) Middle += (Middle.empty() ? "" : " ") + Words[I];
  std::string V = "BEGIN:VCARD\r\nVERSION:3.0\r\n";
  std::string Fn = C.FullName.find_first_not_of(' ') == std::string::npos ? C.Address : C.FullName;
  V += "FN:" + VCardText(Fn) + "\r\n";
  V += "N:" + VCardText(Family) + ";" + VCardText(Given) + ";" + VCardText(Middle) + ";;\r\n";
  if (!C.CompanyName.empty()) V += "ORG:" + VCardText(C.CompanyName) + "\r\n";
  if (!C.BusinessPhone.empty()) V += "TEL;TYPE=WORK,VOICE:" + VCardText(C.BusinessPhone) + "\r\n";
  if (!C.HomePhone.empty()) V += "TEL;TYPE=HOME,VOICE:" + VCardText(C.HomePhone) + "\r\n";
  if (!C.MobilePhone.empty()) V += "TEL;TYPE=CELL:" + VCardText(C.MobilePhone) + "\r\n";
  if (C.Address.find('@') != std::string::npos) V += "EMAIL;TYPE=INTERNET:" + VCardText(C.Address) + "\r\n";
  V += "UID:urn:uuid:" + RandomHex(16) + "\r\nEND:VCARD\r\n";
  return V;
}

// Letters, digits and "-._~" stay, as do the characters in Keep. A character outside ASCII is
// written byte by byte, each as % and two hex digits, so a UTF-8 "é" is %C3%A9.
std::string PercentEncode(const std::string& S, const char* Keep) {
  std::string Out;
  for (unsigned char C : S) {
    if (std::isalnum(C) || std::strchr("-._~", C) || (C && std::strchr(Keep, C))) {
      Out += static_cast<char>(C);
    } else {
      char B[4];
      snprintf(B, sizeof B, "%%%02X", C);
      Out += B;
    }
  }
  return Out;
}

std::mutex GInstanceLock;
std::unique_ptr<TPlatOutlookClient> GInstance;

}  // namespace

// ---- the stand-in ----

struct TPlatOutlookMaildirClient::TImpl {
  std::shared_ptr<TPlatOutlookDesktop> Desktop;
  std::string ProfileName;
  // False until Load has succeeded, so a failed load is tried again by the next call.
  bool Loaded = false;
  TPlatMapiProfile Profile;
  std::map<std::string, std::shared_ptr<TPlatMaildirStoreData>> Stores;  // by store GUID bytes

  // Runs at the start of Store, DefaultStore and Sender, before they read Profile. GMime is
  // initialized here too, ahead of the parsing those calls lead to.
  void Load() {
    if (Loaded) return;
    TPlatMaildirMessage::InitializeGMime();
    std::string Name = ProfileName.empty() ? TPlatMapiProfile::C_DefaultProfileName : ProfileName;
    if (Name == TPlatMapiProfile::C_DefaultProfileName && !fs::exists(TPlatMapiProfile::ProfileFileName(Name)))
      TPlatMapiProfile::MakeDefault();
    std::string Error;
    if (!TPlatMapiProfile::Load(Name, Profile, Error)) Fail(Error);
    Loaded = true;
  }

  std::shared_ptr<TPlatMaildirStoreData> OpenStore(const TPlatMapiProfileStore& Config) {
    // The reference adds an empty entry for a new GUID. It is filled only after Open has
    // succeeded, so a store that failed stays empty and is opened afresh on the next call, while
    // an opened one is shared.
    auto& Data = Stores[Config.Guid.Bytes()];
    if (!Data) {
      if (Config.Provider != "Maildir") Fail("The store \"" + Config.DisplayName + "\" cannot be opened.");
      auto New = std::make_shared<TPlatMaildirStoreData>(Profile, Config);
      std::string Error;
      if (New->Open(Error) != S_OK) Fail(Error, C_PlatOutlookNotFound);
      Data = New;
    }
    return Data;
  }

  // An entry id that does not parse, is not a store's, or names a GUID absent from the profile is
  // reported as not found; the store itself is opened on first use.
  std::shared_ptr<TPlatMaildirStoreData> Store(const std::string& StoreEntryId) {
    Load();
    char Kind = 0;
    GUID Guid;
    std::string Rest;
    if (!TPlatMapiEntryId::Parse(StoreEntryId, Kind, Guid, Rest) || Kind != TPlatMapiEntryId::eiStore)
      Fail("The store entry id is not one of this profile's.", C_PlatOutlookNotFound);
    for (const auto& S : Profile.FStores)
      if (S.Guid == Guid) return OpenStore(S);
    Fail("The store is not one of this profile's.", C_PlatOutlookNotFound);
  }

  std::shared_ptr<TPlatMaildirStoreData> DefaultStore() {
    Load();
    if (Profile.FStores.empty()) Fail("The profile has no message store.");
    for (const auto& S : Profile.FStores)
      if (S.IsDefault) return OpenStore(S);
    return OpenStore(Profile.FStores.front());
  }

  // The file of a message, or empty when it is gone.
  std::string FindFile(TPlatMaildirStoreData& Data, const std::string& EntryId) {
    // An id of another store gives the same empty answer as a message that is gone. LocateMessage
    // looks for the key and returns a folder's index and the file, from which the path is put
    // together as folder, subdirectory and file name.
    char Kind = 0;
    GUID Guid;
    std::string Key;
    if (!TPlatMapiEntryId::Parse(EntryId, Kind, Guid, Key) || Kind != TPlatMapiEntryId::eiMessage ||
        Guid.Bytes() != Data.FConfig.Guid.Bytes())
      return {};
    std::vector<TPlatMaildirFolder> Folders = Data.Folders();
    int FolderIndex = -1;
    TPlatMaildirFile File;
    if (!Data.LocateMessage(Folders, Key, FolderIndex, File)) return {};
    return Data.FolderPath(Folders[FolderIndex]) + "/" + File.Sub() + "/" + File.FileName;
  }

  std::string MessageFile(const std::string& StoreEntryId, const std::string& EntryId) {
    auto Data = Store(StoreEntryId);
    std::string File = FindFile(*Data, EntryId);
    if (File.empty()) Fail("The message could not be found.", C_PlatOutlookNotFound);
    return File;
  }

  // The folder of a role, made (top level, under its usual name) when the store has none.
  std::string RoleFolder(TPlatMaildirStoreData& Data, TePlatMaildirRole Role, const char* Name) {
    std::vector<TPlatMaildirFolder> Folders = Data.Folders();
    int Index = TPlatMaildirStoreData::FolderOfRole(Folders, Role);
    if (Index >= 0) return Data.FolderPath(Folders[Index]);
    std::string Path = Data.FRoot + "/." + Name;
    // The folder itself comes first, as its subdirectories need it. One that exists already is
    // accepted, so a half-made folder is completed.
    for (const char* Sub : {"", "/cur", "/new", "/tmp"}) {
      if (::mkdir((Path + Sub).c_str(), 0700) != 0 && errno != EEXIST)
        Fail("Cannot create the folder \"" + Path + Sub + "\": " + std::strerror(errno));
    }
    Data.TreeChanged();
    return Path;
  }

  // The address a draft is sent from: the first the program knows as the user's, else the
  // profile's identity, else its first account's. The name is the profile's identity's unless
  // the program gave one.
  TPlatOutlookAddress Sender(const std::vector<TPlatOutlookAddress>& UserAddresses) {
    Load();
    for (const auto& A : UserAddresses)
      if (!A.Address.empty()) return {A.Name.empty() ? Profile.FIdentityName : A.Name, A.Address};
    if (!Profile.FIdentityAddresses.empty()) return {Profile.FIdentityName, Profile.FIdentityAddresses.front()};
    for (const auto& Account : Profile.FAccounts)
      if (!Account.EMail.empty())
        return {Profile.FIdentityName.empty() ? Account.DisplayName : Profile.FIdentityName, Account.EMail};
    return {Profile.FIdentityName, ""};
  }

  // The profile's identity and accounts (the store's list) and the program's addresses for the
  // user, letter case ignored.
  bool IsOwnAddress(TPlatMaildirStoreData& Data, const std::vector<TPlatOutlookAddress>& UserAddresses,
                    const std::string& Address) {
    std::string A = Lower(Address);
    for (const auto& Own : Data.FIdentityAddresses)
      if (Lower(Own) == A) return true;
    for (const auto& Own : Profile.FIdentityAddresses)
      if (Lower(Own) == A) return true;
    for (const auto& Own : UserAddresses)
      if (Lower(Own.Address) == A) return true;
    return false;
  }

  // Writes the draft into the store's Drafts folder, where the user's mail client finds it,
  // and hands the desktop a copy of it named as a message.
  void OpenDraft(TPlatMaildirStoreData& Data, const TDraft& Draft) {
    // The same bytes go to the store and to the desktop copy, so both have the same Message-ID and
    // date.
    const std::string Bytes = ComposeDraft(Draft);
    std::string Folder = RoleFolder(Data, pmrDrafts, "Drafts");
    // ":2,DS" is the Maildir flag suffix: D marks a draft, S a message already seen.
    WriteIntoFolder(Folder, TPlatMaildirWrite::NewUniqueName() + ":2,DS", Bytes);
    // Comes before Open, so the store is told of the draft even when no program can show it and
    // Open throws.
    Data.FolderChanged(Folder);
    Open(PrivateMessageCopy("Draft", Bytes), "the new message");
  }

  // Hands Target to the desktop. A failure says what could not be opened (What: "the new
  // message") and the opener's reason, on one line: the target itself (a long mailto URL, a
  // draft's path) is left to the opener's own words, which quote it already.
  void Open(const std::string& Target, const std::string& What) {
    std::string Reason;
    if (!Desktop->Open(Target, &Reason))
      Fail("No program could open " + What + (Reason.empty() ? "." : ": " + Reason));
  }
};

TPlatOutlookMaildirClient::TPlatOutlookMaildirClient(std::shared_ptr<TPlatOutlookDesktop> Desktop)
    : FImpl(std::make_unique<TImpl>()) {
  FImpl->Desktop = Desktop ? std::move(Desktop) : std::make_shared<TXdgDesktop>();
}

TPlatOutlookMaildirClient::~TPlatOutlookMaildirClient() = default;

// Another name drops the loaded state and the open stores, and the next call that needs them loads
// the new profile. The same name changes nothing, so repeated calls cost no reopening.
void TPlatOutlookMaildirClient::SetProfileName(const std::string& ProfileName) {
  if (ProfileName == FImpl->ProfileName) return;
  FImpl->ProfileName = ProfileName;
  FImpl->Loaded = false;
  FImpl->Stores.clear();
}

// Opening the default store is the test of the connection: it loads the profile and throws when
// either step fails.
void TPlatOutlookMaildirClient::Connect() { FImpl->DefaultStore(); }

// Gathers a message from two reads of its file: the parser gives properties, recipients and
// bodies, and the raw header block gives Reply-To and Date. Failure of the first throws, failure
// of the second leaves those two fields empty.
TPlatOutlookMessage TPlatOutlookMaildirClient::ReadMessage(const std::string& StoreEntryId,
                                                          const std::string& EntryId) {
  const std::string File = FImpl->MessageFile(StoreEntryId, EntryId);
  TPlatMaildirHeaders Headers;
  TPlatMaildirBody Body;
  std::string Error;
  if (!TPlatMaildirMessage::ParseFile(File, Headers, Body, Error)) Fail(Error, C_PlatOutlookNotFound);
  TPlatOutlookMessage M;
  M.FileName = File;
  M.MessageClass = PropText(Headers.Props, 0x001A);
  M.Subject = PropText(Headers.Props, 0x0037);
  M.From.Name = PropText(Headers.Props, 0x0042);
  M.From.Address = PropText(Headers.Props, 0x0065);
  // The fallback replaces the name together with the address, so both come from the same pair of
  // properties.
  if (M.From.Address.empty()) {
    M.From.Name = PropText(Headers.Props, 0x0C1A);
    M.From.Address = PropText(Headers.Props, 0x0C1F);
  }
  for (const auto& R : Headers.Recipients) {
    if (R.Type == MAPI_TO) M.To.push_back({R.Name, R.Address});
    if (R.Type == MAPI_CC) M.Cc.push_back({R.Name, R.Address});
  }
  M.MessageId = PropText(Headers.Props, 0x1035);
  M.InReplyTo = PropText(Headers.Props, 0x1042);
  M.References = PropText(Headers.Props, 0x1039);
  std::string Block;
  if (TPlatMaildirMessage::ReadHeaderBlock(File, Block, Error)) {
    M.ReplyTo = ParseAddressList(HeaderField(Block, "Reply-To"));
    std::string Date = HeaderField(Block, "Date");
    size_t B = Date.find_first_not_of(" \t");
    M.Date = B == std::string::npos ? "" : Date.substr(B);
  }
  M.Body = Body.Text;
  M.HtmlBody = Body.Html;
  M.RtfBody = Body.Rtf;
  M.IsEncrypted = Body.IsEncrypted;
  return M;
}

// The desktop gets a private copy with an ".eml" name, so nothing done to that file reaches the
// store.
void TPlatOutlookMaildirClient::DisplayItem(const std::string& StoreEntryId, const std::string& EntryId) {
  FImpl->Open(PrivateMessageCopy("Message", WholeFileBytes(FImpl->MessageFile(StoreEntryId, EntryId))),
              "the message");
}

// Adds the prefix unless the subject has it already, in any letter case and after leading blanks.
// A "Fw: " prefix also accepts "Fwd:", so "FWD: Plan" stays as it is, while "Plan" becomes "Fw:
// Plan". Another kind of prefix does not count: "Fw: Plan" answered with "Re: " becomes "Re: Fw:
// Plan".
std::string TPlatOutlookMaildirClient::AnswerSubject(const std::string& Prefix, const std::string& Subject) {
  std::vector<std::string> Known = {Prefix};
  if (StartsWithNoCase(Prefix, "re")) Known.push_back("re:");
  if (StartsWithNoCase(Prefix, "fw")) Known.insert(Known.end(), {"fw:", "fwd:"});
  size_t Start = Subject.find_first_not_of(' ');
  std::string Trimmed = Start == std::string::npos ? "" : Subject.substr(Start);
  for (const auto& K : Known) {
    std::string Bare = K;
    while (!Bare.empty() && Bare.back() == ' ') Bare.pop_back();
    if (!Bare.empty() && StartsWithNoCase(Trimmed, Bare)) return Subject;
  }
  return Prefix + Subject;
}

// Empty fields are left out, and Sep turns from "?" to "&" after the first one written: one
// recipient a@x with the subject "Hi you" gives "mailto:a@x?subject=Hi%20you".
std::string TPlatOutlookMaildirClient::MailtoUrl(const std::vector<TPlatOutlookAddress>& To,
                                                 const std::vector<TPlatOutlookAddress>& Cc,
                                                 const std::string& Subject, const std::string& Body,
                                                 const std::string& InReplyTo, const std::string& References) {
  auto List = [](const std::vector<TPlatOutlookAddress>& L) {
    std::string Out;
    for (const auto& A : L) Out += (Out.empty() ? "" : ",") + PercentEncode(A.Address, "@");
    return Out;
  };
  std::string Url = "mailto:" + List(To);
  std::string Sep = "?";
  auto Field = [&](const char* Name, const std::string& Value) {
    if (Value.empty()) return;
    Url += Sep + Name + "=" + Value;
    Sep = "&";
  };
  Field("cc", List(Cc));
  Field("subject", PercentEncode(Subject, ""));
  // A CR is added only where none stands before the LF, so "a\nb" and "a\r\nb" both end up as
  // "a%0D%0Ab".
  std::string CrLf;
  for (size_t I = 0; I < Body.size(); ++I) {
    // Line breaks of a mailto body are CR LF (RFC 6068).
    if (Body[I] == '\n' && (I == 0 || Body[I - 1] != '\r')) CrLf += '\r';
    CrLf += Body[I];
  }
  Field("body", PercentEncode(CrLf, ""));
  Field("in-reply-to", PercentEncode(InReplyTo, ""));
  Field("references", PercentEncode(References, ""));
  return Url;
}

// Forwarding makes a draft with the original attached whole; replying opens a mailto URL with the
// recipients chosen below. Both carry the thread's ids in References.
void TPlatOutlookMaildirClient::Answer(const std::string& StoreEntryId, const std::string& EntryId,
                                       TePlatOutlookAnswer Answer,
                                       const std::vector<TPlatOutlookAddress>& UserAddresses) {
  TPlatOutlookMessage M = ReadMessage(StoreEntryId, EntryId);
  auto Data = FImpl->Store(StoreEntryId);
  // The parent's References (else its In-Reply-To) followed by its own id (RFC 5322 3.6.4).
  std::string References = M.References.empty() ? M.InReplyTo : M.References;
  // A parent with the references A B and the id C gives A B C.
  if (!M.MessageId.empty()) References += (References.empty() ? "" : " ") + M.MessageId;

  if (Answer == poaForward) {
    TDraft D;
    D.From = FImpl->Sender(UserAddresses);
    D.Subject = AnswerSubject("Fw: ", M.Subject);
    D.References = References;
    D.Parts.push_back({MessageFileName(M.Subject), "message/rfc822", WholeFileBytes(M.FileName)});
    FImpl->OpenDraft(*Data, D);
    return;
  }
  // Everyone once, the user in none of their addresses.
  std::vector<std::string> Seen;
  // Adds an address to a list unless it is empty, the user's own or already taken. Seen is shared
  // by the To and Cc lists, so someone in both stays in To, which is filled first.
  auto Take = [&](const TPlatOutlookAddress& A, std::vector<TPlatOutlookAddress>& Into) {
    std::string L = Lower(A.Address);
    if (L.empty() || FImpl->IsOwnAddress(*Data, UserAddresses, L) ||
        std::find(Seen.begin(), Seen.end(), L) != Seen.end())
      return;
    Seen.push_back(L);
    Into.push_back(A);
  };
  std::vector<TPlatOutlookAddress> To, Cc;
  // The user's own message (one they sent) is answered to its recipients, not to the user: a
  // reply to its To, a reply all to its To and Cc.
  if (!M.From.Address.empty() && FImpl->IsOwnAddress(*Data, UserAddresses, M.From.Address)) {
    for (const auto& A : M.To) Take(A, To);
    if (Answer == poaReplyAll)
      for (const auto& A : M.Cc) Take(A, Cc);
  }
  // Anyone else's message, or the user's own to none but the user: its Reply-To, else its
  // sender; a reply all adds the recipients.
  if (To.empty() && Cc.empty()) {
    const std::vector<TPlatOutlookAddress> Senders =
        M.ReplyTo.empty() ? std::vector<TPlatOutlookAddress>{M.From} : M.ReplyTo;
    if (Answer != poaReplyAll) {
      // The senders are used without Take, so the user's own address is not filtered out and a
      // message written only to oneself can still be answered.
      To = Senders;
    } else {
      for (const auto& A : Senders) Take(A, To);
      // A message whose sender is left out (or that has none) is answered to its recipients.
      const bool ToRecipients = To.empty();
      for (const auto& A : M.To) Take(A, ToRecipients ? To : Cc);
      for (const auto& A : M.Cc) Take(A, Cc);
    }
  }
  FImpl->Open(MailtoUrl(To, Cc, AnswerSubject("Re: ", M.Subject), "", M.MessageId, References), "the new message");
}

void TPlatOutlookMaildirClient::NewMail(const TPlatOutlookNewMail& Mail,
                                        const std::vector<TPlatOutlookAddress>& UserAddresses) {
  std::vector<std::string> Files;
  for (const auto& F : Mail.AttachmentFiles) {
    std::error_code Ec;
    // Names that are not regular files are dropped without an error, so a mail left with no body,
    // files or messages still takes the mailto path below.
    if (fs::is_regular_file(F, Ec)) Files.push_back(F);
  }
  // A mailto URL has no standard field for attachments, so a draft file is made as soon as there
  // is a file or message to attach, or a body.
  if (Mail.Body.empty() && Files.empty() && Mail.Messages.empty()) {
    FImpl->Open(MailtoUrl(Mail.To, {}, Mail.Subject, "", "", ""), "the new message");
    return;
  }
  TDraft D;
  D.From = FImpl->Sender(UserAddresses);
  D.To = Mail.To;
  D.Subject = Mail.Subject;
  D.Body = Mail.Body;
  for (const auto& F : Files)
    D.Parts.push_back({fs::path(F).filename().string(), MimeTypeOfFile(F), WholeFileBytes(F)});
  for (const auto& [Store, Entry] : Mail.Messages) {
    std::string File;
    try {
      File = FImpl->MessageFile(Store, Entry);
    } catch (const EPlatOutlookError& E) {
      // A message that has gone since it was chosen is left out of the mail; other failures stop
      // it.
      if (E.Code() != C_PlatOutlookNotFound) throw;
      continue;
    }
    TPlatOutlookMessage M = ReadMessage(Store, Entry);
    D.Parts.push_back({MessageFileName(M.Subject), "message/rfc822", WholeFileBytes(File)});
  }
  FImpl->OpenDraft(*FImpl->DefaultStore(), D);
}

// The card is stored first and the stored file itself is opened, not a copy, so changes saved to
// that file by the program that shows it land in the store.
void TPlatOutlookMaildirClient::AddContact(const TPlatOutlookContact& Contact) {
  auto Data = FImpl->DefaultStore();
  std::string Folder = FImpl->RoleFolder(*Data, pmrContacts, "Contacts");
  std::string File = WriteIntoFolder(Folder, TPlatMaildirWrite::NewUniqueName() + ".vcf", MakeVCard(Contact));
  Data->FolderChanged(Folder);
  FImpl->Open(File, "the new contact");
}

// False means that the contact is gone; other failures are thrown. A vCard file is opened in
// place, while a contact stored in another form goes through DisplayItem and is shown as a copy.
bool TPlatOutlookMaildirClient::OpenContact(const std::string& StoreEntryId, const std::string& EntryId) {
  std::string File;
  try {
    File = FImpl->MessageFile(StoreEntryId, EntryId);
  } catch (const EPlatOutlookError& E) {
    if (E.Code() == C_PlatOutlookNotFound) return false;
    throw;
  }
  if (Lower(fs::path(File).extension().string()) == ".vcf") {
    FImpl->Open(File, "the contact");
  } else {
    DisplayItem(StoreEntryId, EntryId);
  }
  return true;
}

namespace {

// A message file whose read failed after it opened (EIO) is there but unreadable: a failure,
// not a message that is gone (whose callers pass over it without a word).
[[noreturn]] void FailBodyRead(const std::string& Error, const TPlatMaildirFileStat& Read) {
  Fail(Error, Read.Valid && Read.ReadErrno ? C_PlatOutlookFailed : C_PlatOutlookNotFound);
}

// An attachment the bounded read saw cut, opened to be read whole from its file. Raises the
// reason when it cannot be: a cut copy is never given out as the attachment.
void OpenWhole(TPlatMaildirWholeAttachment& Whole, const std::string& File, const TPlatMaildirFileStat& Read,
               const TPlatMaildirBody& Body, size_t Index) {
  std::string Error;
  bool bChanged = false;
  if (!Whole.Open(File, Read, Index, Body.Attachments[Index], Error, &bChanged))
    Fail("The attachment cannot be read whole (the message file is larger than " +
             std::to_string(TPlatMaildirMessage::MaxMessageBytes()) + " bytes): " + Error,
         bChanged ? C_PlatOutlookNotFound : C_PlatOutlookFailed);
}

}  // namespace

// Index counts the attachments that are not hidden from 1, the number SaveAttachment expects: if
// the first of three is hidden, the others get 1 and 2.
std::vector<TPlatOutlookAttachment> TPlatOutlookMaildirClient::AttachmentList(const std::string& StoreEntryId,
                                                                             const std::string& EntryId) {
  TPlatMaildirBody Body;
  TPlatMaildirFileStat Read;
  std::string Error;
  const std::string File = FImpl->MessageFile(StoreEntryId, EntryId);
  if (!TPlatMaildirMessage::ParseBody(File, Body, Error, &Read)) FailBodyRead(Error, Read);
  std::vector<TPlatOutlookAttachment> List;
  for (size_t I = 0; I < Body.Attachments.size(); ++I) {
    const auto& A = Body.Attachments[I];
    if (A.IsHidden) continue;
    TPlatOutlookAttachment O;
    O.Index = static_cast<int32_t>(List.size()) + 1;
    O.FileName = A.FileName;
    // The name the store's attachment table gives it, so both lists agree.
    O.DisplayName = TPlatMaildirMessage::AttachmentName(A);
    O.Size = static_cast<uint32_t>(A.Data.size());
    // For a cut attachment Data holds just the part that was read, so its size is asked of the
    // whole one.
    if (A.Cut && A.Method != pamByReference) {
      TPlatMaildirWholeAttachment Whole;
      OpenWhole(Whole, File, Read, Body, I);
      const int64_t Size = Whole.Size(Error);
      if (Size < 0) Fail("Cannot read the attachment: " + Error);
      // A size beyond 32 bits is reported as 4294967295 instead of wrapping to a small number.
      O.Size = static_cast<uint32_t>(std::min<int64_t>(Size, UINT32_MAX));
    }
    O.IsEmbeddedItem = A.IsMessage || A.Method == pamEmbeddedMessage;
    // By reference wins over the embedded form, so such an attachment is 4 even when it is a
    // message; 5 is an embedded item and 1 the rest.
    O.AttachType = A.Method == pamByReference ? 4 : O.IsEmbeddedItem ? 5 : 1;
    if (A.Method == pamByReference) O.PathName = A.PathName;
    List.push_back(std::move(O));
  }
  return List;
}

void TPlatOutlookMaildirClient::SaveAttachment(const std::string& StoreEntryId, const std::string& EntryId,
                                               int32_t Index, const std::string& FileName) {
  TPlatMaildirBody Body;
  TPlatMaildirFileStat Read;
  std::string Error;
  const std::string File = FImpl->MessageFile(StoreEntryId, EntryId);
  if (!TPlatMaildirMessage::ParseBody(File, Body, Error, &Read)) FailBodyRead(Error, Read);
  int32_t N = 0;
  for (size_t I = 0; I < Body.Attachments.size(); ++I) {
    const auto& A = Body.Attachments[I];
    // The count does not move on a hidden entry, because the test stops before ++N. The first
    // visible one is number 1, so an Index of 0 or less matches nothing and ends in the error at
    // the bottom.
    if (A.IsHidden || ++N != Index) continue;
    // A cut attachment is opened before the target is touched: one that cannot be read whole
    // leaves it as it was.
    std::unique_ptr<TPlatMaildirWholeAttachment> Whole;
    if (A.Cut && A.Method != pamByReference) {
      Whole = std::make_unique<TPlatMaildirWholeAttachment>();
      OpenWhole(*Whole, File, Read, Body, I);
    }
    int Fd = ::open(FileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (Fd < 0) Fail("Cannot write \"" + FileName + "\": " + std::strerror(errno));
    if (!Whole) {
      WriteAll(Fd, A.Data, FileName);
    } else {
      std::string Chunk(65536, '\0');
      for (;;) {
        const ptrdiff_t Got = Whole->Read(Chunk.data(), Chunk.size(), Error);
        if (Got < 0) {
          // Part of the attachment is not left to pass for all of it (the file written, a
          // regular one: the open followed no link).
          struct stat St {};
          if (::fstat(Fd, &St) == 0 && S_ISREG(St.st_mode)) ::unlink(FileName.c_str());
          ::close(Fd);
          Fail("Cannot read the attachment: " + Error);
        }
        if (Got == 0) break;
        WriteAll(Fd, Chunk.substr(0, static_cast<size_t>(Got)), FileName);
      }
    }
    // close can report a late write error, so its result decides whether the file counts as saved.
    if (::close(Fd) != 0) Fail("Cannot write \"" + FileName + "\": " + std::strerror(errno));
    return;
  }
  Fail("The attachment could not be found.", C_PlatOutlookNotFound);
}

namespace {

// An item over the store provider's message object: the attachment table's rows that are not
// hidden are the item's attachments, as AttachmentList has them.
class TMaildirItem : public TPlatOutlookItem {
 public:
  // Reads the table once and keeps the numbers of the visible rows in FNumbers; later calls work
  // from that list, not from the table.
  explicit TMaildirItem(std::shared_ptr<IMessage> Message) : FMessage(std::move(Message)) {
    std::shared_ptr<IMAPITable> Table;
    Check(FMessage->GetAttachmentTable(0, Table), "The attachments cannot be read");
    const SPropTagArray Columns = {PR_ATTACH_NUM, PROP_TAG(PT_BOOLEAN, 0x7FFE)};  // PR_ATTACHMENT_HIDDEN
    SRowSet Rows;
    if (HRESULT Hr = HrQueryAllRows(Table.get(), &Columns, nullptr, nullptr, 0, Rows); FAILED(Hr))
      Fail("The attachments cannot be read.", Hr == MAPI_E_NOT_FOUND ? C_PlatOutlookNotFound : C_PlatOutlookFailed);
    for (const SRow& R : Rows.aRow) {
      const auto& P = R.lpProps;
      // A row counts only when its first column really is the number. The hidden flag is tested by
      // its tag too, so a row without that property is taken as visible.
      if (P.size() < 2 || P[0].ulPropTag != PR_ATTACH_NUM) continue;
      if (P[1].ulPropTag == PROP_TAG(PT_BOOLEAN, 0x7FFE) && P[1].b) continue;
      FNumbers.push_back(static_cast<ULONG>(P[0].l));
    }
  }
  int32_t AttachmentCount() override { return static_cast<int32_t>(FNumbers.size()); }
  // Index counts from 1 among those still left. With the numbers 0, 2, 3, removing index 2 deletes
  // number 2 and leaves 0, 3, so index 2 then means number 3. The entry is erased only after
  // DeleteAttach has succeeded, which keeps the list in step on failure.
  void RemoveAttachment(int32_t Index) override {
    if (Index < 1 || Index > AttachmentCount()) Fail("The attachment could not be found.", C_PlatOutlookNotFound);
    Check(FMessage->DeleteAttach(FNumbers[Index - 1], 0, nullptr, 0), "The attachment cannot be removed");
    FNumbers.erase(FNumbers.begin() + (Index - 1));
  }
  // By MAPI's rules a removal becomes permanent with this call, not before.
  void Save() override { Check(FMessage->SaveChanges(0), "The message cannot be saved"); }

 private:
  // Turns a failed result into an exception with the error text the message object gives. It asks
  // FMessage for that text, so it fits calls on that object; the row query in the constructor
  // throws by itself. A message changed in the meantime is reported like one that is gone.
  void Check(HRESULT Hr, const std::string& What) {
    if (SUCCEEDED(Hr)) return;
    MAPIERROR Error;
    FMessage->GetLastError(Hr, 0, Error);
    const std::string Why = Error.lpszError;
    Fail(What + (Why.empty() ? "." : ": " + Why),
         Hr == MAPI_E_NOT_FOUND || Hr == MAPI_E_OBJECT_CHANGED ? C_PlatOutlookNotFound : C_PlatOutlookFailed);
  }
  std::shared_ptr<IMessage> FMessage;
  std::vector<ULONG> FNumbers;  // the attachments' numbers in the store, by index - 1
};

}  // namespace

std::unique_ptr<TPlatOutlookItem> TPlatOutlookMaildirClient::OpenItem(const std::string& StoreEntryId,
                                                                      const std::string& EntryId) {
  std::shared_ptr<IMsgStore> Store = PlatMaildirOpenStore(FImpl->Store(StoreEntryId));
  ULONG Type = 0;
  LPUNKNOWN Object;
  // Write access is asked for at opening, since RemoveAttachment and Save need it.
  HRESULT Hr = Store->OpenEntry(EntryId, nullptr, MAPI_MODIFY, Type, Object);
  // An entry that opens as something other than a message leaves Message empty and is reported as
  // not found, as is an invalid id; other errors count as failures.
  auto Message = std::dynamic_pointer_cast<IMessage>(Object);
  if (FAILED(Hr) || !Message)
    Fail("The message could not be found.", FAILED(Hr) && Hr != MAPI_E_NOT_FOUND && Hr != MAPI_E_INVALID_ENTRYID
                                                ? C_PlatOutlookFailed
                                                : C_PlatOutlookNotFound);
  return std::make_unique<TMaildirItem>(std::move(Message));
}

bool TPlatOutlookMaildirClient::OpenFile(const std::string& FileName, std::string* Error) {
  return FImpl->Desktop->Open(FileName, Error);
}

TPlatOutlookClient& TPlatOutlookClient::Instance() {
  std::lock_guard<std::mutex> Guard(GInstanceLock);
  if (!GInstance) GInstance = std::make_unique<TPlatOutlookMaildirClient>();
  return *GInstance;
}

// The previous client is destroyed here, so references from Instance must not be used after this
// call.
void TPlatOutlookClient::SetInstance(std::unique_ptr<TPlatOutlookClient> Client) {
  std::lock_guard<std::mutex> Guard(GInstanceLock);
  GInstance = std::move(Client);
}

// True only when the registry holds the integer 3 as LoadBehavior for the add-in and the process
// "KepAddInHost" is not running. A missing value, another type or number, or a registry read that
// throws counts as not expected, so the answer is false.
bool PlatMailClientExpectedButNotRunning() {
  // The add-in writes this key when it registers itself (addin/, "--register").
  constexpr char AddInKey[] = "Software\\Microsoft\\Office\\Outlook\\Addins\\CmdAddInKF.TCmdAddInKF";
  constexpr uint32_t LoadAtStartup = 3;
  try {
    const std::optional<TPlatRegValue> Load = TPlatRegistry::ReadValue(prrLocalMachine, AddInKey, "LoadBehavior");
    if (!Load || Load->Kind != prkInteger || Load->Int != LoadAtStartup) return false;
  } catch (const std::exception&) {
    return false;
  }
  return !TPlatProcess::IsProcessRunning("KepAddInHost");
}
