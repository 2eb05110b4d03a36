#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Zu/ZuGlobal.h"
#include "ZuS/Db/DbBaseClasses.h"

// Btrieve operation codes and values the program sends.
inline constexpr uint16_t BTR_OpOpen = 0;
inline constexpr uint16_t BTR_OpClose = 1;
inline constexpr uint16_t BTR_OpInsert = 2;
inline constexpr uint16_t BTR_OpUpdate = 3;
inline constexpr uint16_t BTR_OpDelete = 4;
inline constexpr uint16_t BTR_OpGetEqual = 5;
inline constexpr uint16_t BTR_OpGetNext = 6;
inline constexpr uint16_t BTR_OpGetPrevious = 7;
inline constexpr uint16_t BTR_OpGetGreater = 8;
inline constexpr uint16_t BTR_OpGetGreaterOrEqual = 9;
inline constexpr uint16_t BTR_OpGetLess = 10;
inline constexpr uint16_t BTR_OpGetLessOrEqual = 11;
inline constexpr uint16_t BTR_OpGetFirst = 12;
inline constexpr uint16_t BTR_OpGetLast = 13;
inline constexpr uint16_t BTR_OpCreate = 14;
inline constexpr uint16_t BTR_OpStat = 15;
inline constexpr uint16_t BTR_OpSetDirectory = 17;
inline constexpr uint16_t BTR_OpBeginTransaction = 19;
inline constexpr uint16_t BTR_OpEndTransaction = 20;
inline constexpr uint16_t BTR_OpAbortTransaction = 21;
inline constexpr uint16_t BTR_OpGetPosition = 22;
inline constexpr uint16_t BTR_OpGetDirect = 23;
inline constexpr uint16_t BTR_OpStop = 25;
inline constexpr uint16_t BTR_OpVersion = 26;
inline constexpr uint16_t BTR_OpReset = 28;
inline constexpr uint16_t BTR_OpGetNextExtended = 36;
inline constexpr uint16_t BTR_OpGetPreviousExtended = 37;
inline constexpr uint16_t BTR_OpInsertExtended = 40;
inline constexpr uint16_t BTR_OpUpdateChunk = 53;
inline constexpr uint16_t BTR_OpBeginConcurrentTransaction = 1019;
inline constexpr uint16_t BTR_OpBiasGetKeyRead = 50;
inline constexpr uint16_t BTR_OpBiasMultipleWaitLock = 300;
inline constexpr uint16_t BTR_OpBiasMultipleNowaitLock = 400;
inline constexpr uint8_t BTR_OpenNormal = 0;
inline constexpr uint8_t BTR_OpenReadOnly = 254;   // -2
inline constexpr uint8_t BTR_OpenExclusive = 252;  // -4
inline constexpr uint8_t BTR_GetChunkKeyNumber = 254;
inline constexpr uint8_t BTR_KeyNoCurrencyChange = 255;
inline constexpr uint32_t BTR_ChunkSubIndirectRandom = 0x80000001u;
inline constexpr uint32_t BTR_ChunkSubTruncate = 0x80000004u;
inline constexpr uint32_t BTR_ChunkSubBiasNextInRecord = 0x40000000u;
inline constexpr uint32_t BTR_ChunkSubBiasAppend = 0x20000000u;
inline constexpr uint16_t BTR_KeyExtendedType = 0x100;
inline constexpr int32_t BTR_ChunkSize = 12000;
inline constexpr uint32_t C_LockWait = 20000;
inline constexpr uint32_t C_LockWaitExtended = 60000;
inline constexpr uint32_t C_LockSleepInterval = 10;
inline constexpr uint16_t C_BaseProcessId = 64;
// "A lock was requested outside of a transaction": the program's own status.
inline constexpr int32_t BTR_ErrLockOutsideTransaction = 500;

// Sizes of the descriptors that travel in the data buffer.
inline constexpr int32_t C_BtrGetChunkHeader = 24;     // before UsersDataMM
inline constexpr int32_t C_BtrUpdateChunkHeader = 20;  // before UsersDataMM
inline constexpr int32_t C_BtrChunkDataSize = 14001;   // UsersDataMM
inline constexpr int32_t C_BtrGetChunkDescriptorSize = C_BtrGetChunkHeader + C_BtrChunkDataSize;
inline constexpr int32_t C_BtrUpdateChunkDescriptorSize =
    C_BtrUpdateChunkHeader + C_BtrChunkDataSize;
inline constexpr int32_t C_BtrTruncateChunkDescriptorSize = 8;
inline constexpr int32_t C_BtrStatDescriptorSize = 4111;
inline constexpr int32_t C_BtrVersionDescriptorSize = 15;

// The Btrieve client identity sent with every call (16 bytes).
struct TrBtrClientId {
  uint32_t Reserved1 = 0;
  uint32_t Reserved2 = 0;
  uint32_t Reserved3 = 0;
  uint16_t ProcessId = 0;
  uint16_t SessionId = 0;

