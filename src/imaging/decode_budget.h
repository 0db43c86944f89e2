// The memory that all decoded pictures of the process may hold at the same time. Each decode takes
// its share before it allocates; the decoder's working memory goes back when the decode returns,
// the picture's part when the picture is destroyed (image.h). A decode whose share is not free
// waits until enough is, so memory stays bounded however many threads decode at once.
// A thread that keeps a picture while it decodes another may wait for memory it holds itself: code
// that keeps many pictures at once gives their shares back (Image::share) and bounds them itself.
// Thread contract: every member is safe to call from any thread.
#pragma once

#include <cstddef>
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

    uint64_t bytes() const { return bytes_; }
    // Moves `bytes` of this share (all of it when it holds less) into a share of their own, so
    // the two parts can be given back at different times.
    Share split(uint64_t bytes);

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
  // What is held now, the takes waiting for their share, and the most ever held at once since
  // the last reset_high_water (test hooks).
  uint64_t in_use() const;
  size_t waiting() const;
  uint64_t high_water() const;
  void reset_high_water();

 private:
  void give_back(uint64_t bytes);

  const uint64_t total_;
  mutable NamedMutex mutex_{"decode budget lock"};
  NamedCondVar freed_;
  uint64_t in_use_ LM_GUARDED_BY(mutex_) = 0;
  size_t waiting_ LM_GUARDED_BY(mutex_) = 0;
  uint64_t high_water_ LM_GUARDED_BY(mutex_) = 0;
};

}  // namespace lumetra::imaging
