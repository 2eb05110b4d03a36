/*
 * Calls the entry's accessor through a member pointer inside the try, so a failing Instance() also
 * ends in the default.
 */
#include "Mdv/MdvConfig.h"

#include "Zu/ZuConfiguration.h"

bool MdvConfigBoolean(TMdvConfigEntry Entry, bool Default) {
  try {
    return (TZuConfiguration::Instance().*Entry)().AsBoolean();
  } catch (...) {
    return Default;
  }
}

int32_t MdvConfigInteger(TMdvConfigEntry Entry, int32_t Default) {
  try {
    return (TZuConfiguration::Instance().*Entry)().AsInteger();
  } catch (...) {
    return Default;
  }
}
