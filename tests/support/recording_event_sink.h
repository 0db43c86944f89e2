// An EventSink for tests: keeps every event it is given, in order, and can be told to fail.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/events.h"

namespace lumetra::test {

class RecordingEventSink : public EventSink {
 public:
  struct Event {
    std::string name;
    std::string payload;
  };

  Result<void> emit(std::string_view name, std::string payload_json) override {
    std::lock_guard lock(mutex_);
    if (failing_) return fail(AppError::shell("window closed"));
    events_.push_back({std::string(name), std::move(payload_json)});
    return {};
  }

  // From now on every emit fails (and records nothing).
  void fail_from_now_on() {
    std::lock_guard lock(mutex_);
    failing_ = true;
  }

  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  mutable std::mutex mutex_;
  bool failing_ = false;
  std::vector<Event> events_;
};

}  // namespace lumetra::test
