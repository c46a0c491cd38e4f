#include "foundation/base64.h"

#include <cstdlib>
#include <cstring>

void InitBase64Codec(Base64Codec& codec) {
  static const char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::memcpy(codec.standard, kStandard, 64);
  std::memcpy(codec.variant, kStandard, 62);
  codec.variant[62] = '*';
  codec.variant[63] = '-';
  for (int32_t& value : codec.reverse) value = -1;
  for (int32_t i = 0; i < 64; ++i) {
    codec.reverse[static_cast<unsigned char>(codec.standard[i])] = i;
    codec.reverse[static_cast<unsigned char>(codec.variant[i])] = i;
  }
}

const Base64Codec& GetBase64Codec() {
  // Client-file tasks make the first use concurrently: the static is built
  // exactly once. It needs no heap and nothing frees it, so exit routines and
  // late threads still find it intact.
  static const Base64Codec codec = [] {
    Base64Codec c;
    InitBase64Codec(c);
    return c;
  }();
  return codec;
}

void Base64Encode(String& out, const void* data, size_t length, const char* alphabet) {
  const auto* in = static_cast<const unsigned char*>(data);
  out.reserve(out.size() + (length + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= length; i += 3) {
    const unsigned a = in[i], b = in[i + 1], c = in[i + 2];
    out.push_back(alphabet[a >> 2]);
    out.push_back(alphabet[((a & 3) << 4) | (b >> 4)]);
    out.push_back(alphabet[((b & 15) << 2) | (c >> 6)]);
    out.push_back(alphabet[c & 63]);
  }
  if (length - i == 2) {
    const unsigned a = in[i], b = in[i + 1];
    out.push_back(alphabet[a >> 2]);
    out.push_back(alphabet[((a & 3) << 4) | (b >> 4)]);
    out.push_back(alphabet[(b & 15) << 2]);
    out.push_back('=');
  } else if (length - i == 1) {
    const unsigned a = in[i];
    out.push_back(alphabet[a >> 2]);
    out.push_back(alphabet[(a & 3) << 4]);
    out.append("==");
  }
}

bool Base64Decode(std::string_view text, ByteBuffer& out) {
  const Base64Codec& codec = GetBase64Codec();
  const size_t length = text.size();
  // A fresh, all-zero block of floor(3L/4) bytes: bytes that are never
  // decoded stay 0.
  out.Clear();
  out.Resize(static_cast<uint64_t>(length) / 4 * 3 + (length % 4) * 3 / 4, kResizeReplace | kResizeKeep);
  uint8_t* bytes = out.Data();

  auto digit = [&](size_t position) -> uint32_t {
    if (position >= length) return 0xFFFFFFFFu;
    const auto c = static_cast<unsigned char>(text[position]);
    if (c >= 0x80) return 0xFFFFFFFFu;
    return static_cast<uint32_t>(codec.reverse[c]);
  };

  for (size_t g = 0; 4 * g < length; ++g) {
    const size_t p = 4 * g;
    const uint32_t d0 = digit(p);
    if (d0 == 0xFFFFFFFFu) return false;
    if (p + 1 == length) return true;
    const uint32_t d1 = digit(p + 1), d2 = digit(p + 2), d3 = digit(p + 3);
    // A non-digit second character takes part as all ones (the byte 0xFF).
    bytes[3 * g] = static_cast<uint8_t>((d0 << 2) | (d1 >> 4));
    if (d2 == 0xFFFFFFFFu) return true;
    bytes[3 * g + 1] = static_cast<uint8_t>((d1 << 4) | (d2 >> 2));
    if (d3 == 0xFFFFFFFFu) return true;
    bytes[3 * g + 2] = static_cast<uint8_t>((d2 << 6) | d3);
  }
  return true;
}
