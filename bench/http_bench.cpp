// Downloads 1 GiB from the loopback content server, with HttpRequest and with
// the curl command-line tool side by side, then prints the throughput ratios
// and the process's peak resident memory (VmHWM).
//
// curl runs twice: writing to /dev/null (no memory at all) and writing to a
// file on tmpfs (/dev/shm), which, like HttpRequest's in-memory body, has to
// commit 1 GiB of fresh pages. On machines where first-touch memory is slow
// the second is the like-for-like figure; BM_FirstTouch shows that limit.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <thread>

#include <benchmark/benchmark.h>

#include "foundation/http_global.h"
#include "foundation/http_request.h"

#include "tests/support/content_server.h"

extern char** environ;

namespace {

constexpr uint64_t kBodySize = 1ull << 30;

ContentServer* server = nullptr;
double httpSeconds = 0, curlSeconds[2] = {0, 0};
int httpRuns = 0, curlRuns[2] = {0, 0};
uint64_t hwmAfterHttpKiB = 0;  // peak resident memory once the downloads are done

uint64_t VmHwmKiB() {
  std::ifstream status("/proc/self/status");
  String line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

void BM_HttpRequest(benchmark::State& state) {
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto request = std::make_shared<HttpRequest>();
    request->timeoutSeconds = 0;
    HttpRequest::Submit(request, server->Url("/big.bin"));
    while (request->state.load() == RequestState::Pending) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (request->state.load() != RequestState::Done || request->body.Size() != kBodySize) {
      state.SkipWithError("download failed");
      return;
    }
    httpSeconds += seconds;
    ++httpRuns;
    state.SetIterationTime(seconds);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBodySize));
  hwmAfterHttpKiB = VmHwmKiB();
  state.counters["VmHWM_MiB"] = static_cast<double>(hwmAfterHttpKiB) / 1024.0;
}

// Arg 0: to /dev/null; arg 1: to a tmpfs file.
void BM_CurlTool(benchmark::State& state) {
  const String url = server->Url("/big.bin");
  const int toMemory = static_cast<int>(state.range(0));
  const String target = toMemory ? "/dev/shm/http_bench_" + std::to_string(getpid()) : "/dev/null";
  for (auto _ : state) {
    const char* argv[] = {"curl", "-s", "-f", "--noproxy", "*", "-o", target.c_str(), url.c_str(), nullptr};
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, "curl", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
      state.SkipWithError("curl not found");
      return;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("curl failed");
      return;
    }
    if (toMemory) unlink(target.c_str());
    curlSeconds[toMemory] += seconds;
    ++curlRuns[toMemory];
    state.SetIterationTime(seconds);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBodySize));
}

// The machine's cost of committing 1 GiB of fresh memory (allocate, write once, free).
void BM_FirstTouch(benchmark::State& state) {
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    std::unique_ptr<char[]> block(new char[kBodySize]);
    std::memset(block.get(), 1, kBodySize);
    benchmark::DoNotOptimize(block.get());
    benchmark::ClobberMemory();
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBodySize));
}

BENCHMARK(BM_CurlTool)->Arg(0)->Arg(1)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HttpRequest)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstTouch)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  InitHttpGlobal();
  ContentServer content;
  // A sparse file: the server sends it from the page cache with sendfile, so
  // both clients see the same server speed and nothing touches the disk.
  const String file = content.TempDir() + "/big.bin";
  const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || ftruncate(fd, static_cast<off_t>(kBodySize)) != 0) {
    std::fprintf(stderr, "cannot create %s\n", file.c_str());
    return 1;
  }
  close(fd);
  ContentServer::Options options;
  options.staticRoot = content.TempDir();
  if (!content.Start(options)) {
    std::fprintf(stderr, "content server did not start\n");
    return 1;
  }
  server = &content;

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  if (httpRuns > 0) {
    const double httpRate = httpRuns * (kBodySize / 1048576.0) / httpSeconds;
    std::printf("HttpRequest %.0f MiB/s\n", httpRate);
    const char* labels[2] = {"to /dev/null", "to tmpfs"};
    for (int i = 0; i < 2; ++i) {
      if (curlRuns[i] == 0) continue;
      const double curlRate = curlRuns[i] * (kBodySize / 1048576.0) / curlSeconds[i];
      std::printf("curl tool %s %.0f MiB/s, ratio HttpRequest/curl %.3f\n", labels[i], curlRate, httpRate / curlRate);
    }
  }
  // Taken before the first-touch benchmark, which commits its own 1 GiB.
  std::printf("VmHWM after the HttpRequest downloads %.1f MiB (body %.1f MiB)\n",
              static_cast<double>(hwmAfterHttpKiB) / 1024.0, static_cast<double>(kBodySize) / 1048576.0);
  return 0;
}
