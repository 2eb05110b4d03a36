#pragma once

// Registers the Qt side of the client engine with the engine: the Tasks window that the task
// manager shows when a request is queued behind a running task, the main thread's one-shot
// timer of the task manager's future queue, and the status form of a search run.
// FinalizeZuCUi removes them.
void InitializeZuCUi();
void FinalizeZuCUi();
