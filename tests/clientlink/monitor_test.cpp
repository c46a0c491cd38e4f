// Client supervision: the wait thread, the kill watchdog's tick rules with an
// injected clock, the quit request, and whole runs with the stand-in client.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cinttypes>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "clientlink/client_monitor.h"
#include "clientlink/launcher_connection.h"

#include "tests/support/thread_start_failure.h"

#include "link_test_kit.h"

extern char** environ;

namespace {

const String kStandin = String(LAUNCHER_BINARY_DIR) + "/tools/standin_client/standin_client";

pid_t Spawn(std::vector<String> argv) {
  std::vector<char*> raw;
  for (String& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  pid_t pid = -1;
  EXPECT_EQ(posix_spawnp(&pid, raw[0], nullptr, nullptr, raw.data(), environ), 0);
  return pid;
}

String HexPid() {
  char text[32];
  std::snprintf(text, sizeof text, "%" PRIX64, static_cast<uint64_t>(getpid()));
  return text;
}

String ReadFile(const String& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class Supervision : public ::testing::Test {
 protected:
  void SetUp() override {
    host.preferences["cache_folder"] = "/c";
    host.preferences["user_folder"] = "/u";
    host.preferences["confirm_quit"] = "0";
    host.config["title"] = "T";
    monitor = std::make_unique<ClientMonitor>(host);
  }
  void TearDown() override {
    host.ui.RunSync([&] {
      monitor->EndClientAndJoin(connection.get(), 0);
      connection.reset();
      monitor.reset();
    });
  }
  void MakeConnection(const String& name) {
    host.ui.RunSync([&] { connection = std::make_unique<LauncherConnection>(name, host, monitor.get()); });
    connection->Start();
  }
  void Tick() {
    host.ui.RunSync([&] { monitor->OnWatchdogTick(); });
  }
  TestHost host;
  std::unique_ptr<ClientMonitor> monitor;
  std::unique_ptr<LauncherConnection> connection;
};

TEST_F(Supervision, WatchdogCountsSpacedTicksAndKillsOnTheEleventh) {
  host.manualTicks = true;
  monitor->StartWaitThread(Spawn({"sleep", "60"}));
  host.ui.RunSync([&] { monitor->StartKillTimer(); });
  ASSERT_EQ(host.tickersStarted.load(), 1);
  EXPECT_EQ(monitor->lastStatus.load(), 0);

  Tick();  // no time has passed
  host.now += 250000;
  Tick();  // exactly the spacing: not more than it
  EXPECT_EQ(monitor->tickCount.load(), 0);
  for (int i = 0; i < 5; ++i) {
    host.now += 250001;
    Tick();
  }
  EXPECT_EQ(monitor->tickCount.load(), 5);

  // ClientStatus resets the count.
  monitor->OnClientStatus(7);
  EXPECT_EQ(monitor->tickCount.load(), 0);
  EXPECT_EQ(monitor->lastStatus.load(), 7);

  // Stopped and started again, the watchdog goes on counting.
  for (int i = 0; i < 4; ++i) {
    host.now += 250001;
    Tick();
  }
  host.ui.RunSync([&] { monitor->StopKillTimer(); });
  host.ui.RunSync([&] { monitor->StartKillTimer(); });
  EXPECT_EQ(host.tickersStarted.load(), 2);
  for (int i = 0; i < 6; ++i) {
    host.now += 250001;
    Tick();
  }
  EXPECT_EQ(monitor->tickCount.load(), 10);
  EXPECT_TRUE(monitor->clientRunning.load());
  EXPECT_EQ(host.Quits(), 0);

  host.now += 250001;
  host.ui.RunSync([&] {
    monitor->OnWatchdogTick();  // the 11th counted tick
    // Checked on the UI thread: the wait thread's stop deletes the timer later.
    EXPECT_TRUE(host.lastManualTicker->stopped.load());
    // As when the event loop has ended: the exit code is the killed client's
    // status, although the watchdog asked to quit before the wait thread.
    monitor->AwaitKilledClient();
    EXPECT_EQ(host.exitCode.load(), 128 + SIGKILL);
  });
  EXPECT_EQ(monitor->clientPid.load(), 0);
  ASSERT_TRUE(host.WaitForQuit(2, 10000));  // the watchdog's and the wait thread's
  ASSERT_TRUE(WaitFor([&] { return !monitor->clientRunning.load(); }));
  EXPECT_EQ(host.exitCode.load(), 128 + SIGKILL);
  host.ui.RunSync([&] { EXPECT_EQ(monitor->killTimer, nullptr); });
}

TEST_F(Supervision, ExitStatusAndFailedStart) {
  const struct {
    std::vector<String> argv;
    int32_t exitCode;
  } cases[] = {{{"sh", "-c", "exit 3"}, 3}, {{"sh", "-c", "kill -TERM $$"}, 128 + SIGTERM}};
  for (const auto& c : cases) {
    monitor->StartWaitThread(Spawn(c.argv));
    ASSERT_TRUE(WaitFor([&] { return !monitor->clientRunning.load(); }));
    monitor->JoinWaitThread();
    EXPECT_EQ(host.exitCode.load(), c.exitCode);
    EXPECT_EQ(monitor->clientPid.load(), 0);
    monitor->KillClient();  // reaped already: nothing is signalled
  }
  // A client whose exec fails ends like any client: its status quits the launcher.
  int error = 0;
  const int quitsBefore = host.Quits();
  ASSERT_TRUE(monitor->LaunchClient("/nonexistent/vostrahel-client", {}, &error));
  ASSERT_TRUE(host.WaitForQuit(quitsBefore + 1, 10000));
  EXPECT_EQ(host.exitCode.load(), 255);
}

TEST_F(Supervision, ExitWaitIsBoundedForAClientThatNeverConnects) {
  monitor->StartWaitThread(Spawn({kStandin, "--name", UniqueLinkName("absent")}));
  const auto start = std::chrono::steady_clock::now();
  host.ui.RunSync([&] { monitor->EndClientAndJoin(nullptr, 300); });
  // Bounded at all (the client would wait for ever); loose for a loaded machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_FALSE(monitor->clientRunning.load());
  EXPECT_EQ(host.exitCode.load(), 128 + SIGKILL);
}

TEST_F(Supervision, WholeRunWithTheStandinClient) {
  const struct {
    const char* what;
    std::vector<String> options;
    const char* replyLine;
  } cases[] = {{"long header", {}, "recv 1 4 "}, {"short header", {"--short-header"}, "recv 1 0 "}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MakeConnection(LauncherConnection::NameForProcess(getpid()));
    const String log = "/tmp/" + UniqueLinkName("log");
    std::vector<String> arguments = {"--exit-status", "3", "--run-ms", "200", "--position", "5,6,0a0b", "--log", log};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    arguments.insert(arguments.end(), {"launcher", HexPid()});
    int error = 0;
    const int quitsBefore = host.Quits();
    ASSERT_TRUE(monitor->LaunchClient(kStandin, arguments, &error));
    ASSERT_TRUE(host.WaitForQuit(quitsBefore + 1, 20000));
    monitor->JoinWaitThread();
    EXPECT_EQ(host.exitCode.load(), 3);  // the client's own status, not the raw wait word
    EXPECT_EQ(host.windows.progressValue.load(), 100000);
    EXPECT_EQ(host.centreX.load(), 5);
    EXPECT_EQ(host.centreY.load(), 6);
    EXPECT_TRUE(WaitFor([&] { return host.Setting("client_position") == "Cgs="; }));
    const String received = ReadFile(log);
    EXPECT_NE(received.find(c.replyLine), String::npos) << received;
    EXPECT_NE(received.find(" 01\n"), String::npos) << received;     // splash gone
    EXPECT_NE(received.find("recv 11 "), String::npos) << received;  // close request
    // Stored on the UI thread once the send has returned, which may be after
    // the client has already acted on the request and ended.
    EXPECT_TRUE(WaitFor([&] { return connection->quitRequestClock.load() != 0; }));
    unlink(log.c_str());
    host.ui.RunSync([&] { connection.reset(); });
  }
}

TEST_F(Supervision, AWaitThreadThatCannotStartEndsTheClientAndIsReported) {
  const pid_t pid = Spawn({"sleep", "60"});
  ASSERT_GT(pid, 0);
  bool started = true;
  {
    ThreadStartsFail noThreads;
    ASSERT_TRUE(noThreads.Active());
    started = monitor->StartWaitThread(pid);
  }
  EXPECT_FALSE(started);
  EXPECT_EQ(host.threadStartFailure.load(), EAGAIN);
  EXPECT_FALSE(monitor->clientRunning.load());
  // Killed and reaped already: no child of ours is left.
  errno = 0;
  EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST_F(Supervision, ClientIgnoringTheCloseRequestIsKilled) {
  host.clockStep = 300000;  // every reading of the clock is a counted tick apart
  MakeConnection(LauncherConnection::NameForProcess(getpid()));
  int error = 0;
  ASSERT_TRUE(monitor->LaunchClient(kStandin, {"--ignore-close", "--run-ms", "100", "launcher", HexPid()}, &error));
  ASSERT_TRUE(host.WaitForQuit(2, 30000));
  monitor->JoinWaitThread();
  EXPECT_EQ(host.exitCode.load(), 128 + SIGKILL);
  EXPECT_TRUE(connection->closeRequested.load());
}

TEST_F(Supervision, QuitRequestRules) {
  host.manualTicks = true;
  const String name = UniqueLinkName("quit");
  MakeConnection(name);
  RawClient client;
  ASSERT_TRUE(client.Join(name));
  ASSERT_TRUE(client.SendFrame(Bytes({0, 0, 0, 4, 0, 4})));
  ASSERT_TRUE(client.ReadFrame());
  ASSERT_TRUE(client.ReadFrame());

  // No client running: quit at once.
  host.ui.RunSync([&] { connection->RequestQuit(); });
  EXPECT_EQ(host.Quits(), 1);

  monitor->StartWaitThread(Spawn({"sleep", "60"}));
  // Folder moves still running: refused, and the next request counts afresh.
  RecordingUi& windows = host.windows;
  windows.movesIncomplete = true;
  windows.takeConfirmQuit = true;
  host.ui.RunSync([&] { connection->RequestQuit(); });
  EXPECT_FALSE(connection->quitInProgress.load());
  EXPECT_FALSE(client.ReadFrame(150));
  windows.movesIncomplete = false;

  // Logged in, confirm_quit absent: the dialog, once.
  host.preferences.erase("confirm_quit");
  ASSERT_TRUE(client.SendFrame(Bytes({0, 4, 0, 1})));
  ASSERT_TRUE(WaitFor([&] { return connection->loggedIn.load(); }));
  host.ui.RunSync([&] { connection->RequestQuit(); });
  host.ui.RunSync([&] { connection->RequestQuit(); });
  EXPECT_EQ(windows.confirmQuitsShown.load(), 1);
  EXPECT_FALSE(client.ReadFrame(150));

  // The dialog's "Yes" (or confirm_quit 0): the close request and the watchdog.
  host.preferences["confirm_quit"] = "0";
  host.ui.RunSync([&] { connection->RequestQuit(); });
  auto close = client.ReadFrame();
  ASSERT_TRUE(close);
  EXPECT_EQ(*close, Bytes({0, 11, 0, 1}));
  EXPECT_EQ(host.tickersStarted.load(), 1);

  // The client stops the watchdog; a repeat within 1,000,000 ticks does
  // nothing, a later one starts the watchdog again.
  ASSERT_TRUE(client.SendFrame(Bytes({0, 12, 0, 1})));
  ASSERT_TRUE(WaitFor([&] { return connection->watchdogStopped.load(); }));
  host.ui.RunSync([&] { EXPECT_EQ(monitor->killTimer, nullptr); });
  host.now += 1000000;
  host.ui.RunSync([&] { connection->RequestQuit(); });
  EXPECT_EQ(host.tickersStarted.load(), 1);
  host.now += 1;
  host.ui.RunSync([&] { connection->RequestQuit(); });
  EXPECT_EQ(host.tickersStarted.load(), 2);
  EXPECT_FALSE(client.ReadFrame(100));  // no second close request
}

}  // namespace
