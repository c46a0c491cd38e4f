#pragma once
// The process-wide memory context: stacks of allocation category, default
// alignment, allocator and flags, and the allocator interface. Every `new` and
// `delete` of the process (the toolkit's included) reaches the allocator on top
// of the context's allocator stack; the only allocator the system installs is
// CRTHeapAllocatorProxy over the C heap.
//
// Without a context (before the process hooks create it, after the exit
// routine tears it down, and in sanitizer builds, which leave the hooks out)
// every entry point takes the C heap directly. Since the proxy uses the same
// heap, a block may be taken on one side of those moments and released on the
// other.
//
// Thread rule: GlobalMemoryContext and the stacks are read by every thread
// without a lock; the stacks may only change while no other thread allocates
// (the system changes them only in its exit routine; tests push in a child).
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

// The allocator interface. The operation order is fixed: hooks 7 to 21 keep
// their slots whether or not anything calls them.
class Allocator {
 public:
  virtual ~Allocator();
  virtual void* Allocate(uint64_t size, uint32_t category, uint32_t flags) = 0;
  virtual void* AllocateAligned(uint64_t size, uint32_t category, uint64_t alignment, uint32_t flags) = 0;
  virtual void Free(void* pointer, uint32_t flags) = 0;
  virtual void FreeAligned(void* pointer, uint32_t flags) = 0;

  // Hooks; the defaults have no effect.
  virtual bool OwnsBlock(const void* pointer);      // 7: false
  virtual uint64_t BlockSize(const void* pointer);  // 8: 0
  virtual void OnPush();                            // 9
  virtual void OnRemove();                          // 10: before the allocator is popped at teardown
  virtual bool TeardownQuery();                     // 11: false; true asks for TeardownAction
  virtual void TeardownAction();                    // 12
  virtual const char* Name();                       // 13: null
  virtual void OnThreadStart();                     // 14
  virtual void OnThreadEnd();                       // 15
  virtual const void* Statistics();                 // 16: null
  virtual void ResetStatistics();                   // 17
  virtual void OnFrameBegin();                      // 18
  virtual void OnFrameEnd();                        // 19
  virtual void Trim();                              // 20
  virtual void Validate();                          // 21

  // 22: stores return addresses of the calling thread (see the proxy).
  virtual void CaptureCallstack(uint64_t* buffer, uint32_t skipFrames);
};

// The default allocator: the C heap, no lock of its own, no statistics.
// Thread-safe (as the C heap is).
class CRTHeapAllocatorProxy final : public Allocator {
 public:
  constexpr CRTHeapAllocatorProxy() = default;
  ~CRTHeapAllocatorProxy() override;

  // malloc / an aligned block; null is fatal (the proxy's own report, then an
  // illegal-instruction trap).
  void* Allocate(uint64_t size, uint32_t category, uint32_t flags) override;
  void* AllocateAligned(uint64_t size, uint32_t category, uint64_t alignment, uint32_t flags) override;
  void Free(void* pointer, uint32_t flags) override;
  void FreeAligned(void* pointer, uint32_t flags) override;
  // Up to callstackDepth return addresses after skipFrames, the rest of the
  // callstackDepth entries zeroed (all zeroed without captureCallstacks).
  // A null buffer is ignored.
  void CaptureCallstack(uint64_t* buffer, uint32_t skipFrames) override;

  // The block the aligned path would give, null on failure (no report): the
  // nothrow operators use it.
  static void* TryAllocateAligned(uint64_t size, uint64_t alignment) noexcept {
    // glibc's malloc aligns every block to 16 on this platform, and is
    // cheaper than posix_memalign.
    if (alignment <= alignof(std::max_align_t)) return std::malloc(size);
    void* block = nullptr;
    return posix_memalign(&block, alignment, size) == 0 ? block : nullptr;
  }

