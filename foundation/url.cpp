#include "foundation/url.h"

#include <atomic>
#include <cstring>

#include "platform/browser.h"

#include "foundation/thread_pool.h"

void ParseUrlQuery(const String& url, std::vector<UrlQueryPair>& out) {
  out.reserve(out.size() + 2);
  size_t question = url.find('?');
  if (question == String::npos) return;
  size_t start = question + 1;
  while (start < url.size()) {
    size_t equals = url.find('=', start);
    if (equals == String::npos || equals == start) return;
    size_t valueStart = equals + 1;
    size_t amp = url.find('&', valueStart);
    size_t valueEnd = amp == String::npos ? url.size() : amp;
    if (valueEnd == valueStart) return;
    out.push_back({url.substr(start, equals - start), url.substr(valueStart, valueEnd - valueStart)});
    if (amp == String::npos) return;
    start = amp + 1;
  }
}

namespace {

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Whether text is made only of the characters a URL may hold (RFC 3986:
// unreserved, reserved and well-formed percent escapes). Blanks, control
// characters, non-ASCII bytes and the characters " < > \ ^ ` { | } are not
// accepted as a URL.
bool IsWellFormedUrlText(const String& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c <= 0x20 || c >= 0x7F) return false;
    if (std::strchr("\"<>\\^`{|}", c)) return false;
    if (c == '%' && !(i + 2 < text.size() && IsHexDigit(text[i + 1]) && IsHexDigit(text[i + 2]))) return false;
  }
  return true;
}

}  // namespace

bool OpenUrlInBrowser(const String& url) {
  if (url.compare(0, 7, "http://") != 0 && url.compare(0, 8, "https://") != 0) return false;
  if (!IsWellFormedUrlText(url)) return false;
  return OpenUrlWithSystem(url.c_str());
}

bool OpenUrlInBackground(const String& url) {
  // A peer may ask for hundreds of pages in a second; each would be a
  // browser window of its own. The hand-over waits for the opener's answer
  // (a bounded wait); an opener that stays with its browser past it does not
  // block later requests.
  static std::atomic<bool> opening{false};
  bool idle = false;
  if (!opening.compare_exchange_strong(idle, true)) return false;
  if (!SubmitToThreadPoolSingleton([url] {
        OpenUrlInBrowser(url);
        opening = false;
      })) {
    opening = false;
    return false;
  }
  return true;
}
