/*
 * Turns JSON text into a Settings record and back, and does the same for files on disk. On the way
 * in, the text is checked and parsed into a Json value; a generic record reader then walks a table
 * of fields, where each entry names a key, says whether it is required and points to a function
 * that checks the type and stores the value. Errors travel up as text, with the key put in front
 * at each record level. On the way out, the record becomes an ordered Json value that is dumped
 * compact or indented. Writer and tables must agree on key names and order.
 */
#include "settings/settings.h"

#include <set>
#include <string>
#include <vector>

#include "base/file_util.h"

namespace lumetra::settings {
namespace {

namespace fs = std::filesystem;
using tl::unexpected;

// --- value readers: each value must have exactly its key's type ---

Reasoned<bool> read_bool(const Json& v) {
  if (!v.is_boolean()) return unexpected(std::string("expected a boolean"));
  return v.get<bool>();
}

Reasoned<uint64_t> read_u64(const Json& v) {
  // nlohmann reads non-negative integers as unsigned; negatives, fractions, exponents and
  // integers beyond 64 bits arrive as other number types.
  if (!v.is_number_unsigned()) return unexpected(std::string("expected a non-negative integer"));
  return v.get<uint64_t>();
}

// The range is checked before the cast, so the value is never wrapped: 4294967295 passes and
// 4294967296 is refused.
Reasoned<uint32_t> read_u32(const Json& v) {
  const uint64_t n = LM_TRY(read_u64(v));
  if (n > UINT32_MAX) return unexpected(std::string("integer out of range"));
  return static_cast<uint32_t>(n);
}

Reasoned<std::string> read_text(const Json& v) {
  if (!v.is_string()) return unexpected(std::string("expected a string"));
  return v.get<std::string>();
}

// The match is left to deserialize_value and is exact, so `Light` is refused where `light` is
// accepted.
template <typename E>
Reasoned<E> read_enum(const Json& v) {
  if (!v.is_string()) return unexpected(std::string("expected a string"));
  return deserialize_value<E>(v.get_ref<const std::string&>());
}

// Reads `v` into `out`, where null is allowed and means absent.
template <typename T, typename ReadFn>
Reasoned<void> read_nullable(const Json& v, std::optional<T>& out, ReadFn read) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  // A failed read returns before the assignment, so `out` keeps the value it had.
  out = LM_TRY(read(v));
  return {};
}

// For keys that may be left out but not set to null: a null goes on to `read`, and the readers
// passed in here refuse it as a wrong type.
template <typename T, typename ReadFn>
Reasoned<void> read_into(const Json& v, T& out, ReadFn read) {
  out = LM_TRY(read(v));
  return {};
}

// --- records: a table of fields, read from an object by key or from an array by position ---

template <typename Rec>
struct Field {
  std::string_view key;
  bool required;
  // A plain function pointer: a lambda without captures converts to it, which lets the field
  // tables be constexpr.
  Reasoned<void> (*read)(const Json&, Rec&);
};

// `rec` arrives holding the defaults and is filled in place, so a field that the document leaves
// out keeps its default. A field's index in `fields` is also its position in the array form: a
// volume given as [7, "Disk", "photos"] gets serial 7, label "Disk" and relative "photos".
// Reordering a table therefore changes what an array means.
template <typename Rec, size_t N>
Reasoned<Rec> read_record(const Json& v, const std::array<Field<Rec>, N>& fields, Rec rec) {
  std::array<bool, N> seen{};
  auto read_field = [&](size_t i, const Json& value) -> Reasoned<void> {
    auto r = fields[i].read(value, rec);
    // Nested records stack these prefixes, so a text in a folder's time field reads "`folders`:
    // `addedAt`: expected a non-negative integer".
    if (!r) return unexpected("`" + std::string(fields[i].key) + "`: " + r.error());
    seen[i] = true;
    return {};
  };
  if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it) {
      // The search runs from the document's key to the table, so a key that matches no field ends
      // this loop without effect.
      for (size_t i = 0; i < N; ++i) {
        if (fields[i].key != it.key()) continue;
        if (auto r = read_field(i, it.value()); !r) return unexpected(r.error());
        break;
      }
    }
  } else if (v.is_array()) {
    // Only a surplus is refused here. A short array is judged by the required check below: [7,
    // "Disk"] as a volume ends in "missing `relative`".
    if (v.size() > N) return unexpected(std::string("too many values in the array form"));
    for (size_t i = 0; i < v.size(); ++i) {
      if (auto r = read_field(i, v[i]); !r) return unexpected(r.error());
    }
  } else {
    return unexpected(std::string("expected an object"));
  }
  for (size_t i = 0; i < N; ++i) {
    if (fields[i].required && !seen[i]) {
      return unexpected("missing `" + std::string(fields[i].key) + "`");
    }
  }
  return rec;
}

