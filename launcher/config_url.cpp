/*
 * Turns a configuration address into its download URL: MapConfigUriScheme rewrites the custom
 * schemes, ExpandUrlReferences replaces each $(key:default) through the preference lookup with
 * percent-encoded text, and AppendBinaryType adds the query parameter. BuildConfigUrl runs these
 * in that order and passes back the first error value.
 */
#include "launcher/config_url.h"

#include <cstdio>
#include <cstring>

String FindConfigUriArgument(const std::vector<String>& arguments) {
  // Arguments are read as option/value pairs from position 1, so a "--configURI" at an even
  // position is never matched.
  for (size_t i = 1; i + 1 < arguments.size(); i += 2) {
    if (arguments[i] == "--configURI") return arguments[i + 1];
  }
  return String();
}

namespace {

bool StartsWith(const String& s, const char* prefix) {
  size_t n = std::strlen(prefix);
  return s.size() >= n && s.compare(0, n, prefix) == 0;
}

bool IsIllegalUrlByte(unsigned char c) {
  if (c <= 0x20 || c >= 0x7F) return true;
  return std::strchr("\"<>\\^`{|}", c) != nullptr;
}

}  // namespace

bool MapConfigUriScheme(String* url) {
  if (StartsWith(*url, "vt-launch://")) {
    // 12 and 13 are the lengths of the two custom prefixes.
    url->replace(0, 12, "http://");
  } else if (StartsWith(*url, "vt-launchs://")) {
    url->replace(0, 13, "https://");
  } else if (!StartsWith(*url, "http://") && !StartsWith(*url, "https://")) {
    return false;
  }
  return true;
}

String PercentEncodeIllegalUrlBytes(const String& text) {
  static const char kHex[] = "0123456789ABCDEF";
  String out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (IsIllegalUrlByte(c)) {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

int32_t ExpandUrlReferences(String* url, const PreferenceLookup& lookup) {
  for (int replacements = 0;; ++replacements) {
    size_t open = url->find("$(");
    if (open == String::npos) return 0;
    size_t keyStart = open + 2;
    if (keyStart >= url->size()) return 2;
    size_t colon = url->find(':', keyStart);
    if (colon == String::npos) return 2;
    if (colon + 1 >= url->size()) return 3;
    size_t close = url->find(')', colon + 1);
    if (close == String::npos) return 3;
    // A value may hold a reference again (expanded on the next round); the
    // bounds stop a preference that refers to itself.
    if (replacements >= kMaxUrlReferenceExpansions) return 4;
    String key = url->substr(keyStart, colon - keyStart);
    String value;
    if (!lookup || !lookup(key, &value)) value = url->substr(colon + 1, close - colon - 1);
    String encoded = PercentEncodeIllegalUrlBytes(value);
    // The length is checked before replacing, using the length the URL would have afterwards.
    if (url->size() - (close + 1 - open) + encoded.size() > kMaxConfigUrlLength) return 4;
    url->replace(open, close + 1 - open, encoded);
  }
}

void AppendBinaryType(String* url, int32_t binaryType) {
  char buf[32];
  // The buffer holds the longest form, "&binaryType=" plus the eleven characters of a negative
  // int.
  std::snprintf(buf, sizeof buf, url->find('?') != String::npos ? "&binaryType=%d" : "?binaryType=%d", binaryType);
  url->append(buf);
}

int32_t BuildConfigUrl(const String& address, int32_t binaryType, const PreferenceLookup& lookup, String* url) {
  String u;
  u.reserve(1024);
  u = address;
  if (!MapConfigUriScheme(&u)) return 1;
  int32_t err = ExpandUrlReferences(&u, lookup);
  if (err != 0) return err;
  AppendBinaryType(&u, binaryType);
  *url = std::move(u);
  return 0;
}
