// The update dialog with a long change history, on a private Xvfb:
//   (a) its fill and layout time (reading the JSON, filling the grid, sizing
//       its rows, the first paint) in this process, for the largest history
//       each bound admits: 500 entries of 4,000 spaced characters, and 500
//       entries of four unbroken 1,000-character notes, and of the largest
//       downloadable ones (spaced, unbroken, Hebrew and Arabic); goal 0.5 s
//       each;
//   (b) the real launcher showing the largest history its download admits
//       (262,144 bytes, spaced and unbroken): the time from Escape (the key
//       sent by xdotool, its start counted) and from SIGTERM to the
//       launcher's exit; goal 1 s each.
// Each figure is the median of a few runs, printed with the rows filled and
// the load. Judges nothing: a figure over its goal is printed as such.
//
// Usage: update_dialog_bench [launcher executable] (default: the one of this
// build); UPDATE_BENCH_ONLY=a or b runs one part. Takes about a minute.
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/grid.h>
#include <wx/init.h>

#include "foundation/http_global.h"

#include "launcher/config_store.h"
#include "launcher/download_worker.h"

#include "windows/update_dialog.h"

#include "bench/bench_kit.h"
#include "tests/support/content_server.h"
#include "tests/support/loopback_port.h"
#include "tests/support/x11_kit.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRuns = 3;
constexpr int kStartMs = 120000;  // a loaded machine may take long to start it all
constexpr size_t kBodyBytes = 262144;

std::string launcherPath = LAUNCHER_BINARY_DIR "/Vostrahel.app/Contents/MacOS/Vostrahel";

double Seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

// Processor time of the calling thread.
double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

double Median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// A note of `chars` characters: words of seven letters and a blank, or
// one unbroken run.
std::string Note(size_t chars, bool spaced) {
  std::string s(chars, 'x');
  if (spaced) {
    for (size_t i = 7; i < chars; i += 8) s[i] = ' ';
  }
  return s;
}

// A history of `entries` entries of `notes` notes of `chars` characters.
std::string History(size_t entries, size_t notes, size_t chars, bool spaced) {
  std::string out = "[";
  for (size_t i = 0; i < entries; ++i) {
    out += (i ? ", " : "") + std::string("{\"version\": \"2.") + std::to_string(i / 10 % 10) + "." +
           std::to_string(i % 10) + "\", \"date\": \"2026-12-" + std::to_string(10 + i % 20) + "\", \"changes\": [";
    for (size_t k = 0; k < notes; ++k) out += (k ? ", \"" : "\"") + Note(chars, spaced) + "\"";
    out += "]}";
  }
  return out + "]";
}

// The largest history of one-note entries of `chars` characters that fits
// in `bytes` (at most `entries` of them), its last note lengthened to reach
// exactly `bytes`.
std::string HistoryOfBytes(size_t bytes, size_t entries, size_t chars, bool spaced) {
  const size_t one = History(2, 1, chars, spaced).size() - History(1, 1, chars, spaced).size();
  const size_t n = std::min(entries, (bytes - History(1, 1, chars, spaced).size()) / one + 1);
  std::string json = History(n, 1, chars, spaced);
  json.insert(json.size() - 4, Note(bytes - json.size(), spaced));
  return json;
}

// About `bytes` of one-note entries of Hebrew and Arabic words (at most
// `entries`), each line of which is measured as it is drawn.
std::string RightToLeftHistory(size_t bytes, size_t entries) {
  const char* words[] = {"שלום", "עדכון", "המשחק", "קבצים", "תוקן", "تحديث", "اللعبة", "الملفات", "إصلاح", "التشغيل"};
  std::string out = "[";
  for (size_t i = 0; i < entries && out.size() < bytes - 1000; ++i) {
    std::string note;
    for (size_t w = 0; note.size() < 880; ++w) note += std::string(w ? " " : "") + words[(i * 7 + w * 3) % 10];
    out += (i ? ", " : "") + std::string("{\"version\": \"2.0.") + std::to_string(i % 10) +
           "\", \"date\": \"2026-12-16\", \"changes\": [\"" + note + "\"]}";
  }
  return out + "]";
}

struct Figure {
  std::string what;
  double goal = 0;
  double seconds = -1;  // the median; -1: not measured
  std::string detail;
  std::string load;
};
std::vector<Figure> figures;

