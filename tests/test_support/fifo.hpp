// A FIFO for tests of code that must never wait on one, with a watchdog so that a wait fails instead of hanging.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

namespace ov::test {

// Makes a FIFO at the path. Once `grace` has passed, the watchdog opens both ends without blocking and closes
// them, again and again until the FIFO goes: a reader or writer stuck in its open then gets through (a
// reader then sees end of file), so code that waited shows up as a failed expectation, not a hung test.
class Fifo {
 public:
  explicit Fifo(std::filesystem::path path, std::chrono::milliseconds grace = std::chrono::seconds(20))
      : path_(std::move(path)) {
    std::filesystem::create_directories(path_.parent_path());
    EXPECT_EQ(::mkfifo(path_.c_str(), 0600), 0) << "mkfifo " << path_;
    watchdog_ = std::thread([this, grace] {
      std::unique_lock lock(mutex_);
      if (stop_cv_.wait_for(lock, grace, [this] { return stopping_; })) return;
      rescued_ = true;
      while (!stop_cv_.wait_for(lock, std::chrono::milliseconds(100), [this] { return stopping_; })) {
        const int reader = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        const int writer = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0) ::close(writer);
        if (reader >= 0) ::close(reader);
      }
    });
  }
  ~Fifo() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    stop_cv_.notify_all();
    watchdog_.join();
  }
  Fifo(const Fifo&) = delete;
  Fifo& operator=(const Fifo&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // True once the grace has passed with the FIFO still there: something may have waited on it.
  bool rescued() const { return rescued_; }

 private:
  std::filesystem::path path_;
  std::mutex mutex_;
  std::condition_variable stop_cv_;
  bool stopping_ = false;
  std::atomic<bool> rescued_{false};
  std::thread watchdog_;
};

}  // namespace ov::test
