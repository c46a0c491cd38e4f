/*
 * Takes the language code, such as en from en_US.UTF-8, from the first non-empty of LC_ALL,
 * LC_MESSAGES and LANG; empty for none, C or POSIX.
 */
#include "platform/locale.h"

#include <cstdlib>
#include <cstring>

std::string SystemLanguageCode() {
  const char* value = nullptr;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(name);
    if (v && *v) {
      value = v;
      break;
    }
  }
  if (!value) return {};
  // language[_territory][.codeset][@modifier]
  std::string code(value, std::strcspn(value, "_.@"));
  if (code == "C" || code == "POSIX") return {};
  return code;
}
