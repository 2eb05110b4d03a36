#pragma once
#include <cstdint>

class TLumRegIniEntry;
class TZuConfiguration;

// The reading pane's reads of one configuration entry. The pane must show a message even when
// the configuration cannot be made or an entry cannot be read, so these answer the caller's
// default then instead of raising.
using TMdvConfigEntry = TLumRegIniEntry& (TZuConfiguration::*)() const;
bool MdvConfigBoolean(TMdvConfigEntry Entry, bool Default);
int32_t MdvConfigInteger(TMdvConfigEntry Entry, int32_t Default);
