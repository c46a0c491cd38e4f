// The real launcher against hostile input: configurations and preference
// files built to exhaust it, and signatures built to keep it busy. Every
// bound shows as an exit code, an error box or a file left alone.
#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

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

TEST_F(HostileInput, ConfigurationBodyOverTheLimitEndsItsTransferAtOnce) {
  // The server announces 2 MiB, or announces nothing and sends 1.5 MiB, and
  // then holds the connection: the body is refused as soon as it passes the
  // limit, once, not after five attempts that each run into the time limit.
  ContentServer held;
  const std::string big = held.TempDir() + "/big";
  ASSERT_TRUE(WriteTestFile(big, BaseConfig("http://127.0.0.1:1/") + "#" + std::string(2 << 20, 'x') + "\n"));
  std::string routes = "{\"routes\": {";
  for (const char* extra : {"", ", \"no_length\": true"}) {
    routes += std::string(*extra ? ", \"/unannounced\"" : "\"/announced\"") + ": {\"headers\": {\"Content-Type\": \"" +
              harness::kConfigType + "\"}, \"body_file\": \"" + big +
              "\", \"stall_after\": " + std::to_string(3 << 19) + extra + "}";
  }
  ASSERT_TRUE(held.StartWithRoutes(routes + "}}"));
  for (const char* path : {"/announced", "/unannounced"}) {
    SCOPED_TRACE(path);
    std::string log;
    EXPECT_EQ(RunUntilError(held.Url(path), &log), 4);
    EXPECT_NE(log.find("(4,5)"), std::string::npos) << log;
    EXPECT_EQ(held.CountRequests(path), 1);
    EXPECT_FALSE(ReachedTheClientFiles(home));
    std::system(("rm -rf '" + home + "/Solva'").c_str());
  }
}

