// A HOME of the test program's own, for tests that move files to GIO's real freedesktop Trash.
// HOME and XDG_DATA_HOME point into a temporary folder before any test runs, since GLib reads
// them once; files made under home() lie on its volume, so the Trash they go to is trash().
// Including this header registers the environment for the whole test program.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "tests/support/temp_dir.h"

namespace lumetra::test {

class TemporaryHome : public ::testing::Environment {
 public:
  static std::filesystem::path home() { return instance->dir_.path(); }
  static std::filesystem::path trash() { return home() / "share" / "Trash"; }

  void SetUp() override {
    instance = this;
    ::setenv("HOME", home().c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home() / "share").c_str(), 1);
  }

 private:
  static inline TemporaryHome* instance = nullptr;
  TempDir dir_;  // gtest deletes the environment, and with it the folder, at exit
};

[[maybe_unused]] inline ::testing::Environment* const kTemporaryHome =
    ::testing::AddGlobalTestEnvironment(new TemporaryHome);

}  // namespace lumetra::test
