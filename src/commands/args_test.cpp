/*
 * Checks the argument readers by feeding them small JSON texts and comparing either the value read
 * or the whole refusal text, so a changed word in a message fails here. Most tests parse an
 * object, wrap it in Args with a command name and call one reader per case; the last two also call
 * parse_id_list and parse_named_args directly. Larger sets of cases sit in tables whose loops
 * print the input of the case that failed. Args keeps a reference to its JSON, so each parsed
 * object is a named constant or is used up within one expression.
 */
#include "commands/args.h"

#include <gtest/gtest.h>

namespace lumetra::commands {
namespace {

using settings::CpuLimit;

// Null, `{}` and a null member all end as a missing key, because enumeration turns the empty
// optional from optional_enumeration into that refusal.
TEST(ArgsTest, RefusesMissingWrongTypedAndUnknownValuesWithTheShellsText) {
  struct Case {
    const char* args;
    const char* reason;
  };
  // An object is unwrapped only when its single member is null: `{"max":null}` is judged as the
  // text `max` and fails as an unknown variant, while `{"full":1}` and an object with two members
  // stay maps and fail by type.
  const Case cases[] = {
      {"{}", "command set_cpu_limit missing required key limit"},
      {"null", "command set_cpu_limit missing required key limit"},
      {R"({"limit":null})", "command set_cpu_limit missing required key limit"},
      {R"({"limit":"max"})", "unknown variant `max`, expected one of `light`, `balanced`, `full`"},
      {R"({"limit":3})", "invalid type: integer `3`, expected a string"},
      {R"({"limit":true})", "invalid type: boolean `true`, expected a string"},
      {R"({"limit":["full"]})", "invalid type: sequence, expected a string"},
      {R"({"limit":{"max":null}})",
       "unknown variant `max`, expected one of `light`, `balanced`, `full`"},
      {R"({"limit":{"full":1}})", "invalid type: map, expected a string"},
      {R"({"limit":{"full":null,"light":null}})", "invalid type: map, expected a string"},
  };
  for (const Case& c : cases) {
    // The parsed temporary lives until the end of this statement, which is long enough: the result
    // holds its own enumeration value or refusal text and nothing of the JSON.
    auto read = Args("set_cpu_limit", Json::parse(c.args)).enumeration<CpuLimit>("limit");
    ASSERT_FALSE(read) << c.args;
    EXPECT_EQ(read.error().text,
              std::string("invalid args `limit` for command `set_cpu_limit`: ") + c.reason)
        << c.args;
  }

  // Both members have the wrong type for the reader used on them. A text such as "yes" is not
  // converted to a boolean, nor the number 1.5 to a text.
  const Json flag = Json::parse(R"({"enabled":"yes","id":1.5})");
  auto enabled = Args("set_keep_in_tray", flag).boolean("enabled");
  ASSERT_FALSE(enabled);
  EXPECT_EQ(enabled.error().text,
            "invalid args `enabled` for command `set_keep_in_tray`: invalid type: string "
            "\"yes\", expected a boolean");
  // The refusal reaches the IPC as its text in a JSON string.
  EXPECT_EQ(to_ipc_payload(tl::unexpected(enabled.error())),
            tl::make_unexpected(Json(enabled.error().text).dump()));
  auto id = Args("set_folder_model", flag).text("id");
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error().text,
            "invalid args `id` for command `set_folder_model`: invalid type: floating point "
            "`1.5`, expected a string");
}

TEST(ArgsTest, ReadsPresentValuesAndTakesNullOrAbsentAsNone) {
  const Json args = Json::parse(R"({"enabled":false,"id":"f1","variant":"precise","detail":null})");
  const Args read("set_folder_model", args);
  // Comparing the result itself with false also requires the read to have succeeded, since a
  // refusal equals no plain value. The nullopt comparisons below work alike: they demand a
  // successful read that found nothing.
  EXPECT_EQ(read.boolean("enabled"), false);
  EXPECT_EQ(read.text("id"), "f1");
  EXPECT_EQ(read.optional_enumeration<settings::ModelVariant>("variant"),
            settings::ModelVariant::kPrecise);
  EXPECT_EQ(read.optional_enumeration<settings::ImageDetail>("detail"), std::nullopt);
  EXPECT_EQ(read.optional_enumeration<settings::ImageDetail>("absent"), std::nullopt);
  // The externally tagged form of a name: an object whose only member is it, with null.
  const Json tagged = Json::parse(R"({"choice":{"detailed":null}})");
  EXPECT_EQ(
      Args("set_folder_video_faces", tagged).enumeration<settings::VideoFacesChoice>("choice"),
      settings::VideoFacesChoice::kDetailed);
  EXPECT_EQ(read.optional_text("absent"), std::nullopt);
}

TEST(ArgsTest, OptionalListsAndDefaultsTakeNullOrAbsentAsTheDefault) {
  const Json args =
      Json::parse(R"({"paths":["/a","b c"],"none":null,"limit":7,"all":true,"bad":["/a",2]})");
  const Args read("retry_issues", args);
  EXPECT_EQ(read.optional_texts("paths"), (std::vector<std::string>{"/a", "b c"}));
  EXPECT_EQ(read.optional_texts("none"), std::nullopt);
  EXPECT_EQ(read.optional_texts("absent"), std::nullopt);
  // One element of the wrong type refuses the whole list, and the reason describes that element,
  // here the integer 2, not the list.
  auto bad = read.optional_texts("bad");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text,
            "invalid args `bad` for command `retry_issues`: invalid type: integer `2`, expected "
            "a string");
  EXPECT_EQ(read.int64_or("limit", 500), 7);
  EXPECT_EQ(read.int64_or("none", 500), 500);
  EXPECT_EQ(read.boolean_or("all", false), true);
  EXPECT_EQ(read.boolean_or("absent", false), false);
  // The fallback covers only null and absent. The number 7 under `limit` is still refused as a
  // boolean, so a mistyped argument cannot pass for the default.
  EXPECT_FALSE(read.boolean_or("limit", false));
}

