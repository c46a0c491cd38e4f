/*
 * Keeps a path's text, ending in a NUL, in a buffer inside the object until it outgrows it, then
 * in a heap block that `text` points to and that grows by at least doubling. Every constructor
 * starts from the empty inline state and fills it through Assign. Each mutator leaves
 * `text[length]` as NUL.
 */
#include "foundation/fixed_path.h"

#include <cstring>
#include <utility>

FixedPath::FixedPath() : text(inlineText) { inlineText[0] = '\0'; }

FixedPath::FixedPath(const char* s) : FixedPath() { Assign(s ? std::string_view(s) : std::string_view()); }

FixedPath::FixedPath(std::string_view s) : FixedPath() { Assign(s); }

FixedPath::FixedPath(const String& s) : FixedPath() { Assign(s); }

FixedPath::FixedPath(const FixedPath& other) : FixedPath() { Assign(other.View()); }

// Delegating first gives the move-assignment a valid empty inline state, so it frees nothing of
// ours.
FixedPath::FixedPath(FixedPath&& other) noexcept : FixedPath() { *this = std::move(other); }

FixedPath& FixedPath::operator=(const FixedPath& other) {
  if (this != &other) Assign(other.View());
  return *this;
}

FixedPath& FixedPath::operator=(FixedPath&& other) noexcept {
  if (this == &other) return *this;
  // A heap block is taken over and the source reset to empty inline text; inline text cannot be
  // taken, so it is copied.
  if (other.OnHeap()) {
    if (OnHeap()) delete[] text;
    text = other.text;
    length = other.length;
    capacity = other.capacity;
    other.text = other.inlineText;
    other.capacity = kInlineCapacity;
    other.length = 0;
    other.inlineText[0] = '\0';
  } else {
    Assign(other.View());
  }
  return *this;
}

FixedPath& FixedPath::operator=(std::string_view s) {
  Assign(s);
  return *this;
}

FixedPath::~FixedPath() {
  if (OnHeap()) delete[] text;
}

void FixedPath::EnsureCapacity(size_t characters) {
  if (characters <= capacity) return;
  // Growth is at least doubling: capacity 100 asked for 150 becomes 200, asked for 300 becomes
  // 300.
  size_t grown = capacity * 2;
  if (grown < characters) grown = characters;
  // One byte more than the capacity holds the NUL, which the copy of length + 1 bytes carries
  // over.
  char* block = new char[grown + 1];
  std::memcpy(block, text, length + 1);
  if (OnHeap()) delete[] text;
  text = block;
  capacity = grown;
}

void FixedPath::Assign(std::string_view s) {
  // The source may point into our own text (a view of this path).
  if (s.data() >= text && s.data() <= text + length) {
    const size_t offset = static_cast<size_t>(s.data() - text);
    // No growth is needed, since the view lies in the current block; memmove because the ranges
    // may overlap (the last four characters of "abc/defg" move "defg" to the start).
    std::memmove(text, text + offset, s.size());
    length = s.size();
    text[length] = '\0';
    return;
  }
  EnsureCapacity(s.size());
  if (!s.empty()) std::memcpy(text, s.data(), s.size());
  length = s.size();
  text[length] = '\0';
}

void FixedPath::Append(std::string_view s) {
  if (s.empty()) return;
  if (s.data() >= text && s.data() <= text + length) {
    // Appending a piece of ourselves: copy it out before the block may move.
    String copy(s);
    Append(std::string_view(copy));
    return;
  }
  EnsureCapacity(length + s.size());
  std::memcpy(text + length, s.data(), s.size());
  length += s.size();
  text[length] = '\0';
}

void FixedPath::Append(char c) {
  EnsureCapacity(length + 1);
  text[length++] = c;
  text[length] = '\0';
}

void FixedPath::Clear() {
  length = 0;
  text[0] = '\0';
}

void FixedPath::Truncate(size_t newLength) {
  // Only shortens: a newLength at or past the length leaves the path unchanged.
  if (newLength < length) {
    length = newLength;
    text[length] = '\0';
  }
}
