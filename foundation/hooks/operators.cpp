// The replaced allocation operators: all twenty replaceable forms hand their
// request to the memory context (foundation/memory_context.h). The executable
// defines them, so the toolkit and libstdc++ bind to these too; the C heap
// (malloc), which GTK, GLib and curl use, is left alone.
#include <new>

#include "foundation/memory_context.h"

namespace {
constexpr uint64_t Align(std::align_val_t alignment) { return static_cast<uint64_t>(alignment); }
}  // namespace

void* operator new(std::size_t size) { return ContextAllocate(size, 16, true); }
void* operator new[](std::size_t size) { return ContextAllocate(size, 16, true); }
void* operator new(std::size_t size, std::align_val_t alignment) {
  return ContextAllocate(size, Align(alignment), true);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return ContextAllocate(size, Align(alignment), true);
}

// The nothrow forms answer null instead of reporting: their callers (the LZMA
// decoder's allocator among them) test for it, and a size a server chose must
// not be able to end the process.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return ContextAllocate(size, 16, false); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return ContextAllocate(size, 16, false); }
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return ContextAllocate(size, Align(alignment), false);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return ContextAllocate(size, Align(alignment), false);
}

void operator delete(void* pointer) noexcept { ContextFree(pointer); }
void operator delete[](void* pointer) noexcept { ContextFree(pointer); }
void operator delete(void* pointer, const std::nothrow_t&) noexcept { ContextFree(pointer); }
void operator delete[](void* pointer, const std::nothrow_t&) noexcept { ContextFree(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { ContextFree(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { ContextFree(pointer); }
void operator delete(void* pointer, std::align_val_t) noexcept { ContextFree(pointer); }
void operator delete[](void* pointer, std::align_val_t) noexcept { ContextFree(pointer); }
void operator delete(void* pointer, std::align_val_t, const std::nothrow_t&) noexcept { ContextFree(pointer); }
void operator delete[](void* pointer, std::align_val_t, const std::nothrow_t&) noexcept { ContextFree(pointer); }
void operator delete(void* pointer, std::size_t, std::align_val_t) noexcept { ContextFree(pointer); }
void operator delete[](void* pointer, std::size_t, std::align_val_t) noexcept { ContextFree(pointer); }
