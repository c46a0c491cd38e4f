#pragma once
// String: a byte string of UTF-8 text with value semantics. Texts shown in
// windows are converted to the toolkit's string type from UTF-8 at the edge.
#include <string>

using String = std::string;

// The process-wide empty text, for a `const String&` result with nothing to
// refer to. Exists before any static initialiser runs.
extern const String EmptyString;
