// An unbounded channel from any number of senders to one receiver. Sending never blocks; a send
// after the receiver is gone is refused. The channel closes for the receiver when the last
// sender is gone and every queued item has been taken. Senders may be copied and used from any
// thread; the receiver belongs to one thread at a time.
#pragma once

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <utility>

#include "base/named_mutex.h"

namespace lumetra {

namespace detail {

template <typename T>
struct ChannelState {
  NamedMutex mu{"channel lock"};
  NamedCondVar ready;
  std::deque<T> items LM_GUARDED_BY(mu);
  size_t senders LM_GUARDED_BY(mu) = 1;
  bool receiver_alive LM_GUARDED_BY(mu) = true;
};

}  // namespace detail

template <typename T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  Sender(const Sender& other) : state_(other.state_) {
    NamedMutex::Guard guard(state_->mu);
    ++state_->senders;
  }
  Sender& operator=(const Sender& other) {
    if (this != &other) {
      Sender copy(other);
      std::swap(state_, copy.state_);
    }
    return *this;
  }
  Sender(Sender&&) noexcept = default;
  Sender& operator=(Sender&& other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() {
    if (!state_) return;
    NamedMutex::Guard guard(state_->mu);
    if (--state_->senders == 0) state_->ready.notify_all();
  }

  // Queues `item`. Returns false, dropping it, when the receiver is gone.
  bool send(T item) const {
    NamedMutex::Guard guard(state_->mu);
    if (!state_->receiver_alive) return false;
    state_->items.push_back(std::move(item));
    state_->ready.notify_one();
    return true;
  }

 private:
  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <typename T>
class Receiver {
 public:
  enum class Status { kItem, kTimeout, kClosed };
  struct Received {
    Status status;
    std::optional<T> item;  // set for kItem
  };

  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&&) noexcept = default;
  ~Receiver() {
    if (!state_) return;
    NamedMutex::Guard guard(state_->mu);
    state_->receiver_alive = false;
    state_->items.clear();
  }

  // Waits until an item is queued (kItem, the oldest), `deadline` passes (kTimeout) or every
  // sender is gone with nothing left to take (kClosed).
  Received receive_until(std::chrono::steady_clock::time_point deadline) {
    NamedMutex::Guard guard(state_->mu);
    auto has_news = [&]() LM_REQUIRES(state_->mu) {
      return !state_->items.empty() || state_->senders == 0;
    };
    auto timeout = deadline - std::chrono::steady_clock::now();
    if (!state_->ready.wait_for(guard, timeout, has_news)) return {Status::kTimeout, std::nullopt};
    if (state_->items.empty()) return {Status::kClosed, std::nullopt};
    T item = std::move(state_->items.front());
    state_->items.pop_front();
    return {Status::kItem, std::move(item)};
  }

 private:
  std::shared_ptr<detail::ChannelState<T>> state_;
};

// A new channel with one sender; copy the sender for more.
template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto state = std::make_shared<detail::ChannelState<T>>();
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace lumetra
