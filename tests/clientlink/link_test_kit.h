#pragma once
// Test kit of the client link tests: a ClientLinkHost with its own "UI"
// thread and records of every call (the calls up into the windows in a
// RecordingUi), and a raw FIFO client that joins a
// connection the way the game client does.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/string.h"

#include "clientlink/client_link_host.h"
#include "clientlink/pipe_message.h"

#include "tests/support/eventually.h"
#include "tests/support/recording_ui.h"

// Runs posted calls one after the other on its own thread.
class TestUiThread {
 public:
  TestUiThread() : thread([this] { Run(); }) {}
  ~TestUiThread() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      done = true;
    }
    wake.notify_all();
    thread.join();
  }
  bool IsCurrent() const { return std::this_thread::get_id() == thread.get_id(); }
  void Post(std::function<void()> call) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      queue.push_back(std::move(call));
    }
    wake.notify_all();
  }
  // Runs `call` on the UI thread and waits for it (and for everything queued before it).
  void RunSync(std::function<void()> call) {
    std::mutex doneMutex;
    std::condition_variable doneWake;
    bool finished = false;
    Post([&] {
      call();
      std::lock_guard<std::mutex> lock(doneMutex);
      finished = true;
      doneWake.notify_all();
    });
    std::unique_lock<std::mutex> lock(doneMutex);
    doneWake.wait(lock, [&] { return finished; });
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mutex);
    while (true) {
      wake.wait(lock, [this] { return done || !queue.empty(); });
      if (queue.empty()) return;
      auto call = std::move(queue.front());
      queue.pop_front();
      lock.unlock();
      call();
      lock.lock();
    }
  }
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> queue;
  bool done = false;
  std::thread thread;
};

class TestTicker : public WatchdogTicker {
 public:
  TestTicker(TestUiThread& ui, int intervalMs, std::function<void()> onTick)
      : thread([this, &ui, intervalMs, onTick] {
          while (!stopped.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(intervalMs));
            if (!stopped.load()) ui.Post(onTick);
          }
        }) {}
  ~TestTicker() override {
    Stop();
    thread.join();
  }
  void Stop() override { stopped = true; }
  std::atomic<bool> stopped{false};

 private:
  std::thread thread;
};

// A ticker the test drives by hand.
class ManualTicker : public WatchdogTicker {
 public:
  void Stop() override { stopped = true; }
  std::atomic<bool> stopped{false};
};

class TestHost : public ClientLinkHost {
 public:
  // With manualTicks the watchdog's timer never fires by itself.
  bool manualTicks = false;
  // The clock: fixed (advanced by the test) unless clockStep is set, which
  // advances it on every read.
  std::atomic<int64_t> now{1000};
  std::atomic<int64_t> clockStep{0};

  bool OnUiThread() override { return ui.IsCurrent(); }
  void PostToUi(std::function<void()> call) override {
    ++posts;
    ui.Post(std::move(call));
  }
  int64_t Clock() override { return now.fetch_add(clockStep.load()) + clockStep.load(); }
  std::unique_ptr<WatchdogTicker> StartTicker(int intervalMs, std::function<void()> onTick) override {
    ++tickersStarted;
    if (manualTicks) {
      auto ticker = std::make_unique<ManualTicker>();
      lastManualTicker = ticker.get();
      return ticker;
    }
    return std::make_unique<TestTicker>(ui, intervalMs, std::move(onTick));
  }
  bool GetPreference(const String& key, String* value) override {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = preferences.find(key);
    if (it == preferences.end()) return false;
    *value = it->second;
    return true;
  }
  void SetPreferenceUInt(const String& key, uint32_t value) override {
    std::lock_guard<std::mutex> lock(mutex);
    char text[16];
    std::snprintf(text, sizeof text, "%x", value);
    preferences[key] = text;
  }
  String DefaultCacheFolder() override { return Defaulted("cache_folder", "/home/p/Solva"); }
  String DefaultUserFolder() override { return Defaulted("user_folder", "/home/p/Solva"); }
  String WindowTitle() override { return ConfigString("title") + "!"; }
  String ConfigString(const String& key) override {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = config.find(key);
    return it == config.end() ? String() : it->second;
  }
  int64_t ConfigInt(const String& key, int64_t defaultValue) override {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = config.find(key);
    return it == config.end() ? defaultValue : std::atoll(it->second.c_str());
  }
  String MenuText(MenuTextId id) override {
    switch (id) {
      case MenuTextId::Options: return "Options";
      case MenuTextId::Quit: return "Quit";
      case MenuTextId::TermsAndConditions: return "Terms and Conditions";
      case MenuTextId::PrivacyPolicy: return "Privacy Policy";
    }
    return "";
  }
  void ReportBadClientVersion() override { ++badVersionReports; }
  void ReportThreadStartFailure(int32_t errnoValue) override { threadStartFailure = errnoValue; }
  void OpenUrl(const String& url) override {
    std::lock_guard<std::mutex> lock(mutex);
    openedUrls.push_back(url);
  }
  void SetClientWindowCentre(int32_t x, int32_t y) override {
    centreX = x;
    centreY = y;
  }
  void SetExitCode(int32_t code) override { exitCode = code; }
  bool ReadSettingText(const String& key, String* value) override {
    EXPECT_TRUE(ui.IsCurrent() || !uiOnlySettings) << "settings store touched off the UI thread";
    std::lock_guard<std::mutex> lock(mutex);
    auto it = settings.find(key);
    if (it == settings.end()) return false;
    *value = it->second;
    return true;
  }
  bool ReadLegacyWindowFrame(int32_t values[4]) override {
    if (!legacyFrame) return false;
    for (int i = 0; i < 4; ++i) values[i] = (*legacyFrame)[i];
    return true;
  }
  void WriteSettingText(const String& key, const String& value) override {
    EXPECT_TRUE(ui.IsCurrent()) << "settings store written off the UI thread";
    std::lock_guard<std::mutex> lock(mutex);
    settings[key] = value;
    ++settingWrites;
  }
  void QuitLauncher() override {
    {
      std::lock_guard<std::mutex> lock(mutex);
      ++quits;
    }
    quitWake.notify_all();
  }
  // Waits until QuitLauncher has been called `count` times.
  bool WaitForQuit(int count, int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex);
    return quitWake.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return quits >= count; });
  }
  int Quits() {
    std::lock_guard<std::mutex> lock(mutex);
    return quits;
  }
  String Setting(const String& key) {
    std::lock_guard<std::mutex> lock(mutex);
    return settings.count(key) ? settings[key] : String();
  }

  std::mutex mutex;
  std::map<String, String> preferences;  // guarded by mutex
  std::map<String, String> config;       // guarded by mutex
  std::map<String, String> settings;     // guarded by mutex
  std::vector<String> openedUrls;        // guarded by mutex
  std::optional<std::array<int32_t, 4>> legacyFrame;
  bool uiOnlySettings = true;
  std::atomic<int> badVersionReports{0};
  std::atomic<int32_t> threadStartFailure{-1};  // the error number reported, -1 none
  std::atomic<int32_t> centreX{0}, centreY{0}, exitCode{-1};
  std::atomic<int> settingWrites{0}, tickersStarted{0}, posts{0};
  ManualTicker* lastManualTicker = nullptr;
  int quits = 0;  // guarded by mutex
  std::condition_variable quitWake;
  RecordingUi windows;  // installed as the LauncherUi while the host lives
  TestUiThread ui;      // last: destroyed first, so no call runs on a half-destroyed host

 private:
  String Defaulted(const String& key, const String& folder) {
    std::lock_guard<std::mutex> lock(mutex);
    preferences[key] = folder;
    return folder;
  }
};

