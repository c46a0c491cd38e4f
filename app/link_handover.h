#pragma once
// Links given to a starting launcher process: the running launcher's socket
// path, and telling a link argument from other arguments.
//
// Thread rule: thread-safe (LinkSocketPath needs the folders set up).
#include <string>
#include <vector>

// Whether text is a link of one of the launcher's schemes.
bool IsLauncherLink(const std::string& text);
// The link a process was started with by the system: argv[1] when it is the
// only argument and a launcher link; "" otherwise.
std::string LinkFromArguments(const std::vector<std::string>& arguments);
// <DefaultCacheFolder>/launcher/link.socket (folders are set up on the way).
std::string LinkSocketPath();

// The link the process was started with when no running launcher took it;
// OnInit hands it to MacOpenURL. Set by main before the toolkit starts.
extern std::string StartupLink;
