#pragma once
// Fixtures for the client-file tests: signed, packed files made by
// tools/make_client_files/make_client_files.py with the demo signing key, and
// a loopback ContentServer serving them; plus small file and descriptor
// helpers those tests share.
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/string.h"

#include "tests/support/content_server.h"

// tools/make_client_files/make_client_files.py in the source tree.
String ClientFilesScript();
// tools/demo_keys/demo_signing_key.pem in the source tree.
String DemoSigningKeyFile();

// The whole file, read as bytes; empty when it cannot be read.
String ReadTestFile(const String& path);

// A new, empty folder <temp>/<prefix>-XXXXXX. Empty on failure.
String MakeTestTempDir(const String& prefix);

// Descriptors of this process that a child would inherit (no FD_CLOEXEC).
std::set<int> InheritableFds();

// One batch of make_client_files.py lines below a root folder. Every case has
// its own output folder root/<case>/ (its client_files.cfg and packed files)
// and its own URL path "/<case>/"; all routes go to root/routes.json.
//
// A shared batch lives in the build folder (test_fixtures/<name>) and is made
// once for every test process that asks for the same batch: the first makes
// it under a lock, the others wait for it and use it as it is. It is made
// again when its lines, its inputs or the script have changed. Tests only read
// a shared batch's files.
// Thread rule: one thread at a time.
class ClientFileBatch {
 public:
  explicit ClientFileBatch(String root);
  static ClientFileBatch Shared(const String& name);

  const String& Root() const { return root; }
  // An input file of the batch's own, root/inputs/<name>, written when the
  // batch is made. Returns its path.
  String AddInput(const String& name, const String& content);

  // File `index` of case `c`, named `name`, packed from `input`. `flags` are
  // further options of the script, passed on as shell words.
  void Add(const String& c, int index, const String& name, const String& input, const String& flags = "");

  // Writes root/batch, runs the script over it (a shared batch: unless it was
  // made already), then creates `server` and starts it on root/routes.json.
  // When the script fails, `server` is left as it was; when the start fails,
  // it holds the server that did not start.
  ::testing::AssertionResult MakeAndServe(std::unique_ptr<ContentServer>& server) const;

 private:
  ::testing::AssertionResult Make() const;
  // What the batch is made of: the script, its lines and every input's bytes.
  String Recipe() const;

  String root;
  String lines;
  bool shared = false;
  std::vector<std::pair<String, String>> inputs;  // own inputs: path, content
  std::vector<String> inputPaths;                 // every input, own or not
};
