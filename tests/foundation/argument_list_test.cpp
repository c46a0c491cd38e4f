// Argument lists from argc/argv and from one command-line text.
#include <vector>

#include <gtest/gtest.h>

#include "foundation/argument_list.h"

// An argc of zero or below yields an empty list, and an empty string inside argv is kept as its
// own item rather than dropped.
TEST(ArgumentList, FromArgv) {
  const char* argv[] = {"prog", "--configURI", "", "x y"};
  ArgumentList list(4, argv);
  EXPECT_EQ(list.Items(), (std::vector<String>{"prog", "--configURI", "", "x y"}));
  EXPECT_TRUE(ArgumentList(0, argv).Empty());
  EXPECT_TRUE(ArgumentList(-1, argv).Empty());

  // Argv ends with a null pointer after the items, so four items give five entries, the layout
  // that posix_spawn and the exec calls expect.
  std::vector<char*> exec = list.Argv();
  ASSERT_EQ(exec.size(), 5u);
  EXPECT_STREQ(exec[3], "x y");
  EXPECT_EQ(exec[4], nullptr);
}

// Only spaces separate words, so tabs and newlines stay inside them. A quote must open a word, and
// empty or all-blank text still gives one empty argument.
TEST(ArgumentList, FromCommandLineSplitting) {
  struct Case {
    const char* text;
    std::vector<String> args;  // after the program name
  } cases[] = {
      {"a \"b\" d", {"a", "b", "d"}},
      {"a \"b c\" d", {"a", "b c", "d"}},
      {"a \"b c", {"a"}},        // unterminated quote dropped
      {"x\"y\" z", {"y", "z"}},  // text before a quote dropped
      {"\"a\"b c", {"a", "c"}},  // text after a closing quote dropped
      {"\"\"", {""}},
      {"", {""}},
      {"   ", {""}},
      {"  lead   trail  ", {"lead", "trail"}},
      {"tab\tis not\na blank", {"tab\tis", "not\na", "blank"}},
      {"-key value launcher 1A2B", {"-key", "value", "launcher", "1A2B"}},
  };
  for (const Case& c : cases) {
    std::vector<String> expected{"client"};
    expected.insert(expected.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(ArgumentList::FromCommandLine("client", c.text).Items(), expected) << "[" << c.text << "]";
  }
}

TEST(ArgumentList, ProgramNameEntry) {
  // A null program name adds no first entry, while an empty one still does.
  EXPECT_EQ(ArgumentList::FromCommandLine(nullptr, "a b").Items(), (std::vector<String>{"a", "b"}));
  EXPECT_EQ(ArgumentList::FromCommandLine("", "a").Items(), (std::vector<String>{"", "a"}));
}
