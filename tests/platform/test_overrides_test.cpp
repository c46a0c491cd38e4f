// The settings tests shorten through the environment: one parser for every
// value, the built-in setting for a value it refuses, and that refusal named
// once on standard error.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/disk_image.h"
#include "platform/test_overrides.h"

namespace {

// ParseOverrideNumbers takes the text, one upper bound per expected number and an output span. The
// cases show 2147483647 and 86400 taken while one more is refused, and 0, signs, spaces, decimals,
// hex and extra or missing parts all refused.
TEST(TestOverrides, OnlyWholeNumbersInTheirBoundsAreTaken) {
  const int64_t two[] = {kOverrideMaxBytesPerSecond, kOverrideMaxSeconds};
  const int64_t one[] = {kOverrideMaxSeconds};
  struct Case {
    const char* text;
    bool pair;  // BYTES:SECONDS, else SECONDS
    bool taken;
    // Both numbers default to 0, so a refused case only gives its text, form and outcome.
    int64_t first = 0, second = 0;
  };
  const Case cases[] = {
      {"100:3", true, true, 100, 3},
      {"1:1", true, true, 1, 1},
      {"007:09", true, true, 7, 9},
      {"2147483647:86400", true, true, 2147483647, 86400},
      {"2147483648:3", true, false},
      {"100:86401", true, false},
      {"99999999999999999999999999:3", true, false},
      {"0:3", true, false},
      {"100:0", true, false},
      {"-1:3", true, false},
      {"+1:3", true, false},
      {" 1:3", true, false},
      {"1:3 ", true, false},
      {"1 :3", true, false},
      {"1.5:3", true, false},
      {"1:3:4", true, false},
      {"100", true, false},
      {":3", true, false},
      {"100:", true, false},
      {"0x10:3", true, false},
      {"", true, false},
      {"2", false, true, 2},
      {"86400", false, true, 86400},
      {"86401", false, false},
      {"0", false, false},
      {"2:3", false, false},
      {"2s", false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + (c.pair ? " (pair)" : ""));
    // Both slots start at -1, so a parse that reports success without writing its numbers fails
    // the checks; after a refusal they are not looked at.
    int64_t numbers[2] = {-1, -1};
    const bool taken =
        c.pair ? ParseOverrideNumbers(c.text, two, numbers) : ParseOverrideNumbers(c.text, one, {numbers, 1});
    EXPECT_EQ(taken, c.taken);
    if (taken) {
      EXPECT_EQ(numbers[0], c.first);
      if (c.pair) {
        EXPECT_EQ(numbers[1], c.second);
      }
    }
  }
}

// Runs fn with standard error going to a file; what it wrote there.
template <typename Fn>
std::string StandardErrorOf(Fn fn) {
  char path[] = "/tmp/vt-overrides-XXXXXX";
  // mkstemp opens the file read-write, so it serves both as the target of descriptor 2 and as the
  // source read back afterwards.
  const int file = mkstemp(path);
  if (file < 0) return "(no file)";
  // Flushing before the swap keeps text already buffered for standard error out of the file;
  // flushing after fn pushes fn's own text in before descriptor 2 is put back.
  std::fflush(stderr);
  const int saved = dup(2);
  dup2(file, 2);
  fn();
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  std::string text;
  char buffer[512];
  // The writes through descriptor 2 share this file's offset and leave it at the end, so it is
  // rewound before reading.
  lseek(file, 0, SEEK_SET);
  for (ssize_t n; (n = read(file, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  close(file);
  unlink(path);
  return text;
}

// A refused value is named only the first time for each variable, so the cases depend on their
// order: after "2 seconds" is named, "-5" falls back without a word.
TEST(TestOverrides, TheEnvironmentSetsTheLimitsAndABadValueIsNamedOnce) {
  struct Case {
    const char* value;  // nullptr: not set
    int64_t diskToolMs;
    bool named;  // the refusal is on standard error
  };
  // With no usable value the limit is 60000 ms, and an unset or empty variable gives it silently;
  // seconds become milliseconds, so "2" gives 2000.
  const Case cases[] = {
      {nullptr, 60000, false},    {"", 60000, false},   {"2", 2000, false},
      {"2 seconds", 60000, true}, {"-5", 60000, false},  // the same variable: named once
      {"1", 1000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(not set)");
    if (c.value) {
      setenv("VOSTRAHEL_DISK_TOOL_SECONDS", c.value, 1);
    } else {
      unsetenv("VOSTRAHEL_DISK_TOOL_SECONDS");
    }
    int64_t limit = 0;
    const std::string said = StandardErrorOf([&] { limit = DiskToolTimeLimitMs(); });
    EXPECT_EQ(limit, c.diskToolMs);
    EXPECT_EQ(said, c.named ? "Vostrahel: VOSTRAHEL_DISK_TOOL_SECONDS=\"2 seconds\" ignored: expected SECONDS, whole "
                              "numbers from 1\n"
                            : "");
  }
  // Cleared so that later code reads the built-in setting.
  unsetenv("VOSTRAHEL_DISK_TOOL_SECONDS");

  // Each bound reaches its own setting: the largest rate with the shortest
  // time and the other way round, and one past either bound refused.
  const struct {
    const char* value;
    bool taken;
    int32_t bytesPerSecond, seconds;
    bool named;
  } stalls[] = {
      {"100:3", true, 100, 3, false},  {"2147483647:1", true, 2147483647, 1, false}, {"1:86400", true, 1, 86400, false},
      {"100", false, 0, 0, true},      {"2147483648:1", false, 0, 0, false},  // the same variable: named once
      {"1:86401", false, 0, 0, false},
  };
  // "2147483648:1" and "1:86401" stay silent only because "100" has already named this variable.
  for (const auto& c : stalls) {
    SCOPED_TRACE(c.value);
    setenv("VOSTRAHEL_STALL_LIMIT", c.value, 1);
    std::optional<StallLimitOverride> stall;
    const std::string said = StandardErrorOf([&] { stall = StallLimitFromEnvironment(); });
    ASSERT_EQ(stall.has_value(), c.taken);
    if (c.taken) {
      EXPECT_EQ(stall->bytesPerSecond, c.bytesPerSecond);
      EXPECT_EQ(stall->seconds, c.seconds);
    }
    EXPECT_EQ(said, c.named ? "Vostrahel: VOSTRAHEL_STALL_LIMIT=\"100\" ignored: expected BYTES:SECONDS, whole "
                              "numbers from 1\n"
                            : "");
  }
  unsetenv("VOSTRAHEL_STALL_LIMIT");
  // Unset, the stall limit gives no override at all, whereas the disk tool limit falls back to a
  // number.
  EXPECT_FALSE(StallLimitFromEnvironment().has_value());

  // A quit moment is one of its names, exactly.
  const struct {
    const char* value;  // nullptr: not set
    std::optional<QuitMoment> moment;
    bool named;
  } moments[] = {
      {nullptr, std::nullopt, false},
      {"", std::nullopt, false},
      {"report", QuitMoment::ErrorReported, false},
      {"box", QuitMoment::ErrorBoxBuilt, false},
      {"opened", QuitMoment::BoxOpened, false},
      {"loop", QuitMoment::BoxLoop, false},
      {"Loop", std::nullopt, true},
      {"box ", std::nullopt, false},  // the same variable: named once
      {"1", std::nullopt, false},
  };
  // A name must match exactly, case and spaces included: "Loop" is refused and named, and the
  // later refusals stay silent.
  for (const auto& c : moments) {
    SCOPED_TRACE(c.value ? c.value : "(not set)");
    if (c.value) {
      setenv("VOSTRAHEL_QUIT_AT", c.value, 1);
    } else {
      unsetenv("VOSTRAHEL_QUIT_AT");
    }
    std::optional<QuitMoment> moment;
    const std::string said = StandardErrorOf([&] { moment = QuitMomentFromEnvironment(); });
    EXPECT_EQ(moment, c.moment);
    EXPECT_EQ(said,
              c.named ? "Vostrahel: VOSTRAHEL_QUIT_AT=\"Loop\" ignored: expected report, box, opened or loop\n" : "");
  }
  unsetenv("VOSTRAHEL_QUIT_AT");
}

}  // namespace
