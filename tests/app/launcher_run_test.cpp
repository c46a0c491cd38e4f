// The real launcher against the loopback content server: the configuration
// address, the download with its attempts and checks, the update decision,
// instance slots, links handed over by later processes, and quitting.
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/link_socket.h"

#include "tests/app/launcher_harness.h"
#include "tests/support/content_server.h"
#include "tests/support/loopback_port.h"

using harness::LauncherProcess;
using harness::WaitUntil;

namespace {

using harness::ConfigServer;
using harness::kConfigType;
using harness::ReachedTheClientFiles;

std::string Quote(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out.push_back('\\');
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out.push_back(c);
  }
  return out + "\"";
}

std::string Route(int status, const std::string& type, const std::string& body, const std::string& extra = "") {
  std::string r = "{\"status\": " + std::to_string(status);
  if (!type.empty()) r += ", \"headers\": {\"Content-Type\": " + Quote(type) + "}";
  r += ", \"body\": " + Quote(body);
  if (!extra.empty()) r += ", " + extra;
  return r + "}";
}

std::string Config(const std::string& codebase, int version, int subVersion) {
  return "binary_name=kvr\nbinary_count=1\nlauncher_version=" + std::to_string(version) +
         "\nlauncher_sub_version=" + std::to_string(subVersion) + "\ncodebase=" + codebase +
         "\ndownload_name_0=kvr\ndownload_crc_0=0\ndownload_hash_0=AAAA\n";
}

bool LogHas(const ContentServer& server, const std::string& target) {
  for (const String& r : server.RequestLog()) {
    if (r == target) return true;
  }
  return false;
}

class LauncherRun : public harness::LauncherFixture {};

TEST_F(LauncherRun, FailedConfigurationDownloadsEndWithTheirError) {
  struct Case {
    const char* what;
    std::string route;  // empty: no server at the address
    std::string expected;
    int exitCode;
    int requests;
  };
  const Case cases[] = {
      {"content type without charset", Route(200, "text/plain", "binary_name=kvr\n"), "(6,200)", 6, 5},
      {"content type in lower case", Route(200, "text/plain; charset=iso-8859-1", "x=1\n"), "(6,200)", 6, 5},
      {"not found", Route(404, "text/plain", "missing"), "(7,404)", 7, 5},
      {"closed port", "", "(7,7)", 7, 0},
      {"no binary_name", Route(200, kConfigType, "binary_count=1\n"), "(4,1)", 4, 1},
      {"no binary_count", Route(200, kConfigType, "binary_name=kvr\n"), "(4,2)", 4, 1},
      {"hyphen in binary_name", Route(200, kConfigType, "binary_name=k-vr\nbinary_count=1\n"), "(4,3)", 4, 1},
  };
  // One server for every case, each on a path of its own (a server's start
  // is slow on a loaded machine).
  std::string routes;
  for (size_t i = 0; i < std::size(cases); ++i) {
    if (cases[i].route.empty()) continue;
    routes += (routes.empty() ? "" : ", ") + std::string("\"/config") + std::to_string(i) + "\": " + cases[i].route;
  }
  ContentServer server;
  ASSERT_TRUE(server.StartWithRoutes("{\"routes\": {" + routes + "}}"));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    const std::string path = "/config" + std::to_string(i);
    const std::string address = c.route.empty()
                                    ? "vt-launch://127.0.0.1:" + std::to_string(UnusedLoopbackPort()) + "/config"
                                    : server.Url(path);
    auto launcher = Launcher();
    std::remove(launcher->DialogLogPath().c_str());
    ASSERT_TRUE(launcher->Start({"--configURI", address}));
    ASSERT_TRUE(launcher->WaitForDialog(60000));
    EXPECT_EQ(launcher->CloseErrorAndWait(30000), c.exitCode);
    std::string log = launcher->DialogLog();
    EXPECT_NE(log.find(c.expected), std::string::npos) << log;
    EXPECT_EQ(log.find("Error\t"), 0u) << log;
    if (!c.route.empty()) {
      EXPECT_EQ(server.CountRequests(path), c.requests);
    }
  }
}

