#pragma once
// Block pools: small allocations served from preallocated areas of fixed-size
// blocks. Each thread may own up to 256 pools (thread-local pools); the
// process has up to 256 shared pools, each under its own mutex, for blocks
// released on another thread than the one that took them. A request goes to
// the best-fitting pool; a request no pool fits, or one on a thread without
// pools, is served by the memory context (foundation/memory_context.h). A full
// pool hands out heap blocks of its block size and tracks them, so their
// release still finds the pool.
//
// Thread rule: a thread's own pools are touched only by that thread; its
// blocks must be released on it and not used after it ends. Shared pools
// (flag 4) are thread-safe: each is used only under its own mutex.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <vector>

constexpr uint32_t PoolFlagShared = 4;
constexpr uint64_t MaxPools = 256;
constexpr uint64_t MaxPooledSize = 256;

class BlockPool;

struct BlockHandle {
  uint32_t kind = 0;  // 0 none, 1 a block of the pool's area, 2 a heap block
  void* pointer = nullptr;
  // Index in the pool's area; for a heap block of a pool, the block count plus
  // the number of heap blocks it tracked before; 0 without pool.
  uint64_t index = 0;
  BlockPool* pool = nullptr;  // null for a heap block without pool
};

class BlockPool {
 public:
  // An empty record: no area, no mutex; recordedBlockSize 0 (not in use).
  BlockPool() = default;
  ~BlockPool() { Destroy(); }
  BlockPool(const BlockPool&) = delete;
  BlockPool& operator=(const BlockPool&) = delete;

  // count blocks of blockSize bytes, the area aligned to alignment (its start
  // strictly above the raw block; alignment 0 leaves it as allocated). Flag 4
  // gives the pool a mutex.
  void Init(uint64_t count, uint64_t blockSize, uint32_t flags, uint64_t alignment);
  // A released block first, then the lowest free bit from the search cursor
  // on, then (the area full) a tracked heap block.
  void Allocate(BlockHandle& handle);
  // The two halves of Allocate, for a shared pool whose heap block is taken
  // outside its mutex: a block of the area (false when the area is full), and
  // the tracking of a heap block of blockSize bytes taken while it was full.
  bool TakeFromArea(BlockHandle& handle);
  void TrackHeapBlock(void* block, BlockHandle& handle);
  // Releases a block of this pool. A block whose bit is clear, or a heap
  // block the pool does not track, is left alone: released twice, it would
  // otherwise get two owners.
  void Free(const BlockHandle& handle);
  void FreePointer(void* pointer);
  // Releases a heap block the pool tracks (under the mutex of a shared pool,
  // which is held only to look it up and remove it: the block and the set's
  // entry are released after it). False when the pool does not track it.
  bool ReleaseTrackedBlock(void* pointer);
  // Releases the area, the bitmap, the tracked heap blocks and the mutex.
  void Destroy();

  // The free-list pop of Allocate, or false when the list is empty.
  bool TakeReleased(BlockHandle& handle) {
    if (freeCount == 0) return false;
    // The first entry is taken and the last moves into its place.
    const Released block = freeList[0];
    freeList[0] = freeList[--freeCount];
    bitmap[block.index / 32] |= 1u << (block.index % 32);
    ++usedCount;
    handle = BlockHandle{1, block.pointer, block.index, this};
    return true;
  }

  bool InRange(const void* pointer) const {
    return reinterpret_cast<uintptr_t>(pointer) - reinterpret_cast<uintptr_t>(rangeStart) < rangeBytes;
  }
  bool TracksHeapBlock(void* pointer) const { return overflowBlocks.count(pointer) != 0; }
  bool IsInUse(uint64_t index) const { return (bitmap[index / 32] >> (index % 32)) & 1u; }
  // ReleaseInArea out of line: the release path's rare case of an address
  // inside a block.
  void ReleaseInterior(uint64_t index);
  // Sets the range and the values the pool search reads.
  void Record(uint64_t blockSizeSeen, uint64_t alignmentSeen);

