#pragma once
// Small helpers of the benchmarks that run the real launcher: shell quoting,
// reading a file, the load average, and waiting for a condition.
//
// Thread rule: thread-safe (plain functions).
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "tests/support/eventually.h"

namespace bench {

// s in single quotes for sh.
inline std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The whole file, empty when it cannot be read.
inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The three load averages of /proc/loadavg, "1.00 0.80 0.50".
inline std::string LoadAverage() {
  std::istringstream in(ReadAll("/proc/loadavg"));
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

// Polls cond every `stepMs` until it holds (true) or timeoutMs pass (false).
inline bool WaitUntil(const std::function<bool()>& cond, int timeoutMs, int stepMs = 20) {
  return Eventually(timeoutMs, cond, stepMs);
}

}  // namespace bench
