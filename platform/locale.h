#pragma once
// The language of the user's locale, from the environment: the first
// non-empty of LC_ALL, LC_MESSAGES and LANG, cut before its territory,
// codeset and modifier ("pt_BR.UTF-8@euro" -> "pt"). "" when none is set or
// the locale is "C" or "POSIX" (with or without a codeset).
//
// Thread-safe as long as nobody changes the environment at the same time.
#include <string>

std::string SystemLanguageCode();
