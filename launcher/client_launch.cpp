#include "launcher/client_launch.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>

#include "platform/spawn.h"

namespace {
String HexPid(uint64_t pid) {
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "%" PRIX64, pid);
  return buffer;
}
}  // namespace

String ClientExecutableName(std::string_view binaryName) {
  if (binaryName.size() >= 3 && binaryName.substr(0, 3) == "lib") {
    std::string_view rest = binaryName.substr(3);
    size_t dot = rest.find('.');
    if (dot != std::string_view::npos) rest = rest.substr(0, dot);
    return String(rest);
  }
  return String(binaryName);
}

std::vector<String> BuildClientArguments(const String& executable, const std::vector<std::pair<String, String>>& params,
                                         uint64_t launcherPid, const std::vector<std::pair<String, String>>& uriQuery) {
  std::vector<String> args;
  args.reserve(3 + 2 * (params.size() + uriQuery.size()));
  args.push_back(executable);
  for (const auto& [key, value] : params) {
    args.push_back(key);
    args.push_back(value);
  }
  args.push_back("launcher");
  args.push_back(HexPid(launcherPid));
  for (const auto& [name, value] : uriQuery) {
    args.push_back(name);
    args.push_back(value);
  }
  return args;
}

String ClientCommandLine(const std::vector<std::pair<String, String>>& params, uint64_t launcherPid,
                         const std::vector<std::pair<String, String>>& uriQuery) {
  String text;
  text.reserve(256);
  bool first = true;
  for (const auto& [key, value] : params) {
    if (!first) text += ' ';
    first = false;
    text += '"';
    text += key;
    text += "\" \"";
    text += value;
    text += '"';
  }
  text += " launcher ";
  text += HexPid(launcherPid);
  for (const auto& [name, value] : uriQuery) {
    text += ' ';
    text += name;
    text += ' ';
    text += value;
  }
  return text;
}

pid_t StartClientProcess(const String& executable, const std::vector<String>& arguments, int* forkErrno) {
  if (forkErrno != nullptr) *forkErrno = 0;
  (void)chmod(executable.c_str(), 0700);  // a failure shows up as execv's

  // Everything the child touches is built here. The child shares the
  // launcher's memory until it execs (vfork): copying the page tables of the
  // whole launcher, and the copy-on-write faults of its other threads
  // afterwards, cost more than the client's own start. So the child only
  // makes system calls on what is prepared here.
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (const String& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const char* path = executable.c_str();
  sigset_t emptyMask, allSignals, callerMask;
  sigemptyset(&emptyMask);
  sigfillset(&allSignals);
  struct sigaction defaultAction {};
  defaultAction.sa_handler = SIG_DFL;
  sigemptyset(&defaultAction.sa_mask);

  // No handler of the launcher may run in the child before its dispositions
  // are reset: it would run on the launcher's memory.
  pthread_sigmask(SIG_SETMASK, &allSignals, &callerMask);
  pid_t pid = vfork();
  if (pid == 0) {
    // Ignored signals (SIGPIPE) and the blocked mask survive execv; the
    // client starts with the defaults.
    for (int sig = 1; sig < NSIG; ++sig) {
      if (sig != SIGKILL && sig != SIGSTOP) sigaction(sig, &defaultAction, nullptr);
    }
    pthread_sigmask(SIG_SETMASK, &emptyMask, nullptr);
    CloseDescriptorsAboveStandard();
    execv(path, argv.data());
    // Another launcher on the same folder may have just renamed its own
    // verified copy (still 0600) over ours after the chmod above.
    if (errno == EACCES && chmod(path, 0700) == 0) execv(path, argv.data());
    _exit(255);
  }
  const int forkError = errno;
  pthread_sigmask(SIG_SETMASK, &callerMask, nullptr);
  errno = forkError;
  if (pid < 0 && forkErrno != nullptr) *forkErrno = errno;
  return pid;
}
