#pragma once
// Unpacking of client files sent as LZMA-alone streams: a 13-byte header
// (5 property bytes, the uncompressed size as u64 little-endian), then the
// LZMA data.
//
// Thread rule: thread-safe; each call works on its own buffers only.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

// A payload buffer whose allocation may fail without ending the process:
// sizes come from the network, so a refused allocation is an error to report,
// not a crash.
struct FreeDeleter {
  void operator()(uint8_t* p) const { std::free(p); }
};

struct UnpackedPayload {
  std::unique_ptr<uint8_t, FreeDeleter> data;
  uint64_t size = 0;  // bytes allocated (the declared size)
  uint64_t used = 0;  // bytes produced; fewer than size when the data ended early
};

// Sizes of 4 GiB and more are refused: file sizes are held in 32-bit counters.
inline constexpr uint64_t kMaxUnpackedSize = 0xFFFFFFFFull;

// Unpacks body into out. On failure returns false with *errorValue set to
// the value that goes with the decompression error: the decoder's result code
// (1 bad data, 2 out of memory, 4 unsupported properties), or 0 for a header
// that cannot be used (body shorter than 13 bytes, a size with all bits set,
// a size of 4 GiB or more). The data is decoded straight into out, which
// serves as the decoder's dictionary, so no second buffer of the file's size
// is made. A stream that ends before the declared size leaves out.used short;
// the caller's digest check then refuses it.
bool UnpackLzmaAlone(const uint8_t* body, size_t bodySize, UnpackedPayload& out, int* errorValue);
