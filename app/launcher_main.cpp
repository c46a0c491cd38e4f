#include "app/launcher_main.h"

#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/log.h>

#include "platform/heap_tuning.h"
#include "platform/link_socket.h"
#include "platform/process_end.h"
#include "platform/quit_signals.h"
#include "platform/spawn.h"
#include "platform/test_overrides.h"

#include "foundation/http_global.h"
#include "foundation/http_request.h"

#include "launcher/error_reporting.h"

#include "app/app_hooks.h"
#include "app/link_handover.h"

int LauncherMain(int argc, char** argv) {
  // First, before the toolkit and the splash allocate their pictures.
  TuneHeapForPictures();
  std::vector<std::string> args(argv, argv + argc);
  std::string link = LinkFromArguments(args);
  if (!link.empty()) {
    // The system started us for a link: a running launcher takes it over.
    if (SendLinkToListener(LinkSocketPath(), link)) return 0;
    StartupLink = link;
  }

  InitHttpGlobal();
  // Tests shorten the low-speed limit of long transfers.
  if (const auto stall = StallLimitFromEnvironment()) SetTransferStallLimit({stall->bytesPerSecond, stall->seconds});
  InstallQuitSignalPipe();
  // Tests have the quit arrive at a moment around an error box.
  if (const auto moment = QuitMomentFromEnvironment()) SetTestQuitMoment(*moment);
  wxSetAssertHandler(nullptr);
  wxLog::SetLogLevel(5);
  int status = wxEntry(argc, argv);
  if (ExitCodeIsClientStatus) status = ExitStatusFromWaitStatus(status);
  // The shutdown has joined every thread and written every file: the static
  // destructors of the program and of its hundred libraries would only free
  // memory, which took longer than the whole shutdown itself.
  EndProcessNow(status);
}
