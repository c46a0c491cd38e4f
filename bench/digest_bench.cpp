// Whirlpool-512 and CRC-32 throughput side by side with their references
// (OpenSSL's legacy-provider Whirlpool through EVP_Digest, zlib's crc32_z) on
// the same buffers. "Ours" is what the launcher runs on this processor (vector
// unit or carry-less multiply when present), "OursTables" the portable code.
// Ends with one line per pair: our speed / the reference's.
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <zlib.h>

#include "foundation/crc32.h"
#include "foundation/whirlpool.h"

namespace {

// Each size gets one buffer, made on first request and filled from an engine seeded by the size.
// Every benchmark of that size therefore hashes identical bytes. std::map keeps its nodes in
// place, so the returned reference stays valid as other sizes are added.
const std::vector<unsigned char>& Buffer(size_t size) {
  static std::map<size_t, std::vector<unsigned char>> buffers;
  auto& buffer = buffers[size];
  if (buffer.empty()) {
    buffer.resize(size);
    std::mt19937_64 engine(size);
    for (auto& b : buffer) b = static_cast<unsigned char>(engine());
  }
  return buffer;
}

// The lookup is done once and its result, null included, is cached and never retried. Loading a
// provider by hand stops OpenSSL from loading the default one on its own, so default is loaded
// next to legacy.
const EVP_MD* OpenSSLWhirlpool() {
  static const EVP_MD* md = [] {
    OSSL_PROVIDER_load(nullptr, "legacy");
    OSSL_PROVIDER_load(nullptr, "default");
    return EVP_MD_fetch(nullptr, "whirlpool", nullptr);
  }();
  return md;
}

// The vector-unit switch holds only for this run and is set back to true afterwards, so later
// benchmarks see the normal choice.
void RunWhirlpool(benchmark::State& state, bool vectorUnit) {
  WhirlpoolAllowVectorUnit(vectorUnit);
  const auto& buffer = Buffer(static_cast<size_t>(state.range(0)));
  uint8_t digest[kWhirlpoolDigestBytes];
  for (auto _ : state) {
    WhirlpoolDigest(buffer.data(), buffer.size(), digest);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
  WhirlpoolAllowVectorUnit(true);
}

void BM_Whirlpool_Ours(benchmark::State& state) { RunWhirlpool(state, true); }

// The portable 64-bit table code, used where the vector unit is missing.
void BM_Whirlpool_OursTables(benchmark::State& state) { RunWhirlpool(state, false); }

// Each iteration is one EVP_Digest call over the whole buffer. The returned length is not checked.
void BM_Whirlpool_OpenSSL(benchmark::State& state) {
  const EVP_MD* md = OpenSSLWhirlpool();
  if (!md) {
    state.SkipWithError("OpenSSL has no whirlpool (legacy provider missing)");
    return;
  }
  const auto& buffer = Buffer(static_cast<size_t>(state.range(0)));
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  for (auto _ : state) {
    EVP_Digest(buffer.data(), buffer.size(), digest, &length, md, nullptr);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_CRC32_Ours(benchmark::State& state) {
  // Set explicitly so the result does not depend on which benchmark ran before.
  CRC32AllowCarrylessMultiply(true);
  const auto& buffer = Buffer(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(CRC32Of(buffer.data(), buffer.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// Slicing-by-8 tables, used where carry-less multiplication is missing.
void BM_CRC32_OursTables(benchmark::State& state) {
  CRC32AllowCarrylessMultiply(false);
  const auto& buffer = Buffer(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(CRC32Of(buffer.data(), buffer.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
  CRC32AllowCarrylessMultiply(true);
}

void BM_CRC32_Zlib(benchmark::State& state) {
  const auto& buffer = Buffer(static_cast<size_t>(state.range(0)));
  // An initial value of 0 starts a fresh CRC in zlib.
  for (auto _ : state) benchmark::DoNotOptimize(crc32_z(0, buffer.data(), buffer.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// 65536 and 16777216 bytes. Registration appends these as "/65536" and "/16777216" to the names,
// and Finalize rebuilds the names in that same form.
constexpr int64_t kSmall = 64 << 10;
constexpr int64_t kLarge = 16 << 20;
BENCHMARK(BM_Whirlpool_Ours)->Arg(kSmall)->Arg(kLarge);
BENCHMARK(BM_Whirlpool_OursTables)->Arg(kSmall)->Arg(kLarge);
BENCHMARK(BM_Whirlpool_OpenSSL)->Arg(kSmall)->Arg(kLarge);
BENCHMARK(BM_CRC32_Ours)->Arg(kSmall)->Arg(kLarge);
BENCHMARK(BM_CRC32_OursTables)->Arg(kSmall)->Arg(kLarge);
BENCHMARK(BM_CRC32_Zlib)->Arg(kSmall)->Arg(kLarge);

// The console output plus, at the end, the ratio of each of our runs to the
// matching reference run.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Console output comes first. The bytes_per_second of each plain iteration run is then kept by
  // full name; runs with errors and aggregate rows are skipped, and a later run of the same name
  // overwrites the earlier one.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      const auto it = run.counters.find("bytes_per_second");
      if (it != run.counters.end()) speeds[run.benchmark_name()] = it->second.value;
    }
  }
  // Each of our runs is matched with its reference at both sizes. A pair is skipped when either
  // side is missing or the reference speed is not positive, for example when OpenSSL has no
  // whirlpool. Example: 800 MB/s against 400 MB/s prints ratio 2.00.
  void Finalize() override {
    ConsoleReporter::Finalize();
    const std::pair<const char*, const char*> pairs[] = {{"BM_Whirlpool_Ours", "BM_Whirlpool_OpenSSL"},
                                                         {"BM_Whirlpool_OursTables", "BM_Whirlpool_OpenSSL"},
                                                         {"BM_CRC32_Ours", "BM_CRC32_Zlib"},
                                                         {"BM_CRC32_OursTables", "BM_CRC32_Zlib"}};
    std::printf("\nThroughput ratios (ours / reference, >= 1.00 means at least as fast):\n");
    for (const auto& [ours, reference] : pairs) {
      for (int64_t size : {kSmall, kLarge}) {
        // The longest name built here, "BM_Whirlpool_OursTables/16777216", is 32 characters, well
        // within 64.
        char oursName[64], referenceName[64];
        std::snprintf(oursName, sizeof oursName, "%s/%lld", ours, static_cast<long long>(size));
        std::snprintf(referenceName, sizeof referenceName, "%s/%lld", reference, static_cast<long long>(size));
        const auto a = speeds.find(oursName), b = speeds.find(referenceName);
        if (a == speeds.end() || b == speeds.end() || b->second <= 0) continue;
        std::printf("  %-23s vs %-20s %9lld bytes: %7.1f MB/s vs %7.1f MB/s  ratio %.2f\n", ours, reference,
                    static_cast<long long>(size), a->second / 1e6, b->second / 1e6, a->second / b->second);
      }
    }
    std::fflush(stdout);
  }

 private:
  std::map<std::string, double> speeds;
};

}  // namespace

// Unrecognized arguments end the program with status 1 before any benchmark runs. All output goes
// through RatioReporter, so the ratio lines follow the table.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
