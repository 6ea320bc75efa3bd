// The monotonic clock that waits and time-outs go through, so tests can replace it.
#pragma once

#include <chrono>
#include <mutex>
#include <vector>

namespace ov::runtime {

class Clock {
 public:
  using duration = std::chrono::steady_clock::duration;
  using time_point = std::chrono::steady_clock::time_point;
  virtual ~Clock() = default;
  virtual time_point now() const = 0;
  virtual void sleep_for(duration d) = 0;
};

// The real monotonic clock.
Clock& steady_clock();

// A clock whose time only moves when told; sleeping advances it at once and is recorded.
class ManualClock final : public Clock {
 public:
  time_point now() const override;
  void sleep_for(duration d) override;
  void advance(duration d);
  std::vector<duration> sleeps() const;

 private:
  mutable std::mutex mutex_;
  time_point now_{};
  std::vector<duration> sleeps_;
};

}  // namespace ov::runtime
