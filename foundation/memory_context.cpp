/*
 * Defines the process-wide context state, the C-heap proxy and the allocation entry points.
 * CreateMemoryContext fills the static context with the proxy on top and publishes it.
 * DestroyMemoryContext unpublishes it but leaves both objects alive. ContextAllocate and
 * ContextFree serve the common case inline and fall to the slow functions here for everything
 * else. Those choose between the C heap with no context, the proxy's own path, and a virtual call
 * to any other top allocator. The array operators and the AllocAligned family all funnel into
 * those two paths.
 */
#include "foundation/memory_context.h"

#include <cstring>

#include "foundation/assert.h"
#include "foundation/callstack.h"

constinit std::atomic<MemoryContext*> GlobalMemoryContext{nullptr};
constinit std::atomic<CRTHeapAllocatorProxy*> DefaultHeapAllocator{nullptr};
constinit HeapProxyStorage TheHeapProxy;

namespace {
// Never released (see CreateMemoryContext).
constinit MemoryContext ContextStorage;
}  // namespace

Allocator::~Allocator() = default;
bool Allocator::OwnsBlock(const void*) { return false; }
uint64_t Allocator::BlockSize(const void*) { return 0; }
void Allocator::OnPush() {}
void Allocator::OnRemove() {}
bool Allocator::TeardownQuery() { return false; }
void Allocator::TeardownAction() {}
const char* Allocator::Name() { return nullptr; }
void Allocator::OnThreadStart() {}
void Allocator::OnThreadEnd() {}
const void* Allocator::Statistics() { return nullptr; }
void Allocator::ResetStatistics() {}
void Allocator::OnFrameBegin() {}
void Allocator::OnFrameEnd() {}
void Allocator::Trim() {}
void Allocator::Validate() {}
void Allocator::CaptureCallstack(uint64_t*, uint32_t) {}

CRTHeapAllocatorProxy::~CRTHeapAllocatorProxy() = default;

void CRTHeapAllocatorProxy::ReportFailure(uint64_t size, int line) {
  // The report names the failing operation by its line constant (30 or 37), then traps, so no
  // caller ever continues with a null block.
  AssertionFailed("mem != nullptr", __FILE__, line, 0, "Failed to allocate %zu bytes", static_cast<size_t>(size));
  __builtin_trap();
}

void* CRTHeapAllocatorProxy::Allocate(uint64_t size, uint32_t, uint32_t) {
  void* block = std::malloc(size);
  if (!block) ReportFailure(size, AllocateLine);
  return block;
}

void* CRTHeapAllocatorProxy::AllocateAligned(uint64_t size, uint32_t, uint64_t alignment, uint32_t) {
  void* block = TryAllocateAligned(size, alignment);
  if (!block) ReportFailure(size, AllocateAlignedLine);
  return block;
}

void CRTHeapAllocatorProxy::Free(void* pointer, uint32_t) { std::free(pointer); }
void CRTHeapAllocatorProxy::FreeAligned(void* pointer, uint32_t) { std::free(pointer); }

void CRTHeapAllocatorProxy::CaptureCallstack(uint64_t* buffer, uint32_t skipFrames) {
  if (!buffer) return;
  uint32_t stored = 0;
  // One more frame: this function itself.
  if (captureCallstacks) stored = ::CaptureCallstack(buffer, callstackDepth, skipFrames + 1);
  // When capture is off, or the walk stores fewer frames, the rest is zeroed. For example, 10
  // frames stored of a depth of 24 leaves 14 zero entries.
  std::memset(buffer + stored, 0, (callstackDepth - stored) * sizeof(uint64_t));
}

void MemoryContext::Init(Allocator* top, uint32_t defaultAlignment) {
  category.Reset(1);
  alignment.Reset(defaultAlignment);
  allocator.Reset(top);
  flags.Reset(0);
}

void MemoryContext::RunTeardownHooks() {
  Allocator* top = CurrentAllocator();
  if (top->TeardownQuery()) top->TeardownAction();
}

MemoryContext* CreateMemoryContext() {
  // Static storage instead of the heap: the exit routine clears the pointer
  // while other threads may still run, and one of them may have loaded it
  // just before. A released context would be read after its release.
  CRTHeapAllocatorProxy* proxy = &TheHeapProxy.proxy;
  proxy->captureCallstacks = true;
  proxy->callstackDepth = 24;
  ContextStorage.Init(proxy, 16);
  // The proxy is stored before the context, both with release order. A thread that acquires a
  // non-null context therefore also sees the proxy and the initialised stacks.
  DefaultHeapAllocator.store(proxy, std::memory_order_release);
  GlobalMemoryContext.store(&ContextStorage, std::memory_order_release);
  return &ContextStorage;
}

