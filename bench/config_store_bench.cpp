// Parsing a configuration text and the StringMap look-ups behind every
// configuration and preference read.
#include <string>

#include <benchmark/benchmark.h>

#include "foundation/string_map.h"

#include "launcher/config_store.h"
#include "launcher/key_value_limits.h"

#include "tests/support/colliding_keys.h"

namespace {

std::string ConfigText(int lines) {
  std::string text;
  for (int i = 0; i < lines; ++i) {
    text += "download_name_" + std::to_string(i) + "=client/file" + std::to_string(i) + ".bin\r\n";
    text += "msg=text_" + std::to_string(i) + "=Line one\\nLine two \xE9\xE8\r\n";
    text += "param=p" + std::to_string(i) + "=" + std::to_string(i * 7) + "\r\n";
  }
  return text;
}

void BM_LoadFromText(benchmark::State& state) {
  const std::string text = ConfigText(static_cast<int>(state.range(0)));
  ConfigStore store;
  for (auto _ : state) store.LoadFromText(text);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_LoadFromText)->Arg(100)->Arg(3000);

// Key lines whose keys all share one FNV-1 hash, up to `bytes` of text or
// `lines` lines, whichever comes first.
std::string CollidingConfig(size_t bytes, size_t lines) {
  std::string text;
  for (const std::string& k : CollidingKeys(16384)) {
    const std::string line = k + "=v\n";
    if (text.size() + line.size() > bytes || lines-- == 0) break;
    text += line;
  }
  return text;
}

// A hostile server's best: 1 MiB of keys sharing one hash (refused once the
// key limit is passed), and the largest text that is still accepted. Each
// must parse in well under 100 ms.
void BM_LoadCollidingKeys(benchmark::State& state) {
  const bool accepted = state.range(0) != 0;
  const std::string text = CollidingConfig(kMaxKeyValueTextBytes, accepted ? kMaxKeyValueEntries : SIZE_MAX);
  ConfigStore store;
  bool result = false;
  for (auto _ : state) result = store.LoadFromText(text);
  if (result != accepted) state.SkipWithError("unexpected parse result");
  state.counters["bytes"] = static_cast<double>(text.size());
  state.SetLabel(accepted ? "10,000 keys, accepted" : "1 MiB, refused");
}
BENCHMARK(BM_LoadCollidingKeys)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_MessageWithManyEscapes(benchmark::State& state) {
  std::string text(static_cast<size_t>(state.range(0)), 'n');
  for (size_t i = 0; i < text.size(); i += 2) text[i] = '\\';
  for (auto _ : state) benchmark::DoNotOptimize(ConfigStore::UnescapeMessage(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_MessageWithManyEscapes)->Arg(1 << 10)->Arg(1 << 20);

void BM_StringMapInsert(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    StringMap map;
    for (int i = 0; i < n; ++i) map.Insert("key_" + std::to_string(i)) = "value";
    benchmark::DoNotOptimize(map.Size());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * n);
}
BENCHMARK(BM_StringMapInsert)->Arg(16)->Arg(10000);

void BM_StringMapFind(benchmark::State& state) {
  StringMap map;
  for (int i = 0; i < 10000; ++i) map.Insert("key_" + std::to_string(i)) = "value";
  int i = 0;
  const std::string keys[4] = {"key_17", "key_9999", "absent", "key_5000"};
  for (auto _ : state) benchmark::DoNotOptimize(map.Find(keys[i++ & 3]));
}
BENCHMARK(BM_StringMapFind);

}  // namespace

BENCHMARK_MAIN();
