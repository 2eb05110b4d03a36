#pragma once

// Registers the catalog, options and support dialogs of this library with the program's
// dialog registry (open, delete, rebuild, restore and import of catalogs, the options, the log
// viewer, the problem report, sending the logs, About, the manual update check's notice) and
// fills the seams they answer: "-sendlogs", the update notice of the web task and the
// synchronise dialog's link to the options. Main thread, once at start-up.
void InitializeZuDOptions();
// Removes what InitializeZuDOptions registered (shut-down, tests).
void FinalizeZuDOptions();
