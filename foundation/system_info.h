#pragma once
// Questions to the system: the user's language and the application bundle's
// information property list.
//
// Thread rule: thread-safe.
#include "foundation/string.h"

// out := the language code of the user's locale (the first non-empty of
// LC_ALL, LC_MESSAGES, LANG; "pt_BR.UTF-8" gives "pt"). With no locale set,
// or the "C"/"POSIX" locale, out is left unchanged. Always answers true.
bool GetSystemLanguageCode(String& out);

// out := the string value of key in the Info.plist of the bundle the
// executable lives in (<bundle>/Contents/Info.plist beside
// Contents/MacOS/<executable>). When there is no bundle, no such key or the
// value is not a string, out is left unchanged. Always answers true; callers
// treat an empty out as no value.
bool GetInfoPlistString(const char* key, String& out);

// The same, read from the property list at plistPath.
bool GetInfoPlistString(const String& plistPath, const char* key, String& out);
