#include "platform/huge_pages.h"

#include <sys/mman.h>

namespace {
// The x86-64 and arm64 (4 KiB base page) transparent huge page size.
constexpr uintptr_t kHugePageBytes = 2u << 20;
}  // namespace

void AdviseHugePages(void* block, uint64_t bytes) {
  if (block == nullptr || bytes < kHugePageAdviceMinBytes) return;
  const uintptr_t begin = reinterpret_cast<uintptr_t>(block);
  const uintptr_t end = begin + static_cast<uintptr_t>(bytes);
  // Only whole huge pages inside the block: madvise works on whole pages, and
  // the pages at the ends may belong to other blocks.
  const uintptr_t first = (begin + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
  const uintptr_t last = end & ~(kHugePageBytes - 1);
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}
