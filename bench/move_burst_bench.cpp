// A client that reports folder-move batches in a burst (MoveBegin,
// FileMoveStarted, AllMovesQueued, FileMoveFinished, batch after batch, from
// a loop), against the real launcher on a private Xvfb, for a few burst
// sizes:
//   handled: from the burst's start until the launcher's UI thread has
//            handled its last batch (the options request that the client
//            sends next opens the options dialog);
//   written: in a second run, from the burst's start until the client has
//            written it all (the pace of the client itself);
//   ended:   from SIGTERM, sent as soon as the client has written the burst,
//            until the launcher has exited.
// Judges nothing: a figure is printed with the load beside it, and one that
// takes longer than the cap is printed as such and its launcher killed.
//
// Usage: move_burst_bench [launcher executable] (default: the one of this
// build); MOVE_BURST_SIZES="1000 20000" sets the sizes (default
// "1000 5000 20000"), MOVE_BURST_CAP_S the cap in seconds (default 60).
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "bench/launcher_bench_kit.h"
#include "tests/support/client_commands.h"

namespace {

using Clock = std::chrono::steady_clock;
using bench::ReadAll;

struct Figure {
  int batches = 0;
  double handledS = -1;  // -1: over the cap; -2: not measured
  double writtenS = -1;
  double endedS = -1;
  std::string load;
};

// A launcher with the scriptable client connected, and the burst's script
// written; false (and the run kept) when something did not start.
bool Prepare(bench::LauncherRun& run, std::string* script) {
  const std::string frames = run.home + "/client/frames.log";
  if (!run.ServeClient(LAUNCHER_SOURCE_DIR "/tools/python_client/python_client.py", "msg=options=Options window\n") ||
      !run.Start("/launcher.cfg") ||
      !bench::WaitUntil([&] { return access((run.home + "/client/ready").c_str(), F_OK) == 0; }, bench::kStartMs) ||
      !bench::WaitUntil(
          [&] {
            const std::string f = ReadAll(frames);
            return f.rfind("28 ", 0) == 0 || f.find("\n28 ") != std::string::npos;
          },
          bench::kStartMs)) {
    run.keep = true;
    return false;
  }
  const std::string from = run.home + "/from/file", to = run.home + "/to/file";
  *script = run.home + "/batch.txt";
  using namespace client_commands;
  return WriteTestFile(*script,
                       Begin() + "\n" + Started(from, to) + "\n" + Queued() + "\n" + Finished(0, from, to) + "\n");
}

bool Command(bench::LauncherRun& run, const std::string& line) {
  const int fd = open((run.home + "/client/commands").c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const std::string text = line + "\n";
  const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return ok;
}

double Seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

// One run: a launcher with the client connected, the burst started; then
// `measure` gives the figure in seconds (-1 over the cap). -2 when the run
// did not get that far.
double Run(const XDisplay& display, int batches, const std::function<double(bench::LauncherRun&)>& measure) {
  bench::LauncherRun run(display, "move-burst-bench");
  std::string script;
  if (!Prepare(run, &script) || !Command(run, "script " + script + " " + std::to_string(batches))) {
    std::fprintf(stderr, "move_burst_bench: the client did not connect\n");
    return -2;
  }
  return measure(run);
}

void Measure(const XDisplay& display, int batches, int capMs, Figure& f) {
  f.handledS = Run(display, batches, [&](bench::LauncherRun& run) {
    const Clock::time_point start = Clock::now();
    if (!Command(run, "send 27")) return -2.0;  // the options request, after the last batch
    return bench::WaitUntil(
               [&] { return ReadAll(run.home + "/dialogs.log").find("Options window\t") != std::string::npos; }, capMs)
               ? Seconds(start)
               : -1.0;
  });
  f.endedS = Run(display, batches, [&](bench::LauncherRun& run) {
    const Clock::time_point start = Clock::now();
    const std::string done = run.home + "/client/done.log";
    if (!bench::WaitUntil([&] { return ReadAll(done).find("script ") != std::string::npos; }, capMs, 2)) return -2.0;
    f.writtenS = Seconds(start);
    const Clock::time_point signalled = Clock::now();
    kill(run.launcher.Pid(), SIGTERM);
    return run.launcher.Wait(capMs) ? Seconds(signalled) : -1.0;
  });
  f.load = bench::LoadAverage();
}

std::string Show(double s, int capS) {
  char text[64];
  if (s == -2) return "not measured";
  if (s < 0) {
    std::snprintf(text, sizeof text, "over %d s", capS);
  } else {
    std::snprintf(text, sizeof text, "%.3f s", s);
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) bench::launcherPath = argv[1];
  if (access(bench::launcherPath.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "move_burst_bench: no launcher at %s\n", bench::launcherPath.c_str());
    return 1;
  }
  std::vector<int> sizes;
  std::istringstream words(getenv("MOVE_BURST_SIZES") ? getenv("MOVE_BURST_SIZES") : "1000 5000 20000");
  for (int n; words >> n;) sizes.push_back(n);
  const int capS = getenv("MOVE_BURST_CAP_S") ? std::atoi(getenv("MOVE_BURST_CAP_S")) : 60;
  XDisplay display;
  if (!display.Start(1280, 1024)) {
    std::fprintf(stderr, "move_burst_bench: Xvfb did not start\n");
    return 1;
  }
  std::vector<Figure> figures;
  for (int n : sizes) {
    Figure f;
    f.batches = n;
    Measure(display, n, capS * 1000, f);
    figures.push_back(f);
  }
  std::printf("a burst of folder-move batches from the client (4 reports each)\n");
  for (const Figure& f : figures) {
    std::printf("  %6d batches: handled %-12s written by the client %-12s SIGTERM to exit %-12s (load %s)\n", f.batches,
                Show(f.handledS, capS).c_str(), Show(f.writtenS, capS).c_str(), Show(f.endedS, capS).c_str(),
                f.load.c_str());
  }
  return 0;
}
