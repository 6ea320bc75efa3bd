/*
 * Runs queued jobs on detached threads that share one queue and its counters under mutex_. spawn
 * queues a job, then wakes an idle thread, starts a new one or leaves the job to a busy one. Since
 * the threads are detached, the destructor waits for threads_ to reach zero instead of joining.
 */
#include "platform/runtime/worker_pool.hpp"

#include <pthread.h>

#include <thread>

namespace ov::runtime {

WorkerPool::WorkerPool(std::string name, std::size_t max_threads, std::chrono::milliseconds idle_timeout)
    : name_(std::move(name)), max_threads_(max_threads), idle_timeout_(idle_timeout) {}

WorkerPool::~WorkerPool() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  work_cv_.notify_all();
  done_cv_.wait(lock, [this] { return threads_ == 0; });
}

void WorkerPool::spawn(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(job));
  // The queue already includes this job, and a woken thread counts as idle until it runs again.
  // With one idle thread and two queued jobs, another thread is needed.
  if (idle_ >= queue_.size()) {
    work_cv_.notify_one();
    return;
  }
  if (max_threads_ != kUnbounded && threads_ >= max_threads_) return;  // queued for the next free thread
  // Counted before the thread exists, because the new thread lowers the count itself when it ends.
  ++threads_;
  try {
    std::thread(&WorkerPool::worker_loop, this).detach();
  } catch (...) {
    --threads_;
    if (threads_ > 0) return;  // a running thread takes the job later
    queue_.pop_back();
    throw;
  }
}

std::size_t WorkerPool::thread_count() const {
  std::lock_guard lock(mutex_);
  return threads_;
}

void WorkerPool::worker_loop() {
  {
    std::string short_name = name_.substr(0, 15);  // the kernel keeps 15 characters
    pthread_setname_np(pthread_self(), short_name.c_str());
  }
  std::unique_lock lock(mutex_);
  for (;;) {
    if (queue_.empty()) {
      // Checked only on an empty queue, so jobs already queued still run during shutdown.
      if (stopping_) break;
      ++idle_;
      bool woke = work_cv_.wait_for(lock, idle_timeout_, [this] { return !queue_.empty() || stopping_; });
      --idle_;
      if (!woke) break;  // idle for too long
      continue;
    }
    auto job = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    try {
      job();
    } catch (...) {
      // A task reports its own failure; nothing may escape the worker.
    }
    job = nullptr;  // drop captures outside the lock
    lock.lock();
  }
  --threads_;
  if (threads_ == 0) done_cv_.notify_all();
}

std::unique_ptr<WorkerPool> make_task_pool() {
  return std::make_unique<WorkerPool>("ov-task", WorkerPool::kUnbounded, std::chrono::seconds(30));
}

std::unique_ptr<WorkerPool> make_blocking_pool(std::size_t threads) {
  return std::make_unique<WorkerPool>("ov-blocking", threads, std::chrono::seconds(30));
}

}  // namespace ov::runtime
