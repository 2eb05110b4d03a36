#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Mapi/PlatMapiDefs.h"

// Helpers over property values shared by the provider's objects and tables.
class TPlatMapiValue {
 public:
  // UTF-8 and UTF-16 (ill-formed input becomes U+FFFD).
  static std::u16string ToUtf16(std::string_view Utf8);
  static std::string ToUtf8(std::u16string_view Utf16);

  // Value as the tag asks for it: Stored holds the property (texts may be stored in either
  // width); the answer has exactly the Asked tag, converted between PT_STRING8 and PT_UNICODE
  // (and their multi-valued forms) when needed. PT_UNSPECIFIED asks for the stored type, texts
  // as PT_UNICODE. A type that cannot be converted gives the error value MAPI_E_NOT_FOUND.
  static SPropValue Adapt(const SPropValue& Stored, ULONG Asked);

  // Orders two values of one type: <0, 0, >0. Comparable is false for types that have no
  // order (objects, errors, different types).
  static int Compare(const SPropValue& A, const SPropValue& B, bool& Comparable);
};

// One row of a table, or one object a restriction is evaluated on.
class TPlatMapiRow {
 public:
  virtual ~TPlatMapiRow() = default;
  // The property with exactly the tag asked for (see TPlatMapiValue::Adapt), or (id, PT_ERROR)
  // with MAPI_E_NOT_FOUND.
  virtual SPropValue Prop(ULONG Tag) = 0;
  // The rows of a sub-object (PR_MESSAGE_RECIPIENTS, PR_MESSAGE_ATTACHMENTS) for sub-object
  // restrictions; none by default.
  virtual std::vector<std::shared_ptr<TPlatMapiRow>> SubRows(ULONG ObjectTag);
  // Frees what answering properties cached (parsed headers); the row can answer again later.
  virtual void Release() {}
};

// A row whose properties are a fixed list.
class TPlatMapiBagRow : public TPlatMapiRow {
 public:
  TPlatMapiBagRow() = default;
  explicit TPlatMapiBagRow(std::vector<SPropValue> Props) : FProps(std::move(Props)) {}
  SPropValue Prop(ULONG Tag) override;
  std::vector<std::shared_ptr<TPlatMapiRow>> SubRows(ULONG ObjectTag) override;
  void Set(SPropValue Value);  // replaces a value of the same id
  std::vector<SPropValue> FProps;
  std::vector<std::pair<ULONG, std::vector<std::shared_ptr<TPlatMapiRow>>>> FSubRows;
};

// Looks a property up in a list of stored values by id and adapts it to the asked type.
SPropValue PlatMapiFindProp(const std::vector<SPropValue>& Props, ULONG Tag);

// True when the row satisfies the restriction. Unsupported restriction kinds answer false and
// set Supported to false (tables refuse them in Restrict).
bool PlatMapiEvaluate(const SRestriction& Restriction, TPlatMapiRow& Row);
// MAPI_E_TOO_COMPLEX for restriction kinds the provider does not evaluate.
HRESULT PlatMapiCheckRestriction(const SRestriction& Restriction);
// Every property tag a restriction reads (for deciding what a row must parse).
void PlatMapiRestrictionTags(const SRestriction& Restriction, std::vector<ULONG>& Tags);
