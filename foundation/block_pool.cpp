#include "foundation/block_pool.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>

#include "foundation/memory_context.h"
#include "foundation/thread.h"

constinit thread_local LocalPoolSet* LocalPools __attribute__((tls_model("initial-exec"))) = nullptr;

LocalPoolSet::LocalPoolSet() { std::fill(std::begin(sortedStart), std::end(sortedStart), UINTPTR_MAX); }

namespace {

constexpr uint64_t PoolExitCallbackKey = 0x506F6F6C;  // after lower keys, like the thread's own

void DestroyLocalPools(uint64_t data) {
  LocalPools = nullptr;
  // The records go from index 255 down to 0 (array destruction order).
  delete reinterpret_cast<LocalPoolSet*>(data);
}

LocalPoolSet* InitThreadLocalPools() {
  LocalPoolSet* set = LocalPools;
  if (!set) {
    set = new LocalPoolSet;
    LocalPools = set;
    SetThreadExitCallback(PoolExitCallbackKey, DestroyLocalPools, reinterpret_cast<uint64_t>(set));
  }
  return set;
}

struct SharedPoolSet {
  std::atomic<uint64_t> count{0};
  BlockPool pools[MaxPools];
};

// Built on first use (any static initialiser may be first); the records are
// destroyed, from 255 down to 0, by the exit routine of the static.
SharedPoolSet& Shared() {
  static SharedPoolSet set;
  return set;
}

// Smallest qualifying recordedBlockSize, lowest index among equals; -1 for none.
int BestFit(const BlockPool* pools, uint64_t count, uint64_t size, uint64_t alignment) {
  int best = -1;
  for (uint64_t i = 0; i < count; ++i) {
    const BlockPool& pool = pools[i];
    if (pool.recordedBlockSize == 0 || pool.recordedAlignment == 0 || pool.recordedBlockSize < size) continue;
    if (alignment != 0 && pool.recordedAlignment % alignment != 0) continue;
    if (best < 0 || pool.recordedBlockSize < pools[best].recordedBlockSize) best = static_cast<int>(i);
  }
  return best;
}

// The table's pool serves a request only when it is large enough and its
// recorded alignment is a multiple of the requested one; 3 bytes at alignment
// 16 must not land in the 4-byte pool, whose blocks lie 4 bytes apart.
bool TableFits(const BlockPool& pool, uint64_t size, uint64_t alignment) {
  return pool.recordedBlockSize >= size && (alignment == 0 || pool.recordedAlignment % alignment == 0);
}

void RebuildTables(LocalPoolSet& set) {
  for (uint64_t s = 1; s <= MaxPooledSize; ++s) {
    const uint8_t index = set.sizeTable[s - 1];
    if (index < set.count && TableFits(set.pools[index], s, 16)) {
      set.alignedTable[s - 1] = &set.pools[index];
    } else {
      int best = BestFit(set.pools, set.count, s, 16);
      set.alignedTable[s - 1] = best < 0 ? nullptr : &set.pools[best];
    }
  }
  uint64_t sorted = 0;
  for (uint64_t i = 0; i < set.count; ++i) {
    set.rangeStart[i] = reinterpret_cast<uintptr_t>(set.pools[i].rangeStart);
    set.rangeBytes[i] = static_cast<uint64_t>(set.pools[i].rangeEnd - set.pools[i].rangeStart);
    if (i >= LocalPoolSet::SortedPools || set.rangeBytes[i] == 0) continue;
    // Insertion by start address.
    uint64_t at = sorted++;
    for (; at > 0 && set.sortedStart[at - 1] > set.rangeStart[i]; --at) {
      set.sortedStart[at] = set.sortedStart[at - 1];
      set.sortedPool[at] = set.sortedPool[at - 1];
      set.sortedBytes[at] = set.sortedBytes[at - 1];
      set.sortedMagic[at] = set.sortedMagic[at - 1];
    }
    set.sortedStart[at] = set.rangeStart[i];
    set.sortedPool[at] = &set.pools[i];
    set.sortedBytes[at] = set.rangeBytes[i];
    set.sortedMagic[at] = set.pools[i].ReciprocalOfSize();
  }
  std::fill(set.sortedStart + sorted, std::end(set.sortedStart), UINTPTR_MAX);
  set.sortedCount = sorted;
}

void AllocateFrom(BlockPool& pool, BlockHandle& handle) {
  handle.pool = &pool;
  if (!pool.mutex) {
    pool.Allocate(handle);
    return;
  }
  // A shared pool's mutex is held for its own records only: the heap block a
  // full area calls for is taken outside it. An area without blocks is full
  // for good (its count never changes), so it is not asked.
  if (pool.blockCount != 0) {
    std::lock_guard<std::mutex> lock(*pool.mutex);
    if (pool.TakeFromArea(handle)) return;
  }
  void* block = AllocAligned(pool.blockSize, pool.alignment);
  std::lock_guard<std::mutex> lock(*pool.mutex);
  pool.TrackHeapBlock(block, handle);
}

// The pool among pools[0, count) whose area holds the pointer, or null.
BlockPool* FindPoolByArea(BlockPool* pools, uint64_t count, void* pointer) {
  for (uint64_t i = 0; i < count; ++i) {
    if (pools[i].recordedBlockSize != 0 && pools[i].InRange(pointer)) return &pools[i];
  }
  return nullptr;
}

}  // namespace

