#pragma once
// Reading a small file whole: a property list, a settings file, a text of
// /proc or /sys (which tell no size beforehand, so the file is read to its
// end in one loop rather than by its size).
//
// Thread-safe.
#include <cstddef>
#include <string>

// out := the bytes from the descriptor's position to the end of its file,
// read in chunks (EINTR retried). False, with out unchanged, on a read error
// or when there are more than `limit` bytes; *error := 0 on success, the
// read's errno, or EFBIG for a file over the limit.
bool ReadSmallFile(int fd, size_t limit, std::string& out, int* error = nullptr);

// The same for the file at path, opened for reading (close-on-exec); also
// false, with *error := the open's errno, when it cannot be opened.
bool ReadSmallFile(const char* path, size_t limit, std::string& out, int* error = nullptr);
