#pragma once
// Bounds on the key=value texts the launcher reads: the configuration a
// server sends and preferences.cfg. Real ones hold a few KiB and a few
// hundred keys; anything over these bounds is refused whole rather than
// parsed, so no text can keep the launcher busy.
#include <cstddef>

inline constexpr size_t kMaxKeyValueTextBytes = size_t{1} << 20;
inline constexpr size_t kMaxKeyValueEntries = 10000;
