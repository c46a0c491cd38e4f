#include "platform/bundle.h"

#include <limits.h>
#include <unistd.h>

#include <memory>
#include <string_view>

#include <expat.h>

#include "platform/small_file.h"

namespace {

constexpr size_t kMaxPlistSize = 1 << 20;

// Follows the parse of an XML property list and keeps the string value of
// one key of its top-level dictionary: the root is <dict>, or <plist> whose
// first child is <dict>; the dictionary's children alternate <key> and a
// value element. The parser decodes entities, character references and CDATA
// into UTF-8; comments, the declaration and the document type never reach
// the handlers.
class PlistKeyFinder {
 public:
  PlistKeyFinder(XML_Parser parser, const std::string& key) : parser_(parser), key_(key) {}

  // Stops the parse: the document is no property list this reads.
  void Fail() {
    failed_ = true;
    XML_StopParser(parser_, XML_FALSE);
  }

  // After a complete parse: key's first value was a <string>, kept here.
  bool Found() const { return !failed_ && found_; }
  const std::string& Value() const { return value_; }

  void Start(std::string_view name) {
    if (failed_) return;
    const int depth = depth_++;
    if (depth == 0) {
      if (name == "plist") return;
      if (name != "dict") return Fail();
      entryDepth_ = 1;
      return;
    }
    if (entryDepth_ == 0) {
      // The first child of <plist> must be the dictionary.
      if (depth != 1 || name != "dict") return Fail();
      entryDepth_ = 2;
      return;
    }
    if (depth != entryDepth_) {
      // A child of <key> or <string> makes it no text; what lies inside other
      // values (arrays, nested dictionaries) is passed over.
      if (collecting_) Fail();
      return;
    }
    if (expectKey_) {
      if (name != "key") return Fail();
      text_.clear();
      collecting_ = true;
      return;
    }
    if (name == "key") return Fail();  // a key without its value
    // Only the first value of the key counts, whatever its type.
    matched_ = !seen_ && keyText_ == key_;
    if (!matched_) return;
    seen_ = true;
    if (name != "string") return;
    text_.clear();
    collecting_ = true;
  }

  void End() {
    if (failed_) return;
    const int depth = --depth_;
    if (entryDepth_ <= 0) return;  // before or after the dictionary
    if (depth == entryDepth_ - 1) {
      if (!expectKey_) return Fail();  // the last key has no value
      entryDepth_ = -1;
      return;
    }
    if (depth != entryDepth_) return;
    if (expectKey_) {
      keyText_ = std::move(text_);
      expectKey_ = false;
    } else {
      if (matched_ && collecting_) {
        value_ = std::move(text_);
        found_ = true;
      }
      matched_ = false;
      expectKey_ = true;
    }
    collecting_ = false;
  }

  void Text(std::string_view text) {
    if (collecting_) text_.append(text);
  }

 private:
  XML_Parser parser_;
  const std::string& key_;
  int depth_ = 0;       // elements open
  int entryDepth_ = 0;  // the depth of the dictionary's children; 0 before it, -1 after it
  bool expectKey_ = true;
  bool collecting_ = false;  // inside a <key>, or the <string> of the key
  bool matched_ = false;     // the value element open is the key's
  bool seen_ = false;
  bool found_ = false;
  bool failed_ = false;
  std::string text_;
  std::string keyText_;
  std::string value_;
};

PlistKeyFinder& Finder(void* data) { return *static_cast<PlistKeyFinder*>(data); }

}  // namespace

std::string MainBundleInfoPlistPath() {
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

bool ReadInfoPlistString(const std::string& path, const std::string& key, std::string& out) {
  std::string text;
  if (!ReadSmallFile(path.c_str(), kMaxPlistSize, text)) return false;
  const std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser(XML_ParserCreate(nullptr), &XML_ParserFree);
  if (!parser) return false;
  PlistKeyFinder finder(parser.get(), key);
  XML_SetUserData(parser.get(), &finder);
  XML_SetElementHandler(
      parser.get(), [](void* data, const XML_Char* name, const XML_Char**) { Finder(data).Start(name); },
      [](void* data, const XML_Char*) { Finder(data).End(); });
  XML_SetCharacterDataHandler(parser.get(), [](void* data, const XML_Char* s, int length) {
    Finder(data).Text(std::string_view(s, static_cast<size_t>(length)));
  });
  // A property list declares no entities of its own, and the parser never
  // reads the external document type (the DTD a DOCTYPE names), so an entity
  // it would define, which the parser skips, is no text either: both make
  // the file malformed.
  XML_SetEntityDeclHandler(parser.get(),
                           [](void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*, const XML_Char*,
                              const XML_Char*, const XML_Char*) { Finder(data).Fail(); });
  XML_SetSkippedEntityHandler(parser.get(), [](void* data, const XML_Char*, int) { Finder(data).Fail(); });
  if (XML_Parse(parser.get(), text.data(), static_cast<int>(text.size()), XML_TRUE) != XML_STATUS_OK) return false;
  if (!finder.Found()) return false;
  out = finder.Value();
  return true;
}
