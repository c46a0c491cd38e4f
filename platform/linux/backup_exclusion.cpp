#include "platform/backup_exclusion.h"

// No Linux backup tool reads a per-folder exclusion flag we could set, so
// there is nothing to do; callers go on either way.
bool ExcludeFromBackup(const char* /*path*/) { return true; }
