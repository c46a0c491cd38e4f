#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <limits>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "foundation/http_global.h"
#include "foundation/http_request.h"
#include "foundation/thread_pool.h"

#include "tests/support/content_server.h"
#include "tests/support/eventually.h"
#include "tests/support/loopback_port.h"

namespace {

using Clock = std::chrono::steady_clock;

// Polls like an owner does; gives up after a generous limit.
bool WaitUntilSettled(const HttpRequest& request, std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto deadline = Clock::now() + limit;
  while (request.state.load() == RequestState::Pending) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Waits until the transfer has received a body byte.
bool WaitForFirstBytes(const HttpRequest& request, std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto deadline = Clock::now() + limit;
  while (request.bytesNow.load() == 0) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

String BodyText(const HttpRequest& request) {
  return String(reinterpret_cast<const char*>(request.body.Data()), request.body.Size());
}

const char* kRoutes = R"({"routes": {
  "/config.txt": {"headers": {"Content-Type": "text/plain; charset=ISO-8859-1"}, "body": "key=value\n"},
  "/binary": {"headers": {"Content-Type": "application/octet-stream"}, "body_base64": "AAEAAgAAAw=="},
  "/empty": {"status": 204},
  "/missing": {"status": 404, "headers": {"Content-Type": "text/html"}, "body": "gone"},
  "/moved": {"redirect": "/config.txt"},
  "/loop": {"redirect": "/loop"},
  "/to-file": {"redirect": "file:///etc/passwd"},
  "/silent": {"delay": 30, "body": "late"},
  "/stalled": {"delay": 1, "headers": {"Content-Type": "text/plain"}, "body": "0123456789", "stall_after": 4},
  "/short": {"headers": {"Content-Type": "text/plain"}, "body": "0123456789", "close_after": 4},
  "/unlengthed": {"headers": {"Content-Type": "text/plain"}, "body": "no length given", "no_length": true},
  "/trickle": {"headers": {"Content-Type": "text/plain"}, "body_file": "DRIP_FILE", "drip_bytes": 1,
               "drip_interval": 1.0},
  "/drip": {"headers": {"Content-Type": "application/octet-stream"}, "body_file": "DRIP_FILE",
            "drip_bytes": 64, "drip_interval": 0.05},
  "/file": {"headers": {"Content-Type": "application/octet-stream"}, "body_file": "DRIP_FILE"},
  "/big-missing": {"status": 500, "headers": {"Content-Type": "text/html"}, "body_file": "DRIP_FILE"},
  "/big-page": {"headers": {"Content-Type": "text/html"}, "body_file": "DRIP_FILE", "no_length": true},
  "/moved-long": {"redirect": "/chunked", "body_file": "DRIP_FILE"},
  "/moved-long-to-unlengthed": {"redirect": "/unlengthed", "body_file": "DRIP_FILE"},
  "/chunked": {"headers": {"Content-Type": "text/plain"}, "body": "in chunks\n", "chunked": true, "drip_bytes": 4}
}})";

class HttpRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    String routes = kRoutes;
    const String dripFile = server.TempDir() + "/drip.bin";
    ASSERT_TRUE(WriteTestFile(dripFile, String(64 * 1000, 'd')));
    for (size_t at; (at = routes.find("DRIP_FILE")) != String::npos;) routes.replace(at, 9, dripFile);
    ASSERT_TRUE(server.StartWithRoutes(routes));
  }
  ContentServer server;
};

struct HttpCase {
  const char* label;
  String url;  // a path on the server when it starts with "/"
  uint8_t followRedirects;
  int32_t timeoutSeconds;
  uint64_t bodyPadding;
  RequestState state;
  int64_t httpStatus;
  int32_t curlCode;
  String contentType;
  String body;
  String redirectPath;  // expected redirectUrl, as a path on the server
  uint8_t timedOut;
};

