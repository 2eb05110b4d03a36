#include "Zu/ZuResourceString.h"

// The catalog's error classes are declared complete in the header; this unit has no code of
// its own.
