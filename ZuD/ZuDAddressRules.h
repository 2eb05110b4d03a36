#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ZuS/Srv/TxnData.h"

class TCltFolder;

// The rules behind the address rule dialogs and the correspondent page's pending address
// changes, without windows.

// The check of an entered address or pattern (already parsed): empty when it may be stored,
// else the message to show. NoAddress names pass without further checks. OtherVisible holds
// the address texts the folder's list shows, except the rule being edited; a rule removed in
// the page is not shown and so does not count.
std::string CheckAddressRule(const TTxnDataAddress& Parsed, const std::vector<std::string>& OtherVisible);

// An address of the correspondent page's list with its pending change.
struct TrAddressNode {
  TTxnDataAddress* Address = nullptr;     // as stored; nullptr for one added in the page
  TTxnDataAddress* NewAddress = nullptr;  // the edited or added address; nullptr when unchanged
  TCltFolder* MoveToFolder = nullptr;     // the folder it is to move to
  bool IsDeleted = false;
  // The address shown and used: the new one when set, else the stored one.
  TTxnDataAddress* Current() const { return NewAddress ? NewAddress : Address; }
  // Removed and moved rules are hidden in the list.
  bool IsVisible() const { return !IsDeleted && !MoveToFolder; }
};

enum TeAddressStepKind : uint8_t { addressStepDelete, addressStepAdd, addressStepMove };
struct TrAddressStep {
  TeAddressStepKind Kind = addressStepDelete;
  int32_t FolderId = 0;  // add: the folder it goes to; move: the destination
  friend bool operator==(const TrAddressStep&, const TrAddressStep&) = default;
};

// The requests a node's save takes, in order. A changed or added address that is also moved
// is added straight to the target folder: its stored id is gone (or never was) by the time a
// move could run.
std::vector<TrAddressStep> AddressSteps(const TrAddressNode& Node, int32_t iThisFolderId, int32_t iMoveToFolderId);

// An Exchange address broken into lines at "/" boundaries for a box of the given width: every
// non-empty segment keeps its leading "/" and a line is emitted before the segment that would
// make it wider than Width (as measured by TextWidth).
std::vector<std::string> BreakExchangeAddress(const std::string& sAddress, int Width,
                                              const std::function<int(const std::string&)>& TextWidth);
