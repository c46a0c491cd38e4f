#pragma once
// Keys that all share one StringMap hash (32-bit FNV-1), for tests and
// benchmarks of hostile configurations and preference files.
//
// FNV-1 has no seed, so equal states stay equal: two blocks of equal length
// that lead from one hash state to the same next state can be swapped freely.
// Finding one such pair per step (a birthday search over six-letter blocks)
// and chaining k steps gives 2^k keys of 6k letters with one hash.
//
// Thread rule: thread-safe (no shared state).
#include <cstddef>
#include <string>
#include <vector>

// `count` distinct keys of equal length, all with the same FNV-1 hash,
// each beginning with `prefix` (a configuration key can carry "msg=" or
// "param=" in front of the colliding part, or nothing).
std::vector<std::string> CollidingKeys(size_t count, const std::string& prefix = "");
