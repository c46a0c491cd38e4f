// Composition of the error box text, placeholder substitution and the
// tolerant UTF-8 conversion, as pure functions.
#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

#include "launcher/config_store.h"
#include "launcher/error_text.h"

namespace {

ErrorRecord Record(const char* key, uint32_t code, int32_t value, int32_t err, const char* path) {
  ErrorRecord r;
  r.key = key;
  r.code = code;
  r.value = value;
  r.errnoValue = err;
  r.path = path;
  return r;
}

TEST(ErrorTextTest, CompositionTable) {
  ConfigStore store;
  store.LoadFromText(
      "msg=err_save_file=Cannot save\n"
      "msg=kvr_check_security=Check %s (%d%%) %s\n"
      "msg=Invalid --configURI setting=Bad address\n");
  // The text of strerror depends on the C library and the locale, so the expected EACCES line is
  // read at run time instead of being written out.
  const std::string eacces = std::strerror(EACCES);
  struct Case {
    ErrorRecord record;
    const ConfigStore* store;
    std::string expected;
  };
  // The cases show the layout. First comes the key's msg= text, or the bare key when the store is
  // null or lacks it. Then "(code)", or "(code,value)" when value is nonzero, with codes from
  // 0xC0000000 up in lower-case hex. Then a blank line and the errno text, where 99999 shows as
  // "Error (99999)". Last, for a nonempty path, comes the kvr_check_security text with only its
  // first %s filled.
  const std::vector<Case> cases = {
      {Record("err_save_file", 1, 0, EACCES, "/tmp/x"), &store,
       "Cannot save (1)\n\n" + eacces + "\n\nCheck /tmp/x (%d%%) %s"},
      {Record("Invalid --configURI setting", 3, 2, 0, ""), &store, "Bad address (3,2)"},
      {Record("Invalid --configURI setting", 3, 2, 0, ""), nullptr, "Invalid --configURI setting (3,2)"},
      {Record("err_downloading", 13, 404, 0, ""), &store, "err_downloading (13,404)"},
      {Record("k", 7, -1, 0, ""), &store, "k (7,-1)"},
      {Record("k", 0xBFFFFFFFu, 0, 0, ""), &store, "k (3221225471)"},
      {Record("k", 0xC0000005u, 0, 0, ""), &store, "k (c0000005)"},
      {Record("k", 0xC0000005u, -3, 0, ""), &store, "k (c0000005,-3)"},
      {Record("k", 19, 0, 99999, ""), &store, "k (19)\n\nError (99999)"},
      // The path's own "%s" is never scanned again.
      {Record("k", 5, 0, 0, "/a/%s/b"), &store, "k (5)\n\nCheck /a/%s/b (%d%%) %s"},
      {Record("k", 5, 0, 0, "/p"), nullptr, "k (5)\n\nkvr_check_security"},
  };
  for (const Case& c : cases) EXPECT_EQ(ComposeErrorText(c.record, c.store), c.expected) << c.record.key;
}

TEST(ErrorTextTest, PlaceholdersAreReplacedOnceLeftToRight) {
  struct Case {
    const char* text;
    std::initializer_list<std::string_view> values;
    const char* expected;
  };
  // Only %s is filled, one value each from left to right, and inserted values are not scanned
  // again. Other % sequences and a lone trailing % stay as they are. Unused values are dropped,
  // and a %s left without a value is kept.
  const Case cases[] = {
      {"move %s to %s", {"a", "b"}, "move a to b"},
      {"%s%s", {"%s", "%s"}, "%s%s"},
      {"%d %x %n %% %s", {"v"}, "%d %x %n %% v"},
      {"%s and %s", {"only"}, "only and %s"},
      {"none", {"x", "y"}, "none"},
      {"trailing %", {"x"}, "trailing %"},
  };
  for (const Case& c : cases) EXPECT_EQ(ReplacePlaceholders(c.text, c.values), c.expected) << c.text;
}

TEST(ErrorTextTest, InvalidUtf8IsShownWithReplacementCharacters) {
  EXPECT_EQ(Utf8ToWx("/home/\xC3\xA9t\xC3\xA9"), wxString::FromUTF8("/home/\xC3\xA9t\xC3\xA9"));
  EXPECT_EQ(Utf8ToWx("\xE2\x82\xAC \xF0\x9F\x98\x80"), wxString::FromUTF8("\xE2\x82\xAC \xF0\x9F\x98\x80"));
  // Each rejected sequence below becomes U+FFFD. The overlong pair gives two of them, while the
  // surrogate and the cut-short sequence give one each, and the bytes around them are kept.
  const wxString fffd(wxUniChar(0xFFFD));
  EXPECT_EQ(Utf8ToWx("/tmp/\xE9t\xE9"), "/tmp/" + fffd + "t" + fffd);
  EXPECT_EQ(Utf8ToWx("a\xC0\xAF"
                     "b"),
            "a" + fffd + fffd + "b");  // overlong
  EXPECT_EQ(Utf8ToWx("a\xED\xA0\x80"
                     "b"),
            "a" + fffd + "b");                           // surrogate
  EXPECT_EQ(Utf8ToWx("a\xE2\x82"), "a" + fffd);          // cut short
  EXPECT_TRUE(wxString::FromUTF8("/tmp/\xE9").empty());  // what the toolkit alone would show
}

}  // namespace
