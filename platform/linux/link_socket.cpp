/*
 * The link hand-over over a Unix stream socket. Listen binds a non-blocking socket and replaces a
 * leftover socket file only when a connect to it is refused. AcceptLink checks the peer's user,
 * reads until the sender closes its writing side, and answers with one 'K' byte.
 * SendLinkToListener writes the link, half-closes the socket and waits for that byte. Each
 * exchange has one kTimeoutMs deadline, and WaitFor polls against it whenever a read or write
 * would block.
 */
#include "platform/link_socket.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include "platform/unique_fd.h"

namespace {

bool MakeAddress(const std::string& path, sockaddr_un* addr) {
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  // The path must be shorter than sun_path, so the zeroed array always keeps a terminating NUL. An
  // empty path is refused as well.
  if (path.empty() || path.size() >= sizeof addr->sun_path) return false;
  std::memcpy(addr->sun_path, path.data(), path.size());
  return true;
}

int64_t NowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // The clock is monotonic, so a change of the wall clock does not move a deadline.
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Waits for fd to become ready for events until deadlineMs; false on time-out.
bool WaitFor(int fd, short events, int64_t deadlineMs) {
  // The time left is worked out again each round. For example, a 3000 ms wait interrupted by a
  // signal after 1200 ms polls again for 1800 ms, not the full 3000.
  for (;;) {
    int64_t left = deadlineMs - NowMs();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    int r = poll(&p, 1, static_cast<int>(left));
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return false;
  }
}

bool WriteAll(int fd, const char* data, size_t size, int64_t deadlineMs) {
  while (size > 0) {
    // MSG_NOSIGNAL makes a peer that has closed give EPIPE instead of raising SIGPIPE in this
    // process.
    ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n > 0) {
      data += n;
      size -= static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // When the buffer is full, this waits for room until the deadline. Any other error fails.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && WaitFor(fd, POLLOUT, deadlineMs)) continue;
    return false;
  }
  return true;
}

constexpr int kTimeoutMs = 3000;

}  // namespace

std::unique_ptr<LinkListener> LinkListener::Listen(const std::string& path, int* err) {
  auto fail = [err](int e) -> std::unique_ptr<LinkListener> {
    if (err) *err = e;
    return nullptr;
  };
  sockaddr_un addr;
  if (!MakeAddress(path, &addr)) return fail(ENAMETOOLONG);
  // The socket is non-blocking, so accept4 in AcceptLink returns at once when no peer is waiting.
  UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd.get() < 0) return fail(errno);
  // Only the owner may connect at all; the peer check below is the real gate.
  mode_t old = umask(077);
  int r = bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  int bindErr = errno;
  umask(old);
  if (r != 0 && bindErr == EADDRINUSE) {
    // A socket file exists: a live launcher answers a connect, a stale file
    // (its launcher ended without removing it) refuses it.
    UniqueFd probe(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (probe.get() >= 0 && connect(probe.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
      return fail(EADDRINUSE);
    struct stat st;
    // Only a socket file is removed. Anything else at path keeps the EADDRINUSE failure.
    if (lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return fail(EADDRINUSE);
    unlink(path.c_str());
    old = umask(077);
    r = bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    bindErr = errno;
    umask(old);
  }
  if (r != 0) return fail(bindErr);
  if (listen(fd.get(), 8) != 0) {
    int e = errno;
    // Nothing will own the bound file after a failed listen, so it is removed here.
    unlink(path.c_str());
    return fail(e);
  }
  return std::unique_ptr<LinkListener>(new LinkListener(fd.release(), path));
}

LinkListener::~LinkListener() {
  if (fd_ >= 0) close(fd_);
  unlink(path_.c_str());
}

bool LinkListener::AcceptLink(std::string* link) {
  // The peer is non-blocking, so every read waits through WaitFor, and a slow peer holds this
  // thread for at most kTimeoutMs.
  UniqueFd peer(accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
  if (peer.get() < 0) return false;
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(peer.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return false;
  if (cred.uid != geteuid()) return false;

  std::string text;
  int64_t deadline = NowMs() + kTimeoutMs;
  char buf[1024];
  for (;;) {
    ssize_t n = recv(peer.get(), buf, sizeof buf, 0);
    if (n > 0) {
      text.append(buf, static_cast<size_t>(n));
      // The size is checked after each append. With 1024-byte reads, a peer sending 5000 bytes is
      // cut off at the fifth read, when the text reaches 5120 bytes.
      if (text.size() > kMaxLinkBytes) return false;
      continue;
    }
    if (n == 0) break;
    if (errno == EINTR) continue;
    if ((errno == EAGAIN || errno == EWOULDBLOCK) && WaitFor(peer.get(), POLLIN, deadline)) continue;
    return false;
  }
  if (text.empty() || text.find('\0') != std::string::npos) return false;
  const char ok = 'K';
  // A failed answer does not undo taking the link: the sender then gets false while the link is
  // still used.
  WriteAll(peer.get(), &ok, 1, deadline);
  *link = std::move(text);
  return true;
}

bool SendLinkToListener(const std::string& path, const std::string& link) {
  if (link.empty() || link.size() > kMaxLinkBytes) return false;
  sockaddr_un addr;
  if (!MakeAddress(path, &addr)) return false;
  UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return false;
  if (connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return false;
  int64_t deadline = NowMs() + kTimeoutMs;
  if (!WriteAll(fd.get(), link.data(), link.size(), deadline)) return false;
  // The listener reads up to end of stream; without this half-close it would wait until its
  // deadline.
  shutdown(fd.get(), SHUT_WR);
  char answer = 0;
  for (;;) {
    if (!WaitFor(fd.get(), POLLIN, deadline)) return false;
    ssize_t n = recv(fd.get(), &answer, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    // A listener that closes without answering gives n == 0, and so false.
    return n == 1 && answer == 'K';
  }
}
