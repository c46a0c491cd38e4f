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
  // Releases a block of this pool. A block whose bit is clear, or a heap
  // block the pool does not track, is left alone: released twice, it would
  // otherwise get two owners.
  void Free(const BlockHandle& handle);
  void FreePointer(void* pointer);
  // Releases the area, the bitmap, the tracked heap blocks and the mutex.
  void Destroy();

  bool InRange(const void* pointer) const
  {
    return reinterpret_cast<uintptr_t>(pointer) - reinterpret_cast<uintptr_t>(rangeStart) < rangeBytes;
  }
  bool TracksHeapBlock(void* pointer) const { return overflowBlocks.count(pointer) != 0; }
  bool IsInUse(uint64_t index) const { return (bitmap[index / 32] >> (index % 32)) & 1u; }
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
  std::vector<BlockHandle> freeList;
  std::unordered_set<void*> overflowBlocks;
  std::mutex* mutex = nullptr;
  uint32_t flags = 0;
  uint64_t alignment = 0;
  uint8_t* rangeStart = nullptr;
  uint8_t* rangeEnd = nullptr;
  uint64_t recordedBlockSize = 0;
  uint64_t recordedAlignment = 0;

 private:
  uint64_t IndexOf(const void* pointer) const;
  // Kind 1: back to the free list and clear in the bitmap, unless already free.
  void ReleaseIndex(uint64_t index);
  uint64_t rangeBytes = 0;
  // offset / blockSize without a division: a shift for powers of two,
  // otherwise a multiply by the rounded-up reciprocal (exact below 2^32).
  uint32_t divideShift = 0;
  uint64_t divideMagic = 0;
};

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

// Serves size bytes (0 taken as 1) at the given alignment (0: 16); flags 4 asks
// for a shared pool. The caller uses handle.pointer.
void PoolAllocate(BlockHandle& handle, uint64_t size, uint64_t alignment, uint32_t flags);
// Releases a block from PoolAllocate, wherever it came from; null is ignored.
void PoolFree(void* pointer);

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
  SharedPoolAllocator(const SharedPoolAllocator<U>&) noexcept
  {
  }
  T* allocate(size_t n)
  {
    BlockHandle handle;
    PoolAllocate(handle, n * sizeof(T), alignof(T), PoolFlagShared);
    return static_cast<T*>(handle.pointer);
  }
  void deallocate(T* p, size_t) noexcept { PoolFree(p); }
  template <typename U>
  bool operator==(const SharedPoolAllocator<U>&) const noexcept
  {
    return true;
  }
};
