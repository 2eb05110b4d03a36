#pragma once
#include <string>
#include <vector>

#include "Platform/PlatRegistry.h"

// The registry stand-in recovers a damaged root file by itself (it keeps the file under a
// dated name and goes on with what could be read; see Platform/PlatRegistry.h) and leaves a
// report. The start-up hands the reports to the user here, once.

// The text that tells the user of the given recoveries (one paragraph each); empty for none.
std::string LumRegistryDamageText(const std::vector<TPlatRegDamage>& Reports);

// Reads both root files (a damaged one is recovered then, whether or not anything had read it
// yet), takes the registry's waiting reports and, when there are any, shows their text in one warning
// (OK) through the dialog service, which answers by itself where nobody can be asked and then
// writes the text to the error log. Call on the main thread once the settings were first read.
// Never throws.
void LumReportDamagedRegistryFiles();

// The text that tells the user that a settings file cannot be saved, naming it and why.
std::string LumUnsavedSettingsText(const TPlatRegUnsaved& Unsaved);

// From now on settings that cannot be saved (a read-only settings folder, a full disk) keep
// the program going: the registry keeps such changes in memory for the rest of the process
// (TPlatRegistry::SetUnsavedHandler), and the first one is written to the error
// log and told in one warning (OK), shown on the main thread when it next runs its queued
// work (through the dialog service; with none registered the log says it). Never throws.
void LumKeepUnsavedSettings();