Reasoned<fs::path> read_path(const Json& v) { return fs::path(LM_TRY(read_text(v))); }

Reasoned<VolumeRef> read_volume(const Json& v) {
  static constexpr std::array<Field<VolumeRef>, 3> kFields = {{
      {"serial", true,
       [](const Json& j, VolumeRef& r) { return read_into(j, r.serial, read_u32); }},
      {"label", true, [](const Json& j, VolumeRef& r) { return read_into(j, r.label, read_text); }},
      {"relative", true,
       [](const Json& j, VolumeRef& r) { return read_into(j, r.relative, read_path); }},
  }};
  return read_record(v, kFields, VolumeRef{});
}

// One bad folder refuses the entire list; no folder is dropped quietly. The error names the key at
// fault but not the folder's index.
Reasoned<std::vector<LibraryFolder>> read_folders(const Json& v) {
  if (!v.is_array()) return unexpected(std::string("expected an array"));
  std::vector<LibraryFolder> folders;
  folders.reserve(v.size());
  for (const Json& item : v) {
    folders.push_back(LM_TRY(LibraryFolder::deserialize(item)));
  }
  return folders;
}

// Deeper than any settings document goes (the root, the folder list, a folder, its volume), yet
// shallow enough that no reader of the value can run out of stack on it.
constexpr size_t kMaxNesting = 32;

// A first pass over the text that builds nothing: it stops at nesting beyond kMaxNesting and
// notes the first key given twice in one object (which nlohmann alone would accept silently).
// nlohmann's callback parser is not used for this, as it rescans an array on the close of each
// object inside it.
class StrictCheck {
 public:
  using Number = Json::number_integer_t;
  using Unsigned = Json::number_unsigned_t;
  using Float = Json::number_float_t;

  bool null() { return true; }
  bool boolean(bool /*value*/) { return true; }
  bool number_integer(Number /*value*/) { return true; }
  bool number_unsigned(Unsigned /*value*/) { return true; }
  bool number_float(Float /*value*/, const std::string& /*text*/) { return true; }
  bool string(std::string& /*value*/) { return true; }
  bool binary(Json::binary_t& /*value*/) { return true; }
  // Each object gets a key set of its own, pushed here and popped in end_object.
  bool start_object(size_t /*elements*/) {
    open_.emplace_back();
    return enter();
  }
  // The set at the back belongs to the innermost open object, so {"a": {"a": 1}} holds no
  // duplicate. Parsing goes on after a repeat, so a later syntax or nesting error is still found,
  // and parse_strict reports that one first.
  bool key(std::string& key) {
    if (!open_.back().insert(key).second && duplicate_.empty()) duplicate_ = key;
    return true;
  }
  bool end_object() {
    open_.pop_back();
    --depth_;
    return true;
  }
  // Arrays count towards the depth but push no key set, so after an array closes, the back of
  // `open_` is still the enclosing object's set.
  bool start_array(size_t /*elements*/) { return enter(); }
  bool end_array() {
    --depth_;
    return true;
  }
  // Returning false makes sax_parse return false. The parser's own message is dropped, as
  // parse_strict gives one text for any syntax error.
  bool parse_error(size_t /*position*/, const std::string& /*token*/,
                   const nlohmann::detail::exception& /*error*/) {
    return false;
  }

