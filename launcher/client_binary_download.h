#pragma once
// Client files: one background task per file of the client program. The task
// makes sure its file is present in the client folder and genuine: an existing
// file is checked by its CRC-32 and, except for ".pdb" files, by the
// Whirlpool-512 digest that the file's RSA signature carries; otherwise the
// file is downloaded from the content server as an LZMA-alone stream,
// unpacked as it arrives into a temporary beside the file's final target
// (launcher/client_file_stream.h), checked against the signature and only
// then renamed over it. The files being unpacked share the worker's
// memory budget.
//
// Thread rule: the worker constructs the tasks and hands them to its
// bounded set of task threads (DownloadWorker::RunClientTasks); Run and
// everything it calls run on the one of those threads that took the task.
// The worker's thread reads done, verified, the request reference (atomic
// shared_ptr load) and the byte counters while the task runs; all of those
// are atomics. A download's body is unpacked and written on the pool worker
// that runs its transfer (through ClientFileStream); the task's thread only
// waits for it and gives the verdicts. The signature-check result
// (IsSignatureVerifiedFile, ReverifyFile) is used only after done is set.
#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "foundation/file_system.h"
#include "foundation/fixed_path.h"
#include "foundation/string.h"

#include "launcher/error_record.h"

class LauncherCore;
class DownloadWorker;
class HttpRequest;
class ClientFileStream;
struct ClientFilePlace;  // launcher/client_file_stream.h

// A background task, run once on one of the worker's task threads.
class DownloadTask {
 public:
  DownloadTask(LauncherCore* core, DownloadWorker* worker, uint32_t index);
  virtual ~DownloadTask();
  DownloadTask(const DownloadTask&) = delete;
  DownloadTask& operator=(const DownloadTask&) = delete;

  virtual uint32_t GetBytesDone() const { return 0; }
  virtual uint32_t GetBytesTotal() const { return 0; }
  virtual void Run() = 0;
  // Checks an unpacked payload by the Whirlpool-512 digest computed as it
  // passed; the base accepts everything.
  virtual bool VerifyPayload(const uint8_t* digest) {
    (void)digest;
    return true;
  }
  virtual bool IsExpectedContentType(const String& contentType) const = 0;

  // The task's work on the thread that took it: Run, then done := 1. Holds
  // a reference to the task until then.
  static void ThreadMain(std::shared_ptr<DownloadTask> task);

  // The request reference, read by the worker's progress display.
  std::shared_ptr<HttpRequest> LoadRequest() const { return std::atomic_load(&request); }

  LauncherCore* core;
  DownloadWorker* worker;
  FixedPath path;                        // full path of the file; set by Run
  std::shared_ptr<HttpRequest> request;  // atomic_load / atomic_store only
  std::atomic<uint8_t> done{0};
  std::atomic<uint8_t> verified{0};
  uint8_t compressed = 1;  // the response body is an LZMA-alone stream
  uint8_t writeFile = 1;   // the verified payload is renamed into path
  uint32_t index;          // n in "download_name_%u" and friends
};

class ClientBinaryDownload : public DownloadTask {
 public:
  static constexpr const char* kContentType = "application/octet-stream";
  static constexpr size_t kReadChunk = 0x40000;

  ClientBinaryDownload(LauncherCore* core, DownloadWorker* worker, uint32_t index);
  ~ClientBinaryDownload() override;

  uint32_t GetBytesDone() const override { return bytesDone.load(std::memory_order_relaxed); }
  uint32_t GetBytesTotal() const override { return bytesTotal.load(std::memory_order_relaxed); }
  void Run() override;
  // One look at the download: true while the request is pending, false once
  // it has ended in any way (the outcome is reported or stored).
  bool Poll();
  bool VerifyPayload(const uint8_t* digest) override;
  bool IsExpectedContentType(const String& contentType) const override;

  // True when this task's file was verified by its signature digest in this
  // run (not by CRC alone) and the file at `file` is still that same file
  // (device, inode, size, modification and status-change times unchanged: a
  // rewrite in place that sets the modification time back still changes the
  // status-change time). Read after done is set.
  bool IsSignatureVerifiedFile(const FixedPath& file) const;
  // For a file whose identity changed since it was verified (another
  // launcher on the same folder renamed its own verified copy over it):
  // checks the file now under the name again by CRC-32 and digest and, when
  // it passes, takes its identity. True when `file` is then this task's
  // signature-verified file. After done is set, on the worker's thread.
  bool ReverifyFile(const FixedPath& file);

  std::vector<uint8_t> signature;  // the recovered signature block
  std::atomic<uint32_t> bytesTotal{0};
  std::atomic<uint32_t> bytesDone{0};

 private:
  // Outcome of the check of an existing file.
  enum class ExistingFile { Verified, Mismatch, Failed };
  ExistingFile CheckExistingFile();
  void Download();
  bool Quitting() const;
  void Fail(ErrorCode code, const char* key, int32_t value, int32_t errnoValue = 0, bool withPath = false);
  void RememberIdentity(const struct stat& st);
  // Splits the file's place into folder and leaf.
  void Locate(std::string_view name);
  // Opens the folder that holds the file.
  ClientFilePlace OpenPlace() const;

  // The body of the current download; shared with its request.
  std::shared_ptr<ClientFileStream> stream;

  // Where the file lies: the client folder with the name's folders, and its
  // own name there. The name is confined by its text (IsContainedRelativePath);
  // links on the way are the user's (a folder moved to another disk and
  // linked back) and are followed.
  FixedPath folder;
  String leaf;

  // Identity of the file verified by signature, for the launch check.
  bool digestVerified = false;
  dev_t fileDevice = 0;
  ino_t fileInode = 0;
  off_t fileSize = 0;
  int64_t fileModifiedNs = 0;
  int64_t fileChangedNs = 0;
};

// Removes the temporaries that a killed run left: regular files named as the
// launcher's temporaries, by its mark or by the older form
// (foundation/file_system.h), anywhere below `launcherFolder`, the
// launcher's own folder (symbolic links are neither followed nor removed:
// the trees the user linked are not walked; each task clears its own file's
// leftovers there, by the mark alone, before it downloads). Only for a
// launcher that holds the only instance slot, so that a live temporary of
// another is never touched. Returns how many it removed.
int RemoveStaleClientFileTemporaries(const FixedPath& launcherFolder);

// Whether a file name from the configuration stays inside the folder it is
// appended to: not empty, not absolute, no ".." component.
bool IsContainedRelativePath(std::string_view name);

// The download URL of a client file: "%sclient?binaryType=%u&fileName=%s&crc=%u"
// with the file name percent-encoded (everything outside A-Za-z0-9-._~/).
String ClientFileUrl(std::string_view codebase, uint32_t binaryType, std::string_view fileName, uint32_t crc);
