/*
 * Checks what the exception classes carry: how a named error formats its code, that a copy with a
 * prefix keeps the other fields, and where the message and logged-error classes stand in the
 * family.
 */
#include "Lum/LumException.h"

#include <gtest/gtest.h>

TEST(LumException, NamedErrorCodes) {
  struct Case {
    ELumNamedError E;
    const char* Want;
    const char* Why;
  };
  // The constructor sets the result code only; the error number is added afterwards so that both
  // compete.
  ELumNamedError Both("m", "MAPI", 0x80040111u, "A01", "src", "");
  Both.FErrorNumber = 12;
  const Case Cases[] = {
      {Both, "80040111-A01", "the result code wins over the error number"},
      {ELumNamedError("m", "Db", int32_t(0), "", ""), "0", "nothing set"},
      {ELumNamedError("m", "Db", int32_t(-4), "", ""), "-4", "a bare error number"},
      {ELumNamedError("m", "Db", int32_t(7), "X12", ""), "7-X12", "error number and location"},
  };
  for (const Case& C : Cases) EXPECT_EQ(C.E.FormatErrorCode(), C.Want) << C.Why;
}

TEST(LumException, CopyWithPrefixKeepsFields) {
  ELumNamedError Inner("inner", "MAPI", 0x8004010Fu, "B02", "source", "kb");
  ELumNamedError Outer(Inner, "Opening store: ");
  EXPECT_EQ(Outer.Message(), "Opening store: inner");
  EXPECT_EQ(Outer.FName, "MAPI");
  EXPECT_EQ(Outer.FResultCode, 0x8004010Fu);
  EXPECT_EQ(Outer.FLocation, "B02");
  EXPECT_EQ(Outer.FSource, "source");
  EXPECT_EQ(Outer.FKbArticle, "kb");
}

TEST(LumException, FamilyKeepsMessageAndLoggedErrorIsNoError) {
  ELumLoggedError L("logged");
  ELumMessage M("message");
  // Both classes derive from Exception but not from ELumError, so a catch clause for ELumError
  // does not take them.
  EXPECT_EQ(dynamic_cast<ELumError*>(static_cast<Exception*>(&L)), nullptr);
  EXPECT_EQ(dynamic_cast<ELumError*>(static_cast<Exception*>(&M)), nullptr);
  EXPECT_STREQ(L.ClassName(), "ELumLoggedError");
  EXPECT_STREQ(M.what(), "message");
}
