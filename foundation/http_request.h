#pragma once
// HttpRequest: one HTTP transfer (libcurl easy interface) run on a worker of
// the shared ThreadPool. The owner fills in the settings, calls Submit, then
// polls `state` from its own thread; once the state has left Pending every
// result field is final and may be read without a lock.
//
// Thread rule: the owner's thread sets the settings and calls Submit; until
// the state leaves Pending only the pool worker writes the result fields.
// `bytesNow`, `bytesTotal`, `state` and `abort` are atomics and may be read
// (abort also written) by any thread at any time. Owners hold requests through
// std::shared_ptr; destroying the last reference waits for the transfer, so an
// owner that wants to stop early calls Abort() first.
//
// Only http:// and https:// URLs are fetched, also for redirects (at most 30
// are followed); TLS peers are always verified. Once RequestHttpShutdown() has
// been called (foundation/http_global.h) every transfer ends at its next
// progress callback with the abort result.
#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <vector>

#include "platform/mutex.h"

#include "foundation/byte_buffer.h"
#include "foundation/string.h"
#include "foundation/wake_signal.h"

enum class RequestState : uint32_t {
  Idle = 0,     // never submitted
  Done = 1,     // ended with a 2xx or 3xx response
  Failed = 2,   // libcurl failure, a status outside 200-399, or not queued
  Pending = 3,  // queued or running
  // A 2xx or 3xx response whose body passed maxBodyBytes: the transfer was
  // ended at the limit and `body` holds at most the limit; the answer is read
  // as for Done (httpStatus, a 2xx's contentType, curlCode 0), but for a
  // 3xx's target, which libcurl gives only once the body is in (redirectUrl
  // stays empty). An error answer over the limit ends Failed (with
  // kCurlWriteError), as any error answer does.
  TooLarge = 4,
};

// libcurl result codes the owners look at.
constexpr int32_t kCurlOk = 0;
constexpr int32_t kCurlUnsupportedProtocol = 1;
constexpr int32_t kCurlFailedInit = 2;
constexpr int32_t kCurlUrlMalformed = 3;
constexpr int32_t kCurlCouldntResolveHost = 6;
constexpr int32_t kCurlCouldntConnect = 7;
constexpr int32_t kCurlPartialFile = 18;
constexpr int32_t kCurlWriteError = 23;
constexpr int32_t kCurlOutOfMemory = 27;
constexpr int32_t kCurlOperationTimedOut = 28;
constexpr int32_t kCurlAbortedByCallback = 42;
constexpr int32_t kCurlTooManyRedirects = 47;
constexpr int32_t kCurlPeerFailedVerification = 60;

// Receives a response body as it arrives, instead of the request holding it
// (client files of several GiB). Set as HttpRequest::bodySink before Submit.
// Thread rule: called on the pool worker running the transfer, one call at a
// time; the owner reads what it gathered only once the request's state has
// left Pending.
class HttpBodySink {
 public:
  virtual ~HttpBodySink() = default;
  // Once per response, before its first body byte: the status and the content
  // type (empty when none). False drops that response's body.
  virtual bool BeginBody(int64_t status, const String& contentType) = 0;
  // The next bytes of an accepted body. False ends the transfer with
  // libcurl's write error (23).
  virtual bool ConsumeBody(const uint8_t* data, size_t size) = 0;
};

// The low-speed limit of transfers that may run long (client files, the
// configuration): a transfer slower than bytesPerSecond for `seconds` in a
// row ends Failed with kCurlOperationTimedOut. Process-wide; starts from the
// build settings LAUNCHER_STALL_BYTES_PER_SECOND and LAUNCHER_STALL_SECONDS.
// Thread rule: thread-safe.
struct TransferStallLimit {
  int32_t bytesPerSecond;
  int32_t seconds;
};
TransferStallLimit GetTransferStallLimit();
// Replaces the process-wide limit for requests set up afterwards (tests
// shorten it).
void SetTransferStallLimit(TransferStallLimit limit);

class HttpRequest {
 public:
  explicit HttpRequest(uint64_t bodyPadding = 0);
  // Waits until the queued transfer has finished (or was dropped).
  ~HttpRequest();

  HttpRequest(const HttpRequest&) = delete;
  HttpRequest& operator=(const HttpRequest&) = delete;

  // Queues a GET of url (a POST when postBody is not empty) on the shared pool.
  // Once per request: a new attempt uses a new request. The state is Pending
  // from the first instruction. Returns false when the
  // transfer could not be queued (the pool is stopped or released): the state
  // is then already Failed with curlCode kCurlAbortedByCallback.
  static bool Submit(const std::shared_ptr<HttpRequest>& request, const String& url, const String& postBody = String());

  // Asks the running (or still queued) transfer to end; it ends Failed with
  // kCurlAbortedByCallback at once, also while it waits on a silent server.
  // Any thread.
  void Abort() EXCLUDES(wakeMutex);

  // Takes the process-wide low-speed limit (GetTransferStallLimit) into
  // lowSpeedBytesPerSecond and lowSpeedSeconds. Before Submit.
  void UseStallLimit();

