#include "platform/process_end.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

// Defined by every sanitizer runtime (address, leak, thread, undefined).
extern "C" void __sanitizer_print_stack_trace() __attribute__((weak));

void EndProcessNow(int status) {
  if (__sanitizer_print_stack_trace != nullptr) std::exit(status);
  std::fflush(nullptr);
  _exit(status);
}
