/*
 * Pins down Format, which follows Delphi's format strings, and FloatToStrGeneral. Most cases run
 * through a table that pairs a format string with a call and its expected text; mismatched
 * arguments must end in EConvertError.
 */
#include "Lum/LumFormat.h"

#include <gtest/gtest.h>

#include "Lum/LumException.h"

TEST(LumFormat, FormatsDelphiSpecifiers) {
  // Run is a plain function pointer because the argument lists differ in type and length. The
  // lambdas capture nothing, so they convert to it.
  struct Case {
    const char* Fmt;
    std::string (*Run)(const char*);
    const char* Want;
    const char* Why;
  };
  // Arguments count from 0. In "%1:s-%0:s-%s" the last specifier continues after index 0 and takes
  // argument 1 again, giving b-a-b and never c. With "%*d" the first argument, 4, is the width and
  // 7 the value.
  const Case Cases[] = {
      {"%0:s is %1:d", [](const char* F) { return Format(F, {"x", 5}); }, "x is 5", "indexed"},
      {"%1:s-%0:s-%s", [](const char* F) { return Format(F, {"a", "b", "c"}); }, "b-a-b",
       "an index moves the following unindexed specifiers"},
      {"%d%%", [](const char* F) { return Format(F, {42}); }, "42%", "percent sign"},
      {"%.8x", [](const char* F) { return Format(F, {0x8004010Fu}); }, "8004010F",
       "hex is upper case and zero padded"},
      {"%x", [](const char* F) { return Format(F, {-1}); }, "FFFFFFFF", "negative 32-bit hex"},
      {"%.3d", [](const char* F) { return Format(F, {-7}); }, "-007", "minimum digits"},
      {"%5s|%-5s|", [](const char* F) { return Format(F, {"ab", "cd"}); }, "   ab|cd   |",
       "width and left justification"},
      {"%.2s", [](const char* F) { return Format(F, {"abcdef"}); }, "ab", "precision cuts text"},
      {"%.2f", [](const char* F) { return Format(F, {2.345678}); }, "2.35", "fixed"},
      {"%f", [](const char* F) { return Format(F, {1.0}); }, "1.00", "fixed default precision"},
      {"%n", [](const char* F) { return Format(F, {1234567.891}); }, "1,234,567.89",
       "thousands"},
      {"%g", [](const char* F) { return Format(F, {38000.5}); }, "38000.5", "general"},
      {"%e", [](const char* F) { return Format(F, {1234.5}); }, "1.23450000000000E+003",
       "exponent"},
      {"%.0f|%.1f", [](const char* F) { return Format(F, {2.5, -0.25}); }, "3|-0.3",
       "exact halves round away from zero"},
      {"%.2f", [](const char* F) { return Format(F, {-0.001}); }, "0.00", "no negative zero"},
      {"%.3f", [](const char* F) { return Format(F, {999.9996}); }, "1000.000", "carry"},
      {"%.2f", [](const char* F) { return Format(F, {0.000123}); }, "0.00", "tiny"},
      {"%*d", [](const char* F) { return Format(F, {4, 7}); }, "   7", "width from argument"},
  };
  for (const Case& C : Cases) EXPECT_EQ(C.Run(C.Fmt), C.Want) << C.Why;
}

// In turn: text for a number, a number for text, too few arguments, a percent sign with nothing
// behind it and an unknown letter.
TEST(LumFormat, RefusesMismatchedArguments) {
  EXPECT_THROW(Format("%d", {"text"}), EConvertError);
  EXPECT_THROW(Format("%s", {5}), EConvertError);
  EXPECT_THROW(Format("%s %s", {"one"}), EConvertError);
  EXPECT_THROW(Format("%", {}), EConvertError);
  EXPECT_THROW(Format("%k", {1}), EConvertError);
}

TEST(LumFormat, GeneralNumbersAsDatesInSql) {
  EXPECT_EQ(FloatToStrGeneral(0.0), "0");
  EXPECT_EQ(FloatToStrGeneral(45000.25), "45000.25");
  EXPECT_EQ(FloatToStrGeneral(1.0 / 3.0), "0.333333333333333");
  EXPECT_EQ(FloatToStrGeneral(45000.123456789012345), "45000.123456789");  // 15 digits, trailing zero dropped
  // The exponent here has neither plus sign nor leading zeros, unlike the E+003 that %e writes.
  EXPECT_EQ(FloatToStrGeneral(1e20), "1E20");
  EXPECT_EQ(FloatToStrGeneral(1.5e-7), "1.5E-7");
}
