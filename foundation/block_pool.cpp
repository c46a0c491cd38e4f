#include "foundation/block_pool.h"

#include <atomic>
#include <cstring>

#include "foundation/memory_context.h"
#include "foundation/thread.h"

namespace {

constexpr uint8_t NoPool = 0xFF;  // in the aligned table: no pool qualifies

// A thread's pools. Allocated on the thread's first pool set-up (never on the
// thread's stack or in static TLS: glibc carves static TLS from every thread's
// stack); only the pointer is thread-local.
struct LocalPoolSet {
  uint64_t count = 0;
  // Pool index by request size - 1.
  uint8_t sizeTable[MaxPooledSize] = {};
  // The pool for a request of 16-byte alignment by size - 1: the size table's
  // pool when its recorded alignment allows, else the best fit.
  uint8_t alignedTable[MaxPooledSize] = {};
  // The ranges of pools[0, count), packed for the release path's search.
  struct Range {
    uintptr_t start;
    uint64_t bytes;
  } ranges[MaxPools] = {};
  BlockPool pools[MaxPools];
};

// Initial-exec: this code is linked into executables only, never loaded later
// by dlopen, so the pointer sits at a fixed offset from the thread pointer
// instead of behind a __tls_get_addr call on every request.
__attribute__((tls_model("initial-exec"))) thread_local LocalPoolSet* LocalPools = nullptr;

constexpr uint64_t PoolExitCallbackKey = 0x506F6F6C;  // after lower keys, like the thread's own

void DestroyLocalPools(uint64_t data)
{
  LocalPools = nullptr;
  // The records go from index 255 down to 0 (array destruction order).
  delete reinterpret_cast<LocalPoolSet*>(data);
}

LocalPoolSet* InitThreadLocalPools()
{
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
SharedPoolSet& Shared()
{
  static SharedPoolSet set;
  return set;
}

// Smallest qualifying recordedBlockSize, lowest index among equals; -1 for none.
int BestFit(const BlockPool* pools, uint64_t count, uint64_t size, uint64_t alignment)
{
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
bool TableFits(const BlockPool& pool, uint64_t size, uint64_t alignment)
{
  return pool.recordedBlockSize >= size && (alignment == 0 || pool.recordedAlignment % alignment == 0);
}

void RebuildTables(LocalPoolSet& set)
{
  for (uint64_t s = 1; s <= MaxPooledSize; ++s) {
    const uint8_t index = set.sizeTable[s - 1];
    if (index < set.count && TableFits(set.pools[index], s, 16)) {
      set.alignedTable[s - 1] = index;
    } else {
      int best = BestFit(set.pools, set.count, s, 16);
      set.alignedTable[s - 1] = best < 0 ? NoPool : static_cast<uint8_t>(best);
    }
  }
  for (uint64_t i = 0; i < set.count; ++i) {
    set.ranges[i].start = reinterpret_cast<uintptr_t>(set.pools[i].rangeStart);
    set.ranges[i].bytes = static_cast<uint64_t>(set.pools[i].rangeEnd - set.pools[i].rangeStart);
  }
}

void AllocateFrom(BlockPool& pool, BlockHandle& handle)
{
  handle.pool = &pool;
  if (pool.mutex) {
    std::lock_guard<std::mutex> lock(*pool.mutex);
    pool.Allocate(handle);
  } else {
    pool.Allocate(handle);
  }
}

}  // namespace

void BlockPool::Init(uint64_t count, uint64_t size, uint32_t poolFlags, uint64_t areaAlignment)
{
  Destroy();
  usedCount = 0;
  searchCursor = 0;
  blockCount = count;
  blockSize = size;
  flags = poolFlags;
  alignment = areaAlignment;
  const uint64_t areaBytes = count * size;
  rawArea = AllocAligned(areaBytes + areaAlignment, 16);
  const auto raw = reinterpret_cast<uintptr_t>(rawArea);
  base = static_cast<uint8_t*>(rawArea);
  if (areaAlignment != 0) base += areaAlignment * (raw / areaAlignment + 1) - raw;
  bitmapWords = (count + 31) / 32;
  bitmap = static_cast<uint32_t*>(AllocAligned(bitmapWords * sizeof(uint32_t), 16));
  std::memset(bitmap, 0, bitmapWords * sizeof(uint32_t));
  if (count != 0) freeList.reserve(count);
  if (poolFlags & PoolFlagShared) mutex = new std::mutex;

  divideShift = 0;
  divideMagic = 0;
  if (size != 0 && (size & (size - 1)) == 0) {
    divideShift = static_cast<uint32_t>(__builtin_ctzll(size));
  } else if (size != 0 && areaBytes < (uint64_t{1} << 32) && size < (uint64_t{1} << 32)) {
    divideMagic = UINT64_MAX / size + 1;
  }
}

void BlockPool::Record(uint64_t blockSizeSeen, uint64_t alignmentSeen)
{
  rangeStart = base;
  rangeEnd = base + blockCount * blockSize;
  rangeBytes = blockCount * blockSize;
  recordedBlockSize = blockSizeSeen;
  recordedAlignment = alignmentSeen;
}

uint64_t BlockPool::IndexOf(const void* pointer) const
{
  const uint64_t offset = reinterpret_cast<uintptr_t>(pointer) - reinterpret_cast<uintptr_t>(base);
  if (divideMagic != 0) {
    if (offset >= rangeBytes) return blockCount;
    return static_cast<uint64_t>((static_cast<unsigned __int128>(divideMagic) * offset) >> 64);
  }
  if (blockSize == 0) return blockCount;
  if ((blockSize & (blockSize - 1)) == 0) return offset >> divideShift;
  return offset / blockSize;
}

void BlockPool::Allocate(BlockHandle& handle)
{
  if (!freeList.empty()) {
    const BlockHandle taken = freeList.front();
    freeList.front() = freeList.back();
    freeList.pop_back();
    bitmap[taken.index / 32] |= 1u << (taken.index % 32);
    ++usedCount;
    handle.kind = 1;
    handle.pointer = taken.pointer;
    handle.index = taken.index;
    return;
  }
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
        return;
      }
      word = word + 1 == bitmapWords ? 0 : word + 1;
      searchCursor = word;
    }
  }
  void* block = AllocAligned(blockSize, alignment);
  const uint64_t tracked = overflowBlocks.size();
  overflowBlocks.insert(block);
  handle.kind = 2;
  handle.pointer = block;
  handle.index = blockCount + tracked;
}

