#include "app/app_hooks.h"

bool ExitCodeIsClientStatus = false;

void AppFinishDeferredMoves() {}
