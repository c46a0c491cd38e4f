/*
 * Thin wrappers over the platform layer that fill out only when an answer exists and always return
 * true.
 */
#include "foundation/system_info.h"

#include "platform/bundle.h"
#include "platform/locale.h"

bool GetSystemLanguageCode(String& out) {
  String code = SystemLanguageCode();
  if (!code.empty()) out = std::move(code);
  return true;
}

bool GetInfoPlistString(const String& plistPath, const char* key, String& out) {
  // A null key or an empty path leaves out untouched, and the platform is not asked.
  if (!key || plistPath.empty()) return true;
  ReadInfoPlistString(plistPath, key, out);
  return true;
}

bool GetInfoPlistString(const char* key, String& out) {
  return GetInfoPlistString(MainBundleInfoPlistPath(), key, out);
}
