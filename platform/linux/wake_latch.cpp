#include "platform/wake_latch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

WakeLatch::WakeLatch() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void WakeLatch::Set() {
  if (fd_.get() < 0) return;
  // Nobody reads the counter, so it only grows; EAGAIN (at its limit) still
  // leaves it readable.
  const uint64_t one = 1;
  while (write(fd_.get(), &one, sizeof one) < 0 && errno == EINTR) {
  }
}

int WakeLatch::WaitForEventOrSet(int fd, short events, int timeoutMs, short* revents) const {
  // poll passes over a negative descriptor, so either slot may be empty.
  struct pollfd items[2] = {{fd, events, 0}, {fd_.get(), POLLIN, 0}};
  if (fd_.get() < 0 && (timeoutMs < 0 || timeoutMs > kUnlatchedLookMs)) timeoutMs = kUnlatchedLookMs;
  const int polled = poll(items, 2, timeoutMs);
  *revents = polled > 0 ? items[0].revents : 0;
  return polled;
}
