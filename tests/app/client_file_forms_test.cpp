// The real launcher against a loopback content server that gives its client
// files in the forms a genuine server may use: the same openssl signature
// written in each way Base64 allows, a last name component as long as a
// folder takes, and a file count above the files listed. The client is the
// argv recorder; each run ends with the client started or with error 14.
#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "tests/app/launcher_harness.h"
#include "tests/support/client_file_fixtures.h"

using harness::ConfigServer;

namespace {

// Its signature with the demo key is below 2^4088, so the Base64 text may
// leave out its leading zero byte (682 characters).
const char kMinimalSignatureContent[] = "client data 105\n";

struct Case {
  const char* c;  // the batch's case, also the configuration's path
  String dataName;
  String flags;  // for the data file
  bool minimal = false;
  size_t signatureLength = 0;  // of download_hash_1 as the fixture wrote it
};

class ClientFileForms : public harness::LauncherFixture {
 protected:
  void SetUp() override {
    harness::LauncherFixture::SetUp();
    ASSERT_EQ(access(recorder.c_str(), X_OK), 0) << recorder;
    root = MakeTestTempDir("forms");
    ASSERT_FALSE(root.empty());
  }
  void TearDown() override {
    files.reset();
    if (!root.empty()) std::system(("rm -rf '" + root + "'").c_str());
    harness::LauncherFixture::TearDown();
  }

  // The recorder as the client "kvr" (file 0) and one data file (file 1)
  // per case, served with a configuration server beside them.
  ::testing::AssertionResult Serve(const std::vector<Case>& cases) {
    const String data = root + "/data.in";
    const String minimal = root + "/minimal.in";
    if (!WriteTestFile(data, std::string(50000, 'd') + "the client's data") ||
        !WriteTestFile(minimal, kMinimalSignatureContent))
      return ::testing::AssertionFailure() << "inputs";
    ClientFileBatch batch(root);
    for (const Case& c : cases) {
      batch.Add(c.c, 0, "kvr", recorder);
      batch.Add(c.c, 1, c.dataName, c.minimal ? minimal : data, c.flags);
    }
    ::testing::AssertionResult made = batch.MakeAndServe(files);
    if (!made) return made;
    if (!cs.Start("{\"routes\": {}}")) return ::testing::AssertionFailure() << "config server";
    return ::testing::AssertionSuccess();
  }
  // The configuration of case `c`; `extra` lines come last and win.
  String Config(const Case& c, const String& extra = "") {
    return "binary_name=kvr\nlauncher_version=224\nlauncher_sub_version=1\ncodebase=" +
           files->Url("/" + String(c.c) + "/") + "\n" + ReadTestFile(root + "/" + c.c + "/client_files.cfg") + extra;
  }
  static String SignatureText(const String& config) {
    const String key = "\ndownload_hash_1=";
    const size_t at = config.find(key);
    if (at == String::npos) return String();
    const size_t start = at + key.size();
    return config.substr(start, config.find('\n', start) - start);
  }

  // Runs the launcher on the configuration served at /<name>: the exit code
  // (the client's, or the error's once its box is closed), whether the
  // client was started, and the dialog log.
  int Run(const String& name, const String& config, bool* clientStarted, std::string* log) {
    const std::string recorded = home + "/argv.txt";
    std::system(("rm -rf '" + home + "/Solva' '" + recorded + "'").c_str());
    cs.Serve(name, config);
    auto launcher = Launcher();
    setenv("ARGV_RECORDER_OUT", recorded.c_str(), 1);
    const bool started = launcher->Start({"--configURI", cs.server.Url("/" + name)});
    unsetenv("ARGV_RECORDER_OUT");
    if (!started) return -2;
    int code = -1;
    harness::WaitUntil(
        [&] {
          launcher->CloseErrorBoxes();
          code = launcher->WaitForExit(200);
          return code != -1;
        },
        120000);
    *clientStarted = access(recorded.c_str(), F_OK) == 0;
    *log = launcher->DialogLog();
    return code;
  }

  const String recorder = String(LAUNCHER_BINARY_DIR) + "/tools/argv_recorder/argv_recorder";
  String root;
  std::unique_ptr<ContentServer> files;
  ConfigServer cs;
};

TEST_F(ClientFileForms, EveryGenuineSignatureFormAndLongNamesReachTheClient) {
  const std::vector<Case> cases = {
      {"unpadded", "data.pak", "", false, 683},
      {"leading-zero", "data.pak", "--signature-form leading-zero", false, 684},
      {"minimal", "data.pak", "--signature-form minimal", true, 682},
      {"name-244", String(240, 'n') + ".pak", "", false, 683},
      {"name-255", String(251, 'n') + ".pak", "", false, 683},
  };
  ASSERT_TRUE(Serve(cases));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.c);
    const String config = Config(c);
    ASSERT_EQ(SignatureText(config).size(), c.signatureLength);
    bool clientStarted = false;
    std::string log;
    EXPECT_EQ(Run(c.c, config, &clientStarted, &log), 0) << log;
    EXPECT_TRUE(clientStarted);
    EXPECT_TRUE(harness::ReadFile(home + "/Solva/launcher/" + c.dataName) ==
                ReadTestFile(root + "/" + (c.minimal ? "minimal.in" : "data.in")));
  }
}

TEST_F(ClientFileForms, SignaturesNoGenuineServerWritesEndWith14) {
  const std::vector<Case> cases = {
      {"unpadded", "data.pak", "", false, 683},
      // Standard Base64: 684 characters that decode into the signature
      // times 256.
      {"padded", "data.pak", "--signature-form padded", false, 684},
  };
  ASSERT_TRUE(Serve(cases));
  const struct {
    const char* what;
    const Case& c;
    String extra;
  } attempts[] = {
      {"padded", cases[1], ""},
      // 600 KiB of "A" decode into zero bytes: the value 0, refused at once.
      {"600 KiB of A", cases[0], "download_hash_1=" + String(600 * 1024, 'A') + "\n"},
      // A file count above the files listed: the third file has neither a
      // name nor a signature.
      {"binary_count above the files", cases[0], "binary_count=3\n"},
  };
  for (const auto& r : attempts) {
    SCOPED_TRACE(r.what);
    bool clientStarted = true;
    std::string log;
    EXPECT_EQ(Run(r.c.c, Config(r.c, r.extra), &clientStarted, &log), 14) << log;
    EXPECT_NE(log.find("(14)"), std::string::npos) << log;
    EXPECT_FALSE(clientStarted);
  }
}

}  // namespace
