/*
 * Turns calls of the web service into XML requests and the XML answers back into typed values. A
 * TVobService_Proxy method starts a request in its TVobMessage, writes the parameters, and lets
 * Dispatch send the text over the transport and parse the answer into the message, from which the
 * results are read by name and type. Request and answer share that one message, so a proxy handles
 * one call at a time, and results must be copied out before the message is cleared at the end of
 * the call. An unusable answer surfaces as EVobServiceError.
 */
#include "Prj/VobRoServer/VobLibrary_Intf.h"

#include <pugixml.hpp>

#include <cstring>
#include <sstream>

namespace {

constexpr const char* C_FixStatusTypeName = "TeVobFixStatus";
// Indexed by the value of TeVobFixStatus, so the order must follow the enum; a new status also
// needs the bounds in the two functions below raised.
constexpr const char* C_FixStatusNames[] = {"vobNotFixed", "vobFixedInNextRelease",
                                            "vobFixedAndReleased"};

// The wire name of a built-in type. An enum has no fixed one: RequestText takes it from the
// parameter's TypeName instead.
const char* TypeText(TVobMessage::TeVobType Type) {
  switch (Type) {
    case TVobMessage::vtAnsiString: return "AnsiString";
    case TVobMessage::vtInteger: return "Integer";
    case TVobMessage::vtBoolean: return "Boolean";
    case TVobMessage::vtBinary: return "Binary";
    case TVobMessage::vtEnum: return "";
  }
  return "";
}

constexpr char C_Base64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

// A value beyond the last status gives an empty text instead of reading past the table.
const char* VobFixStatusName(TeVobFixStatus Value) {
  return Value <= vobFixedAndReleased ? C_FixStatusNames[Value] : "";
}

// The comparison is exact, including upper and lower case.
std::optional<TeVobFixStatus> VobFixStatusFromName(const std::string& Name) {
  for (int i = 0; i < 3; ++i)
    if (Name == C_FixStatusNames[i]) return TeVobFixStatus(i);
  return std::nullopt;
}

// Packs three bytes into 24 bits and emits them as four 6-bit digits. A remainder of one or two
// bytes is padded with '=': "A" (65) gives the digits 16 and 16, thus "QQ==". Empty data gives
// empty text.
std::string EncodeBase64(const std::string& Data) {
  std::string Out;
  size_t i = 0;
  // Written as i + 2 < size because size() - 2 would wrap around for data shorter than two bytes.
  for (; i + 2 < Data.size(); i += 3) {
    uint32_t v = uint8_t(Data[i]) << 16 | uint8_t(Data[i + 1]) << 8 | uint8_t(Data[i + 2]);
    for (int s = 18; s >= 0; s -= 6) Out += C_Base64[(v >> s) & 63];
  }
  size_t Rest = Data.size() - i;
  if (Rest) {
    uint32_t v = uint8_t(Data[i]) << 16 | (Rest == 2 ? uint8_t(Data[i + 1]) << 8 : 0);
    Out += C_Base64[(v >> 18) & 63];
    Out += C_Base64[(v >> 12) & 63];
    Out += Rest == 2 ? C_Base64[(v >> 6) & 63] : '=';
    Out += '=';
  }
  return Out;
}

// Collects 6 bits per character and emits a byte as soon as 8 are there. "QQ==" gives 16 * 64 + 16
// = 1040 with 12 bits; 1040 >> 4 = 65 is "A", and the 4 bits left over are dropped. Reading ends
// at the first '='; blanks and line breaks are skipped.
std::string DecodeBase64(const std::string& Text) {
  std::string Out;
  uint32_t v = 0;
  int Bits = 0;
  for (char ch : Text) {
    if (ch == '=') break;
    if (ch == ' ' || ch == '\n' || ch == '\r' || ch == '\t') continue;
    // strchr also finds the terminating zero of the alphabet, so a zero byte has to be ruled out
    // first.
    const char* p = ch ? std::strchr(C_Base64, ch) : nullptr;
    if (!p) throw EVobServiceError("The answer holds invalid base64 text.");
    // Bits already emitted are shifted out at the top over time; that is harmless, as at most the
    // lowest 12 are still needed.
    v = (v << 6) | uint32_t(p - C_Base64);
    Bits += 6;
    if (Bits >= 8) {
      Bits -= 8;
      Out += char((v >> Bits) & 0xFF);
    }
  }
  return Out;
}

// ---- TVobMessage ----------------------------------------------------------------------------

void TVobMessage::InitializeRequest(const std::string& Library, const std::string& Interface,
                                    const std::string& Operation) {
  Clear();
  FLibrary = Library;
  FInterface = Interface;
  FOperation = Operation;
}

void TVobMessage::WriteAnsiString(const std::string& Name, const std::string& Value) {
  FParams.push_back({Name, vtAnsiString, "", Value});
}

void TVobMessage::WriteInteger(const std::string& Name, int32_t Value) {
  FParams.push_back({Name, vtInteger, "", std::to_string(Value)});
}

void TVobMessage::WriteBinary(const std::string& Name, const std::string& Value) {
  FParams.push_back({Name, vtBinary, "", EncodeBase64(Value)});
}

// Builds the XML from the names and parameters without changing the message; the parameters appear
// in the order they were written.
std::string TVobMessage::RequestText() const {
  pugi::xml_document Doc;
  auto Decl = Doc.append_child(pugi::node_declaration);
  Decl.append_attribute("version") = "1.0";
  Decl.append_attribute("encoding") = "UTF-8";
  auto Root = Doc.append_child("VobRequest");
  Root.append_attribute("library") = FLibrary.c_str();
  Root.append_attribute("interface") = FInterface.c_str();
  Root.append_attribute("operation") = FOperation.c_str();
  for (const TParam& p : FParams) {
    auto Node = Root.append_child("Param");
    Node.append_attribute("name") = p.Name.c_str();
    Node.append_attribute("type") = p.Type == vtEnum ? p.TypeName.c_str() : TypeText(p.Type);
    Node.text().set(p.Value.c_str());
  }
  std::ostringstream Out;
  Doc.save(Out, "  ", pugi::format_default, pugi::encoding_utf8);
  // An XML reader turns a raw CR LF into LF; reports keep their CR LF line ends, so a CR is
  // written as a character reference (the writer itself only ever emits LF).
  std::string Text;
  for (char c : Out.str()) {
    if (c == '\r')
      Text += "&#13;";
    else
      Text += c;
  }
  return Text;
}

// The old results go first, so an answer refused by one of the checks leaves none behind. A fault
// is looked for before the response, and its own message becomes the error text.
void TVobMessage::ReadAnswer(const std::string& Text) {
  FResults.clear();
  pugi::xml_document Doc;
  if (!Doc.load_buffer(Text.data(), Text.size(), pugi::parse_default, pugi::encoding_utf8))
    throw EVobServiceError("The web service's answer is not readable.");
  if (auto Fault = Doc.child("VobFault"))
    throw EVobServiceError(Fault.attribute("message").as_string("The web service failed."));
  auto Root = Doc.child("VobResponse");
  if (!Root) throw EVobServiceError("The web service's answer is not readable.");
  // The answer must name the operation and interface set by InitializeRequest, which therefore has
  // to come before this call; the library name is not compared.
  if (FOperation != Root.attribute("operation").as_string() ||
      FInterface != Root.attribute("interface").as_string())
    throw EVobServiceError("The web service answered another operation.");
  for (auto Node : Root.children("Result")) {
    TParam p;
    p.Name = Node.attribute("name").as_string();
    std::string Type = Node.attribute("type").as_string();
    p.Value = Node.text().as_string();
    // Any type name other than the four built-in ones is taken as an enum. The name is kept so
    // that ReadFixStatus can check it.
    if (Type == "AnsiString") p.Type = vtAnsiString;
    else if (Type == "Integer") p.Type = vtInteger;
    else if (Type == "Boolean") p.Type = vtBoolean;
    else if (Type == "Binary") p.Type = vtBinary;
    else {
      p.Type = vtEnum;
      p.TypeName = Type;
    }
    // When a name occurs twice, the later result replaces the earlier one.
    FResults[p.Name] = p;
  }
}

// The reference points into FResults and is valid only until the results are cleared, so the
// readers return copies.
const TVobMessage::TParam& TVobMessage::Result(const std::string& Name, TeVobType Type) const {
  auto It = FResults.find(Name);
  if (It == FResults.end())
    throw EVobServiceError("The web service's answer lacks \"" + Name + "\".");
  if (It->second.Type != Type)
    throw EVobServiceError("The web service's answer has \"" + Name + "\" of another type.");
  return It->second;
}

std::string TVobMessage::ReadAnsiString(const std::string& Name) const {
  return Result(Name, vtAnsiString).Value;
}

int32_t TVobMessage::ReadInteger(const std::string& Name) const {
  const std::string& s = Result(Name, vtInteger).Value;
  try {
    size_t Used = 0;
    long long v = std::stoll(s, &Used);
    // Used must cover the whole text, which refuses "12abc"; the range check refuses 2147483648,
    // which fits a long long but not the int32_t. Text that stoll itself rejects ends in the same
    // error through the empty handler.
    if (Used == s.size() && v >= INT32_MIN && v <= INT32_MAX) return int32_t(v);
  } catch (const std::exception&) {
  }
  throw EVobServiceError("The web service's answer has an invalid \"" + Name + "\".");
}

bool TVobMessage::ReadBoolean(const std::string& Name) const {
  const std::string& s = Result(Name, vtBoolean).Value;
  // Just these two spellings count; "1" or "True" raises the error.
  if (s == "true") return true;
  if (s == "false") return false;
  throw EVobServiceError("The web service's answer has an invalid \"" + Name + "\".");
}

TeVobFixStatus TVobMessage::ReadFixStatus(const std::string& Name) const {
  const TParam& p = Result(Name, vtEnum);
  auto v = VobFixStatusFromName(p.Value);
  // Both the enum's type name and the value must be known, so a value of another enum is not taken
  // for a fix status.
  if (p.TypeName != C_FixStatusTypeName || !v)
    throw EVobServiceError("The web service's answer has an invalid \"" + Name + "\".");
  return *v;
}

// The library, interface and operation names stay; InitializeRequest overwrites them.
void TVobMessage::Clear() {
  FParams.clear();
  FResults.clear();
}

// ---- TVobService_Proxy ----------------------------------------------------------------------

TVobService_Proxy::TVobService_Proxy(TVobMessage& Message, IVobTransport& Transport)
    : FMessage(Message), FTransport(Transport) {}

// Neither pointer may be null, since both are dereferenced here. The owning members are declared
// before the references in the class and are thus initialized first; swapping them there would
// bind the references through pointers not yet set.
TVobService_Proxy::TVobService_Proxy(std::unique_ptr<TVobMessage> Message,
                                     std::unique_ptr<IVobTransport> Transport)
    : FOwnedMessage(std::move(Message)),
      FOwnedTransport(std::move(Transport)),
      FMessage(*FOwnedMessage),
      FTransport(*FOwnedTransport) {}

// Expects a complete request in the message. If the transport raises, no answer is read and the
// exception passes to the caller.
void TVobService_Proxy::Dispatch() {
  std::string Answer = FTransport.Dispatch(FMessage.RequestText());
  FMessage.ReadAnswer(Answer);
}

namespace {
// Clears the message when a call ends, whether it succeeded or not.
struct TClearOnExit {
  TVobMessage& Message;
  ~TClearOnExit() { Message.Clear(); }
};
}  // namespace

bool TVobService_Proxy::CheckForSolution(const std::string& Signature, int32_t ProductId,
                                         int32_t Build, std::string& InfoOnline) {
  // Set up before the first write, so the message is also cleared when writing, sending or reading
  // raises. The results are copied out before the guard runs.
  TClearOnExit Guard{FMessage};
  FMessage.InitializeRequest(C_VobLibraryName, C_VobServiceName, "CheckForSolution");
  FMessage.WriteAnsiString("Signature", Signature);
  FMessage.WriteInteger("ProductId", ProductId);
  FMessage.WriteInteger("Build", Build);
  Dispatch();
  bool Result = FMessage.ReadBoolean("Result");
  // Required even when the result is false; if it is missing, the call raises and the caller's
  // InfoOnline keeps its value.
  InfoOnline = FMessage.ReadAnsiString("InfoOnline");
  return Result;
}

bool TVobService_Proxy::CheckForUpdate(int32_t ProductId, int32_t Build,
                                       std::string& ReleaseMessage) {
  TClearOnExit Guard{FMessage};
  FMessage.InitializeRequest(C_VobLibraryName, C_VobServiceName, "CheckForUpdate");
  FMessage.WriteInteger("ProductId", ProductId);
  FMessage.WriteInteger("Build", Build);
  Dispatch();
  bool Result = FMessage.ReadBoolean("Result");
  ReleaseMessage = FMessage.ReadAnsiString("ReleaseMessage");
  return Result;
}

bool TVobService_Proxy::CheckForUpdate2(int32_t ProductId, int32_t Build, int32_t& ReleaseBuild,
                                        std::string& ReleaseMessage) {
  TClearOnExit Guard{FMessage};
  FMessage.InitializeRequest(C_VobLibraryName, C_VobServiceName, "CheckForUpdate2");
  FMessage.WriteInteger("ProductId", ProductId);
  FMessage.WriteInteger("Build", Build);
  Dispatch();
  bool Result = FMessage.ReadBoolean("Result");
  // Assigned before the release message is read, so an error there leaves ReleaseBuild already
  // changed.
  ReleaseBuild = FMessage.ReadInteger("ReleaseBuild");
  ReleaseMessage = FMessage.ReadAnsiString("ReleaseMessage");
  return Result;
}

TeVobFixStatus TVobService_Proxy::ReportError(
    const std::string& ReportId, const std::string& ReportType, const std::string& Signature,
    int32_t /*Reserved*/, int32_t ProductId, int32_t Build, const std::string& Host,
    int32_t Severity, int32_t CanContactUser, const std::string& ContactName,
    const std::string& ContactEmail, const std::string& Description,
    const std::string& ReportData, const std::string& Validation, std::string& ReleaseMessage) {
  TClearOnExit Guard{FMessage};
  FMessage.InitializeRequest(C_VobLibraryName, C_VobServiceName, "ReportError");
  FMessage.WriteAnsiString("ReportId", ReportId);
  FMessage.WriteAnsiString("ReportType", ReportType);
  FMessage.WriteAnsiString("Signature", Signature);
  FMessage.WriteInteger("Reserved", 0);
  FMessage.WriteInteger("ProductId", ProductId);
  FMessage.WriteInteger("Build", Build);
  FMessage.WriteAnsiString("Host", Host);
  FMessage.WriteInteger("Severity", Severity);
  FMessage.WriteInteger("CanContactUser", CanContactUser);
  FMessage.WriteAnsiString("ContactName", ContactName);
  FMessage.WriteAnsiString("ContactEmail", ContactEmail);
  FMessage.WriteAnsiString("Description", Description);
  FMessage.WriteAnsiString("ReportData", ReportData);
  // Sent as base64, unlike the text parameters, because it may hold any byte value.
  FMessage.WriteBinary("Validation", Validation);
  Dispatch();
  TeVobFixStatus Result = FMessage.ReadFixStatus("Result");
  ReleaseMessage = FMessage.ReadAnsiString("ReleaseMessage");
  return Result;
}

// ---- CoVobService ---------------------------------------------------------------------------

std::unique_ptr<IVobService> CoVobService::Create(TVobMessage& Message,
                                                  IVobTransport& Transport) {
  // The proxy keeps references only, so Message and Transport must outlive it.
  return std::make_unique<TVobService_Proxy>(Message, Transport);
}

// Opens no connection. An empty URL is accepted here and raises ELumError only when the first call
// is dispatched. The channel keeps its default time limits of 15 seconds to connect and 60 in
// total.
std::unique_ptr<IVobService> CoVobService::CreateFromURL(const std::string& URL) {
  auto Channel = std::make_unique<TVobHttpChannel>("VobRoBinClient");
  Channel->SetTargetURL(URL);
  return std::make_unique<TVobService_Proxy>(std::make_unique<TVobMessage>(), std::move(Channel));
}
