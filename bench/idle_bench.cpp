// The launcher's processor time while it waits: the real launcher on a
// private Xvfb, its processor time (the run time of each of its threads in
// /proc/<pid>/task/*/schedstat, summed) per second of wall time over 10 s
//   (a) while its configuration request is held unanswered,
//   (b) beside a started client that never connects (the splash stays up),
//       and beside a connected client that sends nothing,
//   (c) while that client sends its loading progress 100 times a second,
// each printed beside its goal, with the UI thread's share and the load;
// and how soon the launcher answers, over repeated runs:
//   (d) a client that opens "_o" blocking first (bench/blocking_client), from
//       the first line of its main to the hello reply, 20 starts,
//   (e) SIGTERM while the configuration request is held unanswered, to the
//       launcher's end, 10 runs (the signal at 0 to 450 ms after the request).
// Judges nothing: a figure over its goal is printed as such.
//
// Usage: idle_bench [launcher executable] (default: the one of this build);
// IDLE_BENCH_ONLY=a, b, c, d, e or a mix of them runs only those phases.
// Takes a few minutes.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/launcher_bench_kit.h"

namespace {

using bench::kStartMs;
using bench::launcherPath;
using bench::LoadAverage;
using bench::Quote;
using bench::ReadAll;
using bench::WaitUntil;
using Clock = std::chrono::steady_clock;
constexpr auto kWindow = std::chrono::seconds(10);

// Processor time a thread has run, in nanoseconds: the first field of
// /proc/<pid>/task/<tid>/schedstat (exact, where utime and stime of its stat
// file are sampled at the clock tick and charge a whole tick to a thread
// that wakes at it). -1 when unreadable.
long long RunNanoseconds(const std::string& taskDir) {
  std::istringstream in(ReadAll(taskDir + "/schedstat"));
  long long ns = -1;
  in >> ns;
  return ns;
}

struct Sample {
  std::map<int, long long> threads;  // tid -> ns, the threads alive now
  Clock::time_point at;
};

Sample Take(pid_t pid) {
  Sample s;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  if (DIR* d = opendir(tasks.c_str())) {
    while (dirent* e = readdir(d)) {
      const int tid = std::atoi(e->d_name);
      if (tid <= 0) continue;
      const long long ns = RunNanoseconds(tasks + "/" + e->d_name);
      if (ns >= 0) s.threads[tid] = ns;
    }
    closedir(d);
  }
  s.at = Clock::now();
  return s;
}

struct Figure {
  std::string what;
  double goal = 0;
  double share = -1;  // processor seconds per wall second; -1: not measured
  double uiShare = 0;
  std::string load;
  std::string busiest;  // the other threads that used the most, "tid share"
};
std::vector<Figure> figures;

// Measures pid over kWindow while `during` runs (it may do nothing), then
// records the figure.
void Measure(pid_t pid, const std::string& what, double goal, const std::function<void(Clock::time_point)>& during) {
  Figure f;
  f.what = what;
  f.goal = goal;
  const Sample a = Take(pid);
  const Clock::time_point end = a.at + kWindow;
  if (during) during(end);
  std::this_thread::sleep_until(end);
  const Sample b = Take(pid);
  const double wall = std::chrono::duration<double>(b.at - a.at).count();
  if (!a.threads.empty() && !b.threads.empty() && wall > 0) {
    // Threads that ended within the window are missed; none of the phases
    // measured here starts or ends one.
    long long total = 0;
    std::vector<std::pair<long long, int>> used;
    for (const auto& [tid, ns] : b.threads) {
      auto before = a.threads.find(tid);
      const long long d = ns - (before == a.threads.end() ? 0 : before->second);
      total += d;
      if (tid == pid) {
        f.uiShare = d / 1e9 / wall;
      } else if (d > 0) {
        used.emplace_back(d, tid);
      }
    }
    f.share = total / 1e9 / wall;
    std::sort(used.rbegin(), used.rend());
    for (size_t i = 0; i < used.size() && i < 3; ++i) {
      char text[64];
      std::snprintf(text, sizeof text, "%s%d %.4f", i ? ", " : "", used[i].second, used[i].first / 1e9 / wall);
      f.busiest += text;
    }
  }
  f.load = LoadAverage();
  figures.push_back(f);
}

// Milliseconds over repeated runs, printed as median and worst.
struct Timing {
  std::string what;
  std::string goal;
  std::vector<double> ms;
  int wanted = 0;
  std::string load;
};
std::vector<Timing> timings;

void Skip(const std::string& what, double goal, const std::string& why) {
  std::fprintf(stderr, "idle_bench: %s: %s\n", what.c_str(), why.c_str());
  Figure f;
  f.what = what;
  f.goal = goal;
  f.load = LoadAverage();
  figures.push_back(f);
}

// (a) The configuration server takes the request and never answers.
void HeldConfiguration(const XDisplay& display) {
  const std::string what = "(a) configuration request held unanswered";
  bench::LauncherRun run(display, "idle-bench");
  if (!run.server.StartWithRoutes(R"({"routes": {"/held.cfg": {"delay": 3600, "body": "x"}}})") ||
      !run.Start("/held.cfg") || !run.SplashShown() ||
      !WaitUntil([&] { return run.server.CountRequests("/held.cfg") > 0; }, kStartMs)) {
    run.keep = true;
    return Skip(what, 0.01, "the launcher did not ask for its configuration");
  }
  Measure(run.launcher.Pid(), what, 0.01, nullptr);
}

// (b) A started client that never opens the launcher's pipes.
void SilentClient(const XDisplay& display) {
  const std::string what = "(b) started client, not connected";
  bench::LauncherRun run(display, "idle-bench");
  const std::string script = run.home + "/silent_client.sh";
  if (!WriteTestFile(script, "#!/bin/sh\necho $$ > \"$HOME/client.pid\"\nexec sleep 3600\n") ||
      !run.ServeClient(script) || !run.Start("/launcher.cfg") ||
      !WaitUntil([&] { return access((run.home + "/client.pid").c_str(), F_OK) == 0; }, kStartMs)) {
    run.keep = true;
    return Skip(what, 0.01, "the client did not start");
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));  // the worker's end and the client's start settle
  Measure(run.launcher.Pid(), what, 0.01, nullptr);
}

