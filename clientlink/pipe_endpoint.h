#pragma once
// PipeEndpoint: one direction of the named-pipe link (a FIFO in /tmp).
//
// Frame on the FIFO: payload length as u16 in host byte order, then the
// payload (at most 65,535 bytes). The reader delivers every frame whole, even
// when it arrives in pieces; end of file in the middle of a frame ends the
// link. Send writes the whole frame or reports failure.
//
// FIFOs are opened O_NOFOLLOW|O_CLOEXEC and accepted only when fstat shows a
// FIFO owned by this user with no group or other access; anything else at
// the path is removed and a FIFO created anew once, or the endpoint fails.
//
// Thread rule: thread-safe. Start once; Send, Close and ReadQueuedAndStop
// from any thread (one mutex per endpoint serialises writes, the writer's
// open and fd's close, so no frame goes into a descriptor that was closed and
// reused). The endpoint's thread is joined by Join (called by the owning
// PipeConnection).
//
// Waits, and what ends each:
//   - The writer's open blocks until the peer opens the FIFO for reading, so
//     a peer is met the moment it opens its end. Close ends an open still
//     waiting by opening the read end itself (of the FIFO the writer checked
//     and holds, also when someone has removed or replaced its path since).
//   - The reader sleeps in poll until data, the peer's end, Close or
//     ReadQueuedAndStop. Once it has read what came it pauses
//     kBatchPauseMs (ended early by the same two calls), so a steady flow of
//     frames is read in batches about ten times a second.
//   - Send, when the FIFO is full, waits for room until Close or until the
//     peer has taken no byte for sendStallLimitMs.
#include <atomic>
#include <cstdint>
#include <thread>

#include "platform/mutex.h"
#include "platform/path_handle.h"
#include "platform/wake_latch.h"
#include "clientlink/pipe_message.h"
#include "foundation/string.h"

class PipeConnection;

class PipeEndpoint {
 public:
  // The reader's pause after a batch of frames.
  static constexpr int kBatchPauseMs = 100;

  PipeEndpoint(PipeConnection* owner, const String& name, bool createsFifo, bool isWriter);
  virtual ~PipeEndpoint();
  PipeEndpoint(const PipeEndpoint&) = delete;
  PipeEndpoint& operator=(const PipeEndpoint&) = delete;

  // Starts the endpoint's thread (RunCreator or RunJoiner). False, with the
  // system's error number in *errorNumber (when given), when the thread could
  // not be created. A second call is a fatal error.
  bool Start(int* errorNumber = nullptr);
  // Writes one frame of the message's first `cursor` bytes. False when the
  // endpoint is closed, the message is longer than 65,535 bytes (nothing is
  // written) or the write failed. A peer that takes no byte for
  // sendStallLimitMs fails the send; when that leaves half a frame in the
  // FIFO the stream cannot be resumed, so the endpoint is closed (with the
  // disconnect notification).
  bool Send(const PipeMessage& message);
  std::atomic<int> sendStallLimitMs{5000};
  // Closes the descriptor and, in the creating role, removes the FIFO.
  // `quiet` suppresses the disconnect notification.
  void Close(bool quiet);
  // The reader, once the peer has ended: reads and delivers what the FIFO
  // holds now, without waiting for more (another process may hold the
  // peer's end open, so no end of file need come), and ends its loop as at
  // an end of file. No effect on a writer.
  void ReadQueuedAndStop();
  bool IsOpen() const { return fd.load() != -1; }
  // Waits for the endpoint's thread to end (no-op without one, or when
  // called from that thread itself).
  void Join();

  // The path of the FIFO this endpoint uses ("/tmp/<name>_i" or "_o").
  String FifoPath() const;

  // How setting up the FIFO went: the reader's FIFO is open, the writer's is
  // checked to be our own (its open then waits for the peer), or it failed.
  enum class Setup { Pending, Ready, Failed };
  Setup SetupResult() const { return setup.load(); }
  // The error number of a failed set-up (EEXIST when the path held something
  // that is not our own FIFO and could not be replaced).
  int SetupError() const { return setupError.load(); }

  PipeConnection* const owner;
  const String name;
  const bool createsFifo;
  const bool isWriter;
  std::atomic<bool> stopped{false};
  std::atomic<bool> running{false};
  std::atomic<int> fd{-1};

 private:
  friend class PipeConnection;
  void RunCreator();
  void RunJoiner();
  void ReadLoop();
  // Opens (and in the creating role creates) the FIFO; -1 on failure, with
  // *error set.
  int OpenFifo(int* error);
  // The writer's blocking open of the checked FIFO.
  int OpenForWriting(const PathHandle& fifo, int* error) EXCLUDES(sendMutex);
  void SetSetup(Setup result, int error);
  // Reads exactly `length` bytes, waiting for pieces; 1 done, 0 end of file,
  // -1 error, stopped, or (after ReadQueuedAndStop) a frame cut short.
  int ReadFully(uint8_t* buffer, size_t length);

  std::thread thread;
  std::atomic<Setup> setup{Setup::Pending};
  std::atomic<int> setupError{0};
  std::atomic<bool> closed{false};  // Close has run (stopped alone tells only `quiet`)
  std::atomic<bool> readQueuedOnly{false};  // ReadQueuedAndStop has run
  Mutex sendMutex;  // serialises writes, the writer's open and fd's close
  bool inLoop GUARDED_BY(sendMutex) = false;         // the reader's thread is using fd
  bool closeDeferred GUARDED_BY(sendMutex) = false;  // Close left fd's close to the reader's thread
  // The FIFO the writer's thread is opening, while it is in that open.
  const PathHandle* openingFifo GUARDED_BY(sendMutex) = nullptr;
  // The read end Close opened to end the writer's open; closed by the
  // writer's thread once its open has returned.
  int releaseFd GUARDED_BY(sendMutex) = -1;
  // Set by Close (and, for the reader, ReadQueuedAndStop): ends the
  // endpoint's poll waits.
  WakeLatch wake;
};
