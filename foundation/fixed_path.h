#pragma once
// FixedPath: a file-system path of UTF-8 bytes with room for 259 characters
// plus the terminator inline; longer paths move onto the heap. Always
// zero-terminated.
//
// Thread rule: one thread at a time (a value type).
#include <cstddef>
#include <string_view>

#include "foundation/string.h"

class FixedPath {
 public:
  static constexpr size_t kInlineCapacity = 259;  // characters, terminator not counted

  FixedPath();
  FixedPath(const char* text);  // NOLINT: implicit on purpose, paths are texts
  FixedPath(std::string_view text);
  FixedPath(const String& text);
  FixedPath(const FixedPath& other);
  FixedPath(FixedPath&& other) noexcept;
  FixedPath& operator=(const FixedPath& other);
  FixedPath& operator=(FixedPath&& other) noexcept;
  FixedPath& operator=(std::string_view text);
  FixedPath& operator=(const char* text) { return *this = std::string_view(text ? text : ""); }
  FixedPath& operator=(const String& text) { return *this = std::string_view(text); }
  ~FixedPath();

  void Assign(std::string_view text);
  void Append(std::string_view text);
  void Append(char c);
  void Clear();
  // Cuts the text to `length` characters (no-op when already shorter).
  void Truncate(size_t length);

  const char* CStr() const { return text; }
  size_t Size() const { return length; }
  bool Empty() const { return length == 0; }
  char Back() const { return length ? text[length - 1] : '\0'; }
  std::string_view View() const { return {text, length}; }
  String Str() const { return String(text, length); }
  bool OnHeap() const { return text != inlineText; }

  operator std::string_view() const { return View(); }

  friend bool operator==(const FixedPath& a, const FixedPath& b) { return a.View() == b.View(); }
  friend bool operator==(const FixedPath& a, std::string_view b) { return a.View() == b; }
  friend bool operator==(const FixedPath& a, const char* b) { return a.View() == std::string_view(b ? b : ""); }
  friend bool operator==(const FixedPath& a, const String& b) { return a.View() == std::string_view(b); }

 private:
  void EnsureCapacity(size_t characters);

  char* text;  // inlineText or a heap block
  size_t length = 0;
  size_t capacity = kInlineCapacity;  // characters the block holds, terminator not counted
  char inlineText[kInlineCapacity + 1];
};
