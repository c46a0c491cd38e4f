#include "platform/browser.h"

#include <spawn.h>
#include <sys/wait.h>
#include <time.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace {

// How long the caller waits for the opener's answer. Some openers keep
// running as long as the browser they started; past this the child is
// reaped in the background and the hand-over counts as done.
constexpr int AnswerWaitMs = 5000;

bool StartsWith(const char* text, const char* prefix)
{
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

}  // namespace

bool OpenUrlWithSystem(const char* url)
{
  if (!url || !(StartsWith(url, "http://") || StartsWith(url, "https://"))) return false;

  // The address is the opener's one argument: no shell sees it, and it
  // cannot be taken for an option since it begins with "http".
  char program[] = "xdg-open";
  char* argv[] = {program, const_cast<char*>(url), nullptr};
  pid_t pid = -1;
  if (posix_spawnp(&pid, program, nullptr, nullptr, argv, environ) != 0) return false;

  // Reap exactly this child; other children of the process are not ours.
  for (int waited = 0; waited < AnswerWaitMs; waited += 10) {
    int status = 0;
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return true;  // SIGCHLD ignored: the child was reaped for us
    timespec step{0, 10 * 1000000L};
    nanosleep(&step, nullptr);
  }
  std::thread([pid]() {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}
