#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/path_handle.h"
#include "platform/thread_interrupt.h"

#include "foundation/sigpipe.h"
#include "foundation/thread.h"

#include "clientlink/pipe_connection.h"
#include "clientlink/pipe_endpoint.h"

namespace {

// A FIFO owned by us that nobody else may open.
bool IsOurFifo(int fd) {
  struct stat info;
  if (fstat(fd, &info) != 0) return false;
  return S_ISFIFO(info.st_mode) && info.st_uid == geteuid() && (info.st_mode & 077) == 0;
}

}  // namespace

void IgnoreSignal(int) {}

String MakePipePath(const String& name) { return "/tmp/" + name; }

// ---------------------------------------------------------------- endpoint

PipeEndpoint::PipeEndpoint(PipeConnection* owner_, const String& name_, bool createsFifo_, bool isWriter_)
    : owner(owner_), name(name_), createsFifo(createsFifo_), isWriter(isWriter_) {}

PipeEndpoint::~PipeEndpoint() {
  if (!closed.load()) Close(true);
  stopped = true;
  Join();
}

String PipeEndpoint::FifoPath() const {
  // The launcher reads "_i" and writes "_o"; a joining client the other way.
  const bool outgoing = createsFifo ? isWriter : !isWriter;
  return MakePipePath(name) + (outgoing ? "_o" : "_i");
}

bool PipeEndpoint::Start(int* errorNumber) {
  if (thread.joinable()) {
    // Starting an endpoint twice is a programming error.
    std::abort();
  }
  running = true;
  const bool started = TryStartNamedThread(
      thread, isWriter ? "PipeWriter" : "PipeReader",
      [this] {
        if (createsFifo)
          RunCreator();
        else
          RunJoiner();
      },
      errorNumber);
  if (!started) running = false;
  return started;
}

void PipeEndpoint::Join() {
  if (!thread.joinable()) return;

  if (thread.get_id() == std::this_thread::get_id())
    thread.detach();
  else
    thread.join();
}

void PipeEndpoint::SetSetup(Setup result, int error) {
  setupError = error;
  setup = result;
  owner->setupWake.Notify();
}

int PipeEndpoint::OpenFifo(int* error) {
  const String path = FifoPath();
  *error = EEXIST;  // what is at the path is not our own FIFO
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (createsFifo && mkfifo(path.c_str(), 0600) != 0 && errno != EEXIST) {
      *error = errno;
      return -1;
    }
    if (isWriter) {
      // Held by what it is and checked before the open, which waits for the
      // peer; the open itself goes by path (no /proc needed) and is then
      // checked to have reached this very FIFO.
      PathHandle held(path.c_str());
      if (held.Fd() >= 0 && IsOurFifo(held.Fd())) return OpenForWriting(held, error);
    } else {
      // A read-only non-blocking open of a FIFO returns at once.
      const int probe = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
      if (probe >= 0 && IsOurFifo(probe)) {
        NoteOwnFifo(probe);
        return probe;
      }
      if (probe >= 0) close(probe);
    }
    // A symbolic link, a file, a FIFO others can open: remove it and make our
    // own, once. The joining role never creates, so it just fails. Another
    // user's entry in sticky /tmp cannot be removed (EPERM).
    if (!createsFifo || attempt == 1) return -1;
    if (unlink(path.c_str()) != 0 && errno != ENOENT) *error = errno;
  }
  return -1;
}

void PipeEndpoint::NoteOwnFifo(int fifoFd) {
  struct stat info;
  if (fstat(fifoFd, &info) != 0) return;
  bool removeNow;
  {
    MutexLock lock(sendMutex);
    fifoDevice = info.st_dev;
    fifoInode = info.st_ino;
    fifoKnown = true;
    // Close ran before the FIFO was ours: its removal is ours to do.
    removeNow = closed.load();
  }
  if (removeNow) RemoveOwnFifo();
}

void PipeEndpoint::RemoveOwnFifo() {
  if (!createsFifo) return;
  dev_t device;
  ino_t inode;
  {
    MutexLock lock(sendMutex);
    if (!fifoKnown) return;
    device = fifoDevice;
    inode = fifoInode;
  }
  // Only our own FIFO goes: a file somebody put at the path since stays.
  const String path = FifoPath();
  struct stat info;
  if (lstat(path.c_str(), &info) == 0 && info.st_dev == device && info.st_ino == inode) unlink(path.c_str());
}

