/*
 * Starts programs with posix_spawn so the child inherits only descriptors 0 to 2, closes
 * descriptors above those in this process, reaps a child without blocking, and turns a wait status
 * into a shell-style exit code. SpawnProgram is the common path: SpawnProcess builds a
 * null-terminated argv for it, and the pid it gives can go to ReapChildIfEnded, whose status
 * ExitStatusFromWaitStatus reads.
 */
#include "platform/spawn.h"

#include <errno.h>
#include <limits.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

int SpawnProgram(pid_t* pid, const char* program, bool searchPath, posix_spawn_file_actions_t* actions,
                 const posix_spawnattr_t* attributes, char* const argv[]) {
  posix_spawn_file_actions_t own;
  if (actions == nullptr) {
    if (int r = posix_spawn_file_actions_init(&own); r != 0) return r;
  }
  posix_spawn_file_actions_t* used = actions ? actions : &own;
  // The C library closes them in the child with close_range where the
  // kernel has it, else one by one.
  int r = posix_spawn_file_actions_addclosefrom_np(used, 3);
  if (r == 0) {
    r = searchPath ? posix_spawnp(pid, program, used, attributes, argv, environ)
                   : posix_spawn(pid, program, used, attributes, argv, environ);
  }
  if (actions == nullptr) posix_spawn_file_actions_destroy(&own);
  return r;
}

void CloseDescriptorsAboveStandard() {
  if (close_range(3, ~0U, 0) == 0) return;
  // Kernels before 5.9: every number the process may use.
  rlimit limit{};
  // An unlimited limit or one of 2^20 or more falls back to 65536, so the loop stays bounded.
  unsigned long last = 65536;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < (1ul << 20)) {
    last = limit.rlim_cur;
  }
  for (unsigned long fd = 3; fd < last; ++fd) close(static_cast<int>(fd));
}

bool SpawnProcess(const std::string& path, const std::vector<std::string>& arguments, int64_t* pid, int* err) {
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  // posix_spawn takes char* const[]; arguments outlives the call, so the pointers stay valid.
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t child = 0;
  int r = SpawnProgram(&child, path.c_str(), false, nullptr, nullptr, argv.data());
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
  // 0 means still running and -1 an error; both give false.
  if (r != static_cast<pid_t>(pid)) return false;
  if (status) *status = s;
  return true;
}

int ExitStatusFromWaitStatus(int waitStatus) {
  if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
  // A child ended by a signal reads as 128 plus its number, so SIGTERM (15) gives 143.
  if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
  return waitStatus & 0xFF;
}
