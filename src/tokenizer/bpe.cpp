/*
 * Loads a BPE model and splits words into token ids with it. from_json takes over the parsed
 * vocabulary and turns the merge list into a hash table from a pair of ids to its rank and joined
 * id. tokenize first breaks a word into characters, bytes or unknown tokens, linked as a list
 * inside the caller's Workspace, then merge_all joins neighbours in rank order and the ids that
 * remain are appended to the output. The model is only read while tokenizing; the changing state
 * lives in the Workspace, so concurrent calls need one each.
 */
#include "tokenizer/bpe.h"

#include <algorithm>
#include <cstdio>

#include "base/result.h"
#include "tokenizer/json_fields.h"
#include "tokenizer/unicode.h"

namespace lumetra::tokenizer {

namespace {

using json_fields::Json;

constexpr std::string_view kModelWhere = "model BPE";

tl::unexpected<std::string> error(std::string text) {
  return tl::unexpected(std::string(kModelWhere) + ": " + std::move(text));
}

// The left id fills the high 32 bits and the right id the low 32, so different pairs never share a
// key.
uint64_t pair_key(uint32_t left, uint32_t right) {
  return (static_cast<uint64_t>(left) << 32) | right;
}

}  // namespace

// Empties the table and sizes it for `count` entries at no more than half full. The capacity is a
// power of two, as the mask needs: 8 entries get 16 slots, 9 get 32.
void Bpe::MergeTable::reserve(size_t count) {
  size_t capacity = 16;
  while (capacity < count * 2) capacity *= 2;
  slots_.assign(capacity, Slot{0, Merge{kEmpty, 0}});
  mask_ = capacity - 1;
  size_ = 0;
}

// The caller keeps only the low bits, and the left id sits in the high half of the key, so the
// shifts bring the high bits down.
size_t Bpe::MergeTable::hash(uint64_t key) {
  key ^= key >> 33;
  key *= 0xff51afd7ed558ccdULL;
  key ^= key >> 33;
  key *= 0xc4ceb9fe1a85ec53ULL;
  key ^= key >> 33;
  return static_cast<size_t>(key);
}

void Bpe::MergeTable::insert(uint32_t left, uint32_t right, Merge merge) {
  // Keeping at least half the slots free is what ends the probe loops here and in find. With 16
  // slots the ninth insert grows the table, as 18 > 16, and reserve(16) makes 32 slots. The old
  // entries go in again because their place depends on the mask.
  if ((size_ + 1) * 2 > slots_.size()) {
    std::vector<Slot> old = std::move(slots_);
    reserve(std::max<size_t>(size_ + 1, old.size()));
    for (const Slot& slot : old) {
      if (slot.merge.rank != kEmpty) {
        insert(static_cast<uint32_t>(slot.key >> 32), static_cast<uint32_t>(slot.key), slot.merge);
      }
    }
  }
  const uint64_t key = pair_key(left, right);
  for (size_t i = hash(key) & mask_;; i = (i + 1) & mask_) {
    Slot& slot = slots_[i];
    if (slot.merge.rank == kEmpty) {
      slot = Slot{key, merge};
      ++size_;
      return;
    }
    if (slot.key == key) {
      // A repeated pair takes the later merge, rank included.
      slot.merge = merge;
      return;
    }
  }
}

const Bpe::MergeTable::Merge* Bpe::MergeTable::find(uint32_t left, uint32_t right) const {
  // A table that was never reserved has no slot to probe.
  if (slots_.empty()) return nullptr;
  const uint64_t key = pair_key(left, right);
  for (size_t i = hash(key) & mask_;; i = (i + 1) & mask_) {
    const Slot& slot = slots_[i];
    if (slot.merge.rank == kEmpty) return nullptr;
    if (slot.key == key) return &slot.merge;
  }
}

Reasoned<Bpe> Bpe::from_json(const Json& model, BpeTables tables) {
  Bpe bpe;
  // A dropout that is missing, null or zero changes nothing and is accepted.
  if (const auto dropout = model.find("dropout");
      dropout != model.end() && !dropout->is_null() &&
      !(dropout->is_number() && dropout->get<double>() == 0.0)) {
    return error("\"dropout\" is not supported (it makes encoding random)");
  }
  bpe.unk_token_ = LM_TRY(json_fields::optional_string(model, "unk_token", kModelWhere));
  bpe.continuing_subword_prefix_ =
      LM_TRY(json_fields::optional_string(model, "continuing_subword_prefix", kModelWhere))
          .value_or("");
  bpe.end_of_word_suffix_ =
      LM_TRY(json_fields::optional_string(model, "end_of_word_suffix", kModelWhere)).value_or("");
  bpe.fuse_unk_ =
      LM_TRY(json_fields::optional_bool(model, "fuse_unk", kModelWhere)).value_or(false);
  bpe.byte_fallback_ =
      LM_TRY(json_fields::optional_bool(model, "byte_fallback", kModelWhere)).value_or(false);
  bpe.ignore_merges_ =
      LM_TRY(json_fields::optional_bool(model, "ignore_merges", kModelWhere)).value_or(false);

  if (!tables.vocab) {
    LM_TRY(json_fields::required(model, "vocab", kModelWhere));
    return error("\"vocab\" must be an object of tokens and ids");
  }
  bpe.vocab_ = std::move(*tables.vocab);

  // An unknown token missing from the vocabulary is no error yet; tokenize reports it once a word
  // needs it.
  if (bpe.unk_token_) {
    if (auto it = bpe.vocab_.find(*bpe.unk_token_); it != bpe.vocab_.end()) {
      bpe.unk_id_ = it->second;
    }
  }
  if (bpe.byte_fallback_) {
    char name[8];
    for (int b = 0; b < 256; ++b) {
      // Byte 10 becomes "<0x0A>": six characters and the terminator fit the buffer. A byte without
      // such a token keeps an empty entry.
      std::snprintf(name, sizeof name, "<0x%02X>", b);
      if (auto it = bpe.vocab_.find(std::string_view(name)); it != bpe.vocab_.end()) {
        bpe.byte_ids_[static_cast<size_t>(b)] = it->second;
      }
    }
  }

  if (!tables.merges && model.contains("merges") && !model["merges"].is_null()) {
    return error("\"merges\" must be a list");
  }
  if (!tables.merges) tables.merges.emplace();
  const auto& merges = *tables.merges;
  bpe.merges_.reserve(merges.size());
  const size_t prefix_length = bpe.continuing_subword_prefix_.size();
  std::string joined;
  // A merge's rank is its place in the list, and lower ranks are applied first; error messages
  // count from 1.
  uint32_t rank = 0;
  for (const auto& [left, right] : merges) {
    const size_t number = rank + 1;
    const auto left_it = bpe.vocab_.find(left);
    const auto right_it = bpe.vocab_.find(right);
    if (left_it == bpe.vocab_.end() || right_it == bpe.vocab_.end()) {
      return error("merge " + std::to_string(number) + " (\"" + left + "\", \"" + right +
                   "\") names a token that is not in the vocabulary");
    }
    // The right part loses its continuation prefix when joined.
    joined.assign(left);
    // With the prefix "##", "un" and "##able" join to "unable". The prefix is cut by length alone,
    // and the min keeps substr from throwing on a shorter right part.
    joined.append(std::string_view(right).substr(std::min(prefix_length, right.size())));
    const auto joined_it = bpe.vocab_.find(joined);
    if (joined_it == bpe.vocab_.end()) {
      return error("merge " + std::to_string(number) + " makes \"" + joined +
                   "\", which is not in the vocabulary");
    }
    bpe.merges_.insert(left_it->second, right_it->second, {rank, joined_it->second});
    ++rank;
  }
  return bpe;
}

std::optional<uint32_t> Bpe::token_to_id(std::string_view token) const {
  if (auto it = vocab_.find(token); it != vocab_.end()) return it->second;
  return std::nullopt;
}

// Appends to `out` and leaves it untouched on an error, since ids are written only once the whole
// word is resolved. `ws` is scratch space, cleared here before use.
Reasoned<void> Bpe::tokenize(std::string_view word, Workspace& ws,
                             std::vector<uint32_t>& out) const {
  if (word.empty()) return {};
  // Only a word that is a token as a whole ends here; others go through the merges as usual.
  if (ignore_merges_) {
    if (auto it = vocab_.find(word); it != vocab_.end()) {
      out.push_back(it->second);
      return {};
    }
  }

  auto& symbols = ws.symbols;
  symbols.clear();
  auto add = [&symbols](uint32_t id) {
    const auto pos = static_cast<int32_t>(symbols.size());
    symbols.push_back({id, pos - 1, pos + 1, false});
  };
  std::optional<uint32_t> pending_unk;
  auto flush_unk = [&] {
    if (pending_unk) add(*pending_unk);
    pending_unk.reset();
  };
  const bool affixes = !continuing_subword_prefix_.empty() || !end_of_word_suffix_.empty();
  for (size_t pos = 0; pos < word.size();) {
    const size_t length = unicode::decode(word, pos).length;
    std::string_view piece = word.substr(pos, length);
    // With the prefix "##" and the suffix "</w>", the word "ab" is looked up as "a" and "##b</w>".
    // `piece` then views ws.piece, so it holds only until the next round.
    if (affixes) {
      ws.piece.clear();
      if (pos != 0) ws.piece += continuing_subword_prefix_;
      ws.piece += piece;
      if (pos + length == word.size()) ws.piece += end_of_word_suffix_;
      piece = ws.piece;
    }
    pos += length;

    if (auto it = vocab_.find(piece); it != vocab_.end()) {
      flush_unk();
      add(it->second);
      continue;
    }
    // All or nothing: when one byte of the piece has no token, the whole piece counts as unknown.
    if (byte_fallback_ && std::all_of(piece.begin(), piece.end(), [this](char c) {
          return byte_ids_[static_cast<unsigned char>(c)].has_value();
        })) {
      flush_unk();
      for (char c : piece) add(*byte_ids_[static_cast<unsigned char>(c)]);
      continue;
    }
    if (!unk_token_) {
      return error("no token for the character \"" + std::string(piece) +
                   "\" and no unknown token to stand for it");
    }
    if (!unk_id_)
      return error("the unknown token \"" + *unk_token_ + "\" is not in the vocabulary");
    // When fusing, a run of unknown characters keeps one pending id: two unknowns before a known
    // "a" give one unknown token and "a". Without fusing, the earlier one is written out first,
    // giving two.
    if (!fuse_unk_) flush_unk();
    pending_unk = unk_id_;
  }
  flush_unk();
  // The word is not empty, so there is at least one symbol. The last one was linked to a position
  // past the end, which would send the walks out of the vector.
  symbols.back().next = -1;

  merge_all(ws);
  // A merge removes the right symbol and keeps the left, so symbol 0 always survives as the start
  // of the list.
  for (int32_t i = 0; i >= 0; i = symbols[static_cast<size_t>(i)].next) {
    out.push_back(symbols[static_cast<size_t>(i)].id);
  }
  return {};
}

// Joined symbols stay in the vector and are only unlinked, so the positions in the heap remain
// valid. Take a, b, c with the merges ab (rank 0), bc (1) and ab+c (2): ab joins at position 0 and
// queues rank 2, the entry for bc is dropped because b is removed, and then abc joins.
void Bpe::merge_all(Workspace& ws) const {
  auto& symbols = ws.symbols;
  auto& heap = ws.heap;
  heap.clear();
  // A min-heap on (rank, position): the best-ranked merge first, the leftmost among equals.
  const auto later = [](const Workspace::Candidate& a, const Workspace::Candidate& b) {
    return a.rank != b.rank ? a.rank > b.rank : a.pos > b.pos;
  };
  for (size_t i = 0; i + 1 < symbols.size(); ++i) {
    if (const auto* m = merges_.find(symbols[i].id, symbols[i + 1].id)) {
      heap.push_back({m->rank, static_cast<uint32_t>(i), m->new_id});
    }
  }
  std::make_heap(heap.begin(), heap.end(), later);
  const auto push = [&](uint32_t pos, const MergeTable::Merge& m) {
    heap.push_back({m.rank, pos, m.new_id});
    std::push_heap(heap.begin(), heap.end(), later);
  };

  while (!heap.empty()) {
    std::pop_heap(heap.begin(), heap.end(), later);
    const Workspace::Candidate top = heap.back();
    heap.pop_back();
    Workspace::Symbol& left = symbols[top.pos];
    // The entry's left symbol was taken into another one, or has nothing to its right any more.
    if (left.removed || left.next < 0) continue;
    const auto right_pos = static_cast<size_t>(left.next);
    const Workspace::Symbol right = symbols[right_pos];
    // Entries go stale when a neighbour merged first; the pair then no longer makes this token.
    const auto* current = merges_.find(left.id, right.id);
    if (current == nullptr || current->new_id != top.new_id) continue;

    left.id = top.new_id;
    left.next = right.next;
    symbols[right_pos].removed = true;
    if (right.next >= 0)
      symbols[static_cast<size_t>(right.next)].prev = static_cast<int32_t>(top.pos);
    // The new symbol forms new pairs with both neighbours, and only these need a lookup; older
    // entries for the same places are sorted out when popped.
    if (left.prev >= 0) {
      const auto prev_pos = static_cast<uint32_t>(left.prev);
      if (const auto* m = merges_.find(symbols[prev_pos].id, left.id)) push(prev_pos, *m);
    }
    if (left.next >= 0) {
      if (const auto* m = merges_.find(left.id, symbols[static_cast<size_t>(left.next)].id)) {
        push(top.pos, *m);
      }
    }
  }
}

}  // namespace lumetra::tokenizer
