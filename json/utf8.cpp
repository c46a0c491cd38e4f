/*
 * Converts between code points and UTF-8. AppendUtf8 writes one code point as one to four bytes,
 * the count chosen by the code point's size. DecodeUtf8 walks the byte string, checks each lead
 * byte and the allowed range of its continuation bytes, and writes one wchar_t per code point.
 */
#include "json/utf8.h"

void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    // For U+0080 to U+07FF the lead byte holds the top five bits and the continuation byte holds
    // the low six; for example, 0xE9 gives 0xC3 0xA9.
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Strict UTF-8 (RFC 3629): no overlong forms, no surrogates, nothing above
// U+10FFFF. Decodes into out; false on the first bad sequence.
bool DecodeUtf8(const std::string& in, std::wstring& out) {
  out.resize(in.size());  // never more characters than bytes
  wchar_t* w = out.data();
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  const auto* end = p + in.size();
  while (p < end) {
    const unsigned c = *p;
    if (c < 0x80) {
      *w++ = static_cast<wchar_t>(c);
      ++p;
      continue;
    }
    unsigned need;
    uint32_t cp;
    unsigned lo = 0x80, hi = 0xBF;  // range of the first continuation byte
    if (c >= 0xC2 && c <= 0xDF) {
      need = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      cp = c & 0x0F;
      if (c == 0xE0)
        lo = 0xA0;  // overlong
      else if (c == 0xED)
        hi = 0x9F;  // surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      cp = c & 0x07;
      if (c == 0xF0)
        lo = 0x90;  // overlong
      else if (c == 0xF4)
        hi = 0x8F;  // above U+10FFFF
    } else {
      return false;
    }
    // The lead byte must be followed by need more bytes, so a sequence cut off by the end of the
    // input fails here.
    if (static_cast<size_t>(end - p) <= need) return false;
    for (unsigned i = 1; i <= need; ++i) {
      const unsigned b = p[i];
      if (i == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return false;
      // Each continuation byte adds six bits; for example, 0xE2 0x82 0xAC builds 0x2, then 0x82,
      // then 0x20AC.
      cp = (cp << 6) | (b & 0x3F);
    }
    *w++ = static_cast<wchar_t>(cp);
    p += need + 1;
  }
  // Cuts the buffer back to the characters actually written.
  out.resize(static_cast<size_t>(w - out.data()));
  return true;
}
