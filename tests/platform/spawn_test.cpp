// Every program start of the platform layer passes on descriptors 0, 1 and 2
// alone, also while the process holds descriptors without close-on-exec (as
// libcurl's sockets are during a transfer): a real child records what it has
// open.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/browser.h"
#include "platform/spawn.h"
#include "platform/task_runner.h"

#include "tests/support/eventually.h"

namespace fs = std::filesystem;

namespace {

const std::string kRecorder = std::string(LAUNCHER_BINARY_DIR) + "/tools/argv_recorder/argv_recorder";

// The descriptors the recorder found open, once it has written its record.
std::set<int> RecordedDescriptors(const std::string& record) {
  std::set<int> fds;
  std::ifstream in(record);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("fd ", 0) == 0) fds.insert(std::atoi(line.c_str() + 3));
  }
  return fds;
}

struct StartCase {
  const char* label;
  // Starts `program` (the recorder, also found in PATH as "xdg-open") and
  // waits for its end; false when it did not start.
  std::function<bool(const std::string& program)> start;
};

bool WaitForChild(int64_t pid) {
  int status = 0;
  return waitpid(static_cast<pid_t>(pid), &status, 0) == static_cast<pid_t>(pid) && WIFEXITED(status);
}

TEST(ProgramStart, EveryStartPassesOnTheStandardDescriptorsAlone) {
  if (access(kRecorder.c_str(), X_OK) != 0) GTEST_SKIP() << "argv_recorder not built";
  char tmpl[] = "/tmp/spawn-test-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  fs::copy_file(kRecorder, dir + "/xdg-open");
  const std::string record = dir + "/record.txt";
  const std::string savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", (dir + ":" + savedPath).c_str(), 1);
  setenv("ARGV_RECORDER_OUT", record.c_str(), 1);

  // Inheritable on purpose: a socket pair and a file, as libcurl and a
  // careless library leave them.
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  const int file = open(record.c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(file, 0);

  // clang-format off
  const StartCase cases[] = {
    {"SpawnProcess", [](const std::string& program) {
       int64_t pid = 0;
       int err = 0;
       return SpawnProcess(program, {program}, &pid, &err) && WaitForChild(pid);
     }},
    {"RunTask", [](const std::string& program) {
       return RunTask({program}, 0, nullptr, 60000).Succeeded();
     }},
    // The opener from PATH; its answer comes within the opener's wait.
    {"OpenUrlWithSystem", [](const std::string&) { return OpenUrlWithSystem("http://127.0.0.1/page"); }},
  };
  // clang-format on
  for (const StartCase& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_EQ(truncate(record.c_str(), 0), 0);
    ASSERT_TRUE(c.start(kRecorder));
    ASSERT_TRUE(Eventually(60000, [&] { return !RecordedDescriptors(record).empty(); }));
    EXPECT_EQ(RecordedDescriptors(record), (std::set<int>{0, 1, 2}));
  }

  close(pair[0]);
  close(pair[1]);
  close(file);
  setenv("PATH", savedPath.c_str(), 1);
  unsetenv("ARGV_RECORDER_OUT");
  fs::remove_all(dir);
}

}  // namespace