  // The proxy's fatal report for a failed request of `size` bytes from the
  // given operation's line; ends the process. Also used by ByteBuffer.
  [[noreturn]] static void ReportFailure(uint64_t size, int line);
  static constexpr int AllocateLine = 30;
  static constexpr int AllocateAlignedLine = 37;

  bool captureCallstacks = true;
  uint32_t callstackDepth = 24;
};

// One stack of the context: 16 entries held in place, and a default that
// stands as the top while the stack is empty.
template <typename T>
struct ContextStack {
  T* first = nullptr;
  T* last = nullptr;  // one past the top entry
  T* end = nullptr;
  T entries[16] = {};
  T fallback = {};

  void Reset(T defaultValue) {
    first = last = entries;
    end = entries + 16;
    fallback = defaultValue;
  }
  // Empty is the common case: nothing in the running system pushes.
  T Top() const {
    if (last == first) [[likely]]
      return fallback;
    return last[-1];
  }
  // False when the 16 entries are taken.
  bool Push(T value) {
    if (last == end) return false;
    *last++ = value;
    return true;
  }
  // Must not be called on an empty stack.
  void Pop() { --last; }
};

class MemoryContext {
 public:
  // Empties the four stacks and sets the defaults: category 1, alignment =
  // defaultAlignment, allocator = allocator, flags 0.
  void Init(Allocator* allocator, uint32_t defaultAlignment);

  Allocator* CurrentAllocator() const { return allocator.Top(); }
  void PopAllocator() { allocator.Pop(); }

  void* Allocate(uint64_t size) { return CurrentAllocator()->Allocate(size, category.Top(), flags.Top()); }
  void* AllocateAligned(uint64_t size, uint64_t align) {
    return CurrentAllocator()->AllocateAligned(size, category.Top(), align, flags.Top());
  }
  void Free(void* pointer) { CurrentAllocator()->Free(pointer, flags.Top()); }
  void FreeAligned(void* pointer) { CurrentAllocator()->FreeAligned(pointer, flags.Top()); }
  // The top allocator's TeardownAction when its TeardownQuery answers true.
  void RunTeardownHooks();

  ContextStack<uint32_t> category;
  ContextStack<uint64_t> alignment;  // never read: the entry points use 16
  ContextStack<Allocator*> allocator;
  ContextStack<uint32_t> flags;
};

// Null before the process hooks run and after teardown. Constant-initialised:
// the toolkit's static objects allocate before any initialiser of ours runs.
// Hidden (like TheHeapProxy): only the executable's own code reads them, so
// the inlined paths address them directly instead of through the GOT.
extern constinit std::atomic<MemoryContext*> GlobalMemoryContext __attribute__((visibility("hidden")));
// The default allocator while a context exists, else null.
extern constinit std::atomic<CRTHeapAllocatorProxy*> DefaultHeapAllocator;

// Static storage of the one default allocator; never destroyed, so a thread
// still holding it after teardown calls a live object.
union HeapProxyStorage {
  CRTHeapAllocatorProxy proxy;
  constexpr HeapProxyStorage() : proxy() {}
  ~HeapProxyStorage() {}
};
extern constinit HeapProxyStorage TheHeapProxy __attribute__((visibility("hidden")));

// Creates the default allocator and the context and publishes both. Both live
// in static storage that is never released: a thread that read the context
// just before a teardown still finds it intact.
MemoryContext* CreateMemoryContext();
// Runs the teardown hooks, pops and deletes a non-default allocator on top,
// then clears the context: later requests take the C heap.
void DestroyMemoryContext();

MemoryContext* GetMemoryContext();
void SetMemoryContext(MemoryContext* context);
void ClearMemoryContext();

// Whether this executable links the process hooks (the operators and
// InstallProcessHooks); false in sanitizer builds.
bool ProcessHooksLinked();

// The "pMem" report of a request nothing could serve; ends the process.
[[noreturn]] void ReportAllocationFailure(uint64_t size, uint64_t alignment);

