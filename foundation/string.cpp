#include "foundation/string.h"

// Constant-initialised: a static initialiser of any unit may read it.
constinit const String EmptyString;
