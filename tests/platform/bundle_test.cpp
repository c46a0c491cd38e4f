// Reading string values from XML property lists.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/bundle.h"

#include "tests/support/command_output.h"

namespace {

class PlistFile : public testing::Test {
 protected:
  void SetUp() override {
    // The template must be a writable array, because mkdtemp replaces the trailing XXXXXX in place
    // and returns null on failure, which stops the test before dir_ is set.
    char templ[] = "/tmp/h1-plist-test-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    dir_ = templ;
  }
  // remove_all deletes the scratch folder together with every file a test wrote into it, so each
  // test starts from a fresh, empty folder.
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // The body after the declaration and the DOCTYPE line macOS writes.
  std::string Write(const std::string& body) {
    // The declaration and DOCTYPE are prepended here, so a body starts at the root element and the
    // file always carries a prolog.
    return WriteWhole(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
        "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n" +
        body);
  }
  // Every call writes the same Info.plist under dir_ and truncates it, so a loop of cases
  // overwrites one file in turn; binary mode writes the bytes exactly as given.
  std::string WriteWhole(const std::string& text) {
    std::string path = dir_ + "/Info.plist";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    return path;
  }

  // The scratch folder made by SetUp; tests also use it directly, as a path that is a folder
  // rather than a file.
  std::string dir_;
};

}  // namespace

// Only string values held directly in the top-level dict are found; other value types, nested
// dicts and arrays, and text inside comments are not.
TEST_F(PlistFile, StringValuesOfTheTopLevelDictionary) {
  std::string path = Write(
      "<plist version=\"1.0\">\n<dict>\n"
      "  <!-- a comment <key>Fake</key> -->\n"
      "  <key>Nested</key>\n  <dict><key>Inner</key><string>no</string><array><string>x</string></array></dict>\n"
      "  <key>Flag</key>\n  <true/>\n"
      "  <key>Count</key>\n  <integer>3</integer>\n"
      "  <key>List</key>\n  <array>\n    <string>a</string>\n  </array>\n"
      "  <key>Empty</key>\n  <string/>\n"
      "  <key>Blank</key>\n  <string></string>\n"
      "  <key>URI</key>\n  <string>http://h/c?a=1&amp;b=&lt;2&gt;&quot;&apos;&#233;&#x20AC;</string>\n"
      "  <key>Raw</key>\n  <string><![CDATA[a<b>&c]]></string>\n"
      "  <key>Spaced</key>\n  <string>  keep  </string>\n"
      "</dict>\n</plist>\n");
  // found is the expected return value, and value is what out must hold afterwards; for a miss
  // that is the preset text, proving nothing was written.
  struct Case {
    const char* key;
    bool found;
    const char* value;
  } cases[] = {
      {"URI", true, "http://h/c?a=1&b=<2>\"'\xc3\xa9\xe2\x82\xac"},
      {"Raw", true, "a<b>&c"},
      {"Spaced", true, "  keep  "},
      {"Empty", true, ""},
      {"Blank", true, ""},
      {"Flag", false, "unchanged"},
      {"Count", false, "unchanged"},
      {"List", false, "unchanged"},
      {"Nested", false, "unchanged"},
      {"Inner", false, "unchanged"},  // only the top level counts
      {"Fake", false, "unchanged"},   // inside a comment
      {"Missing", false, "unchanged"},
  };
  for (const Case& c : cases) {
    // Presetting out shows whether the reader writes to it on a false return.
    std::string out = "unchanged";
    EXPECT_EQ(ReadInfoPlistString(path, c.key, out), c.found) << c.key;
    EXPECT_EQ(out, c.value) << c.key;
  }
}