// The C heap's block without a context (posix_memalign), null on failure.
// Out of line: the common path keeps no stack slot for it.
void* SystemAllocate(uint64_t size, uint64_t alignment) noexcept;

// Whether the context's top allocator is the default one: the common case,
// which the inlined paths serve from the C heap without a virtual call.
inline bool HeapProxyOnTop(const MemoryContext& context) { return context.CurrentAllocator() == &TheHeapProxy.proxy; }

// Every case of the allocation path but the common one (a context with the
// default allocator on top and an alignment of at most 16): no context,
// another allocator on top, a larger alignment, and the failure reports.
void* ContextAllocateSlow(uint64_t size, uint64_t alignment, bool fatal);
// The release path's cases but the common one: null, no context, another
// allocator on top.
void ContextFreeSlow(void* pointer) noexcept;

// The allocation path of every entry point, inlined into the operators:
// alignment at least 16, size 0 taken as 1. With the default allocator on
// top it is malloc (glibc aligns every block to 16), with no virtual call.
// Null only when `fatal` is false.
inline void* ContextAllocate(uint64_t size, uint64_t alignment, bool fatal) {
  MemoryContext* context = GlobalMemoryContext.load(std::memory_order_acquire);
  if (context && alignment <= alignof(std::max_align_t) && HeapProxyOnTop(*context)) [[likely]] {
    void* block = std::malloc(size + (size == 0));
    if (block || !fatal) [[likely]]
      return block;
  }
  return ContextAllocateSlow(size, alignment, fatal);
}

// The release path: null is ignored; the top allocator's FreeAligned, or the
// C heap without a context. With the default allocator on top it is free
// itself, which ignores null as well.
inline void ContextFree(void* pointer) noexcept {
  MemoryContext* context = GlobalMemoryContext.load(std::memory_order_acquire);
  if (context && HeapProxyOnTop(*context)) [[likely]] {
    std::free(pointer);
    return;
  }
  ContextFreeSlow(pointer);
}

// Out-of-line forms of the two paths.
void* AllocAligned(uint64_t size, uint64_t alignment);
void* TryAllocAligned(uint64_t size, uint64_t alignment) noexcept;
void FreeAligned(void* pointer) noexcept;

// The array allocation of the program's own containers: alignment 16, or the
// given one. Both take the allocation path of `new`; the name, flags, debug
// flags, source file and line (and the alignment offset) are not used.
// Released with FreeAligned.
void* operator new[](size_t size, const char* name, int flags, unsigned debugFlags, const char* file, int line);
void* operator new[](size_t size, size_t alignment, size_t alignmentOffset, const char* name, int flags,
                     unsigned debugFlags, const char* file, int line);
// What a new-expression calls when a constructor throws.
void operator delete[](void* pointer, const char* name, int flags, unsigned debugFlags, const char* file,
                       int line) noexcept;
void operator delete[](void* pointer, size_t alignment, size_t alignmentOffset, const char* name, int flags,
                       unsigned debugFlags, const char* file, int line) noexcept;

// Whether the default allocator is on top (or there is no context), so a
// block may be resized with realloc.
bool HeapBlocksResizable() noexcept;

// A standard-library allocator over AllocAligned with a fixed alignment.
template <typename T, size_t Alignment = alignof(T)>
struct ContextAllocator {
  using value_type = T;
  template <typename U>
  struct rebind {
    using other = ContextAllocator<U, Alignment>;
  };
  ContextAllocator() = default;
  template <typename U>
  ContextAllocator(const ContextAllocator<U, Alignment>&) noexcept {}
  T* allocate(size_t n) { return static_cast<T*>(AllocAligned(n * sizeof(T), Alignment)); }
  void deallocate(T* p, size_t) noexcept { FreeAligned(p); }
  template <typename U>
  bool operator==(const ContextAllocator<U, Alignment>&) const noexcept {
    return true;
  }
};
