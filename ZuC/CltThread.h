#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "Lum/LumThread.h"
#include "Zu/ZuGlobal.h"

class TTxn;
class TZuSession;

// The base of the client's worker threads. It adds a name for debuggers and tools (the first
// step of every worker's Execute) and the hand-over of the catalog events that a worker's
// requests queued in its session: the event handlers (folder cache, folder pane, message
// list) touch the user interface, so they run on the main thread only.
//
// A worker never hands events over while it holds a transaction of the catalog connection:
// the main thread may be waiting for that very transaction, and the delivery opens one of its
// own on the main thread.
class TCltThread : public TLumThread {
 public:
  // Names the calling thread (the kernel keeps the first 15 bytes). Never raises.
  static void SetName(const std::string& sName);
  // The name of the calling thread as the system keeps it (tests).
  static std::string GetName();

  // From the worker: delivers the session's queued events on the main thread and waits until
  // they have been delivered. Nothing when the session is absent or its queue is empty. While
  // the message list reports a drag, waits in 100 ms steps first. Raises ELumException when
  // the calling thread has a transaction of the catalog connection open.
  void SynchronizeEvents(TZuSession* SessionObject);

  // Whether the active message list is dragging; the views register their query. None: never.
  static void SetIsDraggingQuery(std::function<bool()> Query);
  // The pause of the workers' waits (drag, yields); tests replace it. None: a real sleep.
  static void SetSleep(std::function<void(int32_t Milliseconds)> Sleep);
  static void Sleep(int32_t Milliseconds);

  TZuSession* FSessionObject = nullptr;
};

// How a worker runs a catalog request: with deferred events, handed over to the main thread
// by HandOver (normally the worker's SynchronizeEvents) after each commit of a batch-mode
// request and once more at its end, also when it failed (its committed batches stay, and so
// do their events). The worker holds no catalog transaction at either point. The request's
// failure reaches the caller.
void CltProcessAndHandOver(TTxn& Txn, TZuSession* Session, const std::function<void()>& HandOver);

// The event mode of a request made by code that both the main thread and workers run (the
// folder actions, which the store event thread runs for a folder deleted in the store):
// immediate on the main thread, or where no main thread is marked; deferred on a worker, which
// hands its session's events over itself.
TeZuEventMode CltThreadEventMode();
