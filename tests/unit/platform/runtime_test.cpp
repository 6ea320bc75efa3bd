// The thread runtime: pools, FIFO mutex and semaphore, bounded channel, manual clock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/runtime/channel.hpp"
#include "platform/runtime/clock.hpp"
#include "platform/runtime/fifo_mutex.hpp"
#include "platform/runtime/semaphore.hpp"
#include "platform/runtime/worker_pool.hpp"

using namespace ov::runtime;
using namespace std::chrono_literals;

namespace {
// Tests the thread pools, the FIFO mutex and semaphore, the channel and the manual clock, mostly
// by forcing one exact interleaving. Instead of sleeping, a test polls a counter such as waiters()
// until a thread is known to be queued, then takes the next step. That polling yields between
// checks and has no timeout, so a condition that is never met hangs the test rather than failing
// it. Threads are joined, or their futures read, before the shared results are compared.
template <class Pred>
void wait_until(Pred pred) {
  while (!pred()) std::this_thread::yield();
}
}  // namespace

TEST(WorkerPool, BlockedTaskDoesNotHoldUpOthers) {
  auto pool = make_task_pool();
  std::promise<void> release;
  // A shared future can be copied into each task, so one set_value wakes all twenty.
  auto released = release.get_future().share();
  std::atomic<int> done{0};
  // Each of these blocks until the last task runs: with a fixed pool smaller than 20 this would deadlock.
  for (int i = 0; i < 20; ++i) {
    pool->spawn([released, &done] {
      released.wait();
      ++done;
    });
  }
  auto last = pool->submit([&release] {
    release.set_value();
    return 7;
  });
  EXPECT_EQ(last.get(), 7);
  // done is declared after the pool and is therefore destroyed first, so every increment must have
  // happened before the test returns.
  wait_until([&] { return done.load() == 20; });
  // Twenty blocked tasks plus the one that releases them need 21 threads at the same moment.
  EXPECT_GE(pool->thread_count(), 21u);
}

TEST(WorkerPool, FixedPoolQueuesInOrderAndSurvivesExceptions) {
  auto pool = make_blocking_pool(1);
  std::vector<int> order;
  // Thrown outside any future, this must not kill the single worker, or nothing queued after it
  // would run.
  pool->spawn([] { throw std::runtime_error("boom"); });
  std::vector<std::future<void>> futures;
  // order needs no lock: one worker runs the jobs in turn, and the get() calls below finish before
  // it is read.
  for (int i = 0; i < 5; ++i) futures.push_back(pool->submit([&order, i] { order.push_back(i); }));
  auto failing = pool->submit([]() -> int { throw std::runtime_error("inside"); });
  for (auto& f : futures) f.get();
  EXPECT_THROW(failing.get(), std::runtime_error);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(pool->thread_count(), 1u);
}

TEST(WorkerPool, DestructorWaitsForQueuedJobs) {
  std::atomic<int> ran{0};
  {
    // Leaving the block destroys the pool with jobs probably still queued; nothing else waits for
    // them.
    auto pool = make_blocking_pool(2);
    for (int i = 0; i < 50; ++i) pool->spawn([&ran] { ++ran; });
  }
  EXPECT_EQ(ran.load(), 50);
}

TEST(FifoMutex, WaitersEnterInArrivalOrder) {
  FifoMutex mutex;
  auto held = mutex.lock();
  EXPECT_FALSE(mutex.try_lock().has_value());
  std::vector<int> order;
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&mutex, &order, i] {
      auto guard = mutex.lock();
      order.push_back(i);
    });
    // Starting the next thread only once this one is queued is what fixes the arrival order. The
    // vector is then guarded by the mutex under test.
    wait_until([&] { return mutex.waiters() == static_cast<std::size_t>(i + 1); });
  }
  held.release();
  for (auto& t : threads) t.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_FALSE(mutex.is_locked());
  EXPECT_TRUE(mutex.try_lock().has_value());
}

TEST(FifoMutex, MovedGuardReleasesOnce) {
  FifoMutex mutex;
  {
    auto a = mutex.lock();
    auto b = std::move(a);
    // Only b may release now; the moved-from guard has to know that it owns nothing.
    EXPECT_FALSE(a.owns());
    EXPECT_TRUE(mutex.is_locked());
  }
  EXPECT_FALSE(mutex.is_locked());
}

