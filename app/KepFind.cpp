#include <cstdio>
#include <string>

#include "KfVersion.h"

// The program body grows with the catalog views; until then the executable reports what it
// can do so far.
int main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  std::printf("%s %s\n", KF_PRODUCT_NAME, KF_FILE_VERSION);
  std::printf(
      "This build holds the foundation library (settings, logs, timestamps, utilities).\n"
      "The catalog, its views and the main window are not built yet.\n");
  return 0;
}
