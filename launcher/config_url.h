#pragma once
// The configuration address: where it is found on the command line, and how
// it becomes the URL the configuration is downloaded from. Pure functions.
//
// Thread rule: thread-safe (no shared state); the lookup callback is called
// on the caller's thread.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "foundation/string.h"

// The value after the first "--configURI" found at argument positions 1, 3,
// 5, ... that has a following argument; empty when there is none. Position 0
// is the program path.
String FindConfigUriArgument(const std::vector<String>& arguments);

// Replaces a leading "vt-launch://" by "http://" and "vt-launchs://" by
// "https://" (case-sensitive); keeps "http://" and "https://". False for any
// other scheme (url unchanged).
bool MapConfigUriScheme(String* url);

// Bounds of the reference expansion, so that a preference that refers to
// itself cannot make it run forever.
inline constexpr int kMaxUrlReferenceExpansions = 64;
inline constexpr size_t kMaxConfigUrlLength = 8192;

// Looks a preference up: true with its value, false when it is not set.
using PreferenceLookup = std::function<bool(const String& key, String* value)>;

// Expands every $(key:default) in url, from its first character again after
// each replacement, by the preference's value or else the default. Bytes of
// the inserted text that may not stand in a URL are percent-encoded
// (PercentEncodeIllegalUrlBytes). Returns 0 when done, or the error value of
// the invalid-address error: 2 when nothing or no colon follows a "$(", 3 when
// the colon is the last character or no ")" follows it, 4 when more than
// kMaxUrlReferenceExpansions replacements or a URL longer than
// kMaxConfigUrlLength would be needed. url is unspecified after an error.
int32_t ExpandUrlReferences(String* url, const PreferenceLookup& lookup);

// %XX (upper-case hex) for controls, blank, DEL, the bytes "<>\^`{|} and bytes
// from 0x80 up; every other byte is kept as it is.
String PercentEncodeIllegalUrlBytes(const String& text);

// Appends "?binaryType=%d" or, when url already holds a "?", "&binaryType=%d".
void AppendBinaryType(String* url, int32_t binaryType);

// The whole road from address to URL: scheme, references, binary type.
// Returns 0 on success (url filled), else the error value of the
// invalid-address error: 1 for the scheme, 2 to 4 as ExpandUrlReferences.
int32_t BuildConfigUrl(const String& address, int32_t binaryType, const PreferenceLookup& lookup, String* url);
