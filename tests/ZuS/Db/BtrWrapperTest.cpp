// The record call against a double of the bridge's one call: operation codes, the lock-wait
// policy on an injected clock, transactions, chunks, specs and the client identity.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ZuS/Db/BtrBridgeBlock.h"
#include "ZuS/Db/BtrError.h"
#include "ZuS/Db/BtrWrapper.h"

namespace {

// A copy of one attempt, taken while the call is still as the wrapper sent it. DataLength is the
// length sent, and Data stays empty when the call has no buffer or a length of zero or less.
struct TSentCall {
  uint16_t OpCode = 0;
  int32_t DataLength = 0;
  uint8_t KeyNumber = 0;
  std::vector<uint8_t> Data;
  std::array<uint8_t, 16> ClientId{};
};

// The double: records every attempt and answers with the status Answer gives.
class BtrWrapperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The copy is pushed before Answer runs, because Answer gets the call by reference and may
    // write into it. Sent therefore holds what went out, not what came back.
    TBtrWrapper::SetOneCall([this](TrBtrCall& C) {
      TSentCall S;
      S.OpCode = C.OpCode;
      S.DataLength = C.DataLength;
      S.KeyNumber = C.KeyNumber;
      if (C.Data && C.DataLength > 0) S.Data.assign(C.Data, C.Data + C.DataLength);
      S.ClientId = C.ClientId;
      Sent.push_back(S);
      // An empty Answer means status 0, so a test that needs plain success sets nothing.
      return Answer ? Answer(C) : 0;
    });
    // A pause moves Now forward by the milliseconds asked for instead of sleeping, so a wait of 20
    // s ends at once in real time and still looks like 20 s to the wrapper.
    TBtrWrapper::SetClock([this] { return Now; },
                          [this](uint32_t Ms) {
                            Pauses.push_back(Ms);
                            Now += Ms;
                          });
  }
  void TearDown() override {
    // Both hooks are static in TBtrWrapper and capture this fixture, which is destroyed after the
    // test. Without the reset a later call would run through a dangling pointer.
    TBtrWrapper::SetOneCall({});
    TBtrWrapper::SetClock({}, {});
  }

  std::vector<TSentCall> Sent;
  std::vector<uint32_t> Pauses;
  std::function<int32_t(TrBtrCall&)> Answer;
  uint32_t Now = 1000;
};

TEST_F(BtrWrapperTest, ReadsSendTheLockBiasOfTheirLockMode) {
  struct Case { TeDbLockMode Lock; TeDbReadMode Read; uint16_t Op; const char* Why; };
  // The code sent is the read code plus a bias: 5 + 400 = 405 for the modes where the engine must
  // not wait, 5 + 300 = 305 and 12 + 300 = 312 where it does. The two timed modes share the bias
  // of dbLockNoWait, since their waiting happens in the wrapper.
  const Case Cases[] = {
      {dbNoLock, dbReadEqual, 5, "no lock: the read code alone"},
      {dbLockWait, dbReadEqual, 405, "the program waits itself: the engine must not"},
      {dbLockWaitExtended, dbReadEqual, 405, "the same, longer"},
      {dbLockNoWait, dbReadEqual, 405, "no wait"},
      {dbLockWaitForever, dbReadEqual, 305, "the engine waits"},
      {dbNoLock, dbReadLast, 13, "the last read code"},
      {dbLockWaitForever, dbReadFirst, 312, "first with the wait lock"},
  };
  for (const Case& C : Cases) {
    TBtrWrapper W("/cat/", 1);
    // Set directly, so that the lock modes run as inside a transaction without a begin call.
    W.FTxnActive = true;
    Sent.clear();
    TrBtrPositionBlock Pos;
    TrBtrKeyBuffer Key;
    uint8_t Data[16] = {};
    int32_t Length = sizeof Data;
    EXPECT_EQ(W.Get(Pos, Data, Length, Key, 0, C.Read, C.Lock), 0) << C.Why;
    // An assertion rather than an expectation, because the next line indexes Sent[0].
    ASSERT_EQ(Sent.size(), 1u) << C.Why;
    EXPECT_EQ(Sent[0].OpCode, C.Op) << C.Why;
  }
}