TEST_F(HttpRequestTest, CasesEndInTheirStateAndCodes) {
  const String refused = "http://127.0.0.1:" + std::to_string(UnusedLoopbackPort()) + "/x";
  // A 64-byte label cannot be put in a DNS query: the look-up fails locally.
  const String unknownHost = "http://" + String(64, 'h') + ".invalid/x";
  const String nuls("\0\1\0\2\0\0\3", 7);
  const RequestState Done = RequestState::Done, Failed = RequestState::Failed;
  const HttpCase cases[] = {
      {"exact content type", "/config.txt", 1, 10, 0, Done, 200, 0, "text/plain; charset=ISO-8859-1", "key=value\n", "",
       0},
      {"binary body with NULs", "/binary", 1, 10, 0, Done, 200, 0, "application/octet-stream", nuls, "", 0},
      {"padding after a typed 2xx", "/binary", 1, 10, 3, Done, 200, 0, "application/octet-stream",
       nuls + String(3, '\0'), "", 0},
      {"204 without type, no padding", "/empty", 1, 10, 5, Done, 204, 0, "", "", "", 0},
      {"404", "/missing", 1, 10, 0, Failed, 404, 0, "", "gone", "", 0},
      {"redirect followed", "/moved", 1, 10, 0, Done, 200, 0, "text/plain; charset=ISO-8859-1", "key=value\n", "", 0},
      {"redirect not followed", "/moved", 0, 10, 0, Done, 302, 0, "", "", "/config.txt", 0},
      {"redirect loop", "/loop", 1, 10, 0, Failed, 0, kCurlTooManyRedirects, "", "", "", 0},
      {"redirect to a file URL", "/to-file", 1, 10, 0, Failed, 0, kCurlUnsupportedProtocol, "", "", "", 0},
      {"time-out against a silent server", "/silent", 1, 1, 0, Failed, 0, kCurlOperationTimedOut, "", "", "", 1},
      {"short body", "/short", 1, 10, 0, Failed, 0, kCurlPartialFile, "", "0123", "", 0},
      {"body ended by the close", "/unlengthed", 1, 10, 0, Done, 200, 0, "text/plain", "no length given", "", 0},
      {"empty URL", "", 1, 10, 0, Failed, 0, 0, "", "", "", 0},
      {"malformed URL", "http://", 1, 10, 0, Failed, 0, kCurlUrlMalformed, "", "", "", 0},
      {"file scheme", "file:///etc/passwd", 1, 10, 0, Failed, 0, kCurlUnsupportedProtocol, "", "", "", 0},
      {"ftp scheme", "ftp://127.0.0.1/x", 1, 10, 0, Failed, 0, kCurlUnsupportedProtocol, "", "", "", 0},
      {"refused connection", refused, 1, 10, 0, Failed, 0, kCurlCouldntConnect, "", "", "", 0},
      {"unknown host", unknownHost, 1, 10, 0, Failed, 0, kCurlCouldntResolveHost, "", "", "", 0},
  };

  // All at once, as the launcher's owners do; each is polled afterwards.
  std::vector<std::shared_ptr<HttpRequest>> requests;
  for (const HttpCase& c : cases) {
    auto request = std::make_shared<HttpRequest>(c.bodyPadding);
    request->followRedirects = c.followRedirects;
    request->timeoutSeconds = c.timeoutSeconds;
    const String url = !c.url.empty() && c.url[0] == '/' ? server.Url(c.url) : c.url;
    EXPECT_TRUE(HttpRequest::Submit(request, url)) << c.label;
    EXPECT_NE(request->state.load(), RequestState::Idle) << c.label;
    requests.push_back(request);
  }
  for (size_t i = 0; i < requests.size(); ++i) {
    const HttpCase& c = cases[i];
    const HttpRequest& r = *requests[i];
    SCOPED_TRACE(c.label);
    ASSERT_TRUE(WaitUntilSettled(r));
    EXPECT_EQ(r.state.load(), c.state);
    EXPECT_EQ(r.httpStatus, c.httpStatus);
    EXPECT_EQ(r.curlCode, c.curlCode);
    EXPECT_EQ(r.contentType, c.contentType);
    EXPECT_EQ(BodyText(r), c.body);
    EXPECT_EQ(r.redirectUrl, c.redirectPath.empty() ? String() : server.Url(c.redirectPath));
    EXPECT_EQ(r.timedOut, c.timedOut);
    EXPECT_EQ(r.errorText, c.curlCode ? String(curl_easy_strerror(static_cast<CURLcode>(c.curlCode))) : String());
  }
  // The loop stopped at the redirect limit (the first request plus 30
  // redirects); the empty URL and the refused schemes never reached the server.
  EXPECT_EQ(server.CountRequests("/loop"), 31);
  EXPECT_EQ(server.CountRequests("/config.txt"), 2);
  EXPECT_EQ(server.RequestLog().size(), 43u);
}

