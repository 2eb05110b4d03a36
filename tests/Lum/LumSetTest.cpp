/*
 * Tests a set of enum values kept as bits: its algebra, ranges, limits and packed byte form. One
 * enum has nine members, one more than a byte holds, and the other reaches 140, so the tests cover
 * members well beyond the first byte.
 */
#include "Lum/LumSet.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

enum TeColour : uint8_t { cRed, cGreen, cBlue, cCyan, cMagenta, cYellow, cBlack, cWhite, cGrey };
using TteColour = TLumSet<TeColour, 9>;

enum TeWide : uint8_t { wFirst = 0, wMiddle = 70, wLast = 140 };
using TteWide = TLumSet<TeWide, 141>;

}  // namespace

TEST(TLumSet, OperatorsFollowSetAlgebra) {
  const TteColour Warm = {cRed, cMagenta, cYellow};
  const TteColour Light = {cCyan, cMagenta, cYellow, cWhite};
  EXPECT_EQ(Warm + Light, (TteColour{cRed, cCyan, cMagenta, cYellow, cWhite}));
  EXPECT_EQ(Warm - Light, TteColour{cRed});
  EXPECT_EQ(Warm * Light, (TteColour{cMagenta, cYellow}));
  EXPECT_TRUE((Warm * TteColour{cBlue}).Empty());
  // The <= operator is the subset test, so neither set need be smaller in count for it to answer
  // false.
  EXPECT_TRUE((TteColour{cMagenta, cYellow}) <= Warm);
  EXPECT_FALSE(Light <= Warm);
  EXPECT_EQ((Warm + Light).Count(), 5u);
  EXPECT_FALSE(Warm == Light);

  TteColour S;
  EXPECT_TRUE(S.Empty());
  S.Include(cGrey).Include(cGrey).Include(cRed);
  EXPECT_EQ(S.Count(), 2u) << "including a member twice keeps one";
  S.Exclude(cGrey).Exclude(cBlue);
  EXPECT_EQ(S, TteColour{cRed}) << "excluding a non-member changes nothing";
  EXPECT_EQ(S.Members(), std::vector<TeColour>{cRed});
}

TEST(TLumSet, RangeIncludesBothEnds) {
  TteColour R = TteColour::Range(cGreen, cCyan);
  EXPECT_EQ(R, (TteColour{cGreen, cBlue, cCyan}));
  EXPECT_TRUE(TteColour::Range(cCyan, cGreen).Empty()) << "a reversed range is empty";
  EXPECT_EQ(TteColour::Range(cRed, cGrey).Count(), 9u);
}

TEST(TLumSet, ValueOutsideTheSetIsNeverAMember) {
  // The set is full, so a false answer has to come from the range check and not from a clear bit.
  // Contains tolerates such a value, while Include throws.
  TteColour All = TteColour::Range(cRed, cGrey);
  EXPECT_FALSE(All.Contains(static_cast<TeColour>(9))) << "one past the last member";
  EXPECT_FALSE(All.Contains(static_cast<TeColour>(200))) << "a kind read from damaged data";
  TteColour S;
  EXPECT_THROW(S.Include(static_cast<TeColour>(9)), std::out_of_range);
}

TEST(TLumSet, ByteFormPacksBitNIntoByteNDiv8) {
  TteColour S = {cRed, cBlack, cGrey};
  auto B = S.ToBytes();
  ASSERT_EQ(B.size(), 2u) << "nine members take two bytes";
  // cRed is 0 and cBlack is 6, giving 1 + 64 = 0x41; cGrey is 8 and becomes the lowest bit of the
  // next byte.
  EXPECT_EQ(B[0], 0x41);  // bits 0 and 6
  EXPECT_EQ(B[1], 0x01);  // bit 8
  EXPECT_EQ(TteColour::FromBytes(B.data()), S);

  const uint8_t Stray[2] = {0x00, 0xFE};  // bits 9..15 lie outside the set
  // The stray bits have to be dropped on loading, or the set would count as non-empty without
  // holding a single valid member.
  EXPECT_TRUE(TteColour::FromBytes(Stray).Empty());

  TteWide W = {wFirst, wMiddle, wLast};
  auto WB = W.ToBytes();
  // The size is rounded up: 17 bytes hold 136 members, so the last five need one more.
  ASSERT_EQ(WB.size(), 18u) << "141 members take 18 bytes";
  EXPECT_EQ(WB[0], 0x01);
  EXPECT_EQ(WB[8], 0x40);   // 70 = 8 * 8 + 6
  EXPECT_EQ(WB[17], 0x10);  // 140 = 17 * 8 + 4
  EXPECT_EQ(TteWide::FromBytes(WB.data()), W);
}
