#include "foundation/http_request.h"

#include <sys/mman.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

#include <curl/curl.h>

#include "foundation/block_pool.h"
#include "foundation/curl_easy.h"
#include "foundation/http_global.h"
#include "foundation/thread_pool.h"

namespace {

// Redirect chains longer than this end with result 47. libcurl's own default
// here is unlimited, which with no time limit would let a loop run forever.
constexpr long kMaxRedirects = 30;

// A Content-Length hint larger than this is not reserved up front: the body
// then grows geometrically, so a lying server cannot make us take a huge
// block before a byte has arrived.
constexpr uint64_t kMaxReserveBytes = 2ull << 30;

constexpr long kReceiveBufferBytes = 256 * 1024;

// Large bodies (client files, the update image) are written once, front to
// back, into fresh memory. Asking for huge pages there cuts the page faults
// of committing the block by a factor of 512, which on virtual machines is
// most of the cost of a fast download. Advice only: failure changes nothing.
constexpr uint64_t kHugePageBytes = 2u << 20;

void AdviseHugePages(ByteBuffer& buffer) {
  if (buffer.Capacity() < 2 * kHugePageBytes) return;
  const uintptr_t begin = reinterpret_cast<uintptr_t>(buffer.Data());
  const uintptr_t end = begin + buffer.Capacity();
  const uintptr_t first = (begin + kHugePageBytes - 1) & ~static_cast<uintptr_t>(kHugePageBytes - 1);
  const uintptr_t last = end & ~static_cast<uintptr_t>(kHugePageBytes - 1);
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

// Build settings (foundation/CMakeLists.txt).
std::atomic<int32_t> stallBytesPerSecond{LAUNCHER_STALL_BYTES_PER_SECOND};
std::atomic<int32_t> stallSeconds{LAUNCHER_STALL_SECONDS};

}  // namespace

TransferStallLimit GetTransferStallLimit() { return {stallBytesPerSecond.load(), stallSeconds.load()}; }

void SetTransferStallLimit(TransferStallLimit limit) {
  stallBytesPerSecond.store(limit.bytesPerSecond);
  stallSeconds.store(limit.seconds);
}

// libcurl's callbacks; a struct so that they may reach the request's
// private transfer state.
struct HttpRequestCallbacks {
  // The body is sized ahead of the bytes (from Content-Length when known,
  // otherwise doubling) and filled up to bodyFill; Perform trims it to the
  // exact length before publishing. Only this worker touches it meanwhile.
  // An exception must not unwind through libcurl's C frames: it would leave
  // the transfer half torn down and the request Pending. Every callback
  // catches it and ends the transfer with its error result instead.
  static size_t OnCurlWrite(char* data, size_t size, size_t count, void* user) {
    try {
      return Write(static_cast<HttpRequest*>(user), data, size * count);
    } catch (...) {
      return 0;
    }
  }

  static size_t Write(HttpRequest* request, char* data, size_t n) {
    if (n == 0) return 0;
    if (request->bodySink) return ToSink(request, data, n);
    ByteBuffer& body = request->body;
    const uint64_t need = request->bodyFill + n;
    // Over the limit, by the announced length or by the bytes themselves:
    // nothing more is taken or stored.
    const uint64_t limit = request->maxBodyBytes;
    if (limit != 0 && (need > limit || request->expectedBodySize > limit)) {
      request->bodyCut = true;
      return 0;
    }
    if (need > body.Size()) {
      uint64_t target = 2 * body.Size();
      const uint64_t expected = request->expectedBodySize;
      if (expected != 0 && expected <= kMaxReserveBytes) target = request->bodyFill + expected;
      if (target < need) target = need;
      const uint8_t* block = body.Data();
      body.Resize(target, kResizeReplace | kResizeKeep | kResizeNoZero);
      if (body.Data() != block) AdviseHugePages(body);
    }
    request->expectedBodySize = 0;  // the hint is used once
    std::memcpy(body.Data() + request->bodyFill, data, n);
    request->bodyFill = need;
    return n;
  }

