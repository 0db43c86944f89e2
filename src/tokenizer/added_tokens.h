// The added tokens of tokenizer.json (special tokens such as "<bos>" and extra words) and the
// matcher that finds them in text before the model sees it: at each position the longest token
// wins, scanning left to right.
// Thread contract: immutable after loading; split() may run on many threads at once.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumetra::tokenizer {

struct AddedToken {
  std::string content;
  uint32_t id = 0;
  bool single_word = false;  // only matched when no word character touches it on either side
  bool lstrip = false;       // swallows the whitespace before it
  bool rstrip = false;       // swallows the whitespace after it
  bool normalized = false;   // matched in normalized text rather than in the input
  bool special = false;
};

class AddedTokenMatcher {
 public:
  // A stretch [begin, end) of the text: a matched token (its id) or text left to the model.
  struct Segment {
    size_t begin;
    size_t end;
    std::optional<uint32_t> id;
  };

  // Adds `token`, matched by `pattern` (its content, normalized when the token is). An empty
  // pattern, or one already added, is ignored.
  void add(std::string_view pattern, const AddedToken& token);
  bool empty() const { return nodes_.size() <= 1; }

  // Cuts `text` into matched tokens and the text between them, in order; empty stretches are
  // left out.
  std::vector<Segment> split(std::string_view text) const;

 private:
  struct Node {
    std::vector<std::pair<unsigned char, uint32_t>> children;  // sorted by byte
    int32_t token = -1;                                        // index into tokens_
  };
  std::optional<uint32_t> child(uint32_t node, unsigned char byte) const;

  std::vector<Node> nodes_{Node{}};
  std::vector<AddedToken> tokens_;
  std::array<bool, 256> first_byte_{};
};

}  // namespace lumetra::tokenizer
