#pragma once
// A test's own time limit, for the tests that first wait for something the
// whole machine shares (its loop devices, which a test process of another
// suite on this machine may hold for minutes): the wait does not count.
//
// Before such a wait the test says so (SayWaitingForTheMachine): ctest then
// gives it LAUNCHER_TEST_WAIT_SECONDS from that line on instead of its
// LAUNCHER_TEST_SECONDS (TIMEOUT_AFTER_MATCH, set for every test in
// cmake/LauncherTargets.cmake), a backstop only. Once it holds what it waited
// for, a TestTimeLimit gives it LAUNCHER_TEST_SECONDS of its own: past them
// the process says which test ran out of time, kills every process below it
// and aborts, as ctest would have ended it.
//
// Thread rule: thread-safe.
#include <chrono>
#include <condition_variable>
#include <string>
#include <thread>

#include "platform/mutex.h"

// Seconds a test may take (ctest's limit of every test), and a waiting
// test's backstop.
constexpr int kTestSeconds = LAUNCHER_TEST_SECONDS;
constexpr int kTestWaitSeconds = LAUNCHER_TEST_WAIT_SECONDS;

// Prints the line ctest watches for, naming what the test waits for, and
// flushes it so that ctest sees it before the wait.
void SayWaitingForTheMachine(const std::string& what);

class TestTimeLimit {
 public:
  // The limit counts from now, for the current test (or the test suite's
  // set-up, when no test runs yet).
  explicit TestTimeLimit(int seconds = kTestSeconds);
  ~TestTimeLimit();
  TestTimeLimit(const TestTimeLimit&) = delete;
  TestTimeLimit& operator=(const TestTimeLimit&) = delete;

  // The limit counts again from now, for the test that runs now.
  void Restart() EXCLUDES(mutex_);

 private:
  void Watch() EXCLUDES(mutex_);

  const int seconds_;
  Mutex mutex_;
  std::condition_variable changed_;
  std::chrono::steady_clock::time_point deadline_ GUARDED_BY(mutex_);
  std::string test_ GUARDED_BY(mutex_);
  bool ended_ GUARDED_BY(mutex_) = false;
  std::thread thread_;
};
