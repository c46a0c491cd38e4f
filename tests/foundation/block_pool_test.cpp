// Block pools: the worker's pool set and its size mapping, full pools handing
// out tracked heap blocks, shared blocks released on another thread, and a
// model run against a reference set of live blocks.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/block_pool.h"
#include "foundation/string.h"
#include "foundation/thread.h"

namespace {

// Read by a static initialiser: the empty text exists before any of them runs.
const String EmptyAtStart = EmptyString + "";

uintptr_t Address(const BlockHandle& handle) { return reinterpret_cast<uintptr_t>(handle.pointer); }

// Runs body on a fresh thread (its pools end with it).
template <typename Body>
void OnNewThread(Body body) {
  std::thread thread(body);
  thread.join();
}

BlockPool* PoolAt(uint64_t index) {
  uint64_t count = 0;
  BlockPool* pools = ThreadPools(&count);
  return index < count ? &pools[index] : nullptr;
}

TEST(BlockPool, WorkerSetMapsEachSizeToItsPool) {
  OnNewThread([] {
    InitWorkerThreadPools();
    uint64_t count = 0;
    ThreadPools(&count);
    ASSERT_EQ(count, 9u);
    // size, alignment -> pool index, or -1 for the heap
    struct Case {
      uint64_t size, alignment;
      int pool;
    };
    const Case cases[] = {
        {1, 0, 1},
        {4, 0, 1},
        {5, 8, 2},
        {8, 0, 2},
        {9, 16, 3},
        {16, 16, 3},
        {17, 16, 4},
        {32, 32, 4},
        {33, 16, 5},
        {48, 16, 5},
        {49, 64, 6},
        {64, 16, 6},
        {65, 32, 7},
        {96, 16, 7},
        {97, 64, 8},
        {128, 16, 8},
        {129, 16, 0},
        {256, 16, 0},
        {257, 16, -1},
        {0, 16, 3},
        // 16-byte requests never land in the 4- or 8-byte pool, whose blocks
        // lie 4 or 8 bytes apart: the best fit is the 16-byte pool.
        {3, 16, 3},
        {7, 16, 3},
        {40, 64, 6},
        {100, 128, -1},
    };
    for (const Case& c : cases) {
      BlockHandle handle;
      PoolAllocate(handle, c.size, c.alignment, 0);
      ASSERT_NE(handle.pointer, nullptr);
      if (c.pool < 0) {
        EXPECT_EQ(handle.kind, 2u) << c.size;
        EXPECT_EQ(handle.pool, nullptr) << c.size;
      } else {
        EXPECT_EQ(handle.kind, 1u) << c.size;
        EXPECT_EQ(handle.pool, PoolAt(static_cast<uint64_t>(c.pool))) << c.size << "/" << c.alignment;
      }
      if (c.alignment != 0) {
        EXPECT_EQ(Address(handle) % c.alignment, 0u) << c.size << "/" << c.alignment;
      }
      PoolFree(handle.pointer);
    }
  });
}

TEST(BlockPool, FullPoolServesTrackedHeapBlocks) {
  OnNewThread([] {
    InitThreadPools(256, 0);
    std::vector<BlockHandle> taken(256);
    for (auto& handle : taken) PoolAllocate(handle, 100, 16, 0);
    BlockPool* pool = PoolAt(0);
    EXPECT_EQ(pool->usedCount, 256u);
    BlockHandle extra;
    PoolAllocate(extra, 10, 16, 0);
    EXPECT_EQ(extra.kind, 2u);
    EXPECT_EQ(extra.pool, pool);
    EXPECT_EQ(extra.index, 256u);
    EXPECT_TRUE(pool->TracksHeapBlock(extra.pointer));
    PoolFree(extra.pointer);
    EXPECT_FALSE(pool->TracksHeapBlock(extra.pointer));
    // Released blocks come back before untouched ones, whatever the order.
    PoolFree(taken[200].pointer);
    PoolFree(taken[3].pointer);
    std::set<void*> again;
    for (int i = 0; i < 2; ++i) {
      BlockHandle handle;
      PoolAllocate(handle, 256, 16, 0);
      EXPECT_EQ(handle.kind, 1u);
      again.insert(handle.pointer);
    }
    EXPECT_EQ(again, (std::set<void*>{taken[200].pointer, taken[3].pointer}));
  });
}

TEST(BlockPool, ReleasingTwiceLeavesOneOwner) {
  OnNewThread([] {
    InitThreadPools(4, 0);
    BlockHandle a, b;
    PoolAllocate(a, 16, 16, 0);
    PoolAllocate(b, 16, 16, 0);
    PoolFree(a.pointer);
    PoolFree(a.pointer);  // ignored: its bit is already clear
    BlockPool* pool = PoolAt(0);
    EXPECT_EQ(pool->usedCount, 1u);
    EXPECT_EQ(pool->freeCount, 1u);
    BlockHandle c, d, e, f;
    for (BlockHandle* h : {&c, &d, &e}) PoolAllocate(*h, 16, 16, 0);
    EXPECT_EQ(std::set<void*>({b.pointer, c.pointer, d.pointer, e.pointer}).size(), 4u);
    PoolAllocate(f, 16, 16, 0);  // full: a heap block, no endless search
    EXPECT_EQ(f.kind, 2u);
    for (BlockHandle* h : {&b, &c, &d, &e, &f}) PoolFree(h->pointer);
  });
}

// An address inside a block releases that block, and the next request gets
// the block's start back: on a thread with one area (found without a search)
// and on a worker's set (found by the search), in a pool whose block size is
// not a power of two among them.
TEST(BlockPool, AnAddressInsideABlockReleasesTheBlock) {
  struct Case {
    bool workerSet;
    uint64_t size, offset;
  };
  for (const Case c :
       {Case{false, 100, 1}, Case{false, 256, 255}, Case{true, 48, 17}, Case{true, 200, 100}, Case{true, 4, 3}}) {
    OnNewThread([c] {
      if (c.workerSet) {
        InitWorkerThreadPools();
      } else {
        InitThreadPools(4, 0);
      }
      BlockHandle first, second;
      PoolAllocate(first, c.size, 0, 0);
      PoolAllocate(second, c.size, 0, 0);
      ASSERT_EQ(first.kind, 1u);
      ASSERT_EQ(first.pool, second.pool);
      const uint64_t used = first.pool->usedCount;
      PoolFree(static_cast<uint8_t*>(first.pointer) + c.offset);
      EXPECT_EQ(first.pool->usedCount, used - 1) << c.size;
      BlockHandle again;
      PoolAllocate(again, c.size, 0, 0);
      EXPECT_EQ(again.pointer, first.pointer) << c.size << "+" << c.offset;
      EXPECT_EQ(again.index, first.index);
      PoolFree(again.pointer);
      PoolFree(second.pointer);
      EXPECT_EQ(first.pool->usedCount, used - 2) << c.size;
    });
  }
}

TEST(EmptyString, IsReadyBeforeMain) {
  EXPECT_TRUE(EmptyString.empty());
  EXPECT_TRUE(EmptyAtStart.empty());
}

TEST(BlockPool, ThreadWithoutPoolsUsesTheHeap) {
  OnNewThread([] {
    BlockHandle handle;
    PoolAllocate(handle, 64, 16, 0);
    EXPECT_EQ(handle.kind, 2u);
    EXPECT_EQ(handle.pool, nullptr);
    EXPECT_EQ(handle.index, 0u);
    EXPECT_EQ(Address(handle) % 16, 0u);
    PoolFree(handle.pointer);
    PoolFree(nullptr);
  });
}

TEST(BlockPool, SharedBlocksAreReleasedOnAnyThread) {
  ASSERT_TRUE(IsMainThread());
  InitThreadPools(256, 0);  // the main thread's set; shared pool 0 has no blocks
  uint64_t sharedCount = 0;
  BlockPool* shared = SharedPools(&sharedCount);
  ASSERT_GE(sharedCount, 1u);
  std::vector<void*> blocks;
  OnNewThread([&] {
    for (uint64_t size : {1, 96, 144, 256}) {
      BlockHandle handle;
      PoolAllocate(handle, size, size == 144 ? 8 : 16, PoolFlagShared);
      EXPECT_EQ(handle.kind, 2u);
      EXPECT_EQ(handle.pool, &shared[0]);
      blocks.push_back(handle.pointer);
    }
  });
  for (void* block : blocks) EXPECT_TRUE(shared[0].TracksHeapBlock(block));
  for (void* block : blocks) PoolFree(block);
  for (void* block : blocks) EXPECT_FALSE(shared[0].TracksHeapBlock(block));
}

// Threads taking and releasing shared blocks at once (each releasing some of
// its own and some of another's): every block is distinct while live, and
// at the end shared pool 0 tracks none of them. Under TSan this also judges
// the pool's locking.
TEST(BlockPool, SharedBlocksUnderContention) {
  ASSERT_TRUE(IsMainThread());
  InitThreadPools(256, 0);
  uint64_t sharedCount = 0;
  BlockPool* shared = SharedPools(&sharedCount);
  ASSERT_GE(sharedCount, 1u);
  constexpr int Threads = 8, Rounds = 2000, Batch = 8;
  std::vector<std::vector<void*>> handedOver(Threads);
  std::vector<std::thread> threads;
  for (int t = 0; t < Threads; ++t) {
    threads.emplace_back([t, shared, &handedOver] {
      std::vector<void*> mine;
      for (int round = 0; round < Rounds; ++round) {
        for (int i = 0; i < Batch; ++i) {
          BlockHandle handle;
          PoolAllocate(handle, 1 + static_cast<uint64_t>((round * Batch + i) % 256), 16, PoolFlagShared);
          ASSERT_EQ(handle.kind, 2u);
          ASSERT_EQ(handle.pool, &shared[0]);
          std::memset(handle.pointer, t, 16);
          mine.push_back(handle.pointer);
        }
        for (void* block : mine) ASSERT_EQ(*static_cast<unsigned char*>(block), static_cast<unsigned char>(t));
        // Half go back at once, half are left for another thread.
        for (int i = 0; i < Batch / 2; ++i) {
          PoolFree(mine.back());
          mine.pop_back();
        }
        if (round % 2 == 0) {
          handedOver[static_cast<size_t>(t)].insert(handedOver[static_cast<size_t>(t)].end(), mine.begin(), mine.end());
          mine.clear();
        }
      }
      for (void* block : mine) PoolFree(block);
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<void*> distinct;
  size_t total = 0;
  for (const auto& blocks : handedOver) {
    total += blocks.size();
    distinct.insert(blocks.begin(), blocks.end());
  }
  // Blocks handed over are all still live, so no two are the same.
  EXPECT_EQ(distinct.size(), total);
  for (void* block : distinct) EXPECT_TRUE(shared[0].TracksHeapBlock(block));
  std::vector<std::thread> releasers;
  for (int t = 0; t < Threads; ++t) {
    releasers.emplace_back([&handedOver, t] {
      for (void* block : handedOver[static_cast<size_t>((t + 1) % Threads)]) PoolFree(block);
    });
  }
  for (auto& thread : releasers) thread.join();
  std::lock_guard<std::mutex> lock(*shared[0].mutex);
  EXPECT_TRUE(shared[0].overflowBlocks.empty());
}

// Random requests and releases on a worker's set, checked against a
// reference map of live blocks: no two live blocks overlap, each is aligned
// as asked, and every release is accepted.
TEST(BlockPool, ModelAgainstAReferenceSet) {
  OnNewThread([] {
    InitWorkerThreadPools();
    std::mt19937 random(12345);
    std::map<uintptr_t, uint64_t> live;  // address -> size
    std::vector<void*> order;
    const uint64_t alignments[] = {0, 4, 8, 16, 32, 64};
    for (int step = 0; step < 20000; ++step) {
      if (order.empty() || random() % 100 < 55) {
        const uint64_t size = 1 + random() % 300;
        const uint64_t alignment = alignments[random() % 6];
        BlockHandle handle;
        PoolAllocate(handle, size, alignment, 0);
        ASSERT_NE(handle.pointer, nullptr);
        const uintptr_t at = Address(handle);
        if (alignment != 0) {
          ASSERT_EQ(at % alignment, 0u) << size << "/" << alignment;
        }
        auto next = live.lower_bound(at);
        if (next != live.end()) {
          ASSERT_LE(at + size, next->first);
        }
        if (next != live.begin()) {
          auto previous = std::prev(next);
          ASSERT_LE(previous->first + previous->second, at);
        }
        live[at] = size;
        order.push_back(handle.pointer);
        std::memset(handle.pointer, 0x5A, size);
      } else {
        const size_t pick = random() % order.size();
        void* block = order[pick];
        order[pick] = order.back();
        order.pop_back();
        live.erase(reinterpret_cast<uintptr_t>(block));
        PoolFree(block);
      }
    }
    uint64_t count = 0;
    BlockPool* pools = ThreadPools(&count);
    uint64_t inUse = 0;
    for (uint64_t i = 0; i < count; ++i) inUse += pools[i].usedCount;
    EXPECT_LE(inUse, live.size());
    for (void* block : order) PoolFree(block);
    for (uint64_t i = 0; i < count; ++i) {
      EXPECT_EQ(pools[i].usedCount, 0u) << i;
      EXPECT_TRUE(pools[i].overflowBlocks.empty()) << i;
    }
  });
}

}  // namespace
