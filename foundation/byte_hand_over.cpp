/*
 * Moves a byte stream from a producer to a consumer thread through a fixed set of buffers. Start
 * allocates them, puts all in freeBuffers and starts Run. Put copies into its current buffer and
 * queues it on readyBuffers once full. Run takes ready buffers oldest first, calls the consumer
 * outside the mutex and returns each to freeBuffers. Stop, reached through Finish or Cancel,
 * either queues the partial buffer and lets Run drain, or sets cancelled so both sides return at
 * once, then joins the thread.
 */
#include "foundation/byte_hand_over.h"

#include <algorithm>
#include <cstring>

#include "foundation/thread.h"

// Zero sizes become 1, so every buffer has room and Put's loop always moves forward.
ByteHandOver::ByteHandOver(size_t bufferBytes_, int buffers_)
    : bufferBytes(std::max<size_t>(bufferBytes_, 1)), bufferCount(std::max(buffers_, 1)) {}

ByteHandOver::~ByteHandOver() { Cancel(); }

bool ByteHandOver::Start(const char* name, Consumer consumer_) {
  // A second Start changes nothing and reports whether the first one got its thread.
  if (started) return threaded;
  started = true;
  consumer = std::move(consumer_);
  storage.resize(static_cast<size_t>(bufferCount));
  fill.assign(static_cast<size_t>(bufferCount), 0);
  for (int i = 0; i < bufferCount; ++i) {
    storage[static_cast<size_t>(i)].reset(new uint8_t[bufferBytes]);
    freeBuffers.push_back(i);
  }
  threaded = TryStartNamedThread(thread, name, [this] { Run(); });
  return threaded;
}

void ByteHandOver::Put(const uint8_t* data, size_t size) {
  if (!started || stopped || size == 0) return;
  if (!threaded) {
    consumer(data, size);
    return;
  }
  // A piece larger than the room left is split: each pass fills the current buffer as far as it
  // goes and hands it over when full.
  while (size > 0) {
    if (filling < 0) {
      std::unique_lock<std::mutex> lock(mutex);
      bufferFree.wait(lock, [this] { return cancelled || !freeBuffers.empty(); });
      if (cancelled) return;
      filling = freeBuffers.back();
      freeBuffers.pop_back();
      fill[static_cast<size_t>(filling)] = 0;
    }
    size_t& used = fill[static_cast<size_t>(filling)];
    const size_t take = std::min(size, bufferBytes - used);
    std::memcpy(storage[static_cast<size_t>(filling)].get() + used, data, take);
    used += take;
    data += take;
    size -= take;
    if (used == bufferBytes) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        readyBuffers.push_back(filling);
      }
      filling = -1;
      bufferReady.notify_one();
    }
  }
}

void ByteHandOver::Run() {
  std::unique_lock<std::mutex> lock(mutex);
  for (;;) {
    bufferReady.wait(lock, [this] { return cancelled || ending || !readyBuffers.empty(); });
    // With only ending set, Run keeps consuming until readyBuffers is empty, so Finish drains
    // everything queued before it returns.
    if (cancelled || readyBuffers.empty()) return;
    const int buffer = readyBuffers.front();
    readyBuffers.pop_front();
    lock.unlock();
    // The producer fills other buffers meanwhile; this one is ours alone.
    consumer(storage[static_cast<size_t>(buffer)].get(), fill[static_cast<size_t>(buffer)]);
    lock.lock();
    freeBuffers.push_back(buffer);
    bufferFree.notify_one();
  }
}

void ByteHandOver::Stop(bool drain) {
  stopped = true;
  {
    std::lock_guard<std::mutex> lock(mutex);
    // Only a partly filled buffer is queued here; a full one was already queued by Put.
    if (drain && !cancelled && filling >= 0 && fill[static_cast<size_t>(filling)] > 0) {
      readyBuffers.push_back(filling);
      filling = -1;
    }
    ending = true;
    if (!drain) cancelled = true;
  }
  bufferReady.notify_one();
  bufferFree.notify_one();
  if (thread.joinable()) thread.join();
}

void ByteHandOver::Finish() { Stop(true); }

void ByteHandOver::Cancel() { Stop(false); }
