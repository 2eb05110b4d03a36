#pragma once
#include "app/KfProgram.h"

// The test hooks of the program's test build (KepFindTest, library KfAppTestHooks): the program
// a user runs (KepFind) links none of this. These environment variables serve the tests of the
// executable (tests/app) and nothing else:
//   KEPFIND_TEST_CLOSE_MAIN_WINDOW=1  closes the main window as soon as the event loop runs;
//                                     =2 once the client's start-up has completed;
//                                     =3 once the first synchronisation has completed (the
//                                     first run of a catalog also builds its word index);
//   KEPFIND_TEST_SCREENSHOT=<file>    with =2 or =3: the window is saved as a picture (PNG)
//                                     a moment before it closes;
//   KEPFIND_TEST_SWEEP=<file>         with =2 or =3: every command is run first (app/KfTestSweep.h;
//                                     KEPFIND_TEST_SWEEP_SKIP names those not run);
//   KEPFIND_TEST_BROWSE=<caption>     with =3: the folder of that caption and then the list's
//                                     first row are made current before the picture, and
//   KEPFIND_TEST_BROWSE_REPORT=<file> receives the list's rows and the reading pane's text
//                                     (app/KfTestBrowse.h); alone (with =2 or =3), what the
//                                     window shows as it stands, without browsing;
//   KEPFIND_TEST_BROWSE_PANE_WIDTH=<n> with KEPFIND_TEST_BROWSE: the folder pane's separator is
//                                     first moved so that the pane is n pixels wide;
//   KEPFIND_TEST_KEYS=<keys>          with =2 or =3: the keys go to the window first
//                                     (app/KfTestKeys.h);
//   KEPFIND_TEST_RESTART_FILE=<file>  when the file exists as the window closes, it is removed
//                                     and a restart is asked for (so only one start restarts);
//   KEPFIND_TEST_KILL_AT_SYNC_ITEM=<n> SIGKILL at a synchronisation's nth item look-up;
//   KEPFIND_TEST_FREE_DISK_SPACE=<n>  the synchronisation finds n bytes free on the catalog's disk;
//   KEPFIND_TEST_LEAVE_OPEN, KEPFIND_TEST_BOXES: the boxes of an offscreen run (app/KfTestBoxes.h);
//   KEPFIND_TEST_THREADING_FAULT=qt|events  once the window shows, a worker starts a Qt timer
//                                     (qt) or asks for window work (events): the checks below
//                                     end the process.

// Always, in the test build: a Qt warning that an object was used from the wrong thread, or a
// report of window work asked for on a worker (TLumMainThread::CheckMainThread), ends the
// process at once (abort) with the message on standard error.

// The hooks that act on those variables, for KfSetProgramTestHooks; installs the threading
// checks above.
TKfProgramTestHooks KfTestHooksFromEnvironment();