TEST(ArgsTest, ReadsIntegersWithinTheirRangeOnly) {
  // The numbers sit on both sides of each limit: `big` is INT64_MAX and `huge` one more, `t` is
  // UINT32_MAX and `over` one more. `huge` has to survive parsing as an integer, because its
  // digits are quoted in the refusal.
  const Json args =
      Json::parse(R"({"id":-5,"big":9223372036854775807,"huge":9223372036854775808,"t":4294967295,)"
                  R"("over":4294967296,"neg":-1,"half":2.5,"word":"7","flag":null,"yes":true})");
  const Args read("prepare_video_preview", args);
  EXPECT_EQ(read.int64("id"), -5);
  EXPECT_EQ(read.int64("big"), INT64_MAX);
  EXPECT_EQ(read.optional_u32("t"), UINT32_MAX);
  EXPECT_EQ(read.optional_u32("flag"), std::nullopt);
  EXPECT_EQ(read.optional_u32("absent"), std::nullopt);
  EXPECT_EQ(read.optional_boolean("yes"), true);
  EXPECT_EQ(read.optional_boolean("flag"), std::nullopt);
  EXPECT_EQ(read.optional_int64("id"), -5);
  EXPECT_EQ(read.optional_int64("flag"), std::nullopt);
  EXPECT_EQ(read.optional_int64("absent"), std::nullopt);

  // The reader is a plain function pointer, so the lambdas below must capture nothing, and all of
  // them answer ArgResult<int64_t> to fit one table.
  struct Case {
    ArgResult<int64_t> (*read)(const Args&, std::string_view);
    const char* name;
    const char* reason;
  };
  auto as_i64 = [](const Args& a, std::string_view n) { return a.int64(n); };
  // LM_TRY hands a refusal up unchanged; a value is widened to int64_t and none becomes 0. The
  // number is not looked at, as every case in the table expects a refusal.
  auto as_u32 = [](const Args& a, std::string_view n) -> ArgResult<int64_t> {
    return LM_TRY(a.optional_u32(n)).value_or(0);
  };
  auto as_bool = [](const Args& a, std::string_view n) -> ArgResult<int64_t> {
    return LM_TRY(a.optional_boolean(n)).value_or(false);
  };
  auto as_opt_i64 = [](const Args& a, std::string_view n) -> ArgResult<int64_t> {
    return LM_TRY(a.optional_int64(n)).value_or(0);
  };
  // An integer outside the range is an invalid value, anything else an invalid type, so -1 read as
  // u32 falls in the first group and 2.5 in the second. The required int64 refuses null by its
  // type, although an absent key is reported as missing; the optional readers take null as none.
  const Case cases[] = {
      {as_i64, "absent", "command prepare_video_preview missing required key absent"},
      {as_i64, "flag", "invalid type: null, expected i64"},
      {as_opt_i64, "huge", "invalid value: integer `9223372036854775808`, expected i64"},
      {as_opt_i64, "half", "invalid type: floating point `2.5`, expected i64"},
      {as_opt_i64, "yes", "invalid type: boolean `true`, expected i64"},
      {as_i64, "huge", "invalid value: integer `9223372036854775808`, expected i64"},
      {as_i64, "half", "invalid type: floating point `2.5`, expected i64"},
      {as_i64, "word", "invalid type: string \"7\", expected i64"},
      {as_u32, "over", "invalid value: integer `4294967296`, expected u32"},
      {as_u32, "neg", "invalid value: integer `-1`, expected u32"},
      {as_u32, "half", "invalid type: floating point `2.5`, expected u32"},
      {as_bool, "word", "invalid type: string \"7\", expected a boolean"},
  };
  for (const Case& c : cases) {
    auto value = c.read(read, c.name);
    ASSERT_FALSE(value) << c.name;
    EXPECT_EQ(value.error().text, std::string("invalid args `") + c.name +
                                      "` for command `prepare_video_preview`: " + c.reason)
        << c.name;
  }
}

