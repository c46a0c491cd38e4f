// Query pairs of a URL, and handing addresses to the browser through a fake
// xdg-open that logs what it is given.
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/url.h"

TEST(ParseUrlQuery, PairsAndWhereTheParseStops) {
  struct Case {
    const char* url;
    std::vector<UrlQueryPair> pairs;
  } cases[] = {
      {"http://h/p?a=1&b=2", {{"a", "1"}, {"b", "2"}}},
      {"http://h/p?a=1&b=", {{"a", "1"}}},
      {"http://h/p?a=1&", {{"a", "1"}}},
      {"http://h/p?a&b=2", {{"a&b", "2"}}},
      {"http://h/p?=1", {}},
      {"http://h/p?a=1&=2&c=3", {{"a", "1"}}},
      {"http://h/p?a=&b=2", {}},
      {"http://h/p?a=1&b", {{"a", "1"}}},
      {"http://h/p", {}},
      {"http://h/p?", {}},
      {"?x=y", {{"x", "y"}}},
      // Nothing is decoded; "=" may appear in a value; a fragment stays in the last value.
      {"http://h/p?n%20m=a+b%26&k=v=w#frag", {{"n%20m", "a+b%26"}, {"k", "v=w#frag"}}},
      // Only the first "?" starts the query.
      {"http://h/p?a=b?c=d", {{"a", "b?c=d"}}},
  };
  for (const Case& c : cases) {
    std::vector<UrlQueryPair> out;
    ParseUrlQuery(c.url, out);
    EXPECT_EQ(out, c.pairs) << c.url;
  }
}

TEST(ParseUrlQuery, AppendsToWhatIsThere) {
  std::vector<UrlQueryPair> out{{"keep", "me"}};
  ParseUrlQuery("http://h/?a=1", out);
  EXPECT_EQ(out, (std::vector<UrlQueryPair>{{"keep", "me"}, {"a", "1"}}));
}

