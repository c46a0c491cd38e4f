#include "launcher/lzma_unpack.h"

#include <cstring>
#include <new>

extern "C" {
#include <lzma/LzmaDec.h>
}

namespace {

constexpr size_t kHeaderSize = LZMA_PROPS_SIZE + 8;

// The decoder's allocator pair. Only the probability table goes through it
// (a few MiB at most); the dictionary is the output buffer itself.
void* LzmaAlloc(void*, size_t size) { return ::operator new[](size, std::nothrow); }
void LzmaFree(void*, void* address) {
  if (address != nullptr) ::operator delete[](address);
}
ISzAlloc LzmaAllocCallbacks = {LzmaAlloc, LzmaFree};

}  // namespace

bool UnpackLzmaAlone(const uint8_t* body, size_t bodySize, UnpackedPayload& out, int* errorValue) {
  *errorValue = 0;
  out.data.reset();
  out.size = out.used = 0;
  if (body == nullptr || bodySize < kHeaderSize) return false;

  uint64_t declared = 0;
  for (int i = 7; i >= 0; --i) declared = (declared << 8) | body[LZMA_PROPS_SIZE + i];
  // All bits set marks a stream closed by an end marker; we need the size.
  if (declared == ~uint64_t{0} || declared > kMaxUnpackedSize) return false;

  CLzmaDec dec;
  LzmaDec_Construct(&dec);
  SRes res = LzmaDec_AllocateProbs(&dec, body, LZMA_PROPS_SIZE, &LzmaAllocCallbacks);
  if (res != SZ_OK) {
    *errorValue = res;
    return false;
  }

  // calloc: the block is zero-filled as the contract says, and for large
  // sizes the zero pages cost nothing until the decoder writes them.
  uint8_t* buffer = static_cast<uint8_t*>(std::calloc(declared == 0 ? 1 : declared, 1));
  if (buffer == nullptr) {
    LzmaDec_FreeProbs(&dec, &LzmaAllocCallbacks);
    *errorValue = SZ_ERROR_MEM;
    return false;
  }
  out.data.reset(buffer);
  out.size = declared;

  dec.dic = buffer;
  dec.dicBufSize = static_cast<SizeT>(declared);
  LzmaDec_Init(&dec);

  const uint8_t* src = body + kHeaderSize;
  size_t srcLeft = bodySize - kHeaderSize;
  while (dec.dicPos < dec.dicBufSize) {
    SizeT inLen = srcLeft;
    SizeT before = dec.dicPos;
    ELzmaStatus status;
    res = LzmaDec_DecodeToDic(&dec, dec.dicBufSize, src, &inLen, LZMA_FINISH_ANY, &status);
    src += inLen;
    srcLeft -= inLen;
    if (res != SZ_OK || dec.dicPos == before) break;
  }
  out.used = dec.dicPos;
  // The dictionary is ours; keep the decoder from freeing it.
  dec.dic = nullptr;
  LzmaDec_FreeProbs(&dec, &LzmaAllocCallbacks);
  if (res != SZ_OK) {
    *errorValue = res;
    out.data.reset();
    out.size = out.used = 0;
    return false;
  }
  return true;
}