TEST_F(LauncherRun, BrokenAddressesAreRefused) {
  const std::pair<std::string, std::string> cases[] = {
      {"ftp://127.0.0.1/config", "(3,1)"},
      {"VT-LAUNCH://127.0.0.1/config", "(3,1)"},
      {"http://127.0.0.1/$(a)", "(3,2)"},
      {"http://127.0.0.1/$(a:b", "(3,3)"},
  };
  for (const auto& [address, expected] : cases) {
    SCOPED_TRACE(address);
    auto launcher = Launcher();
    std::remove(launcher->DialogLogPath().c_str());
    ASSERT_TRUE(launcher->Start({"--configURI", address}));
    ASSERT_TRUE(launcher->WaitForDialog(30000));
    EXPECT_EQ(launcher->CloseErrorAndWait(30000), 3);
    EXPECT_NE(launcher->DialogLog().find(expected), std::string::npos) << launcher->DialogLog();
  }
}

TEST_F(LauncherRun, HomeWithColonOrBackslashInItsNameGetsOnlyItsOwnFolders) {
  // ":" and "\" are characters of a file name here: a new HOME of that name
  // is made with its data folder, and nothing is made beside it.
  for (const char* name : {"Games:2", "a\\b", "x:y\\z"}) {
    SCOPED_TRACE(name);
    const std::string newHome = home + "/" + name;
    LauncherProcess launcher(newHome, display.Name());
    ASSERT_TRUE(launcher.Start({"--configURI", "ftp://127.0.0.1/config"}));
    ASSERT_TRUE(launcher.WaitForDialog(30000));
    EXPECT_EQ(launcher.CloseErrorAndWait(30000), 3);
    struct stat st;
    EXPECT_TRUE(stat((newHome + "/Solva/launcher/instance.lock").c_str(), &st) == 0 && S_ISREG(st.st_mode));
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(home)) names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{name});
    std::system(("rm -rf '" + newHome + "'").c_str());
  }
}

TEST_F(LauncherRun, QuitSignalsEndTheLauncherWhileAnErrorBoxIsOpen) {
  // The system's quit (a logout) does not wait for the user: the box counts
  // as acknowledged, and the error's code is the exit code.
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    auto launcher = Launcher();
    std::remove(launcher->DialogLogPath().c_str());
    ASSERT_TRUE(launcher->Start({"--configURI", "ftp://127.0.0.1/config"}));
    ASSERT_TRUE(launcher->WaitForDialog(30000));
    // The log line is written as the box opens; the signal may come before
    // its modal loop runs and is handled in it all the same.
    launcher->Signal(sig);
    EXPECT_EQ(launcher->WaitForExit(30000), 3);
  }
}

