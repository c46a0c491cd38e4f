#include "launcher/error_reporting.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include <wx/app.h>

#include "platform/mutex.h"
#include "platform/quit_signals.h"

#include "foundation/thread.h"
#include "foundation/ui_call.h"

#include "launcher/builtin_texts.h"
#include "launcher/config_store.h"
#include "launcher/error_text.h"
#include "launcher/launcher_core.h"
#include "launcher/launcher_ui.h"

namespace {

// The record waiting to be shown. Replaced by any reporter, taken out by the
// UI thread; both under recordMutex, so a record is released exactly once.
Mutex recordMutex;
std::unique_ptr<ErrorRecord> pendingRecord GUARDED_BY(recordMutex);

// Set by the first error box: a modal box runs a nested event loop, in which a
// second queued ShowErrorRecord would otherwise open a second box and
// overwrite the exit code. Only the first shown error counts. UI thread.
std::atomic<bool> errorBoxShown{false};
std::atomic<uint32_t> shownCode{0};

std::atomic<bool> quitPending{false};

// The test's quit moment (-1: none), cleared once it has come.
std::atomic<int> testQuitMoment{-1};

const ConfigStore* CurrentConfig() {
  LauncherCore* core = TheLauncherCore();
  return core ? &core->worker.config : nullptr;
}

}  // namespace

void ReportError(std::string_view key, ErrorCode code, int32_t value, int32_t errnoValue, std::string_view path) {
  auto record = std::make_unique<ErrorRecord>();
  record->key.assign(key);
  record->code = static_cast<uint32_t>(code);
  record->value = value;
  record->errnoValue = errnoValue;
  record->path = path;
  record->fatal = 1;
  std::unique_ptr<ErrorRecord> replaced;
  {
    MutexLock lock(recordMutex);
    replaced = std::move(pendingRecord);
    pendingRecord = std::move(record);
  }
  ShowErrorRecord();
}

void ReportFatalError(std::string_view key, ErrorCode code, int32_t value, int32_t errnoValue, std::string_view path) {
  if (LauncherCore* core = TheLauncherCore()) core->worker.SetPendingState(WorkerState::Stopped);
  ReportError(key, code, value, errnoValue, path);
}

void ShowErrorRecord() {
  if (HandOffToUiThread(&ShowErrorRecord)) return;
  if (!wxTheApp) return;  // nothing can show it yet; the record stays pending
  if (TestQuitMomentAhead(QuitMoment::ErrorReported)) {
    // The test's quit overtakes the report: it goes back to the queue,
    // behind the quit's request.
    QuitHereForTest(QuitMoment::ErrorReported);
    PostToUiThread(&ShowErrorRecord);
    return;
  }
  std::unique_ptr<ErrorRecord> record;
  {
    MutexLock lock(recordMutex);
    record = std::move(pendingRecord);
  }
  if (!record) return;                       // an earlier queued call has shown it
  if (errorBoxShown.exchange(true)) return;  // one error box per run
  shownCode.store(record->code);
  QuitHereForTest(QuitMoment::ErrorBoxBuilt);
  // A box opened once a quit is on its way would wait for the user, the
  // quit's cancelling having gone by: it counts as acknowledged at once.
  if (!QuitPending()) {
    const String message = ComposeErrorText(*record, CurrentConfig());
    Ui().ShowErrorBox(message);
  }
  const bool fatal = record->fatal != 0;
  const uint32_t code = record->code;
  record.reset();
  if (fatal) {
    if (LauncherCore* core = TheLauncherCore()) core->exitCode.store(static_cast<int32_t>(code));
    QuitLauncher();
  }
}

void ShowError(std::string_view key) {
  if (!IsMainThread()) {
    PostToUiThread([copy = String(key)] { ShowError(copy); });
    return;
  }
  if (QuitPending()) return;  // nobody would answer it before the quit
  Ui().ShowErrorBox(Translate(CurrentConfig(), String(key).c_str()));
}

void ShowMessage(std::string_view key) {
  if (!IsMainThread()) {
    PostToUiThread([copy = String(key)] { ShowMessage(copy); });
    return;
  }
  if (QuitPending()) return;
  const ConfigStore* store = CurrentConfig();
  Ui().ShowMessageBox(Translate(store, String(key).c_str()), Translate(store, "message"));
}

void QuitLauncher() {
  quitPending.store(true);
  if (HandOffToUiThread(&QuitLauncher)) return;
  // Called inside a box's modal loop (the client ended, a quit arrived), the
  // splash and the dialogs would be deleted under the box: the boxes end
  // first and the quit comes back once their loops have returned.
  if (Ui().EndModalBoxesThen(&QuitLauncher)) return;
  Ui().DestroyLauncherWindows();
  if (wxTheApp) wxTheApp->ExitMainLoop();
}

bool QuitPending() { return quitPending.load(); }

void NoteQuitPending() { quitPending.store(true); }

void SetTestQuitMoment(QuitMoment moment) { testQuitMoment.store(static_cast<int>(moment)); }

bool TestQuitMomentAhead(QuitMoment moment) {
  return testQuitMoment.load(std::memory_order_relaxed) == static_cast<int>(moment);
}

void QuitHereForTest(QuitMoment moment) {
  if (!TestQuitMomentAhead(moment)) return;
  int expected = static_cast<int>(moment);
  if (!testQuitMoment.compare_exchange_strong(expected, -1)) return;
  RaiseQuitSignal();
  // The signal's watcher notes the quit, then queues its request to this
  // thread, which is busy here: once something waits in the queue, what
  // this thread does next meets the quit, and what it queues lands behind.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!(QuitPending() && wxTheApp && wxTheApp->HasPendingEvents()) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

uint32_t ShownErrorCode() { return shownCode.load(); }

bool PeekPendingError(ErrorRecord& out) {
  MutexLock lock(recordMutex);
  if (!pendingRecord) return false;
  out = *pendingRecord;
  return true;
}

bool TakePendingError(ErrorRecord& out) {
  std::unique_ptr<ErrorRecord> record;
  {
    MutexLock lock(recordMutex);
    record = std::move(pendingRecord);
  }
  if (!record) return false;
  out = std::move(*record);
  return true;
}
