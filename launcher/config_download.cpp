// States 2 to 5 of the download worker: settle the configuration address,
// build the URL, download the configuration and check it.
#include <algorithm>
#include <chrono>
#include <ctime>

#include "foundation/http_request.h"
#include "foundation/system_info.h"

#include "launcher/builtin_texts.h"
#include "launcher/config_url.h"
#include "launcher/download_worker.h"
#include "launcher/error_reporting.h"
#include "launcher/key_value_limits.h"
#include "launcher/launcher_core.h"
#include "launcher/launcher_ui.h"

namespace {

constexpr time_t kConfigUriWaitSeconds = 5;
constexpr int32_t kMaxClientFiles = 4096;

int64_t MonotonicMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Stops this worker first (also one without an application), then reports.
void Fail(DownloadWorker* worker, BuiltinTextId key, ErrorCode code, int32_t value) {
  worker->SetPendingState(WorkerState::Stopped);
  ReportError(BuiltinText(key), code, value);
}

// Letters, digits, blank, "." and "_".
bool IsBinaryNameByte(unsigned char c) {
  return c == ' ' || c == '.' || c == '_' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

void DownloadWorker::WaitForConfigUri() {
  String uri;
  {
    MutexLock lock(handOver);
    uri = ConfigUriSlot();
  }
  if (uri.empty()) {
    time_t t = time(nullptr);
    if (configUriDeadline == 0) {
      configUriDeadline = t + kConfigUriWaitSeconds;
      return;
    }
    if (configUriDeadline >= t) {
      // One wait until the second after the deadline has begun, which a
      // link's hand-over (or a quit) ends early.
      const auto until = std::chrono::system_clock::from_time_t(configUriDeadline + 1);
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::system_clock::now());
      WaitForWake(std::clamp(left, std::chrono::milliseconds(1),
                             std::chrono::milliseconds(std::chrono::seconds(kConfigUriWaitSeconds + 1))));
      return;
    }
    String fallback;
    GetInfoPlistString("QueltLauncherConfigURI", fallback);
    if (!fallback.empty()) {
      MutexLock lock(handOver);
      // A link that arrived since the look above wins over the default.
      if (ConfigUriSlot().empty()) ConfigUriSlot() = fallback;
    }
  }
  Ui().SetStatusText(BuiltinText(BuiltinTextId::Loading));
  // Under the mutex: a link hand-over sees either this state 2 (and its
  // pending 3 is taken at the next step) or state 3 and is refused.
  MutexLock lock(handOver);
  SetState(WorkerState::BuildConfigUrl);
}

void DownloadWorker::BuildConfigUrl() {
  String address;
  {
    MutexLock lock(handOver);
    address = ConfigUriSlot();
  }
  if (address.empty()) {
    Fail(this, BuiltinTextId::MissingConfigUri, ErrorCode::MissingConfigUri, 0);
    return;
  }
  LauncherUi& ui = Ui();
  ui.SetProgress(0, 100);
  ui.SetStatusText(BuiltinText(BuiltinTextId::LoadingConfiguration));

  String mapped = address;
  if (!MapConfigUriScheme(&mapped)) {
    Fail(this, BuiltinTextId::InvalidConfigUri, ErrorCode::InvalidConfigUri, 1);
    return;
  }
  // Taken before the references are expanded: the client gets them as written.
  ParseUrlQuery(mapped, uriQuery);

  Preferences* prefs = core ? &core->preferences : nullptr;
  PreferenceLookup lookup = [prefs](const String& key, String* value) {
    if (!prefs) return false;
    std::optional<String> v = prefs->Get(key);
    if (!v) return false;
    *value = std::move(*v);
    return true;
  };
  String url;
  int32_t err = ::BuildConfigUrl(address, 3, lookup, &url);
  if (err != 0) {
    Fail(this, BuiltinTextId::InvalidConfigUri, ErrorCode::InvalidConfigUri, err);
    return;
  }
  binaryType = 3;
  configUrl = std::move(url);
  SetState(WorkerState::StartConfigDownload);
}

void DownloadWorker::StartConfigDownload() {
  auto request = std::make_shared<HttpRequest>();
  request->UseStallLimit();
  // A body the store would refuse is not worth receiving, let alone holding.
  request->maxBodyBytes = kMaxKeyValueTextBytes;
  ReleaseRequest(&configRequest);
  std::atomic_store(&configRequest, request);
  WakeAtEnd(*request);
  HttpRequest::Submit(request, configUrl);
  configAttempts += 1;
  configStartMs = MonotonicMs();
  // A quit that came while the request was being made has aborted the old one
  // only; abort this one too so the shutdown does not wait on it.
  if (quitRequested.load()) request->Abort();
  SetState(WorkerState::PollConfigDownload);
}

void DownloadWorker::PollConfigDownload() {
  std::shared_ptr<HttpRequest> request = std::atomic_load(&configRequest);
  LauncherUi& ui = Ui();
  const RequestState rs = request ? request->state.load() : RequestState::Idle;
  switch (rs) {
    case RequestState::Pending: {
      int32_t limitMs = request->timeoutSeconds * 1000;
      int32_t value = static_cast<int32_t>(MonotonicMs() - configStartMs) + limitMs * (configAttempts - 1);
      ui.SetProgress(value, request->timeoutSeconds * 5000);
      WaitForWake();  // the request's end wakes it
      return;
    }
    // A body over the size limit came with its whole answer: its type
    // decides as it would for the whole body. Only the configuration's own
    // text is refused for its size.
    case RequestState::Done:
    case RequestState::TooLarge: {
      if (request->contentType != kConfigContentType) {
        if (configAttempts >= kMaxConfigAttempts) {
          const int32_t value = request->curlCode != 0 ? request->curlCode : static_cast<int32_t>(request->httpStatus);
          Fail(this, BuiltinTextId::ConfigDownloadFailed, ErrorCode::ConfigContentType, value);
        } else {
          SetState(WorkerState::StartConfigDownload);
        }
        return;
      }
      const bool parsed = rs == RequestState::Done && config.LoadFromText(request->body);
      ReleaseRequest(&configRequest);
      // A body over the text limits is no configuration any server means,
      // and another attempt would get the same.
      if (!parsed) {
        Fail(this, BuiltinTextId::InvalidConfigUri, ErrorCode::InvalidConfiguration, 5);
        return;
      }

      String binaryName = config.GetString("binary_name");
      if (binaryName.empty()) {
        Fail(this, BuiltinTextId::InvalidConfigUri, ErrorCode::InvalidConfiguration, 1);
        return;
      }
      binaryCount = config.GetInt("binary_count", 0);
      // A negative count names no files either, and no real client has
      // thousands: each file is a task of its own.
      if (binaryCount <= 0 || binaryCount > kMaxClientFiles) {
        Fail(this, BuiltinTextId::InvalidConfigUri, ErrorCode::InvalidConfiguration, 2);
        return;
      }
      for (unsigned char c : binaryName) {
        if (!IsBinaryNameByte(c)) {
          Fail(this, BuiltinTextId::InvalidConfigUri, ErrorCode::InvalidConfiguration, 3);
          return;
        }
      }
      if (NeedsSelfUpdate(config.GetInt("launcher_version", 0), config.GetInt("launcher_sub_version", 0))) {
        SetState(WorkerState::AskForUpdate);
        return;
      }
      CleanUpUpdate();
      SetState(WorkerState::CheckFolders);
      return;
    }
    case RequestState::Failed:
    case RequestState::Idle:
    default:
      if (configAttempts >= kMaxConfigAttempts) {
        ui.SetProgress(100, 100);
        int32_t value = request && request->httpStatus != 0 ? static_cast<int32_t>(request->httpStatus)
                                                            : (request ? request->curlCode : 0);
        Fail(this, BuiltinTextId::ConfigDownloadFailed, ErrorCode::ConfigDownload, value);
      } else {
        SetState(WorkerState::StartConfigDownload);
      }
      return;
  }
}