TEST(FifoSemaphore, LargeRequestIsNotOvertaken) {
  FifoSemaphore sem(2);
  auto a = sem.acquire();
  auto b = sem.acquire();
  ASSERT_TRUE(a && b);
  std::vector<char> order;
  std::mutex order_mutex;
  std::thread big([&] {
    // The permits are held until after the push, so the small request cannot be served before 'B'
    // is recorded.
    auto p = sem.acquire(2);
    std::lock_guard l(order_mutex);
    order.push_back('B');
  });
  wait_until([&] { return sem.waiters() == 1; });
  std::thread small([&] {
    auto p = sem.acquire(1);
    std::lock_guard l(order_mutex);
    order.push_back('s');
  });
  wait_until([&] { return sem.waiters() == 2; });
  a->release();  // one permit free: the small request must still wait behind the big one
  EXPECT_FALSE(sem.try_acquire().has_value());
  b->release();
  big.join();
  small.join();
  EXPECT_EQ(order, (std::vector<char>{'B', 's'}));
  EXPECT_EQ(sem.available(), 2u);
}

TEST(FifoSemaphore, OneReleaseServesEveryWaiterItCovers) {
  FifoSemaphore sem(3);
  auto held = sem.acquire(3);
  ASSERT_TRUE(held);
  // Each waiter keeps its permit until the test has looked, so none is served by another's return.
  std::atomic<int> served{0};
  std::atomic<bool> looked{false};
  std::vector<std::future<bool>> waiting;
  for (int i = 0; i < 3; ++i) {
    // launch::async forces a real thread; a deferred task would not start before get(), and the
    // wait below would spin forever.
    waiting.push_back(std::async(std::launch::async, [&] {
      auto permit = sem.acquire();
      ++served;
      while (!looked) std::this_thread::yield();
      return permit.has_value();
    }));
    wait_until([&] { return sem.waiters() == static_cast<std::size_t>(i + 1); });
  }
  held->release();
  // The deadline turns a missed wake-up into a failed check. That check must stay an EXPECT,
  // because looked has to be set afterwards or the futures would block in their destructors.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (served < 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_EQ(served, 3);
  looked = true;
  for (auto& w : waiting) EXPECT_TRUE(w.get());
  EXPECT_EQ(sem.available(), 3u);
}

TEST(FifoSemaphore, CloseWakesWaiters) {
  FifoSemaphore sem(0);
  std::promise<bool> got;
  // With zero permits acquire() can only end through close(), which yields an empty result.
  std::thread waiter([&] { got.set_value(sem.acquire().has_value()); });
  wait_until([&] { return sem.waiters() == 1; });
  sem.close();
  EXPECT_FALSE(got.get_future().get());
  waiter.join();
}

TEST(Channel, SenderWaitsForRoomAndReceiverSeesTheEnd) {
  auto [tx, rx] = make_channel<int>(2);
  EXPECT_TRUE(tx.try_send(1));
  EXPECT_TRUE(tx.try_send(2));
  EXPECT_FALSE(tx.try_send(3));  // full
  std::atomic<bool> sent{false};
  // The sender is moved into the thread, so none stays behind in the test; otherwise the last
  // recv() would wait forever instead of reporting the end.
  std::thread producer([tx = std::move(tx), &sent]() mutable {
    tx.send(3);
    sent = true;
    auto copy = tx;  // a second sender keeps the channel open until both are gone
    copy.send(4);
  });
  EXPECT_EQ(rx.recv(), 1);
  EXPECT_EQ(rx.recv(), 2);
  EXPECT_EQ(rx.recv(), 3);
  EXPECT_EQ(rx.recv(), 4);
  producer.join();
  EXPECT_TRUE(sent);
  EXPECT_EQ(rx.recv(), std::nullopt);
}

TEST(Channel, TimeoutAndClosedReceiver) {
  auto [tx, rx] = make_channel<int>(1);
  std::optional<int> out;
  EXPECT_EQ(rx.recv_for(1ms, out), RecvStatus::Timeout);
  tx.send(5);
  EXPECT_EQ(rx.recv_for(1ms, out), RecvStatus::Item);
  EXPECT_EQ(out, 5);
  rx.close();
  EXPECT_FALSE(tx.send(6));
  EXPECT_TRUE(tx.is_closed());
}

TEST(Channel, FullChannelUnblocksWhenReceiverCloses) {
  auto [tx, rx] = make_channel<int>(1);
  tx.send(1);
  std::promise<bool> result;
  // Whether the second send is already blocked or starts after close(), it must return false, so
  // no synchronisation is needed here.
  std::thread producer([&, tx = tx] { result.set_value(tx.send(2)); });
  auto receiver = std::move(rx);
  receiver.close();
  EXPECT_FALSE(result.get_future().get());
  producer.join();
}

TEST(ManualClock, SleepAdvancesAtOnce) {
  ManualClock clock;
  const auto start = clock.now();
  clock.sleep_for(5s);
  clock.advance(1s);
  EXPECT_EQ(clock.now() - start, 6s);
  // sleep_for both moves the time and is recorded; advance only moves it, so 5s + 1s gives 6s but
  // one entry.
  ASSERT_EQ(clock.sleeps().size(), 1u);
  EXPECT_EQ(clock.sleeps()[0], 5s);
  const auto a = steady_clock().now();
  EXPECT_GE(steady_clock().now(), a);
}