int PipeEndpoint::OpenForWriting(const PathHandle& fifo, int* error) {
  NoteOwnFifo(fifo.Fd());
  const String path = FifoPath();
  const auto isHeldFifo = [&fifo](int opened) {
    struct stat held;
    struct stat got;
    return fstat(fifo.Fd(), &held) == 0 && fstat(opened, &got) == 0 && held.st_dev == got.st_dev &&
           held.st_ino == got.st_ino;
  };
  // A look first: a peer may be there already, and any other failure than
  // "no reader yet" (ENXIO) is a failed set-up, known before the client starts.
  int writeFd = open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (writeFd < 0 && errno != ENXIO) {
    *error = errno;
    return -1;
  }
  if (writeFd >= 0 && !isHeldFifo(writeFd)) {
    close(writeFd);
    *error = EEXIST;
    return -1;
  }
  SetSetup(Setup::Ready, 0);
  if (writeFd < 0) {
    // Before Close can see the open as waiting: its signal is never met
    // without the handler.
    AllowThreadInterrupt();
    {
      MutexLock lock(sendMutex);
      if (closed.load()) return -1;
      // From here Close sees the open as waiting and ends it.
      writerInOpen = true;
    }
    // Blocking: returns the moment the peer opens the FIFO for reading, with
    // no look now and then in between. Close ends it by interrupting this
    // thread (a signal: the call fails with EINTR), which needs no
    // descriptor and no access to the FIFO, so nothing the system refuses
    // can keep the writer here.
    int openError = 0;
    do {
      writeFd = open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
      openError = errno;
    } while (writeFd < 0 && openError == EINTR && !closed.load());
    {
      // Under the mutex: Close signals this thread only while it holds it
      // and sees the flag, so the thread is never signalled once it may
      // have ended.
      MutexLock lock(sendMutex);
      writerInOpen = false;
    }
    openLeft.Notify();
    if (writeFd < 0) {
      *error = openError;
      return -1;
    }
    if (!isHeldFifo(writeFd)) {
      // Somebody replaced the FIFO while we waited: no link over theirs.
      close(writeFd);
      *error = EEXIST;
      return -1;
    }
  }
  // Send waits for room itself, with Close and the stall limit in view.
  const int flags = fcntl(writeFd, F_GETFL);
  if (flags < 0 || fcntl(writeFd, F_SETFL, flags | O_NONBLOCK) != 0) {
    *error = errno;
    close(writeFd);
    return -1;
  }
  return writeFd;
}

void PipeEndpoint::RunCreator() {
  // A write to a FIFO whose reader has gone must fail with EPIPE rather than
  // end the process (a no-op handler, so programs we start get the default).
  InstallSigpipeHandler();
  RunJoiner();
}

void PipeEndpoint::RunJoiner() {
  int error = 0;
  const int opened = OpenFifo(&error);
  // Also after the writer's FIFO was reported ready: the look for the link
  // that comes later says so instead of a client being started to nothing.
  if (opened < 0 && !closed.load()) SetSetup(Setup::Failed, error);
  if (opened >= 0 && !isWriter) SetSetup(Setup::Ready, 0);
  bool ok = false;
  if (opened >= 0) {
    MutexLock lock(sendMutex);
    if (closed.load()) {
      close(opened);
    } else {
      fd = opened;
      if (!isWriter) inLoop = true;
      ok = true;
    }
  }
  if (!ok) {
    if (opened < 0 && !closed.load()) {
      if (!createsFifo) stopped = true;
      if (!owner->notificationsOff.load()) owner->OnError();
    }
    running = false;
    owner->threadEnd.Notify();
    return;
  }
  owner->EndpointOpened(*this);
  if (!isWriter) {
    ReadLoop();
    {
      MutexLock lock(sendMutex);
      inLoop = false;
      if (closeDeferred) {
        close(opened);
        closeDeferred = false;
      }
    }
    if (!closed.load() && !stopped.load() && !owner->notificationsOff.load() && !owner->closing.load())
      owner->NotifyDisconnect();
  }
  running = false;
  owner->threadEnd.Notify();
}

int PipeEndpoint::ReadFully(uint8_t* buffer, size_t length) {
  const int f = fd.load();
  size_t done = 0;
  while (done < length) {
    if (closed.load() || stopped.load() || f < 0) return -1;
    const ssize_t n = read(f, buffer + done, length - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n == 0) return 0;  // the peer closed its end mid-frame
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return -1;
    // An ended peer sends no more: the rest of this frame never comes.
    if (readQueuedOnly.load()) return -1;
    // The rest of the frame is still on its way (frames above the pipe's
    // atomic size arrive in pieces).
    short revents = 0;
    wake.WaitForEventOrSet(f, POLLIN, -1, &revents);
  }
  return 1;
}

