#include "tests/Lum/Ui/LumUiTestEnv.h"

// One QApplication for the whole binary.
static testing::Environment* const GZuDEnvironment =
    testing::AddGlobalTestEnvironment(new TLumUiTestEnvironment);
