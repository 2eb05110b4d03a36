#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ZuW/MdvHtmlBound.h"

// The reading pane's bounds on HTML bodies, with small limits so that every outcome is met:
// any input walks without a crash; what is shown is a part of the input; a cut part falls on a
// character's first byte (unless the input is no UTF-8 there) and, walked again without the size limit, fits whole (the cut never
// lands where the walk would have stopped); the text is never more than twice the input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string_view Html(reinterpret_cast<const char*>(Data), Size);
  TrMdvHtmlLimits Limits;
  Limits.MaxBytes = Size > 1 ? Size / 2 + Data[0] % 64 : 0;
  Limits.MaxCost = 4000;
  Limits.MaxTableDepth = 3;
  Limits.MaxDepth = 24;
  const TrMdvHtmlFit Fit = MdvFitHtml(Html, Limits);
  if (Fit.Length > Size) __builtin_trap();
  if (Fit.Fit == mdvHtmlTooLong) {
    if (Fit.Length > Limits.MaxBytes) __builtin_trap();
    // Within a character of UTF-8, never more than three bytes after its first.
    const auto Follows = [&](size_t At) { return At < Size && (Data[At] & 0xC0) == 0x80; };
    if (Follows(Fit.Length) && Fit.Length > 0 &&
        !(Follows(Fit.Length + 1) && Follows(Fit.Length + 2) && Follows(Fit.Length + 3)))
      __builtin_trap();
    TrMdvHtmlLimits AnySize = Limits;
    AnySize.MaxBytes = 0;
    if (MdvFitHtml(Html.substr(0, Fit.Length), AnySize).Fit != mdvHtmlWhole) __builtin_trap();
  }
  const TrMdvHtmlShown Shown = MdvBoundHtml(Html, Limits);
  if (Shown.Fit != Fit.Fit) __builtin_trap();
  if (Shown.IsText && Shown.Content.size() > 2 * Size) __builtin_trap();
  if (MdvHtmlText(Html).size() > 2 * Size) __builtin_trap();
  return 0;
}
