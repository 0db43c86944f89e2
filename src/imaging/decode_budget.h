// The memory that all picture decodes of the process may hold at the same time. Each decode takes
// its share before it allocates and gives it back when it returns; a decode whose share is not
// free waits until enough is, so memory stays bounded however many threads decode at once.
// Thread contract: every member is safe to call from any thread.
#pragma once

#include <cstdint>
#include <optional>

#include "base/named_mutex.h"

namespace lumetra::imaging {

class DecodeBudget {
 public:
  // A share of the budget, given back when destroyed.
  class Share {
   public:
    Share() = default;
    Share(Share&& other) noexcept;
    Share& operator=(Share&& other) noexcept;
    Share(const Share&) = delete;
    Share& operator=(const Share&) = delete;
    ~Share();

   private:
    friend class DecodeBudget;
    Share(DecodeBudget* budget, uint64_t bytes) : budget_(budget), bytes_(bytes) {}
    DecodeBudget* budget_ = nullptr;
    uint64_t bytes_ = 0;
  };

  explicit DecodeBudget(uint64_t total) : total_(total) {}
  DecodeBudget(const DecodeBudget&) = delete;
  DecodeBudget& operator=(const DecodeBudget&) = delete;

  // The budget every decoder of the process draws from: kDecodeMemoryLimit bytes.
  static DecodeBudget& process();

  // A share of `bytes`, once that much is free (waiting for other decodes to give theirs back).
  // Nothing, at once, when `bytes` exceeds the whole budget.
  std::optional<Share> take(uint64_t bytes);

  uint64_t total() const { return total_; }
  // The most ever held at once since the last reset_high_water (a test hook).
  uint64_t high_water() const;
  void reset_high_water();

 private:
  void give_back(uint64_t bytes);

  const uint64_t total_;
  mutable NamedMutex mutex_{"decode budget lock"};
  NamedCondVar freed_;
  uint64_t in_use_ LM_GUARDED_BY(mutex_) = 0;
  uint64_t high_water_ LM_GUARDED_BY(mutex_) = 0;
};

}  // namespace lumetra::imaging
