#pragma once
// The one way tests, test services and benchmarks wait for an effect: poll a
// check until it holds or a time limit passes (long enough for a loaded
// machine; only a failing run waits that long).
//
// Thread rule: thread-safe (it holds no state of its own).
#include <chrono>
#include <thread>

// Polls check every stepMs until it answers true or timeoutMs of wall-clock
// time pass (a check that itself takes long, e.g. a screenshot on a loaded
// machine, counts with its own time). The check runs once more at the
// deadline.
template <typename Check>
bool Eventually(int timeoutMs, Check check, int stepMs = 20) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const bool late = std::chrono::steady_clock::now() >= until;
    if (check()) return true;
    if (late) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(stepMs));
  }
}
