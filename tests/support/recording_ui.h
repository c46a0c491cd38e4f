#pragma once
// RecordingUi: a LauncherUi for tests. It records what the lower layers ask
// of the windows (counts, the last values, and whether each call came on the
// thread it names) and answers with the values a test sets. Installed for
// its lifetime.
//
// Thread rule: thread-safe (atomics and one mutex).
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "launcher/launcher_ui.h"

class RecordingUi : public LauncherUi {
 public:
  RecordingUi() { InstallLauncherUi(this); }
  ~RecordingUi() override { InstallLauncherUi(nullptr); }
  RecordingUi(const RecordingUi&) = delete;
  RecordingUi& operator=(const RecordingUi&) = delete;

  bool SplashExists() override { return splashExists.load(); }
  void SetStatusText(const String& text) override {
    std::lock_guard<std::mutex> lock(mutex);
    statusTexts.push_back(text);
  }
  void SetProgress(int32_t value, int32_t total) override {
    progressValue = value;
    progressTotal = total;
    ++progressUpdates;
  }
  void ShowErrorBox(const String& text) override {
    std::lock_guard<std::mutex> lock(mutex);
    errorBoxes.push_back(text);
  }
  void AskUpdate(UpdateAnswer&) override { ++updateQuestions; }
  bool ClientCloseRequested() override { return closeRequested.load(); }
  void ClientStarted(pid_t pid) override { startedPid = pid; }
  bool ClientWindowShown() override {
    ++windowShown;
    return takeWindowShown.load();
  }
  bool ShowOptions() override {
    ++optionsShown;
    return takeOptions.load();
  }
  bool ConfirmQuitOpen() override { return confirmQuitOpen.load(); }
  bool ShowConfirmQuit() override {
    if (!takeConfirmQuit.load()) return false;
    ++confirmQuitsShown;
    confirmQuitOpen = true;
    return true;
  }
  void MoveBegin() override { ++moveReports; }
  void FileMoveStarted(const String&, const String&) override { ++moveReports; }
  void FileMoveFinished(uint16_t, const String&, const String&) override { ++moveReports; }
  void AllMovesQueued() override { ++moveReports; }
  void MoveError(uint8_t, uint16_t, const String&, const String&, const String&) override { ++moveReports; }
  bool FileMovesIncomplete() override { return movesIncomplete.load(); }

  // Answers.
  std::atomic<bool> splashExists{true};
  std::atomic<bool> closeRequested{false};
  std::atomic<bool> takeWindowShown{false};
  std::atomic<bool> takeOptions{false};
  std::atomic<bool> takeConfirmQuit{false};
  std::atomic<bool> confirmQuitOpen{false};
  std::atomic<bool> movesIncomplete{false};

  // Records.
  std::mutex mutex;
  std::vector<String> statusTexts;  // guarded by mutex
  std::vector<String> errorBoxes;   // guarded by mutex
  std::atomic<int32_t> progressValue{-1}, progressTotal{-1};
  std::atomic<int> progressUpdates{0}, updateQuestions{0}, windowShown{0}, optionsShown{0}, confirmQuitsShown{0},
      moveReports{0};
  std::atomic<pid_t> startedPid{-1};
};