void PipeEndpoint::ReadLoop() {
  const int f = fd.load();
  // A failed read of a frame: the joining side closes itself (with the
  // disconnect notification); the creating side stays as it is.
  auto readError = [this] {
    if (!createsFifo && !stopped.load() && !closed.load()) Close(false);
  };
  // Set once a round has read something; cleared by the pause after the
  // FIFO ran empty.
  bool readSincePause = false;
  while (!stopped.load() && !closed.load()) {
    // Asleep until the peer writes or goes, or Close wakes us: a link that
    // carries nothing costs nothing. (Before any peer has opened the FIFO,
    // poll reports nothing for it, not even a hang-up.) After a read, a look
    // without waiting; when nothing more has come, the pause: a client that
    // reports its progress a hundred times a second is read, and its
    // progress drawn, ten times a second, as before. Once the peer has
    // ended, only looks: the first that finds nothing ends the loop.
    const bool queuedOnly = readQueuedOnly.load();
    short revents = 0;
    const int polled = wake.WaitForEventOrSet(f, POLLIN, readSincePause || queuedOnly ? 0 : -1, &revents);
    if (stopped.load() || closed.load()) break;
    if (polled < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (revents & (POLLERR | POLLNVAL)) break;
    // POLLHUP with data still in the FIFO is readable: the peer's last
    // messages (a quit request) come before its end of file.
    if (!(revents & (POLLIN | POLLHUP))) {
      if (queuedOnly) break;
      if (readSincePause) {
        wake.WaitForEventOrSet(-1, 0, kBatchPauseMs, &revents);
        readSincePause = false;
      }
      continue;
    }
    readSincePause = true;
    uint8_t header[2];
    const ssize_t n = read(f, header, 2);
    if (stopped.load() || closed.load()) break;
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      readError();
      break;
    }
    if (n == 0) break;  // end of file
    int result = 1;
    if (n == 1) result = ReadFully(header + 1, 1);
    if (result <= 0) {
      if (result < 0) readError();
      break;
    }
    uint16_t length;
    std::memcpy(&length, header, 2);
    // An empty frame carries nothing and costs no wait: a peer could send
    // any number of them ahead of a quit request.
    if (length == 0) continue;
    PipeMessage message;
    message.data.resize(length);
    message.size = length;
    result = ReadFully(message.data.data(), length);
    if (stopped.load() || closed.load()) break;
    if (result <= 0) {
      // End of file mid-frame ends the link like any end of file.
      if (result < 0) readError();
      break;
    }
    if (!owner->WaitUntilConnected(*this)) break;
    if (!stopped.load() && !owner->notificationsOff.load()) owner->OnMessage(message);
  }
}

bool PipeEndpoint::Send(const PipeMessage& message) {
  if (message.cursor > kMaxPipePayload || message.cursor > message.data.size()) return false;
  if (closed.load()) return false;
  const uint16_t length = static_cast<uint16_t>(message.cursor);
  std::vector<uint8_t> frame(2 + length);
  std::memcpy(frame.data(), &length, 2);
  if (length != 0) std::memcpy(frame.data() + 2, message.data.data(), length);
  bool ok = true;
  bool broken = false;  // part of the frame went out
  {
    MutexLock lock(sendMutex);
    const int f = fd.load();
    if (f == -1) return false;
    size_t done = 0;
    auto lastProgress = std::chrono::steady_clock::now();
    while (done < frame.size()) {
      if (closed.load()) {
        ok = false;
        break;
      }
      const ssize_t n = write(f, frame.data() + done, frame.size() - done);
      if (n > 0) {
        done += static_cast<size_t>(n);
        lastProgress = std::chrono::steady_clock::now();
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) {
        // The peer has not read yet: wait for room or Close, but not for
        // ever (the UI thread sends, and must not hang on a stuck peer).
        const auto left =
            std::chrono::milliseconds(sendStallLimitMs.load()) - (std::chrono::steady_clock::now() - lastProgress);
        if (left <= std::chrono::milliseconds::zero()) {
          ok = false;
          break;
        }
        short revents = 0;
        const auto leftMs = std::chrono::duration_cast<std::chrono::milliseconds>(left).count() + 1;
        wake.WaitForEventOrSet(f, POLLOUT, static_cast<int>(leftMs), &revents);
        continue;
      }
      ok = false;  // EPIPE (the peer has gone) or another error
      break;
    }
    broken = !ok && done != 0;
  }
  if (!ok && (broken || !createsFifo) && !closed.load()) Close(false);
  return ok;
}

void PipeEndpoint::BeginFinalRead() {
  if (isWriter) return;
  readQueuedOnly = true;
  wake.Set();
}

