// The bridge to the record engine, with the real bridge program: the block's limits, starting,
// stale bridges, stopping, shut-down, and the engine's record calls through it.

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "Platform/PlatFolders.h"
#include "Platform/PlatProcess.h"
#include "ZuS/Db/BtrBridgeBlock.h"
#include "ZuS/Db/BtrError.h"
#include "tests/Support/KfTestEnv.h"
#include "tests/ZuS/Db/BtrBridgeTestSupport.h"

namespace {

// Signal 0 delivers nothing; kill only reports whether the process can be signalled. Pid 0 is
// ruled out first because kill(0, ...) addresses the caller's own process group and would succeed,
// making "no process" look like a running one.
bool ProcessRuns(uint32_t Pid) { return Pid > 0 && kill(pid_t(Pid), 0) == 0; }

// Waits (bounded) until the process is gone.
bool WaitGone(uint32_t Pid) {
  // Up to 500 sleeps of 10 ms, so the wait ends after about 5 seconds even if the process stays.
  for (int I = 0; I < 500 && ProcessRuns(Pid); ++I)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Asked afresh, so a process that went during the last sleep still counts as gone.
  return !ProcessRuns(Pid);
}

// Adds a temporary record folder and a small two-key file layout to the base fixture. Ending the
// bridge and clearing the hooks stays with the inherited TearDown, so a test may leave its bridge
// running.
class BtrBridgeTest : public BtrBridgeFixture {
 protected:
  void SetUp() override {
    BtrBridgeFixture::SetUp();
    // The trailing slash matters: the tests build paths by plain concatenation, as in Folder +
    // "KAD.dat".
    Folder = KfTestEnv::MakeTempDir("records").string() + "/";
  }

  // A file of two keys: 0 unique on the 4-byte unsigned id at 0, 1 with duplicates on the
  // 4-byte signed group at 4.
  int32_t CreateFile(TBtrWrapper& W, const std::string& Name, bool bOverwrite = false) {
    // Hands back the engine's status instead of asserting on it, because some tests expect a
    // refusal here. The specs are built anew for each call, since the key list is moved into the
    // wrapper.
    std::vector<std::unique_ptr<TrBtrKeySpec>> Keys;
    Keys.push_back(TBtrWrapper::CreateKeySpec(0, 4, 0, btrKeyTypeUnsignedBinary, 0));
    Keys.push_back(TBtrWrapper::CreateKeySpec(4, 4, 1, btrKeyTypeInteger, 1));
    return W.CreateFile(Folder + Name, TBtrWrapper::CreateFileSpec(12, 4096, 2, 0),
                        std::move(Keys), bOverwrite);
  }

  // Puts the id at 0, the group at 4 and a running pattern from byte 8 on. With Id 1, byte 8 is 8
  // * 7 + 1 = 57 and byte 9 is 64, so lost or shifted bytes show up in a comparison. Length must
  // be at least 8, because both integers are written whatever its value.
  static std::vector<uint8_t> Record(uint32_t Id, int32_t Group, size_t Length = 12) {
    std::vector<uint8_t> R(Length, 0);
    BtrPutI32(R.data(), int32_t(Id));
    BtrPutI32(R.data() + 4, Group);
    for (size_t I = 8; I < Length; ++I) R[I] = uint8_t(I * 7 + Id);
    return R;
  }

