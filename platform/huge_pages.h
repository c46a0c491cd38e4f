#pragma once
// Huge-page advice for large blocks of fresh memory.
//
// Committing a block page by page costs one fault per 4 KiB page, and on
// virtual machines each fault is expensive: filling fresh memory then runs at
// a fraction of memory speed. Backing the block with 2 MiB pages cuts the
// faults by a factor of 512.
//
// Thread rule: thread-safe (works on the caller's block only).
#include <cstdint>

// Blocks smaller than this are left alone: the aligned part would be small
// or empty, and small blocks are mostly reused heap memory anyway.
inline constexpr uint64_t kHugePageAdviceMinBytes = 4ull << 20;

// Advises the system to back the whole huge pages that lie inside
// [block, block + bytes) with huge pages when they are first touched. Advice
// only: contents, size and ownership are unchanged, and a system that cannot
// follow it changes nothing. Does nothing for blocks smaller than
// kHugePageAdviceMinBytes.
void AdviseHugePages(void* block, uint64_t bytes);
