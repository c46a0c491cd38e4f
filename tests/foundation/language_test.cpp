// The language table and its two look-ups.
#include <gtest/gtest.h>

#include "foundation/language.h"

TEST(LanguageTable, TableRows) {
  // The two arrays run parallel to the table. Row i must carry id i, codes[i] and regions[i], and
  // only the first four rows (en, de, fr, pt) count as active.
  const char* codes[] = {"en", "de", "fr", "pt", "nl", "es", "es-mx"};
  const char* regions[] = {"GB", "DE", "FR", "BR", "NL", "ES", "MX"};
  for (int i = 0; i < LanguageCount; ++i) {
    EXPECT_EQ(LanguageTable[i].id, i);
    EXPECT_STREQ(LanguageTable[i].code, codes[i]);
    EXPECT_STREQ(LanguageTable[i].region, regions[i]);
    // Streaming i names the failing row, because the loop otherwise gives no clue which row broke.
    EXPECT_EQ(IsActiveLanguage(LanguageTable[i]), i < 4) << i;
  }
  EXPECT_EQ(DefaultLanguage, &LanguageTable[0]);
}

TEST(LanguageTable, GetLanguageFallsBackToRowZero) {
  struct Case {
    int id;
    int row;
  } cases[] = {{0, 0}, {3, 3}, {6, 6}, {7, 0}, {-1, 0}, {INT32_MIN, 0}, {INT32_MAX, 0}};
  for (const Case& c : cases) EXPECT_EQ(&GetLanguage(c.id), &LanguageTable[c.row]) << c.id;
}

TEST(LanguageTable, FindLanguageMatchesActiveRowsExactly) {
  struct Case {
    const char* code;
    int row;
  } cases[] = {{"en", 0}, {"de", 1},    {"fr", 2},    {"pt", 3}, {"nl", 0}, {"es", 0}, {"es-mx", 0},
               {"DE", 0}, {"de_DE", 0}, {"de-DE", 0}, {"d", 0},  {"", 0},   {"xx", 0}};
  for (const Case& c : cases) EXPECT_EQ(&FindLanguage(c.code), &LanguageTable[c.row]) << c.code;
  // The cast selects the const char* overload, which must answer a null pointer with the default
  // row.
  EXPECT_EQ(&FindLanguage(static_cast<const char*>(nullptr)), DefaultLanguage);
  EXPECT_EQ(&FindLanguage(String("pt")), &LanguageTable[3]);
}
