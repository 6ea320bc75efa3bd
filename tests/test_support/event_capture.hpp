// An event sink that records every emission in order and fails the k-th one (or each one of a name) on demand.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/context.hpp"

namespace ov::test {

struct CapturedEvent {
  std::string name;
  nlohmann::ordered_json payload;
  bool failed = false;
};

class EventCapture final : public EventSink {
 public:
  Status emit(std::string_view event, const nlohmann::ordered_json& payload) override {
    std::function<void(const CapturedEvent&)> hook;
    CapturedEvent captured{std::string(event), payload, false};
    {
      std::lock_guard lock(mutex_);
      const std::size_t index = events_.size();
      captured.failed = (fail_at && *fail_at == index) ||
                        (fail_first_of && event == fail_first_of->first &&
                         !first_failed_ && matches(payload, fail_first_of->second));
      if (captured.failed && fail_first_of && event == fail_first_of->first) first_failed_ = true;
      events_.push_back(captured);
      hook = on_event;
    }
    arrived_.notify_all();
    if (hook) hook(captured);
    if (captured.failed) return fail("événement refusé: " + captured.name);
    return {};
  }
  Status emit_to(std::string_view, std::string_view event, const nlohmann::ordered_json& payload) override {
    return emit(event, payload);
  }

  std::vector<CapturedEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<CapturedEvent> named(std::string_view name) const {
    std::vector<CapturedEvent> out;
    for (auto& e : events())
      if (e.name == name) out.push_back(e);
    return out;
  }
  // The `status` of every "download_progress", in order.
  std::vector<std::string> statuses() const {
    std::vector<std::string> out;
    for (auto& e : named("download_progress")) out.push_back(e.payload["status"]);
    return out;
  }
  bool wait_for(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, timeout, [&] { return events_.size() >= count; });
  }

  // Set before the run: the emission with this index (0 based) fails.
  std::optional<std::size_t> fail_at;
  // Set before the run: the first emission of this name whose payload has this `status` (any when empty) fails.
  std::optional<std::pair<std::string, std::string>> fail_first_of;
  // Called after each emission is recorded, on the emitting thread.
  std::function<void(const CapturedEvent&)> on_event;

 private:
  static bool matches(const nlohmann::ordered_json& payload, const std::string& status) {
    return status.empty() || (payload.is_object() && payload.value("status", "") == status);
  }
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::vector<CapturedEvent> events_;
  bool first_failed_ = false;
};

}  // namespace ov::test