  bool too_deep() const { return too_deep_; }
  const std::string& duplicate() const { return duplicate_; }

 private:
  // Shared by objects and arrays, with the outermost value as level 1: level 32 is entered, and
  // level 33 returns false, which stops the parser at once. Nothing runs after that, so the flag
  // stays set.
  bool enter() {
    too_deep_ = ++depth_ > kMaxNesting;
    return !too_deep_;
  }

  size_t depth_ = 0;
  bool too_deep_ = false;
  std::vector<std::set<std::string>> open_;  // the keys seen in each open object
  std::string duplicate_;
};

// Parses exactly one JSON value, refusing a byte-order mark, nesting beyond kMaxNesting and keys
// given twice.
Reasoned<Json> parse_strict(std::string_view text) {
  // nlohmann skips a leading byte-order mark by itself, so it has to be refused before the parser
  // sees the text. For a text shorter than three bytes, substr returns what there is.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") return unexpected(std::string("byte-order mark"));
  StrictCheck check;
  const bool valid = Json::sax_parse(text.begin(), text.end(), &check);
  // This comes before the `valid` test because stopping at the limit also makes sax_parse return
  // false, and the nesting would be reported as bad syntax.
  if (check.too_deep()) {
    return unexpected("nested deeper than " + std::to_string(kMaxNesting) + " levels");
  }
  if (!valid) return unexpected(std::string("not a single valid JSON value"));
  if (!check.duplicate().empty()) return unexpected("duplicate key `" + check.duplicate() + "`");
  // The tree is built only now, once the depth is known to be bounded. With exceptions off, a
  // failed parse gives a discarded value, which must not reach the readers.
  Json value = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return unexpected(std::string("not a single valid JSON value"));
  return value;
}

// Absent is written as null and the key is not left out. For the shortcut this matters: null reads
// back as no shortcut, while a missing key would bring back the default one.
Json nullable_text(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

template <typename E>
Json nullable_enum(const std::optional<E>& value) {
  return value ? Json(to_text(*value)) : Json(nullptr);
}

// ordered_json keeps keys in the order of insertion, so the order of these assignments is the
// order in the file. It matches the table in parse_settings, so a new setting needs an entry at
// the same place in both.
Json settings_json(const Settings& s) {
  Json j = Json::object();
  j["modelRoot"] = s.model_root ? Json(s.model_root->native()) : Json(nullptr);
  j["modelVariant"] = to_text(s.model_variant);
  j["imageDetail"] = to_text(s.image_detail);
  j["folders"] = write_list_pretty(s.folders);
  j["watchFolders"] = s.watch_folders;
  j["quickSearchShortcut"] = nullable_text(s.quick_search_shortcut);
  j["keepInTray"] = s.keep_in_tray;
  j["useGpu"] = s.use_gpu;
  j["cpuLimit"] = to_text(s.cpu_limit);
  j["pauseOnBattery"] = s.pause_on_battery;
  j["notifyWhenDone"] = s.notify_when_done;
  j["readTextInImages"] = s.read_text_in_images;
  j["peopleEnabled"] = s.people_enabled;
  j["faceTier"] = to_text(s.face_tier);
  j["peopleVideos"] = s.people_videos;
  j["peopleVideoDetail"] = to_text(s.people_video_detail);
  return j;
}

// Dumps with nlohmann, whose only failure here is text that is not UTF-8.
Result<std::string> dump(const Json& j, int indent) {
  // nlohmann throws on invalid UTF-8 when dumping, not when the value is built, so the try block
  // belongs here and not in settings_json.
  try {
    return j.dump(indent);
  } catch (const Json::exception& e) {
    return fail(AppError::settings(e.what()));
  }
}

}  // namespace

