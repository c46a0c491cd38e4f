#pragma once
// Base64 with two alphabets and one decoding table that accepts both.
//
// Thread rule: thread-safe. The shared codec is built once (the first use may
// come from several threads at once) and read-only afterwards.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "foundation/byte_buffer.h"
#include "foundation/string.h"

struct Base64Codec {
  char standard[64];     // RFC 4648 alphabet: A-Z a-z 0-9 + /
  char variant[64];      // the same with '*' for 62 and '-' for 63
  int32_t reverse[128];  // digit value of each 7-bit code, -1 for non-digits ('=' included)
};

// The shared codec, built on first use; freed at process exit.
const Base64Codec& GetBase64Codec();

// Fills both alphabets and the reverse table, and registers the exit-time
// routine that frees the shared codec.
void InitBase64Codec(Base64Codec& codec);

// Appends the encoding of `length` bytes to out (with '=' padding), using the
// given 64-character alphabet.
void Base64Encode(String& out, const void* data, size_t length, const char* alphabet);

// Decodes `text` into out. Out is resized to floor(3 * L / 4) bytes, all 0,
// and keeps that size whatever is decoded. Decoding stops (successfully) at
// the first '=' or other non-digit in a group's second to fourth place after
// writing the bytes that precede it; a non-digit (or a byte of 0x80 or above)
// in a group's first place fails: false, with the bytes written so far kept.
bool Base64Decode(std::string_view text, ByteBuffer& out);
