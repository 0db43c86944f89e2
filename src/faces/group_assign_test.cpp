/*
 * Checks how unassigned faces are decided against known people, first on small hand-made cases and
 * then on a large random library. The small cases go through build, which makes vectors with
 * chosen similarities and the store that holds them. The random library serves two comparisons:
 * repeated runs against the first one, and scoring with a memo against scoring without. Both go
 * through expect_same, which accepts no difference at all, not even in the last bit of a score.
 * The memo test keeps one library and one memo through a series of changes, so its steps depend on
 * their order.
 */
#include "faces/group_assign.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <random>
#include <string>

namespace lumetra::faces::group::assign_test {
namespace {

using index::EmbeddingStore;
using index::StoreEntry;
using Kind = FaceOutcome::Kind;

// A face of a case. Its vector has `a` on the first axis, `b` on the second and the rest of a unit
// length on an axis of its own, in steps of 0.01 (int8 values at scale 0.01): two faces are as
// similar as a·a' + b·b', so the similarities the cases name are the ones scored.
struct Face {
  int64_t id = 0;
  std::optional<int64_t> person;
  float a = 0.0f;
  float b = 0.0f;
  std::optional<int64_t> track = {};
  bool user = false;
  float quality = 0.5f;
  bool loaded = true;  // has a row in the face store
};

struct Expect {
  Kind kind = Kind::kNothing;
  int64_t person = 0;
  float score = 0.0f;  // checked for suggestions only
};

struct Built {
  EmbeddingStore store;
  std::vector<StoredFace> faces;
};

Built build(const std::vector<Face>& faces) {
  // Two shared axes plus one for each face. The private axes never overlap, so they add nothing to
  // the similarity of two different faces.
  const size_t dim = 2 + faces.size();
  std::vector<StoreEntry> entries;
  std::vector<GroupFace> rows;
  for (size_t i = 0; i < faces.size(); ++i) {
    const Face& f = faces[i];
    GroupFace g;
    g.id = f.id;
    g.person_id = f.person;
    g.user_assigned = f.user;
    g.quality = f.quality;
    g.track_id = f.track;
    rows.push_back(g);
    // A face without a vector still goes into `rows`, so faces_in_store has to be the one to drop
    // it.
    if (!f.loaded) continue;
    std::vector<int8_t> values(dim, 0);
    values[0] = static_cast<int8_t>(std::lround(f.a * 100));
    values[1] = static_cast<int8_t>(std::lround(f.b * 100));
    // For a = 0.60 and b = 0.56 the rest is the root of 1 - 0.36 - 0.3136, about 0.571, so the
    // stored values are 60, 56 and 57. a and b must not exceed unit length together, or the root
    // has no real value.
    values[2 + i] = static_cast<int8_t>(std::lround(std::sqrt(1 - f.a * f.a - f.b * f.b) * 100));
    entries.push_back(StoreEntry{"image", {0.01f, std::move(values)}, f.id, 1, false});
  }
  Built built;
  built.store.append(std::move(entries));
  // The store is filled first, because the index by id is taken from its rows.
  built.faces = faces_in_store(rows, built.store.index_by_id());
  return built;
}

std::vector<int64_t> ids_of(const EmbeddingStore& store, std::span<const size_t> rows) {
  std::vector<int64_t> ids;
  for (size_t row : rows) ids.push_back(store.id(row));
  return ids;
}

struct Case {
  std::string name;
  // Listed in ascending id, the order assign_known_people asks for.
  std::vector<Face> faces;
  std::unordered_set<int64_t> named;
  // Pairs of face id and person id. With {11, 1}, face 11 at 0.7 for person 1 and 0.6 for person 2
  // goes to person 2, while face 10 with the same vector and no pair goes to person 1.
  std::vector<std::pair<int64_t, int64_t>> rejections;
  std::vector<Expect> expected;  // one per unassigned loaded face, in id order
  std::vector<int64_t> people;   // the people scored against
};

TEST(GroupAssignTest, DecidesUnassignedFacesAgainstKnownPeople) {
  const Face p1{1, 1, 1.0f, 0.0f};  // person 1 looks along the first axis
  const Face p2{2, 2, 0.0f, 1.0f};  // person 2 along the second
  // Has the same vector as person 1, so any face scores equally for both, the lead is zero and
  // neither can be assigned.
  const Face p2_like_p1{2, 2, 1.0f, 0.0f};
  const Expect nothing{};
  // The cases close in on the default thresholds from both sides. A lead of 0.04 (0.60 against
  // 0.56) is too small and one of 0.08 (0.70 against 0.62) is enough. A score of 0.56 without a
  // rival is assigned, but 0.50 is only suggested. A suggestion still comes at 0.45 and no longer
  // at 0.41. A change to the defaults that crosses one of these values makes a case fail.
  const std::vector<Case> cases = {
      {"no known people", {{10, {}, 1.0f, 0.0f}}, {}, {}, {nothing}, {}},
      {"a person whose faces have no vector is never scored",
       {{1, 1, 1.0f, 0.0f, {}, true, 1.0f, false}, {10, {}, 1.0f, 0.0f}},
       {1},
       {},
       {nothing},
       {}},
      {"0.60 against 0.56, named: suggested",
       {p1, p2, {10, {}, 0.60f, 0.56f}},
       {1, 2},
       {},
       {{Kind::kSuggest, 1, 0.60f}},
       {1, 2}},
      {"0.60 against 0.56, unnamed: nothing",
       {p1, p2, {10, {}, 0.60f, 0.56f}},
       {},
       {},
       {nothing},
       {1, 2}},
      {"0.70 against 0.62: assigned",
       {p1, p2, {10, {}, 0.70f, 0.62f}},
       {},
       {},
       {{Kind::kAssign, 1}},
       {1, 2}},
      {"a single person at 0.56: assigned",
       {p1, {10, {}, 0.56f, 0.0f}},
       {},
       {},
       {{Kind::kAssign, 1}},
       {1}},
      {"0.50, named and unnamed",
       {p1, p2, {10, {}, 0.50f, 0.0f}, {11, {}, 0.0f, 0.50f}},
       {1},
       {},
       {{Kind::kSuggest, 1, 0.50f}, nothing},
       {1, 2}},
      {"0.41: nothing", {p1, {10, {}, 0.41f, 0.0f}}, {1}, {}, {nothing}, {1}},
      {"a tie at 0.9, the lower id named: suggested",
       {p1, p2_like_p1, {10, {}, 0.9f, 0.0f}},
       {1},
       {},
       {{Kind::kSuggest, 1, 0.9f}},
       {1, 2}},
      {"a tie at 0.9, only the higher id named: nothing",
       {p1, p2_like_p1, {10, {}, 0.9f, 0.0f}},
       {2},
       {},
       {nothing},
       {1, 2}},
      {"the best person rejected for the face is skipped",
       {p1, p2, {10, {}, 0.7f, 0.6f}, {11, {}, 0.7f, 0.6f}},
       {},
       {{11, 1}},
       {{Kind::kAssign, 1}, {Kind::kAssign, 2}},
       {1, 2}},
      {"a track assigned to two people: all nothing",
       {p1, p2, {10, {}, 1.0f, 0.0f, 7}, {11, {}, 0.0f, 1.0f, 7}, {12, {}, 0.5f, 0.0f, 7}},
       {1},
       {},
       {nothing, nothing, nothing},
       {1, 2}},
      {"one person in a track takes its unmatched faces",
       {p1,
        {10, {}, 0.0f, 0.0f, 7},
        {11, {}, 1.0f, 0.0f, 7},
        {12, {}, 0.5f, 0.0f, 7},
        {13, {}, 0.0f, 0.0f}},
       {1},
       {},
       {{Kind::kAssign, 1}, {Kind::kAssign, 1}, {Kind::kAssign, 1}, nothing},
       {1}},
      {"a track of suggestions keeps the best, the later one on equal scores",
       {p1,
        {10, {}, 0.5f, 0.0f, 3},
        {11, {}, 0.5f, 0.0f, 3},
        {12, {}, 0.45f, 0.0f, 3},
        {13, {}, 0.0f, 0.0f, 3},
        {14, {}, 0.45f, 0.0f, 4}},
       {1},
       {},
       {nothing, {Kind::kSuggest, 1, 0.5f}, nothing, nothing, {Kind::kSuggest, 1, 0.45f}},
       {1}},
      {"a track's face already on a person plays no part",
       {p1, {5, 1, 0.0f, 0.0f, 9}, {10, {}, 0.0f, 0.0f, 9}},
       {1},
       {},
       {nothing},
       {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Built built = build(c.faces);
    KnownPeopleOutcome out =
        assign_known_people(built.store, built.faces, c.named, c.rejections, Thresholds{});
    std::vector<int64_t> people;
    for (const PersonCandidate& p : out.people) people.push_back(p.person_id);
    // Compared as a list, so the ascending order of the people is checked along with who is in it.
    EXPECT_EQ(people, c.people);

    // The loop below indexes both lists by the expected position, so a wrong size has to stop the
    // test here.
    ASSERT_EQ(out.outcomes.size(), c.expected.size());
    ASSERT_EQ(out.unassigned_rows.size(), c.expected.size());
    std::vector<size_t> leftovers;
    for (size_t i = 0; i < c.expected.size(); ++i) {
      const FaceOutcome& got = out.outcomes[i];
      const Expect& want = c.expected[i];
      SCOPED_TRACE("face " + std::to_string(built.store.id(out.unassigned_rows[i])));
      EXPECT_EQ(got.kind, want.kind);
      if (want.kind != Kind::kNothing) {
        EXPECT_EQ(got.person_id, want.person);
      }
      if (want.kind == Kind::kSuggest) {
        // The score is summed from steps of 0.01 in floating point, so it gets a small tolerance.
        EXPECT_NEAR(got.score, want.score, 1e-5f);
      }
      // Built from the expected kinds, not the returned ones, so the leftovers are checked on
      // their own. Suggested faces belong to them.
      if (want.kind != Kind::kAssign) leftovers.push_back(out.unassigned_rows[i]);
    }
    EXPECT_EQ(out.leftover_rows, leftovers);
  }
}

TEST(GroupAssignTest, NearCopiesOfTheUsersFacesGiveOneReference) {
  // Twenty faces the user placed, all the same look, and fourteen of other looks grouping placed.
  std::vector<Face> faces;
  // Quality 0.3 is below the 0.31 to 0.34 of the best automatic faces, so face 1 can come first
  // only because the user placed it.
  for (int64_t id = 1; id <= 20; ++id) faces.push_back({id, 1, 1.0f, 0.0f, {}, true, 0.3f});
  for (int64_t id = 21; id <= 34; ++id) {
    // With both shared parts zero, each of these faces lies on its private axis alone and none is
    // a near copy of another. Their quality rises with the id, from 0.21 to 0.34, so the eleven
    // that fit beside face 1 are 34 down to 24, and 21 to 23 are left out.
    faces.push_back({id, 1, 0.0f, 0.0f, {}, false, static_cast<float>(id) / 100});
  }
  Built built = build(faces);
  KnownPeopleOutcome out = assign_known_people(built.store, built.faces, {}, {}, Thresholds{});
  ASSERT_EQ(out.people.size(), 1u);
  // The first user face (equal keys: the lower row), then the eleven best automatic ones.
  EXPECT_EQ(ids_of(built.store, out.people[0].refs),
            (std::vector<int64_t>{1, 34, 33, 32, 31, 30, 29, 28, 27, 26, 25, 24}));
  EXPECT_TRUE(out.outcomes.empty());
}

// Unit vectors around a few centres, so that the scores spread over every outcome.
std::vector<float> unit_near(const std::vector<float>& centre, float spread, std::mt19937& rng) {
  std::normal_distribution<float> noise(0.0f, 1.0f);
  std::vector<float> v(centre.size());
  float norm = 0.0f;
  for (size_t k = 0; k < v.size(); ++k) {
    v[k] = centre[k] + spread * noise(rng);
    norm += v[k] * v[k];
  }
  // `norm` holds the sum of the squares, so dividing by its root gives unit length.
  for (float& x : v) x /= std::sqrt(norm);
  return v;
}

// 2000 faces around 40 people, every fifth on its person (a third of those by the user), runs
// of the others in tracks; the odd people named, some faces rejected for one person.
struct RandomLibrary {
  static constexpr size_t kDim = 128;
  static constexpr int64_t kPeople = 40;
  static constexpr int64_t kFaces = 2000;

  // The seed fixes the faces and vectors, so two libraries built with the same one are alike, and
  // another seed gives other vectors under the same face ids.
  explicit RandomLibrary(unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::vector<float>> centres;
    for (int64_t p = 0; p < kPeople; ++p) {
      // Noise around a zero centre, scaled to unit length, is simply a random direction.
      centres.push_back(unit_near(std::vector<float>(kDim, 0.0f), 1.0f, rng));
    }
    std::uniform_int_distribution<int64_t> pick(0, kPeople - 1);
    // Noise of this size on each of 128 axes has a length of about 11.3 times the spread. A face
    // at 0.02 therefore stays near 0.97 similar to its centre, while one at 0.2 falls to about
    // 0.4, and that range is what reaches the different outcomes.
    std::uniform_real_distribution<float> spread(0.02f, 0.2f);
    std::vector<StoreEntry> entries;
    for (int64_t id = 1; id <= kFaces; ++id) {
      const int64_t p = pick(rng);
      GroupFace g;
      g.id = id;
      g.quality = static_cast<float>(id % 97) / 97;
      if (id % 5 == 0) {
        // `p` counts from 0 and person ids from 1, so the ids run from 1 to 40.
        g.person_id = p + 1;
        g.user_assigned = id % 3 == 0;
      } else if (id % 3 == 0) {
        // Ids 12 to 23 give track 1, but only 12, 18 and 21 join it: the others are not multiples
        // of three, or, like 15, are on a person.
        g.track_id = id / 12;  // runs of neighbouring faces share a track
      }
      faces.push_back(g);
      entries.push_back(StoreEntry{
          "image", index::store::quantize(unit_near(centres[p], spread(rng), rng)), id, id, false});
    }
    store.append(std::move(entries));
    for (int64_t p = 1; p <= kPeople; p += 2) named.insert(p);
    // Face 7 is refused for person 8 and face 40 for person 1, so the person id stays within 1 to
    // 40.
    for (int64_t id = 7; id <= kFaces; id += 11) rejections.emplace_back(id, id % kPeople + 1);
  }

  KnownPeopleOutcome assign(ScoreMemo* memo = nullptr) const {
    // The face list is built anew in each call, so edits to `faces` or `store` between calls take
    // effect. The temporary lives until the call returns, which covers the span made from it.
    return assign_known_people(store, faces_in_store(faces, store.index_by_id()), named, rejections,
                               {}, memo);
  }

  EmbeddingStore store;
  std::vector<GroupFace> faces;
  std::unordered_set<int64_t> named;
  std::vector<std::pair<int64_t, int64_t>> rejections;
};

// The two outcomes agree in every field, the scores to the bit.
void expect_same(const KnownPeopleOutcome& got, const KnownPeopleOutcome& want,
                 const std::string& what) {
  SCOPED_TRACE(what);
  ASSERT_EQ(got.people, want.people);
  ASSERT_EQ(got.unassigned_rows, want.unassigned_rows);
  ASSERT_EQ(got.leftover_rows, want.leftover_rows);
  ASSERT_EQ(got.outcomes.size(), want.outcomes.size());
  for (size_t i = 0; i < want.outcomes.size(); ++i) {
    ASSERT_EQ(got.outcomes[i].kind, want.outcomes[i].kind) << i;
    ASSERT_EQ(got.outcomes[i].person_id, want.outcomes[i].person_id) << i;
    // Comparing the bits also tells 0.0 from -0.0, which == would let pass.
    ASSERT_EQ(std::bit_cast<uint32_t>(got.outcomes[i].score),
              std::bit_cast<uint32_t>(want.outcomes[i].score))
        << i;
  }
}

TEST(GroupAssignTest, OutcomesDoNotDependOnThePoolsScheduling) {
  const RandomLibrary lib(41);
  const KnownPeopleOutcome first = lib.assign();
  bool kinds[3] = {};
  // The kind serves as an index, so its values have to lie within 0 to 2. Without this check a
  // library with one kind of outcome would prove little.
  for (const FaceOutcome& o : first.outcomes) kinds[static_cast<int>(o.kind)] = true;
  ASSERT_TRUE(kinds[0] && kinds[1] && kinds[2]) << "the faces should reach every outcome";

  for (int run = 0; run < 10; ++run) {
    // No memo is passed, so each run scores everything again.
    expect_same(lib.assign(), first, "run " + std::to_string(run));
  }
}

TEST(GroupAssignTest, ScoresKeptFromTheLastScoringGiveWhatAFullScoringGives) {
  // The library and the memo both live through the whole list. Each step meets the memo left by
  // the one before, and the first meets an empty one.
  RandomLibrary lib(43);
  ScoreMemo memo;
  // Each change is made, then scored with the memo of the scorings before and without one.
  const std::vector<std::pair<std::string, std::function<void(RandomLibrary&)>>> changes = {
      {"nothing scored yet", [](RandomLibrary&) {}},
      {"nothing changed", [](RandomLibrary&) {}},
      {"faces put on people change their references",
       [](RandomLibrary& l) {
         for (GroupFace& f : l.faces) {
           // These faces leave the unassigned ones and become candidates for people 1 to 9: face 8
           // goes to person 9.
           if (!f.person_id && f.id % 7 == 1) f.person_id = f.id % 9 + 1;
         }
       }},
      {"a person loses every face",
       [](RandomLibrary& l) {
         for (GroupFace& f : l.faces) {
           // Person 4 disappears from the known people, so remembered scores that name it no
           // longer stand, and its former faces come up as unassigned without an entry in the
           // memo.
           if (f.person_id == 4) f.person_id.reset();
         }
       }},
      {"a new person",
       [](RandomLibrary& l) {
         for (GroupFace& f : l.faces) {
           // Id 77 lies outside the library's 1 to 40, so this person is new to the memo and has
           // to be merged into the remembered scores.
           if (!f.person_id && f.id % 13 == 2) f.person_id = 77;
         }
       }},
      {"rejections added and one removed",
       [](RandomLibrary& l) {
         // The first pair is face 7 with person 8, so that face may be matched with person 8 again
         // and its old scores must not be reused.
         l.rejections.erase(l.rejections.begin());
         for (int64_t id = 2; id <= RandomLibrary::kFaces; id += 17) {
           // For example face 19 is now refused for person 2. Its rejections differ from the
           // remembered ones, so it is scored in full.
           l.rejections.emplace_back(id, id % 9 + 1);
         }
       }},
      {"names given and taken",
       [](RandomLibrary& l) {
         // The memo holds no names, so this step changes only what is decided from the scores.
         l.named.erase(1);
         l.named.insert(2);
       }},
      {"the same ids with other vectors",
       [](RandomLibrary& l) { l.store = RandomLibrary(44).store; }},
  };
  // The last change swaps in the vectors of another seed under unchanged ids. A memo that compared
  // ids alone would hand out stale scores there.
  for (const auto& [what, change] : changes) {
    change(lib);
    // The two calls may run in either order, because the one without a memo neither reads nor
    // changes it.
    expect_same(lib.assign(&memo), lib.assign(), what);
  }
}

}  // namespace
}  // namespace lumetra::faces::group::assign_test
