// Locks that carry their name and can be poisoned.
//
// A guard released while an exception unwinds marks its lock poisoned: the data it guarded may be
// half changed. Every later attempt to take the lock throws LockPoisoned with the text
// "<name> poisoned" (for example "index lock poisoned"), which abandons the operation that meets
// it; such failures are not AppErrors. Shared (read) guards never poison, as readers change
// nothing. All types here are safe to use from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/thread_annotations.h"

namespace lumetra {

class LockPoisoned : public std::runtime_error {
 public:
  explicit LockPoisoned(std::string_view lock_name)
      : std::runtime_error(std::string(lock_name) + " poisoned") {}
};

class NamedCondVar;

class LM_CAPABILITY("mutex") NamedMutex {
 public:
  // `name` must outlive the mutex (a string literal).
  explicit constexpr NamedMutex(std::string_view name) : name_(name) {}
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  std::string_view name() const { return name_; }
  bool poisoned() const { return poisoned_.load(std::memory_order_acquire); }

  // Holds the lock for its lifetime. Throws LockPoisoned when the lock is poisoned.
  class LM_SCOPED_CAPABILITY Guard {
   public:
    explicit Guard(NamedMutex& mu) LM_ACQUIRE(mu) : mu_(mu), lock_(mu.mu_) { throw_if_poisoned(); }
    ~Guard() LM_RELEASE() {
      if (std::uncaught_exceptions() > exceptions_at_start_) {
        mu_.poisoned_.store(true, std::memory_order_release);
      }
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

   private:
    friend class NamedCondVar;
    void throw_if_poisoned() const {
      if (mu_.poisoned()) throw LockPoisoned(mu_.name_);
    }

    NamedMutex& mu_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_at_start_ = std::uncaught_exceptions();
  };

 private:
  std::string_view name_;
  std::mutex mu_;
  std::atomic<bool> poisoned_{false};
};

// A condition variable for a NamedMutex. Waiting rechecks poisoning when it wakes.
class NamedCondVar {
 public:
  void notify_one() { cv_.notify_one(); }
  void notify_all() { cv_.notify_all(); }

  template <typename Pred>
  void wait(NamedMutex::Guard& guard, Pred pred) {
    cv_.wait(guard.lock_, pred);
    guard.throw_if_poisoned();
  }

  // Returns pred() at the end of the wait (false on timeout).
  template <typename Rep, typename Period, typename Pred>
  bool wait_for(NamedMutex::Guard& guard, std::chrono::duration<Rep, Period> timeout, Pred pred) {
    bool ok = cv_.wait_for(guard.lock_, timeout, pred);
    guard.throw_if_poisoned();
    return ok;
  }

 private:
  std::condition_variable cv_;
};

class LM_CAPABILITY("mutex") NamedSharedMutex {
 public:
  explicit constexpr NamedSharedMutex(std::string_view name) : name_(name) {}
  NamedSharedMutex(const NamedSharedMutex&) = delete;
  NamedSharedMutex& operator=(const NamedSharedMutex&) = delete;

  std::string_view name() const { return name_; }
  bool poisoned() const { return poisoned_.load(std::memory_order_acquire); }

  // The write side. Throws LockPoisoned when the lock is poisoned.
  class LM_SCOPED_CAPABILITY WriteGuard {
   public:
    explicit WriteGuard(NamedSharedMutex& mu) LM_ACQUIRE(mu) : mu_(mu), lock_(mu.mu_) {
      if (mu_.poisoned()) throw LockPoisoned(mu_.name_);
    }
    ~WriteGuard() LM_RELEASE() {
      if (std::uncaught_exceptions() > exceptions_at_start_) {
        mu_.poisoned_.store(true, std::memory_order_release);
      }
    }
    WriteGuard(const WriteGuard&) = delete;
    WriteGuard& operator=(const WriteGuard&) = delete;

   private:
    NamedSharedMutex& mu_;
    std::unique_lock<std::shared_mutex> lock_;
    int exceptions_at_start_ = std::uncaught_exceptions();
  };

  // The read side. Throws LockPoisoned when the lock is poisoned.
  class LM_SCOPED_CAPABILITY ReadGuard {
   public:
    explicit ReadGuard(NamedSharedMutex& mu) LM_ACQUIRE_SHARED(mu) : lock_(mu.mu_) {
      if (mu.poisoned()) throw LockPoisoned(mu.name_);
    }
    ~ReadGuard() LM_RELEASE() {}
    ReadGuard(const ReadGuard&) = delete;
    ReadGuard& operator=(const ReadGuard&) = delete;

   private:
    std::shared_lock<std::shared_mutex> lock_;
  };

 private:
  std::string_view name_;
  std::shared_mutex mu_;
  std::atomic<bool> poisoned_{false};
};

}  // namespace lumetra