  uint64_t usedCount = 0;
  uint64_t blockCount = 0;
  uint64_t blockSize = 0;
  uint64_t searchCursor = 0;
  uint8_t* base = nullptr;
  uint64_t bitmapWords = 0;
  uint32_t* bitmap = nullptr;
  void* rawArea = nullptr;
  // A released block of the area: the handle {1, pointer, index}.
  struct Released {
    uint8_t* pointer;
    uint64_t index;
  };
  // Released blocks of the area; room for blockCount of them. The pointer is
  // kept beside the index so that taking a block again computes nothing: a
  // release followed by a request of the same size waits for no arithmetic
  // on the released address.
  std::unique_ptr<Released[]> freeList;
  uint64_t freeCount = 0;
  std::unordered_set<void*> overflowBlocks;
  std::mutex* mutex = nullptr;
  uint32_t flags = 0;
  uint64_t alignment = 0;
  uint8_t* rangeStart = nullptr;
  uint8_t* rangeEnd = nullptr;
  uint64_t recordedBlockSize = 0;
  uint64_t recordedAlignment = 0;

 private:
  friend struct LocalPoolSet;
  // The block an address of the area falls in (blockCount for one outside).
  uint64_t IndexOf(const void* pointer) const {
    const uint64_t offset = reinterpret_cast<uintptr_t>(pointer) - reinterpret_cast<uintptr_t>(base);
    if (offset >= rangeBytes) [[unlikely]]
      return blockCount;
    return divideMagic != 0 ? Reciprocal(offset, divideMagic) : offset / blockSize;
  }
  // offset / blockSize as a multiply by the rounded-up reciprocal: exact for
  // offsets and sizes below 2^32, and no branch on the block size.
  static uint64_t Reciprocal(uint64_t offset, uint64_t magic) {
    return static_cast<uint64_t>((static_cast<unsigned __int128>(magic) * offset) >> 64);
  }
  // Kind 1: back to the free list and clear in the bitmap, unless already free.
  void ReleaseIndex(uint64_t index) {
    if (index < blockCount) ReleaseInArea(index);
  }
  // The same for an index known to lie in the area.
  void ReleaseInArea(uint64_t index) { ReleaseBlock(index, base + blockSize * index); }
  // The same given the block's start. The list has room: it holds only
  // blocks whose bit is clear, each once.
  void ReleaseBlock(uint64_t index, uint8_t* start) {
    uint32_t& word = bitmap[index / 32];
    const uint32_t bit = 1u << (index % 32);
    if (!(word & bit)) return;
    freeList[freeCount++] = Released{start, index};
    word &= ~bit;
    --usedCount;
  }
  uint64_t rangeBytes = 0;
  uint64_t divideMagic = 0;  // 0: divide

 public:
  uint64_t ReciprocalOfSize() const { return divideMagic; }
};

// A thread's pools, allocated on its first pool operation (never in static
// TLS, which glibc carves from every thread's stack). Only the pointer is
// thread-local. One thread at a time: its owner's.
struct LocalPoolSet {
  LocalPoolSet();

  // The slot of the sorted areas (below) that holds the address, or -1.
  // Areas never overlap, so the only candidate is the one starting last at or
  // below the address: counting the starts below it tests them all without a
  // branch on the address, which would mispredict.
  int SlotHolding(const void* pointer) const {
    const uintptr_t address = reinterpret_cast<uintptr_t>(pointer);
    uint64_t below = 0;
    for (uint64_t i = 0; i < sortedCount; i += 4) {
      below += (sortedStart[i] <= address) + (sortedStart[i + 1] <= address) + (sortedStart[i + 2] <= address) +
               (sortedStart[i + 3] <= address);
    }
    if (below == 0) return -1;
    return address - sortedStart[below - 1] < sortedBytes[below - 1] ? static_cast<int>(below - 1) : -1;
  }
  // FreePointer for an address in the area of the slot's pool (no mutex).
  void ReleaseInSlot(int slot, void* pointer) {
    const uint64_t offset = reinterpret_cast<uintptr_t>(pointer) - sortedStart[slot];
    BlockPool& pool = *sortedPool[slot];
    const uint64_t magic = sortedMagic[slot];
    const uint64_t index = magic != 0 ? BlockPool::Reciprocal(offset, magic) : offset / pool.blockSize;
    // A block's own start is kept as it came in; an address inside a block
    // goes back as the block's start, out of line.
    if (offset != index * pool.blockSize) [[unlikely]] {
      pool.ReleaseInterior(index);
      return;
    }
    pool.ReleaseBlock(index, static_cast<uint8_t*>(pointer));
  }

