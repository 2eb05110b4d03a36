#pragma once

// Registers the Qt side of the client engine with the engine: the Tasks window that the task
// manager shows when a request is queued behind a running task, the main thread's one-shot
// timer of the task manager's future queue, the status form of a search run, the shared
// pictures (attachment-extension pictures of the folders) and the status bar's reports.
// FinalizeZuCUi removes them.
void InitializeZuCUi();
void FinalizeZuCUi();
