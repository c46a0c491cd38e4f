#pragma once
// The language choice rule, as a pure function so it can be tested on its
// own: from the stored "Language" text and the system's language code to a
// row of the language table. Thread rule: any thread.
#include <optional>
#include <string_view>

struct LanguageInfo;

// stored: the "Language" value (empty when absent). systemCode: the system's
// language code, or none when the system gave none. *keep is set when the
// stored value already names a usable row (nothing needs writing).
const LanguageInfo* ChooseLanguage(std::string_view stored, std::optional<std::string_view> systemCode, bool* keep);
// The stored text read as the launcher does: leading blanks, sign, digits
// (like strtol), low 32 bits taken as unsigned.
uint32_t ParseLanguageId(std::string_view stored);
