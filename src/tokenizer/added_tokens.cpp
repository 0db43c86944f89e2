/*
 * Finds added tokens in text with a byte trie held in one vector, where nodes refer to each other
 * by index and node 0 is the root. add lays a pattern's bytes down as a path and marks its last
 * node with an index into the token list; split walks the trie from each possible start and cuts
 * the text there. The whitespace and word tests decode UTF-8 characters around a match, while the
 * matching itself works on bytes.
 */
#include "tokenizer/added_tokens.h"

#include <algorithm>

#include "tokenizer/unicode.h"

namespace lumetra::tokenizer {

namespace {

// Steps back over UTF-8 continuation bytes (10xxxxxx) to a character's first byte. `end` must be
// above 0. For "aé", the bytes 61 C3 A9, an end of 3 gives 1.
size_t previous_char_start(std::string_view text, size_t end) {
  size_t start = end - 1;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  return start;
}

bool ends_with_word_char(std::string_view text) {
  if (text.empty()) return false;
  return unicode::is_word_char(
      unicode::decode(text, previous_char_start(text, text.size())).code_point);
}

bool starts_with_word_char(std::string_view text) {
  return !text.empty() && unicode::is_word_char(unicode::decode(text, 0).code_point);
}

// Where the whitespace at the end of `text` begins.
size_t trailing_space_start(std::string_view text) {
  size_t end = text.size();
  while (end > 0) {
    const size_t start = previous_char_start(text, end);
    if (!unicode::is_whitespace(unicode::decode(text, start).code_point)) break;
    end = start;
  }
  return end;
}

// The length of the whitespace at the start of `text`.
size_t leading_space_length(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    const auto d = unicode::decode(text, pos);
    if (!unicode::is_whitespace(d.code_point)) break;
    pos += d.length;
  }
  return pos;
}

}  // namespace

std::optional<uint32_t> AddedTokenMatcher::child(uint32_t node, unsigned char byte) const {
  const auto& children = nodes_[node].children;
  auto it = std::lower_bound(children.begin(), children.end(), byte,
                             [](const auto& entry, unsigned char b) { return entry.first < b; });
  if (it == children.end() || it->first != byte) return std::nullopt;
  return it->second;
}

void AddedTokenMatcher::add(std::string_view pattern, const AddedToken& token) {
  if (pattern.empty()) return;
  uint32_t node = 0;
  for (char c : pattern) {
    const auto byte = static_cast<unsigned char>(c);
    if (auto next = child(node, byte)) {
      node = *next;
      continue;
    }
    const auto created = static_cast<uint32_t>(nodes_.size());
    // This may move all nodes, so the reference to the children is taken only afterwards.
    nodes_.emplace_back();
    auto& children = nodes_[node].children;
    children.insert(std::lower_bound(children.begin(), children.end(),
                                     std::pair<unsigned char, uint32_t>{byte, 0}),
                    {byte, created});
    node = created;
  }
  // The first token added for a pattern wins; a later one leaves no trace.
  if (nodes_[node].token >= 0) return;
  nodes_[node].token = static_cast<int32_t>(tokens_.size());
  tokens_.push_back(token);
  first_byte_[static_cast<unsigned char>(pattern[0])] = true;
}

std::vector<AddedTokenMatcher::Segment> AddedTokenMatcher::split(std::string_view text) const {
  std::vector<Segment> out;
  size_t done = 0;  // the end of the last segment cut
  for (size_t pos = 0; pos < text.size();) {
    if (!first_byte_[static_cast<unsigned char>(text[pos])]) {
      ++pos;
      continue;
    }
    int32_t best = -1;
    size_t best_end = 0;
    uint32_t node = 0;
    for (size_t i = pos; i < text.size(); ++i) {
      auto next = child(node, static_cast<unsigned char>(text[i]));
      if (!next) break;
      node = *next;
      // The walk goes on past a match, so a longer pattern replaces a shorter one found on the
      // way.
      if (nodes_[node].token >= 0) best = nodes_[node].token, best_end = i + 1;
    }
    if (best < 0) {
      ++pos;
      continue;
    }
    const AddedToken& token = tokens_[static_cast<size_t>(best)];
    size_t start = pos;
    size_t stop = best_end;
    if (token.single_word &&
        (ends_with_word_char(text.substr(0, start)) || starts_with_word_char(text.substr(stop)))) {
      // Inside a word: the text stays text, and the search goes on after it.
      pos = stop;
      // `done` stays where it was, so the skipped text becomes part of the next plain stretch.
      continue;
    }
    // Segments must not overlap. In "<a> <b>", when <a> strips right and <b> strips left, <a>
    // takes the space and sets done to 4; <b> would reach back to 3, and the max holds it at 4.
    if (token.lstrip) start = std::max(trailing_space_start(text.substr(0, start)), done);
    if (token.rstrip) stop += leading_space_length(text.substr(stop));
    if (done < start) out.push_back({done, start, std::nullopt});
    out.push_back({start, stop, token.id});
    done = pos = stop;
  }
  if (done < text.size()) out.push_back({done, text.size(), std::nullopt});
  return out;
}

}  // namespace lumetra::tokenizer
