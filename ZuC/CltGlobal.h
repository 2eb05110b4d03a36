#pragma once

class TZuSession;

// The open catalog's client sessions, set by the client catalog while a catalog is open and
// nullptr otherwise: the main session (the user's requests), the read session (the folder
// cache's load and the list reads) and the task session (background tasks). Main thread only.
extern TZuSession* MainSession;
extern TZuSession* ReadSession;
extern TZuSession* TaskSession;

// Registers the client's objects with the catalog server: the client folder objects that the
// folder events carry. Called by main and by test fixtures; FinalizeZuC removes them.
void InitializeZuC();
void FinalizeZuC();
