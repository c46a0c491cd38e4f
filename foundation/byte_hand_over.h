#pragma once
// ByteHandOver: a stream of bytes from a producer to a consumer that runs on
// a thread of its own, through a fixed set of buffers, so that the two work
// at once (a client file is unpacked on one thread while another digests and
// writes what was unpacked). The consumer gets every byte, in order, in
// pieces of at most one buffer. Memory: `buffers` x `bufferBytes`, allocated
// by Start; a producer that finds every buffer full waits for the consumer.
//
// When the thread cannot be started the hand-over still works: Put then
// calls the consumer itself.
//
// Thread rule: Start, Put, Finish and Cancel are called by one thread at a
// time (the producer's side may move to another thread when the calls are
// ordered by other means); the consumer runs on the hand-over's thread
// between Start and the end of Finish or Cancel, which join it.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class ByteHandOver {
 public:
  using Consumer = std::function<void(const uint8_t* data, size_t size)>;

  ByteHandOver(size_t bufferBytes, int buffers);
  // Cancels.
  ~ByteHandOver();
  ByteHandOver(const ByteHandOver&) = delete;
  ByteHandOver& operator=(const ByteHandOver&) = delete;

  // Starts the consumer's thread, named `name`. Once per hand-over. False when
  // no thread could be made (Put then consumes on the caller's thread).
  bool Start(const char* name, Consumer consumer);
  // Copies the bytes into the buffers, handing each full one over. Does
  // nothing before Start or after Finish or Cancel.
  void Put(const uint8_t* data, size_t size);
  // Hands over what is left and returns once the consumer has had every
  // byte and its thread has ended. Idempotent.
  void Finish();
  // Ends the consumer's thread at once; bytes not yet consumed are dropped.
  void Cancel();

 private:
  void Run();
  void Stop(bool drain);

  const size_t bufferBytes;
  const int bufferCount;
  Consumer consumer;
  bool started = false;
  bool threaded = false;
  std::vector<std::unique_ptr<uint8_t[]>> storage;
  std::vector<size_t> fill;  // bytes in each buffer
  int filling = -1;          // the producer's current buffer
  bool stopped = false;      // Finish or Cancel has run; Put does nothing

  std::mutex mutex;
  std::condition_variable bufferFree;   // a buffer went back to the producer
  std::condition_variable bufferReady;  // a buffer, or the end, for the consumer
  std::vector<int> freeBuffers;         // guarded by mutex
  std::deque<int> readyBuffers;         // guarded by mutex; oldest first
  bool ending = false;                  // guarded by mutex: no more buffers come
  bool cancelled = false;               // guarded by mutex
  std::thread thread;
};
