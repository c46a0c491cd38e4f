// The memory context and the replaced operators: every form reaches the
// allocator on top, failures give their exact reports and end by SIGILL, the
// nothrow forms answer null, and teardown leaves the C heap serving.
#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <wx/string.h>

#include "foundation/assert.h"
#include "foundation/byte_buffer.h"
#include "foundation/logger.h"
#include "foundation/memory_context.h"

namespace {

// The fatal reports name the failing assertion by this source path, so the expected texts below
// are built from it.
const std::string ContextSource = LAUNCHER_SOURCE_DIR "/foundation/memory_context.cpp";
// 2^62 bytes, a request no allocator can serve, used to force the failure path.
constexpr uint64_t HugeSize = uint64_t{1} << 62;

// Records what reaches it; serves from the C heap.
class CountingAllocator final : public Allocator {
 public:
  // Plain Allocate leaves lastAlignment untouched, so an alignment is only recorded when a request
  // arrives through AllocateAligned.
  void* Allocate(uint64_t size, uint32_t, uint32_t) override {
    ++allocations;
    return std::malloc(size);
  }
  // posix_memalign reports failure by its return value rather than by a pointer, so a nonzero
  // result is turned into null here.
  void* AllocateAligned(uint64_t size, uint32_t, uint64_t alignment, uint32_t) override {
    ++allocations;
    lastAlignment = alignment;
    void* block = nullptr;
    return posix_memalign(&block, alignment, size) == 0 ? block : nullptr;
  }
  void Free(void* pointer, uint32_t) override {
    ++releases;
    std::free(pointer);
  }
  void FreeAligned(void* pointer, uint32_t) override {
    ++releases;
    std::free(pointer);
  }
  // The counters are atomic so allocations from any thread are counted while this allocator is on
  // top, and each check compares them against a snapshot taken just before its call.
  std::atomic<int> allocations{0};
  std::atomic<int> releases{0};
  uint64_t lastAlignment = 0;
};

// Every request through this allocator fails, which drives the operators into their failure report
// when it is on top.
class NullAllocator final : public Allocator {
 public:
  void* Allocate(uint64_t, uint32_t, uint32_t) override { return nullptr; }
  void* AllocateAligned(uint64_t, uint32_t, uint64_t, uint32_t) override { return nullptr; }
  void Free(void*, uint32_t) override {}
  void FreeAligned(void*, uint32_t) override {}
};

// Death-test children: no core files, and one thread at a time across fork.
class MemoryContextDeathTest : public testing::Test {
 protected:
  void SetUp() override {
    // The threadsafe style re-executes the binary for each death test, so the child starts with a
    // single thread rather than forking a multi-threaded process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Without the hooks the replaced operators are absent, and none of these expectations could
    // hold.
    if (!ProcessHooksLinked()) GTEST_SKIP() << "no process hooks in this build";
  }
  // Called first inside each child, so the SIGILL that ends it writes no core file. Both the soft
  // and the hard limit are zero.
  static void NoCoreFiles() {
    rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
  }
};

// Every death test uses this helper to push a request through the global operator new.
void* Allocate(uint64_t size) {
  // Through a volatile size, so the compiler cannot reason about the request.
  volatile uint64_t requested = size;
  return ::operator new(requested);
}

// Four failing children. The default allocator reports bare "Failed to allocate N bytes". Without
// a context, or with the NullAllocator asked for alignment 64, the report adds "with alignment".
// Under ApplicationAssertHandler with no crash-report hook, the child still ends by SIGILL but
// writes nothing to stderr.
TEST_F(MemoryContextDeathTest, FailuresEndBySigillWithTheirExactReports) {
  // The size appears in decimal in the report, so the expected text is built from the same
  // constant.
  const std::string huge = std::to_string(HugeSize);
  // The default allocator reports itself.
  EXPECT_EXIT((NoCoreFiles(), Allocate(HugeSize)), testing::KilledBySignal(SIGILL),
              testing::Eq("** FATAL ERROR **Failed to allocate " + huge + " bytes\n" + ContextSource +
                          "(37): mem != nullptr\n"));
  // Without a context.
  EXPECT_EXIT((NoCoreFiles(), ClearMemoryContext(), Allocate(HugeSize)), testing::KilledBySignal(SIGILL),
              testing::Eq("** FATAL ERROR **Failed to allocate " + huge + " bytes with alignment 16\n" + ContextSource +
                          "(105): pMem\n"));
  // An allocator that answers null, asked for a larger alignment.
  EXPECT_EXIT(
      {
        NoCoreFiles();
        static NullAllocator nothing;
        GetMemoryContext()->allocator.Push(&nothing);
        volatile size_t size = 24;
        (void)::operator new (size, std::align_val_t{64});
      },
      testing::KilledBySignal(SIGILL),
      testing::Eq("** FATAL ERROR **Failed to allocate 24 bytes with alignment 64\n" + ContextSource +
                  "(105): pMem\n"));
  // The application's handler without a crash-report hook says nothing.
  EXPECT_EXIT(
      {
        NoCoreFiles();
        static ApplicationAssertHandler handler(GetLogger());
        AssertHandler* previous = nullptr;
        PushAssertHandler(&previous, &handler);
        Allocate(HugeSize);
      },
      testing::KilledBySignal(SIGILL), testing::Eq(""));
}

// The child exits with 0 only if all three nothrow forms return null. The empty-output matcher
// shows that no failure report was printed on the way.
TEST_F(MemoryContextDeathTest, NothrowFormsAnswerNullWithoutAReport) {
  EXPECT_EXIT(
      {
        volatile size_t size = HugeSize;
        void* single = ::operator new(size, std::nothrow);
        void* array = ::operator new[](size, std::nothrow);
        void* aligned = ::operator new (size, std::align_val_t{64}, std::nothrow);
        std::_Exit(single == nullptr && array == nullptr && aligned == nullptr ? 0 : 1);
      },
      testing::ExitedWithCode(0), testing::Eq(""));
}

// Each of the twenty forms in a child with a counting allocator on top; exits
// with the number of the first check that failed.
int RunEveryFormThroughACountingAllocator() {
  // The allocator is static so it outlives this function, and it is never popped, so every later
  // allocation in the child goes through it.
  static CountingAllocator counting;
  GetMemoryContext()->allocator.Push(&counting);
  const auto aligned16 = [](void* p) { return reinterpret_cast<uintptr_t>(p) % 16 == 0; };
  const std::align_val_t a64{64};
  std::vector<void*> blocks;
  // Checks are numbered as follows: 1 to 8 for the new forms, 9 to 20 for the delete forms, 21 and
  // 22 for the container entry points, 23 for the toolkit, 24 for the null delete and 25 for
  // ByteBuffer.
  int check = 1;
  const std::function<void*()> news[] = {
      [] { return ::operator new(1); },
      [] { return ::operator new[](3); },
      [] { return ::operator new(5, std::nothrow); },
      [] { return ::operator new[](7, std::nothrow); },
      [=] { return ::operator new(9, a64); },
      [=] { return ::operator new[](11, a64); },
      [=] { return ::operator new(13, a64, std::nothrow); },
      [=] { return ::operator new[](15, a64, std::nothrow); },
  };
  // Each form must cause exactly one allocation. The four unaligned forms must record alignment 16
  // and the four aligned forms 64; for example, operator new(1) must reach AllocateAligned with
  // 16.
  for (size_t i = 0; i < 8; ++i, ++check) {
    const int before = counting.allocations;
    void* block = news[i]();
    const uint64_t wanted = i < 4 ? 16 : 64;
    if (!block || counting.allocations != before + 1 || counting.lastAlignment != wanted || !aligned16(block) ||
        reinterpret_cast<uintptr_t>(block) % wanted != 0)
      return check;
    blocks.push_back(block);
  }
  while (blocks.size() < 12) blocks.push_back(::operator new(8));
  const std::function<void(void*)> deletes[] = {
      [](void* p) { ::operator delete(p); },
      [](void* p) { ::operator delete[](p); },
      [](void* p) { ::operator delete(p, std::nothrow); },
      [](void* p) { ::operator delete[](p, std::nothrow); },
      [](void* p) { ::operator delete (p, size_t{8}); },
      [](void* p) { ::operator delete[](p, size_t{8}); },
      [=](void* p) { ::operator delete(p, a64); },
      [=](void* p) { ::operator delete[](p, a64); },
      [=](void* p) { ::operator delete(p, a64, std::nothrow); },
      [=](void* p) { ::operator delete[](p, a64, std::nothrow); },
      [=](void* p) { ::operator delete (p, size_t{8}, a64); },
      [=](void* p) { ::operator delete[](p, size_t{8}, a64); },
  };
  // Block i goes to delete form i, and each call must reach the allocator's release exactly once.
  for (size_t i = 0; i < 12; ++i, ++check) {
    const int before = counting.releases;
    deletes[i](blocks[i]);
    if (counting.releases != before + 1) return check;
  }
  // The containers' two array entry points: alignment 16, or the given one.
  for (const uint64_t wanted : {uint64_t{16}, uint64_t{64}}) {
    const int before = counting.allocations;
    // The entry point without an alignment argument must use 16, and the one with an alignment
    // must pass its own value through.
    void* block = wanted == 16 ? ::operator new[](40, "test", 0, 0, __FILE__, __LINE__)
                               : ::operator new[](40, wanted, 0, "test", 0, 0, __FILE__, __LINE__);
    if (!block || counting.allocations != before + 1 || counting.lastAlignment != wanted ||
        reinterpret_cast<uintptr_t>(block) % wanted != 0)
      return check;
    const int releases = counting.releases;
    // The block must also come back through the counting allocator, which is check 21 or 22 along
    // with the allocation.
    FreeAligned(block);
    if (counting.releases != releases + 1) return check;
    ++check;
  }
  // The toolkit's own allocations reach us too.
  const int before = counting.allocations;
  // The formatting allocates inside the toolkit library, so a counted allocation shows its calls
  // bind to these operators.
  wxString text = wxString::Format("%s-%d", "counted", 1234567);
  if (counting.allocations == before || text != "counted-1234567") return check;
  ++check;
  // A null release reaches nothing.
  const int releases = counting.releases;
  ::operator delete(nullptr);
  // Deleting null must return before any allocator is asked.
  if (counting.releases != releases) return check;
  ++check;
  // ByteBuffer leaves realloc to the default allocator and keeps its bytes.
  {
    // A thousand one-byte appends force repeated growth. Every byte must survive, and the buffer
    // must have allocated through the counting allocator at least once.
    const int start = counting.allocations;
    ByteBuffer buffer;
    for (int i = 0; i < 1000; ++i) {
      const uint8_t byte = static_cast<uint8_t>(i);
      buffer.Append(&byte, 1);
    }
    for (int i = 0; i < 1000; ++i)
      if (buffer.Data()[i] != static_cast<uint8_t>(i)) return check;
    if (counting.allocations == start) return check;
  }
  // Zero is the exit code that tells the parent every check passed.
  return 0;
}

TEST_F(MemoryContextDeathTest, EveryFormReachesTheAllocatorOnTop) {
  // _Exit ends the child at once with the check number, running no destructors or atexit handlers
  // that could allocate through the pushed allocator.
  EXPECT_EXIT(std::_Exit(RunEveryFormThroughACountingAllocator()), testing::ExitedWithCode(0), "");
}

// The log lives at namespace scope so its flags outlive the allocator being destroyed and can be
// read after teardown.
struct TeardownLog {
  bool queried = false, acted = false, removed = false, destroyed = false;
};
TeardownLog teardownLog;

class TeardownAllocator final : public Allocator {
 public:
  // The test pushes a new-allocated instance and never deletes it, so this flag is set only if
  // teardown destroys it.
  ~TeardownAllocator() override { teardownLog.destroyed = true; }
  void* Allocate(uint64_t size, uint32_t, uint32_t) override { return std::malloc(size); }
  void* AllocateAligned(uint64_t size, uint32_t, uint64_t alignment, uint32_t) override {
    void* block = nullptr;
    return posix_memalign(&block, alignment, size) == 0 ? block : nullptr;
  }
  void Free(void* pointer, uint32_t) override { std::free(pointer); }
  void FreeAligned(void* pointer, uint32_t) override { std::free(pointer); }
  void OnRemove() override { teardownLog.removed = true; }
  // The assignment yields true, which records the query and lets teardown go on to TeardownAction.
  bool TeardownQuery() override { return teardownLog.queried = true; }
  void TeardownAction() override { teardownLog.acted = true; }
};

// The block allocated before the push comes from the default allocator and is released only after
// teardown. After teardown, both the context and DefaultHeapAllocator must be null while new and
// delete keep working.
TEST_F(MemoryContextDeathTest, TeardownRunsTheHooksAndLeavesTheHeapServing) {
  EXPECT_EXIT(
      {
        void* early = ::operator new(40);  // through the default allocator
        GetMemoryContext()->allocator.Push(new TeardownAllocator);
        DestroyMemoryContext();
        const bool hooks = teardownLog.queried && teardownLog.acted && teardownLog.removed && teardownLog.destroyed;
        ::operator delete(early);  // now the C heap's free
        int* late = new int(7);
        const bool served = GetMemoryContext() == nullptr && DefaultHeapAllocator.load() == nullptr && *late == 7;
        delete late;
        std::_Exit(hooks && served ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// This test runs in-process without forking, so it must finish with the original context restored
// for the tests that follow.
TEST(MemoryContext, BlocksCrossTheMomentsWithoutAContext) {
  MemoryContext* context = GetMemoryContext();
  // Both paths use the same heap, so other threads may allocate meanwhile.
  ClearMemoryContext();
  // This block is allocated with no context and later freed with one, and the block after it goes
  // the other way. Both mixes must work on the same heap.
  void* before = ::operator new(48);
  ::operator delete(nullptr);
  SetMemoryContext(context);
  void* during = ::operator new(48);
  ::operator delete(before);
  ClearMemoryContext();
  ::operator delete(during);
  SetMemoryContext(context);
  ::operator delete(nullptr);
  EXPECT_EQ(GetMemoryContext(), context);
}

TEST(MemoryContext, StacksShowTheirDefaultWhileEmpty) {
  // A fresh context initialised with a proxy and alignment 16 must report defaults from its empty
  // stacks: category 1, alignment 16, the proxy as allocator and flags 0.
  MemoryContext context;
  CRTHeapAllocatorProxy proxy;
  context.Init(&proxy, 16);
  EXPECT_EQ(context.category.Top(), 1u);
  EXPECT_EQ(context.alignment.Top(), 16u);
  EXPECT_EQ(context.CurrentAllocator(), &proxy);
  EXPECT_EQ(context.flags.Top(), 0u);
  NullAllocator other;
  // The allocator stack holds sixteen entries, so the seventeenth push is refused.
  for (int i = 0; i < 16; ++i) EXPECT_TRUE(context.allocator.Push(&other));
  EXPECT_FALSE(context.allocator.Push(&other));
  EXPECT_EQ(context.CurrentAllocator(), &other);
  // Popping all sixteen entries uncovers the allocator passed to Init again.
  for (int i = 0; i < 16; ++i) context.PopAllocator();
  EXPECT_EQ(context.CurrentAllocator(), &proxy);
  // An alignment of 128, larger than the context default, must still be honoured.
  void* block = context.AllocateAligned(100, 128);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 128, 0u);
  context.FreeAligned(block);
}

TEST(MemoryContext, ProxyCapturesAtMostItsDepthAndZeroesTheRest) {
  CRTHeapAllocatorProxy proxy;
  uint64_t frames[24];
  // All-ones fill, so any slot the proxy zeroes shows up.
  std::fill(std::begin(frames), std::end(frames), ~uint64_t{0});
  proxy.CaptureCallstack(frames, 0);
  EXPECT_NE(frames[0], 0u);
  // With capture switched off, all 24 slots are expected to be zero, and a null buffer must then
  // be accepted.
  proxy.captureCallstacks = false;
  proxy.CaptureCallstack(frames, 0);
  for (uint64_t frame : frames) EXPECT_EQ(frame, 0u);
  proxy.CaptureCallstack(nullptr, 0);
}

}  // namespace
