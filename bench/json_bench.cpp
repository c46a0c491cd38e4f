// JSON reading: the launcher's reader, bytes to tree, against python3's
// json.load (its C scanner) on the same seeded change-history-like
// documents of 1 MiB and 8 MiB, in the same run. Prints each time, the
// ratio python / launcher (above 1: the launcher is faster), the 8/1 MiB
// time ratio of each side, and the peak RSS of reading the 8 MiB document.
// Times are medians of repeated reads; the documents are kept in the build
// folder for later runs.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <wx/debug.h>

#include "json/json_reader.h"

namespace fs = std::filesystem;

namespace {

// Words for the change texts, picked at random. Entries with backslashes go into the document as
// JSON escape sequences, so the reader's escape handling is exercised; some entries carry raw
// non-ASCII bytes instead.
const char* const kWords[] = {"launcher",
                              "client",
                              "download",
                              "faster",
                              "fixed",
                              "crash",
                              "when",
                              "the",
                              "options",
                              "dialog",
                              "splash",
                              "window",
                              "update",
                              "files",
                              "verified",
                              "now",
                              "Spieler",
                              "Fenster",
                              "\\u00e9t\\u00e9",
                              "cl\\u00e9",
                              "\\ud83d\\ude80",
                              "√",
                              "«quote»",
                              "a \\\"quoted\\\" word",
                              "tab\\there",
                              "line\\nbreak"};

// An array of entries like the change history's: date, version, changes.
std::string MakeDocument(size_t bytes, unsigned seed) {
  // mt19937 is deterministic, so the same seed and size always give the same document.
  std::mt19937 rng(seed);
  std::string doc = "[\n";
  // The loop stops only once the size reaches `bytes`, so the document runs past it by up to one
  // entry plus the closing "\n]\n".
  for (int entry = 0; doc.size() < bytes; ++entry) {
    if (entry) doc += ",\n";
    char head[160];
    std::snprintf(
        head, sizeof head,
        "  {\"date\": \"20%02u-%02u-%02u\", \"version\": \"%u.%u.%u\", \"build\": %u, \"size\": %.3f,\n   \"changes\": [",
        static_cast<unsigned>(rng() % 30), static_cast<unsigned>(1 + rng() % 12), static_cast<unsigned>(1 + rng() % 28),
        static_cast<unsigned>(rng() % 10), static_cast<unsigned>(rng() % 20), static_cast<unsigned>(rng() % 100),
        static_cast<unsigned>(rng()), (rng() % 100000) / 7.0);
    doc += head;
    // rng() % 8 is 0 to 7, so each entry has 1 to 8 changes; below, 3 + rng() % 14 gives 3 to 16
    // words per change.
    const int changes = 1 + static_cast<int>(rng() % 8);
    for (int c = 0; c < changes; ++c) {
      doc += c ? ", \"" : "\"";
      const int words = 3 + static_cast<int>(rng() % 14);
      for (int w = 0; w < words; ++w) {
        if (w) doc += ' ';
        doc += kWords[rng() % (sizeof kWords / sizeof *kWords)];
      }
      doc += '"';
    }
    doc += "]}";
  }
  doc += "\n]\n";
  return doc;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Writing "5" to clear_refs resets the process's peak RSS (VmHWM) to its current RSS, so a later
// reading covers only what follows.
void ResetPeakRss() { std::ofstream("/proc/self/clear_refs") << "5"; }
double PeakRssMiB() {
  std::ifstream f("/proc/self/status");
  for (std::string line; std::getline(f, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  return 0;
}

// Takes a copy so the caller's order is kept. The vector must not be empty. For the odd run counts
// used here (3, 7, 21) v[size/2] is the exact middle value; for an even count it would be the
// upper of the two middle values.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Median seconds of reading the file into a tree (file read included, as in
// json.load); the tree is freed outside the timing.
double TimeLauncher(const fs::path& path, int runs) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    const std::string bytes = ReadFile(path);
    // A fresh reader and tree for each run, so no run reuses the last one's buffers.
    JsonReader reader(29, 30);
    JsonValue root;
    const int errors = reader.Parse(bytes.data(), bytes.size(), &root);
    // The clock stops before `root` and `bytes` go out of scope, so freeing the tree is not timed.
    auto t1 = std::chrono::steady_clock::now();
    // Any parse error, or an empty root array, ends the whole benchmark with status 1 instead of
    // printing a time for a bad read.
    if (errors != 0 || root.Size() <= 0) {
      std::fprintf(stderr, "json_bench: %s read with %d errors\n", path.c_str(), errors);
      std::exit(1);
    }
    times.push_back(std::chrono::duration<double>(t1 - t0).count());
  }
  return Median(times);
}

// The assertion fails when json has no C scanner, so the comparison is always against the C path.
// The script prints the two medians, then ru_maxrss / 1024: kB on Linux, so MiB of the whole
// process, after reading both documents.
const char kPython[] = R"PY(
import json, json.decoder, json.scanner, resource, statistics, sys, time
assert json.scanner.c_make_scanner is not None and json.decoder.c_scanstring is not None, 'no C scanner'
small, large, runs_small, runs_large = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
def median(path, runs):
    times = []
    for _ in range(runs):
        t0 = time.perf_counter()
        with open(path, 'rb') as f:
            tree = json.load(f)
        times.append(time.perf_counter() - t0)
        del tree
    return statistics.median(times)
a = median(small, runs_small)
b = median(large, runs_large)
print(a, b, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0)
)PY";

}  // namespace

