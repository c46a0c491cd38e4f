/*
 * Turns SIGTERM and SIGINT into single bytes on a non-blocking pipe, so a loop can wait for them
 * beside other descriptors. InstallQuitSignalPipe must run first; it creates the pipe and handlers
 * once and returns true on later calls. QuitSignalFd gives the read end to poll, ReadQuitSignal
 * takes one byte (0 when none waits), and RaiseQuitSignal sends SIGTERM along the same path.
 */
#include "platform/quit_signals.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace {

int readFd = -1;
volatile sig_atomic_t writeFd = -1;

void OnQuitSignal(int sig) {
  // Restored afterwards so the interrupted code never sees errno changed by write.
  int saved = errno;
  unsigned char b = static_cast<unsigned char>(sig);
  if (writeFd >= 0) {
    // A full pipe already holds enough requests; the byte may be dropped.
    ssize_t ignored = write(writeFd, &b, 1);
    (void)ignored;
  }
  errno = saved;
}

}  // namespace

bool InstallQuitSignalPipe() {
  if (readFd >= 0) return true;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  readFd = fds[0];
  writeFd = fds[1];
  struct sigaction sa {};
  sa.sa_handler = OnQuitSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  bool ok = sigaction(SIGTERM, &sa, nullptr) == 0;
  ok = sigaction(SIGINT, &sa, nullptr) == 0 && ok;
  return ok;
}

int QuitSignalFd() { return readFd; }

int ReadQuitSignal() {
  if (readFd < 0) return 0;
  unsigned char b = 0;
  for (;;) {
    ssize_t n = read(readFd, &b, 1);
    if (n == 1) return b;
    if (n < 0 && errno == EINTR) continue;
    return 0;
  }
}

void RaiseQuitSignal() { kill(getpid(), SIGTERM); }
