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
// Thread rule: thread-safe. Start once; Send and Close from any thread (one
// mutex per endpoint serialises them, so no frame goes into a descriptor that
// was closed and reused). The endpoint's thread is joined by Join (called by
// the owning PipeConnection); Close releases a writer still waiting for its
// peer and wakes a reader waiting for data.
//
// The reader sleeps in poll until data, the peer's end or Close comes; once
// it has read what came, it pauses 100 ms before it looks again, so a steady
// flow of frames is read in batches about ten times a second. The writer
// retries its open with a growing pause while no peer has opened the FIFO,
// and at once when RetryOpenSoon says one is on its way.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/mutex.h"
#include "platform/wake_latch.h"
#include "clientlink/pipe_message.h"
#include "foundation/string.h"

class PipeConnection;

class PipeEndpoint {
 public:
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
  bool IsOpen() const { return fd.load() != -1; }
  // Waits for the endpoint's thread to end (no-op without one, or when
  // called from that thread itself).
  void Join();
  // A writer still waiting for its peer tries its open now, and again soon
  // after (the peer has spoken, so its end is about to be open). No effect
  // on a reader or an open writer.
  void RetryOpenSoon() EXCLUDES(idleMutex);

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
  std::atomic<bool> dataSeen{false};
  std::atomic<int> fd{-1};

 private:
  friend class PipeConnection;
  void RunCreator();
  void RunJoiner();
  void ReadLoop();
  // Opens (and in the creating role creates) the FIFO; -1 on failure, with
  // *error set.
  int OpenFifo(int* error);
  void SetSetup(Setup result, int error);
  // Reads exactly `length` bytes, waiting for pieces; 1 done, 0 end of file,
  // -1 error or stopped.
  int ReadFully(uint8_t* buffer, size_t length);
  // Sleeps until the descriptor reports one of `events` (or an error or
  // hang-up) or Close wakes it, for at most timeoutMs (-1: no limit): poll's
  // result, with the descriptor's revents in *revents.
  int WaitFor(int f, short events, short* revents, int timeoutMs = -1);
  // Sleeps timeoutMs unless Close wakes it.
  void Nap(int timeoutMs);
  // The writer's pause between opens: at most `milliseconds`, less when
  // closed or asked to retry. True when asked to retry.
  bool IdleWait(int milliseconds) EXCLUDES(idleMutex);

  std::thread thread;
  std::atomic<Setup> setup{Setup::Pending};
  std::atomic<int> setupError{0};
  std::atomic<bool> closed{false};  // Close has run (stopped alone tells only `quiet`)
  Mutex sendMutex;  // serialises writes and fd's close
  bool inLoop GUARDED_BY(sendMutex) = false;         // the reader's thread is using fd
  bool closeDeferred GUARDED_BY(sendMutex) = false;  // Close left fd's close to the reader's thread
  Mutex idleMutex;  // with idleWake: lets Close cut an idle wait short
  std::condition_variable idleWake;
  bool retryOpen GUARDED_BY(idleMutex) = false;  // RetryOpenSoon was called
  WakeLatch wakeReader;     // set by Close: ends the reader's poll
};
