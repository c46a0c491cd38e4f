// The configuration address: the --configURI scan and the URL builder.
#include <map>

#include <gtest/gtest.h>

#include "launcher/config_url.h"

namespace {

struct ScanCase {
  std::vector<String> args;
  String expected;
};

// Only odd positions (1, 3, ...) are read as the flag, which must match exactly and be followed by
// a value; the first match wins, and an empty value counts as none.
TEST(ConfigUriArgument, ScansOddPositionsWithAFollowingValue) {
  const ScanCase cases[] = {
      {{"prog"}, ""},
      {{"prog", "--configURI", "http://a/"}, "http://a/"},
      {{"prog", "x", "--configURI", "http://a/"}, ""},                // position 2
      {{"prog", "x", "y", "--configURI", "http://a/"}, "http://a/"},  // position 3
      {{"prog", "--configURI"}, ""},                                  // last argument
      {{"prog", "--configURI", "http://1/", "--configURI", "http://2/"}, "http://1/"},
      {{"prog", "--configuri", "http://a/"}, ""},  // case matters
      {{"prog", "--configURI=", "http://a/"}, ""},
      {{"prog", "--configURI", ""}, ""},
  };
  for (const ScanCase& c : cases) {
    String joined;
    for (const String& a : c.args) joined += a + " ";
    EXPECT_EQ(FindConfigUriArgument(c.args), c.expected) << joined;
  }
}

struct UrlCase {
  String address;
  int32_t error;
  String url;
};

// Copies the map into a look-up that returns false for a missing key, so the reference's default
// is used.
PreferenceLookup Prefs(std::map<String, String> values) {
  return [values](const String& key, String* out) {
    auto it = values.find(key);
    if (it == values.end()) return false;
    *out = it->second;
    return true;
  };
}

// vt-launchs becomes https and vt-launch becomes http; schemes are matched case-sensitively.
// binaryType is added after "?", or after "&" once a "?" exists, even a trailing one. A reference
// $(key:default) takes the preference, even an empty one, otherwise the default, and a
// preference's own references are expanded too. Error 2 is a missing colon, error 3 a missing
// closing parenthesis.
TEST(ConfigUrl, SchemesQueriesAndReferences) {
  PreferenceLookup prefs = Prefs({{"cache_folder", "/srv/cache"},
                                  {"empty", ""},
                                  {"nested", "$(cache_folder:x)"},
                                  {"spaced", "a b\"<>\\^`{|}\x7f\x01\xc3\xa9z"},
                                  {"plain", "A-z_0.9~%2F:/?&=+$,;@!*'()"}});
  const UrlCase cases[] = {
      {"vt-launchs://h/c", 0, "https://h/c?binaryType=3"},
      {"vt-launch://h/c?x=1", 0, "http://h/c?x=1&binaryType=3"},
      {"http://h/c", 0, "http://h/c?binaryType=3"},
      {"https://h/c?", 0, "https://h/c?&binaryType=3"},
      {"VT-LAUNCH://h/c", 1, ""},
      {"VT-LAUNCHS://h/c", 1, ""},
      {"ftp://h/c", 1, ""},
      {"HTTP://h/c", 1, ""},
      {"", 1, ""},
      {"http://h/$(cache_folder:/tmp)/c", 0, "http://h//srv/cache/c?binaryType=3"},
      {"http://h/$(missing:/tmp)/c", 0, "http://h//tmp/c?binaryType=3"},
      {"http://h/$(missing:)/c", 0, "http://h//c?binaryType=3"},
      {"http://h/$(:d)", 0, "http://h/d?binaryType=3"},
      {"http://h/$(empty:d)", 0, "http://h/?binaryType=3"},
      {"http://h/$(nested:n)", 0, "http://h//srv/cache?binaryType=3"},
      {"http://h/?q=$(missing:v)&r=$(missing:w)", 0, "http://h/?q=v&r=w&binaryType=3"},
      {"http://h/$(a)", 2, ""},       // no colon
      {"http://h/$(", 2, ""},         // nothing after $(
      {"http://h/$(a:", 3, ""},       // colon last
      {"http://h/$(a:b", 3, ""},      // no closing parenthesis
      {"http://h/$(a:b)$(c", 2, ""},  // the second reference is broken
      {"http://h/$x(a:b)", 0, "http://h/$x(a:b)?binaryType=3"},
      // Values with bytes a URL cannot hold are encoded; ordinary ones stay as they are.
      {"http://h/$(spaced:)", 0, "http://h/a%20b%22%3C%3E%5C%5E%60%7B%7C%7D%7F%01%C3%A9z?binaryType=3"},
      {"http://h/$(plain:)", 0, "http://h/A-z_0.9~%2F:/?&=+$,;@!*'()&binaryType=3"},
  };
  for (const UrlCase& c : cases) {
    String url = "unchanged";
    // url starts as "unchanged" and is compared only when the build succeeds.
    int32_t err = BuildConfigUrl(c.address, 3, prefs, &url);
    EXPECT_EQ(err, c.error) << c.address;
    if (c.error == 0) {
      EXPECT_EQ(url, c.url) << c.address;
    }
  }
}

// Loops and runaway growth both end in error 4 rather than expanding forever.
TEST(ConfigUrl, SelfReferenceIsCutOff) {
  const std::map<String, String> loops[] = {
      {{"a", "$(a:x)"}},                   // refers to itself
      {{"a", "$(b:x)"}, {"b", "$(a:y)"}},  // two that refer to each other
      {{"a", "$(a:x)$(a:x)"}},             // doubles each round: hits the length bound
  };
  for (const auto& values : loops) {
    String url;
    EXPECT_EQ(BuildConfigUrl("http://h/$(a:d)", 3, Prefs(values), &url), 4);
  }
  // 64 replacements are still fine.
  String address = "http://h/";
  // kMaxUrlReferenceExpansions references of $(k:v) expand to that many 'v' characters, 64 by the
  // expected URL; one more gives error 4.
  for (int i = 0; i < kMaxUrlReferenceExpansions; ++i) address += "$(k:v)";
  String url;
  ASSERT_EQ(BuildConfigUrl(address, 3, Prefs({}), &url), 0);
  EXPECT_EQ(url, "http://h/" + String(64, 'v') + "?binaryType=3");
  EXPECT_EQ(BuildConfigUrl(address + "$(k:v)", 3, Prefs({}), &url), 4);
}

}  // namespace