int main() {
  wxSetAssertHandler(nullptr);
  const fs::path dir = fs::path(LAUNCHER_BINARY_DIR) / "bench_data" / "json";
  fs::create_directories(dir);
  const fs::path small = dir / "history_1mib.json", large = dir / "history_8mib.json";
  // A document is written only when its file is absent, so a change to MakeDocument takes effect
  // only after the files in bench_data/json are deleted.
  if (!fs::exists(small)) std::ofstream(small, std::ios::binary) << MakeDocument(1u << 20, 1);
  if (!fs::exists(large)) std::ofstream(large, std::ios::binary) << MakeDocument(8u << 20, 8);
  const int runsSmall = 21, runsLarge = 7;

  // Peak RSS first, from a fresh mark, for the large document alone.
  ResetPeakRss();
  // The RSS right after the reset, printed as "before" to set the reader's own peak against.
  const double baseRss = PeakRssMiB();
  TimeLauncher(large, 1);
  const double launcherRss = PeakRssMiB();

  // Three unrecorded reads first, so that the timed runs start with the file cached.
  TimeLauncher(small, 3);  // warm up
  const double ours1 = TimeLauncher(small, runsSmall);
  const double ours8 = TimeLauncher(large, runsLarge);

  const fs::path script = dir / "json_load.py";
  std::ofstream(script) << kPython;
  const std::string cmd = "python3 '" + script.string() + "' '" + small.string() + "' '" + large.string() + "' " +
                          std::to_string(runsSmall) + " " + std::to_string(runsLarge);
  FILE* p = popen(cmd.c_str(), "r");
  double py1 = 0, py8 = 0, pyRss = 0;
  // All three numbers must parse; anything else, including a failed assertion in the script,
  // counts as a python3 failure.
  const bool ok = p && std::fscanf(p, "%lf %lf %lf", &py1, &py8, &pyRss) == 3;
  if (p) pclose(p);
  if (!ok) {
    std::fprintf(stderr, "json_bench: python3 json.load failed\n");
    return 1;
  }

  std::printf("json read  1 MiB: launcher %7.2f ms  python3 json.load %7.2f ms  ratio %.2fx\n", ours1 * 1e3, py1 * 1e3,
              py1 / ours1);
  std::printf("json read  8 MiB: launcher %7.2f ms  python3 json.load %7.2f ms  ratio %.2fx\n", ours8 * 1e3, py8 * 1e3,
              py8 / ours8);
  // A linear reader gives about 8: for example 5 ms for 1 MiB and 40 ms for 8 MiB print 8.00.
  std::printf("8/1 MiB time ratio: launcher %.2f  python3 %.2f\n", ours8 / ours1, py8 / py1);
  std::printf("peak RSS reading 8 MiB: launcher %.1f MiB (%.1f MiB before)  python3 %.1f MiB (process)  ratio %.2f\n",
              launcherRss, baseRss, pyRss, launcherRss / pyRss);
  return 0;
}
