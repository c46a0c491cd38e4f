#include "platform/linux/udisks_text.h"

#include <vector>

namespace {

// One answer line: one final line feed, then one final period dropped.
std::string_view AnswerBody(std::string_view answer) {
  if (!answer.empty() && answer.back() == '\n') answer.remove_suffix(1);
  if (!answer.empty() && answer.back() == '.') answer.remove_suffix(1);
  return answer;
}

bool IsOctal(char c) { return c >= '0' && c <= '7'; }

// The kernel writes blanks, tabs, line feeds and backslashes in mountinfo
// fields as \ooo.
std::string Unescape(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && IsOctal(field[i + 1]) && IsOctal(field[i + 2]) &&
        IsOctal(field[i + 3])) {
      out.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(field[i]);
    }
  }
  return out;
}

std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> out;
  size_t at = 0;
  while (at < line.size()) {
    size_t end = line.find(' ', at);
    if (end == std::string_view::npos) end = line.size();
    if (end > at) out.push_back(line.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// Calls line with the fields of each line of mountinfo text, in order.
// id parent major:minor root mount-point options [optional...] - type source super-options
template <typename Line>
void ForEachMount(std::string_view mountinfo, Line line) {
  size_t at = 0;
  while (at < mountinfo.size()) {
    size_t end = mountinfo.find('\n', at);
    if (end == std::string_view::npos) end = mountinfo.size();
    line(Fields(mountinfo.substr(at, end - at)));
    at = end + 1;
  }
}

}  // namespace

bool IsLoopDevice(std::string_view text) {
  constexpr std::string_view prefix = "/dev/loop";
  if (text.size() <= prefix.size() || text.substr(0, prefix.size()) != prefix) return false;
  for (char c : text.substr(prefix.size())) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::string LoopDeviceFromSetupAnswer(std::string_view answer) {
  std::string_view body = AnswerBody(answer);
  constexpr std::string_view prefix = "Mapped file ";
  if (body.substr(0, prefix.size()) != prefix) return std::string();
  // The image path may hold " as " itself; the device is what follows the last.
  size_t as = body.rfind(" as ");
  if (as == std::string_view::npos || as < prefix.size()) return std::string();
  std::string_view device = body.substr(as + 4);
  return IsLoopDevice(device) ? std::string(device) : std::string();
}

std::string MountPointFromMountAnswer(std::string_view answer, std::string_view device) {
  std::string_view body = AnswerBody(answer);
  std::string prefix = "Mounted " + std::string(device) + " at ";
  if (device.empty() || body.size() <= prefix.size() || body.substr(0, prefix.size()) != prefix) return std::string();
  std::string_view point = body.substr(prefix.size());
  if (point.front() != '/') return std::string();
  return std::string(point);
}

bool DeviceNumberMounted(std::string_view mountinfo, std::string_view majorMinor) {
  bool mounted = false;
  ForEachMount(mountinfo, [&](const std::vector<std::string_view>& f) {
    mounted = mounted || (!majorMinor.empty() && f.size() >= 3 && f[2] == majorMinor);
  });
  return mounted;
}

std::string LoopDeviceMountedAt(std::string_view mountinfo, std::string_view mountPoint) {
  std::string found;
  ForEachMount(mountinfo, [&](const std::vector<std::string_view>& f) {
    if (f.size() < 7 || Unescape(f[4]) != mountPoint) return;
    size_t dash = 6;
    while (dash < f.size() && f[dash] != "-") ++dash;
    std::string source = dash + 2 < f.size() ? Unescape(f[dash + 2]) : std::string();
    // Later lines are mounted on top of earlier ones: the last one counts.
    found = IsLoopDevice(source) ? source : std::string();
  });
  return found;
}
