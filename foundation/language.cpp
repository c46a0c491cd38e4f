/*
 * Holds the constant language table and its two lookups: GetLanguage by index and FindLanguage by
 * code. Both fall back to row 0 instead of failing, so a caller always gets a usable row.
 */
#include "foundation/language.h"

#include <cstring>

namespace {
constexpr LanguageGroup ActiveGroup{"active"};
constexpr LanguageGroup OtherGroup{"other"};
}  // namespace

const LanguageGroup* const ActiveLanguageGroup = &ActiveGroup;

// Constant-initialised: the table is usable from any static initialiser.
constinit const LanguageInfo LanguageTable[LanguageCount] = {
    {0, "en", &ActiveGroup, "GB"},   {1, "de", &ActiveGroup, "DE"}, {2, "fr", &ActiveGroup, "FR"},
    {3, "pt", &ActiveGroup, "BR"},   {4, "nl", &OtherGroup, "NL"},  {5, "es", &OtherGroup, "ES"},
    {6, "es-mx", &OtherGroup, "MX"},
};

const LanguageInfo* const DefaultLanguage = &LanguageTable[0];

const LanguageInfo& GetLanguage(int32_t id) {
  // The unsigned cast folds the negative check into one compare. An id of -1 becomes 4294967295,
  // which is not below 7, so it gets row 0.
  if (static_cast<uint32_t>(id) < static_cast<uint32_t>(LanguageCount)) return LanguageTable[id];
  return LanguageTable[0];
}

const LanguageInfo& FindLanguage(const char* code) {
  if (code) {
    for (const LanguageInfo& row : LanguageTable) {
      if (row.group == ActiveLanguageGroup && std::strcmp(row.code, code) == 0) return row;
    }
  }
  return *DefaultLanguage;
}
