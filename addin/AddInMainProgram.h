#pragma once
// How the add-in reaches the main program: it finds the running main window through the
// window's socket, brings it to the front or asks it to close, and starts the program from its
// install path when none runs; and the three options the two share under the program's Options
// key. The add-in and the program share no code: the socket's request format and the registry
// files are their contract (docs/platform.md).
//
// The main window listens on "<runtime folder>/TKepFormMain" (the runtime folder is
// $XDG_RUNTIME_DIR/kepfind, else /tmp/kepfind-<uid>, private to the user). A request is three
// 64-bit little-endian integers (message, wParam, lParam); a sent request reads an 8-byte
// little-endian answer, a posted one reads nothing. Only a socket whose listening peer is the
// same user is spoken to. Runs on the host's user-interface thread.
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>

constexpr uint32_t WM_CLOSE = 0x0010;
constexpr uint32_t WM_USER = 0x0400;
constexpr char C_MainWindowClass[] = "TKepFormMain";

// Brings the running main window to the front, or starts the program when none answers.
void ActivateOrStartMainProgram();
// Brings the running main window to the front and asks it to close; never starts the program.
void CloseMainProgram();
// One candidate main window (the socket's path): true means go on with the next candidate,
// false stops the search (a main window answered and was acted on). Data carries nothing.
bool FindMainWindowProc(const std::string& Window, intptr_t Data);

// The shared options, read afresh at every call. A value of another registry kind than an
// integer raises EAddInRegError.
bool ReadHotKeyEnabled();     // OutlookKepShortcut, on when missing
bool ReadStartWithOutlook();  // OnOutlookStartup, off when missing
bool ReadCloseWithOutlook();  // CloseKepOnOutlookClose, off when missing

// The install folder as read from the six install keys (empty when none holds a path), and the
// program file that is started from it.
std::string ReadInstallPath();
std::string MainProgramFile(const std::string& InstallPath);

// The main window's socket path; empty when the runtime folder is missing or not private.
std::string MainWindowSocket();

// Seams for tests. The peer check decides whether a listening peer of that uid is spoken to
// (none: only this process's own user); the timeout bounds each query (5000 ms); the log sink
// receives each log line instead of the add-in's log file.
void AddInSetPeerCheck(std::function<bool(uid_t PeerUid)> Check);
void AddInSetQueryTimeout(int TimeoutMs);
void AddInSetLogSink(std::function<void(const std::string& Line)> Sink);
// A line of the add-in's log, beside the program's logs:
// "<local app data>/Morva/KEP Vazo/4.0/Logs/CmdAddInKF.log".
void AddInLog(const std::string& Text);
