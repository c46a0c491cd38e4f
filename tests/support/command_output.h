#pragma once
// Runs a shell command and returns what it wrote to standard output.
#include <string>

// status (optional) receives the wait status of the command.
std::string CommandOutput(const std::string& command, int* status = nullptr);

// The path of the running test executable.
std::string SelfExecutable();
