#pragma once

// Start-up of the word index. InitializeZuW registers the word-index table classes (documents,
// queue, words A and B, slots 1 to 3, cross reference) with the catalog start-up, so that a new
// catalog gets their tables and every session can open them. The program calls it once at
// start-up, after the catalog start-up's own units are initialised and before a catalog is
// opened or created; tests call it in their fixtures. It also gives the catalog rules their
// feed of the word index (AppSetIndexFeed: the queue and the index texts' hand-off), item
// bodies (TMdoBody) the converters of their index texts, the indexer its reader of messages,
// and the search its word-integrity trace (TSeSearchResult::SetWordIntegrityCheck). Calling it
// again changes nothing.
void InitializeZuW();

// The word-index table classes alone (the first step of InitializeZuW): enough to open a
// catalog and search it. A program that only searches calls this instead of InitializeZuW, so
// that it links no message reader (and no GMime); its searches then cannot run the
// word-integrity trace (they throw when asked to). Calling it again changes nothing.
void InitializeZuWTables();
