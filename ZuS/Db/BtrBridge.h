#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "Lum/LumException.h"
#include "ZuS/Db/BtrWrapper.h"

// The program's side of the bridge to the record engine. The engine runs in a separate
// program of ours, RORarido, beside KepFind. The program hands it every record call as one
// request block (BtrBridgeBlock.h) in a POSIX shared memory object of 18,000 bytes (mode
// 0600), guarded by a process-shared mutex in a second shared memory object, and asks it to
// carry the block out with a request on the bridge's local socket "RORarido-<identity>" in
// the private runtime folder. Both sides check that the peer is the same user.
//
// Starting: the first start makes the identity (the date-time as days since 1899-12-30 and a
// random number, joined by "_"), the mutex and the mapping; bridges of earlier runs found in
// the runtime folder are told to quit; then RORarido is started from the program folder with
// the identity as its only argument and its socket is looked for at most five times, 500 ms
// apart. The bridge's process id comes from the socket's peer credentials (MemMapProcessId);
// a process is only ever stopped by that id, never looked up by name.
//
// A call waits for the bridge's answer without a time-out; a bridge whose socket is closed
// (gone, or never found) answers at once, and the block reads back as written: status 990.
// Calls of all threads are serialised.
class TBtrBridge {
 public:
  // Starts or finds the bridge (LoadMemMap). Raises EMappingException when the shared memory
  // cannot be made. A bridge that does not come shows "Load RORarido failed: " + the program
  // folder + "RORarido" and leaves no bridge known.
  static void LoadMemMap();
  // The engine-load message: the bridge's answer, or 0 when no bridge is known (a message to a
  // missing window is answered with 0).
  static int32_t SendLoadDLL();
  // One attempt of a record call through the block; see TfBtrOneCall.
  static int32_t Call(TrBtrCall& Call);
  // Shut-down: tells the bridge to quit, removes the shared memory, then (closing delay 0 or
  // more) waits that long and runs the engine's kill tool; forgets the identity.
  static void ShutDown();
  // Ends the bridge process (SIGTERM) and looks every 250 ms, while the step is below WaitMs,
  // whether it is gone: true when it was gone in time. 0 waits not at all and gives false.
  static bool StopBridge(int32_t WaitMs);

  // Forgets the bridge, the shared memory and the identity without telling the bridge anything:
  // what a program that ended without its shut-down leaves behind (tests).
  static void Abandon();

  static uint32_t MemMapProcessId();
  static const std::string& Identity();
  static bool IsRunning();  // a bridge is known and its socket is open

  // The closing delay (milliseconds) that the record-call objects read from the settings.
  static void SetClosingDelay(int32_t DelayMs);
  static int32_t ClosingDelay();

  // Seams for tests: the bridge program (default: RORarido in the program folder), the pause
  // of the start and stop loops, and the engine's kill tool (none on this platform: the
  // default does nothing). Empty values restore the defaults.
  static void SetProgramFile(const std::string& ProgramFile);
  static void SetPause(std::function<void(uint32_t Milliseconds)> Pause);
  static void SetKillTool(std::function<void()> KillTool);
  static std::string ProgramFile();
};

// "Memory Mapping Error #<n>".
class EMappingException : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const override { return "EMappingException"; }
};
