#pragma once
// The game's content server behind the launcher's built-in addresses (the
// update image, the change history): host[:port] from the build setting
// LAUNCHER_CONTENT_HOST, or from the environment's VOSTRAHEL_CONTENT_HOST
// when that is set and not empty (test servers pick their port at run time).
//
// Thread-safe.
#include <string_view>

#include "foundation/string.h"

String ContentHost();
// "http://", ContentHost(), then path (which begins with "/").
String BuiltinContentUrl(std::string_view path);