// (b) and (c) The scriptable client: connected and silent, then reporting
// its loading progress 100 times a second.
void ConnectedClient(const XDisplay& display) {
  const std::string silent = "(b) connected client, sending nothing";
  const std::string busy = "(c) client sending loading progress 100/s";
  bench::LauncherRun run(display, "idle-bench");
  const std::string frames = run.home + "/client/frames.log";
  if (!run.ServeClient(LAUNCHER_SOURCE_DIR "/tools/python_client/python_client.py") || !run.Start("/launcher.cfg") ||
      !WaitUntil(
          [&] { return ReadAll(frames).find("\n28 ") != std::string::npos || ReadAll(frames).rfind("28 ", 0) == 0; },
          kStartMs)) {
    run.keep = true;
    Skip(silent, 0.01, "the client did not connect");
    return Skip(busy, 0.05, "the client did not connect");
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  Measure(run.launcher.Pid(), silent, 0.01, nullptr);

  const int commands = open((run.home + "/client/commands").c_str(), O_WRONLY | O_CLOEXEC);
  if (commands < 0) return Skip(busy, 0.05, "the client takes no commands");
  Measure(run.launcher.Pid(), busy, 0.05, [&](Clock::time_point end) {
    // 0 to 100 % over the window, one report each 10 ms.
    const Clock::time_point start = Clock::now();
    for (int i = 0;; ++i) {
      const Clock::time_point at = start + std::chrono::milliseconds(10 * i);
      if (at >= end) break;
      std::this_thread::sleep_until(at);
      const float percent = std::min(100.0f, i / 10.0f);
      uint32_t bits;
      std::memcpy(&bits, &percent, 4);
      char line[64];
      const int n = std::snprintf(line, sizeof line, "send 13 %08x\n", bits);  // big-endian float
      if (write(commands, line, static_cast<size_t>(n)) != n) break;
    }
  });
  close(commands);
}

// Waits up to timeoutMs for pid (a child) to end, without reaping it (its
// ChildProcess does). True when it has ended.
bool AwaitEnd(pid_t pid, int timeoutMs) {
  const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
    if (info.si_pid == pid) return true;
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// (d) The blocking client, started 20 times by 20 launchers.
void ClientMet(const XDisplay& display) {
  Timing t{"(d) client's start to the hello reply", "worst <= 20 ms", {}, 20, {}};
  for (int i = 0; i < t.wanted; ++i) {
    bench::LauncherRun run(display, "idle-bench");
    const std::string times = run.home + "/client_times";
    if (!run.ServeClient(LAUNCHER_BINARY_DIR "/bench/blocking_client") || !run.Start("/launcher.cfg") ||
        !WaitUntil([&] { return !ReadAll(times).empty() || !run.launcher.Running(); }, kStartMs)) {
      run.keep = true;
      std::fprintf(stderr, "idle_bench: (d) run %d: the client did not start\n", i);
      continue;
    }
    long long start = 0, reply = 0;
    std::istringstream(ReadAll(times)) >> start >> reply;
    if (reply > start) t.ms.push_back((reply - start) / 1e6);
    run.launcher.Wait(30000);  // it ends with its client
  }
  t.load = LoadAverage();
  timings.push_back(t);
}

// (e) SIGTERM while the configuration request is held.
void QuitDuringConfiguration(const XDisplay& display) {
  Timing t{"(e) SIGTERM in the configuration wait to the end", "", {}, 10, {}};
  for (int i = 0; i < t.wanted; ++i) {
    bench::LauncherRun run(display, "idle-bench");
    if (!run.server.StartWithRoutes(R"({"routes": {"/held.cfg": {"delay": 3600, "body": "x"}}})") ||
        !run.Start("/held.cfg") || !WaitUntil([&] { return run.server.CountRequests("/held.cfg") > 0; }, kStartMs)) {
      run.keep = true;
      std::fprintf(stderr, "idle_bench: (e) run %d: the launcher did not ask for its configuration\n", i);
      continue;
    }
    // Spread over the worker's progress tick of half a second.
    std::this_thread::sleep_for(std::chrono::milliseconds(50 * (i % 10)));
    const Clock::time_point sent = Clock::now();
    kill(run.launcher.Pid(), SIGTERM);
    if (AwaitEnd(run.launcher.Pid(), 30000))
      t.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
    else
      std::fprintf(stderr, "idle_bench: (e) run %d: the launcher did not end within 30 s\n", i);
  }
  t.load = LoadAverage();
  timings.push_back(t);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) launcherPath = argv[1];
  if (access(launcherPath.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "idle_bench: no launcher at %s\n", launcherPath.c_str());
    return 1;
  }
  XDisplay display;
  if (!display.Start(1280, 1024)) {
    std::fprintf(stderr, "idle_bench: Xvfb did not start\n");
    return 1;
  }
  const std::string loadBefore = LoadAverage();
  const char* only = getenv("IDLE_BENCH_ONLY");
  if (!only || strchr(only, 'a')) HeldConfiguration(display);
  if (!only || strchr(only, 'b')) SilentClient(display);
  if (!only || strchr(only, 'c')) ConnectedClient(display);
  if (!only || strchr(only, 'd')) ClientMet(display);
  if (!only || strchr(only, 'e')) QuitDuringConfiguration(display);

  std::printf("launcher processor time per second of wall time, over %d s each (load before: %s)\n",
              static_cast<int>(kWindow.count()), loadBefore.c_str());
  for (const Figure& f : figures) {
    if (f.share < 0) {
      std::printf("  %-45s not measured (want <= %.2f)\n", f.what.c_str(), f.goal);
      continue;
    }
    std::printf("  %-45s %.4f, UI thread %.4f (want <= %.2f%s; load %s)\n", f.what.c_str(), f.share, f.uiShare, f.goal,
                f.share <= f.goal ? "" : ", OVER", f.load.c_str());
    if (!f.busiest.empty()) std::printf("  %-45s busiest other threads (tid share): %s\n", "", f.busiest.c_str());
  }
  if (!timings.empty()) std::printf("how soon the launcher answers, in milliseconds\n");
  for (Timing& t : timings) {
    const std::string goal = t.goal.empty() ? "" : "want " + t.goal + "; ";
    if (t.ms.empty()) {
      std::printf("  %-45s not measured (%sload %s)\n", t.what.c_str(), goal.c_str(), t.load.c_str());
      continue;
    }
    std::sort(t.ms.begin(), t.ms.end());
    std::printf("  %-45s median %.1f, worst %.1f over %zu of %d runs (%sload %s)\n", t.what.c_str(),
                t.ms[t.ms.size() / 2], t.ms.back(), t.ms.size(), t.wanted, goal.c_str(), t.load.c_str());
  }
  return 0;
}
