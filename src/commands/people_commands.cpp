#include "commands/people_commands.h"

#include <string>
#include <vector>

#include "base/utf8.h"
#include "library/db_people.h"

namespace lumetra::commands {
namespace {

constexpr int64_t kDefaultFaceLimit = 60;
// The review queue never holds more than this many suggestions, whatever is pending.
constexpr int64_t kReviewLimit = 500;

// The longest name a person may be given, in characters: far beyond any real name, short enough
// for every page that shows one.
constexpr size_t kMaxNameCharacters = 200;

// Characters no name holds: the C0 and C1 controls and DEL, the line and paragraph separators,
// and the bidi embeddings, overrides and isolates, which would reorder the text shown after the
// name. The marks real names need (RLM, LRM, ZWJ, ZWNJ) are kept.
bool refused_in_name(char32_t c) {
  return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029 ||
         (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}

// The name argument of rename_person, trimmed of white space; a text with a refused character
// or longer than kMaxNameCharacters is refused.
Reasoned<std::string> read_person_name(const Json& value) {
  if (!value.is_string()) {
    return tl::unexpected("invalid type: " + describe_json(value) + ", expected a string");
  }
  std::string_view rest = trim_white_space(value.get_ref<const std::string&>());
  const std::string trimmed(rest);
  size_t characters = 0;
  while (!rest.empty()) {
    if (refused_in_name(pop_code_point(rest))) {
      return tl::unexpected(std::string("a name can't hold control characters"));
    }
    ++characters;
  }
  if (characters > kMaxNameCharacters) {
    return tl::unexpected("a name can't be longer than " + std::to_string(kMaxNameCharacters) +
                          " characters");
  }
  return trimmed;
}

// The target and every other person that lost one of the moved faces.
std::vector<int64_t> people_to_rebuild(const index::Assignment& done) {
  std::vector<int64_t> people{done.person_id};
  people.insert(people.end(), done.previous.begin(), done.previous.end());
  return people;
}

}  // namespace

Reasoned<index::FaceTarget> read_face_target(const Json& value) {
  if (!value.is_object()) {
    return tl::unexpected("invalid type: " + describe_json(value) +
                          ", expected internally tagged enum FaceTarget");
  }
  auto type = value.find("type");
  if (type == value.end()) return tl::unexpected(std::string("missing field `type`"));
  if (!type->is_string()) {
    return tl::unexpected("invalid type: " + describe_json(*type) +
                          ", expected variant identifier");
  }
  const std::string& tag = type->get_ref<const std::string&>();
  if (tag == "new") return index::FaceTarget{index::FaceTarget::New{}};
  if (tag != "person") {
    return tl::unexpected("unknown variant `" + tag + "`, expected `person` or `new`");
  }
  auto id = value.find("id");
  if (id == value.end()) return tl::unexpected(std::string("missing field `id`"));
  if (std::optional<std::string> reason = i64_refusal(*id)) return tl::unexpected(*reason);
  return index::FaceTarget{index::FaceTarget::Person{id->get<int64_t>()}};
}

IpcReply person_faces(index::SearchIndex& index, const Json& args) {
  Args read("person_faces", args);
  const int64_t person_id = LM_TRY(read.int64("personId"));
  const int64_t limit = LM_TRY(read.optional_int64("limit")).value_or(kDefaultFaceLimit);
  LM_TRY(index.require_face_tier());
  std::vector<index::FaceInfo> faces = LM_TRY(index.on_library([&](index::db::Database& conn) {
    return index::people::person_faces(conn, person_id, index::kCompactTier, limit);
  }));
  index::people::fill_stored_crops(index, faces);
  return Json(index::to_json(faces));
}

IpcReply faces_in_file(index::SearchIndex& index, const Json& args) {
  const int64_t file_id = LM_TRY(Args("faces_in_file", args).int64("fileId"));
  return Json(index::to_json(LM_TRY(index.faces_in_file(file_id))));
}

IpcReply people_list(index::SearchIndex& index) {
  LM_TRY(index.require_face_tier());
  std::vector<index::PersonSummary> people = LM_TRY(index.on_library([](index::db::Database& conn) {
    return index::people::people_rows(conn, index::kCompactTier);
  }));
  index::people::order_for_display(people);
  index::people::fill_cover_crops(index, people);
  return Json(index::to_json(people));
}

IpcReply rename_person(index::SearchIndex& index, const RequestRegroup& regroup, const Json& args) {
  Args read("rename_person", args);
  const int64_t id = LM_TRY(read.int64("id"));
  const std::string trimmed = LM_TRY(read.parsed("name", read_person_name));
  const std::optional<int64_t> holder = LM_TRY(index.on_library(
      [&](index::db::Database& conn) { return index::people::rename_person(conn, id, trimmed); }));
  if (holder) return Json(*holder);
  regroup();
  return Json();
}

IpcReply merge_people(index::SearchIndex& index, const RequestRegroup& regroup, const Json& args) {
  const std::vector<int64_t> ids = LM_TRY(Args("merge_people", args).ids("ids"));
  // The merge ends in a reference rebuild, which needs People on: refuse before writing, not
  // after a merge the page would be told had failed.
  LM_TRY(index.require_face_tier());
  const int64_t kept = LM_TRY(index.on_library(
      [&](index::db::Database& conn) { return index::people::merge_people(conn, ids); }));
  const int64_t rebuild[] = {kept};
  LM_TRY(index.rebuild_person_refs(rebuild));
  regroup();
  return Json(kept);
}

IpcReply set_person_hidden(index::SearchIndex& index, const Json& args) {
  Args read("set_person_hidden", args);
  const int64_t person_id = LM_TRY(read.int64("personId"));
  const bool hidden = LM_TRY(read.boolean("hidden"));
  LM_TRY(index.on_library([&](index::db::Database& conn) {
    return index::people::set_person_hidden(conn, person_id, hidden);
  }));
  return Json();
}

IpcReply set_cover(index::SearchIndex& index, const Json& args) {
  Args read("set_cover", args);
  const int64_t person_id = LM_TRY(read.int64("personId"));
  const int64_t face_id = LM_TRY(read.int64("faceId"));
  LM_TRY(index.on_library([&](index::db::Database& conn) {
    return index::people::set_cover(conn, person_id, face_id);
  }));
  return Json();
}

IpcReply assign_face(index::SearchIndex& index, const RequestRegroup& regroup, const Json& args) {
  Args read("assign_face", args);
  const int64_t face_id = LM_TRY(read.int64("faceId"));
  const index::FaceTarget target = LM_TRY(read.parsed("target", read_face_target));
  // Refused before writing: a retry after "Turn on People" must not make a second new person.
  LM_TRY(index.require_face_tier());
  const index::Assignment done = LM_TRY(index.on_library([&](index::db::Database& conn) {
    return index::people::assign_face(conn, face_id, target, index.now_ms());
  }));
  LM_TRY(index.rebuild_person_refs(people_to_rebuild(done)));
  regroup();
  return Json(done.person_id);
}

IpcReply remove_face_from_person(index::SearchIndex& index, const RequestRegroup& regroup,
                                 const Json& args) {
  const int64_t face_id = LM_TRY(Args("remove_face_from_person", args).int64("faceId"));
  const auto remove = [&](index::db::Database& conn) -> Result<std::optional<int64_t>> {
    const std::optional<int64_t> on = LM_TRY(index::people::face_person(conn, face_id));
    if (!on) return on;  // on nobody: nothing to record
    LM_TRY(index.require_face_tier());
    LM_TRY(index::people::remove_from_person(conn, face_id, *on));
    return on;
  };
  const std::optional<int64_t> person = LM_TRY(index.on_library(remove));
  if (!person) return Json();
  const int64_t rebuild[] = {*person};
  LM_TRY(index.rebuild_person_refs(rebuild));
  regroup();
  return Json();
}

IpcReply dismiss_face(index::SearchIndex& index, const RequestRegroup& regroup, const Json& args) {
  const int64_t face_id = LM_TRY(Args("dismiss_face", args).int64("faceId"));
  const auto dismiss = [&](index::db::Database& conn) -> Result<index::DismissableFace> {
    const index::DismissableFace face = LM_TRY(index::people::dismissable_face(conn, face_id));
    // A face on a person ends in that person's reference rebuild, which needs People on.
    if (face.person_id) LM_TRY(index.require_face_tier());
    LM_TRY(index::people::dismiss_face(conn, face_id, face));
    return face;
  };
  const index::DismissableFace gone = LM_TRY(index.on_library(dismiss));
  // The face store drops the face's vector (when a tier is active) and its crop file goes.
  LM_TRY(index.sync_file_faces(gone.file_id));
  if (gone.person_id) {
    const int64_t rebuild[] = {*gone.person_id};
    LM_TRY(index.rebuild_person_refs(rebuild));
    regroup();
  }
  return Json();
}

IpcReply review_queue(index::SearchIndex& index, const Json& args) {
  const std::optional<int64_t> person_id =
      LM_TRY(Args("review_queue", args).optional_int64("personId"));
  LM_TRY(index.require_face_tier());
  std::vector<index::ReviewItem> items = LM_TRY(index.on_library([&](index::db::Database& conn) {
    return index::people::review_items(conn, index::kCompactTier, person_id, kReviewLimit);
  }));
  index::people::fill_review_crops(index, items);
  return Json(index::to_json(items));
}

IpcReply answer_review(index::SearchIndex& index, const RequestRegroup& regroup, const Json& args) {
  Args read("answer_review", args);
  const int64_t face_id = LM_TRY(read.int64("faceId"));
  const int64_t person_id = LM_TRY(read.int64("personId"));
  const bool yes = LM_TRY(read.boolean("yes"));
  // Both answers end in a reference rebuild that needs People on: refuse before writing.
  LM_TRY(index.require_face_tier());
  if (yes) {
    const index::FaceTarget target{index::FaceTarget::Person{person_id}};
    const index::Assignment done = LM_TRY(index.on_library([&](index::db::Database& conn) {
      return index::people::assign_face(conn, face_id, target, index.now_ms());
    }));
    LM_TRY(index.rebuild_person_refs(people_to_rebuild(done)));
  } else {
    LM_TRY(index.on_library([&](index::db::Database& conn) {
      return index::people::reject_suggestion(conn, face_id, person_id);
    }));
  }
  regroup();
  return Json();
}

}  // namespace lumetra::commands