void DestroyMemoryContext() {
  MemoryContext* context = GlobalMemoryContext.load(std::memory_order_acquire);
  if (!context) return;
  context->RunTeardownHooks();
  Allocator* top = context->CurrentAllocator();
  // Only a pushed allocator is popped and deleted. Its delete runs after the pop, so the block is
  // released by whatever allocator is then on top.
  if (top != DefaultHeapAllocator.load(std::memory_order_relaxed)) {
    top->OnRemove();
    context->PopAllocator();
    delete top;  // its deleting destructor; released through the default allocator
  }
  GlobalMemoryContext.store(nullptr, std::memory_order_release);
  // The proxy and the context stay where they are (never destroyed): its
  // destructor does nothing, and late readers keep a valid object.
  DefaultHeapAllocator.store(nullptr, std::memory_order_release);
}

MemoryContext* GetMemoryContext() { return GlobalMemoryContext.load(std::memory_order_acquire); }
void SetMemoryContext(MemoryContext* context) { GlobalMemoryContext.store(context, std::memory_order_release); }
void ClearMemoryContext() { GlobalMemoryContext.store(nullptr, std::memory_order_release); }

void ReportAllocationFailure(uint64_t size, uint64_t alignment) {
  AssertionFailed("pMem", __FILE__, 105, 0, "Failed to allocate %llu bytes with alignment %llu",
                  static_cast<unsigned long long>(size), static_cast<unsigned long long>(alignment));
  __builtin_trap();
}

void* SystemAllocate(uint64_t size, uint64_t alignment) noexcept {
  void* block = nullptr;
  return posix_memalign(&block, alignment, size) == 0 ? block : nullptr;
}

void* ContextAllocateSlow(uint64_t size, uint64_t alignment, bool fatal) {
  // Normalised as on the inline path: a zero-byte request still gets a real block, and every path
  // returns at least 16-aligned memory.
  if (size == 0) size = 1;
  if (alignment < 16) alignment = 16;
  MemoryContext* context = GlobalMemoryContext.load(std::memory_order_acquire);
  void* block;
  if (!context) {
    block = SystemAllocate(size, alignment);
  } else {
    Allocator* allocator = context->CurrentAllocator();
    if (allocator == &TheHeapProxy.proxy) {
      // Its AllocateAligned without the virtual call.
      block = CRTHeapAllocatorProxy::TryAllocateAligned(size, alignment);
      // The proxy's own report ends the process here, so the generic report below covers only the
      // no-context and other-allocator cases.
      if (!block && fatal) CRTHeapAllocatorProxy::ReportFailure(size, CRTHeapAllocatorProxy::AllocateAlignedLine);
    } else {
      // The category and flags come from their stack tops, but the alignment is the request's own,
      // never the alignment stack's.
      block = allocator->AllocateAligned(size, context->category.Top(), alignment, context->flags.Top());
    }
  }
  if (!block && fatal) ReportAllocationFailure(size, alignment);
  return block;
}

void ContextFreeSlow(void* pointer) noexcept {
  if (!pointer) return;
  MemoryContext* context = GlobalMemoryContext.load(std::memory_order_acquire);
  if (!context) {
    std::free(pointer);
    return;
  }
  // A block is freed by whichever allocator is on top at release time. With the proxy on top, that
  // is free.
  Allocator* allocator = context->CurrentAllocator();
  if (allocator == &TheHeapProxy.proxy) {
    std::free(pointer);
  } else {
    allocator->FreeAligned(pointer, context->flags.Top());
  }
}

void* AllocAligned(uint64_t size, uint64_t alignment) { return ContextAllocate(size, alignment, true); }
void* TryAllocAligned(uint64_t size, uint64_t alignment) noexcept { return ContextAllocate(size, alignment, false); }
void FreeAligned(void* pointer) noexcept { ContextFree(pointer); }

void* operator new[](size_t size, const char*, int, unsigned, const char*, int) {
  return ContextAllocate(size, 16, true);
}

void* operator new[](size_t size, size_t alignment, size_t, const char*, int, unsigned, const char*, int) {
  return ContextAllocate(size, alignment, true);
}

void operator delete[](void* pointer, const char*, int, unsigned, const char*, int) noexcept { ContextFree(pointer); }

void operator delete[](void* pointer, size_t, size_t, const char*, int, unsigned, const char*, int) noexcept {
  ContextFree(pointer);
}

bool HeapBlocksResizable() noexcept {
  MemoryContext* context = GlobalMemoryContext.load(std::memory_order_acquire);
  return !context || context->CurrentAllocator() == &TheHeapProxy.proxy;
}

// Defined by the process hooks; absent (null) in builds that leave them out.
extern "C" int LauncherProcessHooksLinked() __attribute__((weak));

// A weak undefined symbol resolves to null when no unit defines it. Comparing its address
// therefore tells whether the hooks were linked.
bool ProcessHooksLinked() { return LauncherProcessHooksLinked != nullptr; }
