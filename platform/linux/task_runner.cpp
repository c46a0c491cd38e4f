#include "platform/task_runner.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "platform/spawn.h"
#include "platform/unique_fd.h"

namespace {

// How often the stop flag is looked at while the program is silent.
constexpr int kPollStepMs = 50;

// Reads what is waiting on fd (non-blocking): appends up to keep bytes in
// total to out, counts all. False at the end of the pipe or on an error.
bool ReadAvailable(int fd, size_t keep, TaskResult& result) {
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      result.outputBytes += static_cast<uint64_t>(n);
      if (result.output.size() < keep) {
        result.output.append(buf, std::min(static_cast<size_t>(n), keep - result.output.size()));
      }
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;  // end of the pipe, or a read error
  }
}

}  // namespace

bool TaskResult::Succeeded() const {
  return started && !stopped && !timedOut && WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) == 0;
}

TaskResult RunTask(const std::vector<std::string>& arguments, size_t keep, const std::atomic<uint8_t>* stop,
                   int64_t timeLimitMs) {
  TaskResult result;
  if (arguments.empty()) {
    result.errorNumber = EINVAL;
    return result;
  }
  UniqueFd readEnd, writeEnd;
  {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
      result.errorNumber = errno;
      return result;
    }
    readEnd.Reset(fds[0]);
    writeEnd.Reset(fds[1]);
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), 1);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own group, so a stop reaches helpers it starts as well; signals as a
  // fresh program has them (the launcher ignores SIGPIPE and its threads may
  // block the quit signals).
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int s : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGCHLD, SIGUSR1, SIGUSR2}) sigaddset(&defaults, s);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  int r = SpawnProgram(&pid, argv[0], true, &actions, &attr, argv.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  writeEnd.Reset();  // the program holds the only write end now
  if (r != 0) {
    result.errorNumber = r;
    return result;
  }
  result.started = true;
  fcntl(readEnd.get(), F_SETFL, fcntl(readEnd.get(), F_GETFL) | O_NONBLOCK);

  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeLimitMs);
  Clock::time_point killAt{};
  bool killed = false;
  bool ending = false;  // SIGTERM sent
  for (;;) {
    if (readEnd.get() >= 0) {
      pollfd p{readEnd.get(), POLLIN, 0};
      int ready = poll(&p, 1, kPollStepMs);
      if (ready > 0 && !ReadAvailable(readEnd.get(), keep, result)) readEnd.Reset();
    }
    // Looked at without reaping: while it is a zombie its id (and so its
    // group's) cannot be taken by another process.
    siginfo_t info{};
    int w = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    if (w == 0 && info.si_pid == pid) break;
    if (w < 0 && errno != EINTR) {
      // Reaped by someone else (SIGCHLD ignored process-wide): no status.
      result.waitStatus = -1;
      return result;
    }
    if (readEnd.get() < 0) {
      // Output closed but still running: wait without spinning.
      timespec step{0, kPollStepMs * 1000000L};
      nanosleep(&step, nullptr);
    }
    if (!ending) {
      if (stop && stop->load() != 0) {
        result.stopped = true;
      } else if (timeLimitMs > 0 && Clock::now() >= deadline) {
        result.timedOut = true;
      }
      if (result.stopped || result.timedOut) {
        ending = true;
        kill(-pid, SIGTERM);
        killAt = Clock::now() + std::chrono::milliseconds(kTaskKillDelayMs);
      }
    } else if (!killed && Clock::now() >= killAt) {
      kill(-pid, SIGKILL);
      killed = true;
    }
  }
  // What it wrote just before it ended is still in the pipe.
  if (readEnd.get() >= 0) ReadAvailable(readEnd.get(), keep, result);
  // Helpers of a stopped program that outlived it go with it.
  if (ending) kill(-pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.waitStatus = status;
  return result;
}
