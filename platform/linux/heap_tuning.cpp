#include "platform/heap_tuning.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace {

constexpr uintptr_t kHugePage = uintptr_t{2} << 20;

}  // namespace

bool TuneHeapForPictures() {
  if (mallopt(M_MMAP_THRESHOLD, static_cast<int>(kHeapMmapThreshold)) != 1) return false;
  mallopt(M_TRIM_THRESHOLD, static_cast<int>(kHeapTrimThreshold));
  mallopt(M_TOP_PAD, static_cast<int>(kHeapGrowth));
  // A block the heap cannot hold yet makes it grow by the block and the pad;
  // freed, the grown part stays (below the trim threshold) for the pictures.
  // Volatile: a compiler may drop an allocation nobody uses.
  void* volatile probe = std::malloc(size_t{1} << 20);
  if (probe == nullptr) return false;
  const auto from = reinterpret_cast<uintptr_t>(probe);
  std::free(probe);
  const auto end = reinterpret_cast<uintptr_t>(sbrk(0));
  // The probe must lie in the heap just below its end: a heap that could not
  // grow in place (or another allocator's block) is left alone.
  if (end <= from || end - from > kHeapGrowth + (size_t{4} << 20)) return false;
  const uintptr_t first = (from + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t last = end & ~(kHugePage - 1);
  if (last <= first) return false;
  if (madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE) != 0) return false;
  // The heap below the first huge page goes to a block that lives as long as
  // the process and is never written (it costs address space, not memory),
  // so the blocks that follow start in the advised part. The freed probe's
  // place is the next block's.
  if (first - from > 64) {
    static void* volatile spacer = std::malloc(first - from - 32);
    (void)spacer;
  }
  return true;
}
