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
// The writer's FIFO is checked before its open (which waits for the peer)
// and its open checked to have reached that very FIFO. Close removes the
// FIFO in the creating role only while the path still names it.
//
// Thread rule: thread-safe. Start once; Send, Close and BeginFinalRead from
// any thread. One mutex per endpoint serialises writes against fd's close
// (so no frame goes into a descriptor that was closed and reused) and Close
// against the writer's entry into its open. The endpoint's thread is joined
// by Join (called by the owning PipeConnection).
//
// Waits, and what ends each:
//   - The writer's open blocks until the peer opens the FIFO for reading, so
//     a peer is met the moment it opens its end. Close ends an open still
//     waiting by interrupting the writer's thread (a signal, sent again
//     until the thread has left its open), whatever the system would refuse
//     the launcher by then (a descriptor, access to the FIFO).
//   - The reader sleeps in poll until data, the peer's end, Close or
//     BeginFinalRead. Once it has read what came it pauses kBatchPauseMs
//     (ended early by the same two calls), so a steady flow of frames is
//     read in batches about ten times a second.
//   - Send, when the FIFO is full, waits for room until Close or until the
//     peer has taken no byte for sendStallLimitMs.
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <thread>

#include "platform/mutex.h"
#include "platform/path_handle.h"
#include "platform/wake_latch.h"

#include "foundation/string.h"
#include "foundation/wake_signal.h"

#include "clientlink/pipe_message.h"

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
  // Closes the descriptor, ends a writer's open still waiting for the peer
  // (returning once its thread has left the open) and, in the creating
  // role, removes the FIFO when the path still names it. `quiet`
  // suppresses the disconnect notification.
  void Close(bool quiet);
  // Asks the reader, once the peer has ended, to read and deliver what the
  // FIFO holds now without waiting for more (another process may hold the
  // peer's end open, so no end of file need come), and then to end its loop
  // as at an end of file; wakes it from any wait. Returns at once (the
  // reader's thread does the reading). No effect on a writer.
  void BeginFinalRead();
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
  // The writer's open of the checked FIFO: a look, then the open that waits
  // for the peer. Reports the set-up as ready once the look found nothing
  // wrong.
  int OpenForWriting(const PathHandle& fifo, int* error) EXCLUDES(sendMutex);
  // Records the FIFO at fifoFd as the endpoint's own; removes it when Close
  // has run already.
  void NoteOwnFifo(int fifoFd) EXCLUDES(sendMutex);
  // Removes the FIFO's path when it still names the endpoint's own FIFO
  // (creating role only).
  void RemoveOwnFifo() EXCLUDES(sendMutex);
  // Close's part: interrupts the writer's thread until it has left its open.
  void ReleaseWaitingWriter() EXCLUDES(sendMutex);
  void SetSetup(Setup result, int error);
  // Reads exactly `length` bytes, waiting for pieces; 1 done, 0 end of file,
  // -1 error, stopped, or (after BeginFinalRead) a frame cut short.
  int ReadFully(uint8_t* buffer, size_t length);

  std::thread thread;
  std::atomic<Setup> setup{Setup::Pending};
  std::atomic<int> setupError{0};
  std::atomic<bool> closed{false};          // Close has run (stopped alone tells only `quiet`)
  std::atomic<bool> readQueuedOnly{false};  // BeginFinalRead has run
  // The longest pause between two of Close's interrupts of a waiting writer.
  static constexpr int kReleaseRepeatMaxMs = 50;
  Mutex sendMutex;  // serialises writes against fd's close, and Close against the writer's open
  bool inLoop GUARDED_BY(sendMutex) = false;         // the reader's thread is using fd
  bool closeDeferred GUARDED_BY(sendMutex) = false;  // Close left fd's close to the reader's thread
  // The writer's thread is in its waiting open. Set and cleared under
  // sendMutex (so that Close either sees it or the writer sees `closed`, and
  // signals the thread only while it is alive); read alone by the wait for
  // its clearing.
  std::atomic<bool> writerInOpen{false};
  // Notified when the writer's thread has left its waiting open.
  WakeSignal openLeft;
  // The endpoint's own FIFO (device and inode) once it has been checked.
  bool fifoKnown GUARDED_BY(sendMutex) = false;
  dev_t fifoDevice GUARDED_BY(sendMutex) = 0;
  ino_t fifoInode GUARDED_BY(sendMutex) = 0;
  // Set by Close (and, for the reader, BeginFinalRead): ends the
  // endpoint's poll waits.
  WakeLatch wake;
};
