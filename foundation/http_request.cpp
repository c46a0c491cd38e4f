#include "foundation/http_request.h"

HttpRequest::HttpRequest(uint64_t padding) : bodyPadding(padding) {}

HttpRequest::~HttpRequest() { Wait(); }

void HttpRequest::Wait() {
  if (future.valid()) future.wait();
}

bool HttpRequest::Submit(const std::shared_ptr<HttpRequest>& request, const String& url, const String& postBody) {
  request->state.exchange(RequestState::Pending);
  request->url = url;
  request->postBody = postBody;
  request->curlCode = kCurlAbortedByCallback;
  request->state.exchange(RequestState::Failed);
  return false;
}

void HttpRequest::Perform() {}
