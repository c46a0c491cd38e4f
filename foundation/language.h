#pragma once
// The table of languages the launcher knows. A language's id selects the
// column of the built-in texts and is stored in the preferences. Only the rows
// of the active group can be chosen (English, German, French, Portuguese);
// the others exist in the table but never match.
//
// Thread rule: the table is constant (built at compile time), so every
// function here is thread-safe.
#include <cstdint>

#include "foundation/string.h"

// An availability group; rows are compared with ActiveLanguageGroup by identity.
struct LanguageGroup {
  const char* label;
};

struct LanguageInfo {
  int32_t id;                  // equals the row's index
  const char* code;            // compared with the system's language code
  const LanguageGroup* group;  // availability group
  const char* region;          // region code
};

constexpr int LanguageCount = 7;

extern const LanguageGroup* const ActiveLanguageGroup;
extern const LanguageInfo LanguageTable[LanguageCount];
// Row 0 (English); the application's current language starts as this row.
extern const LanguageInfo* const DefaultLanguage;

// The row with that id when 0 <= id < LanguageCount, otherwise row 0.
const LanguageInfo& GetLanguage(int32_t id);

// The first row whose code equals code exactly (case-sensitive, whole text)
// and which belongs to the active group; otherwise *DefaultLanguage.
const LanguageInfo& FindLanguage(const char* code);
inline const LanguageInfo& FindLanguage(const String& code) { return FindLanguage(code.c_str()); }

// Whether the row can be chosen.
inline bool IsActiveLanguage(const LanguageInfo& language) { return language.group == ActiveLanguageGroup; }