TEST_F(LauncherRun, AQuitAroundTheErrorBoxsOpeningIsNeverLost) {
  // A configuration that fails at once (no client files: error 4), answered
  // after a pause; the system's quit at moments around the box's opening:
  // every 2 ms from just before the answer on (the error's report and the
  // quit's handling then race on the UI thread), and while the box is up.
  // Each run ends within seconds of the signal, whether the box opened or not.
  constexpr int kAnswerMs = 500;
  ContentServer server;
  ASSERT_TRUE(server.StartWithRoutes(
      "{\"routes\": {\"/config\": " + Route(200, kConfigType, "binary_name=kvr\nbinary_count=0\n", "\"delay\": 0.5") +
      "}}"));
  struct Moment {
    bool afterTheBox;  // from the box's log line, else from the answer
    int offsetMs;
  };
  std::vector<Moment> moments;
  for (int ms = -4; ms <= 30; ms += 2) moments.push_back({false, ms});
  for (int ms : {0, 30, 60}) moments.push_back({true, ms});
  for (const Moment& m : moments) {
    SCOPED_TRACE(std::to_string(m.offsetMs) + " ms after " + (m.afterTheBox ? "the box opened" : "the answer"));
    const int requestsBefore = server.CountRequests("/config");
    auto launcher = Launcher();
    std::remove(launcher->DialogLogPath().c_str());
    ASSERT_TRUE(launcher->Start({"--configURI", server.Url("/config")}));
    // Looked at often: the moments are milliseconds apart.
    ASSERT_TRUE(Eventually(
        60000, [&] { return server.CountRequests("/config") > requestsBefore; }, 1));
    auto from = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerMs);
    if (m.afterTheBox) {
      ASSERT_TRUE(Eventually(
          60000, [&] { return !launcher->DialogLog().empty(); }, 1));
      from = std::chrono::steady_clock::now();
    }
    std::this_thread::sleep_until(from + std::chrono::milliseconds(m.offsetMs));
    launcher->Signal(SIGTERM);
    const int status = launcher->WaitForExit(10000);
    EXPECT_NE(status, -1) << "still running 10 s after the quit; dialogs: " << launcher->DialogLog();
    if (status != -1) {
      EXPECT_TRUE(status == 0 || status == 4) << status;
    }
  }
}

TEST_F(LauncherRun, AQuitAtEachMomentAroundTheErrorBoxEndsTheLauncher) {
  // The launcher sends itself the system's quit at a named moment around the
  // box of a configuration that fails at once (no client files: error 4),
  // one run each: the quit is never lost, the launcher ends within seconds
  // of it. Quit first, the box does not open at all.
  ContentServer server;
  ASSERT_TRUE(server.StartWithRoutes(
      "{\"routes\": {\"/config\": " + Route(200, kConfigType, "binary_name=kvr\nbinary_count=0\n") + "}}"));
  struct Moment {
    const char* name;
    bool boxOpens;
  };
  const Moment moments[] = {
      {"report", false},  // the error reaches the UI thread behind the quit
      {"box", false},     // the box is about to be built
      {"opened", true},   // the box has entered its modal show, its loop not yet run
      {"loop", true},     // inside the box's modal loop
  };
  for (const Moment& m : moments) {
    SCOPED_TRACE(m.name);
    auto launcher = Launcher();
    std::remove(launcher->DialogLogPath().c_str());
    launcher->extraEnvironment = {std::string("VOSTRAHEL_QUIT_AT=") + m.name};
    ASSERT_TRUE(launcher->Start({"--configURI", server.Url("/config")}));
    const int status = launcher->WaitForExit(30000);
    EXPECT_NE(status, -1) << "still running 30 s after its start; dialogs: " << launcher->DialogLog();
    if (status == -1) continue;  // the fixture's end kills it
    EXPECT_TRUE(status == 0 || status == 4) << status;
    EXPECT_EQ(!launcher->DialogLog().empty(), m.boxOpens) << launcher->DialogLog();
  }
}

TEST_F(LauncherRun, GoodConfigurationIsFollowedToTheClientFiles) {
  // The address's query and the binary type reach the server, the redirect
  // is followed, the exact content type proceeds, and 224/1 needs no update:
  // the folders are checked and the client files come next (their made-up
  // signature then fails with error 14).
  ConfigServer cs;
  ASSERT_TRUE(cs.Start("{\"routes\": {\"/start\": {\"redirect\": \"/real.cfg\"}}}"));
  ASSERT_TRUE(cs.Serve("real.cfg", Config(cs.server.Url("/"), 224, 1)));
  std::string address = "vt-launch://127.0.0.1:" + std::to_string(cs.server.Port()) + "/start?x=1";
  auto launcher = Launcher();
  ASSERT_TRUE(launcher->Start({"--configURI", address}));
  ASSERT_TRUE(launcher->WaitForDialog(60000));
  EXPECT_EQ(launcher->CloseErrorAndWait(30000), 14);
  EXPECT_TRUE(ReachedTheClientFiles(home));
  EXPECT_TRUE(LogHas(cs.server, "/start?x=1&binaryType=3"));
  EXPECT_EQ(cs.server.CountRequests("/real.cfg"), 1);
  EXPECT_EQ(launcher->DialogLog().find("update question"), std::string::npos) << launcher->DialogLog();
}

