#pragma once
// ArgumentList: a program's arguments, one String each, in order.
//
// Thread rule: one thread at a time.
#include <cstddef>
#include <vector>

#include "foundation/string.h"

class ArgumentList {
 public:
  ArgumentList() = default;
  // argv[0] .. argv[argc-1]; argc 0 or less gives an empty list.
  ArgumentList(int argc, const char* const* argv);

  // programName as the first entry (null adds none, "" adds an empty one),
  // then the arguments of text. Blanks (spaces only) separate arguments; a
  // double quote starts a quoted argument that runs to the next double quote
  // and may hold blanks. Characters of an unquoted argument before a quote,
  // and those after a closing quote up to the next blank, are dropped; an
  // unterminated quoted argument is dropped. There is no escape character.
  // Empty or blank-only text yields one empty argument.
  static ArgumentList FromCommandLine(const char* programName, const String& text);

  size_t Count() const { return items_.size(); }
  bool Empty() const { return items_.empty(); }
  const String& operator[](size_t index) const { return items_[index]; }
  const std::vector<String>& Items() const { return items_; }
  void Append(String argument) { items_.push_back(std::move(argument)); }

  // argv form for exec: pointers into this list, ending with a null pointer;
  // valid while the list is unchanged.
  std::vector<char*> Argv() const;

 private:
  std::vector<String> items_;
};
