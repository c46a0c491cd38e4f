#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <latch>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/thread.h"
#include "foundation/thread_pool.h"

namespace {

// Two workers, both held by blockers; the one released (worker 1) runs its own
// queue oldest first, then steals from the back of worker 0's queue.
TEST(ThreadPoolTest, OwnerTakesOldestThiefTakesNewest) {
  auto pool = std::make_unique<ThreadPool>(2, "TPTest");
  std::latch started(2);
  std::latch release0(1), release1(1);
  std::mutex namesMutex;
  std::vector<std::string> blockerWorker(2);
  for (int b = 0; b < 2; ++b) {
    ASSERT_TRUE(pool->Submit([&, b] {
      const std::string name = GetCurrentThreadName();
      {
        std::lock_guard<std::mutex> lock(namesMutex);
        blockerWorker[b] = name;
      }
      started.count_down();
      (name == "TPTest-0" ? release0 : release1).wait();
    }));
  }
  started.wait();
  ASSERT_NE(blockerWorker[0], blockerWorker[1]);

  // Submissions 2..6 go to queues 0,1,0,1,0: queue 0 = [a c e], queue 1 = [b d].
  std::mutex orderMutex;
  std::vector<std::string> order;
  std::latch fiveDone(5);
  for (const char* label : {"a", "b", "c", "d", "e"}) {
    ASSERT_TRUE(pool->Submit([&, label] {
      std::lock_guard<std::mutex> lock(orderMutex);
      order.push_back(std::string(label) + "@" + GetCurrentThreadName());
      fiveDone.count_down();
    }));
  }
  EXPECT_EQ(pool->PendingCount(), 5);
  release1.count_down();
  fiveDone.wait();
  EXPECT_EQ(order, (std::vector<std::string>{"b@TPTest-1", "d@TPTest-1", "e@TPTest-1", "c@TPTest-1", "a@TPTest-1"}));
  EXPECT_EQ(pool->PendingCount(), 0);
  release0.count_down();
}

TEST(ThreadPoolTest, DestructorDrainsEveryQueuedJob) {
  std::atomic<int> ran{0};
  {
    ThreadPool pool(4, "TPDrain");
    for (int i = 0; i < 1000; ++i) {
      ASSERT_TRUE(pool.Submit([&ran] {
        std::this_thread::yield();
        ran.fetch_add(1);
      }));
    }
  }
  EXPECT_EQ(ran.load(), 1000);
}

// A submission once stopping has begun is refused: the job is destroyed on the
// submitter's thread and never runs.
TEST(ThreadPoolTest, SubmitAfterStopIsRefusedAndJobDestroyed) {
  auto* pool = new ThreadPool(1, "TPStop");
  std::latch inJob(1);
  std::atomic<bool> refused{false}, ran{false};
  std::atomic<long> holdersAfter{-1};
  ASSERT_TRUE(pool->Submit([&] {
    inJob.count_down();
    while (!pool->Stopping()) std::this_thread::yield();
    auto sentinel = std::make_shared<int>(7);
    refused.store(!pool->Submit([sentinel, &ran] { ran.store(true); }));
    holdersAfter.store(sentinel.use_count());
  }));
  inJob.wait();
  std::thread destroyer([pool] { delete pool; });
  destroyer.join();
  EXPECT_TRUE(refused.load());
  EXPECT_FALSE(ran.load());
  EXPECT_EQ(holdersAfter.load(), 1);
}

TEST(ThreadPoolTest, ZeroWorkersStillGetsOne) {
  ThreadPool pool(0, "TPZero");
  EXPECT_EQ(pool.WorkerCount(), 1u);
  std::latch done(1);
  ASSERT_TRUE(pool.Submit([&done] { done.count_down(); }));
  done.wait();
}

// Many submitters at once, jobs that submit more jobs, workers stealing: every
// job runs exactly once, except nested submissions refused once the destructor
// has begun. Also the test run under TSan.
TEST(ThreadPoolTest, StressManySubmittersAndNestedJobs) {
  constexpr int kThreads = 8, kPerThread = 500;
  std::atomic<int> ran{0}, refused{0};
  {
    ThreadPool pool(4, "TPStress");
    std::vector<std::thread> submitters;
    for (int t = 0; t < kThreads; ++t) {
      submitters.emplace_back([&pool, &ran, &refused] {
        for (int i = 0; i < kPerThread; ++i) {
          pool.Submit([&pool, &ran, &refused, i] {
            ran.fetch_add(1);
            if (i % 10 == 0 && !pool.Submit([&ran] { ran.fetch_add(1); })) refused.fetch_add(1);
          });
        }
      });
    }
    for (std::thread& s : submitters) s.join();
  }
  EXPECT_EQ(ran.load() + refused.load(), kThreads * kPerThread + kThreads * (kPerThread / 10));
}

// Two first users racing build one pool; after the release no new pool is
// made and submissions are refused.
TEST(ThreadPoolTest, SingletonCreatedOnceAndNotAfterRelease) {
  std::vector<std::thread> racers;
  std::vector<ThreadPool*> seen(8, nullptr);
  std::latch go(1);
  for (int i = 0; i < 8; ++i) {
    racers.emplace_back([&, i] {
      go.wait();
      seen[i] = GetThreadPoolSingleton();
    });
  }
  go.count_down();
  for (std::thread& r : racers) r.join();
  ASSERT_NE(seen[0], nullptr);
  for (ThreadPool* p : seen) EXPECT_EQ(p, seen[0]);
  EXPECT_EQ(ThreadPoolSingleton.load(), seen[0]);
  EXPECT_EQ(seen[0]->WorkerCount(), std::max(1u, std::thread::hardware_concurrency()));

  std::latch ranOnPool(1);
  std::string workerName;
  ASSERT_TRUE(SubmitToThreadPoolSingleton([&] {
    workerName = GetCurrentThreadName();
    ranOnPool.count_down();
  }));
  ranOnPool.wait();
  EXPECT_EQ(workerName.rfind("TPSingleton-", 0), 0u) << workerName;

  DestroyThreadPoolSingleton();
  EXPECT_EQ(ThreadPoolSingleton.load(), nullptr);
  EXPECT_EQ(GetThreadPoolSingleton(), nullptr);
  auto sentinel = std::make_shared<int>(1);
  EXPECT_FALSE(SubmitToThreadPoolSingleton([sentinel] {}));
  EXPECT_EQ(sentinel.use_count(), 1);
  DestroyThreadPoolSingleton();  // a second release does nothing
}

}  // namespace

namespace {

// With no explicit release, the exit-time routine drains and releases the
// shared pool once when the process exits normally.
TEST(ThreadPoolExitTest, SharedPoolDrainsAtProcessExit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // One name per build tree: the death test's child is a fresh process.
  const std::string marker = std::string(LAUNCHER_BINARY_DIR) + "/pool_exit_marker";
  std::remove(marker.c_str());
  EXPECT_EXIT(
      {
        SubmitToThreadPoolSingleton([marker] {
          std::this_thread::sleep_for(std::chrono::milliseconds(300));
          if (FILE* f = std::fopen(marker.c_str(), "w")) std::fclose(f);
        });
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  FILE* f = std::fopen(marker.c_str(), "r");
  EXPECT_NE(f, nullptr) << "the job queued before exit did not run";
  if (f) std::fclose(f);
  std::remove(marker.c_str());
}

}  // namespace
