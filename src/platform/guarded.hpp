// A value reachable only under its mutex.
#pragma once

#include <mutex>
#include <utility>

namespace ov {

template <class T>
class Guarded {
 public:
  class Ref {
   public:
    T& operator*() { return *value_; }
    T* operator->() { return value_; }

   private:
    friend class Guarded;
    Ref(std::mutex& m, T& v) : lock_(m), value_(&v) {}
    std::unique_lock<std::mutex> lock_;
    T* value_;
  };

  Guarded() = default;
  explicit Guarded(T initial) : value_(std::move(initial)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  Ref lock() { return Ref(mutex_, value_); }

 private:
  std::mutex mutex_;
  T value_{};
};

}  // namespace ov
