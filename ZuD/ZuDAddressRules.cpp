/*
 * Checks an entered address, turns a pending change into an ordered list of requests, and breaks
 * long addresses into lines. The functions only compute results from their arguments and share no
 * state.
 */
#include "ZuD/ZuDAddressRules.h"

#include <cctype>

namespace {

bool SameIgnoringAsciiCase(const std::string& A, const std::string& B) {
  if (A.size() != B.size()) return false;
  // The cast matters because std::tolower is undefined for negative char values.
  for (size_t I = 0; I < A.size(); ++I)
    if (std::tolower(static_cast<unsigned char>(A[I])) != std::tolower(static_cast<unsigned char>(B[I])))
      return false;
  return true;
}

}  // namespace

std::string CheckAddressRule(const TTxnDataAddress& Parsed, const std::vector<std::string>& OtherVisible) {
  // The two special name spaces are settled first, as the domain and mailbox checks do not apply
  // to them.
  if (Parsed.NameSpace == "UNKNOWN") return "The address or pattern has an invalid format.";
  if (Parsed.NameSpace == "NOADDRESS") return {};
  // The parser keeps the at sign in front of an Internet domain: it is no domain character.
  const size_t DomainLength = Parsed.Domain.size() - (Parsed.Domain.starts_with('@') ? 1 : 0);
  // "@a" counts as 1 and is refused, "@ab" as 2 and passes.
  if (DomainLength < 2) return "The address has no domain information (no characters after the @).";
  if (Parsed.Mailbox.empty()) return "The address has no mailbox information (no characters before the @).";
  for (const std::string& S : OtherVisible)
    if (SameIgnoringAsciiCase(S, Parsed.Address)) return "The address or pattern already exists for the folder.";
  return {};
}

std::vector<TrAddressStep> AddressSteps(const TrAddressNode& Node, int32_t iThisFolderId, int32_t iMoveToFolderId) {
  std::vector<TrAddressStep> Steps;
  if (Node.IsDeleted) {
    // An address added and then removed in the page was never stored, so it needs no request.
    if (Node.Address) Steps.push_back({addressStepDelete, 0});
    return Steps;
  }
  if (Node.NewAddress) {
    if (Node.Address) Steps.push_back({addressStepDelete, 0});
    // With this folder 5 and target 9, an edited and moved address gives a delete, then an add to
    // 9.
    Steps.push_back({addressStepAdd, Node.MoveToFolder ? iMoveToFolderId : iThisFolderId});
    return Steps;
  }
  if (Node.MoveToFolder && Node.Address) Steps.push_back({addressStepMove, iMoveToFolderId});
  return Steps;
}

std::vector<std::string> BreakExchangeAddress(const std::string& sAddress, int Width,
                                              const std::function<int(const std::string&)>& TextWidth) {
  std::vector<std::string> Lines;
  std::string Line;
  size_t Start = 0;
  while (Start <= sAddress.size()) {
    size_t End = sAddress.find('/', Start);
    if (End == std::string::npos) End = sAddress.size();
    if (End > Start) {
      const std::string Segment = "/" + sAddress.substr(Start, End - Start);
      // With one unit per character and Width 14, "/o=Org/ou=Site/cn=Bob" gives "/o=Org/ou=Site"
      // (exactly 14) and "/cn=Bob". A single segment wider than Width stays whole.
      if (!Line.empty() && TextWidth(Line + Segment) > Width) {
        Lines.push_back(Line);
        Line.clear();
      }
      Line += Segment;
    }
    Start = End + 1;
  }
  if (!Line.empty()) Lines.push_back(Line);
  return Lines;
}
