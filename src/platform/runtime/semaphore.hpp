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
    const std::uint64_t ticket = next_ticket_++;
    waiters_.push_back(ticket);
    cv_.wait(lock, [&] { return closed_ || (waiters_.front() == ticket && available_ >= count); });
    std::erase(waiters_, ticket);
    if (closed_) {
      cv_.notify_all();
      return std::nullopt;
    }
    available_ -= count;
    cv_.notify_all();  // the next waiter may fit in what is left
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
    cv_.notify_all();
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
  void give_back(std::size_t count) {
    std::lock_guard lock(mutex_);
    available_ += count;
    cv_.notify_all();
  }

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::uint64_t> waiters_;
  std::uint64_t next_ticket_ = 0;
  std::size_t available_;
  bool closed_ = false;
};

}  // namespace ov::runtime