TEST_F(HttpRequestTest, LargeBodyIsReservedOnceAndCountersMatch) {
  const String big = server.TempDir() + "/big.bin";
  String bytes(3 << 20, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + (i >> 11));
  ASSERT_TRUE(WriteTestFile(big, bytes));
  ContentServer files;
  ContentServer::Options options;
  options.staticRoot = server.TempDir();
  options.defaultContentType = "application/x-test";
  ASSERT_TRUE(files.Start(options));

  auto request = std::make_shared<HttpRequest>();
  request->timeoutSeconds = 0;
  ASSERT_TRUE(HttpRequest::Submit(request, files.Url("/big.bin")));
  ASSERT_TRUE(WaitUntilSettled(*request));
  ASSERT_EQ(request->state.load(), RequestState::Done);
  EXPECT_EQ(request->contentType, "application/x-test");
  EXPECT_TRUE(BodyText(*request) == bytes);
  // Placed in one block sized from Content-Length, not grown step by step.
  EXPECT_EQ(request->body.Capacity(), request->body.Size());
  EXPECT_EQ(request->bytesNow.load(), bytes.size());
  EXPECT_EQ(request->bytesTotal.load(), bytes.size());
  EXPECT_NE(String(reinterpret_cast<const char*>(request->responseHeaders.Data()), request->responseHeaders.Size())
                .find("Content-Length: 3145728\r\n"),
            String::npos);
}

// Collects what a streamed transfer hands on.
struct RecordingSink : HttpBodySink {
  bool BeginBody(int64_t status, const String& contentType) override {
    begins.push_back(std::to_string(status) + " " + contentType);
    return contentType != "text/html";
  }
  bool ConsumeBody(const uint8_t* data, size_t size) override {
    if (throwAfter != SIZE_MAX && received.size() >= throwAfter) throw std::length_error("sink full");
    received.append(reinterpret_cast<const char*>(data), size);
    return received.size() < stopAfter;
  }
  std::vector<String> begins;
  String received;
  size_t stopAfter = SIZE_MAX;
  size_t throwAfter = SIZE_MAX;
};

