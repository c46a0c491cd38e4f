/*
 * Recognizes a launcher link among the start arguments and builds the socket path under the cache
 * folder through which a running launcher receives links.
 */
#include "app/link_handover.h"

#include "foundation/file_system.h"

#include "launcher/folders.h"

std::string StartupLink;

bool IsLauncherLink(const std::string& text) {
  // rfind from position 0 matches only at the start, so this is a prefix test for either scheme.
  return text.rfind("vt-launch://", 0) == 0 || text.rfind("vt-launchs://", 0) == 0;
}

std::string LinkFromArguments(const std::vector<std::string>& arguments) {
  if (arguments.size() == 2 && IsLauncherLink(arguments[1])) return arguments[1];
  return std::string();
}

std::string LinkSocketPath() {
  InitFolders();
  if (DefaultCacheFolder.Empty()) return std::string();
  FixedPath dir;
  PathJoin(dir, DefaultCacheFolder.View(), "launcher");
  CreateDirectories(dir);
  FixedPath path;
  PathJoin(path, dir.View(), kLinkSocketFileName);
  return path.Str();
}
