/*
 * Returns the kernel's id of the calling thread, as gettid reports it.
 */
#include "platform/thread_id.h"

#include <unistd.h>

uint64_t SystemThreadId() { return static_cast<uint64_t>(gettid()); }