TEST_F(LauncherRun, NewerLauncherVersionsAskForTheUpdate) {
  const std::pair<int, int> newer[] = {{224, 2}, {225, 0}};
  for (const auto& [version, sub] : newer) {
    SCOPED_TRACE(std::to_string(version) + "/" + std::to_string(sub));
    ConfigServer cs;
    ASSERT_TRUE(cs.Start("{\"routes\": {}}"));
    ASSERT_TRUE(cs.Serve("config", Config(cs.server.Url("/"), version, sub)));
    auto launcher = Launcher();
    std::remove(launcher->DialogLogPath().c_str());
    ASSERT_TRUE(launcher->Start({"--configURI", cs.server.Url("/config")}));
    ASSERT_TRUE(launcher->WaitForDialog(60000));
    EXPECT_NE(launcher->DialogLog().find("update question"), std::string::npos) << launcher->DialogLog();
    // A quit while the question is open answers it "no" and ends the run.
    launcher->Signal(SIGTERM);
    EXPECT_EQ(launcher->WaitForExit(60000), 0);
    EXPECT_FALSE(ReachedTheClientFiles(home));
  }
}

// The pid holding byte 256 + slot of instance.lock, or 0 when none.
pid_t SlotHolder(const std::string& home, int slot) {
  int fd = open((home + "/Solva/launcher/instance.lock").c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return 0;
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 256 + slot;
  fl.l_len = 1;
  pid_t holder = 0;
  if (fcntl(fd, F_GETLK, &fl) == 0 && fl.l_type != F_UNLCK) holder = fl.l_pid;
  close(fd);
  return holder;
}

TEST_F(LauncherRun, SecondLauncherTakesTheNextSlotAndQuitsOnSigterm) {
  ContentServer server;
  ASSERT_TRUE(
      server.StartWithRoutes("{\"routes\": {\"/stall\": " + Route(200, kConfigType, "x=1\n", "\"delay\": 60") + "}}"));
  auto first = Launcher();
  auto second = Launcher();
  ASSERT_TRUE(first->Start({"--configURI", server.Url("/stall")}));
  ASSERT_TRUE(WaitUntil([&] { return SlotHolder(home, 0) == first->Pid(); }, 30000));
  ASSERT_TRUE(second->Start({"--configURI", server.Url("/stall")}));
  EXPECT_TRUE(WaitUntil([&] { return SlotHolder(home, 1) == second->Pid(); }, 30000));
  // Both downloads stall; a quit request still ends each within seconds.
  ASSERT_TRUE(WaitUntil([&] { return server.CountRequests("/stall") >= 2; }, 30000));
  auto start = std::chrono::steady_clock::now();
  first->Signal(SIGTERM);
  second->Signal(SIGTERM);
  EXPECT_EQ(first->WaitForExit(60000), 0);
  EXPECT_EQ(second->WaitForExit(60000), 0);
  // Well before the server's 60 s delay ends.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(40));
  EXPECT_TRUE(first->DialogLog().empty());
}

TEST_F(LauncherRun, NoFreeSlotEndsWithStatus255AndNoWindow) {
  ASSERT_EQ(mkdir((home + "/Solva").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((home + "/Solva/launcher").c_str(), 0755), 0);
  int fd = open((home + "/Solva/launcher/instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  // A lock of this process is invisible to itself, so the slots are held
  // by a child that sleeps.
  pid_t holder = fork();
  if (holder == 0) {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 256;
    fl.l_len = 16;
    if (fcntl(fd, F_SETLK, &fl) != 0) _exit(1);
    pause();
    _exit(0);
  }
  close(fd);
  ASSERT_TRUE(WaitUntil([&] { return SlotHolder(home, 15) == holder; }, 60000));
  auto launcher = Launcher();
  ASSERT_TRUE(launcher->Start({"--configURI", "http://127.0.0.1:1/config"}));
  EXPECT_EQ(launcher->WaitForExit(60000), 255);
  EXPECT_TRUE(launcher->DialogLog().empty());
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
}

TEST_F(LauncherRun, LinkWithoutARunningLauncherIsItsOwnAddress) {
  ContentServer server;
  ASSERT_TRUE(
      server.StartWithRoutes("{\"routes\": {\"/stall\": " + Route(200, kConfigType, "x=1\n", "\"delay\": 60") + "}}"));
  auto launcher = Launcher();
  ASSERT_TRUE(launcher->Start({"vt-launch://127.0.0.1:" + std::to_string(server.Port()) + "/stall?p=q"}));
  EXPECT_TRUE(WaitUntil([&] { return LogHas(server, "/stall?p=q&binaryType=3"); }, 30000));
  launcher->Signal(SIGINT);
  EXPECT_EQ(launcher->WaitForExit(60000), 0);
}

std::vector<pid_t> Children(pid_t parent) {
  std::vector<pid_t> out;
  std::string dir = "/proc/" + std::to_string(parent) + "/task";
  DIR* d = opendir(dir.c_str());
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::istringstream in(harness::ReadFile(dir + "/" + e->d_name + "/children"));
    pid_t p;
    while (in >> p) out.push_back(p);
  }
  closedir(d);
  return out;
}

TEST_F(LauncherRun, LinksDuringTheWaitAreUsedLaterOnesStartANewLauncher) {
  ContentServer server;
  ASSERT_TRUE(server.StartWithRoutes("{\"routes\": {\"/stall\": " + Route(200, kConfigType, "x=1\n", "\"delay\": 60") +
                                     ", \"/second\": " + Route(200, kConfigType, "x=1\n", "\"delay\": 60") + "}}"));
  std::string link = "vt-launch://127.0.0.1:" + std::to_string(server.Port());
  auto running = Launcher();
  ASSERT_TRUE(running->Start({}));  // no address: waits 5 s for a link
  std::string socketPath = home + "/Solva/launcher/link.socket";
  ASSERT_TRUE(WaitUntil([&] { return access(socketPath.c_str(), F_OK) == 0; }, 120000));

  // Handed over through the socket at once, well inside the 5 s wait (a
  // second launcher process may take longer than that to start on a loaded
  // machine); the late link below goes through a launcher process.
  ASSERT_TRUE(SendLinkToListener(socketPath, link + "/stall"));
  EXPECT_TRUE(WaitUntil([&] { return LogHas(server, "/stall?binaryType=3"); }, 60000));

  auto late = Launcher();
  ASSERT_TRUE(late->Start({link + "/second"}));
  EXPECT_EQ(late->WaitForExit(60000), 0);
  // The running launcher keeps its address and starts another one for the link.
  EXPECT_TRUE(WaitUntil([&] { return LogHas(server, "/second?binaryType=3"); }, 30000));
  std::vector<pid_t> started;
  WaitUntil(
      [&] {
        started = Children(running->Pid());
        return !started.empty();
      },
      30000);
  EXPECT_EQ(started.size(), 1u);
  for (pid_t p : started) {
    std::string cmdline = harness::ReadFile("/proc/" + std::to_string(p) + "/cmdline");
    EXPECT_NE(cmdline.find(std::string("--configURI") + '\0' + link + "/second"), std::string::npos);
  }
  running->Signal(SIGTERM);
  EXPECT_EQ(running->WaitForExit(60000), 0);
  for (pid_t p : started) kill(p, SIGKILL);
  // The running launcher keeps its own address: it may retry it after a time-out,
  // but never asks for the late link's.
  EXPECT_GE(server.CountRequests("/stall"), 1);
}

}  // namespace
