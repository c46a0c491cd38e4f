#include "foundation/byte_buffer.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "foundation/memory_context.h"

namespace {
// Blocks come from the memory context. While its default allocator (the C
// heap) is on top, growing or shrinking one uses realloc: glibc resizes large
// blocks in place or remaps their pages instead of copying a 1 GiB body.
// Under another allocator a C-heap resize would hand it a block it never
// made, so the block is replaced and the kept bytes copied. Failure is fatal,
// like every allocation of the process.
uint8_t* ResizeBlock(uint8_t* block, uint64_t bytes, uint64_t keepBytes) {
  if (HeapBlocksResizable()) {
    void* resized = std::realloc(block, static_cast<size_t>(bytes));
    if (!resized) CRTHeapAllocatorProxy::ReportFailure(bytes, CRTHeapAllocatorProxy::AllocateAlignedLine);
    return static_cast<uint8_t*>(resized);
  }
  auto* fresh = static_cast<uint8_t*>(AllocAligned(bytes, 16));
  if (block) {
    std::memcpy(fresh, block, static_cast<size_t>(keepBytes < bytes ? keepBytes : bytes));
    FreeAligned(block);
  }
  return fresh;
}

void FreeBlock(uint8_t* block) { FreeAligned(block); }
}  // namespace

ByteBuffer::~ByteBuffer() { FreeBlock(data); }

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : size(std::exchange(other.size, 0)),
      capacity(std::exchange(other.capacity, 0)),
      data(std::exchange(other.data, nullptr)) {}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
  if (this != &other) {
    FreeBlock(data);
    size = std::exchange(other.size, 0);
    capacity = std::exchange(other.capacity, 0);
    data = std::exchange(other.data, nullptr);
  }
  return *this;
}

void ByteBuffer::Reallocate(uint64_t newCapacity, uint64_t keepBytes) {
  if (keepBytes == 0) {
    // Nothing to keep: a fresh block, no copy.
    FreeBlock(data);
    data = nullptr;
  }
  data = ResizeBlock(data, newCapacity, keepBytes);
  capacity = newCapacity;
}

void ByteBuffer::Resize(uint64_t newSize, unsigned flags) {
  if (newSize == size) return;
  if (newSize == 0) {
    Clear();
    return;
  }
  if (data && !(flags & kResizeReplace)) return;

  const bool keep = (flags & kResizeKeep) != 0;
  const uint64_t kept = keep ? (size < newSize ? size : newSize) : 0;
  if (newSize > capacity) {
    // Repeated growth (a body appended chunk by chunk) must not copy the whole
    // buffer each time: grow the capacity geometrically.
    uint64_t grown = capacity * 2;
    if (grown < newSize) grown = newSize;
    Reallocate(grown, kept);
  } else if (newSize < size && newSize < capacity / 4) {
    // A large shrink gives the spare room back (in place for glibc). Growth
    // into reserved room never shrinks, or Reserve would be undone.
    Reallocate(newSize, kept);
  }
  if (!(flags & kResizeNoZero) && newSize > kept) {
    std::memset(data + kept, 0, static_cast<size_t>(newSize - kept));
  }
  size = newSize;
}

void ByteBuffer::Append(const void* bytes, uint64_t count) {
  if (count == 0) return;
  const uint64_t offset = size;
  Resize(size + count, kResizeReplace | kResizeKeep | kResizeNoZero);
  std::memcpy(data + offset, bytes, static_cast<size_t>(count));
}

void ByteBuffer::Clear() {
  FreeBlock(data);
  data = nullptr;
  size = 0;
  capacity = 0;
}

void ByteBuffer::Reserve(uint64_t wanted) {
  if (wanted > capacity) Reallocate(wanted, size);
}

void ByteBuffer::ShrinkToFit() {
  if (size == 0) {
    Clear();
  } else if (capacity > size) {
    Reallocate(size, size);
  }
}