TEST_F(BtrWrapperTest, ALockHeldForGoodEndsTheWaitWith84AfterItsLimit) {
  struct Case { TeDbLockMode Lock; uint32_t Start; uint32_t Limit; const char* Why; };
  // In the last case the clock starts 5000 ms below the largest tick. After 501 pauses of 10 ms it
  // has passed zero and reads 9, so the elapsed time has to come from an unsigned difference;
  // comparing raw ticks would end the wait at the wrong moment.
  const Case Cases[] = {
      {dbLockWait, 1000, C_LockWait, "20 s"},
      {dbLockWaitExtended, 1000, C_LockWaitExtended, "60 s"},
      {dbLockWait, 0xFFFFFFFFu - 5000, C_LockWait, "the tick counter wraps during the wait"},
  };
  for (const Case& C : Cases) {
    TBtrWrapper W("/cat/", 1);
    W.FTxnActive = true;
    Sent.clear();
    Pauses.clear();
    Now = C.Start;
    Answer = [](TrBtrCall&) { return BTR_ErrRecordLocked; };
    TrBtrPositionBlock Pos;
    TrBtrKeyBuffer Key;
    uint8_t Data[16] = {};
    int32_t Length = sizeof Data;
    EXPECT_EQ(W.Get(Pos, Data, Length, Key, 0, dbReadEqual, C.Lock), BTR_ErrRecordLocked) << C.Why;
    uint64_t Waited = 0;
    for (uint32_t P : Pauses) {
      EXPECT_EQ(P, C_LockSleepInterval) << C.Why;
      Waited += P;
    }
    // Retried every 10 ms until a little over the limit, and not much longer.
    EXPECT_GE(Waited, C.Limit) << C.Why;
    // For the 20 s limit the pauses must add up to between 20000 and 25020 ms.
    EXPECT_LE(Waited, uint64_t(C.Limit) + 5000 + 20) << C.Why;
    // One call more than pauses: the first attempt has no pause before it, and the attempt that
    // gives up has none after it.
    EXPECT_EQ(Sent.size(), Pauses.size() + 1) << C.Why;
  }
}

TEST_F(BtrWrapperTest, ALockThatIsReleasedEndsTheWaitWithTheRecord) {
  TBtrWrapper W("/cat/", 1);
  W.FTxnActive = true;
  int Attempts = 0;
  // Attempts 1 to 3 find the record locked and the fourth succeeds, which makes three pauses
  // between four calls.
  Answer = [&](TrBtrCall&) { return ++Attempts < 4 ? BTR_ErrRecordLocked : 0; };
  TrBtrPositionBlock Pos;
  TrBtrKeyBuffer Key;
  uint8_t Data[16] = {};
  int32_t Length = sizeof Data;
  EXPECT_EQ(W.Get(Pos, Data, Length, Key, 0, dbReadEqual, dbLockWait), 0);
  EXPECT_EQ(Attempts, 4);
  EXPECT_EQ(Pauses.size(), 3u);
}

TEST_F(BtrWrapperTest, ALockOutsideATransactionAnswers500AfterOneCall) {
  // FTxnActive is left unset here. The lock status must turn into the 500 without a retry, even
  // for the modes that would otherwise wait.
  for (TeDbLockMode Lock : {dbLockWait, dbLockWaitExtended, dbLockNoWait, dbLockWaitForever}) {
    TBtrWrapper W("/cat/", 1);
    Sent.clear();
    Answer = [](TrBtrCall&) { return BTR_ErrRecordLocked; };
    TrBtrPositionBlock Pos;
    TrBtrKeyBuffer Key;
    uint8_t Data[16] = {};
    int32_t Length = sizeof Data;
    EXPECT_EQ(W.Get(Pos, Data, Length, Key, 0, dbReadEqual, Lock), BTR_ErrLockOutsideTransaction)
        << int(Lock);
    EXPECT_EQ(Sent.size(), 1u) << "the call is carried out once; " << int(Lock);
  }
  TBtrWrapper W("/cat/", 1);
  // Clears the lock status left by the loop, so the double answers 0 again.
  Answer = nullptr;
  TrBtrPositionBlock Pos;
  TrBtrKeyBuffer Key;
  uint8_t Data[16] = {};
  int32_t Length = sizeof Data;
  EXPECT_EQ(W.Get(Pos, Data, Length, Key, 0, dbReadEqual, dbNoLock), 0) << "no lock: no 500";
}

