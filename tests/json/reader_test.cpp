// JsonReader: one table of documents with their exact messages and trees,
// numbers by type, comments kept on values, message limits, nesting, the
// "C" number form under a German locale, and seeded mutants of the table.
#include <locale.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "json/json_dump.h"
#include "json/json_reader.h"

#include "tests/json/quiet_toolkit.h"

namespace {

// One row of the table: the reader flags, the exact bytes handed to Parse, the expected error and
// warning counts, every message in the order Join gives them, and the JsonDump of the root after
// the read.
struct Case {
  int flags;
  std::string input;
  int errors;  // Parse's result
  int warnings;
  std::vector<std::string> messages;  // errors, then warnings
  // The dump is checked even when errors were found, so each row pins down the partial tree a
  // failure leaves, e.g. "[1]" for "[1 2]".
  std::string dump;
};

// Message for a string that fails the UTF-8 check; such a string's value dumps as "<UTF-8 stream
// not valid>" in the rows below.
const char kBad[] = "String value: the UTF-8 stream is invalid";

std::string E(int line, int col, const std::string& text) {
  return "Error: line " + std::to_string(line) + ", col " + std::to_string(col) + " - " + text;
}
// Same layout as E with the "Warning" prefix, used for rows where the flags turn a fault into a
// warning.
std::string W(int line, int col, const std::string& text) {
  return "Warning: line " + std::to_string(line) + ", col " + std::to_string(col) + " - " + text;
}
// Text for a token met right after a complete value with no ',' or ':' between them, as in "[1
// 2]".
std::string Follow(const std::string& token) {
  return "Value '" + token + "' cannot follow a value: ',' or ':' missing?";
}
// Text for a bare token the reader refuses as a literal, such as "inf", ".5" or "1.5.6"; no value
// is stored for it.
std::string Literal(const std::string& token) {
  return "Literal '" + token + "' is incorrect (did you forget quotes?)";
}

// Fixed message texts compared word for word; kDeep names the 512-level limit that the last three
// rows exercise.
const char kComment[] = "Comments may be tolerated in JSON text but they are not part of JSON syntax";
const char kMissing[] = "key or value is missing for JSON value";
const char kNoStart[] = "Cannot find a start object/array character";
const char kNoAfter[] = "Cannot find a value for storing the comment (flag AFTER)";
const char kNoBefore[] = "Cannot find a value for storing the comment (flag BEFORE)";
const char kDeep[] = "Arrays and objects are nested more than 512 levels deep";

// Nested(3) gives "[[[]]]": the opening brackets followed by as many closing ones.
std::string Nested(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// The rows are built once in a function-local static, so MessagesAndTrees and the mutant test read
// the same vector and the 100000-byte row is made only once.
const std::vector<Case>& Table() {
  // clang-format off
  static const std::vector<Case> table = {
      // Structure.
      {0, "[1 2]", 1, 0, {E(1, 6, Follow("2"))}, "[1]"},
      {0, R"({"a":1,"a":2})", 0, 0, {}, R"({"a":2})"},
      {0, "[1,]", 0, 0, {}, "[1]"},
      {0, "[,1]", 1, 0, {E(1, 3, kMissing)}, "[1]"},
      {0, R"({,"a":1})", 1, 0, {E(1, 3, kMissing)}, R"({"a":1})"},
      {0, "", 1, 0, {E(1, 1, kNoStart)}, "null"},
      {0, "5", 1, 0, {E(1, 2, kNoStart)}, "null"},
      {0, "text [1] after", 0, 0, {}, "[1]"},
      {0, "[]", 0, 0, {}, "[]"},
      {0, "{}", 0, 0, {}, "{}"},
      {29, "[1", 0, 1, {W(1, 3, "']' missing at end of file")}, "[1]"},
      {0, "[1", 1, 0, {E(1, 3, "']' missing at end of file")}, "[1]"},
      {29, "[1,", 1, 1, {E(1, 4, kMissing), W(1, 4, "']' missing at end of file")}, "[1]"},
      {29, R"({"a":1)", 0, 1, {W(1, 7, "'}' missing at end of file")}, R"({"a":1})"},
      {29, "[1}", 0, 1, {W(1, 4, "Trying to close an array using the '}' (close-object) char")}, "[1]"},
      {0, R"({"a":1])", 1, 0, {E(1, 8, "Trying to close an object using the ']' (close-array) char")}, R"({"a":1})"},
      {0, "[1:2]", 2, 0, {E(1, 4, "':' can only used in object's values"), E(1, 6, Follow("2"))}, "[1]"},
      {0, "{1:2}", 3, 0,
       {E(1, 4, "':' follows a value which is not of type 'string'"), E(1, 6, Follow("2")),
        E(1, 6, "cannot store the value: 'key' is missing for JSON object type")},
       "{}"},
      {0, R"({"a":"b":1})", 2, 0,
       {E(1, 10, "':' not allowed where a 'name' string was already available"), E(1, 12, Follow("1"))},
       R"({"a":"b"})"},
      {0, R"({"a"})", 1, 0, {E(1, 6, "cannot store the value: 'key' is missing for JSON object type")}, "{}"},
      {0, R"({"a":})", 1, 0, {E(1, 7, "cannot store the value: 'value' is missing for JSON object type")}, "{}"},
      {0, "{{}}", 2, 0,
       {E(1, 3, "'{' is not allowed here ('name' is missing"),
        E(1, 5, "cannot store the value: 'key' is missing for JSON object type")},
       "{}"},
      {0, "{[]}", 2, 0,
       {E(1, 3, "'[' is not allowed here ('name' is missing"),
        E(1, 5, "cannot store the value: 'key' is missing for JSON object type")},
       "{}"},
      {0, "[1[2]]", 1, 0, {E(1, 4, "'[' cannot follow a 'value'")}, "[[2]]"},
      {0, "[1{}]", 1, 0, {E(1, 4, "'{' cannot follow a 'value' in JSON array")}, "[{}]"},
      {0, R"({"a":1[]})", 1, 0, {E(1, 8, "'[' cannot follow a 'value' text")}, R"({"a":[]})"},
      {0, R"({"a":1{}})", 1, 0, {E(1, 8, "'{' cannot follow a 'value'")}, R"({"a":{}})"},
      {0, "[1,\b2]", 0, 0, {}, "[1,2]"},
      {0, "[1\r 2]", 1, 0, {E(1, 5, Follow("2"))}, "[1]"},   // a lone CR is a column
      {0, "[1\r\n 2]", 1, 0, {E(2, 4, Follow("2"))}, "[1]"},  // CR LF is one line feed
      // The name "" is a key like any other.
      {0, R"({"":0})", 0, 0, {}, R"({"":0})"},
      {0, R"({"":1,"":2,"b":[]})", 0, 0, {}, R"({"":2,"b":[]})"},
      // Literals.
      {29, "[TRUE]", 0, 1, {W(1, 7, "the 'true' literal must be lowercase")}, "[true]"},
      {0, "[TRUE]", 1, 0, {E(1, 7, "the 'true' literal must be lowercase")}, "[true]"},
      {4, "[Null,False]", 0, 2,
       {W(1, 7, "the 'null' literal must be lowercase"), W(1, 13, "the 'false' literal must be lowercase")},
       "[null,false]"},
      {0, "[-9223372036854775808,-9223372036854775809,18446744073709551615]", 0, 0, {},
       "[-9223372036854775808,-9223372036854775808.0,18446744073709551615]"},
      {0, "[1.5.6]", 1, 0, {E(1, 8, Literal("1.5.6"))}, "[]"},
      // A refused literal leaves no value, so the comma after it finds none.
      {0, "[inf,nan,.5,x]", 7, 0,
       {E(1, 6, Literal("inf")), E(1, 6, kMissing), E(1, 10, Literal("nan")), E(1, 10, kMissing),
        E(1, 13, Literal(".5")), E(1, 13, kMissing), E(1, 15, Literal("x"))},
       "[]"},
      {0, "[-inf,+nan,0x1p3,0x10]", 0, 0, {}, "[null,null,8.0,16.0]"},
      {0, "[1e400,4e-320,2.2250738585072014e-308]", 4, 0,
       {E(1, 8, Literal("1e400")), E(1, 8, kMissing), E(1, 15, Literal("4e-320")), E(1, 15, kMissing)},
       "[2.2250738585072014e-308]"},
      {0, "[%s%n]", 1, 0, {E(1, 7, Literal("%s%n"))}, "[]"},
      {0, "[1 %s%n]", 1, 0, {E(1, 9, Follow("%s%n"))}, "[1]"},
      {0, R"([1 "a"])", 1, 0, {E(1, 7, "String value 'a' cannot follow another value")}, "[1]"},
      // An escaped NUL in the argument keeps the whole message.
      {0, R"([1 "\u0000"])", 1, 0, {E(1, 12, std::string("String value '") + '\0' + "' cannot follow another value")}, "[1]"},
      // Strings.
      {29, R"(["a" "b"])", 0, 1, {W(1, 9, "Multiline strings are not allowed by JSON syntax")}, R"(["ab"])"},
      {0, R"(["a" "b"])", 1, 0, {E(1, 9, "Multiline strings are not allowed by JSON syntax")}, R"(["ab"])"},
      {29, R"(["abc)", 1, 1, {E(1, 6, kBad), W(1, 6, "']' missing at end of file")}, R"(["<UTF-8 stream not valid>"])"},
      {0, "[\"a\nb\"]", 0, 0, {}, R"(["a\nb"])"},
      {0, R"(["\u00e9\u0041\"\\\/\b\f\n\r\t"])", 0, 0, {}, "[\"\xc3\xa9" "A\\\"\\\\/\\b\\f\\n\\r\\t\"]"},
      {0, R"(["\u0000"])", 0, 0, {}, R"(["\u0000"])"},
      {0, R"(["\u 41x", "\u+041"])", 0, 0, {}, R"(["A","A"])"},
      {0, R"(["\uzzzz"])", 1, 0, {E(1, 9, "Invalid Unicode Escaped Sequence")}, R"([""])"},
      {0, R"(["\q"])", 1, 0, {E(1, 5, "Unknow escaped character '\\q'")}, R"([""])"},
      {0, "[\"\\\n\"]", 1, 0, {E(2, 1, "Unknow escaped character '\\\n'")}, R"([""])"},
      // Escaped pairs make one code point; a lone half is U+FFFD.
      {0, R"(["\ud83d\ude00"])", 0, 0, {}, "[\"\xf0\x9f\x98\x80\"]"},
      {0, R"(["\ud83d", "\ude00x", "\ud83d\u0041"])", 0, 0, {}, "[\"\xef\xbf\xbd\",\"\xef\xbf\xbdx\",\"\xef\xbf\xbd" "A\"]"},
      // Strict UTF-8: overlong forms, surrogates and code points above U+10FFFF fail.
      {0, "[\"\xe0\x80\x80\"]", 1, 0, {E(1, 7, kBad)}, R"(["<UTF-8 stream not valid>"])"},
      {0, "[\"\xf0\x80\x80\x80\"]", 1, 0, {E(1, 8, kBad)}, R"(["<UTF-8 stream not valid>"])"},
      {0, "[\"\xed\xa0\x80\"]", 1, 0, {E(1, 7, kBad)}, R"(["<UTF-8 stream not valid>"])"},
      {0, "[\"\xf4\x90\x80\x80\"]", 1, 0, {E(1, 8, kBad)}, R"(["<UTF-8 stream not valid>"])"},
      {0, "[\"\xc0\xaf\", \"\xf0\x9f\x98\x80\"]", 1, 0, {E(1, 6, kBad)}, "[\"<UTF-8 stream not valid>\",\"\xf0\x9f\x98\x80\"]"},
      // The input ends after a backslash, or inside \u: never a valid string.
      {29, R"(["abc\)", 1, 1, {E(1, 7, kBad), W(1, 7, "']' missing at end of file")}, R"(["<UTF-8 stream not valid>"])"},
      {29, R"(["\u12)", 1, 1, {E(1, 7, kBad), W(1, 7, "']' missing at end of file")}, R"(["<UTF-8 stream not valid>"])"},
      // Comments.
      {29, "// c\n[1 /* x */]", 0, 2, {W(1, 3, kComment), W(2, 6, kComment)}, "[1]"},
      {0, "// c\n[1 /* x */]", 2, 0, {E(1, 3, kComment), E(2, 6, kComment)}, "[1]"},
      {29, "[1,/*/2]", 0, 1, {W(1, 6, kComment)}, "[1,2]"},
      {29, "[1,/x\n2]", 1, 0, {E(1, 6, "Strange '/' (did you want to insert a comment?)")}, "[1,2]"},
      // Kept comments with no value to go to: after the comma the working
      // value is empty again, and the slash read no comment.
      {35, "[,/x\n1]", 3, 0,
       {E(1, 3, kMissing), E(1, 5, "Strange '/' (did you want to insert a comment?)"), E(2, 2, kNoAfter)}, "[1]"},
      {35, "[\n// c\n1]", 1, 1, {E(3, 1, kNoAfter), W(2, 3, kComment)}, "[1]"},
      {3, "[1\n// c\n]", 1, 1, {E(3, 1, kNoBefore), W(2, 3, kComment)}, "[1]"},
      // Memory buffers.
      {29, "['0A1b']", 2, 0,
       {E(1, 3, "the 'memory buffer' type is not valid JSON text"),
        E(1, 8, "the 'memory buffer' type contains 1 invalid digits")},
       R"(["0A"])"},
      {128, "['00FF' 'A:']", 0, 2,
       {W(1, 3, "the 'memory buffer' type is not valid JSON text"), W(1, 10, "the 'memory buffer' type is not valid JSON text")},
       R"(["00FFA3"])"},
      {128, "[1 'AB']", 1, 1,
       {E(1, 8, "Memory buffer value cannot follow another value"), W(1, 5, "the 'memory buffer' type is not valid JSON text")},
       "[1]"},
      // Nesting: 512 levels read, the 513th stops the read with one message.
      {0, Nested(512), 0, 0, {}, Nested(512)},
      {0, std::string(513, '['), 1, 0, {E(1, 514, kDeep)}, Nested(512)},
      {0, std::string(100000, '['), 1, 0, {E(1, 514, kDeep)}, Nested(512)},
  };
  // clang-format on
  return table;
}

// Errors come first, then warnings, each as UTF-8 with a trailing newline, so one string
// comparison checks texts, order and count together; the expected side is built the same way from
// Case::messages.
std::string Join(const wxArrayString& a, const wxArrayString& b) {
  std::string s;
  for (const wxString& m : a) s += m.utf8_string() + "\n";
  for (const wxString& m : b) s += m.utf8_string() + "\n";
  return s;
}

// Each row gets a fresh reader with its own flags and a cap of 30 messages, and the input is
// passed by pointer and length so rows holding NUL bytes or ending mid-token are given whole.
TEST(JsonReaderTable, MessagesAndTrees) {
  for (const Case& c : Table()) {
    // Only the first 40 bytes of input go into the trace, which keeps the 100000-bracket row from
    // flooding a failure report.
    SCOPED_TRACE("flags " + std::to_string(c.flags) + " input " + c.input.substr(0, 40));
    JsonReader reader(c.flags, 30);
    JsonValue root;
    // Parse returns the number of errors, so the row's error count is checked here and nowhere
    // else.
    EXPECT_EQ(reader.Parse(c.input.data(), c.input.size(), &root), c.errors);
    EXPECT_EQ(static_cast<int>(reader.GetWarnings().GetCount()), c.warnings);
    std::string want;
    for (const std::string& m : c.messages) want += m + "\n";
    EXPECT_EQ(Join(reader.GetErrors(), reader.GetWarnings()), want);
    EXPECT_EQ(JsonDump(root), c.dump);
  }
}

// The stored type follows the first character: a digit gives INT while the value fits int64, then
// UINT up to the uint64 maximum, then DOUBLE; a '+' gives UINT; a '-' gives INT or DOUBLE below
// the int64 minimum; a fraction, exponent or "0x" gives DOUBLE.
TEST(JsonReaderNumbers, TypeByFirstCharacter) {
  const struct {
    const char* token;
    JsonValueKind stored;
    // AsString of the stored value; a double prints with ten significant digits, so
    // -9223372036854775809 reads back as "-9.223372037e+18".
    const char* text;
  } cases[] = {
      {"9223372036854775807", JSONTYPE_INT, "9223372036854775807"},
      {"9223372036854775808", JSONTYPE_UINT, "9223372036854775808"},
      {"-9223372036854775808", JSONTYPE_INT, "-9223372036854775808"},
      {"-9223372036854775809", JSONTYPE_DOUBLE, "-9.223372037e+18"},
      {"18446744073709551615", JSONTYPE_UINT, "18446744073709551615"},
      {"18446744073709551616", JSONTYPE_DOUBLE, "1.844674407e+19"},
      {"+18446744073709551615", JSONTYPE_UINT, "18446744073709551615"},
      {"-18446744073709551615", JSONTYPE_DOUBLE, "-1.844674407e+19"},
      {"00000000000000000001", JSONTYPE_INT, "1"},
      {"1.5", JSONTYPE_DOUBLE, "1.5"},
      {"1e3", JSONTYPE_DOUBLE, "1000"},
      {"+7", JSONTYPE_UINT, "7"},
      {"007", JSONTYPE_INT, "7"},
      {"-", JSONTYPE_INT, "0"},
      {"+", JSONTYPE_UINT, "0"},
      {"0x10", JSONTYPE_DOUBLE, "16"},
      {"-0", JSONTYPE_INT, "0"},
      {"-0.0", JSONTYPE_DOUBLE, "-0"},
  };
  for (const auto& c : cases) {
    // Each token is wrapped in brackets because a bare number has no start character and is
    // refused, as the "5" row of the table shows.
    const std::string text = std::string("[") + c.token + "]";
    JsonReader reader;
    JsonValue root;
    // ASSERT stops this case before root[0u] is read from a failed parse.
    ASSERT_EQ(reader.Parse(text.data(), text.size(), &root), 0) << c.token;
    EXPECT_EQ(root[0u].GetStoredType(), c.stored) << c.token;
    EXPECT_EQ(root[0u].AsString(), c.text) << c.token;
  }
}

// A decimal comma under LC_ALL must not change how numbers are read, printed or dumped; the
// snprintf probe proves the German locale is really active before the reader is checked.
TEST(JsonReaderNumbers, ReadAndPrintedInTheCLocaleUnderAGermanOne) {
  // A de_DE.UTF-8 locale of our own, so the test needs no installed one.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("json_locale_" + std::to_string(getpid()));
  // The directory name carries the process id, so two test processes running at once use separate
  // directories.
  std::filesystem::create_directories(dir);
  // localedef's output is discarded; a nonzero exit status fails the test instead of skipping it.
  const std::string cmd = "localedef -i de_DE -f UTF-8 '" + (dir / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  // LOCPATH makes glibc look for compiled locales in the new directory, and LC_ALL overrides every
  // other LC_ variable, so setlocale(LC_ALL, "") below picks de_DE.UTF-8.
  setenv("LOCPATH", dir.c_str(), 1);
  setenv("LC_ALL", "de_DE.UTF-8", 1);
  // setlocale returns null when the named locale cannot be loaded, which would make the checks
  // below meaningless.
  ASSERT_NE(setlocale(LC_ALL, ""), nullptr);
  char probe[16];
  std::snprintf(probe, sizeof probe, "%.1f", 1.5);
  EXPECT_STREQ(probe, "1,5");  // the locale is really in force

  JsonReader reader;
  JsonValue root;
  EXPECT_EQ(reader.Parse("[1.5]", &root), 0);
  EXPECT_EQ(root[0u].GetStoredType(), JSONTYPE_DOUBLE);
  EXPECT_EQ(root[0u].AsString(), "1.5");
  EXPECT_EQ(JsonDump(root), "[1.5]");
  JsonValue comma;
  // Under a comma-decimal locale "[1,5]" must still read as two integers; only the dump is checked
  // here, not the return value.
  reader.Parse("[1,5]", &comma);
  EXPECT_EQ(JsonDump(comma), "[1,5]");

  // The C locale is restored before the files go, so later tests in this process see '.' as the
  // decimal separator again.
  setlocale(LC_ALL, "C");
  std::filesystem::remove_all(dir);
}

// With both flags, a line comment before a value and an inline comment after it are both kept on
// that value in reading order, and the position reported is the last one seen.
TEST(JsonReaderComments, KeptOnTheValuesTheyBelongTo) {
  JsonReader reader(JSONREADER_TOLERATE_COMMENTS | JSONREADER_KEEP_COMMENTS, 30);
  JsonValue root;
  ASSERT_EQ(reader.Parse("[\n// before\n1, // inline\n2\n]", &root), 0);
  ASSERT_EQ(root.Size(), 2);
  const wxArrayString& first = root[0u].GetComments();
  ASSERT_EQ(first.GetCount(), 2u);
  // A line comment is kept with its newline, while the block comment further down is kept without
  // one.
  EXPECT_EQ(first[0], "// before\n");
  EXPECT_EQ(first[1], "// inline\n");
  EXPECT_EQ(root[0u].GetCommentPos(), JSONCOMMENT_INLINE);
  EXPECT_TRUE(root[1u].GetComments().IsEmpty());

  // With the comment following its value, a comment on its own line goes to
  // the value before it.
  JsonReader after(JSONREADER_TOLERATE_COMMENTS | JSONREADER_KEEP_COMMENTS | JSONREADER_COMMENT_FOLLOWS, 30);
  JsonValue tree;
  // With COMMENT_FOLLOWS, the block comment on its own line after "a": 1, goes to "a" with
  // position AFTER instead of to "b".
  ASSERT_EQ(after.Parse("{\"a\": 1,\n/* about a */\n\"b\": 2}", &tree), 0);
  ASSERT_EQ(tree["a"].GetComments().GetCount(), 1u);
  EXPECT_EQ(tree["a"].GetComments()[0], "/* about a */");
  EXPECT_EQ(tree["a"].GetCommentPos(), JSONCOMMENT_AFTER);
  EXPECT_TRUE(tree["b"].GetComments().IsEmpty());
}

// Each "x," yields a literal error and a missing-value error, 80 in all, yet Parse returns only
// the stored count: with a cap of 30 that is 30 messages plus the cap line, a cap of 0 keeps just
// the cap line, and a negative cap keeps nothing.
TEST(JsonReaderLimits, CapMessagesAndResult) {
  std::string many = "[";
  for (int i = 0; i < 40; ++i) many += "x,";
  many += "]";
  const struct {
    int limit;
    int result;
    size_t stored;
  } cases[] = {{30, 31, 31}, {0, 1, 1}, {-1, 0, 0}};
  for (const auto& c : cases) {
    JsonReader reader(0, c.limit);
    // A null root is accepted; only the messages and the return value are checked.
    EXPECT_EQ(reader.Parse(many.data(), many.size(), nullptr), c.result) << c.limit;
    ASSERT_EQ(reader.GetErrors().GetCount(), c.stored);
    // With a negative cap the list is empty, so Last() is read only when something was stored.
    if (c.stored) {
      EXPECT_EQ(reader.GetErrors().Last(), "ERROR: too many error messages - ignoring further errors");
    }
  }
  // The warning list has its own cap.
  std::string loud = "[";
  // Under ANY_CASE each "TRUE" is a warning rather than an error, so the warning list reaches its
  // own cap of 30 plus the cap line while Parse returns 0.
  for (int i = 0; i < 40; ++i) loud += "TRUE,";
  loud += "]";
  JsonReader reader(JSONREADER_ANY_CASE, 30);
  EXPECT_EQ(reader.Parse(loud.data(), loud.size(), nullptr), 0);
  ASSERT_EQ(reader.GetWarnings().GetCount(), 31u);
  // The warning cap line starts with "Error:", unlike the warnings before it.
  EXPECT_EQ(reader.GetWarnings().Last(), "Error: too many warning messages - ignoring further warnings");
  // Each Parse starts again.
  EXPECT_EQ(reader.Parse("[]", nullptr), 0);
  // Reusing the reader: the second Parse leaves no trace of the first call's messages.
  EXPECT_TRUE(reader.GetWarnings().IsEmpty());
}

// A wxString is read as its UTF-8 bytes, and a pointer with a length stops at the first NUL even
// when the length runs past it.
TEST(JsonReaderText, ATextReadsAsItsUtf8FormUpToTheFirstNul) {
  JsonReader reader;
  JsonValue root;
  EXPECT_EQ(reader.Parse(wxString::FromUTF8("[\"\xc3\xa9\xf0\x9f\x98\x80\"]"), &root), 0);
  EXPECT_EQ(JsonDump(root), "[\"\xc3\xa9\xf0\x9f\x98\x80\"]");
  // sizeof minus one drops the literal's terminating NUL, leaving the embedded one as the only NUL
  // in the given length.
  const char withNul[] = "[1]\0garbage";
  EXPECT_EQ(reader.Parse(withNul, sizeof withNul - 1, &root), 0);
  const char cut[] = "[1\0]";
  // The NUL ends the text after "[1", so the closing bracket is never seen and one error is
  // counted.
  EXPECT_EQ(reader.Parse(cut, sizeof cut - 1, &root), 1);  // ']' missing: the NUL ends the text
}

// Seeded mutants of the table's texts, read in one process: under the
// sanitizers any memory or undefined-behaviour fault ends the run.
TEST(JsonReaderMutants, TwentyThousandSeededMutants) {
  // The seeds are the table's inputs under 2000 bytes, which leaves out only the 100000-bracket
  // row, plus one document with a nested object, escapes and a surrogate pair.
  std::vector<std::string> seeds;
  for (const Case& c : Table())
    if (c.input.size() < 2000) seeds.push_back(c.input);
  seeds.push_back("[{\"date\":\"2024-01-02\",\"version\":\"1.2.3\",\"changes\":[\"a\\u00e9\",\"\\ud83d\\ude00\"]}]");
  // Structural and escape characters, digits, number signs and exponent letters, plus a few
  // non-ASCII bytes to break or start UTF-8 sequences.
  const char alphabet[] = "[]{}\",:'\\/*\n\r\b 0123456789+-.eExuU\xc3\xa9\xf0\xed\xff\x80";
  const int flagSets[] = {0, 29, 255, 3, 35, 128};
  // A fixed seed makes every run build the same 20000 texts, so any failure can be replayed.
  std::mt19937 rng(20240611);
  size_t totalErrors = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string text = seeds[rng() % seeds.size()];
    // Between one and four edits are made to each text.
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) {
      // The position ranges from 0 to the text's size inclusive, so an insert can also append at
      // the end.
      const size_t pos = text.empty() ? 0 : rng() % (text.size() + 1);
      switch (rng() % 5) {
        // sizeof minus one keeps the alphabet's terminating NUL out of the choices.
        case 0: text.insert(pos, 1, alphabet[rng() % (sizeof alphabet - 1)]); break;
        case 1:
          // Erase and replace need a byte at the position, so they do nothing when it is at the
          // end.
          if (pos < text.size()) text.erase(pos, 1);
          break;
        case 2:
          if (pos < text.size()) text[pos] = alphabet[rng() % (sizeof alphabet - 1)];
          break;
        // Duplicates up to eight bytes from a random start; substr clamps the count at the end and
        // returns an empty string when the start equals the size.
        case 3: text.insert(pos, text.substr(rng() % (text.size() + 1), 1 + rng() % 8)); break;
        // Truncation can cut inside a string, an escape or a UTF-8 sequence, which reaches the
        // end-of-file paths.
        case 4: text.resize(pos); break;
      }
    }
    // A random flag set with the cap of 30 used throughout.
    JsonReader reader(flagSets[rng() % 6], 30);
    JsonValue root;
    const int n = reader.Parse(text.data(), text.size(), &root);
    ASSERT_GE(n, 0);
    // With a cap of 30 the return can be at most 31, the 30 stored errors plus the cap line, as
    // CapMessagesAndResult shows.
    ASSERT_LE(n, 31);
    totalErrors += static_cast<size_t>(n);
    (void)JsonDump(root);
    (void)root.AsString();
  }
  // At least one mutant must fail to parse, which shows the edits actually reach the reader's
  // error paths.
  EXPECT_GT(totalErrors, 0u);
}

}  // namespace
