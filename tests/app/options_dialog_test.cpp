// The options window over a real client link: opening it (once), its
// controls in the stored language, Cancel, and OK with a changed folder.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "tests/app/dialog_kit.h"

using dialogs::DialogRun;
using dialogs::Quote;
using dialogs::Shell;

namespace {

constexpr int kWindowGone = 31;
constexpr int kQueryDataSizes = 20;
constexpr int kFoldersChanged = 14;
constexpr int kShowOptions = 27;

std::string OptionsLines(const DialogRun& run) { return Shell("grep -a '^Options window' " + Quote(run.launcher->DialogLogPath())); }

TEST(OptionsDialog, OpensOnceInTheStoredLanguageAndCancelStoresNothing) {
  DialogRun run;
  ASSERT_NO_FATAL_FAILURE(run.Start("Language=1\nconfirm_quit=0\n"));
  run.Command("send " + std::to_string(kShowOptions));
  const unsigned long w = run.Window("Options window");
  ASSERT_NE(w, 0u) << run.launcher->DialogLog();
  ASSERT_TRUE(run.WaitForFrame(kQueryDataSizes));
  const std::string dump = OptionsLines(run);
  for (const char* label : {"Language", "{English,*Deutsch,Francais,Portugues}", "Cache-Ordner", "<" , "Abbrechen",
                            "Standardeinstellungen", "[ ] Vor dem Schließen fragen", "[x] "}) {
    EXPECT_NE(dump.find(label), std::string::npos) << label << " in " << dump;
  }
  // A second request leaves the open window as it is.
  run.Command("send " + std::to_string(kShowOptions));
  run.Command("send 5");
  run.Command("send 4");
  EXPECT_EQ(run.Window("Options window"), w);

  const std::string copy = run.home + "/preferences.before";
  ASSERT_EQ(std::system(("cp " + Quote(run.PreferencesPath()) + " " + Quote(copy)).c_str()), 0);
  const size_t frames = run.Frames().size();
  ASSERT_TRUE(run.Key(w, "Escape"));
  ASSERT_TRUE(run.Gone(w));
  ASSERT_TRUE(run.WaitForFrame(kWindowGone));
  for (int type : run.TypesSince(frames)) EXPECT_EQ(type, kWindowGone);
  EXPECT_EQ(std::system(("cmp " + Quote(run.PreferencesPath()) + " " + Quote(copy)).c_str()), 0);
  EXPECT_EQ(std::count(dump.begin(), dump.end(), '\n'), 1) << dump;
}

std::string LastStatus(const DialogRun& run) {
  const std::string lines = Shell("grep -a '^Options window.status: ' " + Quote(run.launcher->DialogLogPath()) + " | tail -n 1");
  const size_t at = lines.find("status: ");
  return at == std::string::npos ? std::string() : lines.substr(at + 8);
}

// Tab from the window's first focus reaches the cache folder's text, which
// is then selected, so typing replaces it.
void TypeIntoCacheFolder(DialogRun& run, unsigned long w, const std::string& text) {
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(run.Key(w, "Tab"));
  ASSERT_EQ(RunTool(run.display, {"xdotool", "windowfocus", "--sync", std::to_string(w), "type", "--delay", "20", text}).status, 0);
}

TEST(OptionsDialog, PickedFolderIsProbedThenCreatedAndSentOnOk) {
  DialogRun run;
  ASSERT_NO_FATAL_FAILURE(run.Start());
  run.Command("send " + std::to_string(kShowOptions));
  const unsigned long w = run.Window("Options window");
  ASSERT_NE(w, 0u) << run.launcher->DialogLog();
  const std::string chosen = run.home + "/newcache";
  ASSERT_NO_FATAL_FAILURE(TypeIntoCacheFolder(run, w, chosen));
  // Each key is a check; the whole path passes, and the probe left nothing.
  auto checks = [&] { return std::stoul("0" + Shell("grep -ac '^Options window.status: ' " + Quote(run.launcher->DialogLogPath()))); };
  ASSERT_TRUE(harness::WaitUntil([&] { return checks() >= chosen.size() - 8 && LastStatus(run) == " (OK on)\n"; }, 30000))
      << checks() << " " << LastStatus(run);
  // One fresh size query per check, besides the one of the window's start.
  EXPECT_TRUE(harness::WaitUntil([&] { return run.FramesOf(kQueryDataSizes).size() == checks() + 1; }, 30000));
  EXPECT_NE(access(chosen.c_str(), F_OK), 0);

  const size_t frames = run.Frames().size();
  ASSERT_TRUE(run.Key(w, "Return"));  // the default button, OK
  ASSERT_TRUE(run.Gone(w));
  ASSERT_TRUE(run.WaitForFrame(kWindowGone, 2));
  std::vector<int> types = run.TypesSince(frames);
  EXPECT_EQ(types, (std::vector<int>{kFoldersChanged, kWindowGone, kWindowGone}));
  const auto changed = run.FramesOf(kFoldersChanged);
  ASSERT_EQ(changed.size(), 1u);
  const std::string decoded = Shell("python3 -c 'import sys; print(repr(bytes.fromhex(sys.argv[1]).split(b\"\\0\")))' " + changed[0].payloadHex);
  EXPECT_EQ(decoded, "[b'" + chosen + "', b'" + run.home + "/Solva', b'']\n");
  const std::string prefs = harness::ReadFile(run.PreferencesPath());
  EXPECT_NE(prefs.find("cache_folder=" + chosen + "\n"), std::string::npos) << prefs;
  EXPECT_NE(prefs.find("confirm_quit=1\n"), std::string::npos) << prefs;
  struct stat st;
  EXPECT_TRUE(stat(chosen.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
  EXPECT_EQ(run.launcher->DialogLog().find("Changes on restart"), std::string::npos);
}

}  // namespace
