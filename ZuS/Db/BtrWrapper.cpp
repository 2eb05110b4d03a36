/*
 * Turns file, record, chunk and transaction requests into Btrieve calls. Each operation packs its
 * arguments into a data buffer and a key buffer, and BtrCall sends them through the bridge, or
 * through a replacement function if one is set, and hands back the status. A position block stands
 * for one open file, so it has to come from Open before records are read or written with it. A
 * locking read also needs BeginTransaction first, because BtrCall checks FTxnActive. Calls reuse
 * the wrapper's own key and data buffers without a lock, so one wrapper must not serve two threads
 * at once.
 */
#include "ZuS/Db/BtrWrapper.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "Zu/ZuConfiguration.h"
#include "ZuS/Db/BtrBridge.h"
#include "ZuS/Db/BtrBridgeBlock.h"
#include "ZuS/Db/BtrError.h"

namespace {

// Replaceable functions shared by the whole process; Lock guards the three of them. An empty
// function means the built-in behaviour is used.
struct TSeams {
  std::mutex Lock;
  TfBtrOneCall OneCall;
  TBtrWrapper::TfTickCount TickCount;
  TBtrWrapper::TfPause Pause;
};

TSeams& Seams() {
  static TSeams S;
  return S;
}

// The function is copied under the lock and called after the lock is released. A slow call
// therefore holds up nobody else, and a replacement may itself call SetOneCall without a deadlock.
int32_t OneCall(TrBtrCall& Call) {
  TfBtrOneCall F;
  {
    std::lock_guard<std::mutex> Guard(Seams().Lock);
    F = Seams().OneCall;
  }
  return F ? F(Call) : TBtrBridge::Call(Call);
}

uint32_t TickCount() {
  TBtrWrapper::TfTickCount F;
  {
    std::lock_guard<std::mutex> Guard(Seams().Lock);
    F = Seams().TickCount;
  }
  if (F) return F();
  using namespace std::chrono;
  // The cast keeps the low 32 bits, so the count starts again at 0 about every 49.7 days. BtrCall
  // has to allow for that when it measures a wait.
  return uint32_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void Pause(uint32_t Ms) {
  TBtrWrapper::TfPause F;
  {
    std::lock_guard<std::mutex> Guard(Seams().Lock);
    F = Seams().Pause;
  }
  if (F) return F(Ms);
  std::this_thread::sleep_for(std::chrono::milliseconds(Ms));
}

// The closing delay as the settings hold it (text); 200 when it cannot be read.
int32_t ReadClosingDelay() {
  try {
    const std::string Text = TZuConfiguration::Instance().BtrieveClosingDelay().AsString();
    size_t Used = 0;
    const int32_t V = std::stoi(Text, &Used);
    // Text with anything behind the number is refused: "150ms" gives Used 3 against a size of 5,
    // so the result is 200. Empty or out-of-range text makes stoi throw and ends in 200 as well.
    return Used == Text.size() ? V : 200;
  } catch (...) {
    return 200;
  }
}

void PutText(uint8_t* KeyBuffer, const std::string& Text) {
  // Clearing first keeps the tail of a longer, earlier text from staying behind a shorter one.
  // Text beyond 254 bytes is cut off without an error.
  std::memset(KeyBuffer, 0, C_BtrKeyBufferSize);
  std::memcpy(KeyBuffer, Text.data(), std::min<size_t>(Text.size(), 254));
}

}  // namespace

// ---- Records ------------------------------------------------------------------------------------

TrBtrClientId TrBtrClientId::Make(uint32_t ProcessIdOfProgram, uint16_t SessionId) {
  TrBtrClientId Id;
  // Only 16 bits fit the id: process 70000 becomes 4464. A value below C_BaseProcessId is lifted
  // by that amount, so the result does not fall into the range under it.
  uint16_t Low = uint16_t(ProcessIdOfProgram & 0xFFFF);
  if (Low < C_BaseProcessId) Low = uint16_t(Low + C_BaseProcessId);
  Id.ProcessId = Low;
  Id.SessionId = SessionId;
  return Id;
}

// Fixed layout of 16 bytes: three 32-bit values at 0, 4 and 8, then two 16-bit values at 12 and
// 14. FromBytes reads the same offsets, so the two must change together.
std::array<uint8_t, 16> TrBtrClientId::ToBytes() const {
  std::array<uint8_t, 16> B{};
  BtrPutI32(B.data(), int32_t(Reserved1));
  BtrPutI32(B.data() + 4, int32_t(Reserved2));
  BtrPutI32(B.data() + 8, int32_t(Reserved3));
  BtrPutU16(B.data() + 12, ProcessId);
  BtrPutU16(B.data() + 14, SessionId);
  return B;
}

TrBtrClientId TrBtrClientId::FromBytes(const uint8_t* B) {
  TrBtrClientId Id;
  Id.Reserved1 = uint32_t(BtrGetI32(B));
  Id.Reserved2 = uint32_t(BtrGetI32(B + 4));
  Id.Reserved3 = uint32_t(BtrGetI32(B + 8));
  Id.ProcessId = BtrGetU16(B + 12);
  Id.SessionId = BtrGetU16(B + 14);
  return Id;
}

// ---- Construction and seams ---------------------------------------------------------------------

TBtrWrapper::TBtrWrapper(const std::string& DatabasePath, uint16_t SessionId)
    : FDatabasePath(DatabasePath),
      FClientId(TrBtrClientId::Make(uint32_t(getpid()), SessionId)),
      _pPositionBlock(std::make_unique<TrBtrPositionBlock>()),
      _pKeyBuffer(std::make_unique<TrBtrKeyBuffer>()) {
  // The delay belongs to the bridge and not to this object, so each new wrapper reads the setting
  // again and sets it for all of them.
  TBtrBridge::SetClosingDelay(ReadClosingDelay());
}

TBtrWrapper::~TBtrWrapper() = default;

// Takes effect for every wrapper in the process from its next attempt on. Passing an empty
// function goes back to the bridge.
void TBtrWrapper::SetOneCall(TfBtrOneCall Call) {
  std::lock_guard<std::mutex> Guard(Seams().Lock);
  Seams().OneCall = std::move(Call);
}

// Lets the lock wait in BtrCall run on a substitute clock. Replace both together: a clock that
// stands still while Pause returns at once would keep a wait on a locked record from ending.
void TBtrWrapper::SetClock(TfTickCount Tick, TfPause P) {
  std::lock_guard<std::mutex> Guard(Seams().Lock);
  Seams().TickCount = std::move(Tick);
  Seams().Pause = std::move(P);
}

// ---- The call -------------------------------------------------------------------------------------

int32_t TBtrWrapper::BtrCall(uint16_t OpCode, uint8_t* PositionBlock, void* DataBuffer,
                             int32_t& DataLength, uint8_t* KeyBuffer, uint8_t KeyNumber,
                             TeDbLockMode LockMode, int32_t DataCapacity) {
  // Builds a fresh call for each attempt and copies the answered length and client id back. The
  // captures are references, so a retry sees the DataLength that the loop has just restored.
  auto Attempt = [&]() {
    TrBtrCall C;
    C.OpCode = OpCode;
    C.PositionBlock = PositionBlock;
    C.Data = static_cast<uint8_t*>(DataBuffer);
    C.DataLength = DataLength;
    // A negative capacity means the caller gave none; the sent length then counts as the room in
    // the buffer, and at least 0.
    C.DataCapacity = DataCapacity >= 0 ? DataCapacity : std::max(DataLength, 0);
    C.KeyBuffer = KeyBuffer;
    C.KeyNumber = KeyNumber;
    C.ClientId = FClientId.ToBytes();
    const int32_t Status = OneCall(C);
    DataLength = C.DataLength;
    // The id that comes back replaces the stored one, so the next call goes out with whatever the
    // answer put into it.
    FClientId = TrBtrClientId::FromBytes(C.ClientId.data());
    return Status;
  };
  // Every attempt sends the caller's length again: a locked answer may have changed it.
  const int32_t SentLength = DataLength;
  int32_t Status = 0;
  // Only the two timed modes are repeated here. dbLockWaitForever makes a single attempt, because
  // ApplyLockMode has already asked the engine to do the waiting.
  if (LockMode == dbLockWait || LockMode == dbLockWaitExtended) {
    const uint32_t Limit = LockMode == dbLockWait ? C_LockWait : C_LockWaitExtended;
    uint32_t Start = TickCount();
    for (;;) {
      DataLength = SentLength;
      Status = Attempt();
      if (Status == BTR_ErrRecordLocked && !FTxnActive) break;  // 500 below ends the wait
      if (Status != BTR_ErrRecordLocked) break;
      const uint32_t Now = TickCount();
      // Without this reset a substitute or wrapped count would be compared with a start from
      // before the wrap. With Start 4294967000 and Now 200, Start becomes 200 and the wait is
      // measured afresh, so it can last longer than Limit in total.
      if (Now < Start) Start = Now;  // the counter wrapped
      // Tested after an attempt and before the pause, so at least one attempt is made. When time
      // runs out, the record-locked status is what the caller gets.
      if (Now - Start > Limit) break;
      Pause(C_LockSleepInterval);
    }
  } else {
    Status = Attempt();
  }
  // Outside a transaction a lock request gets this status whatever the engine answered, success
  // included. The call has already been made by then, so the caller's buffers may hold new
  // contents.
  if (LockMode != dbNoLock && !FTxnActive) Status = BTR_ErrLockOutsideTransaction;
  return Status;
}

// For operations that concern no file opened by the caller: it lends the wrapper's own position
// block and buffers. The key buffer goes out as it stands, so a caller that needs a text there
// must put it in first.
int32_t TBtrWrapper::OwnCall(uint16_t OpCode, uint8_t KeyNumber, int32_t DataLength) {
  _DataBufferLength = DataLength;
  return BtrCall(OpCode, _pPositionBlock->Contents.data(), _DataBuffer.data(), _DataBufferLength,
                 _pKeyBuffer->Contents.data(), KeyNumber, dbNoLock, int32_t(_DataBuffer.size()));
}

void TBtrWrapper::PutOwnKeyText(const std::string& Text) { PutText(_pKeyBuffer->Contents.data(), Text); }

// Gives the plain operation code. ApplyLockMode or GetKey then adds its bias to it, so the result
// must not carry one already.
uint16_t TBtrWrapper::OpGet(TeDbReadMode ReadMode) {
  switch (ReadMode) {
    case dbReadEqual: return BTR_OpGetEqual;
    case dbReadNext: return BTR_OpGetNext;
    case dbReadPrevious: return BTR_OpGetPrevious;
    case dbReadGreater: return BTR_OpGetGreater;
    case dbReadGreaterOrEqual: return BTR_OpGetGreaterOrEqual;
    case dbReadLess: return BTR_OpGetLess;
    case dbReadLessOrEqual: return BTR_OpGetLessOrEqual;
    case dbReadFirst: return BTR_OpGetFirst;
    case dbReadLast: return BTR_OpGetLast;
    default: return 0;
  }
}

// The timed modes use the no-wait lock on purpose: the engine answers at once when a record is
// locked, and BtrCall does the pausing and the time limit. A waiting lock here would block inside
// the first attempt.
uint16_t TBtrWrapper::ApplyLockMode(uint16_t OpCode, TeDbLockMode LockMode) {
  switch (LockMode) {
    case dbLockWait:
    case dbLockWaitExtended:
    case dbLockNoWait: return uint16_t(OpCode + BTR_OpBiasMultipleNowaitLock);
    case dbLockWaitForever: return uint16_t(OpCode + BTR_OpBiasMultipleWaitLock);
    default: return OpCode;
  }
}

// ---- Operations ---------------------------------------------------------------------------------

int32_t TBtrWrapper::Open(const std::string& FileName, TeDbOpenMode OpenMode,
                          TrBtrPositionBlock& Pos) {
  // Btrieve takes the file name in the key buffer, which is why the wrapper's own one is
  // overwritten here.
  PutOwnKeyText(FileName);
  _DataBuffer.fill(0);  // an empty owner name
  _DataBufferLength = 1;
  // An open carries its mode in the place of the key number. Any mode other than the two named
  // here opens the file normally.
  const uint8_t Mode = OpenMode == dbOpenSharedReadOnly       ? BTR_OpenReadOnly
                       : OpenMode == dbOpenExclusiveReadWrite ? BTR_OpenExclusive
                                                              : BTR_OpenNormal;
  return BtrCall(BTR_OpOpen, Pos.Contents.data(), _DataBuffer.data(), _DataBufferLength,
                 _pKeyBuffer->Contents.data(), Mode, dbNoLock, int32_t(_DataBuffer.size()));
}

int32_t TBtrWrapper::Close(TrBtrPositionBlock& Pos) {
  _DataBufferLength = 0;
  return BtrCall(BTR_OpClose, Pos.Contents.data(), _DataBuffer.data(), _DataBufferLength,
                 _pKeyBuffer->Contents.data(), 0, dbNoLock);
}

// DataLength is a copy, so a length changed by the call does not reach the caller. KeyBuffer is
// the caller's own and receives the key value of the new record.
int32_t TBtrWrapper::Insert(TrBtrPositionBlock& Pos, void* Data, int32_t DataLength,
                            TrBtrKeyBuffer& KeyBuffer, uint8_t KeyNumber) {
  return BtrCall(BTR_OpInsert, Pos.Contents.data(), Data, DataLength, KeyBuffer.Contents.data(),
                 KeyNumber, dbNoLock, DataLength);
}

// Replaces the record at the current position of Pos, so a read has to set that position first.
int32_t TBtrWrapper::Update(TrBtrPositionBlock& Pos, void* Data, int32_t DataLength,
                            TrBtrKeyBuffer& KeyBuffer, uint8_t KeyNumber) {
  return BtrCall(BTR_OpUpdate, Pos.Contents.data(), Data, DataLength, KeyBuffer.Contents.data(),
                 KeyNumber, dbNoLock, DataLength);
}

// Data holds several records in the Btrieve extended-insert layout, which the caller must build;
// nothing is packed here.
int32_t TBtrWrapper::InsertExtended(TrBtrPositionBlock& Pos, void* Data, int32_t DataLength,
                                    TrBtrKeyBuffer& KeyBuffer, uint8_t KeyNumber) {
  return BtrCall(BTR_OpInsertExtended, Pos.Contents.data(), Data, DataLength,
                 KeyBuffer.Contents.data(), KeyNumber, dbNoLock, DataLength);
}

// Removes the record at the current position of Pos; no key or address is sent to choose it, so a
// read must come first.
int32_t TBtrWrapper::Delete(TrBtrPositionBlock& Pos) {
  _DataBufferLength = 0;
  return BtrCall(BTR_OpDelete, Pos.Contents.data(), _DataBuffer.data(), _DataBufferLength,
                 _pKeyBuffer->Contents.data(), 0, dbNoLock);
}

int32_t TBtrWrapper::Get(TrBtrPositionBlock& Pos, void* Data, int32_t& DataLength,
                         TrBtrKeyBuffer& KeyBuffer, uint8_t KeyNumber, TeDbReadMode ReadMode,
                         TeDbLockMode LockMode) {
  // DataLength comes in as the room in Data and goes out as the length answered. The room is kept
  // apart so that it stays the same over all attempts of a lock wait.
  const int32_t Capacity = DataLength;
  return BtrCall(ApplyLockMode(OpGet(ReadMode), LockMode), Pos.Contents.data(), Data, DataLength,
                 KeyBuffer.Contents.data(), KeyNumber, LockMode, Capacity);
}

int32_t TBtrWrapper::GetKey(TrBtrPositionBlock& Pos, TrBtrKeyBuffer& KeyBuffer, uint8_t KeyNumber,
                            TeDbReadMode ReadMode) {
  // No record data is wanted, so neither buffer nor room is given; the key found comes back in
  // KeyBuffer.
  int32_t Length = 0;
  return BtrCall(uint16_t(OpGet(ReadMode) + BTR_OpBiasGetKeyRead), Pos.Contents.data(), nullptr,
                 Length, KeyBuffer.Contents.data(), KeyNumber, dbNoLock, 0);
}

int32_t TBtrWrapper::GetDirectRecord(TrBtrPositionBlock& Pos, void* Data, int32_t& DataLength,
                                     TrBtrKeyBuffer& KeyBuffer, uint8_t KeyNumber,
                                     TeDbLockMode LockMode) {
  // Data does double duty: Btrieve expects the 4-byte record address at its start and puts the
  // record over it. It needs room for 4 bytes even when the record is shorter.
  const int32_t Capacity = DataLength;
  return BtrCall(ApplyLockMode(BTR_OpGetDirect, LockMode), Pos.Contents.data(), Data, DataLength,
                 KeyBuffer.Contents.data(), KeyNumber, LockMode, Capacity);
}

int32_t TBtrWrapper::GetPosition(TrBtrPositionBlock& Pos, int32_t& RecordAddress) {
  uint8_t Address[4] = {};
  // The caller's value is put in first, so if the call fails without writing an address,
  // RecordAddress comes back unchanged.
  BtrPutI32(Address, RecordAddress);
  int32_t Length = 4;
  const int32_t Status = BtrCall(BTR_OpGetPosition, Pos.Contents.data(), Address, Length,
                                 _pKeyBuffer->Contents.data(), 0, dbNoLock, 4);
  RecordAddress = BtrGetI32(Address);
  return Status;
}

// Data carries the request descriptor in and the found records out, so it must be filled again
// before each call.
int32_t TBtrWrapper::GetNextExtended(TrBtrPositionBlock& Pos, void* Data, int32_t& DataLength,
                                     TrBtrKeyBuffer& KeyBuffer, uint8_t KeyNumber) {
  const int32_t Capacity = DataLength;
  return BtrCall(BTR_OpGetNextExtended, Pos.Contents.data(), Data, DataLength,
                 KeyBuffer.Contents.data(), KeyNumber, dbNoLock, Capacity);
}

int32_t TBtrWrapper::GetPreviousExtended(TrBtrPositionBlock& Pos, void* Data,
                                         int32_t& DataLength, TrBtrKeyBuffer& KeyBuffer,
                                         uint8_t KeyNumber) {
  const int32_t Capacity = DataLength;
  return BtrCall(BTR_OpGetPreviousExtended, Pos.Contents.data(), Data, DataLength,
                 KeyBuffer.Contents.data(), KeyNumber, dbNoLock, Capacity);
}

int32_t TBtrWrapper::Stat(TrBtrPositionBlock& Pos, int32_t& RecordCount) {
  std::vector<uint8_t> Descriptor(C_BtrStatDescriptorSize, 0);
  int32_t Length = C_BtrStatDescriptorSize;
  const int32_t Status = BtrCall(BTR_OpStat, Pos.Contents.data(), Descriptor.data(), Length,
                                 _pKeyBuffer->Contents.data(), 255, dbNoLock,
                                 C_BtrStatDescriptorSize);
  // The count lies behind three 16-bit fields: record length, page size and number of indexes.
  // After a failure the caller gets 0, which is told apart from an empty file only by the status.
  RecordCount = Status == 0 ? BtrGetI32(Descriptor.data() + 6) : 0;
  return Status;
}

int32_t TBtrWrapper::CreateFile(const std::string& FileName,
                                std::unique_ptr<TrBtrFileSpec> FileSpec,
                                std::vector<std::unique_ptr<TrBtrKeySpec>> KeySpecs,
                                bool Overwrite) {
  // One 16-byte block for the file, then one for each key: three keys make 64 bytes. Without a
  // FileSpec the first block stays zero.
  std::vector<uint8_t> Buffer(16 + 16 * KeySpecs.size(), 0);
  if (FileSpec) {
    const auto Bytes = FileSpec->ToBytes();
    std::memcpy(Buffer.data(), Bytes.data(), 16);
  }
  for (size_t I = 0; I < KeySpecs.size(); ++I) {
    // A null entry leaves 16 zero bytes in its place, so the keys behind it keep their slots.
    if (!KeySpecs[I]) continue;
    const auto Bytes = KeySpecs[I]->ToBytes();
    std::memcpy(Buffer.data() + 16 + 16 * I, Bytes.data(), 16);
  }
  PutOwnKeyText(FileName);
  int32_t Length = int32_t(Buffer.size());
  // For a create the key number says what to do with an existing file: 0 replaces it, 255 makes
  // the call fail.
  return BtrCall(BTR_OpCreate, _pPositionBlock->Contents.data(), Buffer.data(), Length,
                 _pKeyBuffer->Contents.data(), Overwrite ? 0 : 255, dbNoLock, Length);
}

int32_t TBtrWrapper::SetDirectory(const std::string& Folder) {
  PutOwnKeyText(Folder);
  return OwnCall(BTR_OpSetDirectory, 0);
}

int32_t TBtrWrapper::BeginTransaction() {
  const int32_t Status = OwnCall(BTR_OpBeginConcurrentTransaction, 0);
  // The flag is set only when the engine agreed, since BtrCall relies on it to let locking reads
  // through.
  if (Status == 0) FTxnActive = true;
  return Status;
}

// The flag is cleared whatever the status is, so locking reads after this report
// BTR_ErrLockOutsideTransaction until a new BeginTransaction succeeds.
int32_t TBtrWrapper::EndTransaction() {
  const int32_t Status = OwnCall(BTR_OpEndTransaction, 0);
  FTxnActive = false;
  return Status;
}

int32_t TBtrWrapper::AbortTransaction() {
  const int32_t Status = OwnCall(BTR_OpAbortTransaction, 0);
  FTxnActive = false;
  return Status;
}

int32_t TBtrWrapper::Version(int32_t& V, int32_t& Revision, char& Engine) {
  uint8_t Descriptor[C_BtrVersionDescriptorSize] = {};
  int32_t Length = C_BtrVersionDescriptorSize;
  const int32_t Status = BtrCall(BTR_OpVersion, _pPositionBlock->Contents.data(), Descriptor,
                                 Length, _pKeyBuffer->Contents.data(), 0, dbNoLock,
                                 C_BtrVersionDescriptorSize);
  // On failure the three results keep the values the caller had in them.
  if (Status == 0) {
    V = int16_t(BtrGetU16(Descriptor));
    Revision = int16_t(BtrGetU16(Descriptor + 2));
    Engine = char(Descriptor[4]);
  }
  return Status;
}

int32_t TBtrWrapper::Stop() { return OwnCall(BTR_OpStop, 0); }

int32_t TBtrWrapper::Reset() {
  std::memset(_pKeyBuffer->Contents.data(), 0, 8);
  return OwnCall(BTR_OpReset, 0);
}

// ---- Chunks -------------------------------------------------------------------------------------
//
// The bridge places a get-chunk's bytes in UsersDataMM and answers a data length that counts
// the descriptor's 24 header bytes too, so that the whole of what was read travels back
// through the block; the actual length is what lies behind the header.

int32_t TBtrWrapper::GetChunk(TrBtrPositionBlock& Pos, int32_t RecordAddress, uint8_t* Buffer,
                              int32_t ChunkOffset, int32_t ChunkLength, int32_t& ActualLength) {
  // Any negative offset asks for the chunk after the last one read in the same record; the offset
  // field is then sent as 0.
  const bool bNext = ChunkOffset < 0;
  std::vector<uint8_t> D(C_BtrGetChunkDescriptorSize, 0);
  // A request longer than the descriptor's data area is shortened, not refused. Callers with more
  // to read use GetChunkLong.
  const int32_t Length = std::clamp(ChunkLength, 0, C_BtrChunkDataSize);
  BtrPutI32(D.data(), RecordAddress);
  BtrPutI32(D.data() + 4, int32_t(bNext ? BTR_ChunkSubIndirectRandom | BTR_ChunkSubBiasNextInRecord
                                        : BTR_ChunkSubIndirectRandom));
  BtrPutI32(D.data() + 8, 1);
  BtrPutI32(D.data() + 12, bNext ? 0 : ChunkOffset);
  BtrPutI32(D.data() + 16, Length);
  BtrPutI32(D.data() + 20, 0);
  // The caller's bytes go in first because the whole Length is copied back at the end, even after
  // a failure. Whatever the call did not write therefore returns unchanged. Buffer must hold
  // Length readable bytes.
  std::memcpy(D.data() + C_BtrGetChunkHeader, Buffer, size_t(Length));
  int32_t DataLength = C_BtrGetChunkDescriptorSize;
  const int32_t Status = BtrCall(BTR_OpGetDirect, Pos.Contents.data(), D.data(), DataLength,
                                 nullptr, BTR_GetChunkKeyNumber, dbNoLock,
                                 C_BtrGetChunkDescriptorSize);
  // The answer counts the header too: 1024 answered means 1000 bytes read. The clamp keeps an
  // answer shorter than the header from giving a negative length.
  ActualLength = Status == 0 ? std::clamp(DataLength - C_BtrGetChunkHeader, 0, Length) : 0;
  std::memcpy(Buffer, D.data() + C_BtrGetChunkHeader, size_t(Length));
  return Status;
}

// Continues where the previous GetChunk on the same Pos stopped, so no other operation on Pos may
// come between.
int32_t TBtrWrapper::GetChunkNext(TrBtrPositionBlock& Pos, int32_t RecordAddress, uint8_t* Buffer,
                                  int32_t ChunkLength, int32_t& ActualLength) {
  return GetChunk(Pos, RecordAddress, Buffer, -1, ChunkLength, ActualLength);
}

// Reads piece by piece: with an FChunkSize of 1000, a TotalLength of 2500 is asked for as 1000,
// 1000 and 500. After an error ActualLength still counts the bytes read before it. FChunkSize must
// be positive and no more than C_BtrChunkDataSize, or the shortened piece would look like the end
// of the record.
int32_t TBtrWrapper::GetChunkLong(TrBtrPositionBlock& Pos, int32_t RecordAddress, uint8_t* Buffer,
                                  int32_t Offset, int32_t TotalLength, int32_t& ActualLength) {
  ActualLength = 0;
  int32_t Status = 0;
  bool bFirst = true;
  while (ActualLength < TotalLength) {
    const int32_t Piece = std::min(FChunkSize, TotalLength - ActualLength);
    int32_t Got = 0;
    Status = bFirst ? GetChunk(Pos, RecordAddress, Buffer, Offset, Piece, Got)
                    : GetChunkNext(Pos, RecordAddress, Buffer + ActualLength, Piece, Got);
    bFirst = false;
    if (Status != 0) break;
    ActualLength += Got;
    if (Got < Piece) break;  // the record ended
  }
  return Status;
}

int32_t TBtrWrapper::UpdateChunk(TrBtrPositionBlock& Pos, const uint8_t* Data,
                                 int32_t ChunkOffset, int32_t ChunkLength, uint8_t KeyNumber) {
  return UpdateChunkAs(Pos, BTR_ChunkSubIndirectRandom, Data, ChunkOffset, ChunkLength, KeyNumber);
}

int32_t TBtrWrapper::UpdateChunkNext(TrBtrPositionBlock& Pos, const uint8_t* Data,
                                     int32_t ChunkLength, uint8_t KeyNumber) {
  return UpdateChunkAs(Pos, BTR_ChunkSubIndirectRandom | BTR_ChunkSubBiasNextInRecord, Data, 0,
                       ChunkLength, KeyNumber);
}

// Shared by the update and append calls, which differ only in Subfunction and offset. It sends no
// record address, so the change applies to the record at the current position of Pos.
int32_t TBtrWrapper::UpdateChunkAs(TrBtrPositionBlock& Pos, uint32_t Subfunction,
                                   const uint8_t* Data, int32_t ChunkOffset, int32_t ChunkLength,
                                   uint8_t KeyNumber) {
  std::vector<uint8_t> D(C_BtrUpdateChunkDescriptorSize, 0);
  const int32_t Length = std::clamp(ChunkLength, 0, C_BtrChunkDataSize);
  BtrPutI32(D.data(), int32_t(Subfunction));
  BtrPutI32(D.data() + 4, 1);
  BtrPutI32(D.data() + 8, ChunkOffset);
  BtrPutI32(D.data() + 12, Length);
  BtrPutI32(D.data() + 16, 0);
  // With a length of 0 Data is not touched and may be null.
  if (Length > 0) std::memcpy(D.data() + C_BtrUpdateChunkHeader, Data, size_t(Length));
  int32_t DataLength = C_BtrUpdateChunkDescriptorSize;
  return BtrCall(BTR_OpUpdateChunk, Pos.Contents.data(), D.data(), DataLength, nullptr, KeyNumber,
                 dbNoLock, C_BtrUpdateChunkDescriptorSize);
}

// The first piece goes to Offset and the others follow on from it. A failure stops the loop but
// leaves the pieces already written; only a transaction around the call can take them back.
// FChunkSize must not exceed C_BtrChunkDataSize, because Done advances by the whole piece.
int32_t TBtrWrapper::UpdateChunkLong(TrBtrPositionBlock& Pos, const uint8_t* Data, int32_t Offset,
                                     int32_t TotalLength, uint8_t KeyNumber) {
  int32_t Done = 0;
  int32_t Status = 0;
  while (Done < TotalLength) {
    const int32_t Piece = std::min(FChunkSize, TotalLength - Done);
    Status = Done == 0 ? UpdateChunk(Pos, Data, Offset, Piece, KeyNumber)
                       : UpdateChunkNext(Pos, Data + Done, Piece, KeyNumber);
    if (Status != 0) break;
    Done += Piece;
  }
  return Status;
}

int32_t TBtrWrapper::AppendChunk(TrBtrPositionBlock& Pos, const uint8_t* Data, int32_t Length,
                                 uint8_t KeyNumber) {
  return UpdateChunkAs(Pos, BTR_ChunkSubIndirectRandom | BTR_ChunkSubBiasAppend, Data, 0, Length,
                       KeyNumber);
}

// Every piece is sent as the same append: each one moves the end of the record, so the next lands
// right behind it and no offset is needed.
int32_t TBtrWrapper::AppendChunkLong(TrBtrPositionBlock& Pos, const uint8_t* Data, int32_t Length,
                                     uint8_t KeyNumber) {
  int32_t Done = 0;
  int32_t Status = 0;
  while (Done < Length) {
    const int32_t Piece = std::min(FChunkSize, Length - Done);
    Status = AppendChunk(Pos, Data + Done, Piece, KeyNumber);
    if (Status != 0) break;
    Done += Piece;
  }
  return Status;
}

// RecordLength is what remains: 300 keeps bytes 0 to 299 and drops the rest.
int32_t TBtrWrapper::TruncateChunk(TrBtrPositionBlock& Pos, int32_t RecordLength,
                                   uint8_t KeyNumber) {
  uint8_t D[C_BtrTruncateChunkDescriptorSize] = {};
  BtrPutI32(D, int32_t(BTR_ChunkSubTruncate));
  BtrPutI32(D + 4, RecordLength);
  int32_t DataLength = C_BtrTruncateChunkDescriptorSize;
  return BtrCall(BTR_OpUpdateChunk, Pos.Contents.data(), D, DataLength, nullptr, KeyNumber,
                 dbNoLock, C_BtrTruncateChunkDescriptorSize);
}

// ---- Specs and names ----------------------------------------------------------------------------

std::unique_ptr<TrBtrFileSpec> TBtrWrapper::CreateFileSpec(uint16_t RecordLength,
                                                           uint16_t PageSize, uint16_t IndexCount,
                                                           uint16_t Flags) {
  auto Spec = std::make_unique<TrBtrFileSpec>();
  Spec->RecLength = RecordLength;
  Spec->PageSize = PageSize;
  Spec->IndexCount = IndexCount;
  Spec->Flags = Flags;
  return Spec;
}

std::unique_ptr<TrBtrKeySpec> TBtrWrapper::CreateKeySpec(uint16_t KeyOffset, uint16_t KeyLength,
                                                         uint8_t KeyNumber, TeBtrKeyType KeyType,
                                                         uint16_t Flags) {
  auto Spec = std::make_unique<TrBtrKeySpec>();
  // Btrieve counts key positions from 1, so a field at offset 0 is sent as position 1.
  Spec->KeyPosition = uint16_t(KeyOffset + 1);
  Spec->KeyLength = KeyLength;
  // This flag tells Btrieve to look at ExtendedType. It is added and not or-ed, so Flags must not
  // contain it already, or the sum would carry into another bit.
  Spec->Flags = uint16_t(Flags + BTR_KeyExtendedType);
  // These are Btrieve's own codes for extended key types, so they must not be renumbered.
  switch (KeyType) {
    case btrKeyTypeString: Spec->ExtendedType = 0; break;
    case btrKeyTypeInteger: Spec->ExtendedType = 1; break;
    case btrKeyTypeUnsignedBinary: Spec->ExtendedType = 14; break;
    case btrKeyTypeAutoincrement: Spec->ExtendedType = 15; break;
  }
  Spec->KeyNumber = KeyNumber;
  return Spec;
}

// Works on bytes, not characters: a two-byte UTF-8 letter such as "ü" becomes two underscores, so
// different names can end up the same. The cast is needed because char may be signed, and bytes
// from 128 up would then compare as negative.
std::string TBtrWrapper::FormatBtrieveFilename(const std::string& FileName) {
  std::string S = FileName;
  for (char& C : S)
    if (uint8_t(C) > 126) C = '_';
  return S;
}

// ---- The bridge ---------------------------------------------------------------------------------

int32_t TBtrWrapper::LoadDLL(const std::string& /*LibraryName*/) {
  // LoadMemMap comes before SendLoadDLL, and only the second gives a status. The library name is
  // ignored.
  TBtrBridge::LoadMemMap();
  return TBtrBridge::SendLoadDLL();
}

uint32_t TBtrWrapper::GetMkdeProcessId() { return 0; }
uint32_t TBtrWrapper::GetPervasiveProcessId() { return 0; }
uint32_t TBtrWrapper::GetRQWDbMemMapId() { return TBtrBridge::MemMapProcessId(); }
// No outside engine runs here: there is nothing to stop.
bool TBtrWrapper::StopMkde(int32_t /*WaitMs*/) { return false; }
bool TBtrWrapper::StopW3dbsmgr(int32_t /*WaitMs*/) { return false; }
// Acts on the bridge that all wrappers in the process share, not just on this one.
bool TBtrWrapper::StopRQWDbMemMap(int32_t WaitMs) { return TBtrBridge::StopBridge(WaitMs); }
