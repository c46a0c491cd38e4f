#include "tests/support/test_time_limit.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/thread.h"

namespace {

// The test that runs now, for the message of a limit that passed.
std::string CurrentTest() {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  if (test) return std::string(test->test_suite_name()) + "." + test->name();
  const ::testing::TestSuite* suite = ::testing::UnitTest::GetInstance()->current_test_suite();
  return suite ? std::string("the set-up of ") + suite->name() : std::string("the test program");
}

// Every process below this one (a launcher the test started, its client,
// their helpers): ended with the test, as they would be by ctest, and so
// that none keeps holding the output ctest reads.
std::vector<pid_t> Descendants() {
  std::map<pid_t, std::vector<pid_t>> children;
  if (DIR* proc = opendir("/proc")) {
    while (const dirent* e = readdir(proc)) {
      const pid_t pid = static_cast<pid_t>(std::atol(e->d_name));
      if (pid <= 0) continue;
      std::ifstream in(std::string("/proc/") + e->d_name + "/stat");
      const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      const size_t close = stat.rfind(')');
      if (close == std::string::npos || close + 4 >= stat.size()) continue;
      children[static_cast<pid_t>(std::atol(stat.c_str() + close + 4))].push_back(pid);  // ") S <ppid>"
    }
    closedir(proc);
  }
  std::vector<pid_t> out;
  std::vector<pid_t> next{getpid()};
  while (!next.empty()) {
    const pid_t parent = next.back();
    next.pop_back();
    for (const pid_t child : children[parent]) {
      out.push_back(child);
      next.push_back(child);
    }
  }
  return out;
}

}  // namespace

void SayWaitingForTheMachine(const std::string& what) {
  // ctest reads the test's output through a pipe: unflushed, the line would
  // reach it only after the wait.
  std::printf("%s: %s (another test process holds it; this test's own %d s start once it is free)\n",
              LAUNCHER_TEST_WAIT_MARK, what.c_str(), kTestSeconds);
  std::fflush(stdout);
}

TestTimeLimit::TestTimeLimit(int seconds) : seconds_(seconds) {
  Restart();
  thread_ = StartNamedThread("test time limit", [this] { Watch(); });
}

TestTimeLimit::~TestTimeLimit() {
  {
    MutexLock lock(mutex_);
    ended_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void TestTimeLimit::Restart() {
  {
    MutexLock lock(mutex_);
    deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(seconds_);
    test_ = CurrentTest();
  }
  changed_.notify_all();
}

void TestTimeLimit::Watch() {
  MutexLock lock(mutex_);
  while (!ended_) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline_) {
      std::fprintf(stderr, "%s ran past its own time limit of %d s: aborted\n", test_.c_str(), seconds_);
      std::fflush(stderr);
      for (const pid_t pid : Descendants()) kill(pid, SIGKILL);
      std::abort();
    }
    lock.WaitFor(changed_, deadline_ - now);
  }
}
