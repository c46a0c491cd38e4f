#pragma once
// Settings that tests shorten or pin down through the environment, read here
// alone and one way. Each number is a whole decimal number from 1 to its
// bound, or two of them joined by ':' (no sign, blank or anything else); a
// moment is one of the names listed with QuitMoment, exactly:
//
//   VOSTRAHEL_STALL_LIMIT=BYTES:SECONDS  the low-speed limit of long transfers
//   VOSTRAHEL_DISK_TOOL_SECONDS=SECONDS  how long one disk-tool call may run
//   VOSTRAHEL_QUIT_AT=MOMENT             the launcher sends itself the
//                                        system's quit once, at that moment
//
// A variable that is not set, or set to nothing, leaves the built-in setting.
// Any other value is refused: the built-in setting stays, and one line on
// standard error names the variable, its value and the form expected (once
// per variable and process).
//
// Thread-safe, as long as nothing changes the environment meanwhile; every
// call reads the environment again (tests set and clear the variables).
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

// Bounds: no real transfer or tool needs more than a day.
constexpr int64_t kOverrideMaxSeconds = 86400;
constexpr int64_t kOverrideMaxBytesPerSecond = INT32_MAX;

struct StallLimitOverride {
  int32_t bytesPerSecond;
  int32_t seconds;
};
std::optional<StallLimitOverride> StallLimitFromEnvironment();
std::optional<int32_t> DiskToolSecondsFromEnvironment();

// The moments around an error box at which a test has the quit arrive (the
// names VOSTRAHEL_QUIT_AT takes in quotes).
enum class QuitMoment {
  ErrorReported,  // "report": an error's report reaches the UI thread, the quit overtaking it
  ErrorBoxBuilt,  // "box": the error box is about to be built
  BoxOpened,      // "opened": a message box has entered its modal show, its loop not yet run
  BoxLoop,        // "loop": inside a message box's modal loop
};
std::optional<QuitMoment> QuitMomentFromEnvironment();

// The one parser: true when text is exactly numbers.size() numbers joined by
// ':', number i from 1 to bounds[i] (as many bounds as numbers), written into
// numbers; false (numbers unspecified) otherwise.
bool ParseOverrideNumbers(std::string_view text, std::span<const int64_t> bounds, std::span<int64_t> numbers);