void BlockPool::Init(uint64_t count, uint64_t size, uint32_t poolFlags, uint64_t areaAlignment) {
  Destroy();
  usedCount = 0;
  searchCursor = 0;
  blockCount = count;
  blockSize = size;
  flags = poolFlags;
  alignment = areaAlignment;
  const uint64_t areaBytes = count * size;
  rawArea = operator new[](areaBytes + areaAlignment, "BlockPool area", 0, 0, __FILE__, __LINE__);
  const auto raw = reinterpret_cast<uintptr_t>(rawArea);
  base = static_cast<uint8_t*>(rawArea);
  if (areaAlignment != 0) base += areaAlignment * (raw / areaAlignment + 1) - raw;
  bitmapWords = (count + 31) / 32;
  bitmap = static_cast<uint32_t*>(operator new[](bitmapWords * sizeof(uint32_t), "BlockPool bitmap", 0, 0, __FILE__,
                                                 __LINE__));
  std::memset(bitmap, 0, bitmapWords * sizeof(uint32_t));
  if (count != 0) freeList = std::make_unique<Released[]>(count);
  if (poolFlags & PoolFlagShared) mutex = new std::mutex;

  // The reciprocal is exact while offsets and the size stay below 2^32; a
  // size of 1 has none that fits (2^64).
  divideMagic = 0;
  if (size > 1 && areaBytes < (uint64_t{1} << 32)) divideMagic = UINT64_MAX / size + 1;
}

void BlockPool::ReleaseInterior(uint64_t index) { ReleaseInArea(index); }

void BlockPool::Record(uint64_t blockSizeSeen, uint64_t alignmentSeen) {
  rangeStart = base;
  rangeEnd = base + blockCount * blockSize;
  rangeBytes = blockCount * blockSize;
  recordedBlockSize = blockSizeSeen;
  recordedAlignment = alignmentSeen;
}

void BlockPool::Allocate(BlockHandle& handle) {
  if (TakeFromArea(handle)) return;
  TrackHeapBlock(AllocAligned(blockSize, alignment), handle);
}

bool BlockPool::TakeFromArea(BlockHandle& handle) {
  if (TakeReleased(handle)) return true;
  if (usedCount < blockCount) {
    const uint32_t tailBits = static_cast<uint32_t>(blockCount % 32);
    uint64_t word = searchCursor;
    for (;;) {
      const uint32_t valid = (word == bitmapWords - 1 && tailBits != 0) ? (1u << tailBits) - 1 : ~0u;
      const uint32_t freeBits = ~bitmap[word] & valid;
      if (freeBits != 0) {
        searchCursor = word;
        const uint64_t index = word * 32 + static_cast<uint64_t>(__builtin_ctz(freeBits));
        bitmap[word] |= 1u << (index % 32);
        ++usedCount;
        handle.kind = 1;
        handle.pointer = base + blockSize * index;
        handle.index = index;
        return true;
      }
      word = word + 1 == bitmapWords ? 0 : word + 1;
      searchCursor = word;
    }
  }
  return false;
}

