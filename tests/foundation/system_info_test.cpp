// The system's language from the environment, and the bundle's property list
// as the launcher finds it: a copy of this test program is run from inside a
// bundle laid out like the launcher's.
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "foundation/language.h"
#include "foundation/system_info.h"

// Each case sets or unsets all three variables, so no value carries over from the previous case.
// The first non-empty variable decides, and "C", "POSIX" or "C.UTF-8" there means no language. The
// call still answers true, and out keeps its old text.
TEST(SystemLanguage, FirstNonEmptyVariableDecides) {
  struct Case {
    const char* lcAll;
    const char* lcMessages;
    const char* lang;
    const char* code;  // null: none, out unchanged
  } cases[] = {
      {"de_DE.UTF-8", "fr_FR.UTF-8", "en_GB.UTF-8", "de"},
      {"", "fr_FR.UTF-8", "en_GB.UTF-8", "fr"},
      {nullptr, nullptr, "pt_BR.UTF-8", "pt"},
      {nullptr, nullptr, "pt_PT", "pt"},
      {nullptr, nullptr, "es_MX.UTF-8@euro", "es"},
      {nullptr, nullptr, "nl", "nl"},
      {nullptr, nullptr, "de@euro", "de"},
      {"C", "fr_FR.UTF-8", nullptr, nullptr},  // the first non-empty is C: no language
      {nullptr, "POSIX", "de_DE", nullptr},
      {nullptr, nullptr, "C.UTF-8", nullptr},
      {"", "", "", nullptr},
      {nullptr, nullptr, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    auto set = [](const char* name, const char* value) {
      // A null value unsets the variable. The table uses both unset and empty variables to show
      // that each is skipped in the same way.
      if (value)
        setenv(name, value, 1);
      else
        unsetenv(name);
    };
    set("LC_ALL", c.lcAll);
    set("LC_MESSAGES", c.lcMessages);
    set("LANG", c.lang);
    String out = "unchanged";
    EXPECT_TRUE(GetSystemLanguageCode(out));
    EXPECT_EQ(out, c.code ? c.code : "unchanged")
        << (c.lcAll ? c.lcAll : "-") << " " << (c.lcMessages ? c.lcMessages : "-") << " " << (c.lang ? c.lang : "-");
  }
  // After the loop, all three variables are unset by the last case. Setting LC_ALL alone then
  // yields "pt", which must name an entry in the language table.
  setenv("LC_ALL", "pt_BR.UTF-8", 1);
  String code;
  GetSystemLanguageCode(code);
  EXPECT_EQ(FindLanguage(code).id, 3);
}

// A missing key, a missing file, or an executable outside a bundle are not failures. Each answers
// true and leaves out untouched.
TEST(InfoPlist, MissingValuesLeaveOutUnchanged) {
  String out = "unchanged";
  EXPECT_TRUE(GetInfoPlistString(LAUNCHER_BINARY_DIR "/Vostrahel.app/Contents/Info.plist", "NoSuchKey", out));
  EXPECT_EQ(out, "unchanged");
  EXPECT_TRUE(GetInfoPlistString("/nonexistent/Info.plist", "QueltLauncherConfigURI", out));
  EXPECT_EQ(out, "unchanged");
  // This test program does not live in a bundle.
  EXPECT_TRUE(GetInfoPlistString("QueltLauncherConfigURI", out));
  EXPECT_EQ(out, "unchanged");
}

TEST(InfoPlist, FoundBesideTheRunningExecutable) {
  char templ[] = "/tmp/h1-bundle-test-XXXXXX";
  ASSERT_NE(mkdtemp(templ), nullptr);
  std::filesystem::path root = templ;
  std::filesystem::path macos = root / "Probe.app/Contents/MacOS";
  std::filesystem::create_directories(macos);
  // The test program copies itself into Contents/MacOS. The copy then finds Info.plist one level
  // up from its own executable, as it would in a real bundle.
  std::filesystem::copy_file("/proc/self/exe", macos / "Probe");
  std::filesystem::permissions(macos / "Probe", std::filesystem::perms::owner_all);
  // The value holds "&amp;", and the expected output has "&". This shows the reader decodes the
  // XML entity.
  std::ofstream(root / "Probe.app/Contents/Info.plist")
      << "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict>\n"
         "<key>QueltLauncherConfigURI</key><string>http://127.0.0.1:9/launcher/config?x=1&amp;y=2</string>\n"
         "</dict></plist>\n";

  // Putting the variable before the quoted path makes the copy run in probe mode from main instead
  // of running the tests.
  std::string command = "BUNDLE_PROBE_KEY=QueltLauncherConfigURI '" + (macos / "Probe").string() + "'";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char line[512] = {};
  std::string output;
  while (std::fgets(line, sizeof line, pipe)) output += line;
  int status = pclose(pipe);
  // The temporary bundle is removed before the checks, so a failed expectation still leaves
  // nothing behind.
  std::filesystem::remove_all(root);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(output, "[http://127.0.0.1:9/launcher/config?x=1&y=2]\n");
}

int main(int argc, char** argv) {
  // Probe mode: print the bundle's value of a key, as the launcher would read it.
  if (const char* key = getenv("BUNDLE_PROBE_KEY")) {
    String out;
    GetInfoPlistString(key, out);
    std::printf("[%s]\n", out.c_str());
    return 0;
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