  std::string Folder;
};

TEST_F(BtrBridgeTest, StartsTheBridgeAndLearnsItsProcessFromItsSocket) {
  EXPECT_EQ(TBtrWrapper::LoadDLL("w64btrv.dll"), 0);
  EXPECT_TRUE(TBtrBridge::IsRunning());
  const uint32_t Pid = TBtrWrapper::GetRQWDbMemMapId();
  // Stops the test on 0, because the /proc path below needs a real process number.
  ASSERT_GT(Pid, 0u);
  EXPECT_TRUE(ProcessRuns(Pid));
  // The exe entry under /proc links to the program file the process runs, so this checks the
  // executable itself and not merely that some process has the number.
  const std::string Name = std::filesystem::read_symlink("/proc/" + std::to_string(Pid) + "/exe").filename();
  EXPECT_EQ(Name, "RORarido");
  EXPECT_TRUE(std::filesystem::exists(TPlatFolders::RuntimeFolder() + "/RORarido-" +
                                      TBtrBridge::Identity()));
  EXPECT_EQ(TBtrWrapper::GetMkdeProcessId(), 0u) << "no outside engine on this platform";
  EXPECT_EQ(TBtrWrapper::GetPervasiveProcessId(), 0u);
  EXPECT_TRUE(Dialogs.Shown.empty());
  // A second start finds the same bridge.
  EXPECT_EQ(TBtrWrapper::LoadDLL("w64btrv.dll"), 0);
  // The same process number shows that the second load started no further bridge.
  EXPECT_EQ(TBtrWrapper::GetRQWDbMemMapId(), Pid);
}

// The identity has the form days_fraction. The part before the underscore must parse as a day
// count above 45000, which is 15 March 2023 when counted from 1899-12-30; the part after it must
// begin with "0.", as a random number below one does.
TEST_F(BtrBridgeTest, TheIdentityIsADateTimeAndARandomNumber) {
  ASSERT_EQ(TBtrWrapper::LoadDLL(""), 0);
  const std::string Id = TBtrBridge::Identity();
  const size_t Sep = Id.find('_');
  ASSERT_NE(Sep, std::string::npos) << Id;
  const double Days = std::stod(Id.substr(0, Sep));
  EXPECT_GT(Days, 45000.0) << "days since 1899-12-30: " << Id;
  EXPECT_EQ(Id.substr(Sep + 1, 2), "0.") << Id;
}

TEST_F(BtrBridgeTest, AMissingBridgeProgramIsReportedAndEveryCallAnswers990) {
  TBtrBridge::SetProgramFile(Folder + "nowhere/RORarido");
  int Looks = 0;
  // The hook takes the place of the real waiting, so the five looks cost no time and can be
  // counted.
  TBtrBridge::SetPause([&](uint32_t Ms) {
    EXPECT_EQ(Ms, 500u);
    ++Looks;
  });
  EXPECT_EQ(TBtrWrapper::LoadDLL("w64btrv.dll"), 0) << "a message nobody receives answers 0";
  EXPECT_EQ(Looks, 5) << "five waits of 500 ms";
  ASSERT_EQ(Dialogs.Shown.size(), 1u);
  // rfind with position 0 can match only at the very start, so this tests a prefix. The reason
  // that follows it is left open, apart from the path checked next.
  EXPECT_EQ(Dialogs.Shown[0].rfind("Load RORarido failed: ", 0), 0u) << Dialogs.Shown[0];
  EXPECT_NE(Dialogs.Shown[0].find(Folder + "nowhere/RORarido"), std::string::npos);
  // The failed start does not show in LoadDLL's answer of 0, only in the dialog and in the status
  // of the calls that follow.
  TBtrWrapper W(Folder, 1);
  int32_t V = 0, R = 0;
  char E = 0;
  EXPECT_EQ(W.Version(V, R, E), C_BtrBridgeNotAnswering);
  EXPECT_EQ(CreateFile(W, "KAD.dat"), C_BtrBridgeNotAnswering);
}

TEST_F(BtrBridgeTest, FifteenThousandAndOneDataBytesTravelWhole) {
  ASSERT_EQ(TBtrWrapper::LoadDLL(""), 0);
  TBtrWrapper W(Folder, 1);
  ASSERT_EQ(CreateFile(W, "BIG.dat"), 0);
  TrBtrPositionBlock Pos;
  ASSERT_EQ(W.Open(Folder + "BIG.dat", dbOpenSharedReadWrite, Pos), 0);
  // The longest record allowed, far beyond the 12 bytes the file is created with, so most of it is
  // the variable part.
  std::vector<uint8_t> Big = Record(1, 5, size_t(C_BtrMaxDataLength));
  // The pattern would give 41 at index 15000 (15000 * 7 + 1, modulo 256). A value that is neither
  // that nor the zero Back is filled with makes a transfer one byte short visible.
  Big.back() = 0xEE;
  TrBtrKeyBuffer Key;
  ASSERT_EQ(W.Insert(Pos, Big.data(), int32_t(Big.size()), Key, 0), 0);
  std::vector<uint8_t> Back(Big.size(), 0);
  // Length works both ways: it carries the room in the buffer into the call and the record's
  // length out of it.
  int32_t Length = int32_t(Back.size());
  // An equal read looks up the value in the key buffer, here id 1 for key 0.
  BtrPutI32(Key.Contents.data(), 1);
  ASSERT_EQ(W.Get(Pos, Back.data(), Length, Key, 0, dbReadEqual, dbNoLock), 0);
  EXPECT_EQ(Length, C_BtrMaxDataLength);
  EXPECT_EQ(Back, Big);
  // A buffer shorter than the record: 22, and the buffer's bytes.
  std::vector<uint8_t> Short(100, 0);
  Length = 100;
  EXPECT_EQ(W.Get(Pos, Short.data(), Length, Key, 0, dbReadFirst, dbNoLock), BTR_ErrDataBufferLength);
  EXPECT_EQ(Length, 100);
  EXPECT_TRUE(std::equal(Short.begin(), Short.end(), Big.begin()));
}

TEST_F(BtrBridgeTest, The129thPositionBlockByteDoesNotComeBack) {
  ASSERT_EQ(TBtrWrapper::LoadDLL(""), 0);
  TBtrWrapper W(Folder, 1);
  ASSERT_EQ(CreateFile(W, "POS.dat"), 0);
  TrBtrPositionBlock Pos;
  // The fill makes untouched bytes recognisable. Index 128 is the 129th byte and must keep 0xAB
  // after the open, while index 20 lies within the first 128 and must have been replaced.
  Pos.Contents.fill(0xAB);
  ASSERT_EQ(W.Open(Folder + "POS.dat", dbOpenSharedReadWrite, Pos), 0);
  EXPECT_EQ(Pos.Contents[128], 0xAB) << "the bridge cleared it, the program keeps its own";
  EXPECT_NE(Pos.Contents[20], 0xAB) << "the first 128 bytes are the engine's";
}

TEST_F(BtrBridgeTest, ABridgeOfAnEarlierRunIsToldToQuitBeforeANewOneStarts) {
  ASSERT_EQ(TBtrWrapper::LoadDLL(""), 0);
  // Number and identity are noted now, because the next load replaces both.
  const uint32_t Earlier = TBtrWrapper::GetRQWDbMemMapId();
  const std::string EarlierId = TBtrBridge::Identity();
  // Forgets the bridge without ending it, as the next line confirms, so the following load meets a
  // stale bridge that still runs.
  TBtrBridge::Abandon();  // the program of the earlier run ended without its shut-down
  ASSERT_TRUE(ProcessRuns(Earlier));
  ASSERT_EQ(TBtrWrapper::LoadDLL(""), 0);
  const uint32_t Now = TBtrWrapper::GetRQWDbMemMapId();
  EXPECT_NE(Now, Earlier);
  EXPECT_NE(TBtrBridge::Identity(), EarlierId);
  // The earlier bridge ends in its own time, hence the bounded wait. The check for its socket file
  // comes after this, when the process has had time to finish.
  EXPECT_TRUE(WaitGone(Earlier)) << "the earlier bridge quits";
  EXPECT_TRUE(ProcessRuns(Now));
  EXPECT_FALSE(std::filesystem::exists(TPlatFolders::RuntimeFolder() + "/RORarido-" + EarlierId));
}

// The looks are counted, not timed (a pause of the stop's 250 ms beside the bridge's 300 ms
// is no measure on a loaded machine): the first pause returns at once, so the first look
// surely finds the bridge still lingering; the next pause lasts until the bridge is gone, so
// the second look finds it gone and the stop ends there instead of running out its wait.
TEST_F(BtrBridgeTest, StoppingABridgeThatEndsAfter300MsSucceedsAfterTwoLooks) {
  // The bridge's test build lingers 300 ms after SIGTERM (the fixture sets the plain one back).
  TBtrBridge::SetProgramFile(KEPFIND_RORARIDO_TEST);
  ASSERT_EQ(TBtrWrapper::LoadDLL(""), 0);
  // Read before the stop, since both the hook and the later check need the number of a bridge that
  // is then gone.
  const uint32_t Pid = TBtrWrapper::GetRQWDbMemMapId();
  int Looks = 0;
  // The hook ignores the length it is given and only counts. Looks is raised before the
  // comparison, so call 1 returns at once and call 2 waits for the process.
  TBtrBridge::SetPause([&](uint32_t) {
    if (++Looks > 1) WaitGone(Pid);
  });
  EXPECT_TRUE(TBtrWrapper::StopRQWDbMemMap(5000));
  EXPECT_EQ(Looks, 2) << "it still ran at the first look, and the stop ended at the look that saw it gone";
  EXPECT_FALSE(ProcessRuns(Pid));
  // A call to the bridge that is gone answers at once.
  TBtrWrapper W(Folder, 1);
  EXPECT_EQ(W.Stop(), C_BtrBridgeNotAnswering);
}

// Matching by program name would hit both processes. The stop has to go by the process number
// learned from the socket, so the decoy must outlive it.
TEST_F(BtrBridgeTest, OnlyTheBridgeItsSocketNamedIsStoppedNotAProgramOfTheSameName) {
  // Another program whose executable is also called RORarido.
  const std::string Decoy = Folder + "RORarido";
  // A copy of sleep under the bridge's name: a harmless program whose executable name equals the
  // bridge's. It ends by itself after 60 seconds at the latest.
  std::filesystem::copy_file("/bin/sleep", Decoy);
  const int DecoyPid = TPlatProcess::Start({Decoy, "60"});
  ASSERT_GT(DecoyPid, 0);
  ASSERT_EQ(TBtrWrapper::LoadDLL(""), 0);
  const uint32_t Bridge = TBtrWrapper::GetRQWDbMemMapId();
  EXPECT_NE(Bridge, uint32_t(DecoyPid));
  EXPECT_TRUE(TBtrWrapper::StopRQWDbMemMap(5000));
  // Checked without waiting, because a stop that answers true has already seen the process end.
  EXPECT_FALSE(ProcessRuns(Bridge));
  EXPECT_TRUE(ProcessRuns(uint32_t(DecoyPid))) << "the other program was left alone";
  // The fixture ends only the bridge, so the test ends its decoy itself.
  kill(DecoyPid, SIGKILL);
}

// With a wait of 0 the stop cannot report success. The outside engine gives false even with 5000
// ms, because there is none on this platform.
TEST_F(BtrBridgeTest, StopWithoutAWaitGivesFalse) {
  ASSERT_EQ(TBtrWrapper::LoadDLL(""), 0);
  EXPECT_FALSE(TBtrWrapper::StopRQWDbMemMap(0));
  EXPECT_FALSE(TBtrWrapper::StopMkde(5000)) << "no outside engine to stop";
}

TEST_F(BtrBridgeTest, ShutDownRunsTheKillToolOnlyForADelayOfZeroOrMore) {
  // Delay is the closing delay, Runs how often the kill tool must run, and Pauses the exact waits
  // in ms. With -1 neither happens; with 0 the tool still runs after a recorded pause of 0, so 0
  // is not the same as switched off.
  struct Case { int32_t Delay; int Runs; std::vector<uint32_t> Pauses; };
  for (const Case& C : {Case{-1, 0, {}}, Case{0, 1, {0}}, Case{200, 1, {200}}}) {
    ASSERT_EQ(TBtrWrapper::LoadDLL(""), 0);
    // Taken before the shut-down, after which the bridge's identity is empty.
    const uint32_t Pid = TBtrWrapper::GetRQWDbMemMapId();
    int Runs = 0;
    std::vector<uint32_t> Pauses;
    TBtrBridge::SetKillTool([&] { ++Runs; });
    TBtrBridge::SetPause([&](uint32_t Ms) { Pauses.push_back(Ms); });
    TBtrBridge::SetClosingDelay(C.Delay);
    TBtrBridge::ShutDown();
    EXPECT_EQ(Runs, C.Runs) << C.Delay;
    EXPECT_EQ(Pauses, C.Pauses) << C.Delay;
    EXPECT_TRUE(TBtrBridge::Identity().empty());
    EXPECT_TRUE(WaitGone(Pid)) << "the bridge quits at shut-down";
    // The hook refers to this round's Pauses, so it is removed before that vector goes out of
    // scope and before the next round loads a bridge.
    TBtrBridge::SetPause({});
  }
}

TEST_F(BtrBridgeTest, TheClosingDelayComesFromTheSettings) {
  TBtrWrapper W(Folder, 1);
  EXPECT_EQ(TBtrBridge::ClosingDelay(), -1) << "the settings write -1 when it is absent";
}

// ---- The engine through the bridge ---------------------------------------------------------

TEST_F(BtrBridgeTest, CreateRefusesAnExistingFileUnlessItMayOverwrite) {
  ASSERT_EQ(TBtrWrapper::LoadDLL(""), 0);
  TBtrWrapper W(Folder, 1);
  EXPECT_EQ(CreateFile(W, "KAD.dat"), 0);
  EXPECT_EQ(CreateFile(W, "KAD.dat"), BTR_ErrFileAlreadyExists);
  EXPECT_EQ(CreateFile(W, "KAD.dat", true), 0);
  TrBtrPositionBlock Pos;
  // Opening does not create a file; a missing one has its own status, distinct from the one for
  // foreign content below.
  EXPECT_EQ(W.Open(Folder + "MISSING.dat", dbOpenSharedReadWrite, Pos), BTR_ErrFileNotFound);
  // A file of another engine is not one of ours.
  {
    // The file exists but holds plain text, so the open must fail on its content and not on its
    // name.
    FILE* F = std::fopen((Folder + "OLD.dat").c_str(), "wb");
    std::fputs("an outside engine's pages", F);
    std::fclose(F);
  }
  EXPECT_EQ(W.Open(Folder + "OLD.dat", dbOpenSharedReadWrite, Pos), BTR_ErrNotABtrieveFile);
  // Relative names are found in the client's directory.
  ASSERT_EQ(W.SetDirectory(Folder), 0);
  // The first successful open in this test: both earlier ones failed, so Pos can be used again
  // without a close.
  EXPECT_EQ(W.Open("KAD.dat", dbOpenSharedReadWrite, Pos), 0);
}

TEST_F(BtrBridgeTest, KeysOrderReadsAndUniqueKeysRefuseDuplicates) {
  ASSERT_EQ(TBtrWrapper::LoadDLL(""), 0);
  TBtrWrapper W(Folder, 1);
  ASSERT_EQ(CreateFile(W, "K.dat"), 0);
  TrBtrPositionBlock Pos;
  ASSERT_EQ(W.Open(Folder + "K.dat", dbOpenSharedReadWrite, Pos), 0);
  TrBtrKeyBuffer Key;
  // Ids whose little-endian bytes sort differently from their values; groups with negatives.
  const std::vector<std::pair<uint32_t, int32_t>> Rows = {{256, 3}, {1, -2}, {70000, 3}, {2, 0}};
  // The insertion order is neither id nor group order. By their stored bytes the ids would sort
  // 256, 1, 2, 70000, because 256 is 00 01 00 00 and 70000 is 70 11 01 00, so a bytewise
  // comparison would fail the walks below.
  for (auto [Id, Group] : Rows) {
    auto R = Record(Id, Group);
    ASSERT_EQ(W.Insert(Pos, R.data(), 12, Key, 0), 0) << Id;
  }
  // Id 2 exists already, while group 9 is new, so only the unique key 0 can refuse the record. The
  // count of 4 at the end shows that nothing of it was stored.
  auto Dup = Record(2, 9);
  EXPECT_EQ(W.Insert(Pos, Dup.data(), 12, Key, 0), BTR_ErrDuplicateKeyValue);
  // Reads the first record in the given direction and then steps until a status other than 0,
  // collecting the ids. Only end of file is an acceptable end; another status fails the test but
  // still returns the ids read so far.
  auto Walk = [&](uint8_t K, TeDbReadMode First, TeDbReadMode Step) {
    std::vector<uint32_t> Ids;
    std::vector<uint8_t> R(12);
    int32_t L = 12;
    int32_t S = W.Get(Pos, R.data(), L, Key, K, First, dbNoLock);
    while (S == 0) {
      Ids.push_back(uint32_t(BtrGetI32(R.data())));
      // The call before has written the record's length here, so the room is stated again for each
      // read.
      L = 12;
      S = W.Get(Pos, R.data(), L, Key, K, Step, dbNoLock);
    }
    EXPECT_EQ(S, BTR_ErrEndOfFile);
    return Ids;
  };
  EXPECT_EQ(Walk(0, dbReadFirst, dbReadNext), (std::vector<uint32_t>{1, 2, 256, 70000}));
  EXPECT_EQ(Walk(0, dbReadLast, dbReadPrevious), (std::vector<uint32_t>{70000, 256, 2, 1}));
  // The groups in order are -2, 0, 3, 3. Compared as unsigned, -2 would come last. Ids 256 and
  // 70000 share group 3 and keep their insertion order.
  EXPECT_EQ(Walk(1, dbReadFirst, dbReadNext), (std::vector<uint32_t>{1, 2, 256, 70000}))
      << "by group, duplicates in the order they came";
  struct Case { TeDbReadMode Mode; int32_t Group; int32_t Status; uint32_t Id; };
  // Searches on key 1 over the groups -2, 0, 3, 3. Greater than 0 gives the first record of group
  // 3, id 256; at most 2 falls back to group 0, id 2. Beyond either end the answer is end of file,
  // while an equal read without a match has its own status.
  const Case Cases[] = {
      {dbReadEqual, 3, 0, 256}, {dbReadEqual, 1, BTR_ErrKeyValueNotFound, 0},
      {dbReadGreater, 0, 0, 256}, {dbReadGreaterOrEqual, 0, 0, 2},
      {dbReadLess, 0, 0, 1}, {dbReadLessOrEqual, 2, 0, 2},
      {dbReadGreater, 3, BTR_ErrEndOfFile, 0}, {dbReadLess, -2, BTR_ErrEndOfFile, 0},
  };
  for (const Case& C : Cases) {
    std::vector<uint8_t> R(12);
    int32_t L = 12;
    // The key value is written for each case, so no case depends on what the one before left in
    // the buffer.
    BtrPutI32(Key.Contents.data(), C.Group);
    EXPECT_EQ(W.Get(Pos, R.data(), L, Key, 1, C.Mode, dbNoLock), C.Status) << int(C.Mode) << " " << C.Group;
    if (C.Status == 0) {
      EXPECT_EQ(uint32_t(BtrGetI32(R.data())), C.Id) << int(C.Mode);
    }
  }
  int32_t Count = 0;
  EXPECT_EQ(W.Stat(Pos, Count), 0);
  EXPECT_EQ(Count, 4);
}

TEST_F(BtrBridgeTest, ChunksPositionsAndDeletes) {
  ASSERT_EQ(TBtrWrapper::LoadDLL(""), 0);
  TBtrWrapper W(Folder, 1);
  ASSERT_EQ(CreateFile(W, "C.dat"), 0);
  TrBtrPositionBlock Pos;
  ASSERT_EQ(W.Open(Folder + "C.dat", dbOpenSharedReadWrite, Pos), 0);
  TrBtrKeyBuffer Key;
  auto R = Record(9, 1);
  ASSERT_EQ(W.Insert(Pos, R.data(), 12, Key, 0), 0);
  std::vector<uint8_t> Tail(30000);
  // The pattern repeats every 253 bytes, which divides no power of two, so pieces joined in the
  // wrong order or at the wrong place do not match by chance.
  for (size_t I = 0; I < Tail.size(); ++I) Tail[I] = uint8_t(I % 253);
  // Appends to the current record, the one just inserted. 30,000 bytes are about twice the longest
  // data of a single call, so the long variants are tested beyond one transfer.
  ASSERT_EQ(W.AppendChunkLong(Pos, Tail.data(), int32_t(Tail.size()), 0), 0);
  int32_t Address = 0;
  ASSERT_EQ(W.GetPosition(Pos, Address), 0);
  EXPECT_GT(Address, 0);
  std::vector<uint8_t> Back(40000, 0);
  int32_t Actual = 0;
  // Starts at offset 12, just behind the fixed part, and asks for more than there is. Actual tells
  // how much arrived: 30,012 - 12 = 30,000.
  ASSERT_EQ(W.GetChunkLong(Pos, Address, Back.data(), 12, 40000, Actual), 0);
  EXPECT_EQ(Actual, 30000) << "the record ends after 30,012 bytes";
  EXPECT_TRUE(std::equal(Tail.begin(), Tail.end(), Back.begin()));
  // Cuts the record to 112 bytes, so 100 remain behind the fixed part. The chunk read and the
  // direct read below both confirm it.
  ASSERT_EQ(W.TruncateChunk(Pos, 12 + 100, 0), 0);
  // Overwrites three bytes in place at offset 12, the start of the tail; the length stays 112.
  ASSERT_EQ(W.UpdateChunk(Pos, reinterpret_cast<const uint8_t*>("xyz"), 12, 3, 0), 0);
  ASSERT_EQ(W.GetChunkLong(Pos, Address, Back.data(), 12, 1000, Actual), 0);
  EXPECT_EQ(Actual, 100);
  EXPECT_EQ(std::string(Back.begin(), Back.begin() + 3), "xyz");
  // The direct read of the address re-establishes the position.
  std::vector<uint8_t> Rec(200, 0);
  // The address goes in through the first four bytes of the data buffer, which the record then
  // overwrites.
  BtrPutI32(Rec.data(), Address);
  int32_t L = 200;
  EXPECT_EQ(W.GetDirectRecord(Pos, Rec.data(), L, Key, 0, dbNoLock), 0);
  EXPECT_EQ(L, 112);
  // Deletes the current record, the one the direct read has just positioned on. Afterwards there
  // is no current record, so asking for its position fails.
  EXPECT_EQ(W.Delete(Pos), 0);
  EXPECT_EQ(W.GetPosition(Pos, Address), BTR_ErrInvalidPositioning);
  // Starts at -1, so a Stat that left it untouched could not pass for a count of 0.
  int32_t Count = -1;
  EXPECT_EQ(W.Stat(Pos, Count), 0);
  EXPECT_EQ(Count, 0);
}

TEST_F(BtrBridgeTest, ARecordLockedByAnotherClientAnswers84UntilItsTransactionEnds) {
  ASSERT_EQ(TBtrWrapper::LoadDLL(""), 0);
  // Two clients of the same bridge, told apart by their numbers 1 and 2. Each opens the file with
  // its own position block, so their positions and locks are separate.
  TBtrWrapper A(Folder, 1), B(Folder, 2);
  ASSERT_EQ(CreateFile(A, "L.dat"), 0);
  TrBtrPositionBlock PA, PB;
  ASSERT_EQ(A.Open(Folder + "L.dat", dbOpenSharedReadWrite, PA), 0);
  ASSERT_EQ(B.Open(Folder + "L.dat", dbOpenSharedReadWrite, PB), 0);
  TrBtrKeyBuffer Key;
  auto R = Record(1, 1);
  ASSERT_EQ(A.Insert(PA, R.data(), 12, Key, 0), 0);
  ASSERT_EQ(A.BeginTransaction(), 0);
  ASSERT_EQ(B.BeginTransaction(), 0);
  std::vector<uint8_t> Buf(12);
  int32_t L = 12;
  BtrPutI32(Key.Contents.data(), 1);
  // A takes the lock inside its transaction and holds it until EndTransaction below; B's attempts
  // in between depend on that.
  ASSERT_EQ(A.Get(PA, Buf.data(), L, Key, 0, dbReadEqual, dbLockNoWait), 0);
  // The raw call is used because Get has no parameter for an operation bias. Both biases must
  // report the record as locked. The key buffer still holds id 1 from A's read.
  for (uint16_t Bias : {uint16_t(300), uint16_t(400)}) {
    L = 12;
    int32_t Length = 12;
    EXPECT_EQ(B.BtrCall(uint16_t(BTR_OpGetEqual + Bias), PB.Contents.data(), Buf.data(), Length,
                        Key.Contents.data(), 0, dbLockNoWait),
              BTR_ErrRecordLocked)
        << Bias;
  }
  L = 12;
  EXPECT_EQ(B.Get(PB, Buf.data(), L, Key, 0, dbReadEqual, dbNoLock), 0) << "reading without a lock";
  // Ending A's transaction releases the lock, and the same locking read that was refused to B now
  // succeeds.
  EXPECT_EQ(A.EndTransaction(), 0);
  L = 12;
  EXPECT_EQ(B.Get(PB, Buf.data(), L, Key, 0, dbReadEqual, dbLockNoWait), 0);
  EXPECT_EQ(B.AbortTransaction(), 0);
}

TEST_F(BtrBridgeTest, AnAbortedTransactionLeavesNoRecord) {
  ASSERT_EQ(TBtrWrapper::LoadDLL(""), 0);
  TBtrWrapper W(Folder, 1);
  ASSERT_EQ(CreateFile(W, "T.dat"), 0);
  TrBtrPositionBlock Pos;
  ASSERT_EQ(W.Open(Folder + "T.dat", dbOpenSharedReadWrite, Pos), 0);
  TrBtrKeyBuffer Key;
  ASSERT_EQ(W.BeginTransaction(), 0);
  // A second begin is refused but leaves the first transaction active: the insert and the abort
  // below still work within it.
  EXPECT_EQ(W.BeginTransaction(), BTR_ErrTransactionIsActive);
  auto R = Record(1, 1);
  ASSERT_EQ(W.Insert(Pos, R.data(), 12, Key, 0), 0);
  EXPECT_EQ(W.AbortTransaction(), 0);
  int32_t Count = -1;
  EXPECT_EQ(W.Stat(Pos, Count), 0);
  EXPECT_EQ(Count, 0);
  // The abort has closed the transaction, so there is none left to end.
  EXPECT_EQ(W.EndTransaction(), BTR_ErrEndAbortTransactionError);
  int32_t V = 0, Rv = 0;
  char E = 0;
  EXPECT_EQ(W.Version(V, Rv, E), 0);
  // Version and revision folded into one number: 6 * 100 + 15 = 615.
  EXPECT_EQ(V * 100 + Rv, 615);
}

// Get next extended: one filter term, extracted fields, and the four ways a call ends.
TEST_F(BtrBridgeTest, ExtendedReadsFilterExtractAndReportHowTheyEnded) {
  ASSERT_EQ(TBtrWrapper::LoadDLL(""), 0);
  TBtrWrapper W(Folder, 1);
  ASSERT_EQ(CreateFile(W, "X.dat"), 0);
  TrBtrPositionBlock Pos;
  ASSERT_EQ(W.Open(Folder + "X.dat", dbOpenSharedReadWrite, Pos), 0);
  TrBtrKeyBuffer Key;
  for (uint32_t Id = 1; Id <= 10; ++Id) {
    // Odd ids get group 7 and even ids group 8, so the filter can match only 1, 3, 5, 7 and 9.
    auto R = Record(Id, Id % 2 ? 7 : 8);
    ASSERT_EQ(W.Insert(Pos, R.data(), 12, Key, 0), 0);
  }
  // Descriptor: header, one term (group == 7), extract the id.
  auto Descriptor = [](const char* Start, uint16_t Reject, uint16_t Records) {
    // 27 bytes: 8 of header, 7 for the term, 4 for the value compared with, 4 for the record and
    // field counts, and 4 for the one extracted field. Another term or field would move all the
    // offsets after it.
    std::vector<uint8_t> D(8 + 7 + 4 + 4 + 4, 0);
    BtrPutU16(D.data(), uint16_t(D.size()));
    // Two characters choose where the read begins: UC includes the current record, EG starts after
    // it.
    D[2] = uint8_t(Start[0]);
    D[3] = uint8_t(Start[1]);
    BtrPutU16(D.data() + 4, Reject);
    BtrPutU16(D.data() + 6, 1);
    D[8] = 1;                     // integer
    BtrPutU16(D.data() + 9, 4);   // length
    BtrPutU16(D.data() + 11, 4);  // offset of the group
    D[13] = 1;                    // equal
    D[14] = 0;                    // last term
    BtrPutI32(D.data() + 15, 7);
    BtrPutU16(D.data() + 19, Records);
    BtrPutU16(D.data() + 21, 1);
    BtrPutU16(D.data() + 23, 4);  // the id
    BtrPutU16(D.data() + 25, 0);
    return D;
  };
  // Sends a descriptor and unpacks the reply from the same buffer. The buffer has at least 64
  // bytes, so the descriptor fits however small Room is, but the engine is told only Room. The
  // status is returned and the ids are unpacked in either case, because the calls that end early
  // also deliver records.
  auto Run = [&](const char* Start, uint16_t Reject, uint16_t Records, int32_t Room,
                 std::vector<uint32_t>& Ids) {
    std::vector<uint8_t> Buf(size_t(std::max<int32_t>(Room, 64)), 0);
    auto D = Descriptor(Start, Reject, Records);
    std::copy(D.begin(), D.end(), Buf.begin());
    int32_t L = Room;
    const int32_t S = W.GetNextExtended(Pos, Buf.data(), L, Key, 0);
    Ids.clear();
    const uint16_t N = BtrGetU16(Buf.data());
    // The reply starts with a 2-byte count. Each entry has a 2-byte length, 4 further bytes and
    // then the extracted data, so an id lies at offset 6 and an entry with a 4-byte id takes 10
    // bytes.
    size_t At = 2;
    for (uint16_t I = 0; I < N; ++I) {
      const uint16_t Len = BtrGetU16(Buf.data() + At);
      Ids.push_back(uint32_t(BtrGetI32(Buf.data() + At + 6)));
      At += 6 + Len;
    }
    return S;
  };
  std::vector<uint8_t> R(12);
  int32_t L = 12;
  ASSERT_EQ(W.Get(Pos, R.data(), L, Key, 0, dbReadFirst, dbNoLock), 0);
  std::vector<uint32_t> Ids;
  EXPECT_EQ(Run("UC", 0xFFFF, 2, 1000, Ids), 0) << "the count asked for";
  EXPECT_EQ(Ids, (std::vector<uint32_t>{1, 3})) << "starting with the current record";
  // Goes on from record 3, where the run before stopped. The reject limit of 0xFFFF is far above
  // the four even ids still to come, so only the end of the file can stop it.
  EXPECT_EQ(Run("EG", 0xFFFF, 100, 1000, Ids), BTR_ErrEndOfFile);
  EXPECT_EQ(Ids, (std::vector<uint32_t>{5, 7, 9})) << "after the current record, to the end";
  // Back to record 1, since each run moves the position. The assignment inside the call resets the
  // room and passes L itself, as the parameter needs a variable.
  ASSERT_EQ(W.Get(Pos, R.data(), L = 12, Key, 0, dbReadFirst, dbNoLock), 0);
  // From record 1: 2 is rejected, 3 is taken, 4 is the second reject and ends the read before 5 is
  // reached.
  EXPECT_EQ(Run("EG", 2, 100, 1000, Ids), BTR_ErrRejectCountReached);
  EXPECT_EQ(Ids, (std::vector<uint32_t>{3})) << "2 rejected, then stopped";
  ASSERT_EQ(W.Get(Pos, R.data(), L = 12, Key, 0, dbReadFirst, dbNoLock), 0);
  // Room for 31 bytes: two entries need 2 + 2 * 10 = 22, three need 32, so the third match fails
  // by a single byte.
  EXPECT_EQ(Run("UC", 0xFFFF, 100, 2 + 10 * 3 - 1, Ids), BTR_ErrFilterLimitReached);
  EXPECT_EQ(Ids, (std::vector<uint32_t>{1, 3})) << "the buffer holds two records, not three";
}

}  // namespace
