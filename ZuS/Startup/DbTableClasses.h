#pragma once
#include "ZuS/Startup/DbStartup.h"

// Within the catalog start-up only: the CreateTable of the id's table class (built in or
// registered with TDbStartup::RegisterTableClass); nullptr when none is known.
TDbStartup::TfDbCreateTable DbTableClassCreateTable(TeDbTableId eTableId);