TEST_F(PlistFile, BrokenOrMissingFilesLeaveTheValueAlone) {
  // good is well formed on its own, so appending content after its root element tests that the
  // whole file must end cleanly.
  const std::string good = "<plist><dict><key>K</key><string>v</string></dict></plist>";
  const std::string bodies[] = {
      "<plist><dict><key>K</key><string>unterminated",
      "<plist><dict><key>K</key><string>bad &entity; here</string></dict></plist>",  // undefined entity
      "<plist><dict><key>K</key><string>&#0;</string></dict></plist>",
      "<plist><dict><key>K</key><string>&#xD800;</string></dict></plist>",
      "<plist><dict><key>K</key><string>&#x110000;</string></dict></plist>",
      "<plist><dict><key>K</key><string>a &amp b</string></dict></plist>",  // no ';'
      "<plist><dict><key>K</key><string><![CDATA[open</string></dict></plist>",
      "<plist><dict><key>K</key><string>\xff</string></dict></plist>",  // not UTF-8
      "<plist><dict><key>K</key><string>a<b/>c</string></dict></plist>",
      "<plist><dict><key>K<b/></key><string>v</string></dict></plist>",
      "<plist><dict><key>K</key></dict></plist>",  // a key without its value
      "<plist><dict><key>J</key><key>K</key><string>v</string></dict></plist>",
      "<plist><dict><string>K</string><string>v</string></dict></plist>",
      "<plist><array><string>K</string></array></plist>",
      "<plist><string>K</string><dict><key>K</key><string>v</string></dict></plist>",
      "<array><dict><key>K</key><string>v</string></dict></array>",
      "<plist><dict><key>K</key><string>v</string></dict></array>",  // mismatched end tag
      // Broken after the key: the whole file must be well formed.
      "<plist><dict><key>K</key><string>v</string><key>X</key><string>&bogus</string></dict></plist>",
      "<plist><dict><key>K</key><string>v</string><key>X</key></dict></plist>",
      good + "<plist/>",
      good + "junk",
      "not xml at all",
      "",
  };
  for (const std::string& body : bodies) {
    std::string out = "unchanged";
    EXPECT_FALSE(ReadInfoPlistString(Write(body), "K", out)) << body;
    EXPECT_EQ(out, "unchanged") << body;
  }
  // Whole documents: entities declared in the file itself (the exponential
  // kind among them), a second DOCTYPE, and a file over the 1 MiB limit.
  const std::string wholes[] = {
      "<?xml version=\"1.0\"?>\n<!DOCTYPE plist [<!ENTITY e \"v\">]>\n"
      "<plist><dict><key>K</key><string>&e;</string></dict></plist>",
      "<?xml version=\"1.0\"?>\n<!DOCTYPE plist [<!ENTITY e \"v\">]>\n" + good,
      "<?xml version=\"1.0\"?>\n<!DOCTYPE plist [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">"
      "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;\">]>\n"
      "<plist><dict><key>K</key><string>&d;&d;&d;&d;&d;&d;&d;&d;</string></dict></plist>",
      "<?xml version=\"1.0\"?>\n<!DOCTYPE plist SYSTEM \"file:///etc/passwd\">\n<!DOCTYPE plist>\n" + good,
      "<?xml version=\"1.0\"?>\n<plist><dict><key>K</key><string>v</string><!--" + std::string(1 << 20, 'x') +
          "--></dict></plist>",
  };
  // WriteWhole is used because these documents bring their own prolog; substr(0, 200) keeps
  // failure messages short when a case is over a megabyte.
  for (const std::string& whole : wholes) {
    std::string out = "unchanged";
    EXPECT_FALSE(ReadInfoPlistString(WriteWhole(whole), "K", out)) << whole.substr(0, 200);
    EXPECT_EQ(out, "unchanged") << whole.substr(0, 200);
  }
  // Just under the limit is read.
  std::string out = "unchanged";
  // The filler length makes the file exactly 1 << 20 bytes, head plus filler plus tail; the case
  // above adds a full 1 << 20 filler, so it is over by head and tail.
  const std::string head = "<?xml version=\"1.0\"?>\n<plist><dict><key>K</key><string>v</string><!--";
  const std::string tail = "--></dict></plist>";
  EXPECT_TRUE(
      ReadInfoPlistString(WriteWhole(head + std::string((1 << 20) - head.size() - tail.size(), 'x') + tail), "K", out));
  EXPECT_EQ(out, "v");

  out = "unchanged";
  // out is not reset between these calls, so the final check covers both the missing file and the
  // folder.
  EXPECT_FALSE(ReadInfoPlistString(dir_ + "/none.plist", "K", out));
  EXPECT_FALSE(ReadInfoPlistString(dir_, "K", out));  // a folder
  EXPECT_EQ(out, "unchanged");
}

// What python3's plistlib writes (entities, the DOCTYPE line, tab indents)
// and the forms it reads but does not write (character references, CDATA,
// comments, UTF-16, CR LF line ends): each key reads as plistlib reads it.
TEST_F(PlistFile, FilesReadAsPython3PlistlibReadsThem) {
  int status = 0;
  // The script gets dir_ and writes its plist files there, printing one path and verdict pair per
  // file.
  const std::string listing =
      CommandOutput("python3 " LAUNCHER_SOURCE_DIR "/tests/platform/plist_forms.py " + dir_, &status);
  // A failed script aborts the test, and the listing shows its output.
  ASSERT_EQ(status, 0) << listing;
  std::istringstream lines(listing);
  std::string path, verdict;
  int files = 0;
  while (lines >> path >> verdict) {
    ++files;
    // A verdict of '=' followed by hex digit pairs gives the expected bytes: "=4142" yields 0x41
    // at i=1 and 0x42 at i=3, so "AB". Any other verdict means the key must not read as a string.
    const bool isString = verdict[0] == '=';
    std::string expected;
    for (size_t i = 1; isString && i + 1 < verdict.size(); i += 2)
      expected += static_cast<char>(std::stoi(verdict.substr(i, 2), nullptr, 16));
    std::string out = "unchanged";
    EXPECT_EQ(ReadInfoPlistString(path, "K", out), isString) << path;
    EXPECT_EQ(out, isString ? expected : "unchanged") << path;
  }
  // Without this check, an empty listing would pass vacuously.
  EXPECT_GT(files, 0) << listing;
}

// Reads the Info.plist of the app bundle in the build folder; rfind("http", 0) == 0 is a prefix
// test on the configured address.
TEST(BundlePlist, TheBuiltBundleCarriesTheDefaultAddress) {
  std::string out;
  ASSERT_TRUE(
      ReadInfoPlistString(LAUNCHER_BINARY_DIR "/Vostrahel.app/Contents/Info.plist", "QueltLauncherConfigURI", out));
  EXPECT_EQ(out.rfind("http", 0), 0u) << out;
  std::string exe;
  EXPECT_TRUE(ReadInfoPlistString(LAUNCHER_BINARY_DIR "/Vostrahel.app/Contents/Info.plist", "CFBundleExecutable", exe));
  EXPECT_EQ(exe, "Vostrahel");
}

// The test executable does not lie inside a bundle, so no Info.plist path is found and an empty
// string is returned.
TEST(BundlePlist, AnExecutableOutsideABundleHasNone) { EXPECT_EQ(MainBundleInfoPlistPath(), ""); }
