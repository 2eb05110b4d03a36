#pragma once

// Start-up of the word index. InitializeZuW registers the word-index table classes (documents,
// queue, words A and B, slots 1 to 3, cross reference) with the catalog start-up, so that a new
// catalog gets their tables and every session can open them. The program calls it once at
// start-up, after the catalog start-up's own units are initialised and before a catalog is
// opened or created; tests call it in their fixtures. It also gives item bodies (TMdoBody) the converters of their
// index texts. Calling it again changes nothing.
void InitializeZuW();
