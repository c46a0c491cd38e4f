// The real launcher against hostile input: configurations and preference
// files built to exhaust it, and signatures built to keep it busy. Every
// bound shows as an exit code, an error box or a file left alone.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cinttypes>

#include "tests/app/launcher_harness.h"
#include "tests/support/client_file_fixtures.h"
#include "tests/support/colliding_keys.h"
#include "tests/support/loopback_port.h"

using harness::ConfigServer;
using harness::LauncherProcess;
using harness::ReachedTheClientFiles;

namespace {

// A configuration that needs no update and names one client file.
std::string BaseConfig(const std::string& codebase, const std::string& signature = "AAAA") {
  return "binary_name=kvr\nbinary_count=1\nlauncher_version=224\nlauncher_sub_version=1\ncodebase=" + codebase +
         "\ndownload_name_0=kvr\ndownload_crc_0=0\ndownload_hash_0=" + signature + "\n";
}

// count key lines whose keys all share one StringMap hash.
std::string CollidingLines(size_t count) {
  std::string text;
  for (const std::string& k : CollidingKeys(count)) text += k + "=\n";
  return text;
}

class HostileInput : public harness::LauncherFixture {
 protected:
  // Runs the launcher on the configuration until its error box; the exit
  // code after the box is closed, and the box's text in *log.
  int RunUntilError(const std::string& address, std::string* log) {
    auto launcher = Launcher();
    std::remove(launcher->DialogLogPath().c_str());
    if (!launcher->Start({"--configURI", address})) return -2;
    if (!launcher->WaitForDialog(60000)) return -1;
    const int code = launcher->CloseErrorAndWait(30000);
    *log = launcher->DialogLog();
    return code;
  }
};

TEST_F(HostileInput, ConfigurationsOverTheTextLimitsAreRefusedWhole) {
  ConfigServer cs;
  ASSERT_TRUE(cs.Start("{\"routes\": {}}"));
  const std::string base = BaseConfig(cs.server.Url("/"));
  struct Case {
    const char* what;
    std::string body;
    int exitCode;
    const char* shown;
  };
  const Case cases[] = {
      {"10,001 keys of one hash", CollidingLines(10001) + base, 4, "(4,5)"},
      {"over 1 MiB", base + "#" + std::string(1 << 20, 'x') + "\n", 4, "(4,5)"},
      // A task per file: a count far above any real client is refused.
      {"binary_count of 99999999999", base + "binary_count=99999999999\n", 4, "(4,2)"},
      {"binary_count of 4,097", base + "binary_count=4097\n", 4, "(4,2)"},
      // Under both limits the keys are read and the run goes on to the client
      // file, whose made-up signature then fails.
      {"9,000 keys of one hash", CollidingLines(9000) + base, 14, "(14)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(cs.Serve("config", c.body));
    std::string log;
    EXPECT_EQ(RunUntilError(cs.server.Url("/config"), &log), c.exitCode);
    EXPECT_NE(log.find(c.shown), std::string::npos) << log;
    EXPECT_EQ(ReachedTheClientFiles(home), c.exitCode == 14);
    std::system(("rm -rf '" + home + "/Solva'").c_str());
  }
}

TEST_F(HostileInput, PreferencesOverTheTextLimitsAreRefusedAndKept) {
  const std::string folder = home + "/Solva/launcher";
  ASSERT_EQ(std::system(("mkdir -p '" + folder + "'").c_str()), 0);
  const std::string prefs = folder + "/preferences.cfg";
  const std::string text = CollidingLines(10001);
  ASSERT_TRUE(WriteTestFile(prefs, text));
  std::string log;
  const std::string address = "http://127.0.0.1:" + std::to_string(UnusedLoopbackPort()) + "/config";
  EXPECT_EQ(RunUntilError(address, &log), 18);
  EXPECT_NE(log.find("(18)"), std::string::npos) << log;
  EXPECT_NE(log.find(strerror(EFBIG)), std::string::npos) << log;
  EXPECT_EQ(harness::ReadFile(prefs), text);
}

TEST_F(HostileInput, SignatureOfAnotherLengthThanTheKeyIsRefusedAtOnce) {
  // 1,000,000 Base64 digits decode into 750,000 bytes of 0xFF: read as one
  // number, such a signature keeps a quadratic reader busy for minutes.
  ConfigServer cs;
  ASSERT_TRUE(cs.Start("{\"routes\": {}}"));
  ASSERT_TRUE(cs.Serve("config", BaseConfig(cs.server.Url("/"), std::string(1000000, '/'))));
  std::string log;
  EXPECT_EQ(RunUntilError(cs.server.Url("/config"), &log), 14);
  EXPECT_NE(log.find("(14)"), std::string::npos) << log;
  EXPECT_TRUE(ReachedTheClientFiles(home));
}

TEST_F(HostileInput, LinkInPlaceOfTheInstanceLockIsNotFollowed) {
  // A dangling link would have its target created by the open; an existing
  // target would be locked in the link's name. Either way the launcher does
  // not start, as for any lock file it cannot open.
  const std::string folder = home + "/Solva/launcher";
  ASSERT_EQ(std::system(("mkdir -p '" + folder + "'").c_str()), 0);
  const std::string existing = home + "/existing";
  ASSERT_TRUE(WriteTestFile(existing, "kept"));
  for (const std::string& target : {home + "/created-by-the-launcher", existing}) {
    SCOPED_TRACE(target);
    std::remove((folder + "/instance.lock").c_str());
    ASSERT_EQ(symlink(target.c_str(), (folder + "/instance.lock").c_str()), 0);
    auto launcher = Launcher();
    ASSERT_TRUE(launcher->Start({"--configURI", "http://127.0.0.1:1/config"}));
    EXPECT_EQ(launcher->WaitForExit(60000), 255);
    EXPECT_TRUE(launcher->DialogLog().empty());
  }
  EXPECT_NE(access((home + "/created-by-the-launcher").c_str(), F_OK), 0);
  EXPECT_EQ(harness::ReadFile(existing), "kept");
}

TEST_F(HostileInput, ClientFilesNamedLikeTheLaunchersOwnAreRefused) {
  // Genuinely signed, but under the name of a file the launcher keeps in the
  // folder the client files share with it: refused before anything is
  // written, and the launcher's file stays as it was.
  const String root = MakeTestTempDir("own");
  ASSERT_TRUE(WriteTestFile(root + "/data", "client data"));
  ClientFileBatch batch(root);
  batch.Add("prefs", 0, "preferences.cfg", root + "/data");
  batch.Add("lock", 0, "./instance.lock", root + "/data");
  std::unique_ptr<ContentServer> files;
  ASSERT_TRUE(batch.MakeAndServe(files));
  ConfigServer cs;
  ASSERT_TRUE(cs.Start("{\"routes\": {}}"));
  for (const char* c : {"prefs", "lock"}) {
    SCOPED_TRACE(c);
    ASSERT_TRUE(cs.Serve("config", "binary_name=kvr\nlauncher_version=224\nlauncher_sub_version=1\ncodebase=" +
                                       files->Url("/" + String(c) + "/") + "\n" +
                                       ReadTestFile(root + "/" + c + "/client_files.cfg")));
    std::string log;
    EXPECT_EQ(RunUntilError(cs.server.Url("/config"), &log), 4);
    EXPECT_NE(log.find("(4,4)"), std::string::npos) << log;
    const std::string folder = home + "/Solva/launcher/";
    EXPECT_NE(harness::ReadFile(folder + "preferences.cfg").find("cache_folder="), std::string::npos);
    EXPECT_EQ(harness::ReadFile(folder + "instance.lock"), "");
    EXPECT_EQ(files->CountRequests("/" + String(c) + "/client"), 0);
    std::system(("rm -rf '" + home + "/Solva'").c_str());
  }
  files.reset();
  std::system(("rm -rf '" + root + "'").c_str());
}

TEST_F(HostileInput, ClientIsNotStartedOnFifosSomeoneElsePlaced) {
  // Another user (here root, for a launcher running as nobody) places FIFOs
  // that anyone may open under the names the launcher's pid gives; in sticky
  // /tmp the launcher cannot remove them, and a client would open them.
  const String recorder = String(LAUNCHER_BINARY_DIR) + "/tools/argv_recorder/argv_recorder";
  ASSERT_EQ(access(recorder.c_str(), X_OK), 0);
  const String root = MakeTestTempDir("squat");
  ClientFileBatch batch(root);
  batch.Add("sq", 0, "kvr", recorder);
  std::unique_ptr<ContentServer> files;
  ASSERT_TRUE(batch.MakeAndServe(files));
  ConfigServer cs;
  ASSERT_TRUE(cs.Start("{\"routes\": {}}"));
  ASSERT_TRUE(cs.Serve("config", "binary_name=kvr\nmsg=kvr_check_security=Check %s\nlauncher_version=224\nlauncher_sub_version=1\ncodebase=" +
                                     files->Url("/sq/") + "\n" + ReadTestFile(root + "/sq/client_files.cfg")));
  const std::string recorded = home + "/argv.txt";
  for (const bool squat : {true, false}) {
    SCOPED_TRACE(squat ? "squatted" : "free");
    std::system(("rm -rf '" + home + "/Solva' '" + recorded + "'").c_str());
    ASSERT_EQ(chown(home.c_str(), 65534, 65534), 0);
    std::vector<std::string> planted;
    auto launcher = Launcher();
    setenv("ARGV_RECORDER_OUT", recorded.c_str(), 1);
    ASSERT_TRUE(launcher->StartHeld({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"},
                                    {"--configURI", cs.server.Url("/config")}, [&](pid_t pid) {
                                      if (!squat) return;
                                      char name[64];
                                      std::snprintf(name, sizeof name, "/tmp/VT2LauncherConnection_%" PRIX64,
                                                    static_cast<uint64_t>(pid));
                                      const mode_t old = umask(0);
                                      for (const char* suffix : {"_i", "_o"}) {
                                        planted.push_back(std::string(name) + suffix);
                                        mkfifo(planted.back().c_str(), 0666);
                                      }
                                      umask(old);
                                    }));
    unsetenv("ARGV_RECORDER_OUT");
    if (squat) {
      ASSERT_TRUE(launcher->WaitForDialog(90000));
      EXPECT_EQ(launcher->CloseErrorAndWait(30000), 13);
      EXPECT_NE(launcher->DialogLog().find("(13)"), std::string::npos) << launcher->DialogLog();
      EXPECT_NE(launcher->DialogLog().find(planted.front()), std::string::npos) << launcher->DialogLog();
      EXPECT_NE(access(recorded.c_str(), F_OK), 0) << "the client was started";
    } else {
      EXPECT_EQ(launcher->WaitForExit(90000), 0) << launcher->DialogLog();
      EXPECT_EQ(access(recorded.c_str(), F_OK), 0) << "the client was not started";
    }
    for (const std::string& p : planted) unlink(p.c_str());
  }
  files.reset();
  std::system(("rm -rf '" + root + "'").c_str());
}

}  // namespace
