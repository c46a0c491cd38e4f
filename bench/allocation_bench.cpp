// Allocation costs side by side with the C heap, in interleaved rounds (ours
// and the reference, which goes first alternating, then the next round), each
// figure the median of its rounds: the replaced operators, and the block pools
// against malloc/free of the same sizes. Ends with one line per case: the
// median cost of each side and the median of the rounds' ratios (ours / the
// reference's), in CPU time and in wall time.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <new>
#include <random>
#include <thread>
#include <vector>

#include "foundation/block_pool.h"
#include "foundation/memory_context.h"
#include "foundation/thread.h"

namespace {

constexpr int Rounds = 31;
constexpr size_t OpsPerThread = 400000;
constexpr size_t LiveSlots = 1024;

inline void Keep(void* p) { asm volatile("" : : "r"(p) : "memory"); }

struct Pattern {
  std::vector<uint32_t> sizes;
  std::vector<uint32_t> slots;
};

Pattern MakePattern(uint32_t low, uint32_t high, unsigned seed) {
  Pattern pattern;
  std::mt19937 random(seed);
  std::uniform_int_distribution<uint32_t> size(low, high), slot(0, LiveSlots - 1);
  for (size_t i = 0; i < OpsPerThread; ++i) {
    pattern.sizes.push_back(size(random));
    pattern.slots.push_back(slot(random));
  }
  return pattern;
}

// One thread's work: pairs, or replacements in a live set of 1,024 blocks.
using Work = std::function<void(const Pattern&)>;

Work Pairs(void* (*take)(size_t), void (*give)(void*)) {
  return [=](const Pattern& p) {
    for (uint32_t size : p.sizes) {
      void* block = take(size);
      Keep(block);
      give(block);
    }
  };
}

Work LiveSet(void* (*take)(size_t), void (*give)(void*)) {
  return [=](const Pattern& p) {
    std::vector<void*> live(LiveSlots, nullptr);
    for (size_t i = 0; i < p.sizes.size(); ++i) {
      void*& slot = live[p.slots[i]];
      give(slot);
      slot = take(p.sizes[i]);
      Keep(slot);
    }
    for (void* block : live) give(block);
  };
}

void* NewBlock(size_t size) { return ::operator new(size); }
void DeleteBlock(void* p) { ::operator delete(p); }
void* MallocBlock(size_t size) { return std::malloc(size); }
void FreeBlock(void* p) { std::free(p); }
void* PoolBlock(size_t size) {
  BlockHandle handle;
  PoolAllocate(handle, size, 16, 0);
  return handle.pointer;
}
void* SharedPoolBlock(size_t size) {
  BlockHandle handle;
  PoolAllocate(handle, size, 16, PoolFlagShared);
  return handle.pointer;
}
void PoolRelease(void* p) { PoolFree(p); }

enum class Setup { None, WorkerPools };

// What one run cost a thread, in nanoseconds per operation: the time the
// thread ran (its CPU clock) and the wall time. On a machine shared with
// other jobs the wall time mostly measures them; the CPU time is the figure
// the goals are checked against. With several threads, the slowest one.
struct Cost {
  double cpu = 0, wall = 0;
};

double ThreadCpuNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

Cost Measure(const Work& work, const Pattern& pattern) {
  using Clock = std::chrono::steady_clock;
  const double cpuStart = ThreadCpuNanoseconds();
  const auto start = Clock::now();
  work(pattern);
  const double wall = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
  return {(ThreadCpuNanoseconds() - cpuStart) / OpsPerThread, wall / OpsPerThread};
}

// The threads start together; each sets up its pools before its clocks start.
Cost RunOnce(const Work& work, int threads, Setup setup, const std::vector<Pattern>& patterns, bool onMain) {
  if (threads == 1 && onMain) return Measure(work, patterns[0]);
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> pool;
  std::vector<Cost> costs(static_cast<size_t>(threads));
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      if (setup == Setup::WorkerPools) InitWorkerThreadPools();
      ready.fetch_add(1);
      while (!go.load()) std::this_thread::yield();
      costs[static_cast<size_t>(t)] = Measure(work, patterns[static_cast<size_t>(t)]);
    });
  }
  while (ready.load() != threads) std::this_thread::yield();
  go.store(true);
  for (auto& thread : pool) thread.join();
  Cost slowest;
  for (const Cost& cost : costs) {
    slowest.cpu = std::max(slowest.cpu, cost.cpu);
    slowest.wall = std::max(slowest.wall, cost.wall);
  }
  return slowest;
}