  // Blocks until the transfer queued by Submit has ended or was dropped.
  // Returns at once when nothing was submitted.
  void Wait();

  // The transfer itself; runs on a pool worker. Not called by owners.
  // Never leaves the state Pending: a failure inside it, an exception out of
  // a callback or a sink included, ends the request Failed with a code
  // (kCurlWriteError from a callback, kCurlOutOfMemory for a refused
  // allocation outside libcurl, kCurlFailedInit for anything else).
  void Perform();

  // --- state and settings ---
  std::atomic<RequestState> state{RequestState::Idle};
  String url;
  String proxyUser;             // empty switches proxies off (also the environment's)
  String proxyPassword;         // used with a non-empty user
  std::vector<String> headers;  // extra request header lines
  // When set, every 2xx body goes to the sink and `body` stays empty; other
  // responses' bodies are dropped. Shared: a transfer may outlive its owner's
  // interest in it, never the sink.
  std::shared_ptr<HttpBodySink> bodySink;
  int32_t lowSpeedBytesPerSecond = 0;  // with lowSpeedSeconds; 0 = no limit
  int32_t lowSpeedSeconds = 0;
  // A body (held by the request, not a sink's) larger than this ends the
  // transfer at once, from its announced length when it has one, else at the
  // byte that passes it: TooLarge for a 2xx or 3xx answer, else Failed. Only
  // the final response's body counts (a followed redirect's is never
  // received). 0 = no limit.
  uint64_t maxBodyBytes = 0;

  // --- results (final once state has left Pending) ---
  ByteBuffer body;             // the response body; Size() is its exact length
  ByteBuffer responseHeaders;  // raw response header bytes
  uint64_t bodyPadding;        // zero bytes appended after a 2xx with a content type
  String contentType;          // 2xx only
  String redirectUrl;          // 3xx only
  String errorText;            // libcurl's text for a failed transfer

  // Progress, readable while the transfer runs (may be one update old).
  std::atomic<uint64_t> bytesNow{0};
  std::atomic<uint64_t> bytesTotal{0};  // 0 until the server announced a length

  int32_t stallTimeoutSeconds = 0;  // processor seconds without a byte; 0 = off
  int32_t timeoutSeconds = 10;      // total time limit; 0 = none
  uint8_t timedOut = 0;             // the transfer ended with result 28
  uint8_t followRedirects = 1;
  int64_t progressClock = 0;      // clock() at the start and at each new byte
  std::atomic<uint8_t> abort{0};  // non-zero ends the transfer
  // The longest wait of a transfer between two looks at `abort` and the
  // shutdown flag when nothing wakes it (Abort does, at once; the shutdown
  // flag is seen at this look). libcurl ends the wait earlier for its own
  // timers: the connect's (CURLOPT_HAPPY_EYEBALLS_TIMEOUT_MS, 200 ms after
  // the connect began, once), the low-speed limit's (every second while one
  // is set) and the time limit's. Tests raise it to INT32_MAX so that, with
  // neither limit set, a lost wake-up shows as a hang. Before Submit.
  int32_t abortLookMs = 1000;
  // Borrowed; when set (before Submit), notified on the pool worker once the
  // state has left Pending, and when the stopping pool drops the job unrun.
  // It must outlive the transfer (the request's destructor waits for it).
  WakeSignal* wakeOnEnd = nullptr;
  int64_t httpStatus = 0;
  int32_t curlCode = 0;
  std::future<void> future;
  String postBody;

 private:
  friend struct HttpRequestCallbacks;
  void PerformTransfer();
  // Runs the set-up transfer of the easy handle as curl_easy_perform would,
  // in a multi handle that Abort wakes: libcurl looks at the progress
  // callback only between its waits, which last up to abortLookMs.
  int RunTransfer(void* curl) EXCLUDES(wakeMutex);
  Mutex wakeMutex;                                     // Abort's wake-up against the end of the transfer
  void* runningMulti GUARDED_BY(wakeMutex) = nullptr;  // the CURLM* of a running transfer
  // Reads the final response's status into httpStatus and, by its class,
  // its content type (2xx; the body padded when pad is set) or redirect
  // target (3xx). Done for a 2xx or 3xx whose fields could be read.
  RequestState ReadAnswer(void* curl, bool pad);
  // Ends the request Failed with code unless it has already left Pending.
  void EndFailed(int32_t code);
  // The transfer was ended by maxBodyBytes.
  bool bodyCut = false;
  // Content-Length of the response whose body comes next (0 = unknown);
  // reset by each response's status line.
  uint64_t expectedBodySize = 0;
  // Bytes of `body` filled so far during a transfer; the body's size runs
  // ahead of it until the transfer ends.
  uint64_t bodyFill = 0;
  // During Perform: the easy handle (for the sink's status and type), and
  // whether the current response's body goes to the sink (-1 not asked yet).
  void* curlHandle = nullptr;
  int sinkAccepts = -1;
};
