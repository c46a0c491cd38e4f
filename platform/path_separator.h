#pragma once
// Which characters separate the components of a file-system path. On Linux
// only "/" does: ":" and "\" are ordinary characters of a file name.
//
// Thread rule: thread-safe.

bool IsPathSeparator(char c);
