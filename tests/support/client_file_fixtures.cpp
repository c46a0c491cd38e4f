/*
 * Builds the signed client files some tests need by writing a batch of script lines and running
 * make_client_files.py over it, then serves the output through a ContentServer. Callers gather
 * lines with Add and the batch's own inputs with AddInput, then call MakeAndServe. A shared batch
 * is made under an exclusive file lock and made again only when its recipe differs from the one
 * stored in the output folder. Small helpers read files, make temporary folders and list
 * inheritable descriptors.
 */
#include "tests/support/client_file_fixtures.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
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
  // mkdtemp fills in the XXXXXX in t's own buffer, so t holds the created folder's name.
  return mkdtemp(t.data()) ? t : String();
}

std::set<int> InheritableFds() {
  std::set<int> fds;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    int fd = std::atoi(e.path().filename().c_str());
    // Each entry name in /proc/self/fd is a descriptor number; if F_GETFD fails it returns -1, and
    // that entry is skipped.
    int flags = fcntl(fd, F_GETFD);
    if (flags >= 0 && !(flags & FD_CLOEXEC)) fds.insert(fd);
  }
  return fds;
}

ClientFileBatch::ClientFileBatch(String root) : root(std::move(root)) {}

ClientFileBatch ClientFileBatch::Shared(const String& name) {
  ClientFileBatch batch(String(LAUNCHER_BINARY_DIR) + "/test_fixtures/" + name);
  // The root sits in the build folder, so every process that asks for the same name works on the
  // same files.
  batch.shared = true;
  return batch;
}

String ClientFileBatch::AddInput(const String& name, const String& content) {
  const String path = root + "/inputs/" + name;
  inputs.emplace_back(path, content);
  return path;
}

void ClientFileBatch::Add(const String& c, int index, const String& name, const String& input, const String& flags) {
  // Every input path is kept, also those outside the batch, so that Recipe covers their bytes as
  // well.
  inputPaths.push_back(input);
  lines += "--out-dir '" + root + "/" + c + "' --routes '" + root + "/routes.json' --url-path /" + c + "/ --index " +
           std::to_string(index) + " --name '" + name + "' --input '" + input + "' " + flags + "\n";
}

String ClientFileBatch::Recipe() const {
  String recipe = ReadTestFile(ClientFilesScript()) + "\n" + lines;
  // Own inputs come from memory and the others are read from disk. A std::map orders them by path,
  // so inputs added as "b" then "a" still list "a" first and the recipe does not depend on the
  // order of the calls.
  std::map<String, String> files(inputs.begin(), inputs.end());
  for (const String& path : inputPaths) {
    if (files.count(path) == 0) files[path] = ReadTestFile(path);
  }
  for (const auto& [path, bytes] : files)
    recipe += path + " " + std::to_string(bytes.size()) + " " + std::to_string(std::hash<String>{}(bytes)) + "\n";
  return recipe;
}

::testing::AssertionResult ClientFileBatch::Make() const {
  for (const auto& [path, content] : inputs) {
    // The parent of root/inputs/<name> is created first, together with any subfolders the name
    // contains.
    fs::create_directories(fs::path(path).parent_path());
    if (!WriteTestFile(path, content)) return ::testing::AssertionFailure() << "cannot write " << path;
  }
  if (!WriteTestFile(root + "/batch", lines))
    return ::testing::AssertionFailure() << "cannot write " << root << "/batch";
  const String cmd = "python3 '" + ClientFilesScript() + "' --key '" + DemoSigningKeyFile() + "' --batch '" + root +
                     "/batch' >/dev/null";
  // The script's output is discarded; any nonzero status from std::system fails the make.
  if (std::system(cmd.c_str()) != 0) return ::testing::AssertionFailure() << "failed: " << cmd;
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult ClientFileBatch::MakeAndServe(std::unique_ptr<ContentServer>& server) const {
  if (!shared) {
    const ::testing::AssertionResult made = Make();
    if (!made) return made;
  } else {
    // The lock file lies beside the folder, which is removed and made again.
    std::error_code ec;
    // The parent must exist before root.lock can be created beside root; errors are left for the
    // open below to report.
    fs::create_directories(fs::path(root).parent_path(), ec);
    const String lockPath = root + ".lock";
    const int lock = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    // flock waits while another process holds the lock through its check and its make, so a
    // process that gets the lock later finds a finished batch.
    if (lock < 0 || flock(lock, LOCK_EX) != 0) {
      if (lock >= 0) close(lock);
      return ::testing::AssertionFailure() << "cannot lock " << lockPath;
    }
    const String recipe = Recipe();
    const String recipePath = root + "/made-from";
    ::testing::AssertionResult made = ::testing::AssertionSuccess();
    // A missing made-from file reads as empty and never matches, so the batch is made.
    if (ReadTestFile(recipePath) != recipe) {
      // The folder is wiped first, so no file made from an older recipe remains.
      fs::remove_all(root, ec);
      fs::create_directories(root, ec);
      made = Make();
      // Written last: a batch cut short is made again by the next process.
      if (made && !WriteTestFile(recipePath, recipe))
        made = ::testing::AssertionFailure() << "cannot write " << recipePath;
    }
    // The lock is released before the server starts, since serving only reads the batch's files.
    close(lock);
    if (!made) return made;
  }
  // server is replaced even when Start fails below, so on that failure it holds the server that
  // did not start.
  server = std::make_unique<ContentServer>();
  ContentServer::Options options;
  options.routesFile = root + "/routes.json";
  if (!server->Start(options)) return ::testing::AssertionFailure() << "the content server did not start";
  return ::testing::AssertionSuccess();
}
