#pragma once

// Registers the catalog, options and support dialogs of this library with the program's
// dialog registry (open, delete, rebuild, restore and import of catalogs, the options, the log
// viewer, the problem report, sending the logs, About) and fills the client's seams they
// answer: "-sendlogs" and the update notice of the web task. Main thread, once at start-up.
void InitializeZuDOptions();
// Removes what InitializeZuDOptions registered (shut-down, tests).
void FinalizeZuDOptions();