// Relies on kTexts being indexed by ordinal: for CpuLimit, "full" is found at index 2, which is
// the value of kFull. An enumerator inserted in the middle must have its text inserted at the same
// place.
template <typename E>
Reasoned<E> deserialize_value(std::string_view text) {
  const auto& texts = EnumTexts<E>::kTexts;
  for (size_t i = 0; i < texts.size(); ++i) {
    if (texts[i] == text) return static_cast<E>(i);
  }
  if constexpr (std::is_same_v<E, FaceTier>) {
    // The older name is accepted on reading only. to_text gives "compact", so the next save writes
    // that, and the error text below does not list "standard".
    if (text == "standard") return FaceTier::kCompact;
  }
  std::string msg = "unknown variant `";
  // With a single accepted text the words "one of" are left out, so for FaceTier the message reads
  // "unknown variant `max`, expected `compact`".
  msg.append(text).append("`, expected ").append(texts.size() == 1 ? "" : "one of ");
  for (size_t i = 0; i < texts.size(); ++i) {
    msg.append(i > 0 ? ", `" : "`").append(texts[i]).append("`");
  }
  return unexpected(msg);
}

// The header only declares the template, so other source files link against these instantiations.
// A new enumeration needs a line here as well as its EnumTexts.
template Reasoned<ModelVariant> deserialize_value(std::string_view);
template Reasoned<ImageDetail> deserialize_value(std::string_view);
template Reasoned<CpuLimit> deserialize_value(std::string_view);
template Reasoned<FaceTier> deserialize_value(std::string_view);
template Reasoned<PeopleVideoDetail> deserialize_value(std::string_view);
template Reasoned<VideoFacesChoice> deserialize_value(std::string_view);

Json LibraryFolder::serialize() const {
  Json j = Json::object();
  j["id"] = id;
  j["path"] = path.native();
  j["addedAt"] = added_at;
  j["modelVariant"] = nullable_enum(model_variant);
  j["imageDetail"] = nullable_enum(image_detail);
  if (volume) {
    Json v = Json::object();
    v["serial"] = volume->serial;
    v["label"] = volume->label;
    v["relative"] = volume->relative.native();
    j["volume"] = std::move(v);
  } else {
    j["volume"] = nullptr;
  }
  j["people"] = people;
  j["peopleVideos"] = to_text(people_videos);
  return j;
}

// The three optional members accept null, which is how serialize writes them when unset. `people`
// and `peopleVideos` may be missing, which leaves their defaults, but a null there is an error.
Reasoned<LibraryFolder> LibraryFolder::deserialize(const Json& value) {
  using F = Field<LibraryFolder>;
  static constexpr std::array<F, 8> kFields = {{
      {"id", true, [](const Json& j, LibraryFolder& f) { return read_into(j, f.id, read_text); }},
      {"path", true,
       [](const Json& j, LibraryFolder& f) { return read_into(j, f.path, read_path); }},
      {"addedAt", true,
       [](const Json& j, LibraryFolder& f) { return read_into(j, f.added_at, read_u64); }},
      {"modelVariant", false,
       [](const Json& j, LibraryFolder& f) {
         return read_nullable(j, f.model_variant, read_enum<ModelVariant>);
       }},
      {"imageDetail", false,
       [](const Json& j, LibraryFolder& f) {
         return read_nullable(j, f.image_detail, read_enum<ImageDetail>);
       }},
      {"volume", false,
       [](const Json& j, LibraryFolder& f) { return read_nullable(j, f.volume, read_volume); }},
      {"people", false,
       [](const Json& j, LibraryFolder& f) { return read_into(j, f.people, read_bool); }},
      {"peopleVideos", false,
       [](const Json& j, LibraryFolder& f) {
         return read_into(j, f.people_videos, read_enum<VideoFacesChoice>);
       }},
  }};
  return read_record(value, kFields, LibraryFolder{});
}

// Starting from an array value makes an empty list come out as [] and not null, which read_folders
// would refuse.
Json write_list_pretty(const std::vector<LibraryFolder>& folders) {
  Json list = Json::array();
  for (const auto& f : folders) list.push_back(f.serialize());
  return list;
}

Json Settings::to_json_value() const { return settings_json(*this); }

// An indent of -1 is nlohmann's setting for a single line without blanks.
Result<std::string> Settings::to_json() const { return dump(settings_json(*this), -1); }

Result<std::string> render_settings_file(const Settings& settings) {
  return dump(settings_json(settings), 2);
}

