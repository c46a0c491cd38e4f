// First use of an embedded file: inflating its zlib stream through the
// store's 4 KiB chunk loop, against zlib's one-shot uncompress into a buffer
// of the known size (the fastest the same stream can be inflated).
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>
#include <zlib.h>

#include "launcher/resource_store.h"
#include "launcher/resource_store_embedded.h"

namespace {

// Looks up an embedded file by exact name; a name not found yields the first entry instead of
// failing.
const EmbeddedFile& File(const char* name) {
  for (size_t i = 0; i < kEmbeddedFileCount; ++i)
    if (std::strcmp(kEmbeddedFiles[i].name, name) == 0) return kEmbeddedFiles[i];
  return kEmbeddedFiles[0];
}

const char* const kNames[] = {"client_loading_app_background.png", "LauncherConfig.xml", "museosans_300.otf"};

void BM_StoreFirstGet(benchmark::State& state) {
  const EmbeddedFile& f = File(kNames[state.range(0)]);
  size_t out = 0;
  // Each iteration registers a fresh store with timing paused, so only the first Get, which
  // inflates the stream, is timed; a reused store would hand back its cached copy.
  for (auto _ : state) {
    state.PauseTiming();
    ResourceStore store;
    store.Register(f.name, f.stream, f.size);
    state.ResumeTiming();
    const std::vector<uint8_t>* bytes = store.Get(f.name);
    // The last size is kept for the bytes-processed figure; a failed Get counts as zero bytes.
    out = bytes ? bytes->size() : 0;
    benchmark::DoNotOptimize(bytes);
  }
  state.SetLabel(f.name);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(out));
}
// DenseRange(0, 2) runs the benchmark once for each of the three names in kNames, passed as the
// index.
BENCHMARK(BM_StoreFirstGet)->DenseRange(0, 2);

void BM_ReferenceUncompress(benchmark::State& state) {
  const EmbeddedFile& f = File(kNames[state.range(0)]);
  ResourceStore store;
  store.Register(f.name, f.stream, f.size);
  // One Get through the store supplies the inflated size, so the reference buffer is exactly large
  // enough.
  const size_t size = store.Get(f.name)->size();
  std::vector<uint8_t> out(size);
  for (auto _ : state) {
    // Reset every iteration because uncompress overwrites it with the length it wrote.
    uLongf n = size;
    benchmark::DoNotOptimize(uncompress(out.data(), &n, f.stream, f.size));
  }
  state.SetLabel(f.name);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}
BENCHMARK(BM_ReferenceUncompress)->DenseRange(0, 2);

void BM_StoreCachedGet(benchmark::State& state) {
  ResourceStore store;
  RegisterEmbeddedResources(store);
  // This first Get inflates and caches the file, so the loop below times only cached lookups.
  store.Get("LauncherConfig.xml");
  for (auto _ : state) benchmark::DoNotOptimize(store.Get("LauncherConfig.xml"));
}
BENCHMARK(BM_StoreCachedGet);

}  // namespace

BENCHMARK_MAIN();
