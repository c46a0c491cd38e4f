#pragma once
// URL helpers: the name=value pairs of a query, and opening a web address in
// the browser.
//
// Thread rule: thread-safe (no shared state).
#include <vector>

#include "foundation/string.h"

struct UrlQueryPair {
  String name;
  String value;
  bool operator==(const UrlQueryPair&) const = default;
};

// Appends the query pairs of url to out, in order; out is not emptied first.
// Nothing is decoded: percent escapes, "+" and a "#" fragment stay as they
// are. The parse stops at a pair without "=", with an empty name or an empty
// value; the pairs before it are kept. An "&" before a pair's "=" belongs to
// its name ("a&b=2" is the one pair (a&b, 2)).
void ParseUrlQuery(const String& url, std::vector<UrlQueryPair>& out);

// Opens url in the user's browser when it begins with "http://" or
// "https://" (case-sensitive) and answers whether that worked; any other
// text is not opened and the answer is false.
bool OpenUrlInBrowser(const String& url);
