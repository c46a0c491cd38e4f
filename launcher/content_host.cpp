#include "launcher/content_host.h"

#include <cstdlib>

#ifndef LAUNCHER_CONTENT_HOST
#error "LAUNCHER_CONTENT_HOST comes from the build (launcher/CMakeLists.txt)"
#endif

String ContentHost() {
  const char* host = std::getenv("VOSTRAHEL_CONTENT_HOST");
  return host && *host ? String(host) : String(LAUNCHER_CONTENT_HOST);
}

String BuiltinContentUrl(std::string_view path) { return "http://" + ContentHost() + String(path); }