void BlockPool::Free(const BlockHandle& handle)
{
  if (handle.kind == 2) {
    if (overflowBlocks.erase(handle.pointer) != 0) FreeAligned(handle.pointer);
    return;
  }
  if (handle.kind == 1) ReleaseIndex(handle.index);
}

void BlockPool::ReleaseIndex(uint64_t index)
{
  if (index >= blockCount || !IsInUse(index)) return;
  if (freeList.size() < blockCount) freeList.push_back(BlockHandle{1, base + blockSize * index, index, this});
  bitmap[index / 32] &= ~(1u << (index % 32));
  --usedCount;
}

void BlockPool::FreePointer(void* pointer)
{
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

void BlockPool::Destroy()
{
  for (void* block : overflowBlocks) FreeAligned(block);
  std::unordered_set<void*>().swap(overflowBlocks);
  std::vector<BlockHandle>().swap(freeList);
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

BlockPool* FindPool(BlockPool* pools, uint64_t count, void* pointer)
{
  for (uint64_t i = 0; i < count; ++i) {
    if (pools[i].recordedBlockSize != 0 && pools[i].InRange(pointer)) return &pools[i];
  }
  for (uint64_t i = 0; i < count; ++i) {
    BlockPool& pool = pools[i];
    if (pool.recordedBlockSize == 0) continue;
    std::unique_lock<std::mutex> lock;
    if (pool.mutex) lock = std::unique_lock<std::mutex>(*pool.mutex);
    if (!pool.overflowBlocks.empty() && pool.TracksHeapBlock(pointer)) return &pool;
  }
  return nullptr;
}

void InitThreadPools(uint64_t count, uint64_t sharedCount)
{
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

uint64_t AddThreadPool(uint64_t blockSize, uint64_t count, uint64_t alignment)
{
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

void InitWorkerThreadPools()
{
  InitThreadPools(512, 0);
  struct Spec {
    uint64_t blockSize, count, alignment;
  };
  static constexpr Spec pools[] = {{4, 16, 4},  {8, 32, 8},  {16, 32, 16}, {32, 32, 32},
                                   {48, 8, 16}, {64, 8, 64}, {96, 24, 32}, {128, 64, 64}};
  for (const Spec& spec : pools) AddThreadPool(spec.blockSize, spec.count, spec.alignment);
}

void PoolAllocate(BlockHandle& handle, uint64_t size, uint64_t alignment, uint32_t flags)
{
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
      const uint8_t index = set->alignedTable[size - 1];
      if (index != NoPool) pool = &set->pools[index];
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

void PoolFree(void* pointer)
{
  if (!pointer) return;
  if (LocalPoolSet* set = LocalPools) {
    const auto address = reinterpret_cast<uintptr_t>(pointer);
    for (uint64_t i = 0; i < set->count; ++i) {
      if (address - set->ranges[i].start < set->ranges[i].bytes) {
        set->pools[i].FreePointer(pointer);
        return;
      }
    }
    if (BlockPool* pool = FindPool(set->pools, set->count, pointer)) {
      pool->FreePointer(pointer);
      return;
    }
  }
  SharedPoolSet& shared = Shared();
  if (BlockPool* pool = FindPool(shared.pools, shared.count.load(std::memory_order_acquire), pointer)) {
    pool->FreePointer(pointer);
    return;
  }
  FreeAligned(pointer);
}

BlockPool* ThreadPools(uint64_t* count)
{
  LocalPoolSet* set = LocalPools;
  *count = set ? set->count : 0;
  return set ? set->pools : nullptr;
}

BlockPool* SharedPools(uint64_t* count)
{
  SharedPoolSet& shared = Shared();
  *count = shared.count.load(std::memory_order_acquire);
  return shared.pools;
}