TEST_F(HostileInput, AnswersOverTheBodyLimitThatAreNoConfigurationKeepTheirCodes) {
  // The limit is for the configuration's text: an error page or a page of
  // another type over 1 MiB is retried and ends with its own code, as a small
  // one does; a configuration over it, however sent, is refused at once; a
  // redirect's long body does not count against the small configuration
  // behind it, sent without a length.
  ContentServer server;
  const std::string page = server.TempDir() + "/page";
  ASSERT_TRUE(WriteTestFile(page, "<html><body>" + std::string(3 << 19, 'x') + "</body></html>\n"));
  const std::string big = server.TempDir() + "/big";
  ASSERT_TRUE(WriteTestFile(big, BaseConfig("http://127.0.0.1:1/") + "#" + std::string(3 << 19, 'x') + "\n"));
  const std::string small = BaseConfig("http://127.0.0.1:1/");
  std::string quoted;
  for (char c : small) quoted += c == '\n' ? std::string("\\n") : std::string(1, c);
  const std::string config = std::string("\"Content-Type\": \"") + harness::kConfigType + "\"";
  struct Case {
    const char* path;
    std::string route;
    int exitCode;
    const char* shown;
    int requests;
  };
  const Case cases[] = {
      {"/not-found",
       "{\"status\": 404, \"headers\": {\"Content-Type\": \"text/html\"}, \"body_file\": \"" + page + "\"}", 7,
       "(7,404)", 5},
      {"/server-error",
       "{\"status\": 500, \"headers\": {\"Content-Type\": \"text/html\"}, \"body_file\": \"" + page +
           "\", \"no_length\": true}",
       7, "(7,500)", 5},
      {"/html", "{\"headers\": {\"Content-Type\": \"text/html\"}, \"body_file\": \"" + page + "\"}", 6, "(6,200)", 5},
      {"/html-chunked",
       "{\"headers\": {\"Content-Type\": \"text/html\"}, \"body_file\": \"" + page + "\", \"chunked\": true}", 6,
       "(6,200)", 5},
      {"/config-chunked", "{\"headers\": {" + config + "}, \"body_file\": \"" + big + "\", \"chunked\": true}", 4,
       "(4,5)", 1},
      {"/moved-to-chunked", "{\"redirect\": \"/small-chunked\", \"body_file\": \"" + page + "\"}", 14, "(14)", 1},
      {"/moved-to-unlengthed", "{\"redirect\": \"/small-unlengthed\", \"body_file\": \"" + page + "\"}", 14, "(14)", 1},
  };
  std::string routes = "{\"routes\": {\"/small-chunked\": {\"headers\": {" + config + "}, \"body\": \"" + quoted +
                       "\", \"chunked\": true, \"drip_bytes\": 16}, \"/small-unlengthed\": {\"headers\": {" + config +
                       "}, \"body\": \"" + quoted + "\", \"no_length\": true}";
  for (const Case& c : cases) routes += std::string(", \"") + c.path + "\": " + c.route;
  ASSERT_TRUE(server.StartWithRoutes(routes + "}}"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string log;
    EXPECT_EQ(RunUntilError(server.Url(c.path), &log), c.exitCode);
    EXPECT_NE(log.find(c.shown), std::string::npos) << log;
    EXPECT_EQ(server.CountRequests(c.path), c.requests);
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

TEST_F(HostileInput, SignatureLongerThanTheKeyIsRefusedAtOnce) {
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
  ASSERT_TRUE(cs.Serve(
      "config",
      "binary_name=kvr\nmsg=kvr_check_security=Check %s\nlauncher_version=224\nlauncher_sub_version=1\ncodebase=" +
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
                                      char name[64];
                                      std::snprintf(name, sizeof name, "/tmp/VT2LauncherConnection_%" PRIX64,
                                                    static_cast<uint64_t>(pid));
                                      if (!squat) {
                                        // A launcher killed by an earlier test (of another user, root)
                                        // may have left its pipes under this reused pid; the free case
                                        // starts with the names free.
                                        for (const char* suffix : {"_i", "_o"})
                                          unlink((std::string(name) + suffix).c_str());
                                        return;
                                      }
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

namespace {

// The recorder as the client "kvr" and a data file, in two cases: "plain"
// names the data file data.pak, "nested" names it sub/data.pak. The data
// file drips when `dripFlags` says so.
struct RecorderClient {
  String root;
  String data;
  std::unique_ptr<ContentServer> files;
  ConfigServer cs;

  ::testing::AssertionResult Start(const char* tag, const String& dripFlags = "") {
    const String recorder = String(LAUNCHER_BINARY_DIR) + "/tools/argv_recorder/argv_recorder";
    if (access(recorder.c_str(), X_OK) != 0) return ::testing::AssertionFailure() << "no " << recorder;
    root = MakeTestTempDir(tag);
    data = root + "/data";
    if (!WriteTestFile(data, std::string(100000, 'd') + "the client's data")) return ::testing::AssertionFailure();
    ClientFileBatch batch(root);
    batch.Add("plain", 0, "kvr", recorder);
    batch.Add("plain", 1, "data.pak", data, dripFlags);
    batch.Add("nested", 0, "kvr", recorder);
    batch.Add("nested", 1, "sub/data.pak", data, dripFlags);
    ::testing::AssertionResult made = batch.MakeAndServe(files);
    if (!made) return made;
    if (!cs.Start("{\"routes\": {}}")) return ::testing::AssertionFailure() << "config server";
    return ::testing::AssertionSuccess();
  }
  // The configuration of case c, with `extra` lines; served under `as`
  // (the case's own name when empty).
  std::string Address(const String& c, const String& extra = "", const String& as = "") {
    const String served = as.empty() ? c : as;
    cs.Serve(served, "binary_name=kvr\nlauncher_version=224\nlauncher_sub_version=1\ncodebase=" +
                         files->Url("/" + c + "/") + "\n" + ReadTestFile(root + "/" + c + "/client_files.cfg") + extra);
    return cs.server.Url("/" + served);
  }
  // Requests of the file server for the file named `name`.
  size_t RequestsFor(const String& name) const {
    size_t n = 0;
    for (const String& r : files->RequestLog()) n += r.find("fileName=" + name + "&") != String::npos;
    return n;
  }
  ~RecorderClient() {
    files.reset();
    if (!root.empty()) std::system(("rm -rf '" + root + "'").c_str());
  }
};

}  // namespace

TEST_F(HostileInput, LinksTheUserMadeAreFollowedAndSpecialFilesReplaced) {
  // Links in the user's folders are the user's choice (data moved to another
  // disk and linked back): the client folder, its sub-folders and the client
  // files are reached through them. What stands under a client file's name
  // is read without blocking and only when it is a regular file: a FIFO or a
  // link to /dev/zero (which would hold the launcher for ever) is replaced
  // like a damaged file; a link to a damaged regular file stays, and the
  // file it leads to is replaced. (Every other form is in the file-system
  // helpers' table of the rule.)
  RecorderClient client;
  ASSERT_TRUE(client.Start("links"));
  const std::string folder = home + "/Solva/launcher";
  const std::string elsewhere = home + "/elsewhere";
  const std::string recorded = home + "/argv.txt";
  const std::string data = ReadTestFile(client.data);
  auto linkTo = [](const std::string& target, const std::string& at) {
    return symlink(target.c_str(), at.c_str()) == 0;
  };
  struct Case {
    const char* what;
    const char* config;
    const char* extra;  // further configuration lines
    std::function<bool()> place;
    const char* placed;  // where data.pak ends up, below the launcher folder
    bool linkKept;       // data.pak is still the link to a good copy, which was neither fetched nor touched
    std::set<std::string> leftElsewhere;  // the names in "elsewhere" afterwards
    int exitCode;
    bool rewrittenThroughLink = false;  // data.pak stays the link, and what it leads to was replaced
  };
  const std::string pak = folder + "/data.pak";
  const Case cases[] = {
      {"a FIFO", "plain", "", [&] { return mkfifo(pak.c_str(), 0600) == 0; }, "data.pak", false, {}, 0},
      {"a link to /dev/zero", "plain", "", [&] { return linkTo("/dev/zero", pak); }, "data.pak", false, {}, 0},
      {"a link to a damaged copy",
       "plain",
       "",
       [&] { return WriteTestFile(elsewhere + "/kept", "kept") && linkTo(elsewhere + "/kept", pak); },
       "data.pak",
       false,
       {"kept"},
       0,
       true},
      {"a link to a good copy",
       "plain",
       "",
       [&] { return WriteTestFile(elsewhere + "/good", data) && linkTo(elsewhere + "/good", pak); },
       "data.pak",
       true,
       {"good"},
       0},
      {"a real sub-folder",
       "nested",
       "",
       [&] { return mkdir((folder + "/sub").c_str(), 0700) == 0; },
       "sub/data.pak",
       false,
       {},
       0},
      {"a linked sub-folder",
       "nested",
       "",
       [&] { return linkTo(elsewhere, folder + "/sub"); },
       "sub/data.pak",
       false,
       {"data.pak"},
       0},
      {"the suffix folder through a link",
       "plain",
       "cache_variant_suffix=beta\n",
       [&] { return linkTo(elsewhere, folder + "/beta"); },
       "beta/data.pak",
       false,
       {"kvr", "data.pak"},
       0},
      {"the branch folder through a relative link",
       "plain",
       "kvr_branch=main/hotfix\n",
       [&] { return linkTo("../../elsewhere", folder + "/main_hotfix"); },
       "main_hotfix/data.pak",
       false,
       {"kvr", "data.pak"},
       0},
      {"the data folder through a link",
       "plain",
       "",
       [&] {
         return std::system(("rm -rf '" + home + "/Solva' && mkdir -p '" + elsewhere + "/Solva'").c_str()) == 0 &&
                linkTo(elsewhere + "/Solva", home + "/Solva");
       },
       "data.pak",
       false,
       {"Solva"},
       0},
      // A file where a folder must be is no link of the user's: nothing can
      // be read or written there.
      {"a file in place of the sub-folder",
       "nested",
       "",
       [&] { return WriteTestFile(folder + "/sub", "x"); },
       nullptr,
       false,
       {},
       5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::system(("rm -rf '" + home + "/Solva' '" + elsewhere + "' '" + recorded + "'").c_str());
    ASSERT_EQ(std::system(("mkdir -p '" + folder + "' '" + elsewhere + "'").c_str()), 0);
    ASSERT_TRUE(c.place());
    struct stat before {};
    if (c.linkKept) {
      ASSERT_EQ(stat(pak.c_str(), &before), 0);
    }
    const size_t fetchedBefore = client.RequestsFor("data.pak");
    const std::string address = client.Address(c.config, c.extra, "links-" + std::to_string(&c - cases));
    auto launcher = Launcher();
    setenv("ARGV_RECORDER_OUT", recorded.c_str(), 1);
    ASSERT_TRUE(launcher->Start({"--configURI", address}));
    unsetenv("ARGV_RECORDER_OUT");
    if (c.exitCode == 0) {
      EXPECT_EQ(launcher->WaitForExit(90000), 0) << launcher->DialogLog();
      EXPECT_EQ(access(recorded.c_str(), F_OK), 0) << "the client was not started";
      const std::string placed = folder + "/" + c.placed;
      EXPECT_EQ(harness::ReadFile(placed), data);
      struct stat st {};
      EXPECT_EQ(lstat(placed.c_str(), &st), 0);
      if (c.linkKept) {
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced";
        struct stat after {};
        EXPECT_EQ(stat(placed.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        EXPECT_EQ(client.RequestsFor("data.pak"), fetchedBefore) << "fetched again";
      } else {
        EXPECT_EQ(S_ISLNK(st.st_mode), c.rewrittenThroughLink);
      }
    } else {
      ASSERT_TRUE(launcher->WaitForDialog(90000));
      EXPECT_EQ(launcher->CloseErrorAndWait(30000), c.exitCode);
      EXPECT_NE(launcher->DialogLog().find("(5)"), std::string::npos) << launcher->DialogLog();
      EXPECT_NE(launcher->DialogLog().find(strerror(ENOTDIR)), std::string::npos) << launcher->DialogLog();
      EXPECT_NE(access(recorded.c_str(), F_OK), 0) << "the client was started";
    }
    std::set<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(elsewhere)) left.insert(e.path().filename());
    EXPECT_EQ(left, c.leftElsewhere);
    if (c.leftElsewhere.count("kept")) {
      EXPECT_EQ(harness::ReadFile(elsewhere + "/kept"), data);
    }
  }
}

namespace {

// Two versions of the recorder's data file ("v1", "v2") and a large one
// ("big", dripping; "bigfast", at once), with the recorder as the client
// "kvr" in each; served from one loopback server.
struct VersionedClient {
  String root;
  std::map<String, String> data;  // case -> the data file's bytes
  std::unique_ptr<ContentServer> files;
  ConfigServer cs;

  ::testing::AssertionResult Start() {
    const String recorder = String(LAUNCHER_BINARY_DIR) + "/tools/argv_recorder/argv_recorder";
    if (access(recorder.c_str(), X_OK) != 0) return ::testing::AssertionFailure() << "no " << recorder;
    root = MakeTestTempDir("versions");
    data["v1"] = std::string(100000, '1') + "the old version";
    data["v2"] = std::string(120000, '2') + "the new version";
    std::mt19937 random(7);
    String big(4 << 20, '\0');
    for (char& c : big) c = static_cast<char>(random());  // LZMA keeps it large on the wire
    data["big"] = data["bigfast"] = big;
    ClientFileBatch batch(root);
    for (const auto& [c, bytes] : data) {
      if (!WriteTestFile(root + "/" + c + ".in", bytes)) return ::testing::AssertionFailure();
      batch.Add(c, 0, "kvr", recorder);
      batch.Add(c, 1, "data.pak", root + "/" + c + ".in", c == "big" ? "--drip-bytes 16384 --drip-interval 0.05" : "");
    }
    ::testing::AssertionResult made = batch.MakeAndServe(files);
    if (!made) return made;
    if (!cs.Start("{\"routes\": {}}")) return ::testing::AssertionFailure() << "config server";
    return ::testing::AssertionSuccess();
  }
  std::string Address(const String& c, const String& extra = "") {
    cs.Serve(c, "binary_name=kvr\nlauncher_version=224\nlauncher_sub_version=1\ncodebase=" + files->Url("/" + c + "/") +
                    "\n" + ReadTestFile(root + "/" + c + "/client_files.cfg") + extra);
    return cs.server.Url("/" + c);
  }
  ~VersionedClient() {
    files.reset();
    if (!root.empty()) std::system(("rm -rf '" + root + "'").c_str());
  }
};

// A tmpfs mounted for one test (another volume than the home's), unmounted
// however the test ends.
struct TmpfsMount {
  std::string at;
  bool mounted = false;
  explicit TmpfsMount(std::string where) : at(std::move(where)) {
    mounted = mkdir(at.c_str(), 0755) == 0 && mount("tmpfs", at.c_str(), "tmpfs", 0, "size=16m") == 0;
  }
  bool ReadOnly() { return mount(nullptr, at.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0; }
  ~TmpfsMount() {
    if (mounted) umount2(at.c_str(), MNT_DETACH);
    rmdir(at.c_str());
  }
};

// Every entry below `folder` (links not followed) with its kind and size.
std::map<std::string, std::string> Listing(const std::string& folder) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    struct stat st;
    if (lstat(it->path().c_str(), &st) != 0) continue;
    out[it->path().lexically_relative(folder)] = S_ISLNK(st.st_mode)   ? "link"
                                                 : S_ISDIR(st.st_mode) ? "folder"
                                                                       : "file of " + std::to_string(st.st_size);
  }
  return out;
}

bool SameBytes(const std::string& a, const std::string& b) {
  return std::system(("cmp -s '" + a + "' '" + b + "'").c_str()) == 0;
}

}  // namespace

TEST_F(HostileInput, ALinkedClientFileGetsTheNewVersionWhereTheUserPutIt) {
  // The player moved data.pak to another disk and linked it back; a new
  // version comes out. It is written beside the file the link leads to and
  // renamed over it: the link stays, nothing lands on the home's disk. When
  // that disk cannot be written, the file's write error stops the launcher
  // and the old version stays.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a tmpfs as the other disk";
  VersionedClient client;
  ASSERT_TRUE(client.Start());
  const std::string folder = home + "/Solva/launcher";
  const std::string recorded = home + "/argv.txt";
  TmpfsMount disk(home + "/disk");
  ASSERT_TRUE(disk.mounted) << "cannot mount a tmpfs";
  auto run = [&](const std::string& version) {
    std::remove(recorded.c_str());
    auto launcher = Launcher();
    setenv("ARGV_RECORDER_OUT", recorded.c_str(), 1);
    EXPECT_TRUE(launcher->Start({"--configURI", client.Address(version)}));
    unsetenv("ARGV_RECORDER_OUT");
    return launcher;
  };
  ASSERT_EQ(run("v1")->WaitForExit(90000), 0);
  const std::string pak = folder + "/data.pak";
  const std::string moved = disk.at + "/games/data.pak";
  ASSERT_EQ(std::system(("mkdir '" + disk.at + "/games' && mv '" + pak + "' '" + moved + "'").c_str()), 0);
  ASSERT_EQ(symlink(moved.c_str(), pak.c_str()), 0);
  const auto before = Listing(folder);

  auto launcher = run("v2");
  EXPECT_EQ(launcher->WaitForExit(90000), 0) << launcher->DialogLog();
  EXPECT_EQ(access(recorded.c_str(), F_OK), 0) << "the client was not started";
  char held[4096] = {};
  ASSERT_GT(readlink(pak.c_str(), held, sizeof held - 1), 0) << "the link was replaced";
  EXPECT_EQ(held, moved);
  EXPECT_TRUE(SameBytes(moved, client.root + "/v2.in")) << "the file the link leads to is not the new version";
  EXPECT_EQ(Listing(folder), before) << "something new in the launcher folder";
  EXPECT_EQ(Listing(disk.at),
            (std::map<std::string, std::string>{
                {"games", "folder"}, {"games/data.pak", "file of " + std::to_string(client.data["v2"].size())}}));

  // The other disk read-only, holding the old version again.
  ASSERT_EQ(std::system(("cp '" + client.root + "/v1.in' '" + moved + "'").c_str()), 0);
  ASSERT_TRUE(disk.ReadOnly());
  launcher = run("v2");
  ASSERT_TRUE(launcher->WaitForDialog(90000));
  EXPECT_EQ(launcher->CloseErrorAndWait(30000), 10);
  EXPECT_NE(launcher->DialogLog().find("(10)"), std::string::npos) << launcher->DialogLog();
  EXPECT_NE(launcher->DialogLog().find(strerror(EROFS)), std::string::npos) << launcher->DialogLog();
  EXPECT_NE(access(recorded.c_str(), F_OK), 0) << "the client was started";
  EXPECT_TRUE(SameBytes(moved, client.root + "/v1.in")) << "the old version changed";
  ASSERT_GT(readlink(pak.c_str(), held, sizeof held - 1), 0) << "the link was replaced";
  EXPECT_EQ(Listing(folder), before) << "something new in the launcher folder";
}

TEST_F(HostileInput, ALeftoverInALinkedFolderGoesAtTheNextStart) {
  // A launcher killed while a large file downloads into a branch folder the
  // user linked to another place leaves its temporary there; the next start
  // removes it (the walk of the launcher folder does not follow links) and
  // the file is whole.
  VersionedClient client;
  ASSERT_TRUE(client.Start());
  const std::string folder = home + "/Solva/launcher";
  const std::string elsewhere = home + "/elsewhere";
  ASSERT_EQ(std::system(("mkdir -p '" + folder + "' '" + elsewhere + "'").c_str()), 0);
  ASSERT_EQ(symlink("../../elsewhere", (folder + "/main_hotfix").c_str()), 0);
  auto temporaries = [&] {
    std::vector<std::pair<std::string, uintmax_t>> found;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(elsewhere, ec))
      if (e.path().filename().string().find(".vostrahel-tmp-") != std::string::npos)
        found.emplace_back(e.path().filename(), std::filesystem::file_size(e.path(), ec));
    return found;
  };
  const std::string branch = "kvr_branch=main/hotfix\n";
  auto killed = Launcher();
  ASSERT_TRUE(killed->Start({"--configURI", client.Address("big", branch)}));
  ASSERT_TRUE(harness::WaitUntil(
      [&] {
        const auto found = temporaries();
        return found.size() == 1 && found[0].first.rfind("data.pak.vostrahel-tmp-", 0) == 0 && found[0].second > 0;
      },
      90000))
      << "no temporary of data.pak in the linked folder";
  killed->Kill();
  ASSERT_EQ(temporaries().size(), 1u);

  const std::string recorded = home + "/argv.txt";
  auto launcher = Launcher();
  setenv("ARGV_RECORDER_OUT", recorded.c_str(), 1);
  ASSERT_TRUE(launcher->Start({"--configURI", client.Address("bigfast", branch)}));
  unsetenv("ARGV_RECORDER_OUT");
  EXPECT_EQ(launcher->WaitForExit(90000), 0) << launcher->DialogLog();
  EXPECT_EQ(access(recorded.c_str(), F_OK), 0) << "the client was not started";
  EXPECT_TRUE(temporaries().empty()) << temporaries()[0].first;
  EXPECT_TRUE(SameBytes(elsewhere + "/data.pak", client.root + "/bigfast.in"));
}

TEST_F(HostileInput, FolderValuesAreTakenWhenTheirJoinedPathStaysInside) {
  // "/beta" appended to the launcher folder is its sub-folder beta, and
  // "a/../b" is b; only a value whose joined path leaves is refused.
  RecorderClient client;
  ASSERT_TRUE(client.Start("inside"));
  const std::string folder = home + "/Solva/launcher";
  const std::string recorded = home + "/argv.txt";
  const std::pair<const char*, const char*> cases[] = {
      {"cache_variant_suffix=/beta\n", "beta"},
      {"cache_variant_suffix=a/../b\n", "b"},
      {"cache_variant_suffix=/\nkvr_branch=main/hotfix\n", "main_hotfix"},
      {"cache_variant_suffix=../x\n", nullptr},
      {"cache_variant_suffix=a/../../x\n", nullptr},
      {"cache_variant_suffix=a\nkvr_branch=..\n", ""},  // a/.. is the launcher folder itself
      {"cache_variant_suffix=..\nkvr_branch=x\n", nullptr},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& [extra, below] = cases[i];
    SCOPED_TRACE(extra);
    std::system(("rm -rf '" + home + "/Solva' '" + home + "/x' '" + recorded + "'").c_str());
    const std::string address = client.Address("plain", extra, "inside-" + std::to_string(i));
    auto launcher = Launcher();
    setenv("ARGV_RECORDER_OUT", recorded.c_str(), 1);
    ASSERT_TRUE(launcher->Start({"--configURI", address}));
    unsetenv("ARGV_RECORDER_OUT");
    if (below) {
      EXPECT_EQ(launcher->WaitForExit(90000), 0) << launcher->DialogLog();
      EXPECT_EQ(access(recorded.c_str(), F_OK), 0) << "the client was not started";
      const std::string placed = folder + (*below ? "/" : "") + below;
      EXPECT_EQ(ReadTestFile(placed + "/data.pak"), ReadTestFile(client.data));
      // The argument the client got is its path in the joined form.
      EXPECT_NE(harness::ReadFile(recorded).find(placed + "/kvr"), std::string::npos) << harness::ReadFile(recorded);
    } else {
      ASSERT_TRUE(launcher->WaitForDialog(90000));
      EXPECT_EQ(launcher->CloseErrorAndWait(30000), 4);
      EXPECT_NE(launcher->DialogLog().find("(4,4)"), std::string::npos) << launcher->DialogLog();
      EXPECT_NE(access((home + "/Solva/x").c_str(), F_OK), 0);
      EXPECT_NE(access((home + "/x").c_str(), F_OK), 0);
    }
  }
}

TEST_F(HostileInput, PreferencesThroughALinkAreReadAndSavedAtTheirTarget) {
  // preferences.cfg kept as a link into a managed folder of dotfiles: the
  // launcher reads the file it leads to and writes its changes there; the
  // link stays.
  ConfigServer cs;
  ASSERT_TRUE(cs.Start("{\"routes\": {}}"));
  ASSERT_TRUE(cs.Serve("config", BaseConfig(cs.server.Url("/"))));
  const std::string folder = home + "/Solva/launcher";
  const std::string managed = home + "/dotfiles";
  ASSERT_EQ(std::system(("mkdir -p '" + folder + "' '" + managed + "'").c_str()), 0);
  const std::string target = managed + "/vostrahel.cfg";
  ASSERT_TRUE(WriteTestFile(target, "Language=1\nmykey=kept\n"));
  const std::string prefs = folder + "/preferences.cfg";
  ASSERT_EQ(symlink("../../dotfiles/vostrahel.cfg", prefs.c_str()), 0);
  // The folder check stores the folders, then the made-up signature fails,
  // in German as the file asks (a quit signal acknowledges the box).
  auto launcher = Launcher();
  ASSERT_TRUE(launcher->Start({"--configURI", cs.server.Url("/config")}));
  ASSERT_TRUE(launcher->WaitForDialog(60000));
  EXPECT_EQ(launcher->DialogLog().find("Fehler\t"), 0u) << launcher->DialogLog();
  EXPECT_NE(launcher->DialogLog().find("(14)"), std::string::npos) << launcher->DialogLog();
  launcher->Signal(SIGTERM);
  EXPECT_EQ(launcher->WaitForExit(30000), 14);
  struct stat st;
  ASSERT_EQ(lstat(prefs.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced";
  const std::string saved = harness::ReadFile(target);
  EXPECT_NE(saved.find("mykey=kept\n"), std::string::npos) << saved;
  EXPECT_NE(saved.find("Language=1\n"), std::string::npos) << saved;
  EXPECT_NE(saved.find("cache_folder=" + home + "/Solva\n"), std::string::npos) << saved;
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(managed)) names.insert(e.path().filename());
  EXPECT_EQ(names, std::set<std::string>{"vostrahel.cfg"});
}

TEST_F(HostileInput, TwoLaunchersOnOneDataFolderBothStartTheirClient) {
  // Both download the client and its slow data file at once; the later one
  // renames its verified copy of the client over the earlier one's while
  // that one still waits for its data file. Each must still start its
  // client, in every trial.
  RecorderClient client;
  ASSERT_TRUE(client.Start("two", "--drip-bytes 4096 --drip-interval 0.1"));
  const std::string address = client.Address("plain");
  const std::string recorded = home + "/argv.txt";
  for (int trial = 0; trial < 10; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    std::system(("rm -rf '" + home + "/Solva'").c_str());
    auto first = Launcher();
    auto second = Launcher();
    setenv("ARGV_RECORDER_OUT", recorded.c_str(), 1);
    ASSERT_TRUE(first->Start({"--configURI", address}));
    ASSERT_TRUE(second->Start({"--configURI", address}));
    unsetenv("ARGV_RECORDER_OUT");
    EXPECT_EQ(first->WaitForExit(120000), 0) << first->DialogLog();
    EXPECT_EQ(second->WaitForExit(120000), 0) << second->DialogLog();
  }
}

TEST_F(HostileInput, ClientFilesByTheThousandRunOnABoundedSetOfThreads) {
  // 1,200 genuinely signed files (near the most that 1 MiB of text holds
  // with a 4096-bit key's signatures), each held by the server for seconds
  // and then refused: the launcher's threads stay a few dozen while it
  // waits, instead of one per file.
  const String root = MakeTestTempDir("many");
  ASSERT_TRUE(WriteTestFile(root + "/data", "data"));
  ClientFileBatch batch(root);
  batch.Add("many", 0, "f", root + "/data", "--delay 10 --status 404");
  std::unique_ptr<ContentServer> files;
  ASSERT_TRUE(batch.MakeAndServe(files));
  std::string crc, hash;
  std::istringstream lines(ReadTestFile(root + "/many/client_files.cfg"));
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("download_crc_0=", 0) == 0) crc = line.substr(15);
    if (line.rfind("download_hash_0=", 0) == 0) hash = line.substr(16);
  }
  ASSERT_FALSE(hash.empty());
  constexpr int kFiles = 1200;
  std::string config =
      "binary_name=kvr\nlauncher_version=224\nlauncher_sub_version=1\ncodebase=" + files->Url("/many/") +
      "\nbinary_count=" + std::to_string(kFiles) + "\n";
  for (int i = 0; i < kFiles; ++i) {
    const std::string n = std::to_string(i);
    config += "download_name_" + n + "=f" + n + "\ndownload_crc_" + n + "=" + crc + "\ndownload_hash_" + n + "=" +
              hash + "\n";
  }
  ASSERT_LT(config.size(), size_t{1} << 20) << hash.size();
  ConfigServer cs;
  ASSERT_TRUE(cs.Start("{\"routes\": {}}"));
  ASSERT_TRUE(cs.Serve("config", config));
  auto launcher = Launcher();
  ASSERT_TRUE(launcher->Start({"--configURI", cs.server.Url("/config")}));
  const std::string status = "/proc/" + std::to_string(launcher->Pid()) + "/status";
  int most = 0;
  const bool shown = harness::WaitUntil(
      [&] {
        std::istringstream in(harness::ReadFile(status));
        for (std::string line; std::getline(in, line);) {
          if (line.rfind("Threads:", 0) == 0) most = std::max(most, std::atoi(line.c_str() + 8));
        }
        return !launcher->DialogLog().empty();
      },
      90000);
  ASSERT_TRUE(shown);
  EXPECT_GT(most, 0);
  EXPECT_LT(most, 200);
  EXPECT_EQ(launcher->CloseErrorAndWait(30000), 13);
  EXPECT_NE(launcher->DialogLog().find("(13,404)"), std::string::npos) << launcher->DialogLog();
  // The refusal stopped the rest: far fewer files were asked for than named.
  EXPECT_LT(files->CountRequests("/many/client"), kFiles);
  files.reset();
  std::system(("rm -rf '" + root + "'").c_str());
}

TEST_F(HostileInput, BytesTrickledAfterTheFilesDoNotHoldTheClientBack) {
  // Each client file is followed by bytes that drip, two a second, for as
  // long as the launcher listens (above the low-speed limit): the files are
  // taken once their declared sizes are unpacked and the client starts.
  RecorderClient client;
  ASSERT_TRUE(client.Start("trickle", "--trailing-bytes 100000 --drip-trailing --drip-bytes 2 --drip-interval 1"));
  const std::string recorded = home + "/argv.txt";
  auto launcher = Launcher();
  setenv("ARGV_RECORDER_OUT", recorded.c_str(), 1);
  ASSERT_TRUE(launcher->Start({"--configURI", client.Address("plain")}));
  unsetenv("ARGV_RECORDER_OUT");
  EXPECT_EQ(launcher->WaitForExit(120000), 0) << launcher->DialogLog();
  EXPECT_EQ(access(recorded.c_str(), F_OK), 0) << "the client was not started";
  EXPECT_TRUE(harness::ReadFile(home + "/Solva/launcher/data.pak") == ReadTestFile(client.data));
}

namespace {

// An LZMA-alone stream of 4 GiB - 1 zero bytes (about 600 KB) with its size
// in the header, made by xz once per build folder. Empty when it cannot be
// made.
String FourGiBOfZerosPacked() {
  const String folder = String(LAUNCHER_BINARY_DIR) + "/test_fixtures";
  const String path = folder + "/zeros-4g.lzma";
  if (access(path.c_str(), R_OK) == 0) return path;
  std::filesystem::create_directories(folder);
  const String made = path + "." + std::to_string(getpid());
  const String cmd = "head -c 4294967295 /dev/zero | xz --format=lzma -0 -T1 -c > '" + made + "'";
  String body;
  if (std::system(cmd.c_str()) == 0) body = ReadTestFile(made);
  if (body.size() > 13) {
    for (int i = 0; i < 8; ++i) body[5 + i] = static_cast<char>(i < 4 ? 0xFF : 0);
    if (!WriteTestFile(made, body) || rename(made.c_str(), path.c_str()) != 0) body.clear();
  }
  std::remove(made.c_str());
  return body.size() > 13 ? path : String();
}

// The size of the first temporary of `name` in `folder`, or -1.
int64_t TemporarySize(const std::string& folder, const std::string& name) {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
    if (e.path().filename().string().rfind(name + ".vostrahel-tmp-", 0) != 0) continue;
    const auto size = e.file_size(ec);
    return ec ? -1 : static_cast<int64_t>(size);
  }
  return -1;
}

}  // namespace

TEST_F(HostileInput, QuitDuringTheUnpackOfAHugeFileEndsTheLauncherAtOnce) {
  // 600 KB of body that unpack into 4 GiB - 1 bytes, sent at once: a few
  // pieces of the body each hold gigabytes. SIGTERM in the middle ends the
  // launcher without waiting for the rest, and the temporary is removed.
  const String packed = FourGiBOfZerosPacked();
  ASSERT_FALSE(packed.empty());
  // Any genuine signature: the quit comes long before the digest is known.
  const String root = MakeTestTempDir("huge");
  ASSERT_TRUE(WriteTestFile(root + "/data", "data"));
  ClientFileBatch batch(root);
  batch.Add("sig", 0, "f", root + "/data");
  std::unique_ptr<ContentServer> signatures;
  ASSERT_TRUE(batch.MakeAndServe(signatures));
  signatures.reset();
  std::string hash;
  std::istringstream lines(ReadTestFile(root + "/sig/client_files.cfg"));
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("download_hash_0=", 0) == 0) hash = line.substr(16);
  }
  ASSERT_FALSE(hash.empty());
  ContentServer files;
  ASSERT_TRUE(
      files.StartWithRoutes("{\"routes\": {\"/huge/client\": {\"headers\": {\"Content-Type\": "
                            "\"application/octet-stream\"}, \"body_file\": \"" +
                            packed + "\"}}}"));
  ConfigServer cs;
  ASSERT_TRUE(cs.Start("{\"routes\": {}}"));
  ASSERT_TRUE(cs.Serve(
      "config", "binary_name=kvr\nlauncher_version=224\nlauncher_sub_version=1\ncodebase=" + files.Url("/huge/") +
                    "\nbinary_count=1\ndownload_name_0=huge.bin\n"
                    "download_crc_0=0\ndownload_hash_0=" +
                    hash + "\n"));
  const std::string folder = home + "/Solva/launcher";
  auto launcher = Launcher();
  ASSERT_TRUE(launcher->Start({"--configURI", cs.server.Url("/config")}));
  ASSERT_TRUE(harness::WaitUntil([&] { return TemporarySize(folder, "huge.bin") >= (16 << 20); }, 120000))
      << "the unpack did not begin";
  launcher->Signal(SIGTERM);
  EXPECT_EQ(launcher->WaitForExit(15000), 0) << "the launcher went on unpacking";
  EXPECT_EQ(TemporarySize(folder, "huge.bin"), -1) << "the temporary was left";
  EXPECT_TRUE(launcher->DialogLog().empty()) << launcher->DialogLog();
  std::system(("rm -rf '" + root + "'").c_str());
}