void BlockPool::TrackHeapBlock(void* block, BlockHandle& handle) {
  const uint64_t tracked = overflowBlocks.size();
  overflowBlocks.insert(block);
  handle.kind = 2;
  handle.pointer = block;
  handle.index = blockCount + tracked;
}

void BlockPool::Free(const BlockHandle& handle) {
  if (handle.kind == 2) {
    if (overflowBlocks.erase(handle.pointer) != 0) FreeAligned(handle.pointer);
    return;
  }
  if (handle.kind == 1) ReleaseIndex(handle.index);
}

void BlockPool::FreePointer(void* pointer) {
  std::unique_lock<std::mutex> lock;
  if (mutex) lock = std::unique_lock<std::mutex>(*mutex);
  const uint64_t index = IndexOf(pointer);
  if (index < blockCount) {
    // The block's own start, whatever interior pointer came in.
    ReleaseIndex(index);
  } else if (overflowBlocks.count(pointer) != 0) {
    Free(BlockHandle{2, pointer, 0, this});
  }
  // Otherwise the pointer is not this pool's: left alone.
}

bool BlockPool::ReleaseTrackedBlock(void* pointer) {
  std::unordered_set<void*>::node_type entry;
  {
    std::unique_lock<std::mutex> lock;
    if (mutex) lock = std::unique_lock<std::mutex>(*mutex);
    if (overflowBlocks.empty()) return false;
    entry = overflowBlocks.extract(pointer);
  }
  if (entry.empty()) return false;
  FreeAligned(pointer);
  return true;
}

void BlockPool::Destroy() {
  for (void* block : overflowBlocks) FreeAligned(block);
  std::unordered_set<void*>().swap(overflowBlocks);
  freeList.reset();
  freeCount = 0;
  delete mutex;
  mutex = nullptr;
  FreeAligned(rawArea);
  FreeAligned(bitmap);
  rawArea = nullptr;
  bitmap = nullptr;
  base = rangeStart = rangeEnd = nullptr;
  rangeBytes = 0;
  usedCount = blockCount = bitmapWords = 0;
  recordedBlockSize = recordedAlignment = 0;
}

BlockPool* FindPool(BlockPool* pools, uint64_t count, void* pointer) {
  if (BlockPool* pool = FindPoolByArea(pools, count, pointer)) return pool;
  for (uint64_t i = 0; i < count; ++i) {
    BlockPool& pool = pools[i];
    if (pool.recordedBlockSize == 0) continue;
    std::unique_lock<std::mutex> lock;
    if (pool.mutex) lock = std::unique_lock<std::mutex>(*pool.mutex);
    if (!pool.overflowBlocks.empty() && pool.TracksHeapBlock(pointer)) return &pool;
  }
  return nullptr;
}

void InitThreadPools(uint64_t count, uint64_t sharedCount) {
  LocalPoolSet& set = *InitThreadLocalPools();
  // Once per thread: set up again, pool 0 would drop blocks still in use.
  if (set.pools[0].recordedBlockSize == 0) {
    set.pools[0].Init(count, 256, 1, 16);
    set.pools[0].Record(256, 16);
    if (set.count == 0) set.count = 1;
    RebuildTables(set);
  }
  SharedPoolSet& shared = Shared();
  if (IsMainThread() && shared.pools[0].recordedBlockSize == 0) {
    shared.pools[0].Init(sharedCount, 256, 1 | PoolFlagShared, 16);
    shared.pools[0].Record(256, 16);
    // Published after the record is complete: other threads read the count
    // without a lock.
    if (shared.count.load(std::memory_order_relaxed) == 0) shared.count.fetch_add(1, std::memory_order_release);
  }
}

