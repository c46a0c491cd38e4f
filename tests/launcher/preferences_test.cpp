// preferences.cfg in a fresh HOME: the lines written, their order, the file
// mode, the language choice against LANG, refused values, long lines and
// concurrent writers.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/language.h"

#include "launcher/folders.h"
#include "launcher/language_choice.h"
#include "launcher/preferences.h"

namespace {

std::string gHome;

std::string Dir() { return gHome + "/Solva/launcher"; }
std::string File() { return Dir() + "/preferences.cfg"; }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Identity of the file's current version: a rewrite replaces the inode and
// sets a new change time.
std::string Version(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return "missing";
  return std::to_string(st.st_ino) + ":" + std::to_string(st.st_ctim.tv_sec) + "." + std::to_string(st.st_ctim.tv_nsec);
}

std::string Lines(const Preferences& p) {
  std::string out;
  for (const auto& [k, v] : p.Entries()) out += k + "=" + v + "\n";
  return out;
}

class PreferencesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unlink(File().c_str());
    setenv("LANG", "en_GB.UTF-8", 1);
  }
};

TEST_F(PreferencesTest, FirstStartWritesLanguageThenFolderDefaults) {
  setenv("LANG", "de_DE.UTF-8", 1);
  Preferences p;
  ASSERT_TRUE(p.Load());
  EXPECT_EQ(p.GetFilePath().Str(), File());
  EXPECT_EQ(p.GetLanguage()->id, 1);
  EXPECT_EQ(ReadFile(File()), "Language=1\n");
  struct stat st;
  ASSERT_EQ(stat(File().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  EXPECT_EQ(CacheFolder.Str(), gHome + "/Solva");
  EXPECT_EQ(p.GetOrStore("cache_folder", CacheFolder.View()), gHome + "/Solva");
  EXPECT_EQ(p.GetOrStore("user_folder", UserFolder.View()), gHome + "/Solva");
  EXPECT_TRUE(p.SetUInt("confirm_quit", 16));
  EXPECT_EQ(*p.Get("confirm_quit"), "10");
  // The file holds exactly the entries, in the map's order (which the
  // StringMap test checks against its model), and stays 0600 across rewrites.
  EXPECT_EQ(ReadFile(File()), Lines(p));
  EXPECT_EQ(p.Entries().size(), 4u);
  ASSERT_EQ(stat(File().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  Preferences again;
  ASSERT_TRUE(again.Load());
  // Same entries; the order may differ, since it follows the insertion history.
  auto sorted = [](std::vector<std::pair<String, String>> e) {
    std::sort(e.begin(), e.end());
    return e;
  };
  EXPECT_EQ(sorted(again.Entries()), sorted(p.Entries()));
}

TEST_F(PreferencesTest, ReadRulesAndNoRewriteWhenNothingChanges) {
  WriteFile(File(), "Language=2\r\nLanguage=1\rnoequals\n\n=empty\nk=a=b\n");
  const std::string before = Version(File());
  Preferences p;
  ASSERT_TRUE(p.Load());
  EXPECT_EQ(p.GetLanguage()->id, 1);
  EXPECT_EQ(*p.Get(""), "empty");
  EXPECT_EQ(*p.Get("k"), "a=b");
  EXPECT_FALSE(p.Get("noequals"));
  EXPECT_TRUE(p.Set("k", "a=b"));  // same value: no write
  p.Remove("absent");              // absent key: no write
  EXPECT_FALSE(p.SetLanguage(GetLanguage(1)));
  EXPECT_EQ(Version(File()), before);
  EXPECT_TRUE(p.SetLanguage(GetLanguage(3)));
  EXPECT_NE(Version(File()), before);
  EXPECT_EQ(*p.Get("Language"), "3");
}

TEST_F(PreferencesTest, LanguageChoiceAgainstLang) {
  struct Case {
    const char* stored;  // null: no "Language" line
    const char* lang;
    int expectedId;
    bool rewritten;
  };
  const Case cases[] = {
      {nullptr, "pt_BR.UTF-8", 3, true}, {nullptr, "nl_NL.UTF-8", 0, true}, {nullptr, "C", 0, true},
      {"9", "fr_FR.UTF-8", 2, true},     {"5", "de_DE.UTF-8", 1, true},     {"-1", "de_DE.UTF-8", 1, true},
      {"4294967298", "fr_FR", 2, false},  // low 32 bits: 2
      {"abc", "fr_FR.UTF-8", 0, false},  {"", "fr_FR.UTF-8", 2, true},      {" 2x", "de_DE.UTF-8", 2, false},
      {"3", "de_DE.UTF-8", 3, false},
  };
  for (const Case& c : cases) {
    unlink(File().c_str());
    if (c.stored) WriteFile(File(), std::string("Language=") + c.stored + "\n");
    const std::string before = Version(File());
    setenv("LANG", c.lang, 1);
    Preferences p;
    ASSERT_TRUE(p.Load());
    EXPECT_EQ(p.GetLanguage()->id, c.expectedId) << (c.stored ? c.stored : "(none)") << " " << c.lang;
    EXPECT_EQ(Version(File()) != before, c.rewritten) << (c.stored ? c.stored : "(none)") << " " << c.lang;
    if (c.rewritten) {
      EXPECT_EQ(ReadFile(File()), "Language=" + std::to_string(c.expectedId) + "\n");
    }
  }
}

TEST_F(PreferencesTest, ValuesWithLineBreaksAreRefused) {
  Preferences p;
  ASSERT_TRUE(p.Load());
  ASSERT_TRUE(p.Set("volume", "/Volumes/A"));
  EXPECT_FALSE(p.Set("volume", "/Volumes/B\nLanguage=2"));
  EXPECT_FALSE(p.Set("volume", "x\ry"));
  EXPECT_FALSE(p.Set("a\nb", "1"));
  EXPECT_EQ(*p.Get("volume"), "/Volumes/A");
  EXPECT_EQ(ReadFile(File()), "volume=/Volumes/A\n");
}

TEST_F(PreferencesTest, LongLinesAreReadWhole) {
  const std::string longValue(5000, 'x');
  WriteFile(File(), "a=" + longValue + "\nb=" + std::string(1030, 'y') + "=z\n");
  Preferences p;
  ASSERT_TRUE(p.Load());
  EXPECT_EQ(*p.Get("a"), longValue);
  EXPECT_EQ(*p.Get("b"), std::string(1030, 'y') + "=z");
  EXPECT_EQ(p.Entries().size(), 2u);
}

TEST_F(PreferencesTest, ConcurrentWritersLoseNothingAndLeaveNoTemporaryFiles) {
  Preferences p;
  ASSERT_TRUE(p.Load());
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&p, t] {
      for (int i = 0; i < 100; ++i) {
        const std::string key = "t" + std::to_string(t) + "_" + std::to_string(i);
        p.Set(key, std::to_string(i));
        const auto copy = p.Get(key);
        EXPECT_TRUE(copy && *copy == std::to_string(i));
      }
    });
  }
  for (auto& th : threads) th.join();
  Preferences reread;
  ASSERT_TRUE(reread.Load());
  EXPECT_EQ(reread.Entries().size(), 300u);
  EXPECT_EQ(ReadFile(File()), Lines(p));
  DIR* d = opendir(Dir().c_str());
  ASSERT_NE(d, nullptr);
  int others = 0;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != ".." && name != "preferences.cfg" && name != "instance.lock") ++others;
  }
  closedir(d);
  EXPECT_EQ(others, 0);
}

