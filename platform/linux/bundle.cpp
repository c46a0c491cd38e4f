#include "platform/bundle.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <string_view>

namespace {

constexpr size_t MaxPlistSize = 1 << 20;

bool ReadSmallFile(const std::string& path, std::string& out)
{
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string data;
  char buffer[8192];
  bool ok = true;
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) { ok = false; break; }
    if (n == 0) break;
    data.append(buffer, static_cast<size_t>(n));
    if (data.size() > MaxPlistSize) { ok = false; break; }
  }
  close(fd);
  if (ok) out = std::move(data);
  return ok;
}

void AppendUtf8(std::string& out, uint32_t cp)
{
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Decodes the character data of an element: the five named entities,
// numeric character references and CDATA sections.
bool DecodeText(std::string_view in, std::string& out)
{
  out.clear();
  size_t i = 0;
  while (i < in.size()) {
    char c = in[i];
    if (c == '<') {
      if (in.substr(i, 9) != "<![CDATA[") return false;
      size_t end = in.find("]]>", i + 9);
      if (end == std::string_view::npos) return false;
      out.append(in.substr(i + 9, end - i - 9));
      i = end + 3;
      continue;
    }
    if (c != '&') {
      out += c;
      ++i;
      continue;
    }
    size_t semi = in.find(';', i);
    if (semi == std::string_view::npos) return false;
    std::string_view name = in.substr(i + 1, semi - i - 1);
    if (name == "amp") out += '&';
    else if (name == "lt") out += '<';
    else if (name == "gt") out += '>';
    else if (name == "quot") out += '"';
    else if (name == "apos") out += '\'';
    else if (name.size() >= 2 && name[0] == '#') {
      bool hex = name[1] == 'x';
      std::string_view digits = name.substr(hex ? 2 : 1);
      if (digits.empty() || digits.size() > 8) return false;
      uint32_t cp = 0;
      for (char d : digits) {
        uint32_t v;
        if (d >= '0' && d <= '9') v = d - '0';
        else if (hex && d >= 'a' && d <= 'f') v = d - 'a' + 10;
        else if (hex && d >= 'A' && d <= 'F') v = d - 'A' + 10;
        else return false;
        cp = cp * (hex ? 16 : 10) + v;
      }
      if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
      AppendUtf8(out, cp);
    } else {
      return false;
    }
    i = semi + 1;
  }
  return true;
}

// A pull reader over the tags of an XML property list.
class PlistReader {
 public:
  explicit PlistReader(std::string_view text) : text_(text) {}

  struct Tag {
    std::string_view name;
    bool closing = false;      // </name>
    bool selfClosing = false;  // <name/>
  };

  // Next element tag, skipping the declaration, the document type, comments
  // and character data between tags. False at the end or on malformed text.
  bool NextTag(Tag& tag)
  {
    for (;;) {
      size_t lt = text_.find('<', pos_);
      if (lt == std::string_view::npos) return false;
      pos_ = lt;
      if (text_.substr(pos_, 4) == "<!--") {
        if (!SkipPast("-->")) return false;
        continue;
      }
      if (text_.substr(pos_, 2) == "<?" || text_.substr(pos_, 2) == "<!") {
        if (!SkipPast(">")) return false;
        continue;
      }
      size_t gt = text_.find('>', pos_);
      if (gt == std::string_view::npos) return false;
      std::string_view inner = text_.substr(pos_ + 1, gt - pos_ - 1);
      pos_ = gt + 1;
      tag = Tag{};
      if (!inner.empty() && inner.front() == '/') {
        tag.closing = true;
        inner.remove_prefix(1);
      }
      if (!inner.empty() && inner.back() == '/') {
        tag.selfClosing = true;
        inner.remove_suffix(1);
      }
      size_t end = inner.find_first_of(" \t\r\n");
      tag.name = inner.substr(0, end);
      if (tag.name.empty()) return false;
      return true;
    }
  }

  // The raw character data up to the end tag of name; consumes that tag.
  bool TextUntilEnd(std::string_view name, std::string_view& raw)
  {
    size_t start = pos_;
    size_t search = pos_;
    for (;;) {
      size_t lt = text_.find('<', search);
      if (lt == std::string_view::npos) return false;
      if (text_.substr(lt, 9) == "<![CDATA[") {
        size_t end = text_.find("]]>", lt + 9);
        if (end == std::string_view::npos) return false;
        search = end + 3;
        continue;
      }
      raw = text_.substr(start, lt - start);
      pos_ = lt;
      Tag tag;
      return NextTag(tag) && tag.closing && tag.name == name;
    }
  }

  // Skips the rest of an element whose start tag was just read.
  bool SkipElement(const Tag& start)
  {
    if (start.selfClosing) return true;
    int depth = 1;
    Tag tag;
    while (depth > 0) {
      if (!NextTag(tag)) return false;
      if (tag.selfClosing) continue;
      depth += tag.closing ? -1 : 1;
    }
    return true;
  }

 private:
  bool SkipPast(std::string_view end)
  {
    size_t at = text_.find(end, pos_);
    if (at == std::string_view::npos) return false;
    pos_ = at + end.size();
    return true;
  }

  std::string_view text_;
  size_t pos_ = 0;
};

}  // namespace

std::string MainBundleInfoPlistPath()
{
  char buffer[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  std::string exe(buffer, static_cast<size_t>(n));
  // <bundle>/Contents/MacOS/<executable>
  size_t slash = exe.rfind('/');
  if (slash == std::string::npos) return {};
  std::string macos = exe.substr(0, slash);
  static const std::string suffix = "/Contents/MacOS";
  if (macos.size() <= suffix.size() || macos.compare(macos.size() - suffix.size(), suffix.size(), suffix) != 0)
    return {};
  return macos.substr(0, macos.size() - suffix.size()) + "/Contents/Info.plist";
}

bool ReadInfoPlistString(const std::string& path, const std::string& key, std::string& out)
{
  std::string text;
  if (!ReadSmallFile(path, text)) return false;
  PlistReader reader(text);
  PlistReader::Tag tag;
  if (!reader.NextTag(tag)) return false;
  if (tag.name == "plist" && !tag.closing && !tag.selfClosing) {
    if (!reader.NextTag(tag)) return false;
  }
  if (tag.name != "dict" || tag.closing || tag.selfClosing) return false;

  for (;;) {
    if (!reader.NextTag(tag)) return false;
    if (tag.closing && tag.name == "dict") return false;  // key not present
    if (tag.name != "key" || tag.closing) return false;
    std::string name;
    if (!tag.selfClosing) {
      std::string_view raw;
      if (!reader.TextUntilEnd("key", raw) || !DecodeText(raw, name)) return false;
    }
    PlistReader::Tag value;
    if (!reader.NextTag(value) || value.closing) return false;
    if (name != key) {
      if (!reader.SkipElement(value)) return false;
      continue;
    }
    if (value.name != "string") return false;
    std::string decoded;
    if (!value.selfClosing) {
      std::string_view raw;
      if (!reader.TextUntilEnd("string", raw) || !DecodeText(raw, decoded)) return false;
    }
    out = std::move(decoded);
    return true;
  }
}
