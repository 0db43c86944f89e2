// A FaceRuntime for tests: loads nothing and counts the calls to unload.
#pragma once

#include <atomic>

#include "faces/face_runtime.h"

namespace lumetra::test {

class FakeFaceRuntime : public faces::FaceRuntime {
 public:
  void unload() override { unloads_.fetch_add(1); }

  int unloads() const { return unloads_.load(); }

 private:
  std::atomic<int> unloads_{0};
};

}  // namespace lumetra::test
