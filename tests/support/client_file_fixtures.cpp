#include "tests/support/client_file_fixtures.h"

#include <fcntl.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

namespace fs = std::filesystem;

String ClientFilesScript() { return String(LAUNCHER_SOURCE_DIR) + "/tools/make_client_files/make_client_files.py"; }

String DemoSigningKeyFile() { return String(LAUNCHER_SOURCE_DIR) + "/tools/demo_keys/demo_signing_key.pem"; }

String ReadTestFile(const String& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

String MakeTestTempDir(const String& prefix) {
  String t = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
  return mkdtemp(t.data()) ? t : String();
}

std::set<int> InheritableFds() {
  std::set<int> fds;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    int fd = std::atoi(e.path().filename().c_str());
    int flags = fcntl(fd, F_GETFD);
    if (flags >= 0 && !(flags & FD_CLOEXEC)) fds.insert(fd);
  }
  return fds;
}

ClientFileBatch::ClientFileBatch(String root) : root(std::move(root)) {}

void ClientFileBatch::Add(const String& c, int index, const String& name, const String& input, const String& flags) {
  lines += "--out-dir '" + root + "/" + c + "' --routes '" + root + "/routes.json' --url-path /" + c + "/ --index " +
           std::to_string(index) + " --name '" + name + "' --input '" + input + "' " + flags + "\n";
}

::testing::AssertionResult ClientFileBatch::MakeAndServe(std::unique_ptr<ContentServer>& server) const {
  if (!WriteTestFile(root + "/batch", lines)) return ::testing::AssertionFailure() << "cannot write " << root << "/batch";
  const String cmd = "python3 '" + ClientFilesScript() + "' --key '" + DemoSigningKeyFile() + "' --batch '" + root +
                     "/batch' >/dev/null";
  if (std::system(cmd.c_str()) != 0) return ::testing::AssertionFailure() << "failed: " << cmd;
  server = std::make_unique<ContentServer>();
  ContentServer::Options options;
  options.routesFile = root + "/routes.json";
  if (!server->Start(options)) return ::testing::AssertionFailure() << "the content server did not start";
  return ::testing::AssertionSuccess();
}
