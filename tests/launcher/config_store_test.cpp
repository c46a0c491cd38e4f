// The configuration text parser, the Windows-1252 conversion (against
// python3's codec), the look-ups and the publication of a parsed store.
#include <atomic>
#include <climits>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "launcher/config_store.h"
#include "launcher/key_value_limits.h"

#include "tests/support/command_output.h"

namespace {

using Entries = std::vector<std::pair<String, String>>;

// Sorting both sides makes the comparison independent of the order in which a map lists its
// entries.
Entries Sorted(Entries e) {
  std::sort(e.begin(), e.end());
  return e;
}

struct ParseCase {
  const char* name;
  std::string body;
  Entries values, messages, params;
};

// Lines end at LF, CRLF or a lone CR; nothing is trimmed; "#" and "//" start a comment only at
// column 0. In msg values each "\n" pair becomes a newline, and other backslashes, "\t" included,
// stay, so "z\\n" gives "z\" plus a newline; param values are kept raw.
TEST(ConfigStoreTest, LineRulesTable) {
  const std::vector<ParseCase> cases = {
      {"empty body", "", {}, {}, {}},
      {"LF", "a=1\nb=2\n", {{"a", "1"}, {"b", "2"}}, {}, {}},
      {"CRLF", "a=1\r\nb=2\r\n", {{"a", "1"}, {"b", "2"}}, {}, {}},
      {"CR alone, no final break", "a=1\rb=2", {{"a", "1"}, {"b", "2"}}, {}, {}},
      {"blanks belong to key and value", "binary_count = 3\n", {{"binary_count ", " 3"}}, {}, {}},
      {"comments only at column 0", "#x=1\n//y=2\n #z=3\n /w=4\n", {{" #z", "3"}, {" /w", "4"}}, {}, {}},
      {"single slash is no comment", "/v=1\n", {{"/v", "1"}}, {}, {}},
      {"plain line without = ignored", "novalue\n=empty key\n", {{"", "empty key"}}, {}, {}},
      {"later line wins", "title=A\ntitle=B\ntitle=\n", {{"title", ""}}, {}, {}},
      {"first = splits a plain line", "k=a=b\n", {{"k", "a=b"}}, {}, {}},
      {"msg escapes", "msg=a=x\\ny\\tz\\\\n\n", {}, {{"a", "x\ny\\tz\\\n"}}, {}},
      {"msg text keeps further =", "msg=k=1=2\n", {}, {{"k", "1=2"}}, {}},
      {"msg with empty key", "msg==text\n", {}, {{"", "text"}}, {}},
      {"bare msg= and param= ignored", "msg=\nparam=\nmsg=nokey\nparam=noval\n", {}, {}, {}},
      {"param keeps its value", "param=a=1=2\nparam=b=\\n\n", {}, {}, {{"a", "1=2"}, {"b", "\\n"}}},
      {"same key in three maps", "x=1\nmsg=x=2\nparam=x=3\n", {{"x", "1"}}, {{"x", "2"}}, {{"x", "3"}}},
      {"msg trailing backslash", "msg=k=a\\\n", {}, {{"k", "a\\"}}, {}},
  };
  for (const ParseCase& c : cases) {
    ConfigStore::Content content;
    ConfigStore::Parse(c.body.data(), c.body.size(), content);
    EXPECT_EQ(Sorted(content.values.Entries()), Sorted(c.values)) << c.name;
    EXPECT_EQ(Sorted(content.messages.Entries()), Sorted(c.messages)) << c.name;
    EXPECT_EQ(Sorted(content.params.Entries()), Sorted(c.params)) << c.name;
  }
}

// The reference decodes bytes 1 to 255 one at a time, so each byte that has no character is
// dropped on its own.
TEST(ConfigStoreTest, AllBytesConvertLikePythonsCp1252Codec) {
  // Undefined positions are dropped (errors='ignore'); so is the NUL byte.
  int status = -1;
  const std::string expected = CommandOutput(
      "python3 -c \"import sys; sys.stdout.buffer.write(b''.join(bytes([b]).decode('cp1252','ignore')"
      ".encode('utf-8') for b in range(1,256)))\"",
      &status);
  ASSERT_EQ(status, 0);
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  EXPECT_EQ(ConfigStore::Cp1252ToUtf8(all.data(), all.size()), expected);
  // 0x80 gives the euro sign E2 82 AC, 0x81 has no character and disappears, and 0xE9 gives C3 A9.
  EXPECT_EQ(ConfigStore::Cp1252ToUtf8("\x80\xE9\x81", 3), "\xE2\x82\xAC\xC3\xA9");
}

// Before any load, every look-up falls back: the int default, an empty string, the key itself as
// the message, and the untranslated text.
TEST(ConfigStoreTest, LookUpsAndDefaults) {
  ConfigStore store;
  EXPECT_FALSE(store.Loaded());
  EXPECT_EQ(store.GetInt("applet_minwidth", 500), 500);
  EXPECT_EQ(store.GetString("title"), "");
  EXPECT_EQ(store.GetMessage("err_save_file"), "err_save_file");
  EXPECT_EQ(store.GetWindowTitle(), "");
  EXPECT_EQ(Translate(&store, "Invalid --configURI setting"), "Invalid --configURI setting");
  store.LoadFromText(
      "launcher_version=2x4\nbad=abc\nneg= -17\nbig=99999999999999\nsmall=-99999999999999\n"
      "title=T\nstream=S\nmsg=tandc=Terms \xE9\nparam=p=1\n");
  EXPECT_TRUE(store.Loaded());
  // Only leading digits count ("2x4" is 2), text with no digits gives 0 rather than the default,
  // and values out of range clamp to INT_MAX or INT_MIN.
  EXPECT_EQ(store.GetInt("launcher_version", 0), 2);
  EXPECT_EQ(store.GetInt("bad", 7), 0);
  EXPECT_EQ(store.GetInt("neg", 7), -17);
  EXPECT_EQ(store.GetInt("big", 0), INT_MAX);
  EXPECT_EQ(store.GetInt("small", 0), INT_MIN);
  EXPECT_EQ(store.GetInt("missing", 42), 42);
  // Only the parts that are set appear, in the order KVR, Server, P4, as the second load shows.
  EXPECT_EQ(store.GetWindowTitle(), "T [P4: S]");
  EXPECT_EQ(store.GetMessage("tandc"), "Terms \xC3\xA9");
  wxString text;
  EXPECT_TRUE(TryGetLocalisedText(&store, text, "tandc"));
  EXPECT_EQ(text, wxString::FromUTF8("Terms \xC3\xA9"));
  text = "unchanged";
  // A failed look-up leaves the output string untouched.
  EXPECT_FALSE(TryGetLocalisedText(&store, text, "kvr_moving_files"));
  EXPECT_EQ(text, "unchanged");
  EXPECT_EQ(GetLocalisedText(&store, "kvr_moving_files"), "kvr_moving_files");
  EXPECT_EQ(store.Params(), (Entries{{"p", "1"}}));
  store.LoadFromText("title=T\nkvr_branch=K\nserver_branch=V\nstream=S\n");
  EXPECT_EQ(store.GetWindowTitle(), "T [KVR: K] [Server: V] [P4: S]");
  EXPECT_EQ(store.GetMessage("tandc"), "tandc");  // a new load replaces everything
}

TEST(ConfigStoreTest, BackslashNReplacementIsLinear) {
  // One pass over a long text of escapes: rescanning from the start after
  // each replacement would take minutes here.
  std::string text(2'000'000, 'n');
  // Alternating backslash and 'n' over 2,000,000 characters makes 1,000,000 escapes, so the result
  // is 1,000,000 newlines.
  for (size_t i = 0; i < text.size(); i += 2) text[i] = '\\';
  const String out = ConfigStore::UnescapeMessage(text);
  EXPECT_EQ(out, std::string(1'000'000, '\n'));
}

TEST(ConfigStoreTest, ReaderSeesEmptyOrCompleteStore) {
  // The splash reads "tandc" while the worker parses: the reader must never
  // see a part of the configuration.
  std::string body;
  for (int i = 0; i < 9000; ++i) body += "key" + std::to_string(i) + "=v\n";
  body += "msg=tandc=T\nlast=1\n";
  ConfigStore store;
  std::atomic<bool> done{false};
  std::atomic<int> partial{0};
  std::thread reader([&] {
    while (!done.load()) {
      // Once the last line is visible, every earlier one must be too.
      if (store.GetInt("last", 0) == 1 && store.GetString("key8999").empty()) partial++;
    }
  });
  EXPECT_TRUE(store.LoadFromText(body));
  String t;
  EXPECT_TRUE(store.TryGetMessage("tandc", t));
  done = true;
  reader.join();
  EXPECT_EQ(partial.load(), 0);
}

// Each refused text must leave both a fresh store unloaded and an already loaded store with its
// old content.
TEST(ConfigStoreTest, TextsOverTheLimitsAreRefusedAndTheOldContentStays) {
  ConfigStore store;
  ASSERT_TRUE(store.LoadFromText("title=old\n"));
  std::string atLimit;
  for (size_t i = 0; i < kMaxKeyValueEntries; ++i) atLimit += "k" + std::to_string(i) + "=v\n";
  // Lines without "=" and comments are no keys; a repeated key counts again.
  const std::string comments = "# c\n// d\nplain\n\n";
  // "#" plus (limit - 2) 'x' plus "\n" is exactly kMaxKeyValueTextBytes bytes; adding one 'x' goes
  // one over.
  const std::string sized = "#" + std::string(kMaxKeyValueTextBytes - 2, 'x') + "\n";
  struct Case {
    const char* what;
    std::string body;
    bool accepted;
  };
  const Case cases[] = {
      {"keys at the limit", comments + atLimit, true},
      {"one key more", atLimit + "extra=1\n", false},
      {"one repeated key more", atLimit + "k0=w\n", false},
      {"bytes at the limit", sized, true},
      {"one byte more", sized + "x", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ConfigStore fresh;
    EXPECT_EQ(fresh.LoadFromText(c.body), c.accepted);
    EXPECT_EQ(fresh.Loaded(), c.accepted);
    if (!c.accepted) {
      EXPECT_FALSE(store.LoadFromText(c.body));
      EXPECT_EQ(store.GetString("title"), "old");
    }
  }
  const std::string over = atLimit + "extra=1\n";
  ConfigStore::Content content;
  // Parse reports the refusal itself and leaves the values map empty, not filled up to the limit.
  EXPECT_FALSE(ConfigStore::Parse(over.data(), over.size(), content));
  EXPECT_TRUE(content.values.Empty());
}

}  // namespace
