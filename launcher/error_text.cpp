/*
 * Builds the text of an error box from an ErrorRecord: the looked-up key, the code in parentheses,
 * the system's error text, and a security note with the path filled in by ReplacePlaceholders.
 * Utf8ToWx decodes UTF-8 by hand for display.
 */
#include "launcher/error_text.h"

#include <cstdio>

#include "foundation/errno_text.h"

#include "launcher/config_store.h"

String ReplacePlaceholders(std::string_view text, std::initializer_list<std::string_view> values) {
  String out;
  out.reserve(text.size());
  auto next = values.begin();
  for (size_t i = 0; i < text.size(); ++i) {
    // Skipping the 's' after appending means inserted text is never rescanned; once values run
    // out, later "%s" are copied as is.
    if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == 's' && next != values.end()) {
      out.append(*next++);
      ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

String FormatErrorCode(uint32_t code, int32_t value) {
  char buf[48];
  // Example: code 0xC0000001 with value 2 gives " (c0000001,2)"; code 13 with value 0 gives "
  // (13)".
  const bool hex = code >= 0xC0000000u;
  if (value == 0)
    std::snprintf(buf, sizeof buf, hex ? " (%x)" : " (%u)", code);
  else
    std::snprintf(buf, sizeof buf, hex ? " (%x,%d)" : " (%u,%d)", code, value);
  return buf;
}

String ComposeErrorText(const ErrorRecord& record, const ConfigStore* store) {
  // With no configuration, the raw key is the message.
  String message = store ? store->GetMessage(record.key) : record.key;
  message += FormatErrorCode(record.code, record.value);
  if (record.errnoValue != 0) {
    String text;
    message += "\n\n";
    message += FormatErrno(text, record.errnoValue);
  }
  if (!record.path.Empty()) {
    message += "\n\n";
    message += ReplacePlaceholders(Translate(store, "kvr_check_security"), {record.path.View()});
  }
  return message;
}

wxString Utf8ToWx(std::string_view text) {
  // Decode by hand: the toolkit's UTF-8 conversion gives an empty string for
  // the whole text when any byte is invalid. Each maximal invalid sequence
  // becomes one U+FFFD.
  std::u32string cps;
  cps.reserve(text.size());
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char b = s[i];
    if (b < 0x80) {
      cps.push_back(b);
      ++i;
      continue;
    }
    int len = 0;
    uint32_t cp = 0, min = 0;
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
      cp = b & 0x1F;
      min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3;
      cp = b & 0x0F;
      min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4;
      cp = b & 0x07;
      min = 0x10000;
    }
    int k = 1;
    if (len) {
      for (; k < len && i + k < n && (s[i + k] & 0xC0) == 0x80; ++k) cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    // Overlong forms (cp below min), values over U+10FFFF and surrogates fail even when every byte
    // was present.
    if (len && k == len && cp >= min && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF)) {
      cps.push_back(cp);
      i += len;
    } else {
      cps.push_back(0xFFFD);
      // E2 82 then 'A' gives one U+FFFD for the two bytes read, then 'A'; a stray lead byte skips
      // only itself.
      i += len ? k : 1;
    }
  }
  wxString out;
  out.reserve(cps.size());
  for (char32_t cp : cps) out += wxUniChar(static_cast<wxUint32>(cp));
  return out;
}
