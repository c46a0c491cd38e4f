// The client window position with the real launcher and the python client
// over the real pipes: the stored position in the hello reply beside the
// window title, and the position the client reports while the launcher ends.
#include <dirent.h>
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/app/dialog_kit.h"

namespace {

using dialogs::DialogRun;
using dialogs::Quote;

// The launcher's settings store (the toolkit's file of the application
// "Solvenna").
std::string SettingsPath(const DialogRun& run) { return run.home + "/.Solvenna"; }

// The value of "client_position" in the settings store file; empty when absent.
std::string StoredPosition(const DialogRun& run) {
  std::istringstream in(harness::ReadFile(SettingsPath(run)));
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("client_position=", 0) == 0) return line.substr(16);
  }
  return "";
}

std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

TEST(ClientPosition, AStoredPositionGoesBesideTheWholeTitleOrNotAtAll) {
  // 60,000 stored bytes: they fit a frame beside the short title, and
  // cannot share one with a 10,000-byte title, which then comes whole.
  std::vector<uint8_t> stored;
  for (int i = 0; i < 60000; ++i) stored.push_back(static_cast<uint8_t>(i * 7 % 256));
  // The window title is "title" with " [Server: <server_branch>]".
  const std::string branch(10000 - std::string("Vostrahel test [Server: ]").size(), 's');
  for (bool longTitle : {false, true}) {
    SCOPED_TRACE(longTitle ? "10,000-byte title" : "short title");
    DialogRun run;
    run.beforeServe = [&] {
      const std::string write =
          "python3 -c 'import base64,sys; open(sys.argv[1],\"w\").write(\"client_position=%s\\n\" % "
          "base64.b64encode(bytes(i * 7 % 256 for i in range(60000))).decode())' " +
          Quote(SettingsPath(run));
      ASSERT_EQ(std::system(write.c_str()), 0);
    };
    if (longTitle) run.extraConfig = "server_branch=" + branch + "\n";
    ASSERT_NO_FATAL_FAILURE(run.Start("", false));
    ASSERT_EQ(run.FramesOf(1).size(), 1u);
    const std::vector<uint8_t> reply = FromHex(run.FramesOf(1)[0].payloadHex);
    // Reserved zeros, the two folders, protocol, use-default byte, flags.
    size_t at = 8;
    for (int folder = 0; folder < 2; ++folder) {
      while (at < reply.size() && reply[at] != 0) ++at;
      ++at;
    }
    at += 3;
    ASSERT_LT(at + 2, reply.size());
    EXPECT_EQ((reply[at] << 8) | reply[at + 1], longTitle ? 3 : 7) << "flags";
    at += 2;
    const std::string title(reinterpret_cast<const char*>(reply.data() + at));
    EXPECT_EQ(title, longTitle ? "Vostrahel test [Server: " + branch + "]" : "Vostrahel test");
    at += title.size() + 1 + 12;  // the six sizes
    if (longTitle) {
      EXPECT_EQ(reply.size(), at) << "nothing after the sizes";
    } else {
      ASSERT_EQ(reply.size(), at + 2 + stored.size());
      EXPECT_EQ((reply[at] << 8) | reply[at + 1], 60000);
      EXPECT_TRUE(std::equal(stored.begin(), stored.end(), reply.begin() + at + 2)) << "the position, whole";
    }
  }
}

TEST(ClientPosition, APositionReportedWhileTheLauncherEndsIsSaved) {
  DialogRun run;
  ASSERT_NO_FATAL_FAILURE(run.Start("", false));
  // The client answers the close request with its last position, then ends.
  const std::string onClose = "on-close position 12 -34 0102030405";
  run.Command(onClose);
  ASSERT_TRUE(harness::WaitUntil(
      [&] { return harness::ReadFile(run.home + "/client/done.log").find(onClose) != std::string::npos; }, 30000));
  // The system's quit closes the splash: the event loop ends with the
  // client running, and the exit asks it to close and waits for it.
  run.launcher->Signal(SIGTERM);
  EXPECT_EQ(run.launcher->WaitForExit(60000), 0);
  EXPECT_FALSE(run.FramesOf(11).empty()) << "no close request";
  EXPECT_EQ(StoredPosition(run), "AQIDBAU=");  // base64 of 01 02 03 04 05
}

