// Reading string values from XML property lists.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/bundle.h"

namespace {

class PlistFile : public testing::Test {
 protected:
  void SetUp() override
  {
    char templ[] = "/tmp/h1-plist-test-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    dir_ = templ;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Write(const std::string& body)
  {
    std::string path = dir_ + "/Info.plist";
    std::ofstream(path) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                        << body;
    return path;
  }

  std::string dir_;
};

}  // namespace

TEST_F(PlistFile, StringValuesOfTheTopLevelDictionary)
{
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
    std::string out = "unchanged";
    EXPECT_EQ(ReadInfoPlistString(path, c.key, out), c.found) << c.key;
    EXPECT_EQ(out, c.value) << c.key;
  }
}

TEST_F(PlistFile, BrokenOrMissingFilesLeaveTheValueAlone)
{
  const char* bodies[] = {
      "<plist><dict><key>K</key><string>unterminated",
      "<plist><dict><key>K</key><string>bad &entity; here</string></dict></plist>",
      "<plist><dict><key>K</key><string>&#0;</string></dict></plist>",
      "<plist><array><string>K</string></array></plist>",
      "not xml at all",
      "",
  };
  for (const char* body : bodies) {
    std::string out = "unchanged";
    EXPECT_FALSE(ReadInfoPlistString(Write(body), "K", out)) << body;
    EXPECT_EQ(out, "unchanged") << body;
  }
  std::string out = "unchanged";
  EXPECT_FALSE(ReadInfoPlistString(dir_ + "/none.plist", "K", out));
  EXPECT_FALSE(ReadInfoPlistString(dir_, "K", out));  // a folder
  EXPECT_EQ(out, "unchanged");
}

TEST(BundlePlist, TheBuiltBundleCarriesTheDefaultAddress)
{
  std::string out;
  ASSERT_TRUE(ReadInfoPlistString(LAUNCHER_BINARY_DIR "/Vostrahel.app/Contents/Info.plist", "QueltLauncherConfigURI", out));
  EXPECT_EQ(out.rfind("http", 0), 0u) << out;
  std::string exe;
  EXPECT_TRUE(ReadInfoPlistString(LAUNCHER_BINARY_DIR "/Vostrahel.app/Contents/Info.plist", "CFBundleExecutable", exe));
  EXPECT_EQ(exe, "Vostrahel");
}

TEST(BundlePlist, AnExecutableOutsideABundleHasNone)
{
  EXPECT_EQ(MainBundleInfoPlistPath(), "");
}
