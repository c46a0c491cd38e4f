#pragma once
// The system's request to quit: SIGTERM and SIGINT are turned into bytes on a
// self-pipe, so that a thread can poll for them and hand the request to the
// UI thread (signal handlers themselves may do nothing else safely).
//
// Thread rule: InstallQuitSignalPipe once, on the main thread before other
// threads start; QuitSignalFd and ReadQuitSignal from the one thread that
// polls the pipe; RaiseQuitSignal from any thread.

// Installs the handlers (SA_RESTART) and creates the pipe (close-on-exec,
// non-blocking). False when the pipe or a handler could not be set up.
bool InstallQuitSignalPipe();
// The read end of the pipe, or -1 before a successful install.
int QuitSignalFd();
// Reads one signal number from the pipe: the number, or 0 when none is waiting.
int ReadQuitSignal();

// Sends the process the system's quit (SIGTERM), which takes the route above.
void RaiseQuitSignal();
