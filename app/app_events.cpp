#include "app/app_events.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <wx/app.h>
#include <wx/window.h>

#include "platform/link_socket.h"
#include "platform/quit_signals.h"

#include "foundation/thread.h"
#include "foundation/ui_call.h"

#include "launcher/error_reporting.h"
#include "launcher/launcher_ui.h"

#include "app/launcher_app.h"

namespace {

void DeliverLink(const String& link) {
  if (TheLauncherApp) TheLauncherApp->MacOpenURL(wxString::FromUTF8(link.c_str()));
}

// The launcher goes on without the watcher (links reach new launcher
// processes, a quit request no longer closes the window); it says so on
// standard error.
void ReportWatcherStopped(int errorNumber) {
  std::fprintf(stderr, "AppEvents: links and quit requests are no longer watched: %s\n",
               errorNumber != 0 ? std::strerror(errorNumber) : "a watched descriptor failed");
}

}  // namespace

void HandleQuitRequest() {
  // The system's quit ends the launcher whatever box is open: each box
  // counts as cancelled (an error box as acknowledged, so its code stays the
  // exit code), and the quit goes on once their modal loops have returned,
  // outside them.
  if (Ui().EndModalBoxesThen(&HandleQuitRequest)) return;
  wxWindow* top = wxTheApp ? wxTheApp->GetTopWindow() : nullptr;
  if (top) {
    top->Close();
  } else if (wxTheApp) {
    wxTheApp->ExitMainLoop();
  }
}

AppEventWatcher::AppEventWatcher() = default;

AppEventWatcher::~AppEventWatcher() { Stop(); }

bool AppEventWatcher::Start(std::unique_ptr<LinkListener> listener) {
  if (thread_.joinable()) return false;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  stopRead_ = fds[0];
  stopWrite_ = fds[1];
  listener_ = std::move(listener);
  try {
    thread_ = StartNamedThread("AppEvents", [this] { Run(); });
  } catch (...) {
    return false;
  }
  return true;
}

void AppEventWatcher::Stop() {
  if (thread_.joinable()) {
    char b = 1;
    ssize_t ignored = write(stopWrite_, &b, 1);
    (void)ignored;
    thread_.join();
  }
  listener_.reset();
  if (stopRead_ >= 0) close(stopRead_);
  if (stopWrite_ >= 0) close(stopWrite_);
  stopRead_ = stopWrite_ = -1;
}

void AppEventWatcher::Run() {
  for (;;) {
    pollfd p[3];
    nfds_t n = 0;
    p[n++] = {stopRead_, POLLIN, 0};
    int quitFd = QuitSignalFd();
    int quitIndex = -1, linkIndex = -1;
    if (quitFd >= 0) {
      quitIndex = static_cast<int>(n);
      p[n++] = {quitFd, POLLIN, 0};
    }
    if (listener_) {
      linkIndex = static_cast<int>(n);
      p[n++] = {listener_->Fd(), POLLIN, 0};
    }
    if (poll(p, n, -1) < 0) {
      if (errno == EINTR) continue;
      // Polling again would fail again at once: stop instead of spinning.
      ReportWatcherStopped(errno);
      return;
    }
    if (p[0].revents) return;
    for (nfds_t i = 1; i < n; ++i) {
      if (p[i].revents & (POLLERR | POLLNVAL)) {
        // A broken descriptor is reported by every poll from now on.
        ReportWatcherStopped(0);
        return;
      }
    }
    if (quitIndex >= 0 && (p[quitIndex].revents & POLLIN)) {
      while (ReadQuitSignal() != 0) {
      }
      // Known at once, so that work queued ahead of the request gives way.
      NoteQuitPending();
      PostToUiThread(&HandleQuitRequest);
    }
    if (linkIndex >= 0 && (p[linkIndex].revents & POLLIN)) {
      std::string link;
      if (listener_->AcceptLink(&link)) PostToUiThread(&DeliverLink, String(link));
    }
  }
}