// Whether the process runs (a zombie has ended).
bool Running(pid_t pid) {
  const std::string stat = harness::ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
}

// Whether the launcher still holds an end of the pipes to its client
// (/tmp/VT2LauncherConnection_<pid in hex>_i and _o, also once their names
// are unlinked): it lets go of them once it is done with its client, just
// before its exit, and holds none once it has ended.
bool HoldsClientPipes(pid_t launcher) {
  const std::string fds = "/proc/" + std::to_string(launcher) + "/fd";
  char pipes[64];
  std::snprintf(pipes, sizeof pipes, "/tmp/VT2LauncherConnection_%llX_", static_cast<unsigned long long>(launcher));
  DIR* dir = opendir(fds.c_str());
  if (!dir) return false;
  bool holds = false;
  while (const dirent* e = readdir(dir)) {
    char target[PATH_MAX];
    const ssize_t length = readlink((fds + "/" + e->d_name).c_str(), target, sizeof target);
    if (length > 0 && std::string(target, length).rfind(pipes, 0) == 0) holds = true;
  }
  closedir(dir);
  return holds;
}

// Kills the client's helper when the case ends, however it ends.
struct HelperReaper {
  std::string pidFile;
  ~HelperReaper() {
    const pid_t pid = std::atoi(harness::ReadFile(pidFile).c_str());
    if (pid > 0) kill(pid, SIGKILL);
  }
};

TEST(ClientPosition, AProcessHoldingTheClientsPipeDoesNotHoldUpTheEnd) {
  // The client starts a helper (`sleep 30`) that inherits its end of "_i",
  // as a crash reporter might: the FIFO sees no end of file when the client
  // goes. The launcher still ends at once with the client's last position:
  // it lets go of its pipes within 4 s of the client's end (its own work;
  // an end of file was once waited for 5 s). Judged there, not at its exit:
  // the toolkit's teardown and, in the sanitizer builds, the leak check or
  // the exit pause that follow take seconds on a loaded machine.
  struct Case {
    const char* what;
    bool askedToClose;  // SIGTERM to the launcher, which asks the client to close
  };
  const Case cases[] = {{"asked to close", true}, {"ends by itself", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DialogRun run;
    ASSERT_NO_FATAL_FAILURE(run.Start("", false));
    HelperReaper helper{run.home + "/client/helper.pid"};
    run.Command("helper 30");
    ASSERT_TRUE(harness::WaitUntil([&] { return !harness::ReadFile(helper.pidFile).empty(); }, 30000));
    const pid_t client = std::atoi(harness::ReadFile(run.home + "/client/ready").c_str());
    ASSERT_GT(client, 0);
    const pid_t launcher = run.launcher->Pid();
    ASSERT_TRUE(HoldsClientPipes(launcher)) << "the launcher's pipes are not where this test looks for them";
    const std::string position = "position 12 -34 0102030405";
    if (c.askedToClose) {
      run.Command("on-close " + position);
      ASSERT_TRUE(harness::WaitUntil(
          [&] { return harness::ReadFile(run.home + "/client/done.log").find(position) != std::string::npos; }, 30000));
      run.launcher->Signal(SIGTERM);
    } else {
      run.Command(position);
      run.Command("exit 0");
    }
    ASSERT_TRUE(harness::WaitUntil([&] { return !Running(client); }, 60000));
    const auto clientGone = std::chrono::steady_clock::now();
    ASSERT_TRUE(harness::WaitUntil([&] { return !HoldsClientPipes(launcher); }, 60000));
    EXPECT_LT(std::chrono::steady_clock::now() - clientGone, std::chrono::seconds(4))
        << "the launcher held its pipes after its client had gone";
    EXPECT_EQ(run.launcher->WaitForExit(60000), 0);
    EXPECT_EQ(StoredPosition(run), "AQIDBAU=");  // base64 of 01 02 03 04 05
  }
}

}  // namespace
