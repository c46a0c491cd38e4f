#pragma once
// Starting the game client: its executable name, its argument vector and the
// fork/execv start. The started client goes to the supervision above this
// layer through LauncherUi::ClientStarted (launcher/launcher_ui.h).
//
// Thread rule: the builders are pure and thread-safe. StartClientProcess runs
// on the "Download" thread.
#include <sys/types.h>

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/string.h"

// The executable's file name from "binary_name": a name of at least 3 bytes
// that begins with "lib" loses those 3 bytes and everything from the first
// "." of the rest on; any other name is used unchanged.
String ClientExecutableName(std::string_view binaryName);

// The client's argument vector, built directly (no text is split again):
// the executable path, then for each parameter its key and its value, then
// "launcher" and the launcher's pid in upper-case hex, then each query pair's
// name and value. For values without a double quote or blank this is exactly
// what splitting the client command line would give.
std::vector<String> BuildClientArguments(const String& executable, const std::vector<std::pair<String, String>>& params,
                                         uint64_t launcherPid, const std::vector<std::pair<String, String>>& uriQuery);

// The client command line as one text (parameters quoted, " launcher %llX",
// the query pairs), as the client documents it.
String ClientCommandLine(const std::vector<std::pair<String, String>>& params, uint64_t launcherPid,
                         const std::vector<std::pair<String, String>>& uriQuery);

// chmod 0700, then fork (as vfork: the child shares the caller's memory
// until it execs) and execv(executable, arguments). Everything the child
// needs is prepared before the fork; the child resets its signal mask and
// dispositions, closes every descriptor above 2 (platform/spawn.h), execs
// and, when execv fails, ends with _exit(255). Returns
// the child's pid, or -1 with *forkErrno set when fork failed.
pid_t StartClientProcess(const String& executable, const std::vector<String>& arguments, int* forkErrno);