// No field is required, so {} and [] both give the defaults. One value of the wrong type refuses
// the whole document, so the caller never gets a partly read record.
Reasoned<Settings> parse_settings(std::string_view text) {
  const Json json = LM_TRY(parse_strict(text));
  using F = Field<Settings>;
  static constexpr std::array<F, 16> kFields = {{
      {"modelRoot", false,
       [](const Json& j, Settings& s) { return read_nullable(j, s.model_root, read_path); }},
      {"modelVariant", false,
       [](const Json& j, Settings& s) {
         return read_into(j, s.model_variant, read_enum<ModelVariant>);
       }},
      {"imageDetail", false,
       [](const Json& j, Settings& s) {
         return read_into(j, s.image_detail, read_enum<ImageDetail>);
       }},
      {"folders", false,
       [](const Json& j, Settings& s) { return read_into(j, s.folders, read_folders); }},
      {"watchFolders", false,
       [](const Json& j, Settings& s) { return read_into(j, s.watch_folders, read_bool); }},
      {"quickSearchShortcut", false,
       [](const Json& j, Settings& s) {
         return read_nullable(j, s.quick_search_shortcut, read_text);
       }},
      {"keepInTray", false,
       [](const Json& j, Settings& s) { return read_into(j, s.keep_in_tray, read_bool); }},
      {"useGpu", false,
       [](const Json& j, Settings& s) { return read_into(j, s.use_gpu, read_bool); }},
      {"cpuLimit", false,
       [](const Json& j, Settings& s) { return read_into(j, s.cpu_limit, read_enum<CpuLimit>); }},
      {"pauseOnBattery", false,
       [](const Json& j, Settings& s) { return read_into(j, s.pause_on_battery, read_bool); }},
      {"notifyWhenDone", false,
       [](const Json& j, Settings& s) { return read_into(j, s.notify_when_done, read_bool); }},
      {"readTextInImages", false,
       [](const Json& j, Settings& s) { return read_into(j, s.read_text_in_images, read_bool); }},
      {"peopleEnabled", false,
       [](const Json& j, Settings& s) { return read_into(j, s.people_enabled, read_bool); }},
      {"faceTier", false,
       [](const Json& j, Settings& s) { return read_into(j, s.face_tier, read_enum<FaceTier>); }},
      {"peopleVideos", false,
       [](const Json& j, Settings& s) { return read_into(j, s.people_videos, read_bool); }},
      {"peopleVideoDetail", false,
       [](const Json& j, Settings& s) {
         return read_into(j, s.people_video_detail, read_enum<PeopleVideoDetail>);
       }},
  }};
  return read_record(json, kFields, Settings{});
}

ReadOutcome read_settings_file(const fs::path& path) {
  ReadOutcome out;
  auto bytes = read_file(path);
  if (!bytes) {
    // `out` starts as kMissing, so it is returned untouched. Only this error code means missing;
    // any other read failure is reported as damaged, with the reader's message.
    if (bytes.error().io_code() == std::errc::no_such_file_or_directory) return out;
    out.status = ReadOutcome::Status::kDamaged;
    out.error = bytes.error().message();
    return out;
  }
  auto parsed = parse_settings(*bytes);
  if (!parsed) {
    out.status = ReadOutcome::Status::kDamaged;
    out.error = std::move(parsed.error());
    return out;
  }
  out.status = ReadOutcome::Status::kLoaded;
  out.settings = std::move(*parsed);
  return out;
}

Result<void> write_settings_file(const fs::path& path, const Settings& settings) {
  // Rendering comes first, so a path that is not UTF-8 fails before a file is touched.
  std::string bytes = LM_TRY(render_settings_file(settings));
  fs::path temp = path;
  // For "settings.json" this gives "settings.json.tmp", and for "settings.backup.json" it gives
  // "settings.backup.json.tmp". The two files thus have separate temporaries, each in its target's
  // own folder.
  temp.replace_extension("json.tmp");
  return write_file_atomically(path, temp, bytes);
}

}  // namespace lumetra::settings
