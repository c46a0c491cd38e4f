/*
 * Releases libcurl handles with the matching libcurl call on destruction or reassignment; moves
 * null the source, so each pointer has one owner.
 */
#include "foundation/curl_easy.h"

#include <utility>

#include <curl/curl.h>

CurlEasy CurlEasy::Create() {
  CurlEasy easy;
  easy.handle = curl_easy_init();
  return easy;
}

CurlEasy::~CurlEasy() { Reset(); }

CurlEasy::CurlEasy(CurlEasy&& other) noexcept : handle(std::exchange(other.handle, nullptr)) {}

CurlEasy& CurlEasy::operator=(CurlEasy&& other) noexcept {
  // Needed for self-move: Reset would free the handle and then take back a null one.
  if (this != &other) {
    Reset();
    handle = std::exchange(other.handle, nullptr);
  }
  return *this;
}

void CurlEasy::Reset() {
  if (handle) curl_easy_cleanup(static_cast<CURL*>(handle));
  handle = nullptr;
}

CurlHeaderList::~CurlHeaderList() {
  if (list) curl_slist_free_all(list);
}

CurlHeaderList::CurlHeaderList(CurlHeaderList&& other) noexcept : list(std::exchange(other.list, nullptr)) {}

CurlHeaderList& CurlHeaderList::operator=(CurlHeaderList&& other) noexcept {
  if (this != &other) {
    if (list) curl_slist_free_all(list);
    list = std::exchange(other.list, nullptr);
  }
  return *this;
}

bool CurlHeaderList::Append(const char* line) {
  // On failure libcurl returns null and leaves the old list intact, so it stays owned.
  curl_slist* grown = curl_slist_append(list, line);
  if (!grown) return false;
  list = grown;
  return true;
}
