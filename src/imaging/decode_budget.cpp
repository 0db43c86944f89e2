/*
 * Counts the bytes held by decodes against a fixed total and makes a take wait until its bytes
 * fit. A take adds to in_use_ and hands out a Share; destroying or overwriting that Share
 * subtracts its bytes and wakes the waiters. Splitting or moving a Share leaves in_use_ alone, so
 * the bytes are given back once. Shares point at their budget, which must outlive them.
 */
#include "imaging/decode_budget.h"

#include <algorithm>
#include <utility>

#include "imaging/decode.h"

namespace lumetra::imaging {

// The source is left without a budget, so its destructor gives nothing back.
DecodeBudget::Share::Share(Share&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}

DecodeBudget::Share& DecodeBudget::Share::operator=(Share&& other) noexcept {
  if (this != &other) {
    if (budget_ != nullptr) budget_->give_back(bytes_);
    budget_ = std::exchange(other.budget_, nullptr);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

DecodeBudget::Share::~Share() {
  if (budget_ != nullptr) budget_->give_back(bytes_);
}

DecodeBudget::Share DecodeBudget::Share::split(uint64_t bytes) {
  bytes = std::min(bytes, bytes_);
  bytes_ -= bytes;
  return Share(budget_, bytes);
}

DecodeBudget& DecodeBudget::process() {
  static DecodeBudget budget(kDecodeMemoryLimit);
  return budget;
}

std::optional<DecodeBudget::Share> DecodeBudget::take(uint64_t bytes) {
  if (bytes > total_) return std::nullopt;
  NamedMutex::Guard guard(mutex_);
  ++waiting_;
  // in_use_ never exceeds total_, so the subtraction cannot wrap, as adding `bytes` to in_use_
  // could.
  freed_.wait(guard, [&]() LM_REQUIRES(mutex_) { return bytes <= total_ - in_use_; });
  --waiting_;
  in_use_ += bytes;
  high_water_ = std::max(high_water_, in_use_);
  return Share(this, bytes);
}

uint64_t DecodeBudget::in_use() const {
  NamedMutex::Guard guard(mutex_);
  return in_use_;
}

size_t DecodeBudget::waiting() const {
  NamedMutex::Guard guard(mutex_);
  return waiting_;
}

uint64_t DecodeBudget::high_water() const {
  NamedMutex::Guard guard(mutex_);
  return high_water_;
}

void DecodeBudget::reset_high_water() {
  NamedMutex::Guard guard(mutex_);
  high_water_ = in_use_;
}

void DecodeBudget::give_back(uint64_t bytes) {
  {
    NamedMutex::Guard guard(mutex_);
    in_use_ -= bytes;
  }
  // Waiters want different amounts, so all wake and test again; a single one woken might still not
  // fit.
  freed_.notify_all();
}

}  // namespace lumetra::imaging
