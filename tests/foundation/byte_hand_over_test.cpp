// The bounded hand-over of bytes to a consumer on its own thread.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "foundation/byte_hand_over.h"
#include "foundation/thread.h"

#include "tests/support/thread_start_failure.h"

namespace {

std::vector<uint8_t> Pattern(size_t size) {
  std::vector<uint8_t> out(size);
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(i * 31 + i / 977);
  return out;
}

// Puts `bytes` in pieces of random sizes (up to several buffers, and empty).
void PutInPieces(ByteHandOver& handOver, const std::vector<uint8_t>& bytes, unsigned seed) {
  std::mt19937 rng(seed);
  for (size_t at = 0; at < bytes.size();) {
    const size_t n = std::min<size_t>(rng() % 3000, bytes.size() - at);
    handOver.Put(bytes.data() + at, n);
    at += n;
  }
}

TEST(ByteHandOver, ConsumerGetsEveryByteInOrderOnItsOwnThread) {
  const std::vector<uint8_t> bytes = Pattern(200000);
  std::vector<uint8_t> got;
  std::thread::id consumerThread;
  String consumerName;
  size_t largestPiece = 0;
  ByteHandOver handOver(1000, 3);
  ASSERT_TRUE(handOver.Start("HandOverTest", [&](const uint8_t* data, size_t size) {
    consumerThread = std::this_thread::get_id();
    consumerName = GetCurrentThreadName();
    largestPiece = std::max(largestPiece, size);
    got.insert(got.end(), data, data + size);
  }));
  PutInPieces(handOver, bytes, 1);
  handOver.Finish();
  EXPECT_TRUE(got == bytes);
  EXPECT_NE(consumerThread, std::this_thread::get_id());
  EXPECT_EQ(consumerName, "HandOverTest");
  EXPECT_EQ(largestPiece, 1000u);
  handOver.Put(bytes.data(), 10);  // after the end: nothing more
  handOver.Finish();
  EXPECT_EQ(got.size(), bytes.size());
}

// A consumer that does not take its bytes holds the producer once every
// buffer is full: memory stays at the buffers, whatever is put.
TEST(ByteHandOver, ProducerWaitsWhileEveryBufferIsFull) {
  std::mutex mutex;
  std::condition_variable changed;
  bool release = false;
  size_t consumed = 0;
  ByteHandOver handOver(100, 2);
  ASSERT_TRUE(handOver.Start("HandOverTest", [&](const uint8_t*, size_t size) {
    std::unique_lock<std::mutex> lock(mutex);
    consumed += size;
    changed.notify_all();
    changed.wait(lock, [&] { return release; });
  }));
  std::atomic<size_t> put{0};
  const std::vector<uint8_t> bytes = Pattern(1000);
  std::thread producer([&] {
    for (size_t at = 0; at < bytes.size(); at += 50) {
      handOver.Put(bytes.data() + at, 50);
      put += 50;
    }
  });
  // The consumer holds the first buffer and the second is full: the
  // producer waits in its fifth piece.
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return consumed == 100; }));
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (put.load() < 200 && std::chrono::steady_clock::now() < until) SleepMs(1);
  EXPECT_EQ(put.load(), 200u);
  {
    std::lock_guard<std::mutex> lock(mutex);
    release = true;
  }
  changed.notify_all();
  producer.join();
  handOver.Finish();
  EXPECT_EQ(consumed, bytes.size());
}

TEST(ByteHandOver, WithoutAThreadThePutConsumesAtOnce) {
  const std::vector<uint8_t> bytes = Pattern(5000);
  std::vector<uint8_t> got;
  std::thread::id consumerThread;
  ByteHandOver handOver(1000, 2);
  {
    ThreadStartsFail fail;
    ASSERT_TRUE(fail.Active());
    EXPECT_FALSE(handOver.Start("HandOverTest", [&](const uint8_t* data, size_t size) {
      consumerThread = std::this_thread::get_id();
      got.insert(got.end(), data, data + size);
    }));
  }
  PutInPieces(handOver, bytes, 2);
  EXPECT_TRUE(got == bytes);
  EXPECT_EQ(consumerThread, std::this_thread::get_id());
  handOver.Finish();
  EXPECT_TRUE(got == bytes);
}

}  // namespace
