#pragma once

// Registers the Qt side of the client engine with the engine: the Tasks window that the task
// manager shows when a request is queued behind a running task, and the main thread's one-shot
// timer of the task manager's future queue. FinalizeZuCUi removes them.
void InitializeZuCUi();
void FinalizeZuCUi();