  // The low 16 bits of the process id, moved up by 64 when they are below 64 (the engine
  // reserves the low ids).
  static TrBtrClientId Make(uint32_t ProcessIdOfProgram, uint16_t SessionId);
  std::array<uint8_t, 16> ToBytes() const;
  static TrBtrClientId FromBytes(const uint8_t* Bytes);
};

// One record call as it travels: everything the engine reads and may write back. The data
// buffer holds DataLength bytes on the way in and the returned length on the way out; the
// engine may return at most the room the caller gave (DataCapacity).
struct TrBtrCall {
  uint16_t OpCode = 0;
  uint8_t* PositionBlock = nullptr;  // 129 bytes
  uint8_t* Data = nullptr;
  int32_t DataCapacity = 0;
  int32_t DataLength = 0;
  uint8_t* KeyBuffer = nullptr;  // 256 bytes
  uint8_t KeyNumber = 0;
  std::array<uint8_t, 16> ClientId{};
};

// One attempt of a record call: carries Call out and returns the status. The bridge's call
// (TBtrBridge::Call) by default; tests install a double.
using TfBtrOneCall = std::function<int32_t(TrBtrCall& Call)>;

// The Btrieve side of the record interface. Each operation is one record call (operation code,
// position block, data buffer and length, key buffer, key number) carried out by the record
// engine through the bridge, and returns the engine's status; nothing here raises. Every
// session and the database own one. Calls of one object run under one client identity, which
// the engine's answer replaces after each call.
//
// The lock-wait policy: a read under dbLockWait or dbLockWaitExtended asks the engine not to
// wait (bias 400) and retries every 10 ms while the record stays locked (84), for 20 s or 60 s;
// dbLockWaitForever leaves the waiting to the engine (bias 300). A lock asked for outside a
// transaction of this object answers 500 after the call has been carried out.
class TBtrWrapper {
 public:
  using TfTickCount = std::function<uint32_t()>;
  using TfPause = std::function<void(uint32_t Milliseconds)>;

  TBtrWrapper(const std::string& DatabasePath, uint16_t SessionId);
  ~TBtrWrapper();
  TBtrWrapper(const TBtrWrapper&) = delete;
  TBtrWrapper& operator=(const TBtrWrapper&) = delete;

  // The seams: the one attempt, the millisecond tick count and the pause between lock retries.
  // Process-wide; an empty function restores the real one.
  static void SetOneCall(TfBtrOneCall OneCall);
  static void SetClock(TfTickCount TickCount, TfPause Pause);

  int32_t BtrCall(uint16_t OpCode, uint8_t* PositionBlock, void* DataBuffer,
                  int32_t& DataLength, uint8_t* KeyBuffer, uint8_t KeyNumber,
                  TeDbLockMode LockMode, int32_t DataCapacity = -1);

  int32_t Open(const std::string& FileName, TeDbOpenMode OpenMode, TrBtrPositionBlock& Pos);
  int32_t Close(TrBtrPositionBlock& Pos);
  int32_t Insert(TrBtrPositionBlock& Pos, void* Data, int32_t DataLength,
                 TrBtrKeyBuffer& KeyBuffer, uint8_t KeyNumber);
  int32_t Update(TrBtrPositionBlock& Pos, void* Data, int32_t DataLength,
                 TrBtrKeyBuffer& KeyBuffer, uint8_t KeyNumber);
  int32_t InsertExtended(TrBtrPositionBlock& Pos, void* Data, int32_t DataLength,
                         TrBtrKeyBuffer& KeyBuffer, uint8_t KeyNumber);
  int32_t Delete(TrBtrPositionBlock& Pos);
  int32_t Get(TrBtrPositionBlock& Pos, void* Data, int32_t& DataLength, TrBtrKeyBuffer& KeyBuffer,
              uint8_t KeyNumber, TeDbReadMode ReadMode, TeDbLockMode LockMode);
  int32_t GetKey(TrBtrPositionBlock& Pos, TrBtrKeyBuffer& KeyBuffer, uint8_t KeyNumber,
                 TeDbReadMode ReadMode);
  // Data starts with the 4-byte record address.
  int32_t GetDirectRecord(TrBtrPositionBlock& Pos, void* Data, int32_t& DataLength,
                          TrBtrKeyBuffer& KeyBuffer, uint8_t KeyNumber, TeDbLockMode LockMode);
  int32_t GetPosition(TrBtrPositionBlock& Pos, int32_t& RecordAddress);
  int32_t GetNextExtended(TrBtrPositionBlock& Pos, void* Data, int32_t& DataLength,
                          TrBtrKeyBuffer& KeyBuffer, uint8_t KeyNumber);
  int32_t GetPreviousExtended(TrBtrPositionBlock& Pos, void* Data, int32_t& DataLength,
                              TrBtrKeyBuffer& KeyBuffer, uint8_t KeyNumber);
  // The record count of the open file (0 on a non-zero status).
  int32_t Stat(TrBtrPositionBlock& Pos, int32_t& RecordCount);
  // Takes ownership of FileSpec and every key specification. Overwrite false: 59 when the file exists.
  int32_t CreateFile(const std::string& FileName, std::unique_ptr<TrBtrFileSpec> FileSpec,
                     std::vector<std::unique_ptr<TrBtrKeySpec>> KeySpecs, bool Overwrite);
  int32_t SetDirectory(const std::string& Folder);
  int32_t BeginTransaction();
  // End and abort clear FTxnActive whatever the status.
  int32_t EndTransaction();
  int32_t AbortTransaction();
  int32_t Version(int32_t& Version, int32_t& Revision, char& Engine);
  int32_t Stop();
  int32_t Reset();