void Print(const Figure& f) {
  if (f.seconds < 0) {
    std::printf("  %-58s not measured: %s (want <= %.1f s)\n", f.what.c_str(), f.detail.c_str(), f.goal);
  } else {
    std::printf("  %-58s %.3f s (want <= %.1f s%s; %s; load %s)\n", f.what.c_str(), f.seconds, f.goal,
                f.seconds <= f.goal ? "" : ", OVER", f.detail.c_str(), f.load.c_str());
  }
  std::fflush(stdout);
}

// (a) One history into a shown dialog: FillChangeHistory and the repaint it
// causes, each run in a fresh dialog.
void FillAndLayout(const std::string& what, const std::string& json) {
  Figure f;
  f.what = what;
  f.goal = 0.5;
  std::vector<double> runs, cpu;
  int rows = 0, filled = 0;
  ConfigStore store;
  store.LoadFromText("launcher_version=225\n");
  Mutex mutex;
  UpdateAnswer answer{mutex};
  const std::string history = "http://127.0.0.1:" + std::to_string(UnusedLoopbackPort()) + "/changelog.json";
  for (int run = 0; run < kRuns; ++run) {
    auto* dialog = new UpdateDialog(&answer, nullptr, &store, 0, nullptr, history);
    dialog->Show();
    for (int i = 0; i < 20; ++i) wxTheApp->Yield(true);
    const Clock::time_point start = Clock::now();
    const double cpuStart = ThreadCpuSeconds();
    const bool shown = dialog->FillChangeHistory(json.data(), json.size());
    dialog->HistoryGrid()->Update();
    wxTheApp->Yield(true);
    runs.push_back(Seconds(start));
    cpu.push_back(ThreadCpuSeconds() - cpuStart);
    wxGrid* grid = dialog->HistoryGrid();
    rows = grid->GetNumberRows();
    filled = 0;
    for (int r = 0; r < rows; ++r) filled += grid->GetCellValue(r, 1).empty() ? 0 : 1;
    delete dialog;
    wxTheApp->ProcessPendingEvents();
    if (!shown) {
      f.detail = "the history was refused";
      figures.push_back(f);
      return;
    }
  }
  f.seconds = Median(runs);
  char processor[64];
  std::snprintf(processor, sizeof processor, "%.3f s of processor time, ", Median(cpu));
  f.detail = processor + std::to_string(json.size()) + " bytes, " + std::to_string(filled) + " of " +
             std::to_string(rows) + " rows filled";
  f.load = bench::LoadAverage();
  figures.push_back(f);
}

// Whether the dialog log says the history was taken in or refused, or
// that the launcher showed something else first (an error box).
bool Settled(const std::string& log) {
  return log.find("change history shown") != std::string::npos ||
         log.find("change history not shown") != std::string::npos ||
         (!log.empty() && log.find("update question") == std::string::npos);
}

