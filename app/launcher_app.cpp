// The application object: start-up, run, shutdown and the link hand-over.
#include "app/launcher_app.h"

#include <unistd.h>

#include <wx/config.h>
#include <wx/fileconf.h>
#include <wx/log.h>

#include "platform/link_socket.h"
#include "platform/spawn.h"

#include "foundation/block_pool.h"
#include "foundation/http_global.h"
#include "foundation/language.h"
#include "foundation/thread.h"
#include "foundation/thread_pool.h"

#include "launcher/builtin_texts.h"
#include "launcher/config_url.h"
#include "launcher/error_reporting.h"

#include "windows/dialog_log.h"
#include "windows/splash.h"

#include "app/app_events.h"
#include "app/app_hooks.h"
#include "app/link_handover.h"

LauncherApp* TheLauncherApp = nullptr;

namespace {

// UI thread: the watcher of links and quit signals, and the launcher
// instances started for links that came too late.
std::unique_ptr<AppEventWatcher> eventWatcher;
std::vector<int64_t> spawnedInstances;

void ReapSpawnedInstances() {
  for (auto it = spawnedInstances.begin(); it != spawnedInstances.end();) {
    if (ReapChildIfEnded(*it)) {
      it = spawnedInstances.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace

LauncherApp::LauncherApp()
    : windows(std::make_unique<LauncherWindows>()),
      core(std::make_unique<LauncherCore>()),
      link(std::make_unique<ClientLink>()) {
  const int32_t instanceIndex = core->instanceIndex;

  // Built on the main thread, so this switches the toolkit's logging off for
  // the whole process.
  wxLog::EnableLogging(false);

  wxString appName = instanceIndex < 1 ? wxString("Solvenna") : wxString::Format("%s-%d", "Solvenna", instanceIndex);
  auto* settings =
      new wxFileConfig(appName, "Solva", wxEmptyString, wxEmptyString, wxCONFIG_USE_LOCAL_FILE, wxConvAuto());
  delete wxConfigBase::Set(settings);

  // The main thread's block pools and shared pool 0, before the pool's
  // workers exist.
  InitThreadPools(256, 0);
  GetThreadPoolSingleton();
}

LauncherApp::~LauncherApp() {
  if (link) link->fileMoveTracker.reset();  // first; OnExit has normally carried it out
  // The worker joins its thread in its own destructor; the watcher is
  // normally stopped by OnExit already.
  eventWatcher.reset();
  // A refused start has installed the windows' interface but started no
  // thread that could still call it.
  InstallLauncherUi(nullptr);
  if (TheLauncherApp == this) TheLauncherApp = nullptr;
}

bool LauncherApp::OnInit() {
  if (core->instanceIndex == -1) return false;
  TheLauncherApp = this;
  InstallLauncherUi(windows.get());
  InstallModalDialogCounter();

  std::vector<String> args;
  args.reserve(static_cast<size_t>(argc));
  for (int i = 0; i < argc; ++i) args.push_back(String(argv[i].utf8_str()));
  arguments = ArgumentList();
  for (const String& a : args) arguments.Append(a);

  // A link this process was started with and no running launcher took.
  if (!StartupLink.empty()) MacOpenURL(wxString::FromUTF8(StartupLink.c_str()));

  core->worker.SetConfigUriUnlessSet(FindConfigUriArgument(args));

  CreateSplash();
  // Without a splash the worker would stop at once and nothing would ever
  // end the event loop: refuse the start instead.
  if (!SplashExists()) return false;

  // The connection first: the worker's "Download" thread reads it (the
  // client start asks it for the close flag and the FIFOs), and a thread
  // sees only what was written before it started.
  link->Start();
  core->worker.Start();

  // Later launcher processes hand their links over through this socket. Only
  // one launcher listens; another one running keeps it.
  eventWatcher = std::make_unique<AppEventWatcher>();
  eventWatcher->Start(LinkListener::Listen(LinkSocketPath()));
  return true;
}

int LauncherApp::OnRun() {
  wxApp::OnRun();
  // A watchdog kill may have ended the loop before the wait thread stored
  // the client's status.
  link->monitor->AwaitKilledClient();
  ExitCodeIsClientStatus = core->exitCodeIsWaitStatus.load() != 0;
  return core->exitCode.load();
}

void LauncherApp::MacOpenURL(const wxString& url) {
  String address(url.utf8_str());
  if (core->worker.TryHandOverConfigUri(address)) return;
  // The address is settled: the link gets a launcher of its own. No shell:
  // the link is one argument.
  ReapSpawnedInstances();
  String exe = CurrentExecutablePath();
  int64_t pid = 0;
  int err = 0;
  if (exe.empty() || !SpawnProcess("/proc/self/exe", {exe, "--configURI", address}, &pid, &err)) {
    ShowError(BuiltinText(BuiltinTextId::CloseExistingGame));
    return;
  }
  spawnedInstances.push_back(pid);
}

int LauncherApp::OnExit() {
  // However the event loop ended: window work still to come gives way.
  NoteQuitPending();
  // The settings store is saved before the client is asked to close, and
  // again once it has ended: a window position it reports while closing,
  // after the event loop that would have written it back, is kept too.
  const auto saveSettings = [this] {
    if (link->connection) link->connection->SaveSettings();
    wxConfigBase::Get(true)->Flush();
  };
  saveSettings();
  link->EndClient();
  // The client's folder-move reports that the event loop did not reach
  // count for the moves deferred to the exit.
  if (link->connection) link->connection->HandOverQueuedMoveReports();
  saveSettings();
  // The "Download" thread reads the connection until it stops.
  core->worker.Shutdown();
  link->ReleaseConnection();
  // Every thread that calls up into the windows is joined by now.
  InstallLauncherUi(nullptr);
  AppFinishDeferredMoves();
  if (eventWatcher) {
    eventWatcher->Stop();
    eventWatcher.reset();
  }
  ReapSpawnedInstances();
  RequestHttpShutdown();
  DestroyThreadPoolSingleton();
  return wxApp::OnExit();
}
