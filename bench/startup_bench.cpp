// The launcher's start and end beside what the toolkit alone costs: on one
// private Xvfb, runs alternating pair by pair,
//   - the launcher's warm run: its client files already verified by a first
//     run in the same HOME, the configuration from a loopback server, and a
//     client that ends at once (bench/quick_client);
//   - a bare toolkit program (bench/bare_toolkit_program) that shows one
//     shaped frame of the splash's size, starts the same client and ends
//     when it has ended.
// Printed: the median over the pairs of each program's start to its client's
// start, its client's exit to its own exit, the whole run and its processor
// time, and the median of the pair-by-pair ratios of the whole runs. Judges
// nothing: a figure over its goal is printed as such.
//
// Usage: startup_bench [launcher executable] (default: the one of this
// build); STARTUP_BENCH_PAIRS=n runs n pairs (default 15).
#include <poll.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "bench/launcher_bench_kit.h"

namespace {

using bench::launcherPath;
using bench::LoadAverage;
using bench::ReadAll;

const std::string kBare = LAUNCHER_BINARY_DIR "/bench/bare_toolkit_program";
const std::string kClient = LAUNCHER_BINARY_DIR "/bench/quick_client";
constexpr int kRunMs = 120000;

long long NowNs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000000000LL + t.tv_nsec;
}

// One run's figures, in milliseconds.
struct RunTimes {
  double toClient = 0;     // exec to the client's first line
  double afterClient = 0;  // the client's exit to the program's exit
  double whole = 0;        // exec to the program's exit
  double processor = 0;    // user and system time of the program (with its reaped children)
};

// User and system time of an ended, not yet reaped child, in milliseconds
// (fields 14 to 17 of its stat file: its own and its reaped children's).
double ProcessorMs(pid_t pid) {
  const std::string stat = ReadAll("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream in(stat.substr(close + 2));
  std::string field;
  long long ticks = 0;
  for (int i = 3; i <= 17 && in >> field; ++i)
    if (i >= 14) ticks += std::atoll(field.c_str());
  return ticks * 1000.0 / sysconf(_SC_CLK_TCK);
}

// Starts the program with `start`, waits for its exit (the moment it
// becomes a zombie, through a process descriptor) and reads the client's
// times. False when it did not end in time or its client did not run.
template <typename Start>
bool TimeRun(ChildProcess& child, const std::string& home, Start start, RunTimes& out) {
  const std::string times = home + "/client_times";
  std::remove(times.c_str());
  const long long begun = NowNs();
  if (!start()) return false;
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, child.Pid(), 0));
  if (pidfd < 0) return false;
  pollfd p{pidfd, POLLIN, 0};
  const bool ended = poll(&p, 1, kRunMs) == 1;
  const long long exited = NowNs();
  close(pidfd);
  if (!ended) return false;
  out.processor = ProcessorMs(child.Pid());
  int status = -1;
  child.Wait(kRunMs, &status);
  long long clientStart = 0, clientExit = 0;
  std::istringstream(ReadAll(times)) >> clientStart >> clientExit;
  if (status != 0 || clientStart <= begun || clientExit < clientStart) return false;
  out.toClient = (clientStart - begun) / 1e6;
  out.afterClient = (exited - clientExit) / 1e6;
  out.whole = (exited - begun) / 1e6;
  return true;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) launcherPath = argv[1];
  for (const std::string& program : {launcherPath, kBare, kClient}) {
    if (access(program.c_str(), X_OK) != 0) {
      std::fprintf(stderr, "startup_bench: no program at %s\n", program.c_str());
      return 1;
    }
  }
  const char* pairsText = std::getenv("STARTUP_BENCH_PAIRS");
  const int pairs = pairsText ? std::max(1, std::atoi(pairsText)) : 15;
  XDisplay display;
  if (!display.Start(1280, 1024)) {
    std::fprintf(stderr, "startup_bench: Xvfb did not start\n");
    return 1;
  }
  const std::string loadBefore = LoadAverage();
  bench::LauncherRun run(display, "startup-bench");
  RunTimes first;
  const auto startLauncher = [&] { return run.Start("/launcher.cfg"); };
  // The first run downloads and verifies the client's files; the measured
  // ones find them verified.
  if (!run.ServeClient(kClient) || !TimeRun(run.launcher, run.home, startLauncher, first)) {
    run.keep = true;
    std::fprintf(stderr, "startup_bench: the launcher's first run did not start its client\n");
    return 1;
  }
  ChildProcess bare;
  const auto startBare = [&] {
    return bare.Start(display, {kBare, kClient}, {"HOME=" + run.home}, run.home + "/bare.log");
  };
  std::vector<RunTimes> launcherRuns, bareRuns;
  std::vector<double> ratios;
  int failed = 0;
  for (int i = 0; i < pairs; ++i) {
    RunTimes l, b;
    // Alternating which goes first, so a change of load weighs on both.
    const bool ok = i % 2 ? TimeRun(bare, run.home, startBare, b) && TimeRun(run.launcher, run.home, startLauncher, l)
                          : TimeRun(run.launcher, run.home, startLauncher, l) && TimeRun(bare, run.home, startBare, b);
    if (!ok) {
      ++failed;
      run.keep = true;
      std::fprintf(stderr, "startup_bench: pair %d: a run did not end with its client's run\n", i);
      continue;
    }
    launcherRuns.push_back(l);
    bareRuns.push_back(b);
    ratios.push_back(l.whole / b.whole);
  }
  if (ratios.empty()) return 1;
  const auto median = [](const std::vector<RunTimes>& runs, double RunTimes::*field) {
    std::vector<double> v;
    for (const RunTimes& r : runs) v.push_back(r.*field);
    return Median(v);
  };
  std::printf("start and end, median of %zu pairs (%d failed), milliseconds (load before: %s, after: %s)\n",
              ratios.size(), failed, loadBefore.c_str(), LoadAverage().c_str());
  std::printf("  %-28s %12s %18s %10s %12s\n", "", "to client", "client exit to end", "whole", "processor");
  for (const auto& [name, runs] :
       {std::pair{"launcher (warm run)", &launcherRuns}, std::pair{"bare toolkit program", &bareRuns}})
    std::printf("  %-28s %12.1f %18.1f %10.1f %12.1f\n", name, median(*runs, &RunTimes::toClient),
                median(*runs, &RunTimes::afterClient), median(*runs, &RunTimes::whole),
                median(*runs, &RunTimes::processor));
  const double ratio = Median(ratios);
  const double after = median(launcherRuns, &RunTimes::afterClient);
  std::printf("  launcher / bare program, median of pair ratios: %.2f (want <= 1.30%s)\n", ratio,
              ratio <= 1.3 ? "" : ", OVER");
  std::printf("  launcher, client exit to end: %.1f ms (want <= 50%s)\n", after, after <= 50 ? "" : ", OVER");
  return 0;
}