  // A streamed body: only a 2xx response's, and only when the sink takes it.
  static size_t ToSink(HttpRequest* request, const char* data, size_t n) {
    if (request->sinkAccepts < 0) {
      CURL* curl = static_cast<CURL*>(request->curlHandle);
      long status = 0;
      char* type = nullptr;
      curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
      if (curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type) != CURLE_OK) type = nullptr;
      request->sinkAccepts =
          status >= 200 && status <= 299 && request->bodySink->BeginBody(status, type ? String(type) : String()) ? 1
                                                                                                                 : 0;
    }
    if (request->sinkAccepts == 0) return n;
    return request->bodySink->ConsumeBody(reinterpret_cast<const uint8_t*>(data), n) ? n : 0;
  }

  static size_t OnCurlHeader(char* data, size_t size, size_t count, void* user) {
    try {
      return Header(static_cast<HttpRequest*>(user), data, size * count);
    } catch (...) {
      return 0;
    }
  }

  static size_t Header(HttpRequest* request, char* data, size_t n) {
    request->responseHeaders.Append(data, n);
    // A status line starts the next response (after a redirect or a 1xx):
    // nothing known of the previous one carries over, least of all the
    // length it announced for its own body.
    if (n >= 5 && std::memcmp(data, "HTTP/", 5) == 0) {
      request->sinkAccepts = -1;
      request->expectedBodySize = 0;
    }
    // The announced length of the response whose body comes next.
    static constexpr char kLength[] = "content-length:";
    constexpr size_t kLengthSize = sizeof(kLength) - 1;
    if (n > kLengthSize && curl_strnequal(data, kLength, kLengthSize)) {
      uint64_t value = 0;
      bool digits = false;
      for (size_t i = kLengthSize; i < n; ++i) {
        const char c = data[i];
        if (c >= '0' && c <= '9') {
          if (value > (UINT64_MAX - 9) / 10) return n;  // absurd: ignore the hint
          value = value * 10 + static_cast<uint64_t>(c - '0');
          digits = true;
        } else if (c == ' ' || c == '\t') {
          if (digits) break;
        } else {
          break;
        }
      }
      request->expectedBodySize = digits ? value : 0;
    }
    return n;
  }

  static int Progress(HttpRequest* request, uint64_t downloadTotal, uint64_t downloadNow) {
    if (request->bytesNow.load(std::memory_order_relaxed) < downloadNow) {
      request->progressClock = static_cast<int64_t>(clock());
    } else if (request->stallTimeoutSeconds != 0 &&
               static_cast<int64_t>(clock()) >
                   request->progressClock + static_cast<int64_t>(request->stallTimeoutSeconds) * 1000000) {
      request->abort.store(1);
    }
    request->bytesNow.store(downloadNow, std::memory_order_relaxed);
    request->bytesTotal.store(downloadTotal, std::memory_order_relaxed);
    if (HttpShutdownRequested()) return 1;
    return request->abort.load();
  }

  static int OnCurlXferInfo(void* user, curl_off_t downloadTotal, curl_off_t downloadNow, curl_off_t, curl_off_t) {
    try {
      return Progress(static_cast<HttpRequest*>(user), static_cast<uint64_t>(downloadTotal),
                      static_cast<uint64_t>(downloadNow));
    } catch (...) {
      return 1;
    }
  }
};

HttpRequest::HttpRequest(uint64_t padding) : bodyPadding(padding) {}

HttpRequest::~HttpRequest() { Wait(); }

void HttpRequest::UseStallLimit() {
  const TransferStallLimit limit = GetTransferStallLimit();
  lowSpeedBytesPerSecond = limit.bytesPerSecond;
  lowSpeedSeconds = limit.seconds;
}

void HttpRequest::Abort() {
  abort.store(1);
  MutexLock lock(wakeMutex);
  if (runningMulti) curl_multi_wakeup(static_cast<CURLM*>(runningMulti));
}

