// A bounded multi-producer channel: a sender waits for room, the receiver sees the end once every sender is gone.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace ov::runtime {

// Declared early because each class befriends make_channel, whose return type names both.
template <class T>
class Sender;
template <class T>
class Receiver;

namespace detail {
// Shared by both ends; the mutex guards everything but the constant capacity. A capacity of 0
// becomes 1, as send() would otherwise never find room. `senders` starts at 1 for the Sender that
// make_channel builds without add_ref().
template <class T>
struct ChannelState {
  explicit ChannelState(std::size_t cap) : capacity(cap == 0 ? 1 : cap) {}
  std::mutex mutex;
  std::condition_variable not_full;
  std::condition_variable not_empty;
  std::deque<T> items;
  const std::size_t capacity;
  std::size_t senders = 1;
  bool receiver_alive = true;
};
}  // namespace detail

enum class RecvStatus { Item, Timeout, Closed };

// Every Sender with a state counts once in `senders`. One that is default-constructed or moved
// from has no state: its sends fail and is_closed() is true.
template <class T>
class Sender {
 public:
  Sender() = default;
  Sender(const Sender& o) : state_(o.state_) { add_ref(); }
  // The count moves along with the pointer, so it stays unchanged.
  Sender(Sender&& o) noexcept = default;
  Sender& operator=(const Sender& o) {
    if (this != &o) {
      // Dropping first is fine even when both belong to the same channel: `o` still counts, so the
      // number cannot reach 0 in between.
      drop();
      state_ = o.state_;
      add_ref();
    }
    return *this;
  }
  Sender& operator=(Sender&& o) noexcept {
    if (this != &o) {
      drop();
      state_ = std::move(o.state_);
    }
    return *this;
  }
  ~Sender() { drop(); }

  // Waits for room; false when the receiver is gone (the value is dropped).
  bool send(T value) const {
    if (!state_) return false;
    std::unique_lock lock(state_->mutex);
    state_->not_full.wait(lock, [&] { return !state_->receiver_alive || state_->items.size() < state_->capacity; });
    if (!state_->receiver_alive) return false;
    state_->items.push_back(std::move(value));
    state_->not_empty.notify_one();
    return true;
  }

  // False means full or closed; is_closed() tells the two apart.
  bool try_send(T value) const {
    if (!state_) return false;
    std::lock_guard lock(state_->mutex);
    if (!state_->receiver_alive || state_->items.size() >= state_->capacity) return false;
    state_->items.push_back(std::move(value));
    state_->not_empty.notify_one();
    return true;
  }

  bool is_closed() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return !state_->receiver_alive;
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel(std::size_t);
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) {}
  void add_ref() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  void drop() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      // The last sender wakes a receiver waiting on an empty queue, which would otherwise sleep
      // forever.
      if (--state_->senders == 0) state_->not_empty.notify_all();
    }
    // Reset only after the lock is released, since this may destroy the state together with its
    // mutex.
    state_.reset();
  }
  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& o) noexcept {
    if (this != &o) {
      close();
      state_ = std::move(o.state_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { close(); }

  // Nothing once every sender is gone and the queue is drained.
  std::optional<T> recv() {
    if (!state_) return std::nullopt;
    std::unique_lock lock(state_->mutex);
    // Items still queued when the last sender goes are delivered first; only then does recv()
    // return nothing.
    state_->not_empty.wait(lock, [&] { return !state_->items.empty() || state_->senders == 0; });
    return pop_locked();
  }

  // `out` is emptied first, so it holds a value only with Item. Closed means that the queue is
  // empty and every sender is gone, or that this receiver has no state.
  RecvStatus recv_for(std::chrono::nanoseconds timeout, std::optional<T>& out) {
    out.reset();
    if (!state_) return RecvStatus::Closed;
    std::unique_lock lock(state_->mutex);
    if (!state_->not_empty.wait_for(lock, timeout,
                                    [&] { return !state_->items.empty() || state_->senders == 0; })) {
      return RecvStatus::Timeout;
    }
    out = pop_locked();
    return out ? RecvStatus::Item : RecvStatus::Closed;
  }

  // Nothing can mean empty for now or closed; recv_for() makes the difference visible.
  std::optional<T> try_recv() {
    if (!state_) return std::nullopt;
    std::lock_guard lock(state_->mutex);
    return pop_locked();
  }

  // Senders fail from now on; queued items are dropped.
  void close() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      state_->items.clear();
      // All waiting senders are woken, since each of them has to return false.
      state_->not_full.notify_all();
    }
    state_.reset();
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel(std::size_t);
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) {}
  // The caller holds the mutex and has checked state_. Each removed item frees one place, so
  // waking one sender is enough.
  std::optional<T> pop_locked() {
    if (state_->items.empty()) return std::nullopt;
    T value = std::move(state_->items.front());
    state_->items.pop_front();
    state_->not_full.notify_one();
    return value;
  }
  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity) {
  auto state = std::make_shared<detail::ChannelState<T>>(capacity);
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace ov::runtime