  uint64_t count = 0;
  // Pool index by request size - 1.
  uint8_t sizeTable[MaxPooledSize] = {};
  // The pool for a request of 16-byte alignment by size - 1: the size
  // table's pool when its recorded alignment allows, else the best fit, else
  // null.
  BlockPool* alignedTable[MaxPooledSize] = {};
  // The areas of pools[0, count), packed for the release path.
  uintptr_t rangeStart[MaxPools] = {};
  uint64_t rangeBytes[MaxPools] = {};
  // The non-empty areas among the first 64 pools by start address, with
  // what the release needs beside the pool (the area's size, the block
  // size's reciprocal); the starts padded with UINTPTR_MAX to a multiple of 4.
  static constexpr uint64_t SortedPools = 64;
  uint64_t sortedCount = 0;
  uintptr_t sortedStart[SortedPools + 3];
  uint64_t sortedBytes[SortedPools] = {};
  uint64_t sortedMagic[SortedPools] = {};
  BlockPool* sortedPool[SortedPools] = {};
  BlockPool pools[MaxPools];
};

// Initial-exec: only executables link this code, so the pointer sits at a
// fixed offset from the thread pointer; constinit spares the TLS wrapper.
extern constinit thread_local LocalPoolSet* LocalPools __attribute__((tls_model("initial-exec")));

// Gives the calling thread its pool 0 (count blocks of 256 bytes) and, on the
// main thread, sets up shared pool 0 (sharedCount blocks of 256) once.
void InitThreadPools(uint64_t count, uint64_t sharedCount);
// Adds a pool of count blocks of blockSize bytes (area alignment at least 16;
// the request alignment recorded as given) and maps the request sizes up to
// blockSize that no smaller pool serves to it. Returns its index.
uint64_t AddThreadPool(uint64_t blockSize, uint64_t count, uint64_t alignment);
// The pool set of a thread-pool worker: 512 blocks of 256 bytes and eight
// smaller pools (4 to 128 bytes).
void InitWorkerThreadPools();

// The full paths of PoolAllocate and PoolFree.
void PoolAllocateSlow(BlockHandle& handle, uint64_t size, uint64_t alignment, uint32_t flags);
void PoolFreeSlow(void* pointer);

// Serves size bytes (0 taken as 1) at the given alignment (0: 16); flags 4 asks
// for a shared pool. The caller uses handle.pointer.
inline void PoolAllocate(BlockHandle& handle, uint64_t size, uint64_t alignment, uint32_t flags) {
  // Inlined: the common request (thread-local, 16-byte alignment, a released
  // block at hand) is a table look-up and a free-list pop.
  LocalPoolSet* set = LocalPools;
  if (set && !(flags & PoolFlagShared) && alignment == 16 && size - 1 < MaxPooledSize) [[likely]] {
    BlockPool* pool = set->alignedTable[size - 1];
    if (pool && pool->TakeReleased(handle)) [[likely]]
      return;
  }
  PoolAllocateSlow(handle, size, alignment, flags);
}

// Releases a block from PoolAllocate, wherever it came from; null is ignored.
inline void PoolFree(void* pointer) {
  if (LocalPoolSet* set = LocalPools) [[likely]] {
    // A thread with a single area (the main thread's set) needs no search:
    // its pool is then found by a branch rather than computed from the
    // address, so the release does not wait on that arithmetic.
    if (set->sortedCount == 1) {
      if (reinterpret_cast<uintptr_t>(pointer) - set->sortedStart[0] < set->sortedBytes[0]) [[likely]] {
        set->ReleaseInSlot(0, pointer);
        return;
      }
      PoolFreeSlow(pointer);
      return;
    }
    const int slot = set->SlotHolding(pointer);
    if (slot >= 0) [[likely]] {
      set->ReleaseInSlot(slot, pointer);
      return;
    }
  }
  PoolFreeSlow(pointer);
}

// The pool among pools[0, count) that holds the pointer (its area, then its
// tracked heap blocks), or null.
BlockPool* FindPool(BlockPool* pools, uint64_t count, void* pointer);

// The calling thread's pools and how many are in use (test and benchmark view).
BlockPool* ThreadPools(uint64_t* count);
BlockPool* SharedPools(uint64_t* count);

// A standard-library allocator over the shared pools: blocks another thread
// may release (the promise state of a queued transfer).
template <typename T>
struct SharedPoolAllocator {
  using value_type = T;
  SharedPoolAllocator() = default;
  template <typename U>
  SharedPoolAllocator(const SharedPoolAllocator<U>&) noexcept {}
  T* allocate(size_t n) {
    BlockHandle handle;
    PoolAllocate(handle, n * sizeof(T), alignof(T), PoolFlagShared);
    return static_cast<T*>(handle.pointer);
  }
  void deallocate(T* p, size_t) noexcept { PoolFree(p); }
  template <typename U>
  bool operator==(const SharedPoolAllocator<U>&) const noexcept {
    return true;
  }
};
