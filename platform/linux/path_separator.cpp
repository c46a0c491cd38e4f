#include "platform/path_separator.h"

// The kernel splits a path at "/" alone; "Games:2" and "a\b" are single names.
bool IsPathSeparator(char c) { return c == '/'; }
