// A minisign key pair made for the test by the minisign tool, and signatures made with it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/run_tool.h"
#include "tests/support/temp_dir.h"

namespace lumetra::update::test {

inline std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void spit(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string base64_of(const std::string& bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
  }
  if (i + 1 == bytes.size()) {
    uint32_t v = uint8_t(bytes[i]) << 16;
    out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8);
    out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], '='};
  }
  return out;
}

// One key pair in a folder of its own; `sign` signs a file in the hashed ("ED") or the legacy
// plain ("Ed") form and answers the signature file's text.
class SigningKey {
 public:
  SigningKey() {
    pub_ = dir_.path() / "key.pub";
    sec_ = dir_.path() / "key.sec";
    EXPECT_EQ(
        lumetra::test::run_tool({"minisign", "-G", "-W", "-p", pub_.string(), "-s", sec_.string()}),
        0);
  }
  // The configured form of the public key: the base64 of its key file.
  std::string public_key() const { return base64_of(slurp(pub_)); }

  std::string sign(const std::filesystem::path& file, bool plain = false,
                   const std::string& trusted = "timestamp:1 file:package.zip") const {
    auto sig = dir_.path() / "out.minisig";
    std::vector<std::string> args = {"minisign",    "-S", "-s",         sec_.string(), "-m",
                                     file.string(), "-x", sig.string(), "-t",          trusted};
    if (plain) args.push_back("-l");
    EXPECT_EQ(lumetra::test::run_tool(args), 0);
    return slurp(sig);
  }

 private:
  lumetra::test::TempDir dir_;
  std::filesystem::path pub_, sec_;
};

}  // namespace lumetra::update::test