// Joins a launcher connection's FIFOs the way the game client does: "_o" for
// reading first, then "_i" for writing.
class RawClient {
 public:
  ~RawClient() { CloseAll(); }
  bool Join(const String& name, int timeoutMs = 10000) {
    const String base = "/tmp/" + name;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
      if (in < 0) in = open((base + "_o").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      if (in >= 0 && out < 0) out = open((base + "_i").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (in >= 0 && out >= 0) {
        fcntl(out, F_SETFL, 0);  // blocking writes
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  bool WriteRaw(const void* bytes, size_t length) { return write(out, bytes, length) == static_cast<ssize_t>(length); }
  bool SendFrame(const std::vector<uint8_t>& payload) {
    const uint16_t length = static_cast<uint16_t>(payload.size());
    std::vector<uint8_t> frame(2);
    std::memcpy(frame.data(), &length, 2);
    frame.insert(frame.end(), payload.begin(), payload.end());
    return WriteRaw(frame.data(), frame.size());
  }
  // One frame's payload, or none within timeoutMs.
  std::optional<std::vector<uint8_t>> ReadFrame(int timeoutMs = 5000) {
    uint8_t header[2];
    if (!ReadExactly(header, 2, timeoutMs)) return std::nullopt;
    uint16_t length;
    std::memcpy(&length, header, 2);
    std::vector<uint8_t> payload(length);
    if (length && !ReadExactly(payload.data(), length, timeoutMs)) return std::nullopt;
    return payload;
  }
  bool ReadExactly(uint8_t* into, size_t length, int timeoutMs) {
    size_t done = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (done < length) {
      const ssize_t n = read(in, into + done, length - done);
      if (n > 0) {
        done += n;
        continue;
      }
      if (n == 0 && done == 0 && std::chrono::steady_clock::now() >= deadline) return false;
      if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      struct pollfd item = {in, POLLIN, 0};
      poll(&item, 1, 20);
      if (n == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }
  void CloseOut() {
    if (out >= 0) close(out);
    out = -1;
  }
  void CloseAll() {
    CloseOut();
    if (in >= 0) close(in);
    in = -1;
  }
  // Waits until the launcher has read everything written to "_i" so far.
  bool WaitUntilRead(int timeoutMs = 30000) const;
  int in = -1;
  int out = -1;
};

inline std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<uint8_t> out;
  for (int v : values) out.push_back(static_cast<uint8_t>(v));
  return out;
}

inline void AppendText(std::vector<uint8_t>& out, const char* text) {
  out.insert(out.end(), text, text + std::strlen(text) + 1);
}

// Waits until `condition` holds or timeoutMs has passed (long enough for a
// loaded machine; only a failing test waits that long).
template <typename F>
bool WaitFor(F condition, int timeoutMs = 30000) {
  return Eventually(timeoutMs, condition, 5);
}

inline bool RawClient::WaitUntilRead(int timeoutMs) const {
  return WaitFor(
      [this] {
        int unread = 0;
        return ioctl(out, FIONREAD, &unread) == 0 && unread == 0;
      },
      timeoutMs);
}

// A connection name no other test process uses.
inline String UniqueLinkName(const char* tag) {
  static std::atomic<int> counter{0};
  return String("VT2LinkTest_") + tag + "_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
}
