#include <clocale>

#include "Zu/ZuCommand.h"
#include "app/KfProgram.h"

int main(int argc, char** argv) {
  // Dates and texts follow the user's locale; numbers keep "." everywhere.
  std::setlocale(LC_ALL, "");
  std::setlocale(LC_NUMERIC, "C");

  // Two starts in the same second run only once.
  TZuRestartGuard Guard;
  if (!Guard.Start()) return 0;

  const int Result = KfRunProgram(argc, argv);

  // A restart asked for while the program ran starts the next instance now.
  Guard.Finish();
  return Result;
}
