// A counting semaphore that serves waiters in arrival order, so a large request is not starved by small ones.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

namespace ov::runtime {

class FifoSemaphore {
 public:
  class Permit {
   public:
    Permit() = default;
    Permit(Permit&& o) noexcept : sem_(o.sem_), count_(o.count_) { o.sem_ = nullptr; }
    Permit& operator=(Permit&& o) noexcept {
      if (this != &o) {
        release();
        sem_ = o.sem_;
        count_ = o.count_;
        o.sem_ = nullptr;
      }
      return *this;
    }
    ~Permit() { release(); }
    void release() {
      if (sem_) sem_->give_back(count_);
      sem_ = nullptr;
    }

   private:
    friend class FifoSemaphore;
    Permit(FifoSemaphore* sem, std::size_t count) : sem_(sem), count_(count) {}
    FifoSemaphore* sem_ = nullptr;
    std::size_t count_ = 0;
  };

  explicit FifoSemaphore(std::size_t permits) : available_(permits) {}
  FifoSemaphore(const FifoSemaphore&) = delete;
  FifoSemaphore& operator=(const FifoSemaphore&) = delete;

  // Nothing once the semaphore is closed.
  std::optional<Permit> acquire(std::size_t count = 1) {
    std::unique_lock lock(mutex_);
    if (closed_) return std::nullopt;
    if (waiters_.empty() && available_ >= count) {
      available_ -= count;
      return Permit(this, count);
    }
    // Each waiter sleeps on its own condition and is woken only once its permits are handed to it, so a
    // release wakes one thread, not every waiter.
    Waiter self{count};
    waiters_.push_back(&self);
    self.cv.wait(lock, [&] { return self.granted || closed_; });
    if (closed_) {
      if (self.granted) available_ += count;
      std::erase(waiters_, &self);
      return std::nullopt;
    }
    return Permit(this, count);
  }

  std::optional<Permit> try_acquire(std::size_t count = 1) {
    std::lock_guard lock(mutex_);
    if (closed_ || !waiters_.empty() || available_ < count) return std::nullopt;
    available_ -= count;
    return Permit(this, count);
  }

  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    for (Waiter* w : waiters_) w->cv.notify_one();
  }

  std::size_t waiters() const {
    std::lock_guard lock(mutex_);
    return waiters_.size();
  }

  std::size_t available() const {
    std::lock_guard lock(mutex_);
    return available_;
  }

 private:
  struct Waiter {
    std::size_t count;
    bool granted = false;
    std::condition_variable cv;
  };

  void give_back(std::size_t count) {
    std::lock_guard lock(mutex_);
    available_ += count;
    if (closed_) return;
    // In arrival order, as many waiters as what is free covers.
    while (!waiters_.empty() && available_ >= waiters_.front()->count) {
      Waiter* next = waiters_.front();
      waiters_.pop_front();
      available_ -= next->count;
      next->granted = true;
      next->cv.notify_one();
    }
  }

  mutable std::mutex mutex_;
  std::deque<Waiter*> waiters_;  // not yet granted, in arrival order
  std::size_t available_;
  bool closed_ = false;
};

}  // namespace ov::runtime
