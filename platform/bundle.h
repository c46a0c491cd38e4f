#pragma once
// The application bundle's information property list.
//
// Thread-safe.
#include <string>

// Path of <bundle>/Contents/Info.plist when the running executable lies in
// <bundle>/Contents/MacOS/ (found through /proc/self/exe); "" otherwise.
std::string MainBundleInfoPlistPath();

// Reads the XML property list at path (at most 1 MiB) and, when its
// top-level dictionary holds key with a <string> value, sets out to that
// value in UTF-8 (entities, character references and CDATA decoded; the
// first value when the key stands twice) and answers true. Otherwise (no
// file, a file that is not well-formed XML or not a property list's shape,
// one that declares entities of its own, missing key, another value type)
// out is left unchanged and the answer is false.
bool ReadInfoPlistString(const std::string& path, const std::string& key, std::string& out);
