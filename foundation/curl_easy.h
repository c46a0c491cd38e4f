#pragma once
// Move-only owners of libcurl handles, so that curl.h stays out of headers.
// CurlEasy owns one easy handle (curl_easy_cleanup on release); CurlHeaderList
// owns a curl_slist (curl_slist_free_all on release).
//
// Thread rule: one thread at a time per object, like the handle itself.

struct curl_slist;

class CurlEasy {
 public:
  CurlEasy() = default;
  // Creates a new easy handle; Valid() is false when libcurl refused.
  static CurlEasy Create();
  ~CurlEasy();
  CurlEasy(CurlEasy&& other) noexcept;
  CurlEasy& operator=(CurlEasy&& other) noexcept;
  CurlEasy(const CurlEasy&) = delete;
  CurlEasy& operator=(const CurlEasy&) = delete;

  bool Valid() const { return handle != nullptr; }
  // The CURL* handle, borrowed.
  void* Get() const { return handle; }
  void Reset();

 private:
  void* handle = nullptr;
};

class CurlHeaderList {
 public:
  CurlHeaderList() = default;
  ~CurlHeaderList();
  CurlHeaderList(CurlHeaderList&& other) noexcept;
  CurlHeaderList& operator=(CurlHeaderList&& other) noexcept;
  CurlHeaderList(const CurlHeaderList&) = delete;
  CurlHeaderList& operator=(const CurlHeaderList&) = delete;

  // Appends one header line; false when libcurl could not allocate.
  bool Append(const char* line);
  // The list, borrowed; null when empty.
  curl_slist* Get() const { return list; }

 private:
  curl_slist* list = nullptr;
};