struct Case {
  const char* name;
  Work ours, reference;
  int threads;
  Setup setup;
  bool onMain;
  uint32_t low, high;
  double goal;  // 0: reported only
};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

// An argument runs only the cases whose name contains it.
int main(int argc, char** argv) {
  const char* only = argc > 1 ? argv[1] : nullptr;
  // The main thread's set: one pool of 256 blocks of 256 bytes, and shared
  // pool 0 without blocks (every shared request is a tracked heap block).
  InitThreadPools(256, 0);
  const Case cases[] = {
      {"new/delete pairs 16-4096 B, 1 thread", Pairs(NewBlock, DeleteBlock), Pairs(MallocBlock, FreeBlock), 1,
       Setup::None, true, 16, 4096, 1.10},
      {"new/delete pairs 16-4096 B, 8 threads", Pairs(NewBlock, DeleteBlock), Pairs(MallocBlock, FreeBlock), 8,
       Setup::None, false, 16, 4096, 1.10},
      {"new/delete 1,024-block live set, 1 thread", LiveSet(NewBlock, DeleteBlock), LiveSet(MallocBlock, FreeBlock), 1,
       Setup::None, true, 16, 4096, 1.05},
      {"new/delete 1,024-block live set, 8 threads", LiveSet(NewBlock, DeleteBlock), LiveSet(MallocBlock, FreeBlock), 8,
       Setup::None, false, 16, 4096, 1.05},
      {"pools 1-256 B align 16, worker set", Pairs(PoolBlock, PoolRelease), Pairs(MallocBlock, FreeBlock), 1,
       Setup::WorkerPools, false, 1, 256, 1.3},
      {"pools 1-256 B align 16, main thread's set", Pairs(PoolBlock, PoolRelease), Pairs(MallocBlock, FreeBlock), 1,
       Setup::None, true, 1, 256, 1.1},
      {"shared pools (flag 4) 1-256 B, 8 threads", Pairs(SharedPoolBlock, PoolRelease), Pairs(MallocBlock, FreeBlock),
       8, Setup::None, false, 1, 256, 0},
  };
  std::printf("memory context: %s\n", GetMemoryContext() ? "installed (process hooks linked)" : "none (C heap)");
  std::vector<std::vector<Cost>> ours(std::size(cases)), reference(std::size(cases));
  std::vector<std::vector<Pattern>> patterns;
  for (const Case& c : cases) {
    std::vector<Pattern> perThread;
    for (int t = 0; t < c.threads; ++t)
      perThread.push_back(MakePattern(c.low, c.high, 1000u + static_cast<unsigned>(t)));
    patterns.push_back(std::move(perThread));
  }
  for (int round = 0; round < Rounds; ++round) {
    for (size_t i = 0; i < std::size(cases); ++i) {
      const Case& c = cases[i];
      if (only && !std::strstr(c.name, only)) continue;
      // Alternate which side goes first, so neither always meets a warm heap.
      const bool oursFirst = round % 2 == 0;
      for (int side = 0; side < 2; ++side) {
        const bool runOurs = (side == 0) == oursFirst;
        (runOurs ? ours : reference)[i].push_back(
            RunOnce(runOurs ? c.ours : c.reference, c.threads, c.setup, patterns[i], c.onMain));
      }
    }
  }
  std::printf("%-46s %9s %9s %7s %6s %10s\n", "case (medians of rounds: CPU ns/op, ratios)", "ours", "malloc", "ratio",
              "goal", "wall ratio");
  for (size_t i = 0; i < std::size(cases); ++i) {
    if (ours[i].empty()) continue;
    const auto median = [](const std::vector<Cost>& costs, double Cost::*field) {
      std::vector<double> values;
      for (const Cost& cost : costs) values.push_back(cost.*field);
      return Median(values);
    };
    // The ratio of each round's pair, whose two runs met the same load, and
    // the median of those.
    const auto ratio = [&](double Cost::*field) {
      std::vector<double> values;
      for (size_t r = 0; r < ours[i].size(); ++r) values.push_back(ours[i][r].*field / reference[i][r].*field);
      return Median(values);
    };
    const double a = median(ours[i], &Cost::cpu), b = median(reference[i], &Cost::cpu);
    const double cpuRatio = ratio(&Cost::cpu), wall = ratio(&Cost::wall);
    char goal[16] = "-";
    if (cases[i].goal > 0) std::snprintf(goal, sizeof goal, "%.2fx", cases[i].goal);
    std::printf("%-46s %9.2f %9.2f %6.2fx %6s %9.2fx\n", cases[i].name, a, b, cpuRatio, goal, wall);
  }
  return 0;
}