  // Chunks; offsets count from the start of the record.
  int32_t GetChunk(TrBtrPositionBlock& Pos, int32_t RecordAddress, uint8_t* Buffer,
                   int32_t ChunkOffset, int32_t ChunkLength, int32_t& ActualLength);
  int32_t GetChunkNext(TrBtrPositionBlock& Pos, int32_t RecordAddress, uint8_t* Buffer,
                       int32_t ChunkLength, int32_t& ActualLength);
  int32_t GetChunkLong(TrBtrPositionBlock& Pos, int32_t RecordAddress, uint8_t* Buffer,
                       int32_t Offset, int32_t TotalLength, int32_t& ActualLength);
  int32_t UpdateChunk(TrBtrPositionBlock& Pos, const uint8_t* Data, int32_t ChunkOffset,
                      int32_t ChunkLength, uint8_t KeyNumber);
  int32_t UpdateChunkNext(TrBtrPositionBlock& Pos, const uint8_t* Data, int32_t ChunkLength,
                          uint8_t KeyNumber);
  int32_t UpdateChunkLong(TrBtrPositionBlock& Pos, const uint8_t* Data, int32_t Offset,
                          int32_t TotalLength, uint8_t KeyNumber);
  int32_t AppendChunk(TrBtrPositionBlock& Pos, const uint8_t* Data, int32_t Length,
                      uint8_t KeyNumber);
  int32_t AppendChunkLong(TrBtrPositionBlock& Pos, const uint8_t* Data, int32_t Length,
                          uint8_t KeyNumber);
  int32_t TruncateChunk(TrBtrPositionBlock& Pos, int32_t RecordLength, uint8_t KeyNumber);

  static std::unique_ptr<TrBtrFileSpec> CreateFileSpec(uint16_t RecordLength, uint16_t PageSize,
                                                       uint16_t IndexCount, uint16_t Flags);
  static std::unique_ptr<TrBtrKeySpec> CreateKeySpec(uint16_t KeyOffset, uint16_t KeyLength,
                                                     uint8_t KeyNumber, TeBtrKeyType KeyType,
                                                     uint16_t Flags);
  // Btrieve file names are ASCII: every byte above 126 becomes "_".
  static std::string FormatBtrieveFilename(const std::string& FileName);
  // The operation code of a read mode (dbReadEqual 5 ... dbReadLast 13); 0 for the others.
  static uint16_t OpGet(TeDbReadMode ReadMode);
  static uint16_t ApplyLockMode(uint16_t OpCode, TeDbLockMode LockMode);

  // ---- The bridge (process-wide) -----------------------------------------------------------
  // Starts or finds the bridge and has it load the engine: the status (0 loaded).
  static int32_t LoadDLL(const std::string& LibraryName);
  // The outside engine's processes: there are none on this platform, so both answer 0.
  static uint32_t GetMkdeProcessId();
  static uint32_t GetPervasiveProcessId();
  // The bridge's process id as its own socket told it; 0 when no bridge is known.
  static uint32_t GetRQWDbMemMapId();
  static bool StopMkde(int32_t WaitMs);
  static bool StopW3dbsmgr(int32_t WaitMs);
  static bool StopRQWDbMemMap(int32_t WaitMs);

  uint32_t DatabaseMSec() const { return FDatabaseMSec; }
  void SetDatabaseMSec(uint32_t Value) { FDatabaseMSec = Value; }
  int32_t ChunkSize() const { return FChunkSize; }

  std::string FDatabasePath;
  TrBtrClientId FClientId;
  uint8_t FKeyLength = 255;
  int32_t FChunkSize = BTR_ChunkSize;
  uint32_t FDatabaseMSec = 0;
  bool FTxnActive = false;

 private:
  int32_t OwnCall(uint16_t OpCode, uint8_t KeyNumber, int32_t DataLength = 0);
  void PutOwnKeyText(const std::string& Text);
  int32_t UpdateChunkAs(TrBtrPositionBlock& Pos, uint32_t Subfunction, const uint8_t* Data,
                        int32_t ChunkOffset, int32_t ChunkLength, uint8_t KeyNumber);

  std::unique_ptr<TrBtrPositionBlock> _pPositionBlock;
  std::array<uint8_t, 256> _DataBuffer{};
  int32_t _DataBufferLength = 0;
  std::unique_ptr<TrBtrKeyBuffer> _pKeyBuffer;
};