uint64_t AddThreadPool(uint64_t blockSize, uint64_t count, uint64_t alignment) {
  LocalPoolSet& set = *InitThreadLocalPools();
  const uint64_t index = set.count;
  if (index >= MaxPools) return index;  // no room; nothing adds that many
  BlockPool& pool = set.pools[index];
  pool.Init(count, blockSize, 1, alignment > 16 ? alignment : 16);
  pool.Record(blockSize, alignment);
  set.count = index + 1;
  if (blockSize >= 1 && blockSize <= 255) {
    for (uint64_t s = blockSize; s >= 1; --s) {
      if (set.pools[set.sizeTable[s - 1]].blockSize < blockSize) break;
      set.sizeTable[s - 1] = static_cast<uint8_t>(index);
    }
  }
  RebuildTables(set);
  return index;
}

void InitWorkerThreadPools() {
  InitThreadPools(512, 0);
  struct Spec {
    uint64_t blockSize, count, alignment;
  };
  static constexpr Spec pools[] = {{4, 16, 4},  {8, 32, 8},  {16, 32, 16}, {32, 32, 32},
                                   {48, 8, 16}, {64, 8, 64}, {96, 24, 32}, {128, 64, 64}};
  for (const Spec& spec : pools) AddThreadPool(spec.blockSize, spec.count, spec.alignment);
}

void PoolAllocateSlow(BlockHandle& handle, uint64_t size, uint64_t alignment, uint32_t flags) {
  handle = BlockHandle{};
  // Size 0 would read the table before its first entry.
  if (size == 0) size = 1;
  BlockPool* pool = nullptr;
  if (flags & PoolFlagShared) {
    SharedPoolSet& shared = Shared();
    const uint64_t count = shared.count.load(std::memory_order_acquire);
    if (count != 0) {
      if (size <= MaxPooledSize && TableFits(shared.pools[0], size, alignment)) {
        pool = &shared.pools[0];
      } else {
        int best = BestFit(shared.pools, count, size, alignment);
        if (best >= 0) pool = &shared.pools[best];
      }
    }
  } else if (LocalPoolSet* set = LocalPools; set && set->count != 0) {
    if (size <= MaxPooledSize && alignment == 16) {
      pool = set->alignedTable[size - 1];
    } else if (size <= MaxPooledSize && TableFits(set->pools[set->sizeTable[size - 1]], size, alignment)) {
      pool = &set->pools[set->sizeTable[size - 1]];
    } else {
      int best = BestFit(set->pools, set->count, size, alignment);
      if (best >= 0) pool = &set->pools[best];
    }
  }
  if (pool) {
    AllocateFrom(*pool, handle);
    return;
  }
  handle.kind = 2;
  handle.pointer = AllocAligned(size, alignment > 16 ? alignment : 16);
}

void PoolFreeSlow(void* pointer) {
  if (!pointer) return;
  if (LocalPoolSet* set = LocalPools) {
    if (BlockPool* pool = FindPool(set->pools, set->count, pointer)) {
      pool->FreePointer(pointer);
      return;
    }
  }
  // The shared pools as FindPool and FreePointer would go through them, but
  // a tracked heap block is looked up and removed in one hold of its pool's
  // mutex, and released after it.
  SharedPoolSet& shared = Shared();
  const uint64_t count = shared.count.load(std::memory_order_acquire);
  if (BlockPool* pool = FindPoolByArea(shared.pools, count, pointer)) {
    pool->FreePointer(pointer);
    return;
  }
  for (uint64_t i = 0; i < count; ++i) {
    if (shared.pools[i].recordedBlockSize != 0 && shared.pools[i].ReleaseTrackedBlock(pointer)) return;
  }
  FreeAligned(pointer);
}

BlockPool* ThreadPools(uint64_t* count) {
  LocalPoolSet* set = LocalPools;
  *count = set ? set->count : 0;
  return set ? set->pools : nullptr;
}

BlockPool* SharedPools(uint64_t* count) {
  SharedPoolSet& shared = Shared();
  *count = shared.count.load(std::memory_order_acquire);
  return shared.pools;
}
