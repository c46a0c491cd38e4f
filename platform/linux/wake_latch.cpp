#include "platform/wake_latch.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

WakeLatch::WakeLatch() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WakeLatch::~WakeLatch() {
  if (fd_ >= 0) close(fd_);
}

WakeLatch::WakeLatch(WakeLatch&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

WakeLatch& WakeLatch::operator=(WakeLatch&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void WakeLatch::Set() {
  if (fd_ < 0) return;
  // Nobody reads the counter, so it only grows; EAGAIN (at its limit) still
  // leaves it readable.
  const uint64_t one = 1;
  while (write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
}