TEST_F(PreferencesTest, ValidateFolderKeepsOnlyDirectories) {
  const std::string file = gHome + "/plain";
  WriteFile(file, "x");
  Preferences p;
  ASSERT_TRUE(p.Load());
  p.Set("cache_folder", file);
  p.Set("user_folder", gHome);
  p.Set("other", gHome + "/missing");
  p.ValidateFolder("cache_folder");
  p.ValidateFolder("user_folder");
  p.ValidateFolder("other");
  p.ValidateFolder("absent");
  EXPECT_FALSE(p.Get("cache_folder"));
  EXPECT_EQ(*p.Get("user_folder"), gHome);
  EXPECT_FALSE(p.Get("other"));
  EXPECT_FALSE(p.Get("absent"));
  EXPECT_EQ(ReadFile(File()), "user_folder=" + gHome + "\n");
}

// preferences.cfg as a link the user made (a dotfile kept in a managed
// folder): read through it, rewritten at its target, the link kept. (Every
// form of link is in the file-system helpers' table; here: that the
// preferences use that rule, and what a file they cannot read means to them.)
TEST_F(PreferencesTest, LinkToAFileIsReadAndSavedAtItsTarget) {
  const std::string managed = gHome + "/dotfiles";
  ASSERT_EQ(std::system(("rm -rf '" + managed + "' && mkdir -p '" + managed + "/deep'").c_str()), 0);
  const std::string target = managed + "/deep/prefs";
  ASSERT_EQ(symlink("deep/prefs", (managed + "/second").c_str()), 0);
  WriteFile(target, "Language=2\nk=v\n");
  ASSERT_EQ(chmod(target.c_str(), 0644), 0);
  unlink(File().c_str());
  ASSERT_EQ(symlink("../../dotfiles/second", File().c_str()), 0);
  {
    Preferences p;
    ASSERT_TRUE(p.Load());
    EXPECT_EQ(p.GetLanguage()->id, 2);
    EXPECT_EQ(*p.Get("k"), "v");
    EXPECT_TRUE(p.Set("k", "w"));
    struct stat st;
    ASSERT_EQ(lstat(File().c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced";
    EXPECT_EQ(ReadFile(target), Lines(p));
    EXPECT_NE(ReadFile(target).find("k=w\n"), std::string::npos);
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u) << "the file's own mode is kept";
  }
  // A link to a FIFO is no file of preferences: the load neither blocks nor
  // fails, and the next save puts a file in the link's place.
  const std::string fifo = managed + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  unlink(File().c_str());
  ASSERT_EQ(symlink(fifo.c_str(), File().c_str()), 0);
  Preferences p;
  ASSERT_TRUE(p.Load());
  EXPECT_TRUE(p.Entries().empty());
  EXPECT_TRUE(p.Set("k", "v"));
  EXPECT_EQ(ReadFile(File()), "k=v\n");
  // A regular file whose reading fails (the process's own memory, whose
  // first page is never mapped) is not taken as empty, which the next save
  // would make it: the load fails as for one that cannot be opened.
  unlink(File().c_str());
  ASSERT_EQ(symlink("/proc/self/mem", File().c_str()), 0);
  Preferences unread;
  EXPECT_FALSE(unread.Load());
  EXPECT_TRUE(unread.Entries().empty());
  unlink(File().c_str());
  std::system(("rm -rf '" + managed + "'").c_str());
}

TEST(LanguageChoiceTest, ParseLikeTheSystemLibrary) {
  EXPECT_EQ(ParseLanguageId("2"), 2u);
  EXPECT_EQ(ParseLanguageId("  +3z"), 3u);
  EXPECT_EQ(ParseLanguageId("-1"), 0xFFFFFFFFu);
  EXPECT_EQ(ParseLanguageId("x"), 0u);
  EXPECT_EQ(ParseLanguageId("99999999999999999999"), 0xFFFFFFFFu);  // saturates like strtol
  EXPECT_EQ(ParseLanguageId("-99999999999999999999"), 0u);
  EXPECT_EQ(ParseLanguageId("4294967297"), 1u);
  bool keep = true;
  EXPECT_EQ(ChooseLanguage("6", std::nullopt, &keep)->id, 0);  // outside the active group, no system
  EXPECT_FALSE(keep);
  EXPECT_EQ(ChooseLanguage("", std::string_view("es"), &keep)->id, 0);
  EXPECT_EQ(ChooseLanguage("1", std::string_view("fr"), &keep)->id, 1);
  EXPECT_TRUE(keep);
}

}  // namespace

int main(int argc, char** argv) {
  char dir[] = "/tmp/preferences_test.XXXXXX";
  if (!mkdtemp(dir)) return 2;
  gHome = dir;
  setenv("HOME", dir, 1);
  unsetenv("LC_ALL");
  unsetenv("LC_MESSAGES");
  // Each test may run alone (ctest): the folder exists before any test
  // writes a file into it, as after the launcher's first start.
  std::system(("mkdir -p '" + gHome + "/Solva/launcher'").c_str());
  ::testing::InitGoogleTest(&argc, argv);
  const int rc = RUN_ALL_TESTS();
  std::system(("rm -rf '" + gHome + "'").c_str());
  return rc;
}
