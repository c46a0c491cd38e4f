// Client files: the launcher's check of present files and its download and
// unpack of missing ones, each side by side with standard tools in the same
// run:
//   warm  the check of all files (CRC-32 + Whirlpool-512, one task per file)
//         against `rhash --crc32 --whirlpool` run in parallel (xargs -P nproc)
//   cold  download + unpack + verify + write from the loopback server
//         against `curl | xz -d --format=lzma` run in parallel, for two
//         layouts side by side: 1 GiB in 50 files of mixed sizes, and 4 GiB
//         in 8 files of 512 MiB
// The ratio counters are reference time / launcher time (above 1: the
// launcher is faster). Peak memory: the launcher process's peak RSS during
// the run, and the largest reference child's. Processor time (user + system,
// every thread) of both sides tells the work apart from the machine's load.
//
// Fixtures are kept in the build folder for later runs.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include <benchmark/benchmark.h>

#include "launcher/client_binary_download.h"
#include "launcher/download_worker.h"
#include "launcher/error_reporting.h"
#include "launcher/folders.h"

namespace fs = std::filesystem;

namespace {

// The two layouts: total MiB and number of files.
struct Layout {
  uint64_t totalMiB;
  int files;
};
constexpr Layout kMixed = {1024, 50};
constexpr Layout kLarge = {4096, 8};
const String kScript = String(LAUNCHER_SOURCE_DIR) + "/tools/make_client_files/make_client_files.py";
const String kKey = String(LAUNCHER_SOURCE_DIR) + "/tools/demo_keys/demo_signing_key.pem";

String ReadFile(const String& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

int Run(const String& cmd) { return std::system(cmd.c_str()); }

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Processor seconds used so far by this process, or by its waited-for children.
double ProcessorSeconds(int who) {
  struct rusage u;
  getrusage(who, &u);
  auto s = [](const struct timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return s(u.ru_utime) + s(u.ru_stime);
}

// Peak resident set of this process since the last reset, in MiB.
void ResetPeakRss() {
  std::ofstream f("/proc/self/clear_refs");
  f << "5";
}
double PeakRssMiB() {
  std::ifstream f("/proc/self/status");
  for (String line; std::getline(f, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  return 0;
}

struct Fixtures {
  String tag, root, home, warm, packed, config, routes;
  uint64_t totalBytes = 0;
  int files = 0;
  bool ok = false;
};

// 50 files: mixed sizes, ten large, twenty medium, twenty small (60:15:6.2).
// Any other count: equal sizes.
uint64_t FileSize(int i, const Layout& layout) {
  if (layout.files != 50) return (layout.totalMiB << 20) / static_cast<uint64_t>(layout.files);
  double mib = i < 10 ? 60.0 : (i < 30 ? 15.0 : 6.2);
  return static_cast<uint64_t>(mib * static_cast<double>(layout.totalMiB) / 1024.0 * 1048576.0);
}

// Half random, half text-like 64 KiB blocks: packs to about half its size.
void WriteContent(const String& path, uint64_t size, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::ofstream f(path, std::ios::binary);
  std::vector<uint64_t> block(8192);
  const char* words = "the launcher keeps the client files verified and up to date ";
  for (uint64_t done = 0, n = 0; done < size; ++n) {
    if (n % 2 == 0) {
      for (auto& w : block) w = rng();
    } else {
      char* c = reinterpret_cast<char*>(block.data());
      for (size_t k = 0; k < block.size() * 8; ++k) c[k] = words[(k + n * 7 + (rng() % 4 == 0)) % 61];
    }
    uint64_t take = std::min<uint64_t>(size - done, block.size() * 8);
    f.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(take));
    done += take;
  }
}

Fixtures MakeFixtures(const Layout& layout) {
  Fixtures f;
  const int files = layout.files;
  const uint64_t totalMiB = layout.totalMiB;
  f.tag = std::to_string(totalMiB) + "_" + std::to_string(files);
  f.root = String(LAUNCHER_BINARY_DIR) + "/bench_data/client_files_" + f.tag;
  // One launcher folder for every layout (the folders are set up once).
  f.home = String(LAUNCHER_BINARY_DIR) + "/bench_data/home";
  f.warm = f.home + "/Solva/launcher/warm_" + f.tag;
  f.packed = f.root + "/packed";
  f.config = f.root + "/client_files.cfg";
  f.routes = f.root + "/routes.json";
  f.files = files;
  for (int i = 0; i < files; ++i) f.totalBytes += FileSize(i, layout);
  setenv("HOME", f.home.c_str(), 1);
  InitFolders();
  if (!fs::exists(f.root + "/complete")) {
    fs::remove_all(f.root);
    fs::remove_all(f.warm);
    fs::create_directories(f.warm);
    fs::create_directories(f.packed);
    String batchList;
    for (int i = 0; i < files; ++i) {
      const String name = "file" + std::to_string(i) + ".dat";
      WriteContent(f.warm + "/" + name, FileSize(i, layout), 1000 + i);
      const String dir = f.packed + "/" + std::to_string(i);
      std::ofstream(f.packed + "/batch" + std::to_string(i))
          << "--out-dir '" << dir << "' --url-path /files/ --preset 1 --index " << i << " --name " << name
          << " --input '" << f.warm << "/" << name << "'\n";
      batchList += f.packed + "/batch" + std::to_string(i) + "\n";
    }
    std::ofstream(f.packed + "/batches") << batchList;
    std::fprintf(stderr, "making %d signed, packed files (%llu MiB) in %s ...\n", files,
                 static_cast<unsigned long long>(totalMiB), f.root.c_str());
    if (Run("xargs -P\"$(nproc)\" -I{} python3 '" + kScript + "' --key '" + kKey + "' --batch {} < '" + f.packed +
            "/batches' >/dev/null") != 0)
      return f;
    // One configuration and one routes file for all of them.
    if (Run("python3 - '" + f.packed + "' '" + f.config + "' '" + f.routes +
            "' <<'PY'\n"
            "import json, sys, glob\n"
            "d, cfg, routes = sys.argv[1:]\n"
            "lines, merged = [], {'routes': {}}\n"
            "for i in range(" +
            std::to_string(files) +
            "):\n"
            "    lines += [l for l in open('%s/%d/client_files.cfg' % (d, i)) if not l.startswith('binary_count=')]\n"
            "    merged['routes'].update(json.load(open('%s/%d/routes.json' % (d, i)))['routes'])\n"
            "open(cfg, 'w').write('binary_count=" +
            std::to_string(files) +
            "\\n' + ''.join(lines))\n"
            "json.dump(merged, open(routes, 'w'))\n"
            "PY") != 0)
      return f;
    std::ofstream(f.root + "/complete") << "ok\n";
  }
  f.ok = true;
  return f;
}

Fixtures& GetFixtures(const Layout& layout) {
  static std::map<std::pair<uint64_t, int>, Fixtures> made;
  const auto key = std::make_pair(layout.totalMiB, layout.files);
  auto it = made.find(key);
  if (it == made.end()) it = made.emplace(key, MakeFixtures(layout)).first;
  return it->second;
}

// The loopback content server (tools/content_server) as a child process.
struct LoopbackServer {
  int pid = -1;
  int port = 0;
  bool Start(const String& routes, const String& dir) {
    const String portFile = dir + "/port", pidFile = dir + "/server.pid";
    fs::remove(portFile);
    if (Run("python3 '" + String(LAUNCHER_SOURCE_DIR) + "/tools/content_server/content_server.py' --routes '" + routes +
            "' --port-file '" + portFile + "' >/dev/null 2>&1 & echo $! > '" + pidFile + "'") != 0)
      return false;
    pid = std::atoi(ReadFile(pidFile).c_str());
    for (int i = 0; i < 400 && port == 0; ++i) {
      usleep(50000);
      port = std::atoi(ReadFile(portFile).c_str());
    }
    return port != 0;
  }
  ~LoopbackServer() {
    if (pid > 0) kill(pid, SIGTERM);
  }
};

// Runs the worker's client-file states until every file is verified (or an
// error stops it). True on success.
bool LauncherRound(const Fixtures& fx, const String& branch, const String& codebase) {
  DownloadWorker worker(nullptr);
  worker.config.LoadFromText(ReadFile(fx.config) + "codebase=" + codebase + "\nkvr_branch=" + branch +
                             "\nbinary_name=file0.dat\n");
  worker.binaryType = 3;
  worker.binaryCount = worker.config.GetInt("binary_count", 0);
  worker.SetState(WorkerState::StartClientDownload);
  while (worker.EffectiveState() != WorkerState::ClientReady && worker.EffectiveState() != WorkerState::Stopped)
    worker.Step();
  bool ok = worker.GetState() == WorkerState::ClientReady && worker.GetPendingState() == WorkerState::None;
  worker.quitRequested.store(1);
  worker.JoinClientTasks();
  return ok;
}

void BM_WarmCheckVsRhash(benchmark::State& state) {
  Fixtures& fx = GetFixtures(kMixed);
  if (!fx.ok) {
    state.SkipWithError("fixtures could not be made");
    return;
  }
  const String rhash = "cd '" + fx.warm + "' && ls | xargs -P\"$(nproc)\" -n1 rhash --crc32 --whirlpool >/dev/null";
  Run(rhash);  // both sides read from the page cache
  double launcher = 0, reference = 0, peak = 0;
  for (auto _ : state) {
    ResetPeakRss();
    auto t0 = std::chrono::steady_clock::now();
    if (!LauncherRound(fx, "warm_" + fx.tag, "http://127.0.0.1:9/")) {
      state.SkipWithError("the launcher's check failed");
      return;
    }
    auto t1 = std::chrono::steady_clock::now();
    peak = PeakRssMiB();
    Run(rhash);
    auto t2 = std::chrono::steady_clock::now();
    launcher = Seconds(t1 - t0);
    reference = Seconds(t2 - t1);
    state.SetIterationTime(launcher);
  }
  state.counters["MiB"] = static_cast<double>(fx.totalBytes) / 1048576.0;
  state.counters["launcher_s"] = launcher;
  state.counters["rhash_s"] = reference;
  state.counters["ratio"] = reference / launcher;
  state.counters["peak_rss_MiB"] = peak;
}

void BM_ColdDownloadVsCurlXz(benchmark::State& state) {
  Fixtures& fx = GetFixtures(state.range(0) == 0 ? kMixed : kLarge);
  if (!fx.ok) {
    state.SkipWithError("fixtures could not be made");
    return;
  }
  LoopbackServer server;
  if (!server.Start(fx.routes, fx.root)) {
    state.SkipWithError("content server did not start");
    return;
  }
  const String codebase = "http://127.0.0.1:" + std::to_string(server.port) + "/files/";
  const String coldDir = CacheFolder.Str() + "/launcher/cold";
  const String refDir = fx.root + "/reference";
  // The reference's job list: one "url output" line per file.
  {
    std::ofstream jobs(fx.root + "/jobs");
    std::istringstream cfg(ReadFile(fx.config));
    std::map<String, String> values;
    for (String line; std::getline(cfg, line);) {
      size_t eq = line.find('=');
      if (eq != String::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    for (int i = 0; i < fx.files; ++i) {
      const String n = std::to_string(i);
      jobs << ClientFileUrl(codebase, 3, values["download_name_" + n],
                            static_cast<uint32_t>(std::stoul(values["download_crc_" + n])))
           << " " << refDir << "/" << values["download_name_" + n] << "\n";
    }
  }
  // Runs the reference through a wrapper that reports its largest child's
  // peak RSS (KiB) into ref_peak.
  std::ofstream(fx.root + "/measure.py")
      << "import resource, subprocess, sys\n"
         "subprocess.run(sys.argv[1], shell=True, check=True)\n"
         "open(sys.argv[2], 'w').write(str(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss))\n";
  const String inner =
      "xargs -P\"$(nproc)\" -L1 sh -c 'curl -sf \"$0\" | xz -d --format=lzma > \"$1\"' < '" + fx.root + "/jobs'";
  std::ofstream(fx.root + "/reference.sh") << inner << "\n";
  const String reference =
      "python3 '" + fx.root + "/measure.py' 'sh " + fx.root + "/reference.sh' '" + fx.root + "/ref_peak'";
  Run("cat '" + fx.packed + "'/*/file_*.lzma > /dev/null");  // packed files in the page cache

  double launcher = 0, ref = 0, peak = 0, launcherCpu = 0, refCpu = 0;
  for (auto _ : state) {
    fs::remove_all(coldDir);
    fs::remove_all(refDir);
    fs::create_directories(refDir);
    ResetPeakRss();
    const double c0 = ProcessorSeconds(RUSAGE_SELF);
    auto t0 = std::chrono::steady_clock::now();
    if (!LauncherRound(fx, "cold", codebase)) {
      state.SkipWithError("the launcher's download failed");
      return;
    }
    auto t1 = std::chrono::steady_clock::now();
    launcherCpu = ProcessorSeconds(RUSAGE_SELF) - c0;
    peak = PeakRssMiB();
    const double r0 = ProcessorSeconds(RUSAGE_CHILDREN);
    Run(reference);
    auto t2 = std::chrono::steady_clock::now();
    refCpu = ProcessorSeconds(RUSAGE_CHILDREN) - r0;
    launcher = Seconds(t1 - t0);
    ref = Seconds(t2 - t1);
    state.SetIterationTime(launcher);
  }
  state.counters["MiB"] = static_cast<double>(fx.totalBytes) / 1048576.0;
  state.counters["launcher_s"] = launcher;
  state.counters["curl_xz_s"] = ref;
  state.counters["ratio"] = ref / launcher;
  state.counters["launcher_cpu_s"] = launcherCpu;
  state.counters["curl_xz_cpu_s"] = refCpu;
  state.counters["peak_rss_MiB"] = peak;
  state.counters["ref_child_peak_MiB"] = std::atof(ReadFile(fx.root + "/ref_peak").c_str()) / 1024.0;
  fs::remove_all(coldDir);
  fs::remove_all(refDir);
}

}  // namespace

BENCHMARK(BM_WarmCheckVsRhash)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
// Argument 0: 1 GiB in 50 files; 1: 4 GiB in 8 files.
BENCHMARK(BM_ColdDownloadVsCurlXz)->Arg(0)->Arg(1)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
