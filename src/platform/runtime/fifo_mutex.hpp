// A mutex that hands itself to waiters in arrival order; waiting blocks the calling thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>

namespace ov::runtime {

// Works by tickets: each locker takes next_ticket_ and owns the lock while serving_ equals its
// number. Equal counters therefore mean the lock is free.
class FifoMutex {
 public:
  class Guard {
   public:
    Guard() = default;
    Guard(Guard&& other) noexcept : owner_(other.owner_) { other.owner_ = nullptr; }
    Guard& operator=(Guard&& other) noexcept {
      if (this != &other) {
        // Gives up its own lock before taking over the other's, so a guard never owes two unlocks.
        release();
        owner_ = other.owner_;
        other.owner_ = nullptr;
      }
      return *this;
    }
    ~Guard() { release(); }
    bool owns() const { return owner_ != nullptr; }
    void release() {
      if (owner_) owner_->unlock();
      // Makes a second release, or the destructor after an early one, do nothing; serving_ must
      // advance once per ticket.
      owner_ = nullptr;
    }

   private:
    friend class FifoMutex;
    explicit Guard(FifoMutex* owner) : owner_(owner) {}
    FifoMutex* owner_ = nullptr;
  };

  FifoMutex() = default;
  FifoMutex(const FifoMutex&) = delete;
  FifoMutex& operator=(const FifoMutex&) = delete;

  Guard lock() {
    std::unique_lock lock(mutex_);
    const std::uint64_t ticket = next_ticket_++;
    cv_.wait(lock, [&] { return serving_ == ticket; });
    return Guard(this);
  }

  std::optional<Guard> try_lock() {
    std::lock_guard lock(mutex_);
    if (serving_ != next_ticket_) return std::nullopt;  // held or awaited
    ++next_ticket_;
    return Guard(this);
  }

  // Threads waiting for the lock, not counting the holder.
  std::size_t waiters() const {
    std::lock_guard lock(mutex_);
    // With next_ticket_ 5 and serving_ 2, ticket 2 holds the lock while 3 and 4 wait: 3 - 1 = 2.
    const auto queued = next_ticket_ - serving_;
    return queued == 0 ? 0 : static_cast<std::size_t>(queued - 1);
  }

  bool is_locked() const {
    std::lock_guard lock(mutex_);
    return serving_ != next_ticket_;
  }

 private:
  void unlock() {
    std::lock_guard lock(mutex_);
    ++serving_;
    // All waiters share cv_, so waking just one could pick a thread whose turn has not come and
    // leave the right one asleep.
    cv_.notify_all();
  }

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::uint64_t next_ticket_ = 0;
  std::uint64_t serving_ = 0;
};

}  // namespace ov::runtime