// Whatever goes wrong inside a transfer ends it Failed with a code, never
// Pending: here an exception out of the body's consumer.
TEST_F(HttpRequestTest, FailuresInsideTheTransferEndItFailed) {
  struct Case {
    const char* label;
    const char* path;
    size_t throwAfter;  // the sink throws once it holds this much
  };
  const Case cases[] = {
      {"sink throws at its first bytes", "/file", 0},
      {"sink throws midway", "/drip", 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto request = std::make_shared<HttpRequest>();
    request->timeoutSeconds = 0;
    auto sink = std::make_shared<RecordingSink>();
    sink->throwAfter = c.throwAfter;
    request->bodySink = sink;
    ASSERT_TRUE(HttpRequest::Submit(request, server.Url(c.path)));
    ASSERT_TRUE(WaitUntilSettled(*request));
    EXPECT_EQ(request->state.load(), RequestState::Failed);
    EXPECT_EQ(request->curlCode, kCurlWriteError);
    EXPECT_EQ(request->body.Size(), 0u);
  }
}

// A body over the request's limit ends the transfer as soon as it is known
// to be too large (by its announced length, else by the byte that passes
// the limit), and still reports the answer it belonged to: a 2xx or 3xx ends
// TooLarge with its status (and a 2xx's type), an error answer ends Failed. The length a redirect announced for its own
// body says nothing of the next response's; exactly at the limit the body
// is taken.
TEST_F(HttpRequestTest, BodyLimitKeepsTheAnswerAndCountsOnlyTheFinalBody) {
  struct Case {
    const char* path;
    uint8_t followRedirects;
    uint64_t maxBody;
    RequestState state;
    int64_t httpStatus;
    int32_t curlCode;
    const char* contentType;
    const char* redirectPath;
    String body;  // of an uncut body
  };
  const RequestState Done = RequestState::Done, Failed = RequestState::Failed, TooLarge = RequestState::TooLarge;
  const Case cases[] = {
      {"/big-missing", 1, 1000, Failed, 500, kCurlWriteError, "", "", ""},
      {"/big-page", 1, 1000, TooLarge, 200, 0, "text/html", "", ""},
      {"/file", 1, 1000, TooLarge, 200, 0, "application/octet-stream", "", ""},
      {"/unlengthed", 1, 5, TooLarge, 200, 0, "text/plain", "", ""},
      {"/moved-long", 0, 1000, TooLarge, 302, 0, "", "", ""},  // the target comes after the body
      {"/moved-long", 1, 1000, Done, 200, 0, "text/plain", "", "in chunks\n"},
      {"/moved-long-to-unlengthed", 1, 1000, Done, 200, 0, "text/plain", "", "no length given"},
      {"/file", 1, 64 * 1000, Done, 200, 0, "application/octet-stream", "", String(64 * 1000, 'd')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " limit " + std::to_string(c.maxBody) +
                 (c.followRedirects ? "" : " (redirect not followed)"));
    auto request = std::make_shared<HttpRequest>();
    request->maxBodyBytes = c.maxBody;
    request->followRedirects = c.followRedirects;
    ASSERT_TRUE(HttpRequest::Submit(request, server.Url(c.path)));
    ASSERT_TRUE(WaitUntilSettled(*request));
    EXPECT_EQ(request->state.load(), c.state);
    EXPECT_EQ(request->httpStatus, c.httpStatus);
    EXPECT_EQ(request->curlCode, c.curlCode);
    EXPECT_EQ(request->contentType, c.contentType);
    EXPECT_EQ(request->redirectUrl, *c.redirectPath ? server.Url(c.redirectPath) : String());
    if (c.state == Done) {
      EXPECT_TRUE(BodyText(*request) == c.body);
    } else {
      EXPECT_LE(request->body.Size(), c.maxBody);
    }
  }
}

// A body sink gets a 2xx body as it arrives, and the request holds
// none of it; a redirect's body and a refused type's never reach it; a sink
// that says stop ends the transfer with the write error.
TEST_F(HttpRequestTest, StreamedBodyGoesToTheSinkAlone) {
  struct Case {
    const char* path;
    size_t stopAfter;
    RequestState state;
    int32_t curlCode;
    const char* begins;
    String received;
  };
  const Case cases[] = {
      {"/file", SIZE_MAX, RequestState::Done, 0, "200 application/octet-stream", String(64 * 1000, 'd')},
      {"/moved", SIZE_MAX, RequestState::Done, 0, "200 text/plain; charset=ISO-8859-1", "key=value\n"},
      {"/missing", SIZE_MAX, RequestState::Failed, 0, "", ""},
      {"/file", 1000, RequestState::Failed, 23, "200 application/octet-stream", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto request = std::make_shared<HttpRequest>();
    auto sink = std::make_shared<RecordingSink>();
    sink->stopAfter = c.stopAfter;
    request->bodySink = sink;
    request->timeoutSeconds = 0;
    ASSERT_TRUE(HttpRequest::Submit(request, server.Url(c.path)));
    ASSERT_TRUE(WaitUntilSettled(*request));
    EXPECT_EQ(request->state.load(), c.state);
    EXPECT_EQ(request->curlCode, c.curlCode);
    EXPECT_EQ(request->body.Size(), 0u);
    EXPECT_EQ(sink->begins.size(), String(c.begins).empty() ? 0u : 1u);
    if (!sink->begins.empty()) {
      EXPECT_EQ(sink->begins[0], c.begins);
    }
    if (c.stopAfter == SIZE_MAX) {
      EXPECT_TRUE(sink->received == c.received);
    } else {
      EXPECT_GE(sink->received.size(), c.stopAfter);
    }
  }
}

// A transfer that stops moving ends with the time-out result once it has been
// below the low-speed limit for its time; the limit comes from the
// process-wide setting.
TEST_F(HttpRequestTest, LowSpeedLimitEndsAStalledTransfer) {
  const TransferStallLimit saved = GetTransferStallLimit();
  EXPECT_EQ(saved.bytesPerSecond, 1);
  SetTransferStallLimit({1, 1});
  auto request = std::make_shared<HttpRequest>();
  request->timeoutSeconds = 0;
  request->UseStallLimit();
  SetTransferStallLimit(saved);
  EXPECT_EQ(request->lowSpeedSeconds, 1);
  ASSERT_TRUE(HttpRequest::Submit(request, server.Url("/silent")));
  ASSERT_TRUE(WaitUntilSettled(*request));
  EXPECT_EQ(request->state.load(), RequestState::Failed);
  EXPECT_EQ(request->curlCode, kCurlOperationTimedOut);
  EXPECT_EQ(request->timedOut, 1);
}

// An owner's abort ends a dripping transfer (no time limit) at its next
// progress callback, and releasing the request then returns at once.
TEST_F(HttpRequestTest, AbortEndsDrippingTransferPromptly) {
  auto request = std::make_shared<HttpRequest>();
  request->timeoutSeconds = 0;
  ASSERT_TRUE(HttpRequest::Submit(request, server.Url("/drip")));
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (request->bytesNow.load() < 256 && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_GE(request->bytesNow.load(), 256u);
  EXPECT_EQ(request->state.load(), RequestState::Pending);

  const auto aborted = Clock::now();
  request->Abort();
  ASSERT_TRUE(WaitUntilSettled(*request));
  // The rest of the drip would take some 45 s more; a loaded machine may
  // take a few seconds to get to the next callback.
  EXPECT_LT(Clock::now() - aborted, std::chrono::seconds(20));
  EXPECT_EQ(request->state.load(), RequestState::Failed);
  EXPECT_EQ(request->curlCode, kCurlAbortedByCallback);
  EXPECT_LT(request->body.Size(), 64u * 1000u);
  request.reset();  // waits for the (finished) transfer
}

// The abort wakes the transfer's wait on a server that stalls mid-body. With
// the transfer's own looks at the abort off and neither a time limit nor a
// low-speed limit, nothing but the wake-up ends that wait: lost, it would
// hold the transfer until the server lets go. The answer comes a second
// after the request, when libcurl's one timer of the connect (200 ms after
// it began) has long fired, so it cannot stand in for the wake-up either.
TEST_F(HttpRequestTest, AbortWakesATransferStalledMidBody) {
  auto request = std::make_shared<HttpRequest>();
  request->timeoutSeconds = 0;
  request->abortLookMs = std::numeric_limits<int32_t>::max();
  ASSERT_TRUE(HttpRequest::Submit(request, server.Url("/stalled")));
  ASSERT_TRUE(Eventually(60000, [&] { return request->bytesNow.load() == 4; }));
  EXPECT_EQ(request->state.load(), RequestState::Pending);
  request->Abort();
  const bool settled = WaitUntilSettled(*request);
  if (!settled) server.Stop();  // the closed connection ends the held transfer
  ASSERT_TRUE(settled) << "the abort did not wake the transfer";
  EXPECT_EQ(request->state.load(), RequestState::Failed);
  EXPECT_EQ(request->curlCode, kCurlAbortedByCallback);
}

TEST_F(HttpRequestTest, SelfSignedServerIsRejected) {
  ContentServer tls;
  const String cert = tls.TempDir() + "/cert.pem", key = tls.TempDir() + "/key.pem";
  const String command =
      "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
      "-addext subjectAltName=IP:127.0.0.1 -keyout '" +
      key + "' -out '" + cert + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  ContentServer::Options options;
  options.routesFile = tls.TempDir() + "/routes.json";
  ASSERT_TRUE(WriteTestFile(options.routesFile, kRoutes));
  options.certFile = cert;
  options.keyFile = key;
  ASSERT_TRUE(tls.Start(options));

  auto request = std::make_shared<HttpRequest>();
  ASSERT_TRUE(HttpRequest::Submit(request, tls.Url("/config.txt")));
  ASSERT_TRUE(WaitUntilSettled(*request));
  EXPECT_EQ(request->state.load(), RequestState::Failed);
  EXPECT_EQ(request->curlCode, kCurlPeerFailedVerification);
  EXPECT_EQ(request->httpStatus, 0);
  EXPECT_EQ(tls.CountRequests("/config.txt"), 0);  // no request crossed the failed handshake
}

// Process-wide switches (shutdown flag, releasing the pool) run in a child so
// the rest of the suite keeps a working pool.
class HttpRequestProcessTest : public HttpRequestTest {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    HttpRequestTest::SetUp();
  }
};

TEST_F(HttpRequestProcessTest, ShutdownEndsRunningAndNewTransfers) {
  const String url = server.Url("/drip");
  EXPECT_EXIT(
      {
        auto running = std::make_shared<HttpRequest>();
        running->timeoutSeconds = 0;
        HttpRequest::Submit(running, url);
        if (!WaitForFirstBytes(*running)) std::_Exit(2);
        RequestHttpShutdown();
        if (!WaitUntilSettled(*running)) std::_Exit(3);
        auto late = std::make_shared<HttpRequest>();
        HttpRequest::Submit(late, url);
        if (!WaitUntilSettled(*late)) std::_Exit(3);
        // The late request never reached the server.
        const bool ok = running->state.load() == RequestState::Failed && running->curlCode == kCurlAbortedByCallback &&
                        late->state.load() == RequestState::Failed && late->curlCode == kCurlAbortedByCallback &&
                        server.CountRequests("/drip") == 1;
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// A process that exits with a transfer still running (no time limit, a
// server sending one byte a second for hours) is not held up by it.
TEST_F(HttpRequestProcessTest, ExitDoesNotWaitForAStalledTransfer) {
  const String url = server.Url("/trickle");
  const auto start = Clock::now();
  EXPECT_EXIT(
      {
        auto request = std::make_shared<HttpRequest>();
        request->timeoutSeconds = 0;
        HttpRequest::Submit(request, url);
        if (!WaitForFirstBytes(*request)) std::_Exit(2);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(60));
}

TEST_F(HttpRequestProcessTest, SubmitAfterPoolReleaseFailsAtOnce) {
  const String url = server.Url("/config.txt");
  EXPECT_EXIT(
      {
        GetThreadPoolSingleton();
        DestroyThreadPoolSingleton();
        auto request = std::make_shared<HttpRequest>();
        const bool queued = HttpRequest::Submit(request, url);
        const bool ok = !queued && request->state.load() == RequestState::Failed &&
                        request->curlCode == kCurlAbortedByCallback && request->httpStatus == 0;
        request.reset();  // the dropped job's future is ready: no wait
        std::_Exit(ok && server.CountRequests("/config.txt") == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
