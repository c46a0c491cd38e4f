#include "launcher/lzma_unpack.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

extern "C" {
#include <lzma/LzmaDec.h>
}

namespace {

// The decoder's allocator pair; only the probability table goes through it.
// Sizes come from the network: a refused allocation is an error to report.
void* LzmaAlloc(void*, size_t size) { return ::operator new[](size, std::nothrow); }
void LzmaFree(void*, void* address) {
  if (address != nullptr) ::operator delete[](address);
}
ISzAlloc LzmaAllocCallbacks = {LzmaAlloc, LzmaFree};

uint64_t NumProbs(const CLzmaProps& p) { return 1846 + (uint64_t{0x300} << (p.lc + p.lp)); }

}  // namespace

struct LzmaAloneDecoder::State {
  CLzmaProps props{};
  CLzmaDec dec{};
  bool probsAllocated = false;
  uint8_t* dictionary = nullptr;  // malloc'd; ours, not the SDK's
  size_t dictionarySize = 0;

  ~State() {
    if (probsAllocated) LzmaDec_FreeProbs(&dec, &LzmaAllocCallbacks);
    std::free(dictionary);
  }
};

LzmaAloneDecoder::LzmaAloneDecoder() : state(std::make_unique<State>()) { LzmaDec_Construct(&state->dec); }

LzmaAloneDecoder::~LzmaAloneDecoder() = default;

void LzmaAloneDecoder::Fail(int value) {
  stage = Stage::Failed;
  errorValue = value;
  state.reset();  // the memory goes at once; the verdict stays
}

size_t LzmaAloneDecoder::TakeHeader(const uint8_t* data, size_t size) {
  if (stage != Stage::Header) return 0;
  const size_t take = std::min(size, kLzmaAloneHeaderSize - headerFill);
  std::memcpy(header + headerFill, data, take);
  headerFill += take;
  if (headerFill < kLzmaAloneHeaderSize) return take;

  // The properties are looked at before the size.
  const SRes res = LzmaProps_Decode(&state->props, header, LZMA_PROPS_SIZE);
  if (res != SZ_OK) {
    Fail(res);
    return take;
  }
  for (int i = 7; i >= 0; --i) declared = (declared << 8) | header[LZMA_PROPS_SIZE + i];
  // All bits set marks a stream closed by an end marker; we need the size.
  if (declared == ~uint64_t{0} || declared > kMaxUnpackedSize) {
    Fail(0);
    return take;
  }
  // A dictionary larger than the file would never be filled.
  state->dictionarySize =
      static_cast<size_t>(std::min<uint64_t>(state->props.dicSize, std::max<uint64_t>(declared, 1)));
  stage = Stage::Ready;
  return take;
}

uint64_t LzmaAloneDecoder::MemoryNeeded() const {
  if (stage != Stage::Ready) return 0;
  return state->dictionarySize + NumProbs(state->props) * sizeof(CLzmaProb);
}

void LzmaAloneDecoder::Start() {
  if (stage != Stage::Ready) return;
  const SRes res = LzmaDec_AllocateProbs(&state->dec, header, LZMA_PROPS_SIZE, &LzmaAllocCallbacks);
  if (res != SZ_OK) {
    Fail(res);
    return;
  }
  state->probsAllocated = true;
  if (declared == 0) {
    stage = Stage::Finished;
    return;
  }
  state->dictionary = static_cast<uint8_t*>(std::malloc(state->dictionarySize));
  if (state->dictionary == nullptr) {
    Fail(SZ_ERROR_MEM);
    return;
  }
  state->dec.dic = state->dictionary;
  state->dec.dicBufSize = state->dictionarySize;
  LzmaDec_Init(&state->dec);
  stage = Stage::Decoding;
}

void LzmaAloneDecoder::Feed(const uint8_t* data, size_t size, const Output& out, const std::atomic<bool>* stop) {
  if (stage == Stage::Header) {
    const size_t took = TakeHeader(data, size);
    data += took;
    size -= took;
    if (stage == Stage::Ready) Start();
  }
  if (stage != Stage::Decoding) return;
  CLzmaDec& dec = state->dec;
  // Also once the input is used up: a match decoded last may still have
  // bytes beyond the call's limit to hand on.
  for (;;) {
    if (stop != nullptr && stop->load(std::memory_order_relaxed)) return;
    // The dictionary is a ring: what lies before dicPos was handed on.
    if (dec.dicPos == dec.dicBufSize) dec.dicPos = 0;
    const SizeT before = dec.dicPos;
    const uint64_t step = std::min<uint64_t>(declared - produced, kUnpackStep);
    const SizeT limit = static_cast<SizeT>(std::min<uint64_t>(dec.dicBufSize, before + step));
    SizeT inLen = size;
    ELzmaStatus status;
    const SRes res = LzmaDec_DecodeToDic(&dec, limit, data, &inLen, LZMA_FINISH_ANY, &status);
    data += inLen;
    size -= inLen;
    const SizeT made = dec.dicPos - before;
    if (made != 0) {
      produced += made;
      out(state->dictionary + before, made);
    }
    if (res != SZ_OK) {
      Fail(res);
      return;
    }
    if (produced == declared || status == LZMA_STATUS_FINISHED_WITH_MARK) {
      stage = Stage::Finished;
      state.reset();
      return;
    }
    if (made == 0 && inLen == 0) return;  // nothing more from this input
  }
}

void LzmaAloneDecoder::EndOfInput() {
  if (stage == Stage::Header) Fail(0);
}
