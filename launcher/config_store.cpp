/*
 * Turns a Windows-1252 configuration body into three string maps and publishes them for lock-free
 * reading. Parse converts the body to UTF-8 with Cp1252ToUtf8, splits it into lines and sorts each
 * key=value line into messages, params or values by its prefix, unescaping message texts.
 * LoadFromText builds a fresh Content, parks it in the retired list and then sets the atomic
 * pointer, which every getter reads with acquire.
 */
#include "launcher/config_store.h"

#include <climits>
#include <cstdint>

#include "launcher/error_text.h"
#include "launcher/key_value_limits.h"

namespace {

// Windows-1252 0x80..0x9F; 0 marks the five undefined positions.
constexpr uint16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

// Every input is a byte or a uint16_t table entry, so three bytes always suffice.
void AppendUtf8(String& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

// Stores "key=value" of a line behind `prefix`; a line without "=" behind the
// prefix is ignored.
bool SplitAt(std::string_view line, size_t from, std::string_view& key, std::string_view& value) {
  // The search starts at `from` so the prefix's own "=" is skipped; the key ends at the next "="
  // and the value keeps any later ones, e.g. "param=a=b=c" gives key "a" and value "b=c".
  const size_t eq = line.find('=', from);
  if (eq == std::string_view::npos) return false;
  key = line.substr(from, eq - from);
  value = line.substr(eq + 1);
  return true;
}

// atoi's reading (leading blanks, sign, digits), clamped to the int range
// instead of overflowing.
int ReadInt(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  int64_t v = 0;
  // The negative limit is one above INT_MAX, so "-2147483648" reads exactly and longer digit runs
  // stop at the bound.
  const int64_t limit = negative ? -int64_t{INT_MIN} : int64_t{INT_MAX};
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    v = v * 10 + (s[i] - '0');
    if (v > limit) {
      v = limit;
      break;
    }
  }
  return static_cast<int>(negative ? -v : v);
}

}  // namespace

ConfigStore::ConfigStore() = default;
ConfigStore::~ConfigStore() = default;

String ConfigStore::Cp1252ToUtf8(const void* data, size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  String out;
  out.reserve(size + 1);
  for (size_t i = 0; i < size; ++i) {
    const unsigned char b = bytes[i];
    // Zero bytes are dropped, so a terminating NUL in the buffer adds nothing.
    if (b == 0) continue;
    if (b >= 0x80 && b <= 0x9F) {
      const uint16_t cp = kCp1252High[b - 0x80];
      if (cp) AppendUtf8(out, cp);
    } else {
      // Bytes below 0x80 and from 0xA0 up equal their code point and are encoded directly; 0xE9
      // becomes the two bytes C3 A9.
      AppendUtf8(out, b);
    }
  }
  return out;
}