void PipeEndpoint::Close(bool quiet) {
  stopped = quiet;
  closed = true;
  wake.Set();
  owner->connectWake.Notify();
  owner->setupWake.Notify();
  int old;
  bool writerWaits;
  {
    MutexLock lock(sendMutex);
    writerWaits = writerInOpen.load();
    old = fd.exchange(-1);
    if (old != -1) {
      // The reader's thread may be in poll or read on this descriptor: it
      // closes it itself when it leaves, so the number is never reused under it.
      if (inLoop && thread.get_id() != std::this_thread::get_id())
        closeDeferred = true;
      else
        close(old);
    }
  }
  if (writerWaits) ReleaseWaitingWriter();
  if (old != -1 && !quiet && !owner->notificationsOff.load() && !owner->closing.load()) owner->NotifyDisconnect();
  RemoveOwnFifo();
}

void PipeEndpoint::ReleaseWaitingWriter() {
  // A writer waiting in its open for a peer that never came. The signal can
  // come just before the thread enters the call (after it saw `closed`
  // clear), and then it would wait on: so it is sent again, after a pause
  // that grows, until the thread has left its open. Normally the first one
  // ends it.
  int pauseMs = 1;
  for (;;) {
    {
      MutexLock lock(sendMutex);
      if (!writerInOpen.load()) return;
      InterruptThread(thread);
    }
    openLeft.WaitUntil([this] { return !writerInOpen.load(); }, std::chrono::milliseconds(pauseMs));
    pauseMs = std::min(pauseMs * 2, kReleaseRepeatMaxMs);
  }
}

// -------------------------------------------------------------- connection

PipeConnection::PipeConnection(const String& name, bool createsFifo)
    : reader(this, name, createsFifo, false), writer(this, name, createsFifo, true) {}

PipeConnection::~PipeConnection() { StopThreads(); }

void PipeConnection::OnError() { closing = true; }

bool PipeConnection::Start(int* errorNumber) {
  if (!reader.Start(errorNumber)) return false;
  if (writer.Start(errorNumber)) return true;
  // Half a link is no link: the reader goes again, quietly.
  notificationsOff = true;
  reader.Close(true);
  reader.Join();
  return false;
}

void PipeConnection::StopThreads() {
  closing = true;
  notificationsOff = true;
  reader.Close(true);
  writer.Close(true);
  closing = false;
  reader.Join();
  writer.Join();
}

void PipeConnection::Close() {
  closing = true;
  reader.Close(true);
  writer.Close(true);
  closing = false;
  if (!notificationsOff.load()) NotifyDisconnect();
}

void PipeConnection::NotifyDisconnect() {
  const bool readerStopped = reader.stopped.load();
  const bool writerStopped = writer.stopped.load();
  if (readerStopped != writerStopped) (readerStopped ? writer : reader).Close(true);
  OnDisconnected();
}

void PipeConnection::EndpointOpened(PipeEndpoint& endpoint) {
  if (endpoint.stopped.load() || notificationsOff.load()) return;
  if (!reader.IsOpen() || !writer.IsOpen()) return;
  OnConnected();
  connectedNotified = true;
  connectWake.Notify();
}

bool PipeConnection::WaitForFifos(String* failedPath, int* error) {
  const PipeEndpoint* failed = nullptr;
  int failedError = 0;
  setupWake.WaitUntil([&] {
    for (const PipeEndpoint* e : {&reader, &writer}) {
      if (e->setup.load() != PipeEndpoint::Setup::Failed) continue;
      failed = e;
      failedError = e->setupError.load();
      return true;
    }
    bool settled = true;
    for (const PipeEndpoint* e : {&reader, &writer}) {
      if (e->setup.load() == PipeEndpoint::Setup::Ready) continue;
      if (!e->running.load() || e->closed.load()) {
        failed = e;
        failedError = EPIPE;  // closed, or never started: no link to speak over
        return true;
      }
      settled = false;
    }
    return settled;
  });
  if (!failed) return true;
  *failedPath = failed->FifoPath();
  *error = failedError;
  return false;
}

bool PipeConnection::FinishReading(int timeoutMs) {
  reader.BeginFinalRead();
  if (threadEnd.WaitUntil([this] { return !reader.running.load(); }, std::chrono::milliseconds(timeoutMs))) return true;
  // The reader ends at its next look; a message in its hands is delivered.
  reader.Close(true);
  reader.Join();
  return false;
}

bool PipeConnection::WaitUntilConnected(PipeEndpoint& endpoint) {
  // The writer's open returns the moment the peer opens its end, so a frame
  // the peer sent first waits only for that.
  connectWake.WaitUntil([&] {
    return connectedNotified.load() || endpoint.closed.load() || endpoint.stopped.load() || notificationsOff.load();
  });
  return connectedNotified.load();
}
