// A value reachable only under its mutex.
#pragma once

#include <mutex>
#include <optional>
#include <utility>

namespace ov {

// Keeps a value beside its mutex and gives access through a Ref, which holds the lock until it is
// destroyed. lock waits for the mutex, while try_lock returns at once. The Guarded must outlive
// its Refs, since they point into it.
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
    // Takes over a lock already held, so try_lock does not lock twice.
    Ref(std::unique_lock<std::mutex> held, T& v) : lock_(std::move(held)), value_(&v) {}
    std::unique_lock<std::mutex> lock_;
    T* value_;
  };

  Guarded() = default;
  explicit Guarded(T initial) : value_(std::move(initial)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  Ref lock() { return Ref(mutex_, value_); }
  // Nothing when another holder has it now.
  std::optional<Ref> try_lock() {
    std::unique_lock<std::mutex> held(mutex_, std::try_to_lock);
    if (!held.owns_lock()) return std::nullopt;
    return Ref(std::move(held), value_);
  }

 private:
  std::mutex mutex_;
  T value_{};
};

}  // namespace ov
