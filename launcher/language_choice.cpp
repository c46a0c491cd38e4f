/*
 * Turns the stored "Language" text into a row of the language table. ParseLanguageId reads the
 * text as a number. ChooseLanguage keeps that row only when it is in range and active; otherwise
 * it falls back to the system code, then to the default.
 */
#include "launcher/language_choice.h"

#include <cstdint>

#include "foundation/language.h"

uint32_t ParseLanguageId(std::string_view stored) {
  // strtol's reading in 64 bits, saturating as strtol does, then cut to the
  // low 32 bits.
  size_t i = 0;
  while (i < stored.size() && (stored[i] == ' ' || (stored[i] >= '\t' && stored[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < stored.size() && (stored[i] == '+' || stored[i] == '-')) negative = stored[i++] == '-';
  const uint64_t limit = negative ? uint64_t{INT64_MAX} + 1 : uint64_t{INT64_MAX};
  uint64_t v = 0;
  for (; i < stored.size() && stored[i] >= '0' && stored[i] <= '9'; ++i) {
    const uint64_t digit = static_cast<uint64_t>(stored[i] - '0');
    // Saturates instead of overflowing: once v exceeds (limit - digit) / 10, v * 10 + digit would
    // pass limit, so v stays at limit.
    v = v > (limit - digit) / 10 ? limit : v * 10 + digit;
  }
  // Two's-complement negation, so "-1" becomes all bits set and 0xFFFFFFFF after the cut.
  if (negative) v = ~v + 1;
  return static_cast<uint32_t>(v);
}

const LanguageInfo* ChooseLanguage(std::string_view stored, std::optional<std::string_view> systemCode, bool* keep) {
  if (keep) *keep = false;
  if (!stored.empty()) {
    const uint32_t id = ParseLanguageId(stored);
    if (id < static_cast<uint32_t>(LanguageCount) && IsActiveLanguage(LanguageTable[id])) {
      if (keep) *keep = true;
      return &LanguageTable[id];
    }
  }
  if (systemCode) return &FindLanguage(String(*systemCode));
  return DefaultLanguage;
}
