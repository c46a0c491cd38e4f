#include "foundation/string.h"

// Built before every ordinary static initialiser, so any of them may read it
// (GCC initialises it as a constant; Clang with this library cannot).
__attribute__((init_priority(101))) const String EmptyString;
