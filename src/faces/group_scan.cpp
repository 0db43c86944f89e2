/*
 * Compares embedding rows of a store in parallel, to find which rows link at a similarity
 * threshold and to score faces against the reference rows of people. Linking comes as plain row
 * lists and flags or as weighted neighbour lists; the faster loops cross blocks of rows with tiles
 * of columns. For scoring, next_person_references yields the people one by one, and
 * par_score_faces turns faces into rows and rejections, has par_face_scores find the best and
 * second person, and lets decide_all pick the outcomes. Tasks write to slots of their own, so the
 * results do not depend on scheduling. The order of scales in a similarity matters, because float
 * rounding can move a pair across the threshold.
 */
#include "faces/group_scan.h"

#include <algorithm>
#include <atomic>

#include <tbb/partitioner.h>

namespace lumetra::faces::group {
namespace {

// A task pairs kRowBlock rows with its columns a tile of kColumnTile columns at a time: the
// block's rows stay in the first-level cache and the tile (32 KiB of 128-value rows) in the
// second while the block passes over it.
constexpr size_t kRowBlock = 32;
constexpr size_t kColumnTile = 256;

// Calls take(j, dot) for j in [j0, j1), the dot product of `a` with row rows[j], four at a time;
// stops early when take returns true.
template <typename Take>
void dots_with(const index::EmbeddingStore& store, const int8_t* a, std::span<const size_t> rows,
               size_t j0, size_t j1, Take take) {
  const size_t dim = store.dim();
  // A range of ten columns takes two batches of four and then two single products. Columns are
  // visited in ascending order, which keeps the neighbour lists built from here sorted.
  size_t j = j0;
  for (; j + 4 <= j1; j += 4) {
    const int8_t* vb[4];
    for (size_t r = 0; r < 4; ++r) vb[r] = store.row_values(rows[j + r]).data();
    int32_t dots[4];
    index::store::dot_int8_x4(a, vb, dim, dots);
    for (size_t r = 0; r < 4; ++r) {
      // Stopping here discards up to three products of the batch that are already computed.
      if (take(j + r, dots[r])) return;
    }
  }
  for (; j < j1; ++j) {
    if (take(j, index::store::dot_int8(a, store.row_values(rows[j]).data(), dim))) return;
  }
}

// Faces per task and how many reference rows a task compares them with at a time.
constexpr size_t kFaceBlock = 32;
constexpr size_t kReferenceTile = 256;

// Adds a person's score to what the walk over the earlier people found.
void add_person(FaceScores& scores, int64_t person, float score) {
  // Scores 0.6, 0.8, 0.7 give best 0.6, then best 0.8 with second 0.6, then second 0.7. A score
  // equal to the best fails this test and lands in second, so the earlier person stays best and
  // the lead between them is 0.
  if (!scores.has_best || score > scores.best_score) {
    // The former best becomes the second only if it beats what second holds, so the starting value
    // of second acts as a floor.
    if (scores.has_best && scores.best_score > scores.second) {
      scores.second = scores.best_score;
      scores.second_by = scores.best;
    }
    scores.has_best = true;
    scores.best = person;
    scores.best_score = score;
  } else if (score > scores.second) {
    scores.second = score;
    scores.second_by = person;
  }
}

}  // namespace

// Hands out one person per call, in ascending id order as the map keeps them, and nullopt at the
// end. The caller's iterator is moved on, so the map must not lose that element between calls.
std::optional<PersonCandidate> next_person_references(
    std::map<int64_t, Candidates>::const_iterator& it,
    std::map<int64_t, Candidates>::const_iterator end, const index::EmbeddingStore& store,
    const std::unordered_set<int64_t>& named_people) {
  if (it == end) return std::nullopt;
  const auto& [person_id, candidates] = *it++;
  return PersonCandidate{store.pick_references(candidates), person_id,
                         named_people.contains(person_id)};
}

// Returns the candidates that reach the threshold with at least one row of the group, in candidate
// order. An empty group yields nothing.
std::vector<size_t> par_neighbours(const index::EmbeddingStore& store,
                                   std::span<const size_t> candidates,
                                   const std::unordered_set<size_t>& excluded,
                                   std::span<const size_t> group, float threshold) {
  // One char per candidate, since tasks write neighbouring elements at the same time; the packed
  // bits of a vector<bool> would race.
  std::vector<char> keep(candidates.size(), 0);
  parallel_each(candidates.size(), [&](size_t i) {
    size_t row = candidates[i];
    if (excluded.contains(row)) return;
    keep[i] = std::any_of(group.begin(), group.end(),
                          [&](size_t g) { return store.similarity(row, g) >= threshold; });
  });
  std::vector<size_t> out;
  for (size_t i = 0; i < candidates.size(); ++i) {
    if (keep[i]) out.push_back(candidates[i]);
  }
  return out;
}

// Yields positions in rows, not store rows. Only positions after i are compared, so calling this
// for every i gives each pair once, from its lower position.
std::vector<std::pair<size_t, float>> pairs_above(const index::EmbeddingStore& store,
                                                  std::span<const size_t> rows, size_t i,
                                                  float threshold) {
  std::vector<std::pair<size_t, float>> out;
  for (size_t j = i + 1; j < rows.size(); ++j) {
    float sim = store.similarity(rows[i], rows[j]);
    if (sim >= threshold) out.emplace_back(j, sim);
  }
  return out;
}

// Gives one flag per candidate, 1 if it reaches the threshold with some row of the group; the
// flags follow the order of candidates.
std::vector<char> par_linked(const index::EmbeddingStore& store, std::span<const size_t> candidates,
                             std::span<const size_t> group, float threshold) {
  std::vector<char> out(candidates.size(), 0);
  const size_t blocks = (candidates.size() + kRowBlock - 1) / kRowBlock;
  parallel_each(blocks, [&](size_t block) {
    const size_t c0 = block * kRowBlock;
    const size_t c1 = std::min(c0 + kRowBlock, candidates.size());
    for (size_t g0 = 0; g0 < group.size(); g0 += kColumnTile) {
      const size_t g1 = std::min(g0 + kColumnTile, group.size());
      for (size_t c = c0; c < c1; ++c) {
        // A link found in an earlier tile settles the candidate, so later tiles skip it.
        if (out[c]) continue;
        const float sc = store.scale(candidates[c]);
        dots_with(store, store.row_values(candidates[c]).data(), group, g0, g1,
                  [&](size_t g, int32_t dot) {
                    // The candidate's scale goes first, the same argument order as the similarity
                    // call in par_neighbours.
                    out[c] = index::store::similarity_of_dot(dot, sc, store.scale(group[g])) >=
                             threshold;
                    return out[c] != 0;
                  });
      }
    }
  });
  return out;
}

// Fills one list per entry of positions, which index pool rather than the store. List i starts at
// entry i * n and has room for all n columns, so tasks can write without locks or resizing.
void par_pool_neighbours(const index::EmbeddingStore& store, std::span<const size_t> pool,
                         std::span<const uint32_t> positions, float threshold,
                         NeighbourLists& out) {
  const size_t n = pool.size();
  const size_t rows = positions.size();
  out.width = n;
  out.counts.assign(rows, 0);
  if (rows == 0) return;
  const size_t blocks = (rows + kRowBlock - 1) / kRowBlock;
  // Enough tasks to keep the pool busy: many rows are spread by rows alone, so that each list is
  // written in one piece; a few rows are spread over column chunks too, joined afterwards.
  const size_t tasks = 4 * static_cast<size_t>(index::store::scan_arena().max_concurrency());
  const size_t tiles = std::max<size_t>(1, (n + kColumnTile - 1) / kColumnTile);
  // With 32 tasks wanted, 8 blocks and 3000 columns there are 12 tiles, so chunks is min(12, 39 /
  // 8) = 4 and each chunk is 3 tiles, 768 columns, wide. With 32 blocks or more, chunks is 1.
  const size_t chunks = blocks >= tasks ? 1 : std::min(tiles, (tasks + blocks - 1) / blocks);
  const size_t chunk_width = (tiles + chunks - 1) / chunks * kColumnTile;
  // The buffer only grows and is reused between calls. Its entries are left uninitialised, so only
  // the first counts[i] entries of a list may be read.
  if (out.capacity < rows * n) {
    out.entries = std::make_unique_for_overwrite<Neighbour[]>(rows * n);
    out.capacity = rows * n;
  }
  // One counter per row and chunk, so each is touched by a single task.
  std::vector<size_t> counts(rows * chunks, 0);
  parallel_each(blocks * chunks, [&](size_t task) {
    const size_t i0 = task / chunks * kRowBlock;
    const size_t i1 = std::min(i0 + kRowBlock, rows);
    const size_t chunk = task % chunks;
    const size_t c0 = chunk * chunk_width;
    // Rounding the width up can leave a last chunk that starts at or past n: 5 tiles in 4 chunks
    // give a width of 2 tiles, and the fourth chunk starts at tile 6. Its loop does not run and
    // its count stays 0.
    const size_t c1 = std::min(n, c0 + chunk_width);
    for (size_t j0 = c0; j0 < c1; j0 += kColumnTile) {
      const size_t j1 = std::min(j0 + kColumnTile, c1);
      for (size_t i = i0; i < i1; ++i) {
        const uint32_t a = positions[i];
        const float sa = store.scale(pool[a]);
        // Each chunk writes from its own first column onwards. It cannot reach the next chunk's
        // part, as it finds at most one entry per column.
        Neighbour* list = out.entries.get() + i * n + c0;
        size_t& count = counts[i * chunks + chunk];
        dots_with(store, store.row_values(pool[a]).data(), pool, j0, j1,
                  [&](size_t b, int32_t dot) {
                    if (b == a) return false;
                    const float sb = store.scale(pool[b]);
                    // The scale of the lower position is always multiplied first, so a pair gets
                    // the same weight, and the same side of the threshold, in both of its lists.
                    const float w = a < b ? index::store::similarity_of_dot(dot, sa, sb)
                                          : index::store::similarity_of_dot(dot, sb, sa);
                    if (w >= threshold) list[count++] = {static_cast<uint32_t>(b), w};
                    return false;
                  });
      }
    }
  });
  parallel_each(rows, [&](size_t i) {
    Neighbour* list = out.entries.get() + i * n;
    size_t& size = out.counts[i];
    for (size_t chunk = 0; chunk < chunks; ++chunk) {
      const Neighbour* part = list + chunk * chunk_width;
      const size_t count = counts[i * chunks + chunk];
      // Closes the gaps between chunks from left to right. The target never lies after the source,
      // so an overlapping forward copy is fine, and a part already in place is skipped. Positions
      // stay ascending across the joined list.
      if (part != list + size) std::copy(part, part + count, list + size);
      size += count;
    }
  });
}

// Stores each pair once, in the list of its lower position, and returns nullopt when more than
// max_entries pairs link. Exactly max_entries still succeeds.
std::optional<std::vector<std::vector<Neighbour>>> par_later_neighbours(
    const index::EmbeddingStore& store, std::span<const size_t> pool, float threshold,
    size_t max_entries) {
  const size_t n = pool.size();
  std::vector<std::vector<Neighbour>> later(n);
  // Relaxed order is enough for both atomics: they guard no other data, and the end of the
  // parallel loop comes before the final read of over.
  std::atomic<size_t> entries{0};
  std::atomic<bool> over{false};
  // One task per block of rows, against the columns after its first row: the blocks near the
  // start have the most, which work stealing evens out. A block's lists grow in buffers of its
  // own and are kept at their exact size once complete, so the lists hold no room to spare.
  const size_t blocks = (n + kRowBlock - 1) / kRowBlock;
  index::store::scan_arena().execute([&] {
    tbb::parallel_for(
        tbb::blocked_range<size_t>(0, blocks, 1),
        [&](const tbb::blocked_range<size_t>& range) {
          std::vector<std::vector<Neighbour>> growing(kRowBlock);
          for (size_t block = range.begin(); block != range.end(); ++block) {
            const size_t i0 = block * kRowBlock;
            const size_t i1 = std::min(i0 + kRowBlock, n);
            for (std::vector<Neighbour>& list : growing) list.clear();
            for (size_t j0 = i0 + 1; j0 < n; j0 += kColumnTile) {
              // Checked once per tile, so tasks already running finish their current tile before
              // they give up.
              if (over.load(std::memory_order_relaxed)) return;
              const size_t j1 = std::min(j0 + kColumnTile, n);
              size_t found = 0;
              for (size_t a = i0; a < i1; ++a) {
                // The first tile starts at i0 + 1, so later rows of the block begin inside it: in
                // block 0, row 10 starts at column 11. A row with nothing after it in this tile is
                // skipped.
                const size_t from = std::max(j0, a + 1);
                if (from >= j1) continue;
                const float sa = store.scale(pool[a]);
                std::vector<Neighbour>& list = growing[a - i0];
                const size_t before = list.size();
                dots_with(store, store.row_values(pool[a]).data(), pool, from, j1,
                          [&](size_t b, int32_t dot) {
                            // Here a < b holds, so this order of scales matches the weights of
                            // par_pool_neighbours.
                            const float w =
                                index::store::similarity_of_dot(dot, sa, store.scale(pool[b]));
                            if (w >= threshold) list.push_back({static_cast<uint32_t>(b), w});
                            return false;
                          });
                found += list.size() - before;
              }
              // fetch_add returns the total before this tile, so found is added again to test the
              // new total.
              if (entries.fetch_add(found, std::memory_order_relaxed) + found > max_entries) {
                over.store(true, std::memory_order_relaxed);
                return;
              }
            }
            for (size_t a = i0; a < i1; ++a) {
              later[a].assign(growing[a - i0].begin(), growing[a - i0].end());
            }
          }
        },
        tbb::simple_partitioner());
  });
  if (over.load()) return std::nullopt;
  return later;
}

// Combines the scores of one face over two separate sets of people. A person present in both could
// become its own second and lose its lead.
FaceScores merge_scores(const FaceScores& a, const FaceScores& b) {
  if (!a.has_best) return b;
  if (!b.has_best) return a;
  // On equal scores the lower person id leads, so swapping a and b does not change who is best.
  const bool a_leads =
      a.best_score > b.best_score || (a.best_score == b.best_score && a.best < b.best);
  FaceScores out = a_leads ? a : b;
  const FaceScores& other = a_leads ? b : a;
  // Best 0.8 with second 0.5, merged with best 0.7 and second 0.6, gives best 0.8 and second 0.7.
  // The trailing side's second is not consulted, because its best already stands ahead of it.
  if (other.best_score > out.second) {
    out.second = other.best_score;
    out.second_by = other.best;
  }
  return out;
}

FaceOutcome decide(const FaceScores& scores, bool named, const Thresholds& t) {
  if (!scores.has_best) return {};
  // Assigning needs a high score and a clear lead. With a margin of 0.05, a best of 0.70 over a
  // second of 0.66 is not assigned, however low the assign threshold.
  if (scores.best_score >= t.assign && scores.best_score - scores.second >= t.margin) {
    return {FaceOutcome::Kind::kAssign, scores.best_score, scores.best};
  }
  // No margin is asked for here, so a named person who reached the assign score without a clear
  // lead can still be suggested.
  if (named && scores.best_score >= t.suggest) {
    return {FaceOutcome::Kind::kSuggest, scores.best_score, scores.best};
  }
  return {};
}

// Entry f of rejected belongs to entry f of face_rows, and null means the face has no rejections.
// A person's score is that of the best matching reference.
std::vector<FaceScores> par_face_scores(
    const index::EmbeddingStore& store, std::span<const size_t> face_rows,
    std::span<const PersonCandidate> people,
    std::span<const std::unordered_set<int64_t>* const> rejected) {
  // People in groups of about kReferenceTile reference rows, walked in order.
  std::vector<size_t> group_ends;
  size_t group_refs = 0;
  for (size_t p = 0; p < people.size(); ++p) {
    // Groups end on whole people: with 100, 120, 60 and 30 references, the first three form a
    // group of 280 and the last one its own.
    group_refs += people[p].refs.size();
    if (group_refs >= kReferenceTile || p + 1 == people.size()) {
      group_ends.push_back(p + 1);
      group_refs = 0;
    }
  }
  std::vector<FaceScores> out(face_rows.size());
  const size_t blocks = (face_rows.size() + kFaceBlock - 1) / kFaceBlock;
  const size_t dim = store.dim();
  parallel_each(blocks, [&](size_t block) {
    const size_t f0 = block * kFaceBlock;
    const size_t f1 = std::min(f0 + kFaceBlock, face_rows.size());
    size_t p0 = 0;
    // All faces of the block pass over one group before the next, which reuses its reference rows
    // while they are cached. Each face still meets the people in their given order, on which ties
    // in add_person depend.
    for (size_t p1 : group_ends) {
      for (size_t f = f0; f < f1; ++f) {
        const int8_t* face = store.row_values(face_rows[f]).data();
        const float face_scale = store.scale(face_rows[f]);
        for (size_t p = p0; p < p1; ++p) {
          const PersonCandidate& person = people[p];
          // People without references and rejected people are skipped entirely, so they count
          // neither as best nor as second. A face left with nobody keeps has_best false.
          if (person.refs.empty()) continue;
          if (rejected[f] && rejected[f]->contains(person.person_id)) continue;
          float score = index::store::kRemovedScore;
          auto add_ref = [&](size_t ref, int32_t dot) {
            score =
                std::max(score, index::store::similarity_of_dot(dot, face_scale, store.scale(ref)));
          };
          const std::vector<size_t>& refs = person.refs;
          size_t r = 0;
          for (; r + 4 <= refs.size(); r += 4) {
            const int8_t* vr[4];
            for (size_t k = 0; k < 4; ++k) vr[k] = store.row_values(refs[r + k]).data();
            int32_t dots[4];
            index::store::dot_int8_x4(face, vr, dim, dots);
            for (size_t k = 0; k < 4; ++k) add_ref(refs[r + k], dots[k]);
          }
          for (; r < refs.size(); ++r) {
            add_ref(refs[r], index::store::dot_int8(face, store.row_values(refs[r]).data(), dim));
          }
          add_person(out[f], person.person_id, score);
        }
      }
      p0 = p1;
    }
  });
  return out;
}

std::vector<FaceOutcome> decide_all(std::span<const FaceScores> scores,
                                    std::span<const PersonCandidate> people,
                                    const Thresholds& thresholds) {
  std::unordered_map<int64_t, bool> named;
  for (const PersonCandidate& p : people) named.emplace(p.person_id, p.named);
  std::vector<FaceOutcome> out;
  out.reserve(scores.size());
  for (const FaceScores& s : scores) {
    // has_best is tested first because best names nobody without it, and at() throws for an id
    // that is not in people. The scores must therefore come from this same list of people.
    out.push_back(decide(s, s.has_best && named.at(s.best), thresholds));
  }
  return out;
}

// The pointers refer into the rejected map, which has to outlive them and keep those elements.
std::vector<const std::unordered_set<int64_t>*> rejections_of(
    std::span<const FaceToScore> faces,
    const std::unordered_map<int64_t, std::unordered_set<int64_t>>& rejected) {
  std::vector<const std::unordered_set<int64_t>*> out;
  out.reserve(faces.size());
  for (const FaceToScore& f : faces) {
    auto found = rejected.find(f.face_id);
    out.push_back(found == rejected.end() ? nullptr : &found->second);
  }
  return out;
}

// Rows, rejections, scores and outcomes all share the index of faces, so result i belongs to
// faces[i].
std::vector<FaceOutcome> par_score_faces(
    const index::EmbeddingStore& store, std::span<const FaceToScore> faces,
    std::span<const PersonCandidate> people,
    const std::unordered_map<int64_t, std::unordered_set<int64_t>>& rejected,
    const Thresholds& thresholds) {
  std::vector<size_t> rows;
  rows.reserve(faces.size());
  for (const FaceToScore& f : faces) rows.push_back(f.row);
  return decide_all(par_face_scores(store, rows, people, rejections_of(faces, rejected)), people,
                    thresholds);
}

}  // namespace lumetra::faces::group