String ConfigStore::UnescapeMessage(std::string_view text) {
  // One pass: a line feed produced here is never part of a later match, and
  // "\\n" yields a backslash and a line feed, as repeated searching would.
  String out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
      out.push_back('\n');
      ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

bool ConfigStore::Parse(const void* body, size_t size, Content& out) {
  out.params.Clear();
  out.messages.Clear();
  out.values.Clear();
  // The size is checked on the raw body, before the conversion can make it longer.
  if (size > kMaxKeyValueTextBytes) return false;
  const String text = Cp1252ToUtf8(body, size);
  size_t entries = 0;  // key lines stored, repeated keys included
  const std::string_view all(text);
  size_t pos = 0;
  // Using <= lets the last line be read when the text does not end in a break; after it pos passes
  // the end. CR and LF each end a line, so CRLF leaves an empty line that is skipped.
  while (pos <= all.size()) {
    size_t end = all.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = all.size();
    const std::string_view line = all.substr(pos, end - pos);
    pos = end + 1;
    if (line.empty() || line[0] == '#' || StartsWith(line, "//")) continue;
    if (line == "msg=" || line == "param=") continue;  // a bare prefix is no plain line
    std::string_view key, value;
    // Any line holding an "=" counts toward the limit, even one ignored later such as "msg=abc"
    // with no second "="; going over clears all three maps so no partial result is left.
    if (line.find('=') != std::string_view::npos && ++entries > kMaxKeyValueEntries) {
      out.params.Clear();
      out.messages.Clear();
      out.values.Clear();
      return false;
    }
    if (StartsWith(line, "msg=") && line.size() > 4) {
      // A "msg=" or "param=" line without a further "=" is dropped rather than stored as a plain
      // value; "msg=greet=Hi\nyou" stores key "greet" with a real line feed in place of the
      // backslash-n.
      if (SplitAt(line, 4, key, value)) out.messages.Set(key, UnescapeMessage(value));
    } else if (StartsWith(line, "param=") && line.size() > 6) {
      if (SplitAt(line, 6, key, value)) out.params.Set(key, value);
    } else if (SplitAt(line, 0, key, value)) {
      out.values.Set(key, value);
    }
  }
  return true;
}

bool ConfigStore::LoadFromText(const void* body, size_t size) {
  auto fresh = std::make_unique<Content>();
  if (!Parse(body, size, *fresh)) return false;
  const Content* published = fresh.get();
  {
    MutexLock lock(retiredMutex_);
    // Parked before publishing, so any pointer a reader loads is owned by retired_ and stays valid
    // for the store's lifetime.
    retired_.push_back(std::move(fresh));
  }
  // Release: a reader that sees the pointer sees the complete maps.
  current_.store(published, std::memory_order_release);
  return true;
}

int ConfigStore::GetInt(std::string_view key, int def) const {
  const Content* c = current_.load(std::memory_order_acquire);
  const String* v = c ? c->values.Find(key) : nullptr;
  // A value "  -12px" reads as -12 and one of letters only as 0; only an absent key gives def.
  return v ? ReadInt(*v) : def;
}

String ConfigStore::GetString(std::string_view key) const {
  const Content* c = current_.load(std::memory_order_acquire);
  const String* v = c ? c->values.Find(key) : nullptr;
  return v ? *v : EmptyString;
}

bool ConfigStore::TryGetMessage(std::string_view key, String& out) const {
  const Content* c = current_.load(std::memory_order_acquire);
  const String* v = c ? c->messages.Find(key) : nullptr;
  if (!v) return false;
  out = *v;
  return true;
}

String ConfigStore::GetMessage(std::string_view key) const {
  String out;
  if (!TryGetMessage(key, out)) out.assign(key);
  return out;
}

String ConfigStore::GetWindowTitle() const {
  String title = GetString("title");
  const String kvr = GetString("kvr_branch");
  const String server = GetString("server_branch");
  const String stream = GetString("stream");
  // Title "Game" with only stream "main" set gives "Game [P4: main]".
  if (!kvr.empty()) title += " [KVR: " + kvr + "]";
  if (!server.empty()) title += " [Server: " + server + "]";
  if (!stream.empty()) title += " [P4: " + stream + "]";
  return title;
}

std::vector<std::pair<String, String>> ConfigStore::Params() const {
  const Content* c = current_.load(std::memory_order_acquire);
  return c ? c->params.Entries() : std::vector<std::pair<String, String>>{};
}

String Translate(const ConfigStore* store, const char* key) {
  // A null key is read as the empty string.
  const std::string_view k = key ? key : "";
  return store ? store->GetMessage(k) : String(k);
}

wxString GetLocalisedText(const ConfigStore* store, const char* key) { return Utf8ToWx(Translate(store, key)); }

bool TryGetLocalisedText(const ConfigStore* store, wxString& out, const char* key) {
  String text;
  // A null store or key gives false without touching out.
  if (!store || !key || !store->TryGetMessage(key, text)) return false;
  out = Utf8ToWx(text);
  return true;
}
