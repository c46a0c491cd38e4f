// The options window over a real client link: opening it (once), its
// controls in the stored language, Cancel, and OK with a changed folder.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <string>

#include <gtest/gtest.h>

#include "tests/app/dialog_kit.h"

using dialogs::DialogRun;
using dialogs::Quote;

namespace {

constexpr int kWindowGone = 31;
constexpr int kQueryDataSizes = 20;
constexpr int kFoldersChanged = 14;
constexpr int kShowOptions = 27;
constexpr long kMoveAndClose = 0x4 | 0x20;  // the Motif hints' functions

// Asks for the options as the client does; the window, 0 when none opened.
unsigned long OpenOptions(DialogRun& run) {
  run.Command("send " + std::to_string(kShowOptions));
  return run.Window("Options window");
}

std::string OptionsLines(const DialogRun& run) {
  return CommandOutput("grep -a '^Options window' " + Quote(run.launcher->DialogLogPath()));
}

TEST(OptionsDialog, OpensOnceInTheStoredLanguageAndCancelStoresNothing) {
  DialogRun run;
  ASSERT_NO_FATAL_FAILURE(run.Start("Language=1\nconfirm_quit=0\n"));
  const unsigned long w = OpenOptions(run);
  ASSERT_NE(w, 0u) << run.launcher->DialogLog();
  ASSERT_TRUE(run.WaitForFrame(kQueryDataSizes));
  const std::string dump = OptionsLines(run);
  for (const char* label : {"Language", "{English,*Deutsch,Francais,Portugues}", "Cache-Ordner", "<", "Abbrechen",
                            "Standardeinstellungen", "[ ] Vor dem Schließen fragen", "[x] "}) {
    EXPECT_NE(dump.find(label), std::string::npos) << label << " in " << dump;
  }
  // The window manager's view: movable and closable, above, over the splash.
  EXPECT_EQ(run.MotifFunctions(w), kMoveAndClose) << run.Property(w, "_MOTIF_WM_HINTS");
  run.ExpectAboveTheSplash(w);
  ASSERT_NO_FATAL_FAILURE(run.ExpectOnTopThroughARepaint(w));
  // A second request leaves the open window as it is.
  run.Command("send " + std::to_string(kShowOptions));
  run.Command("send 5");
  run.Command("send 4");
  ASSERT_NO_FATAL_FAILURE(run.WaitForEarlierMessages("Fehler"));  // the stored language's caption
  EXPECT_EQ(run.Window("Options window"), w);
  EXPECT_EQ(OptionsLines(run), dump);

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
  const std::string lines =
      CommandOutput("grep -a '^Options window.status: ' " + Quote(run.launcher->DialogLogPath()) + " | tail -n 1");
  const size_t at = lines.find("status: ");
  return at == std::string::npos ? std::string() : lines.substr(at + 8);
}

// Tab from the window's first focus reaches the cache folder's text, which
// is then selected, so typing replaces it.
void TypeIntoCacheFolder(DialogRun& run, unsigned long w, const std::string& text) {
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(run.Key(w, "Tab"));
  ASSERT_EQ(RunTool(run.display, {"xdotool", "windowfocus", "--sync", std::to_string(w), "type", "--delay", "20", text})
                .status,
            0);
}

TEST(OptionsDialog, PickedFolderIsProbedThenCreatedAndSentOnOk) {
  DialogRun run;
  ASSERT_NO_FATAL_FAILURE(run.Start());
  const unsigned long w = OpenOptions(run);
  ASSERT_NE(w, 0u) << run.launcher->DialogLog();
  const std::string chosen = run.home + "/newcache";
  ASSERT_NO_FATAL_FAILURE(TypeIntoCacheFolder(run, w, chosen));
  // Each key is a check; the whole path passes, and the probe left nothing.
  auto checks = [&] {
    return std::stoul("0" +
                      CommandOutput("grep -ac '^Options window.status: ' " + Quote(run.launcher->DialogLogPath())));
  };
  ASSERT_TRUE(
      harness::WaitUntil([&] { return checks() >= chosen.size() - 8 && LastStatus(run) == " (OK on)\n"; }, 30000))
      << checks() << " " << LastStatus(run);
  // One fresh size query per check, besides the one of the window's start.
  EXPECT_TRUE(harness::WaitUntil([&] { return run.FramesOf(kQueryDataSizes).size() == checks() + 1; }, 30000));
  EXPECT_NE(access(chosen.c_str(), F_OK), 0);

  const size_t frames = run.Frames().size();
  ASSERT_TRUE(run.Key(w, "Return"));  // the default button, OK
  ASSERT_TRUE(run.Gone(w));
  ASSERT_TRUE(run.WaitForFrame(kWindowGone, 2));
  // Keys typed may still have been on their way (a shorter path passes the
  // check too): their checks' queries come before OK's messages, and by now
  // every check has had its query.
  std::vector<int> types = run.TypesSince(frames);
  types.erase(types.begin(), std::find_if(types.begin(), types.end(), [](int t) { return t != kQueryDataSizes; }));
  EXPECT_EQ(types, (std::vector<int>{kFoldersChanged, kWindowGone, kWindowGone}));
  EXPECT_EQ(run.FramesOf(kQueryDataSizes).size(), checks() + 1);
  const auto changed = run.FramesOf(kFoldersChanged);
  ASSERT_EQ(changed.size(), 1u);
  const std::string decoded = CommandOutput(
      "python3 -c 'import sys; print(repr(bytes.fromhex(sys.argv[1]).split(b\"\\0\")))' " + changed[0].payloadHex);
  EXPECT_EQ(decoded, "[b'" + chosen + "', b'" + run.home + "/Solva', b'']\n");
  const std::string prefs = harness::ReadFile(run.PreferencesPath());
  EXPECT_NE(prefs.find("cache_folder=" + chosen + "\n"), std::string::npos) << prefs;
  EXPECT_NE(prefs.find("confirm_quit=1\n"), std::string::npos) << prefs;
  struct stat st;
  EXPECT_TRUE(stat(chosen.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
  EXPECT_EQ(run.launcher->DialogLog().find("Changes on restart"), std::string::npos);
}

// OK with a new folder and the data not moved: both folders stored, nothing
// sent but the flags, and the restart notice. A quit while the notice is
// open (the client ends) ends it first; the launcher exits with the
// client's status.
TEST(OptionsDialog, OkWithoutMovingShowsTheNoticeAndEndsUnderAQuit) {
  DialogRun run;
  ASSERT_NO_FATAL_FAILURE(run.Start());
  const unsigned long w = OpenOptions(run);
  ASSERT_NE(w, 0u) << run.launcher->DialogLog();
  const std::string chosen = run.home + "/kept";
  ASSERT_NO_FATAL_FAILURE(TypeIntoCacheFolder(run, w, chosen));
  ASSERT_TRUE(harness::WaitUntil([&] { return LastStatus(run) == " (OK on)\n"; }, 30000)) << LastStatus(run);
  // From the folder's text past its button and the user folder to the
  // move box, which space clears; then past the other box and Cancel to OK.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(run.Key(w, "Tab"));
  ASSERT_TRUE(run.Key(w, "space"));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(run.Key(w, "Tab"));
  const size_t frames = run.Frames().size();
  const std::string before = harness::ReadFile(run.PreferencesPath());
  ASSERT_TRUE(run.Key(w, "space"));
  ASSERT_TRUE(harness::WaitUntil(
      [&] { return run.launcher->DialogLog().find("Question\tChanges on restart") != std::string::npos; }, 30000))
      << run.launcher->DialogLog();
  const std::string prefs = harness::ReadFile(run.PreferencesPath());
  EXPECT_NE(prefs.find("cache_folder=" + chosen + "\n"), std::string::npos) << prefs;
  EXPECT_NE(prefs.find("user_folder=" + run.home + "/Solva\n"), std::string::npos) << prefs;
  EXPECT_NE(prefs.find("confirm_quit=1\n"), std::string::npos) << prefs;
  EXPECT_NE(before.find("cache_folder=" + run.home + "/Solva\n"), std::string::npos) << before;
  struct stat st;
  EXPECT_TRUE(stat(chosen.c_str(), &st) == 0 && S_ISDIR(st.st_mode));

  run.Command("exit 5");
  EXPECT_EQ(run.launcher->WaitForExit(120000), 5);
  for (int type : run.TypesSince(frames)) EXPECT_EQ(type, kWindowGone);
}

// What a folder's text field shows, as the player sees it: the selection is
// taken away from its owner, the keys move the focus into the field (which
// selects its whole text), and the display's selection is read until it
// holds `want`. The text last read.
std::string FieldShows(DialogRun& run, unsigned long w, const std::vector<std::string>& keys, const std::string& want) {
  std::string shown;
  if (!run.ClearSelection()) return "(no selection tool)";
  for (const std::string& key : keys)
    if (!run.Key(w, key)) return "(no key " + key + ")";
  Eventually(30000, [&] { return (shown = run.SelectedText()) == want; });
  return shown;
}

std::vector<std::string> Keys(const std::string& key, int times) { return std::vector<std::string>(times, key); }

// Folders of 40 bytes and more, as a home like /home/firstname.lastname/
// gives, each case on a freshly opened window, which first shows the stored
// folders whole. A file picked as the cache folder: the system's text in the
// status line and OK off; then Defaults: the status line empty, OK on, the
// default folders shown, and nothing stored. OK with only the language
// changed: the language stored, the folders untouched, no folder message,
// the restart notice, and the window closes.
TEST(OptionsDialog, LongFoldersDefaultsAfterAnErrorAndOkWithTheLanguageAlone) {
  DialogRun run;
  run.homeTag = "firstname.lastname";
  std::string cache, user;
  run.beforeServe = [&] {
    cache = run.home + "/the-players-cache";
    user = run.home + "/the-players-settings";
    for (const std::string& d : {run.home + "/Solva/launcher", cache, user})
      ASSERT_EQ(std::system(("mkdir -p " + Quote(d)).c_str()), 0);
    ASSERT_TRUE(WriteTestFile(run.home + "/a-file", "not a folder"));
    ASSERT_TRUE(WriteTestFile(run.PreferencesPath(), "cache_folder=" + cache + "\nuser_folder=" + user + "\n"));
  };
  ASSERT_NO_FATAL_FAILURE(run.Start());
  ASSERT_GE(cache.size(), 40u);
  const std::string defaults = run.home + "/Solva";
  const std::string notADirectory =
      CommandOutput("python3 -c 'import errno, os; print(os.strerror(errno.ENOTDIR), end=\"\")'");

  enum class Then { DefaultsThenCancel, NextLanguageThenOk };
  const struct Case {
    const char* what;
    std::string typed;   // into the cache folder's text; empty: nothing typed
    std::string status;  // the status line then
    Then then;
  } cases[] = {
      {"a file as the cache folder, then Defaults", run.home + "/a-file", notADirectory + " (OK off)",
       Then::DefaultsThenCancel},
      {"only the language", "", "", Then::NextLanguageThenOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const unsigned long w = OpenOptions(run);
    ASSERT_NE(w, 0u) << run.launcher->DialogLog();
    // Tab from the window's first focus reaches the cache folder's text,
    // two more the user folder's.
    ASSERT_EQ(FieldShows(run, w, Keys("Tab", 4), cache), cache);
    ASSERT_EQ(FieldShows(run, w, Keys("Tab", 2), user), user);
    ASSERT_TRUE(run.Key(w, "shift+Tab"));
    ASSERT_TRUE(run.Key(w, "shift+Tab"));  // the cache folder's text, selected
    if (!c.typed.empty()) {
      ASSERT_EQ(RunTool(run.display,
                        {"xdotool", "windowfocus", "--sync", std::to_string(w), "type", "--delay", "20", c.typed})
                    .status,
                0);
      ASSERT_TRUE(harness::WaitUntil([&] { return LastStatus(run) == c.status + "\n"; }, 30000)) << LastStatus(run);
    }
    const std::string before = harness::ReadFile(run.PreferencesPath());
    const size_t frames = run.Frames().size();
    const size_t flags = run.FramesOf(kWindowGone).size();
    if (c.then == Then::DefaultsThenCancel) {
      // Past the button, the user folder and its button, both boxes and
      // Cancel (OK is off) to Defaults.
      for (int i = 0; i < 7; ++i) ASSERT_TRUE(run.Key(w, "Tab"));
      ASSERT_TRUE(run.Key(w, "space"));
      ASSERT_TRUE(harness::WaitUntil([&] { return LastStatus(run) == " (OK on)\n"; }, 30000)) << LastStatus(run);
      // Back past OK, Cancel, both boxes and the user folder's button.
      EXPECT_EQ(FieldShows(run, w, Keys("shift+Tab", 6), defaults), defaults);
      EXPECT_EQ(FieldShows(run, w, Keys("shift+Tab", 2), defaults), defaults);
      ASSERT_TRUE(run.Key(w, "Escape"));
      ASSERT_TRUE(run.Gone(w));
      ASSERT_TRUE(run.WaitForFrame(kWindowGone, flags + 1));
      EXPECT_EQ(harness::ReadFile(run.PreferencesPath()), before);
    } else {
      // The language list comes before the cache folder's text.
      ASSERT_TRUE(run.Key(w, "shift+Tab"));
      ASSERT_TRUE(run.Key(w, "Down"));
      ASSERT_TRUE(run.Key(w, "Tab"));
      ASSERT_TRUE(run.Key(w, "Return"));  // the default button, OK
      ASSERT_TRUE(harness::WaitUntil(
          [&] { return run.launcher->DialogLog().find("Question\tChanges on restart") != std::string::npos; }, 30000))
          << run.launcher->DialogLog();
      const std::string prefs = harness::ReadFile(run.PreferencesPath());
      EXPECT_NE(prefs.find("Language=1\n"), std::string::npos) << prefs;
      EXPECT_NE(prefs.find("cache_folder=" + cache + "\n"), std::string::npos) << prefs;
      EXPECT_NE(prefs.find("user_folder=" + user + "\n"), std::string::npos) << prefs;
      EXPECT_EQ(before.find("Language=1\n"), std::string::npos) << before;
      const unsigned long notice = run.Window("Question");
      ASSERT_NE(notice, 0u);
      ASSERT_TRUE(run.Key(notice, "Return"));
      ASSERT_TRUE(run.Gone(w));
      ASSERT_TRUE(run.WaitForFrame(kWindowGone, flags + 2));
      // No folder message: the window's two flags alone.
      EXPECT_EQ(run.TypesSince(frames), (std::vector<int>{kWindowGone, kWindowGone}));
    }
  }
}

// Refused requests open nothing and tell the client nothing: while another
// launcher runs (its own box), and while the client's moves are unfinished.
// Once neither holds, the window opens.
TEST(OptionsDialog, RefusalsSendNoFlag) {
  DialogRun run;
  ASSERT_NO_FATAL_FAILURE(run.Start());
  // A second launcher in the same home holds the next instance slot while
  // it tries a configuration server that is not there.
  harness::LauncherProcess other(run.home, run.display.Name());
  ASSERT_TRUE(other.Start({"--configURI", "http://127.0.0.1:9/none.cfg"}));
  ASSERT_NE(WaitForWindow(run.display, "Solvenna", other.Pid(), 30000), 0u);

  size_t frames = run.Frames().size();
  run.Command("send " + std::to_string(kShowOptions));
  ASSERT_TRUE(harness::WaitUntil(
      [&] { return run.launcher->DialogLog().find("Error\tAnother launcher runs") != std::string::npos; }, 30000))
      << run.launcher->DialogLog();
  ASSERT_TRUE(harness::WaitUntil([&] { return run.launcher->CloseErrorBoxes(); }, 30000));
  other.Kill();

  // A batch of moves not finished: the built-in text.
  run.Command(dialogs::Begin());
  run.Command(dialogs::Started("/a/one", "/b/one"));
  run.Command("send " + std::to_string(kShowOptions));
  ASSERT_TRUE(
      harness::WaitUntil([&] { return run.launcher->DialogLog().find("\tPlease wait") != std::string::npos; }, 30000))
      << run.launcher->DialogLog();
  ASSERT_TRUE(harness::WaitUntil([&] { return run.launcher->CloseErrorBoxes(); }, 30000));
  EXPECT_EQ(OptionsLines(run), "");
  for (int type : run.TypesSince(frames)) EXPECT_NE(type, kWindowGone);

  // The batch ends (its window tells the client); then the window opens.
  run.Command(dialogs::Queued());
  run.Command(dialogs::Finished(0, "/a/one", "/b/one"));
  ASSERT_TRUE(run.WaitForFrame(kWindowGone));
  frames = run.Frames().size();
  run.Command("send " + std::to_string(kShowOptions));
  ASSERT_NE(run.Window("Options window"), 0u) << run.launcher->DialogLog();
  ASSERT_TRUE(harness::WaitUntil([&] { return run.TypesSince(frames) == std::vector<int>{kQueryDataSizes}; }, 30000));
}

// The room check on another volume (a tmpfs of the launcher's own mount
// namespace): the client's reported data size against python3's statvfs of
// it. Exactly the free bytes pass; one more is refused in the check and in
// OK. The same volume as the folder in use needs no room.
TEST(OptionsDialog, RoomOnAnotherVolume) {
  if (geteuid() != 0) GTEST_SKIP() << "the tmpfs needs root";
  DialogRun run;
  run.wrapper =
      DialogRun::InPrivateMounts("mkdir -p \"$HOME/volume\" && mount -t tmpfs -o size=4m tmpfs \"$HOME/volume\"");
  ASSERT_NO_FATAL_FAILURE(run.Start());
  const std::string volume = run.home + "/volume";
  const std::string inside = "nsenter -t " + std::to_string(run.launcher->Pid()) + " -m ";
  const std::string freeBytes = CommandOutput(inside +
                                              "python3 -c 'import os, sys; s = os.statvfs(sys.argv[1]); "
                                              "print(s.f_bavail * s.f_frsize, end=\"\")' " +
                                              Quote(volume));
  ASSERT_FALSE(freeBytes.empty()) << "no tmpfs in the launcher's namespace";
  const unsigned long long room = std::stoull(freeBytes);
  ASSERT_GT(room, 0u);

  struct Case {
    std::string folder;
    unsigned long long size;
    bool passes;
  } cases[] = {
      {volume + "/cache", room, true},
      {volume + "/cache", room + 1, false},
      {run.home + "/here", 1ull << 60, true},  // the folder in use's volume
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder + " " + std::to_string(c.size));
    run.Command("sizes " + std::to_string(c.size) + " 0");
    const unsigned long w = OpenOptions(run);
    ASSERT_NE(w, 0u) << run.launcher->DialogLog();
    ASSERT_NO_FATAL_FAILURE(TypeIntoCacheFolder(run, w, c.folder));
    const std::string want = c.passes ? " (OK on)\n" : "Not enough space (OK on)\n";
    ASSERT_TRUE(harness::WaitUntil([&] { return LastStatus(run) == want; }, 30000)) << LastStatus(run);
    if (c.passes) {
      ASSERT_TRUE(run.Key(w, "Escape"));
    } else {
      // OK refuses it too and keeps the window.
      const size_t statuses = std::stoul(
          "0" + CommandOutput("grep -ac '^Options window.status: ' " + Quote(run.launcher->DialogLogPath())));
      ASSERT_TRUE(run.Key(w, "Return"));
      ASSERT_TRUE(harness::WaitUntil(
          [&] {
            return std::stoul("0" + CommandOutput("grep -ac '^Options window.status: ' " +
                                                  Quote(run.launcher->DialogLogPath()))) > statuses;
          },
          30000));
      EXPECT_EQ(LastStatus(run), want);
      EXPECT_EQ(harness::ReadFile(run.PreferencesPath()).find("cache_folder=" + c.folder), std::string::npos);
      ASSERT_TRUE(run.Key(w, "Escape"));
    }
    ASSERT_TRUE(run.Gone(w));
  }
}

// Before the worker checks the folders (here it still waits for its
// configuration, which the server drips out slowly), Settings opens nothing and
// shows nothing. The button's look after the release proves the click was
// handled: the splash runs the action before it draws the button again.
TEST(OptionsDialog, SettingsBeforeTheFolderCheckIsSilent) {
  XDisplay display;
  ASSERT_TRUE(display.Start(1280, 1024));
  harness::ConfigServer server;
  ASSERT_TRUE(server.Start(R"({"routes": {"/held.cfg": {"body_base64": ")" + std::string(4000, 'I') +
                           R"(", "drip_bytes": 1, "drip_interval": 0.4}}})"));
  const std::string home = harness::MakeTempDir("early");
  ASSERT_FALSE(home.empty());
  harness::LauncherProcess launcher(home, display.Name());
  ASSERT_TRUE(launcher.Start({"--configURI", server.server.Url("/held.cfg")}));
  // The whole test must fit in the configuration's five 10-second attempts:
  // once they are spent the worker stops, and a stopping launcher shows no
  // hover. Each step says how much of them it found used.
  const auto started = std::chrono::steady_clock::now();
  auto used = [&] {
    return std::to_string(
               std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count()) +
           " s after the launcher's start";
  };
  const unsigned long splash = WaitForWindow(display, "Solvenna", launcher.Pid(), 60000);
  ASSERT_NE(splash, 0u);
  WindowGeometry g;
  ASSERT_TRUE(GetWindowGeometry(display, splash, g));
  const int bx = 26, by = 468, size = 32;  // the Settings button in the splash
  auto shot = [&] {
    Screenshot s;
    EXPECT_TRUE(CaptureScreen(display, s, splash));
    return s;
  };
  // Drawn: the button's square is no longer the empty screen's black.
  Screenshot normal;
  ASSERT_TRUE(Eventually(30000, [&] {
    normal = shot();
    Screenshot black = normal;
    std::fill(black.rgb.begin(), black.rgb.end(), 0);
    return normal.Difference(black, bx, by, size, size) > 2000;
  })) << used();
  ASSERT_TRUE(MovePointer(display, g.x + bx + size / 2, g.y + by + size / 2));
  Screenshot hovered;
  ASSERT_TRUE(Eventually(60000, [&] { return (hovered = shot()).Difference(normal, bx, by, size, size) > 2000; }))
      << "no hover " << used() << "; dialogs: " << launcher.DialogLog();
  ASSERT_TRUE(PressButton(display));
  Screenshot pressed;
  ASSERT_TRUE(Eventually(60000, [&] { return (pressed = shot()).Difference(hovered, bx, by, size, size) > 2000; }))
      << "not pressed " << used();
  ASSERT_TRUE(ReleaseButton(display));
  ASSERT_TRUE(Eventually(60000, [&] { return shot().Difference(pressed, bx, by, size, size) > 2000; }))
      << "not released " << used();
  EXPECT_EQ(launcher.DialogLog(), "") << used();
  EXPECT_EQ(WaitForWindow(display, "Options window", launcher.Pid(), 0), 0u);
  EXPECT_FALSE(harness::ReachedTheClientFiles(home));
  launcher.Kill();
  std::system(("rm -rf " + Quote(home)).c_str());
}

}  // namespace
