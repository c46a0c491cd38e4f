/*
 * Holds an O_PATH descriptor of path itself, a final link included, closed on exec.
 */
#include "platform/path_handle.h"

#include <fcntl.h>

PathHandle::PathHandle(const char* path) : fd_(open(path, O_PATH | O_NOFOLLOW | O_CLOEXEC)) {}
