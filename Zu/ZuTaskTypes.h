#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "Lum/LumRegIni.h"

// The parts of the client's background tasks (ZuC/CltTaskManager) that the engine units doing
// a task's work see: the word index's run reads a task's and a step's name and writes their
// counts. They live here, below both, so that the word index needs nothing of the client engine
// and the client's tasks are the very same objects.

// One step of a task (the synchronisation's steps), with its own counts.
class TCltTaskStep {
 public:
  TCltTaskStep();
  virtual ~TCltTaskStep() = default;

  TLumGuid FGuid;
  std::string Caption;
  void* Owner = nullptr;
  bool IsActive = false;
  bool IsComplete = false;
  int32_t TotalCount = 0;
  float ProcessCount = 0;  // fractional progress is allowed
  uint32_t ErrorCount = 0;
};

// A task's name, id and counts: the base of the client's task (TCltTask), which adds its
// queueing, steps and worker. The counts are written by the worker and read by the windows.
class TZuTask {
 public:
  TZuTask();
  virtual ~TZuTask() = default;
  TZuTask(const TZuTask&) = delete;
  TZuTask& operator=(const TZuTask&) = delete;

  std::string FName;
  TLumGuid FGuid;
  std::atomic<int32_t> FTotalCount{0};
  std::atomic<int32_t> FProcessCount{0};
  std::atomic<int32_t> FErrorCount{0};
  std::atomic<int32_t> FYieldCount{0};
  std::atomic<int32_t> FYieldMs{0};
};