int HttpRequest::RunTransfer(void* handle) {
  CURL* curl = static_cast<CURL*>(handle);
  std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(), &curl_multi_cleanup);
  if (!multi || curl_multi_add_handle(multi.get(), curl) != CURLM_OK) return CURLE_OUT_OF_MEMORY;
  {
    MutexLock lock(wakeMutex);
    runningMulti = multi.get();
  }
  // An abort that came before the handle was published is seen by the
  // first progress callback.
  CURLcode result = CURLE_OK;
  int running = 1;
  for (;;) {
    CURLMcode code = curl_multi_perform(multi.get(), &running);
    if (code == CURLM_OK && running != 0) code = curl_multi_poll(multi.get(), nullptr, 0, abortLookMs, nullptr);
    if (code != CURLM_OK) {
      result = code == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_BAD_FUNCTION_ARGUMENT;
      break;
    }
    if (running == 0) {
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == curl) result = message->data.result;
      }
      break;
    }
  }
  {
    MutexLock lock(wakeMutex);
    runningMulti = nullptr;
  }
  curl_multi_remove_handle(multi.get(), curl);
  return result;
}

void HttpRequest::Wait() {
  if (future.valid()) future.wait();
}

namespace {

// A queued transfer run once on a pool worker. The record and the promise's
// shared state come from the shared block pools: the worker releases them.
// Dropped unrun (the pool stopping), the promise breaks, as a packaged
// task's would.
struct QueuedTransfer {
  explicit QueuedTransfer(HttpRequest* request)
      : target(request), done(std::allocator_arg, SharedPoolAllocator<char>()) {}
  // Dropped unrun, the owner's wait is ended all the same. The promise breaks
  // only after this body, so the request (whose destructor waits for it)
  // and its signal are still there.
  ~QueuedTransfer() {
    if (!ran) WakeOwner();
  }
  void Run() {
    ran = true;
    try {
      target->Perform();
    } catch (...) {
      WakeOwner();
      done.set_exception(std::current_exception());
      return;
    }
    WakeOwner();
    done.set_value();
  }
  // Before the promise is kept: once it is, the owner may be gone.
  void WakeOwner() {
    if (target->wakeOnEnd) target->wakeOnEnd->Notify();
  }
  HttpRequest* target;
  std::promise<void> done;
  bool ran = false;
};

}  // namespace

bool HttpRequest::Submit(const std::shared_ptr<HttpRequest>& request, const String& url, const String& postBody) {
  request->state.exchange(RequestState::Pending);
  request->url = url;
  request->postBody = postBody;
  InitHttpGlobal();

  auto task = std::allocate_shared<QueuedTransfer>(SharedPoolAllocator<QueuedTransfer>(), request.get());
  std::future<void> taskFuture = task->done.get_future();
  const bool queued = SubmitToThreadPoolSingleton([task] { task->Run(); });
  // At process exit the pool drains what is queued; a transfer without a
  // time limit must not hold the exit up. Registered once the pool exists,
  // so it runs before the pool's own exit routine.
  static std::once_flag exitRoutineOnce;
  std::call_once(exitRoutineOnce, [] { std::atexit(RequestHttpShutdown); });
  task.reset();
  request->future = std::move(taskFuture);
  if (!queued) {
    // The pool is gone or stopping: the job was destroyed unrun. End Failed
    // instead of leaving the owner polling a Pending state for good.
    request->httpStatus = 0;
    request->curlCode = kCurlAbortedByCallback;
    request->errorText = curl_easy_strerror(CURLE_ABORTED_BY_CALLBACK);
    request->state.exchange(RequestState::Failed);
  }
  return queued;
}

void HttpRequest::Perform() {
  try {
    PerformTransfer();
  } catch (const std::bad_alloc&) {
    EndFailed(kCurlOutOfMemory);
  } catch (...) {
    EndFailed(kCurlFailedInit);
  }
}

void HttpRequest::EndFailed(int32_t code) {
  if (state.load() != RequestState::Pending) return;
  curlCode = code;
  errorText = curl_easy_strerror(static_cast<CURLcode>(code));
  state.exchange(RequestState::Failed);
}

