#pragma once
// The system's id of the calling thread (the kernel thread id on Linux).
// Thread-safe; never 0.
#include <cstdint>

uint64_t SystemThreadId();
