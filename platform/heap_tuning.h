#pragma once
// The process heap tuned for the window pictures: a splash frame is about
// 1.6 MB, and the splash keeps several of them (the static picture, the
// texts over it, the frame shown) besides the decoded artwork and the
// toolkit's own copies. Left alone, the C library maps each such block
// fresh and unmaps it when it is freed, and the kernel then fills it one
// 4 KiB page fault at a time, about 400 per frame; on a virtual machine a
// fault costs about 10 microseconds, which made page faults most of the
// launcher's start.
//
// TuneHeapForPictures, called once at the start of the program, before the
// first window:
//   - blocks up to kHeapMmapThreshold come from the heap, and freed heap is
//     kept up to kHeapTrimThreshold, so a picture freed and made again reuses
//     pages already in place;
//   - the heap grows kHeapGrowth at a time, and the part grown at the call
//     is advised for transparent huge pages, so touching a new picture costs
//     one fault per 2 MiB instead of one per 4 KiB. Where the kernel offers
//     no huge pages the advice changes nothing.
// It changes no result, only where and how memory comes: an allocator that
// is not the C library's (a sanitizer's) ignores the settings, and a heap
// the library could not grow in place is left unadvised.
//
// Thread rule: call it on the main thread while no other thread allocates.
#include <cstddef>

inline constexpr size_t kHeapMmapThreshold = size_t{4} << 20;
inline constexpr size_t kHeapTrimThreshold = size_t{64} << 20;
inline constexpr size_t kHeapGrowth = size_t{32} << 20;

// True when the huge-page advice was given (the heap grew in place); false
// when only the thresholds could be set, or not even they.
bool TuneHeapForPictures();
