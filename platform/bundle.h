#pragma once
// The application bundle's information property list.
//
// Thread-safe.
#include <string>

// Path of <bundle>/Contents/Info.plist when the running executable lies in
// <bundle>/Contents/MacOS/ (found through /proc/self/exe); "" otherwise.
std::string MainBundleInfoPlistPath();

// Reads the XML property list at path and, when its top-level dictionary
// holds key with a <string> value, sets out to that value (entities decoded)
// and answers true. Otherwise (no file, malformed text, missing key, another
// value type) out is left unchanged and the answer is false.
bool ReadInfoPlistString(const std::string& path, const std::string& key, std::string& out);
