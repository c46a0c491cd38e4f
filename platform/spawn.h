#pragma once
// Starting a program as a new process: no shell, an argument vector, the
// current environment.
//
// Every program the launcher starts (the client, a launcher for a link, the
// browser's opener, the disk tools) inherits descriptors 0, 1 and 2 alone:
// the rest are closed in the new process before its exec, whatever left them
// open without close-on-exec (libcurl makes its connection and wake-up
// sockets so, and a transfer may run while a program starts) and whatever
// the launcher itself was given. Starts through posix_spawn use SpawnProgram,
// a start through fork calls CloseDescriptorsAboveStandard in the child.
//
// Thread-safe.
#include <spawn.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

// posix_spawn (posix_spawnp with searchPath) with the caller's file actions
// and attributes (either may be null); the close of every descriptor above 2
// is appended to the actions, so it comes after the caller's own. Returns
// posix_spawn's result: 0 with the child's id in *pid, or an error number.
int SpawnProgram(pid_t* pid, const char* program, bool searchPath, posix_spawn_file_actions_t* actions,
                 const posix_spawnattr_t* attributes, char* const argv[]);

// Closes every descriptor above 2 of the calling process. For a child
// between its fork (or vfork) and its exec: system calls alone, no memory
// is touched.
void CloseDescriptorsAboveStandard();

// Starts path with arguments (arguments[0] is the program name the new
// process sees), through SpawnProgram. True with its process id in *pid; false with the error
// number in *err. The new process is a child of the caller; reap it with
// ReapChildIfEnded.
bool SpawnProcess(const std::string& path, const std::vector<std::string>& arguments, int64_t* pid, int* err);

// The path of the running executable ("" when the system cannot tell).
std::string CurrentExecutablePath();

// Collects the child's exit status without waiting: true when it has ended
// (then *status holds its wait status, when status is given).
bool ReapChildIfEnded(int64_t pid, int* status = nullptr);

// The process exit status for a wait status: the exit code, or 128 plus the
// number of the signal that ended it.
int ExitStatusFromWaitStatus(int waitStatus);