TEST_F(BtrWrapperTest, TransactionsFollowTheirStatus) {
  TBtrWrapper W("/cat/", 1);
  // The begin fails first, while the flag is still clear, so a flag set before the status was
  // checked would show.
  Answer = [](TrBtrCall&) { return BTR_ErrTransactionIsActive; };
  EXPECT_EQ(W.BeginTransaction(), BTR_ErrTransactionIsActive);
  EXPECT_FALSE(W.FTxnActive) << "a failed begin opens nothing";
  EXPECT_EQ(Sent.back().OpCode, BTR_OpBeginConcurrentTransaction);
  Answer = nullptr;
  EXPECT_EQ(W.BeginTransaction(), 0);
  EXPECT_TRUE(W.FTxnActive);
  Answer = [](TrBtrCall&) { return BTR_ErrEndAbortTransactionError; };
  EXPECT_EQ(W.EndTransaction(), BTR_ErrEndAbortTransactionError);
  EXPECT_FALSE(W.FTxnActive) << "a failing end still clears the flag";
  EXPECT_EQ(Sent.back().OpCode, BTR_OpEndTransaction);
  // The failed end has cleared the flag, so it is raised again to give the abort something to
  // clear. Answer still returns the error, so the abort fails too.
  W.FTxnActive = true;
  EXPECT_EQ(W.AbortTransaction(), BTR_ErrEndAbortTransactionError);
  EXPECT_FALSE(W.FTxnActive);
  EXPECT_EQ(Sent.back().OpCode, BTR_OpAbortTransaction);
}

// A record of RecordLength bytes behind the double: the chunk reads answer like the bridge
// (the data length counts the 24 header bytes).
TEST_F(BtrWrapperTest, GetChunkLongReadsInPiecesAndStopsAtTheRecordsEnd) {
  struct Case { int32_t RecordLength; int32_t Total; std::vector<int32_t> Asked; int32_t Actual; const char* Why; };
  // Pieces are at most 12000 bytes, so 30000 is asked for as 12000, 12000 and 6000. With a record
  // of 20000 the second piece brings 8000 of its 12000 bytes, and that short piece ends the loop.
  // With 24000 the total is reached after two full pieces, so no empty third read follows.
  const Case Cases[] = {
      {40000, 30000, {12000, 12000, 6000}, 30000, "three pieces"},
      {20000, 30000, {12000, 12000}, 20000, "the record ends inside the second piece"},
      {24000, 24000, {12000, 12000}, 24000, "two whole pieces, nothing more asked"},
  };
  for (const Case& C : Cases) {
    TBtrWrapper W("/cat/", 1);
    Sent.clear();
    std::vector<int32_t> Asked;
    // Where the previous piece ended. It plays the position the engine keeps between calls on one
    // record.
    int32_t Next = 0;
    Answer = [&](TrBtrCall& Call) {
      const uint32_t Sub = uint32_t(BtrGetI32(Call.Data + 4));
      // With the next-in-record bias the double ignores the offset field and continues at Next;
      // otherwise the piece starts at the offset given at byte 12.
      const int32_t Offset = (Sub & BTR_ChunkSubBiasNextInRecord) ? Next : BtrGetI32(Call.Data + 12);
      const int32_t Length = BtrGetI32(Call.Data + 16);
      Asked.push_back(Length);
      // Cuts the piece at the end of the record, for example min(12000, 20000 - 12000) = 8000. The
      // lower bound of 0 covers an offset past the end.
      const int32_t N = std::max(0, std::min(Length, C.RecordLength - Offset));
      // The pattern repeats every 251 bytes, which does not divide 12000. Byte 12000 of the record
      // is 203 while byte 0 is 0, so a piece copied to the wrong place shows up.
      for (int32_t I = 0; I < N; ++I) Call.Data[24 + I] = uint8_t((Offset + I) % 251);
      Next = Offset + N;
      Call.DataLength = 24 + N;
      return 0;
    };
    TrBtrPositionBlock Pos;
    std::vector<uint8_t> Buffer(size_t(C.Total), 0);
    int32_t Actual = -1;
    EXPECT_EQ(W.GetChunkLong(Pos, 77, Buffer.data(), 0, C.Total, Actual), 0) << C.Why;
    EXPECT_EQ(Asked, C.Asked) << C.Why;
    EXPECT_EQ(Actual, C.Actual) << C.Why;
    for (int32_t I = 0; I < Actual; ++I)
      if (Buffer[size_t(I)] != uint8_t(I % 251)) {
        // Reports the first wrong byte and stops, since one shifted piece would otherwise log
        // thousands of failures.
        ADD_FAILURE() << C.Why << ": byte " << I;
        break;
      }
    // The address must be in every descriptor, also in those that continue from the previous
    // piece.
    for (const TSentCall& S : Sent) {
      EXPECT_EQ(S.OpCode, BTR_OpGetDirect);
      EXPECT_EQ(S.KeyNumber, BTR_GetChunkKeyNumber);
      EXPECT_EQ(BtrGetI32(S.Data.data()), 77) << "the record address";
    }
  }
}

