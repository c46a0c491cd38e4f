#pragma once
// Starting a program as a new process: no shell, an argument vector, the
// current environment.
//
// Thread-safe.
#include <cstdint>
#include <string>
#include <vector>

// Starts path with arguments (arguments[0] is the program name the new
// process sees). True with its process id in *pid; false with the error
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
