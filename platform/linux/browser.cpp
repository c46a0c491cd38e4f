#include "platform/browser.h"

#include <spawn.h>
#include <sys/wait.h>
#include <time.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/mutex.h"
#include "platform/spawn.h"

namespace {

// How long the caller waits for the opener's answer. Some openers keep
// running as long as the browser they started; past this the hand-over
// counts as done and the child is reaped by a later call.
constexpr int AnswerWaitMs = 2000;

// Openers still running when their caller stopped waiting.
Mutex LingeringMutex;
std::vector<pid_t> Lingering GUARDED_BY(LingeringMutex);

bool StartsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// Reaps the lingering openers that have ended; only our own children, by id.
void ReapLingering() {
  MutexLock lock(LingeringMutex);
  for (size_t i = 0; i < Lingering.size();) {
    int status = 0;
    pid_t r = waitpid(Lingering[i], &status, WNOHANG);
    if (r == 0 || (r < 0 && errno == EINTR)) {
      ++i;
    } else {
      Lingering[i] = Lingering.back();
      Lingering.pop_back();
    }
  }
}

// Starts the opener with target as its one argument and waits (bounded) for
// its answer. No shell sees the target; callers make sure it cannot be taken
// for an option.
bool RunOpener(const char* target) {
  ReapLingering();
  char program[] = "xdg-open";
  char* argv[] = {program, const_cast<char*>(target), nullptr};
  pid_t pid = -1;
  if (SpawnProgram(&pid, program, true, nullptr, nullptr, argv) != 0) return false;

  // Wait for exactly this child; other children of the process are not ours.
  for (int waited = 0; waited < AnswerWaitMs; waited += 10) {
    int status = 0;
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return true;  // SIGCHLD ignored: the system reaped it, the status is gone
    timespec step{0, 10 * 1000000L};
    nanosleep(&step, nullptr);
  }
  MutexLock lock(LingeringMutex);
  Lingering.push_back(pid);
  return true;
}

}  // namespace

bool OpenUrlWithSystem(const char* url) {
  // Beginning with "http", the address cannot be taken for an option.
  if (!url || !(StartsWith(url, "http://") || StartsWith(url, "https://"))) return false;
  return RunOpener(url);
}

bool OpenFolderWithSystem(const char* path) {
  if (!path || path[0] != '/') return false;
  return RunOpener(path);
}
