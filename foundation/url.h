#pragma once
// URL helpers: the name=value pairs of a query, and opening a web address in
// the browser.
//
// Thread rule: thread-safe. OpenUrlInBackground shares one flag between
// threads (an atomic).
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

// OpenUrlInBrowser on the shared thread pool, so the caller does not wait for
// the opener. One opener at a time: a request made while an earlier one is
// still being handed over (until the opener has answered, or the answer wait
// has run out) is dropped, as is one the pool cannot take (false).
bool OpenUrlInBackground(const String& url);
