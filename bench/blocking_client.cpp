// blocking_client: the simplest client a game could be, for the idle
// benchmark: it opens the launcher's "_o" blocking (the open returns once the
// launcher's writer has opened it), then "_i", sends its hello, reads until
// the hello reply has come, appends "<start ns> <reply ns>" (CLOCK_MONOTONIC,
// from the first line of main) to $HOME/client_times and ends with status 0.
// Any failure ends it with status 3 and no line.
//
// Usage: blocking_client ... launcher <launcher pid in hex> ...
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

long long NowNs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000000000LL + t.tv_nsec;
}

bool ReadExactly(int fd, uint8_t* buffer, size_t length) {
  size_t done = 0;
  while (done < length) {
    const ssize_t n = read(fd, buffer + done, length - done);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const long long start = NowNs();
  std::string pid;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "launcher") == 0) pid = argv[i + 1];
  const char* home = std::getenv("HOME");
  if (pid.empty() || !home) return 3;
  const std::string base = "/tmp/VT2LauncherConnection_" + pid;
  const int incoming = open((base + "_o").c_str(), O_RDONLY | O_CLOEXEC);
  if (incoming < 0) return 3;
  const int outgoing = open((base + "_i").c_str(), O_WRONLY | O_CLOEXEC);
  if (outgoing < 0) return 3;
  // Length 6 in host order; type 0, header version 4, protocol 4, big-endian.
  const uint16_t length = 6;
  uint8_t hello[8] = {0, 0, 0, 0, 0, 4, 0, 4};
  std::memcpy(hello, &length, 2);
  if (write(outgoing, hello, sizeof hello) != static_cast<ssize_t>(sizeof hello)) return 3;
  for (;;) {
    uint8_t header[2];
    if (!ReadExactly(incoming, header, 2)) return 3;
    uint16_t size;
    std::memcpy(&size, header, 2);
    std::string payload(size, '\0');
    if (!ReadExactly(incoming, reinterpret_cast<uint8_t*>(payload.data()), size)) return 3;
    if (size >= 2 && payload[0] == 0 && payload[1] == 1) break;  // the hello reply
  }
  const long long reply = NowNs();
  FILE* times = std::fopen((std::string(home) + "/client_times").c_str(), "a");
  if (!times) return 3;
  std::fprintf(times, "%lld %lld\n", start, reply);
  std::fclose(times);
  return 0;
}
