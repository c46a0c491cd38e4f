#pragma once
// Unpacking of client files sent as LZMA-alone streams: a 13-byte header
// (5 property bytes, the uncompressed size as u64 little-endian), then the
// LZMA data. LzmaAloneDecoder unpacks such a stream as it arrives, piece by
// piece, in memory of its dictionary (never more than the declared size)
// and the decoder's probability table; each unpacked piece is handed on at
// once, so no buffer of the file's size is ever made.
//
// The verdicts are those of unpacking the whole body at once, in this order:
// the decoder's result 4 for unsupported properties; the value 0 for a
// header that cannot be used otherwise (shorter than 13 bytes at the end, a
// size with all bits set, a size of 4 GiB or more); then the decoder's
// result (2 out of memory, 1 bad data). Unpacking stops at the declared
// size (later bytes are ignored) or at the stream's end mark; a stream that
// ends before the declared size leaves Produced() short, which the caller's
// digest check refuses.
//
// Thread rule: one thread at a time per decoder.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

// Sizes of 4 GiB and more are refused: file sizes are held in 32-bit counters.
inline constexpr uint64_t kMaxUnpackedSize = 0xFFFFFFFFull;
inline constexpr size_t kLzmaAloneHeaderSize = 13;
// The most a decoder unpacks between two looks at its stop flag.
inline constexpr size_t kUnpackStep = 1 << 20;

class LzmaAloneDecoder {
 public:
  enum class Stage {
    Header,    // gathering the 13 header bytes
    Ready,     // header accepted; Start() allocates the decoder's memory
    Decoding,  // Feed() unpacks
    Finished,  // the declared size was produced, or the stream's end mark came
    Failed,    // refused; ErrorValue() holds the value
  };
  // Receives unpacked bytes: a view into the dictionary, valid during the call.
  using Output = std::function<void(const uint8_t* data, size_t size)>;

  LzmaAloneDecoder();
  ~LzmaAloneDecoder();
  LzmaAloneDecoder(const LzmaAloneDecoder&) = delete;
  LzmaAloneDecoder& operator=(const LzmaAloneDecoder&) = delete;

  // Takes header bytes while the stage is Header; returns how many it took.
  // With the 13th byte the header is checked: Ready, or Failed.
  size_t TakeHeader(const uint8_t* data, size_t size);
  // In Ready: the bytes Start() will allocate.
  uint64_t MemoryNeeded() const;
  // Ready -> Decoding (or Finished for a size of 0); Failed with the value 2
  // when the memory cannot be had.
  void Start();
  // Unpacks the next stream bytes (header bytes first, while in Header).
  // Does nothing once Finished or Failed. A few bytes of a stream may unpack
  // into gigabytes: `stop`, when given, is looked at after every
  // kUnpackStep unpacked bytes, and once it is set Feed returns at once
  // (the stage stays Decoding; the rest of the input is not taken).
  void Feed(const uint8_t* data, size_t size, const Output& out, const std::atomic<bool>* stop = nullptr);
  // The body has ended: a header still incomplete fails with the value 0.
  void EndOfInput();

  Stage GetStage() const { return stage; }
  int ErrorValue() const { return errorValue; }
  uint64_t DeclaredSize() const { return declared; }
  uint64_t Produced() const { return produced; }

 private:
  struct State;
  void Fail(int value);

  std::unique_ptr<State> state;  // the SDK's decoder; keeps LzmaDec.h out of here
  Stage stage = Stage::Header;
  int errorValue = 0;
  uint8_t header[kLzmaAloneHeaderSize] = {};
  size_t headerFill = 0;
  uint64_t declared = 0;
  uint64_t produced = 0;
};