TEST_F(BtrWrapperTest, CreateFileSendsItsSpecsAndTheOverwriteChoice) {
  std::vector<std::string> Existing = {"KAD.dat"};
  Answer = [&](TrBtrCall& C) {
    const std::string Name(reinterpret_cast<const char*>(C.KeyBuffer));
    const bool bExists = std::find(Existing.begin(), Existing.end(), Name) != Existing.end();
    // Key number 255 asks for a create that refuses an existing file, and 0 lets it be replaced,
    // so the double fails just for 255 with a known name.
    return bExists && C.KeyNumber == 255 ? BTR_ErrFileAlreadyExists : 0;
  };
  TBtrWrapper W("/cat/", 1);
  // Builds a new list for each create, because a vector of unique_ptr cannot be copied.
  auto Keys = [] {
    std::vector<std::unique_ptr<TrBtrKeySpec>> K;
    K.push_back(TBtrWrapper::CreateKeySpec(0, 4, 0, btrKeyTypeAutoincrement, 0));
    K.push_back(TBtrWrapper::CreateKeySpec(4, 8, 1, btrKeyTypeUnsignedBinary, 1));
    return K;
  };
  EXPECT_EQ(W.CreateFile("KAD.dat", TBtrWrapper::CreateFileSpec(40, 4096, 2, 0), Keys(), false),
            BTR_ErrFileAlreadyExists);
  EXPECT_EQ(Sent.back().KeyNumber, 255);
  EXPECT_EQ(W.CreateFile("KAD.dat", TBtrWrapper::CreateFileSpec(40, 4096, 2, 0), Keys(), true), 0);
  EXPECT_EQ(Sent.back().KeyNumber, 0);
  const TSentCall& S = Sent.back();
  EXPECT_EQ(S.OpCode, BTR_OpCreate);
  // 16 bytes of file spec and 16 for each of the two keys. The first key therefore starts at 16
  // and the second at 32, and the offsets below count from there.
  ASSERT_EQ(S.DataLength, 48);
  EXPECT_EQ(BtrGetU16(S.Data.data()), 40);
  EXPECT_EQ(BtrGetU16(S.Data.data() + 4), 2);
  EXPECT_EQ(BtrGetU16(S.Data.data() + 16), 1) << "key position is 1-based";
  EXPECT_EQ(BtrGetU16(S.Data.data() + 20), 0x100) << "the extended-type flag";
  EXPECT_EQ(S.Data[16 + 10], 15) << "autoincrement";
  // The second key was given position 4 and goes out as 5.
  EXPECT_EQ(BtrGetU16(S.Data.data() + 32), 5);
  // The extended-type flag 0x100 together with the 1 given for the second key.
  EXPECT_EQ(BtrGetU16(S.Data.data() + 36), 0x101);
  EXPECT_EQ(S.Data[32 + 10], 14) << "unsigned binary";
  EXPECT_EQ(S.Data[32 + 14], 1) << "key number";
}

