/*
 * Reads a whole file into out, failing with EFBIG once it passes limit bytes; the path form opens
 * the file and uses the descriptor form, which retries on EINTR and replaces out only on success.
 */
#include "platform/small_file.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "platform/unique_fd.h"

namespace {

void SetError(int* error, int value) {
  if (error) *error = value;
}

}  // namespace

bool ReadSmallFile(int fd, size_t limit, std::string& out, int* error) {
  SetError(error, 0);
  std::string data;
  char buffer[16384];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      SetError(error, errno);
      return false;
    }
    if (n == 0) break;
    // Compared with the room left, so data.size() never passes limit and the subtraction cannot
    // wrap; with limit 10 and 8 bytes held, a 3-byte read fails.
    if (static_cast<size_t>(n) > limit - data.size()) {
      SetError(error, EFBIG);
      return false;
    }
    data.append(buffer, static_cast<size_t>(n));
  }
  out = std::move(data);
  return true;
}

bool ReadSmallFile(const char* path, size_t limit, std::string& out, int* error) {
  const UniqueFd file(open(path, O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) {
    SetError(error, errno);
    return false;
  }
  return ReadSmallFile(file.get(), limit, out, error);
}