namespace {

// A folder first in PATH with an xdg-open that appends each argument on its
// own line to a log and exits with the status in the file "status".
class FakeOpener : public testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/h1-url-test-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    dir_ = templ;
    log_ = dir_ + "/log";
    std::ofstream(dir_ + "/status") << "0\n";
    std::string script = dir_ + "/xdg-open";
    std::ofstream(script) << "#!/bin/sh\n"
                             "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '"
                          << log_
                          << "'; done\n"
                             "echo end >> '"
                          << log_ << "'\nexit $(cat '" << dir_ << "/status')\n";
    ASSERT_EQ(chmod(script.c_str(), 0755), 0);
    const char* path = getenv("PATH");
    oldPath_ = path ? path : "";
    setenv("PATH", (dir_ + ":" + oldPath_).c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", oldPath_.c_str(), 1);
    std::filesystem::remove_all(dir_);
  }
  std::string Log() {
    std::ifstream in(log_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  void SetStatus(int status) { std::ofstream(dir_ + "/status") << status << "\n"; }

  std::string dir_, log_, oldPath_;
};

}  // namespace

TEST_F(FakeOpener, OnlyWebAddressesReachTheOpenerAsOneArgument) {
  const char* refused[] = {"HTTP://example.org/",
                           "Https://example.org/",
                           "ftp://example.org/",
                           "file:///etc/passwd",
                           "http:/",
                           "https:/",
                           "",
                           "-http://x",
                           " http://x",
                           "javascript:alert(1)"};
  for (const char* url : refused) EXPECT_FALSE(OpenUrlInBrowser(url)) << url;
  // Texts that are not well-formed URLs are not handed on either.
  const char* malformed[] = {"http://a b/", "http://a/\nb",      "http://a/\"b",  "http://a/<b>",  "http://a/%zz",
                             "http://a/%4", "http://a/\xc3\xa9", "http://a/`id`", "http://a/{x}|y"};
  for (const char* url : malformed) EXPECT_FALSE(OpenUrlInBrowser(url)) << url;
  EXPECT_FALSE(OpenUrlInBrowser(String("http://a\0b", 10)));
  EXPECT_EQ(Log(), "");

  // Characters a shell would act on stay inside the one argument.
  const char* tricky = "https://example.org/a%20b?x=$(touch%20pwned);y='q'&z=*&w=~!@#";
  EXPECT_TRUE(OpenUrlInBrowser("http://example.org/"));
  EXPECT_TRUE(OpenUrlInBrowser(tricky));
  EXPECT_EQ(Log(), std::string("http://example.org/\nend\n") + tricky + "\nend\n");
  EXPECT_FALSE(std::filesystem::exists("pwned"));
}

TEST_F(FakeOpener, FailingOpenerAnswersFalseAndOnlyItsChildIsReaped) {
  // Another child of this process, already ended: it must still be ours to reap.
  pid_t other = fork();
  ASSERT_GE(other, 0);
  if (other == 0) _exit(7);
  usleep(100 * 1000);

  SetStatus(3);
  EXPECT_FALSE(OpenUrlInBrowser("https://example.org/fail"));
  SetStatus(0);
  EXPECT_TRUE(OpenUrlInBrowser("https://example.org/ok"));

  int status = 0;
  ASSERT_EQ(waitpid(other, &status, 0), other);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7);
  // The openers were reaped: no children are left.
  EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST_F(FakeOpener, AnOpenerThatKeepsRunningIsReapedLater) {
  // This opener stays until the file "go" appears, like one that waits for its browser.
  std::string script = dir_ + "/xdg-open";
  std::ofstream(script) << "#!/bin/sh\necho $$ > '" << dir_ << "/pid'\n"
                        << "while [ ! -e '" << dir_ << "/go' ]; do sleep 0.05; done\nexit 0\n";
  EXPECT_TRUE(OpenUrlInBrowser("https://example.org/slow"));  // after the answer wait runs out
  pid_t pid = 0;
  for (int i = 0; i < 600 && pid <= 0; ++i) {  // a loaded machine may start the shell late
    std::ifstream(dir_ + "/pid") >> pid;
    if (pid <= 0) usleep(50 * 1000);
  }
  ASSERT_GT(pid, 0);
  std::ofstream(dir_ + "/go") << "";
  // Wait (generously) for it to end and become a zombie of ours.
  std::string stat = "/proc/" + std::to_string(pid) + "/stat";
  auto isZombie = [&] {
    std::ifstream in(stat);
    std::string s;
    std::getline(in, s);
    size_t paren = s.rfind(')');
    return paren != std::string::npos && paren + 2 < s.size() && s[paren + 2] == 'Z';
  };
  for (int i = 0; i < 600 && !isZombie(); ++i) usleep(50 * 1000);
  ASSERT_TRUE(isZombie());

  // The next hand-over reaps it.
  std::ofstream(script) << "#!/bin/sh\nexit 0\n";
  EXPECT_TRUE(OpenUrlInBrowser("https://example.org/next"));
  EXPECT_FALSE(std::filesystem::exists(stat));
  int status = 0;
  EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1);
}

TEST_F(FakeOpener, BackgroundRequestsWhileOneIsHandedOverAreDropped) {
  // The opener waits for the file "go": every request until then is dropped,
  // and none of them waits for it.
  std::ofstream(dir_ + "/xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << log_ << "'\n"
                                    << "while [ ! -e '" << dir_ << "/go' ]; do sleep 0.05; done\nexit 0\n";
  EXPECT_TRUE(OpenUrlInBackground("https://example.org/first"));
  for (int i = 0; i < 200; ++i) EXPECT_FALSE(OpenUrlInBackground("https://example.org/again"));
  for (int i = 0; i < 600 && Log().empty(); ++i) usleep(50 * 1000);
  std::ofstream(dir_ + "/go") << "";
  // Once the first hand-over is over, a new request is taken again.
  bool taken = false;
  for (int i = 0; i < 600 && !(taken = OpenUrlInBackground("https://example.org/later")); ++i) usleep(50 * 1000);
  EXPECT_TRUE(taken);
  for (int i = 0; i < 600 && Log().find("later") == std::string::npos; ++i) usleep(50 * 1000);
  EXPECT_EQ(Log(), "https://example.org/first\nhttps://example.org/later\n");
  // Until the last job has cleared the flag; this one is refused before any
  // opener runs.
  for (int i = 0; i < 600 && !OpenUrlInBackground("http://a b/"); ++i) usleep(50 * 1000);
}

TEST_F(FakeOpener, MissingOpenerAnswersFalse) {
  std::filesystem::remove(dir_ + "/xdg-open");
  setenv("PATH", dir_.c_str(), 1);
  EXPECT_FALSE(OpenUrlInBrowser("https://example.org/"));
}
