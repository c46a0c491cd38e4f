#pragma once
// ConfigStore: the launcher configuration downloaded in worker state 5, as
// three string maps: `param=` lines (client parameters), `msg=` lines
// (localised texts) and every other key=value line.
//
// Thread rule: LoadFromText runs on one thread (the "Download" thread); every
// look-up may run on any thread at any time. The text is parsed into a fresh
// content object that is then published with a release store; readers load it
// with acquire, so before the parse is complete they see the empty store
// (defaults), afterwards the complete one, never a half-built map. A content
// replaced by a second load is kept alive until the store is destroyed, since
// a reader may still be looking at it.
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include <wx/string.h>

#include "platform/mutex.h"

#include "foundation/byte_buffer.h"
#include "foundation/string.h"
#include "foundation/string_map.h"

class ConfigStore {
 public:
  ConfigStore();
  ~ConfigStore();
  ConfigStore(const ConfigStore&) = delete;
  ConfigStore& operator=(const ConfigStore&) = delete;

  // Parses a Windows-1252 body (see the .cpp for the line rules) and replaces
  // the whole content. Malformed lines are skipped. A body over
  // kMaxKeyValueTextBytes, or with more than kMaxKeyValueEntries key lines, is
  // refused: false, and the content stays as it was.
  bool LoadFromText(const void* body, size_t size);
  bool LoadFromText(std::string_view body) { return LoadFromText(body.data(), body.size()); }
  bool LoadFromText(const ByteBuffer& body) { return LoadFromText(body.Data(), body.Size()); }

  // The plain value read like atoi (leading blanks, sign, digits), clamped to
  // the int range; `def` when the key is absent. A value without digits is 0.
  int GetInt(std::string_view key, int def) const;
  // A copy of the plain value; empty when absent.
  String GetString(std::string_view key) const;
  // The text of a `msg=` key; a copy of the key itself when absent.
  String GetMessage(std::string_view key) const;
  // The text of a `msg=` key into out; false (out untouched) when absent.
  bool TryGetMessage(std::string_view key, String& out) const;
  // "title" plus " [KVR: %s]", " [Server: %s]", " [P4: %s]" for the non-empty
  // "kvr_branch", "server_branch" and "stream".
  String GetWindowTitle() const;

  // Snapshot of the `param=` pairs in map order (the client command line).
  std::vector<std::pair<String, String>> Params() const;
  // True once a configuration has been parsed.
  bool Loaded() const { return current_.load(std::memory_order_acquire) != nullptr; }

  // One parsed configuration. Public so the parser can be tested on its own.
  struct Content {
    StringMap params;
    StringMap messages;
    StringMap values;
  };
  // The line parser on its own: Windows-1252 body -> maps. False when the
  // body is over the limits (out is then left empty).
  static bool Parse(const void* body, size_t size, Content& out);
  // Windows-1252 -> UTF-8 (0x00 and the five undefined bytes are dropped).
  static String Cp1252ToUtf8(const void* data, size_t size);
  // Replaces each backslash-n pair by a line feed in one left-to-right pass.
  static String UnescapeMessage(std::string_view text);

 private:
  std::atomic<const Content*> current_{nullptr};
  Mutex retiredMutex_;
  std::vector<std::unique_ptr<Content>> retired_ GUARDED_BY(retiredMutex_);  // every content ever published
};

// ConfigStore::GetMessage for a zero-terminated key; null store: the key.
String Translate(const ConfigStore* store, const char* key);
// The message text converted from UTF-8 to wxString; the key when absent.
wxString GetLocalisedText(const ConfigStore* store, const char* key);
// When the key is present, its converted text into out and true; else false.
bool TryGetLocalisedText(const ConfigStore* store, wxString& out, const char* key);
