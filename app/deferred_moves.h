#pragma once
// Folder moves the client asked for that are finished when the launcher
// exits. Failures are left as they are, without a message.
//
// Thread rule: thread-safe (no shared state).
#include "foundation/string.h"

// rename; across volumes copy (by the kernel where it can: CopyFileData) to
// a temporary of mode 0644 in the destination's folder (ReplacementFile::
// CreateAtName: a move puts the file at the name itself, as rename does, so
// a link there is replaced, not followed), rename it into place, then unlink
// the source; onto an
// existing regular file, remove it and rename once more. Anything else
// leaves both paths unchanged. True when the source ended up at destination.
bool FinishDeferredMove(const String& source, const String& destination);
