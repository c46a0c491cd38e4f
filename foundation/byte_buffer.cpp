#include "foundation/byte_buffer.h"

#include <cstring>
#include <new>
#include <utility>

namespace {
constexpr std::align_val_t kBlockAlignment{16};

uint8_t* AllocateBlock(uint64_t bytes) {
  // Goes through the global operator, so the process's allocator sees it; a
  // failure ends the process there.
  return static_cast<uint8_t*>(::operator new(static_cast<size_t>(bytes), kBlockAlignment));
}

void FreeBlock(uint8_t* block) {
  if (block) ::operator delete(block, kBlockAlignment);
}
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
  uint8_t* block = AllocateBlock(newCapacity);
  if (keepBytes) std::memcpy(block, data, static_cast<size_t>(keepBytes));
  FreeBlock(data);
  data = block;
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
  }
  if (!(flags & kResizeNoZero) && newSize > kept) {
    std::memset(data + kept, 0, static_cast<size_t>(newSize - kept));
  }
  size = newSize;
}

void ByteBuffer::Append(const void* bytes, size_t count) {
  if (count == 0) return;
  const uint64_t offset = size;
  Resize(size + count, kResizeReplace | kResizeKeep | kResizeNoZero);
  std::memcpy(data + offset, bytes, count);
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
