#pragma once
// ByteBuffer: a sized, heap-backed byte block.
//
// Thread rule: one thread at a time (no internal locking).
#include <cstddef>
#include <cstdint>

// Resize flags (a bit set).
enum ByteBufferResizeFlags : unsigned {
  // Replace an existing block. Without it, a buffer that already has a block
  // keeps it, and its size, unchanged.
  kResizeReplace = 1,
  // Keep the first min(old size, new size) bytes.
  kResizeKeep = 2,
  // Do not zero-fill bytes beyond the kept contents.
  kResizeNoZero = 4,
};

class ByteBuffer {
 public:
  ByteBuffer() = default;
  ~ByteBuffer();
  ByteBuffer(ByteBuffer&& other) noexcept;
  ByteBuffer& operator=(ByteBuffer&& other) noexcept;
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;

  // Sets the size. Size 0 frees the block. Otherwise (with kResizeReplace, or
  // when there is no block) the buffer takes the new size; with kResizeKeep the
  // old contents up to the smaller size stay; bytes beyond the kept contents are
  // zero unless kResizeNoZero. Growth is amortised: the block's capacity at
  // least doubles when it must grow, so growing a buffer in many small steps
  // copies each byte O(1) times on average; shrinking below a quarter of the
  // capacity gives the spare room back. Allocation failure is fatal.
  void Resize(uint64_t newSize, unsigned flags);

  // Appends bytes at the end (amortised growth, like Resize with
  // kResizeReplace | kResizeKeep | kResizeNoZero followed by a copy).
  void Append(const void* bytes, uint64_t count);

  // Frees the block; size becomes 0.
  void Clear();

  // Makes room for at least `capacity` bytes without changing the size.
  void Reserve(uint64_t capacity);

  // Gives spare capacity back (the block is resized in place where the heap
  // can, not copied).
  void ShrinkToFit();

  uint8_t* Data() { return data; }
  const uint8_t* Data() const { return data; }
  uint64_t Size() const { return size; }
  uint64_t Capacity() const { return capacity; }
  bool Empty() const { return size == 0; }

 private:
  void Reallocate(uint64_t newCapacity, uint64_t keepBytes);

  uint64_t size = 0;
  uint64_t capacity = 0;
  uint8_t* data = nullptr;  // 16-byte aligned (memory context); null when capacity is 0
};
