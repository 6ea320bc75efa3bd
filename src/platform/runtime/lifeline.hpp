// A lifeline between an object and detached threads that outlive it: a thread holds the object only while it
// uses it, and the object's end waits for those holds and refuses new ones.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace ov::runtime {

class Lifeline {
 public:
  class Hold {
   public:
    Hold(Hold&& other) noexcept : line_(std::exchange(other.line_, nullptr)) {}
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    Hold& operator=(Hold&&) = delete;
    ~Hold() {
      if (line_ == nullptr) return;
      std::lock_guard lock(line_->mutex_);
      if (--line_->holds_ == 0) line_->released_.notify_all();
    }

   private:
    friend class Lifeline;
    explicit Hold(Lifeline* line) : line_(line) {}
    Lifeline* line_;
  };

  // Nothing once the line is cut.
  std::optional<Hold> try_hold() {
    std::lock_guard lock(mutex_);
    if (cut_) return std::nullopt;
    ++holds_;
    return Hold(this);
  }

  // Waits until no hold remains; every later try_hold fails.
  void cut() {
    std::unique_lock lock(mutex_);
    cut_ = true;
    released_.wait(lock, [this] { return holds_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  std::size_t holds_ = 0;
  bool cut_ = false;
};

}  // namespace ov::runtime
