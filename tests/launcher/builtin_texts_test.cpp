// The 29 built-in texts in four languages: complete, valid UTF-8 and with
// the same placeholders in every language.
#include <cstring>
#include <string>

#include <gtest/gtest.h>
#include <wx/string.h>

#include "launcher/builtin_texts.h"

namespace {

int CountPlaceholders(const char* s) {
  int n = 0;
  // Counts non-overlapping "%s" matches, resuming two bytes past each one, so "%s%s" gives 2 and a
  // text with none gives 0.
  for (const char* p = std::strstr(s, "%s"); p; p = std::strstr(p + 2, "%s")) ++n;
  return n;
}

TEST(BuiltinTextsTest, EveryTextIsPresentValidAndHasItsPlaceholders) {
  for (int m = 0; m < kBuiltinTextCount; ++m) {
    // Only UpdateRequired takes two placeholders and UpdateManually one; every other text must
    // have none, in every language.
    const int expected = m == static_cast<int>(BuiltinTextId::UpdateRequired)   ? 2
                         : m == static_cast<int>(BuiltinTextId::UpdateManually) ? 1
                                                                                : 0;
    for (int lang = 0; lang < kBuiltinTextLanguages; ++lang) {
      const char* text = BuiltinTexts[m][lang];
      // Only the first four language slots are filled; any slot from index 4 up to
      // kBuiltinTextLanguages must stay null.
      if (lang >= 4) {
        EXPECT_EQ(text, nullptr) << m << "/" << lang;
        continue;
      }
      ASSERT_NE(text, nullptr) << m << "/" << lang;
      EXPECT_GT(std::strlen(text), 0u);
      // The text is already known to be non-empty here, so an empty conversion can only mean the
      // bytes are not valid UTF-8.
      EXPECT_FALSE(wxString::FromUTF8(text).empty()) << "invalid UTF-8: " << m << "/" << lang;
      EXPECT_EQ(CountPlaceholders(text), expected) << m << "/" << lang;
      EXPECT_EQ(std::strchr(text, '\\'), nullptr) << "escape left in " << m << "/" << lang;
    }
  }
}

TEST(BuiltinTextsTest, LookUpByLanguage) {
  EXPECT_STREQ(GetBuiltinText(BuiltinTextId::CacheFolder, 1), "Cache-Ordner");
  EXPECT_STREQ(GetBuiltinText(BuiltinTextId::UserSettingsFolder, 1), "Benutzereinstellungen-Ordner");
  EXPECT_STREQ(GetBuiltinText(BuiltinTextId::Error, 1), "Fehler");
  EXPECT_STREQ(GetBuiltinText(BuiltinTextId::No, 3), "N\xC3\xA3o");
  // The literal is split after each escape because hex escapes go on through hex digits, so "\x99"
  // followed directly by "en" would read the "e" as part of the escape.
  EXPECT_STREQ(GetBuiltinText(BuiltinTextId::CloseExistingGame, 2),
               "Veuillez fermer votre session de jeu actuelle avant d\xE2\x80\x99"
               "en d\xC3\xA9marrer une nouvelle");
  EXPECT_STREQ(GetBuiltinText(BuiltinTextId::ConfigDownloadFailed, 2),
               "Une erreur s'est produite lors du chargement de la configuration du jeu.\n"
               "Si un pare-feu est actif sur votre ordinateur, assurez-vous\n"
               "qu'il laisse ce programme acc\xC3\xA9"
               "der \xC3\xA0 internet.");
  EXPECT_STREQ(GetBuiltinText(BuiltinTextId::Yes, 5), "Yes");  // never an empty slot
  EXPECT_STREQ(BuiltinText(BuiltinTextId::Error), "Error");    // no application: English
}

}  // namespace
