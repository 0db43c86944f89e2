// One object for the whole test program: made before the first test and destroyed after the
// last, for what may only be set up once per process (GIO reads the environment once, say).
#pragma once

#include <gtest/gtest.h>

namespace lumetra::test {

template <typename T>
class ProgramFixture : public ::testing::Environment {
 public:
  // The object, while the tests run.
  static T& get() { return *instance_; }

  // Registers the fixture with gtest; call once, from a namespace-scope initialiser.
  static ::testing::Environment* install() {
    return ::testing::AddGlobalTestEnvironment(new ProgramFixture<T>);
  }

  void SetUp() override { instance_ = new T(); }
  void TearDown() override {
    delete instance_;
    instance_ = nullptr;
  }

 private:
  static inline T* instance_ = nullptr;
};

}  // namespace lumetra::test
