/*
 * Reads test settings from environment variables: colon-separated whole numbers, each from 1 up to
 * its bound, or for VOSTRAHEL_QUIT_AT one of four named moments. An unset or empty variable gives
 * nothing. A refused value also gives nothing, and prints one warning to stderr per variable for
 * the life of the process; an atomic flag makes sure concurrent callers print it only once.
 */
#include "platform/test_overrides.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

// Reads name into numbers; a value it refuses is reported once.
bool ReadOverride(const char* name, const char* form, std::atomic<bool>& reported, std::span<const int64_t> bounds,
                  std::span<int64_t> numbers) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == 0) return false;
  if (ParseOverrideNumbers(text, bounds, numbers)) return true;
  if (!reported.exchange(true)) {
    std::fprintf(stderr, "Vostrahel: %s=\"%s\" ignored: expected %s, whole numbers from 1\n", name, text, form);
  }
  return false;
}

std::atomic<bool> stallReported{false};
std::atomic<bool> diskToolReported{false};
std::atomic<bool> quitMomentReported{false};

}  // namespace

// With bounds {100, 60}, "5:30" gives {5, 30}, while "5:", "0:30", "101:30" and "5:30x" are
// refused.
bool ParseOverrideNumbers(std::string_view text, std::span<const int64_t> bounds, std::span<int64_t> numbers) {
  // Each number needs its bound, and at least one number is required.
  if (bounds.size() != numbers.size() || numbers.empty()) return false;
  size_t at = 0;
  for (size_t i = 0; i < numbers.size(); ++i) {
    if (i > 0) {
      if (at >= text.size() || text[at] != ':') return false;
      ++at;
    }
    int64_t value = 0;
    const size_t start = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      value = value * 10 + (text[at] - '0');
      if (value > bounds[i]) return false;  // also long before an overflow
      ++at;
    }
    // An empty number or 0 is refused.
    if (at == start || value < 1) return false;
    numbers[i] = value;
  }
  // Any text after the last number refuses the whole value.
  return at == text.size();
}

std::optional<StallLimitOverride> StallLimitFromEnvironment() {
  const int64_t bounds[] = {kOverrideMaxBytesPerSecond, kOverrideMaxSeconds};
  int64_t numbers[2] = {};
  if (!ReadOverride("VOSTRAHEL_STALL_LIMIT", "BYTES:SECONDS", stallReported, bounds, numbers)) return std::nullopt;
  return StallLimitOverride{static_cast<int32_t>(numbers[0]), static_cast<int32_t>(numbers[1])};
}

std::optional<int32_t> DiskToolSecondsFromEnvironment() {
  const int64_t bounds[] = {kOverrideMaxSeconds};
  int64_t numbers[1] = {};
  if (!ReadOverride("VOSTRAHEL_DISK_TOOL_SECONDS", "SECONDS", diskToolReported, bounds, numbers)) return std::nullopt;
  return static_cast<int32_t>(numbers[0]);
}

std::optional<QuitMoment> QuitMomentFromEnvironment() {
  struct Named {
    std::string_view name;
    QuitMoment moment;
  };
  static constexpr Named kMoments[] = {
      {"report", QuitMoment::ErrorReported},
      {"box", QuitMoment::ErrorBoxBuilt},
      {"opened", QuitMoment::BoxOpened},
      {"loop", QuitMoment::BoxLoop},
  };
  const char* text = std::getenv("VOSTRAHEL_QUIT_AT");
  if (text == nullptr || *text == 0) return std::nullopt;
  for (const Named& n : kMoments) {
    // A name must match whole and exactly, so "Box" or "box " is refused.
    if (n.name == text) return n.moment;
  }
  if (!quitMomentReported.exchange(true)) {
    std::fprintf(stderr, "Vostrahel: VOSTRAHEL_QUIT_AT=\"%s\" ignored: expected report, box, opened or loop\n", text);
  }
  return std::nullopt;
}
