/*
 * Runs the minisign tool on a generated package and holds the parsers and both verifying calls to
 * its output. The first test takes signatures that all parse and expects verification to succeed
 * only for the unchanged package, the right key and an untouched signature. The second feeds the
 * parsers texts that they must refuse before verification comes into play. Both build their
 * variants by decoding one base64 line, changing its bytes and encoding it again, so the damage
 * lies in the decoded fields and not in the base64.
 */
#include "update/minisign.h"

#include <gtest/gtest.h>

#include <functional>

#include "update/update_fixture.h"

namespace lumetra::update {
namespace {

using test::SigningKey;
using test::slurp;
using test::spit;

// Replaces the base64 line `line` (0-based) of a signature file with `edit` applied to its bytes.
std::string edit_line(const std::string& text, size_t line,
                      const std::function<void(std::string&)>& edit) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  auto bytes = *decode_base64(lines.at(line));
  edit(bytes);
  lines[line] = test::base64_of(bytes);
  std::string out;
  // Each line gets a newline back, also a last line that had none.
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// The bytes of the base64 line `line` of a signature file.
std::string line_bytes(const std::string& text, size_t line) {
  std::stringstream in(text);
  std::string l;
  for (size_t i = 0; i <= line; ++i) std::getline(in, l);
  return *decode_base64(l);
}

// GoogleTest builds a new fixture for each test, so each test has its own folder, package and key
// pair.
class MinisignTest : public ::testing::Test {
 protected:
  void SetUp() override {
    package_ = dir_.path() / "package.zip";
    std::string bytes(3 << 20, '\0');
    // The values run 0, 138, 25 and so on, and repeat after 251 bytes. As 251 is odd and prime,
    // neighbouring blocks of a power-of-two size differ, so a reader that mixes up its blocks
    // would not get the same bytes.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7919 % 251);
    spit(package_, bytes);
  }
  lumetra::test::TempDir dir_;
  std::filesystem::path package_;
  SigningKey key_;
};

TEST_F(MinisignTest, SignaturesOfTheToolVerifyAndEveryChangeFails) {
  // Both calls write the same out.minisig in the key's folder. That does no harm because sign
  // returns the text of the file, which is read before the next call.
  const std::string hashed = key_.sign(package_);
  const std::string plain = key_.sign(package_, /*plain=*/true);
  SigningKey other;
  const std::string other_sig = other.sign(package_);

  // `valid` is the answer expected of verify_file and verify alike; `changed_file` picks the copy
  // of the package with one flipped bit.
  struct Case {
    const char* what;
    std::string key;
    std::string signature;
    bool changed_file;
    bool valid;
  };
  std::string comment_changed = hashed;
  // Both texts have 11 characters and the line keeps its label, so the file still parses and the
  // global signature, which covers the trusted comment, has to catch the change.
  comment_changed.replace(comment_changed.find("timestamp:1"), 11, "timestamp:2");
  // In the decoded signature line, bytes 0 and 1 name the algorithm, 2 to 9 hold the key id and
  // the 64 signature bytes follow. So b[5] alters the id, b[40] the signature and b[1] = 'd' the
  // algorithm. Copying this key's id over the other's gets past the id comparison and leaves the
  // refusal to the signature check.
  const Case cases[] = {
      {"hashed", key_.public_key(), hashed, false, true},
      {"plain", key_.public_key(), plain, false, true},
      {"hashed over a changed byte", key_.public_key(), hashed, true, false},
      {"plain over a changed byte", key_.public_key(), plain, true, false},
      {"another key's signature", key_.public_key(), other_sig, false, false},
      {"another key's signature under this key's id", key_.public_key(),
       edit_line(other_sig, 1,
                 [&](std::string& b) { b.replace(2, 8, line_bytes(hashed, 1).substr(2, 8)); }),
       false, false},
      {"another key id", key_.public_key(), edit_line(hashed, 1, [](std::string& b) { b[5] ^= 1; }),
       false, false},
      {"a changed signature byte", key_.public_key(),
       edit_line(hashed, 1, [](std::string& b) { b[40] ^= 1; }), false, false},
      {"hashed relabelled as plain", key_.public_key(),
       edit_line(hashed, 1, [](std::string& b) { b[1] = 'd'; }), false, false},
      {"an altered trusted comment", key_.public_key(), comment_changed, false, false},
      {"a changed global signature", key_.public_key(),
       edit_line(hashed, 3, [](std::string& b) { b[0] ^= 1; }), false, false},
  };
  std::string changed = slurp(package_);
  // One bit flips in the middle and the size stays the same, so neither a size check nor a look at
  // the ends alone would notice.
  changed[changed.size() / 2] ^= 0x40;
  const auto changed_path = dir_.path() / "changed.zip";
  spit(changed_path, changed);
  for (const auto& c : cases) {
    auto key = parse_public_key(c.key);
    // Parsing has to succeed in each case; otherwise a parse error could pass for the refusal that
    // is expected of verification.
    ASSERT_TRUE(key) << c.what;
    auto sig = parse_signature(c.signature);
    ASSERT_TRUE(sig) << c.what;
    const auto& file = c.changed_file ? changed_path : package_;
    EXPECT_EQ(verify_file(*key, *sig, file).has_value(), c.valid) << c.what;
    std::string bytes = slurp(file);
    EXPECT_EQ(verify(*key, *sig, {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()})
                  .has_value(),
              c.valid)
        << c.what << " in memory";
  }
}

TEST_F(MinisignTest, MalformedKeysAndSignaturesAreRefused) {
  const std::string sig = key_.sign(package_);
  const std::string pub = key_.public_key();
  // minisign writes the key id in the comment line without leading zeros, so one key in sixteen
  // gives a shorter file: what matters is that the cut below cuts.
  ASSERT_GT(pub.size(), 100u);
  // The configured key is the base64 of a whole key file, so this decoding gives two text lines, a
  // comment and the key line, which is base64 in its turn.
  const std::string key_file = *decode_base64(pub);
  const std::string key_line = key_file.substr(key_file.find('\n') + 1);

  // 100 is a multiple of four, so the cut text is still good base64, for 75 bytes, and the refusal
  // must come from what it decodes to.
  const std::pair<const char*, std::string> bad_keys[] = {
      {"empty", ""},
      {"not base64", "!!!!"},
      {"cut", pub.substr(0, 100)},
      {"trailing text", pub + "AAAA"},
      {"the key line alone", test::base64_of(key_line)},
      {"no comment", test::base64_of("RWQ\n" + key_line)},
      {"a signature algorithm",
       test::base64_of(edit_line(key_file, 1, [](std::string& b) { b[1] = 'D'; }))},
      {"a short key",
       test::base64_of(edit_line(key_file, 1, [](std::string& b) { b.pop_back(); }))},
  };
  for (const auto& [what, text] : bad_keys) EXPECT_FALSE(parse_public_key(text)) << what;

  const size_t third = sig.find("trusted comment: ");
  // The search for the last line break starts at size - 2 to skip the one that ends the file. The
  // cut lines keep 40 of 74 bytes and 63 of 64, so being one byte short is enough to be refused.
  const std::pair<const char*, std::string> bad_sigs[] = {
      {"empty", ""},
      {"garbage", "hello\nworld\n"},
      {"without its global signature", sig.substr(0, sig.rfind('\n', sig.size() - 2) + 1)},
      {"a cut signature line", edit_line(sig, 1, [](std::string& b) { b.resize(40); })},
      {"a cut global signature", edit_line(sig, 3, [](std::string& b) { b.resize(63); })},
      {"an unknown algorithm", edit_line(sig, 1, [](std::string& b) { b[0] = 'X'; })},
      {"no trusted comment label", sig.substr(0, third) + sig.substr(third + 8)},
      {"an extra line", sig + "more\n"},
  };
  for (const auto& [what, text] : bad_sigs) EXPECT_FALSE(parse_signature(text)) << what;
}

}  // namespace
}  // namespace lumetra::update
