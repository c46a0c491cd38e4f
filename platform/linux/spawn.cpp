#include "platform/spawn.h"

#include <errno.h>
#include <limits.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

bool SpawnProcess(const std::string& path, const std::vector<std::string>& arguments, int64_t* pid, int* err) {
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t child = 0;
  int r = posix_spawn(&child, path.c_str(), nullptr, nullptr, argv.data(), environ);
  if (r != 0) {
    if (err) *err = r;
    return false;
  }
  if (pid) *pid = child;
  return true;
}

std::string CurrentExecutablePath() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return std::string();
  return std::string(buf, static_cast<size_t>(n));
}

bool ReapChildIfEnded(int64_t pid, int* status) {
  int s = 0;
  pid_t r = waitpid(static_cast<pid_t>(pid), &s, WNOHANG);
  if (r != static_cast<pid_t>(pid)) return false;
  if (status) *status = s;
  return true;
}

int ExitStatusFromWaitStatus(int waitStatus) {
  if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
  if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
  return waitStatus & 0xFF;
}
