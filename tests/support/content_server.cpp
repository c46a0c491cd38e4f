/*
 * Runs the Python content server as a child process and talks to it through one pipe and a log
 * file. Start builds the interpreter's command line from Options, forks, and reads the port the
 * child prints as its first stdout line. The server appends each request to requests.log in the
 * object's temporary folder, which RequestLog and CountRequests read back. Start calls Stop first,
 * so one object runs at most one server.
 */
#include "tests/support/content_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

String MakeTempDir() {
  const char* base = getenv("TMPDIR");
  // An unset or empty TMPDIR falls back to /tmp; an empty result means no folder, and every later
  // Start fails.
  String pattern = String(base && *base ? base : "/tmp") + "/content-server-XXXXXX";
  if (!mkdtemp(pattern.data())) return String();
  return pattern;
}

// Reads the first line the child prints (its port), waiting up to timeoutMs.
String ReadFirstLine(int fd, int timeoutMs) {
  String line;
  // A fixed deadline: each retry after EINTR or a byte polls only for the time left.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return String();
    pollfd p = {fd, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return String();
    char c;
    const ssize_t n = read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    // End of file or an error before a newline yields empty, which Start treats as no port.
    if (n <= 0) return String();
    if (c == '\n') return line;
    line.push_back(c);
  }
}

}  // namespace

ContentServer::ContentServer() : tempDir(MakeTempDir()) { logFile = tempDir + "/requests.log"; }

ContentServer::~ContentServer() {
  Stop();
  if (!tempDir.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(tempDir, ignored);
  }
}

bool ContentServer::StartWithRoutes(const String& routesJson) {
  Options options;
  options.routesFile = tempDir + "/routes.json";
  if (!WriteTestFile(options.routesFile, routesJson)) return false;
  return Start(options);
}

bool ContentServer::Start(const Options& options) {
  Stop();
  if (tempDir.empty()) return false;
  std::vector<String> args = {"python3", String(LAUNCHER_SOURCE_DIR) + "/tools/content_server/content_server.py",
                              "--log", logFile};
  if (!options.routesFile.empty()) args.insert(args.end(), {"--routes", options.routesFile});
  if (!options.staticRoot.empty()) args.insert(args.end(), {"--static-root", options.staticRoot});
  if (!options.defaultContentType.empty())
    args.insert(args.end(), {"--default-content-type", options.defaultContentType});
  https = !options.certFile.empty();
  if (https) args.insert(args.end(), {"--cert", options.certFile, "--key", options.keyFile});
  std::vector<char*> argv;
  for (String& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  int out[2];
  // With O_CLOEXEC, after exec the child keeps only its dup2'd stdout copy of the pipe.
  if (pipe2(out, O_CLOEXEC) != 0) return false;
  const pid_t parent = getpid();
  const pid_t child = fork();
  if (child < 0) {
    close(out[0]);
    close(out[1]);
    return false;
  }
  if (child == 0) {
    // Only async-signal-safe calls between fork and exec.
    prctl(PR_SET_PDEATHSIG, SIGTERM);  // a crashed test leaves no server behind
    // The parent may have died before prctl took effect, and then no signal would ever come, so
    // the child quits.
    if (getppid() != parent) _exit(127);
    dup2(out[1], STDOUT_FILENO);
    const int devnull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (devnull >= 0) dup2(devnull, STDIN_FILENO);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  // Closing the parent's write end lets the read see end of file when the child dies without
  // printing.
  close(out[1]);
  pid = child;
  // A bound for a server that never comes, not a wait: on a loaded machine
  // starting Python can take many seconds.
  const String line = ReadFirstLine(out[0], 120000);
  close(out[0]);
  // atoi gives 0 for a non-numeric line, so a garbled line fails here too.
  port = line.empty() ? 0 : atoi(line.c_str());
  if (port <= 0) {
    Stop();
    return false;
  }
  return true;
}

void ContentServer::Stop() {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int status = 0;
  // Up to 100 polls 20 ms apart, about 2 s, before SIGKILL; an error other than EINTR counts as
  // already reaped.
  for (int i = 0; i < 100; ++i) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid || (done < 0 && errno != EINTR)) {
      pid = -1;
      port = 0;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, SIGKILL);
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  pid = -1;
  port = 0;
}

String ContentServer::BaseUrl() const {
  return String(https ? "https" : "http") + "://127.0.0.1:" + std::to_string(port);
}

String ContentServer::Url(const String& path) const { return BaseUrl() + path; }

std::vector<String> ContentServer::RequestLog() const {
  std::vector<String> targets;
  std::ifstream in(logFile);
  String line;
  while (std::getline(in, line)) {
    const size_t space = line.find(' ');
    // A log line is taken as a word, a space, then the target; a line without a space is kept
    // whole.
    targets.push_back(space == String::npos ? line : line.substr(space + 1));
  }
  return targets;
}

int ContentServer::CountRequests(const String& path) const {
  int count = 0;
  for (const String& target : RequestLog()) {
    // Without a '?', find gives npos and substr keeps the whole target, so "/a?x=1" and "/a" both
    // count for "/a".
    if (target.substr(0, target.find('?')) == path) ++count;
  }
  return count;
}

bool WriteTestFile(const String& path, const String& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  // close flushes, so fail() also catches a failed open or a write that failed only on flush.
  return !out.fail();
}