// (b) The real launcher with the history at `historyPath` in its update
// dialog; once it is shown, Escape or SIGTERM; the time to the exit.
void AnswerWhileShown(const XDisplay& display, const std::string& what, const std::string& historyPath, bool escape) {
  Figure f;
  f.what = what;
  f.goal = 1.0;
  std::vector<double> runs;
  for (int run = 0; run < kRuns; ++run) {
    char templ[] = "/tmp/vt-update-bench-XXXXXX";
    if (!mkdtemp(templ)) break;
    const std::string home = templ;
    ContentServer server;
    const std::string routes =
        "{\"routes\": {\"/launcher.cfg\": {\"headers\": {\"Content-Type\": "
        "\"text/plain; charset=ISO-8859-1\"}, \"body\": \"title=Vostrahel bench\\nbinary_name=Vostrahel\\nbinary_count=1\\nlauncher_version=225\\n\"}, "
        "\"/downloads/changelog.json\": {\"body_file\": \"" +
        historyPath + "\"}}}";
    ChildProcess launcher;
    const std::string log = home + "/dialogs.log";
    unsigned long window = 0;
    if (!server.StartWithRoutes(routes) ||
        !launcher.Start(display, {launcherPath, "--configURI", server.Url("/launcher.cfg")},
                        {"HOME=" + home, "VOSTRAHEL_DIALOG_LOG=" + log,
                         "VOSTRAHEL_CONTENT_HOST=127.0.0.1:" + std::to_string(server.Port())},
                        home + "/launcher.log") ||
        !bench::WaitUntil([&] { return Settled(bench::ReadAll(log)); }, kStartMs) ||
        bench::ReadAll(log).find("change history shown") == std::string::npos ||
        (window = WaitForWindow(display, "Update Available", launcher.Pid(), kStartMs)) == 0 ||
        (escape && RunTool(display, {"xdotool", "windowfocus", "--sync", std::to_string(window)}).status != 0)) {
      f.detail = "the dialog did not show the history (files kept in " + home + ")";
      break;
    }
    // From the key's tool start (counted) or the signal to the exit, seen
    // every 10 ms.
    const Clock::time_point start = Clock::now();
    if (escape) {
      RunTool(display, {"xdotool", "key", "Escape"});
    } else {
      kill(launcher.Pid(), SIGTERM);
    }
    int status = -1;
    if (!launcher.Wait(60000, &status) || status != 0) {
      f.detail = "the launcher did not end (files kept in " + home + ")";
      break;
    }
    runs.push_back(Seconds(start));
    server.Stop();
    std::system(("rm -rf " + bench::Quote(home)).c_str());
  }
  if (runs.size() == static_cast<size_t>(kRuns)) {
    f.seconds = Median(runs);
    char slowest[64];
    std::snprintf(slowest, sizeof slowest, "slowest %.3f s", *std::max_element(runs.begin(), runs.end()));
    f.detail = slowest;
    f.load = bench::LoadAverage();
  }
  figures.push_back(f);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) launcherPath = argv[1];
  XDisplay display;
  if (!display.Start(1280, 1024)) {
    std::fprintf(stderr, "update_dialog_bench: Xvfb did not start\n");
    return 1;
  }
  setenv("DISPLAY", display.Name().c_str(), 1);
  const std::string loadBefore = bench::LoadAverage();
  const char* only = getenv("UPDATE_BENCH_ONLY");
  std::printf("update dialog with a long change history, median of %d runs (load before: %s)\n", kRuns,
              loadBefore.c_str());
  if (!only || strchr(only, 'a')) {
    InitHttpGlobal();
    wxApp::SetInstance(new wxApp());
    int wxArgc = 1;
    if (!wxEntryStart(wxArgc, argv)) {
      std::fprintf(stderr, "update_dialog_bench: the toolkit did not start\n");
      return 1;
    }
    FillAndLayout("(a) fill and layout, 500 entries of 4,000 spaced characters", History(500, 4, 1000, true));
    FillAndLayout("(a) fill and layout, 500 entries of 4 unbroken 1,000-char notes", History(500, 4, 1000, false));
    FillAndLayout("(a) fill and layout, 262,144 bytes, 500 spaced entries", HistoryOfBytes(kBodyBytes, 500, 460, true));
    FillAndLayout("(a) fill and layout, 262,144 bytes of unbroken 1,000-char notes",
                  HistoryOfBytes(kBodyBytes, 500, 1000, false));
    FillAndLayout("(a) fill and layout, ~262,144 bytes of Hebrew and Arabic notes",
                  RightToLeftHistory(kBodyBytes, 500));
    wxEntryCleanup();
  }
  if (!only || strchr(only, 'b')) {
    if (access(launcherPath.c_str(), X_OK) != 0) {
      std::fprintf(stderr, "update_dialog_bench: no launcher at %s\n", launcherPath.c_str());
      return 1;
    }
    char templ[] = "/tmp/vt-update-bench-XXXXXX";
    if (!mkdtemp(templ)) return 1;
    const std::string dir = templ;
    const struct {
      const char* what;
      std::string json;
    } histories[] = {{"262,144 bytes, 500 spaced entries", HistoryOfBytes(kBodyBytes, 500, 460, true)},
                     {"262,144 bytes of unbroken 1,000-char notes", HistoryOfBytes(kBodyBytes, 500, 1000, false)}};
    int n = 0;
    for (const auto& h : histories) {
      const std::string path = dir + "/history" + std::to_string(n++) + ".json";
      if (!WriteTestFile(path, h.json)) return 1;
      AnswerWhileShown(display, std::string("(b) Escape to exit, ") + h.what, path, true);
      AnswerWhileShown(display, std::string("(b) SIGTERM to exit, ") + h.what, path, false);
    }
    std::system(("rm -rf " + bench::Quote(dir)).c_str());
  }
  std::printf("update dialog figures (load after: %s)\n", bench::LoadAverage().c_str());
  for (const Figure& f : figures) Print(f);
  return 0;
}