RequestState HttpRequest::ReadAnswer(void* handle, bool pad) {
  CURL* curl = static_cast<CURL*>(handle);
  long status = 0;
  if (curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) return RequestState::Failed;
  httpStatus = status;
  if (status >= 200 && status <= 299) {
    char* type = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type) != CURLE_OK) return RequestState::Failed;
    if (type) {
      contentType = type;
      if (pad && bodyPadding != 0) body.Resize(body.Size() + bodyPadding, kResizeReplace | kResizeKeep);
    }
    return RequestState::Done;
  }
  if (status >= 300 && status <= 399) {
    char* target = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &target) != CURLE_OK) return RequestState::Failed;
    if (target) redirectUrl = target;
    return RequestState::Done;
  }
  return RequestState::Failed;
}

void HttpRequest::PerformTransfer() {
  httpStatus = 0;
  curlCode = 0;
  expectedBodySize = 0;
  bodyCut = false;
  bodyFill = body.Size();

  if (url.empty()) {
    state.exchange(RequestState::Failed);
    return;
  }
  if (HttpShutdownRequested() || abort.load() != 0) {
    // Aborted before it began: same result as an abort at the first callback.
    curlCode = kCurlAbortedByCallback;
    errorText = curl_easy_strerror(CURLE_ABORTED_BY_CALLBACK);
    state.exchange(RequestState::Failed);
    return;
  }
  CurlEasy easy = CurlEasy::Create();
  if (!easy.Valid()) {
    state.exchange(RequestState::Failed);
    return;
  }
  CURL* curl = static_cast<CURL*>(easy.Get());

  char errorBuffer[CURL_ERROR_SIZE];
  errorBuffer[0] = 0;
  char proxyCredentials[512];
  CurlHeaderList headerList;

  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  if (!postBody.empty()) curl_easy_setopt(curl, CURLOPT_POSTFIELDS, postBody.c_str());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &HttpRequestCallbacks::OnCurlXferInfo);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // Larger reads than the 16 KiB default: far fewer receive calls and callback
  // rounds for the multi-megabyte client files and the update image.
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &HttpRequestCallbacks::OnCurlWrite);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &HttpRequestCallbacks::OnCurlHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, static_cast<long>(followRedirects));
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
  // Addresses come from servers (codebase, update image): nothing but web
  // transfers, also after a redirect.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(timeoutSeconds));
  // A server that stops sending mid-body would otherwise hold a transfer
  // without a time limit for ever; a slow but moving one goes on.
  if (lowSpeedBytesPerSecond > 0 && lowSpeedSeconds > 0) {
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(lowSpeedBytesPerSecond));
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(lowSpeedSeconds));
  }
  if (proxyUser.empty()) {
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
  } else {
    std::snprintf(proxyCredentials, sizeof proxyCredentials, "%s:%s", proxyUser.c_str(), proxyPassword.c_str());
    curl_easy_setopt(curl, CURLOPT_PROXYUSERPWD, proxyCredentials);
  }
  for (const String& line : headers) headerList.Append(line.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headerList.Get());

  curlHandle = curl;
  sinkAccepts = -1;
  progressClock = static_cast<int64_t>(clock());
  const CURLcode result = static_cast<CURLcode>(RunTransfer(curl));
  curlHandle = nullptr;
  curlCode = static_cast<int32_t>(result);
  // Exactly the bytes received, without spare room.
  if (body.Size() != bodyFill) body.Resize(bodyFill, kResizeReplace | kResizeKeep | kResizeNoZero);
  body.ShrinkToFit();

  RequestState outcome = RequestState::Failed;
  if (bodyCut) {
    // A body is cut only once its headers are in: its status and type tell
    // the owner whether it was the document asked for or an error page. An
    // answer of the first kind carries no transfer error: the limit was ours.
    if (ReadAnswer(curl, false) == RequestState::Done) {
      outcome = RequestState::TooLarge;
      curlCode = kCurlOk;
    } else {
      errorText = curl_easy_strerror(result);
    }
  } else if (result != CURLE_OK) {
    errorText = curl_easy_strerror(result);
    if (result == CURLE_OPERATION_TIMEDOUT) timedOut = 1;
  } else {
    outcome = ReadAnswer(curl, true);
  }
  // The handle goes first, so the connection is closed before the owner sees
  // the result; every result field is written before the state changes.
  easy.Reset();
  state.exchange(outcome);
}
