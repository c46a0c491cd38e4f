// The update image through states 12 to 14 (streamed to disk in 1 MiB
// pieces) against the curl tool writing the same 512 MiB to a file, side by
// side; then how far the process's peak resident memory rose above its own
// before the first download (want at most 64 MiB whatever the image's size),
// and the processor time of a 20 MiB image dripped over 10 seconds.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "foundation/http_global.h"

#include "launcher/download_worker.h"

#include "tests/support/content_server.h"

namespace {

constexpr uint64_t kImageBytes = 512ull << 20;
constexpr uint64_t kDripBytes = 20ull << 20;

ContentServer* server = nullptr;
std::string dir;
double workerSeconds = 0, curlSeconds = 0;
int workerRuns = 0, curlRuns = 0;

uint64_t VmHwmKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// States 12 to 14 of a fresh worker; true when the image was written.
bool RunUpdate(const std::string& path) {
  DownloadWorker w(nullptr);
  w.config.LoadFromText("launcher_download_url=" + server->Url(path) + "\n");
  w.SetState(WorkerState::StartUpdateDownload);
  while (w.GetState() >= WorkerState::StartUpdateDownload && w.GetState() < WorkerState::MountUpdateImage) w.Step();
  return w.GetState() == WorkerState::MountUpdateImage;
}

void BM_UpdateStates(benchmark::State& state) {
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (!RunUpdate("/image")) {
      state.SkipWithError("the image was not written");
      return;
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    workerSeconds += s;
    ++workerRuns;
    state.SetIterationTime(s);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kImageBytes));
}
BENCHMARK(BM_UpdateStates)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_CurlToFile(benchmark::State& state) {
  const std::string command = "curl -s -o '" + dir + "/curl.img' '" + server->Url("/image") + "'";
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("curl failed");
      return;
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    curlSeconds += s;
    ++curlRuns;
    state.SetIterationTime(s);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kImageBytes));
}
BENCHMARK(BM_CurlToFile)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  char templ[] = "/tmp/vt-update-bench-XXXXXX";
  if (!mkdtemp(templ)) return 1;
  dir = templ;
  setenv("HOME", dir.c_str(), 1);  // the worker writes below HOME/Solva
  InitHttpGlobal();
  const std::string image = dir + "/image.bin";
  const std::string small = dir + "/drip.bin";
  std::system(("head -c " + std::to_string(kImageBytes) + " /dev/urandom > '" + image + "' && head -c " +
               std::to_string(kDripBytes) + " '" + image + "' > '" + small + "'")
                  .c_str());
  ContentServer s;
  const std::string type = "\"headers\": {\"Content-Type\": \"application/octet-stream\"}";
  const int chunks = 320;  // 64 KiB every 1/32 s: 20 MiB in 10 s
  if (!s.StartWithRoutes("{\"routes\": {\"/image\": {" + type + ", \"body_file\": \"" + image + "\"}, \"/drip\": {" +
                         type + ", \"body_file\": \"" + small + "\", \"drip_bytes\": " +
                         std::to_string(kDripBytes / chunks) + ", \"drip_interval\": 0.03125}}}")) {
    std::fprintf(stderr, "the content server did not start\n");
    return 1;
  }
  server = &s;
  // The process's own peak before any image passed through it.
  const uint64_t ownHwm = VmHwmKiB();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  const uint64_t hwm = VmHwmKiB();

  // A slow server: the worker waits 10 ms between looks, so it idles.
  const double cpuBefore = CpuSeconds();
  const auto dripStart = std::chrono::steady_clock::now();
  const bool dripped = RunUpdate("/drip");
  const double dripWall = std::chrono::duration<double>(std::chrono::steady_clock::now() - dripStart).count();
  const double dripCpu = CpuSeconds() - cpuBefore;

  if (workerRuns > 0 && curlRuns > 0) {
    const double ratio = (curlSeconds / curlRuns) / (workerSeconds / workerRuns);
    std::printf("update image, 512 MiB: %.2fx the speed of curl -o (want >= 0.80x)\n", ratio);
  }
  std::printf(
      "peak resident memory: %.1f MiB, %.1f MiB above its own %.1f MiB for a %llu MiB image "
      "(want <= 64 MiB)\n",
      hwm / 1024.0, (hwm - std::min(hwm, ownHwm)) / 1024.0, ownHwm / 1024.0,
      static_cast<unsigned long long>(kImageBytes >> 20));
  std::printf("20 MiB over %.1f s%s: %.3f s of processor time (want < 1 s)\n", dripWall,
              dripped ? "" : " (failed: not written)", dripCpu);
  s.Stop();
  std::system(("rm -rf '" + dir + "'").c_str());
  return 0;
}