TEST_F(BtrWrapperTest, TheClientIdentityCarriesTheProcessAndIsReplacedByTheAnswer) {
  struct Case { uint32_t Pid; uint16_t Expected; };
  // An id below 64 is raised by 64: 40 gives 104 and 63 gives 127, while 64 stays. The id is cut
  // to 16 bits before that test, so 0x10020 becomes 0x20 and then 0x60.
  for (const Case& C : {Case{40, 104}, Case{1000, 1000}, Case{63, 127}, Case{64, 64},
                        Case{0x10020, 0x60}}) {
    EXPECT_EQ(TrBtrClientId::Make(C.Pid, 3).ProcessId, C.Expected) << C.Pid;
    EXPECT_EQ(TrBtrClientId::Make(C.Pid, 3).SessionId, 3);
  }
  TBtrWrapper W("/cat/", 7);
  Answer = [](TrBtrCall& C) {
    C.ClientId[0] = 0x5A;
    return 0;
  };
  W.Stop();
  EXPECT_EQ(BtrGetU16(Sent[0].ClientId.data() + 14), 7) << "the session id goes out";
  EXPECT_EQ(W.FClientId.Reserved1, 0x5Au) << "the engine's answer is the identity of later calls";
  W.Stop();
  EXPECT_EQ(Sent[1].ClientId[0], 0x5A);
}

TEST_F(BtrWrapperTest, StatAndVersionReportValuesOnlyOnSuccess) {
  TBtrWrapper W("/cat/", 1);
  Answer = [](TrBtrCall& C) {
    if (C.OpCode == BTR_OpStat) BtrPutI32(C.Data + 6, 1234);
    if (C.OpCode == BTR_OpVersion) {
      BtrPutU16(C.Data, 6);
      BtrPutU16(C.Data + 2, 15);
      C.Data[4] = 'N';
    }
    return 0;
  };
  TrBtrPositionBlock Pos;
  int32_t Count = -1;
  EXPECT_EQ(W.Stat(Pos, Count), 0);
  EXPECT_EQ(Count, 1234);
  int32_t V = 0, R = 0;
  char E = 0;
  EXPECT_EQ(W.Version(V, R, E), 0);
  EXPECT_EQ(V, 6);
  EXPECT_EQ(R, 15);
  EXPECT_EQ(E, 'N');
  // The failing answer still fills the buffer with 99, so a wrapper that read the value without
  // looking at the status would return it.
  Answer = [](TrBtrCall& C) {
    if (C.Data && C.DataLength > 10) BtrPutI32(C.Data + 6, 99);
    return BTR_ErrFileNotOpen;
  };
  EXPECT_EQ(W.Stat(Pos, Count), BTR_ErrFileNotOpen);
  // On failure Stat sets its output to 0, while Version, checked below, leaves the caller's value
  // of -1 alone. Callers cannot rely on one rule for both.
  EXPECT_EQ(Count, 0);
  V = R = -1;
  EXPECT_EQ(W.Version(V, R, E), BTR_ErrFileNotOpen);
  EXPECT_EQ(V, -1);
}

TEST(BtrWrapperNames, FormatBtrieveFilenameKeepsAscii) {
  EXPECT_EQ(TBtrWrapper::FormatBtrieveFilename("C:/Mail/KAD.dat"), "C:/Mail/KAD.dat");
  EXPECT_EQ(TBtrWrapper::FormatBtrieveFilename("/home/j\xC3\xBCrgen/KAD.dat"),
            "/home/j__rgen/KAD.dat");
  // 0x7E is the last byte kept and 0x7F the first replaced. The literal is split because the hex
  // escape would otherwise take the b as another digit.
  EXPECT_EQ(TBtrWrapper::FormatBtrieveFilename("a~\x7F" "b"), "a~_b");
}

}  // namespace
