#include "foundation/url.h"

#include <cstring>

#include "platform/browser.h"

void ParseUrlQuery(const String& url, std::vector<UrlQueryPair>& out)
{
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

bool OpenUrlInBrowser(const String& url)
{
  if (url.compare(0, 7, "http://") != 0 && url.compare(0, 8, "https://") != 0) return false;
  // A text with an embedded NUL would reach the opener cut short.
  if (std::memchr(url.data(), '\0', url.size())) return false;
  return OpenUrlWithSystem(url.c_str());
}