TEST(ArgsTest, IdListsKeepOrderAndDuplicatesAndRefuseAnythingButIntegers) {
  // A null `reason` marks a case that must be read; otherwise `ids` is left empty and ignored.
  struct Case {
    const char* json;
    std::vector<int64_t> ids;  // when read
    const char* reason;        // when refused
  };
  const Case cases[] = {
      {"[]", {}, nullptr},
      {"[-3]", {-3}, nullptr},
      {"[4, 4, 1]", {4, 4, 1}, nullptr},
      {"[9223372036854775807]", {INT64_MAX}, nullptr},
      {"[1, 2.5]", {}, "invalid type: floating point `2.5`, expected i64"},
      {"[9223372036854775808]", {}, "invalid value: integer `9223372036854775808`, expected i64"},
      {R"("1, 2")", {}, "invalid type: string \"1, 2\", expected a sequence"},
      {"null", {}, "invalid type: null, expected a sequence"},
      {"[[1]]", {}, "invalid type: sequence, expected i64"},
  };
  for (const Case& c : cases) {
    // parse_id_list returns the bare reason. The command and argument names are put in front by
    // Args::ids, which the checks after the loop cover.
    Reasoned<std::vector<int64_t>> ids = parse_id_list(Json::parse(c.json));
    if (c.reason == nullptr) {
      EXPECT_EQ(ids, c.ids) << c.json;
    } else {
      ASSERT_FALSE(ids) << c.json;
      EXPECT_EQ(ids.error(), c.reason) << c.json;
    }
  }
  const Json args = Json::parse(R"({"ids":[1,"2"]})");
  EXPECT_EQ(Args("merge_people", args).ids("ids").error().text,
            "invalid args `ids` for command `merge_people`: invalid type: string \"2\", expected "
            "i64");
  EXPECT_EQ(Args("merge_people", args).ids("absent").error().text,
            "invalid args `absent` for command `merge_people`: command merge_people missing "
            "required key absent");
}

TEST(ArgsTest, NamedArgumentsAreOneObjectOfBoundedSize) {
  // Joins copies of one element with commas: list(2, "7") gives `[7,7]`.
  const auto list = [](size_t elements, const char* element) {
    std::string text = "[";
    for (size_t i = 0; i < elements; ++i) text += std::string(i == 0 ? "" : ",") + element;
    return text + "]";
  };
  // Every member ends in a comma and the last comma is then overwritten by the closing brace, so
  // object(2) gives `{"k0":1,"k1":1}`. It needs at least one member, or the opening brace would be
  // the character overwritten.
  const auto object = [](size_t members) {
    std::string text = "{";
    for (size_t i = 0; i < members; ++i) text += "\"k" + std::to_string(i) + "\":1,";
    text.back() = '}';
    return text;
  };
  // The wrapping `{"id":"` takes 7 bytes and `"}` takes 2, so with this padding the text is
  // exactly 8388608 bytes and admitted. The trailing space in the next case makes it 8388609 and
  // refused.
  const std::string padding(kMaxArgumentBytes - 9, 'x');
  const std::string too_many = "invalid length, expected at most 100000 elements";
  struct Case {
    std::string text;
    const char* key;  // of the refusal; none: admitted
    std::string reason;
  };
  // Each limit is tried at its value and one above. An oversized list or object is charged to the
  // outermost argument holding it: `f` for the nested `folders`, `ids` even though `a` came
  // before. With 65 members at the top level the refusal names `k64`, the one that went over.
  const Case cases[] = {
      {R"({"id":3})", nullptr, ""},
      {R"({"a":1,"ids":)" + list(kMaxListElements, "7") + "}", nullptr, ""},
      {R"({"a":1,"ids":)" + list(kMaxListElements + 1, "7") + R"(,"b":2})", "ids", too_many},
      {R"({"f":{"folders":)" + list(kMaxListElements + 1, R"("x")") + "}}", "f", too_many},
      {R"({"f":[)" + object(kMaxArgumentMembers) + "]}", nullptr, ""},
      {R"({"f":[)" + object(kMaxArgumentMembers + 1) + "]}", "f",
       "invalid length, expected at most 64 members"},
      {object(kMaxArgumentMembers + 1), "k64", "invalid length, expected at most 64 members"},
      {R"({"id":")" + padding + R"("})", nullptr, ""},
      {R"({"id":")" + padding + R"("} )", "id",
       "invalid length 8388609, expected arguments of at most 8388608 bytes"},
      {"[]", "id", "invalid type: sequence, expected a map"},
  };
  for (const Case& c : cases) {
    auto read = parse_named_args("open_file", "id", c.text);
    // The text can be 8 MiB long, so only its first 40 characters go into the failure message.
    // Past this check a refused case is known to have a key, which argument_error needs below.
    ASSERT_EQ(read.has_value(), c.key == nullptr) << c.text.substr(0, 40);
    if (!read) {
      EXPECT_EQ(read.error().text, argument_error("open_file", c.key, c.reason));
    }
  }
  // Text cut off in the middle of a value is refused with the JSON parser's own message, so only
  // the start of that message is compared.
  auto cut = parse_named_args("open_file", "id", R"({"id":)");
  ASSERT_FALSE(cut);
  EXPECT_TRUE(cut.error().text.starts_with("invalid args `id` for command `open_file`: [json."))
      << cut.error().text;
}

}  // namespace
}  // namespace lumetra::commands
