// quick_client: a client that ends at once, for the start-up benchmark. It
// appends "<start ns> <exit ns>\n" (CLOCK_MONOTONIC: the first line of its
// main, and just before it returns) to $HOME/client_times and ends with
// status 0.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

long long NowNs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000000000LL + t.tv_nsec;
}

}  // namespace

int main() {
  const long long start = NowNs();
  const char* home = std::getenv("HOME");
  if (!home) return 3;
  const int fd = open((std::string(home) + "/client_times").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return 3;
  char line[64];
  const int n = std::snprintf(line, sizeof line, "%lld %lld\n", start, NowNs());
  const bool written = write(fd, line, static_cast<size_t>(n)) == n;
  close(fd);
  return written ? 0 : 3;
}
