#pragma once
// The link hand-over between launcher processes: the running launcher listens
// on a Unix stream socket in its data folder; a process started with a link
// connects and sends the link, then ends.
//
// Only peers of the same user are accepted (checked with the kernel's peer
// credentials), and a link is at most kMaxLinkBytes long.
//
// Thread rule: a LinkListener is used by one thread at a time (it is created
// on the UI thread and then polled and accepted on by its owner's thread);
// SendLinkToListener is thread-safe.
#include <cstddef>
#include <memory>
#include <string>

inline constexpr size_t kMaxLinkBytes = 4096;

class LinkListener {
 public:
  // Binds and listens at path. A socket file left by a launcher that is gone
  // is replaced; a live listener at path makes this fail with EADDRINUSE.
  // Null on failure, with the error number in *err when err is given.
  static std::unique_ptr<LinkListener> Listen(const std::string& path, int* err = nullptr);
  // Closes the socket and removes its file.
  ~LinkListener();
  LinkListener(const LinkListener&) = delete;
  LinkListener& operator=(const LinkListener&) = delete;

  // The listening descriptor (close-on-exec, non-blocking), for poll().
  int Fd() const { return fd_; }
  // Accepts one waiting peer and reads its link (up to end of stream, within
  // a few seconds). True with the link when the peer runs as the same user,
  // sent 1 to kMaxLinkBytes bytes without a NUL byte; false otherwise (also
  // when no peer was waiting). The peer is told the outcome with one byte.
  bool AcceptLink(std::string* link);

 private:
  LinkListener(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  std::string path_;
};

// Connects to a listener at path and hands it the link. True when the
// listener confirmed that it took the link; false when none listens there, it
// refused the link, or the link is empty or too long.
bool SendLinkToListener(const std::string& path, const std::string& link);
