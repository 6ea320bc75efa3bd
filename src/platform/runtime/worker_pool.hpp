// Thread pools that stand in for an asynchronous runtime: a growing pool for tasks, a fixed one for blocking work.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>

namespace ov::runtime {

// Runs jobs on worker threads. A job never waits for a thread while the pool is below its limit: when no
// thread is idle a new one starts. Threads idle for longer than the idle timeout end.
class WorkerPool {
 public:
  static constexpr std::size_t kUnbounded = 0;

  WorkerPool(std::string name, std::size_t max_threads, std::chrono::milliseconds idle_timeout);
  ~WorkerPool();  // waits for queued and running jobs
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // The job's exceptions are caught and dropped; callers that need the outcome use submit(). Throws
  // std::system_error, without queueing the job, when no thread runs and none can be started.
  void spawn(std::function<void()> job);

  template <class F>
  auto submit(F&& f) -> std::future<std::invoke_result_t<std::decay_t<F>>> {
    using R = std::invoke_result_t<std::decay_t<F>>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(f));
    auto fut = task->get_future();
    spawn([task] { (*task)(); });
    return fut;
  }

  std::size_t thread_count() const;
  const std::string& name() const { return name_; }

 private:
  void worker_loop();

  const std::string name_;
  const std::size_t max_threads_;
  const std::chrono::milliseconds idle_timeout_;
  mutable std::mutex mutex_;
  std::condition_variable work_cv_;
  std::condition_variable done_cv_;
  std::deque<std::function<void()>> queue_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

// Task commands: grows whenever every thread is busy, so a task blocked on a lock or the network never holds
// up another.
std::unique_ptr<WorkerPool> make_task_pool();
// File-heavy steps: a fixed number of threads.
std::unique_ptr<WorkerPool> make_blocking_pool(std::size_t threads = 8);

}  // namespace ov::runtime
