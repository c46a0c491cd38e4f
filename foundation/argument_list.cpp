/*
 * Turns either a C argc/argv pair or one command-line string into an ordered list of Strings, and
 * turns the list back into a null-terminated argv array. FromCommandLine reads the text once with
 * three states (an unquoted token, a run of blanks, a quoted token) and cuts a substring each time
 * a token closes.
 */
#include "foundation/argument_list.h"

ArgumentList::ArgumentList(int argc, const char* const* argv) {
  if (argc <= 0 || !argv) return;
  items_.reserve(static_cast<size_t>(argc));
  // A null entry becomes an empty string, so the count still equals argc.
  for (int i = 0; i < argc; ++i) items_.emplace_back(argv[i] ? argv[i] : "");
}

ArgumentList ArgumentList::FromCommandLine(const char* programName, const String& text) {
  ArgumentList list;
  if (programName) list.items_.emplace_back(programName);

  enum class State { Unquoted, Blanks, Quoted };
  const size_t n = text.size();
  size_t i = 0;
  while (i < n && text[i] == ' ') ++i;
  State state = State::Unquoted;
  bool hasStart = true;  // the current token starts at tokenStart
  size_t tokenStart = i;

  for (; i < n; ++i) {
    char c = text[i];
    switch (state) {
      case State::Unquoted:
        if (c == ' ') {
          // After a closing quote hasStart is false, so the tail up to this blank is not emitted:
          // x"b c"d e gives "b c" and "e".
          if (hasStart) list.items_.push_back(text.substr(tokenStart, i - tokenStart));
          hasStart = false;
          state = State::Blanks;
        } else if (c == '"') {
          tokenStart = i + 1;
          hasStart = true;
          state = State::Quoted;
        }
        break;
      case State::Blanks:
        if (c != ' ') {
          tokenStart = i;
          hasStart = true;
          state = State::Unquoted;
          // Undoing the loop's ++i sends this character through the Unquoted case, where a quote
          // can still open a quoted argument.
          --i;  // scanned again as Unquoted
        }
        break;
      case State::Quoted:
        if (c == '"') {
          list.items_.push_back(text.substr(tokenStart, i - tokenStart));
          hasStart = false;
          state = State::Unquoted;
        }
        break;
    }
  }
  // Ending in Quoted means no closing quote, so that argument is dropped; blank-only text ends
  // Unquoted with tokenStart at n, giving one empty argument.
  if (state == State::Unquoted && hasStart) list.items_.push_back(text.substr(tokenStart, n - tokenStart));
  return list;
}

std::vector<char*> ArgumentList::Argv() const {
  std::vector<char*> argv;
  argv.reserve(items_.size() + 1);
  for (const String& s : items_) argv.push_back(const_cast<char*>(s.c_str()));
  argv.push_back(nullptr);
  return argv;
}
