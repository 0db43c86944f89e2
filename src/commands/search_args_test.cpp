/*
 * Runs read_search_request and read_filters over tables of JSON texts, with no application,
 * library or command behind them. A row holds an input and either the value it must give or the
 * reason it must be refused with. The reasons are compared whole, so the tables fix the exact
 * wording, backquotes and listed alternatives included.
 */
#include "commands/search_args.h"

#include <gtest/gtest.h>

namespace lumetra::commands {
namespace {

using search::Filters;
using search::PeopleMode;
using search::SearchRequest;

// An integer field takes only what the parser kept as an integer: `1.0` is refused for an id
// although its value is whole. 9223372036854775808 is one above the largest int64_t and must be
// refused rather than wrap to a negative id, while -2 is in range and accepted.
TEST(SearchArgsTest, RequestsReadByTheirExactTag) {
  struct Case {
    const char* json;
    std::optional<SearchRequest> want;  // none: refused with `reason`
    // Stays empty in rows that expect a value; the loop reads it only when `want` is none.
    const char* reason = "";
  } cases[] = {
      {R"({"type":"text","query":"beach"})", search::TextRequest{"beach"}},
      {R"({"type":"Text","query":"beach"})", std::nullopt,
       "unknown variant `Text`, expected one of `text`, `similar`, `image`, `favorites`, "
       "`person`"},
      {R"({"query":"beach"})", std::nullopt, "missing field `type`"},
      {R"({"type":"text"})", std::nullopt, "missing field `query`"},
      {R"({"type":"text","query":5})", std::nullopt,
       "invalid type: integer `5`, expected a string"},
      {R"({"type":"favorites","query":"x"})", search::FavoritesRequest{}},
      {R"({"type":"image","path":"/p.jpg","face":2})", search::ImageRequest{"/p.jpg", 2}},
      {R"({"type":"image","path":"/p.jpg","face":null})", search::ImageRequest{"/p.jpg", {}}},
      {R"({"type":"image","path":"/p.jpg","face":-1})", std::nullopt,
       "invalid value: integer `-1`, expected a non-negative integer"},
      {R"({"type":"image","path":7})", std::nullopt,
       "invalid type: integer `7`, expected a string"},
      {R"({"type":"similar","id":4,"faceId":null})", search::SimilarRequest{4, {}}},
      {R"({"type":"similar","id":4,"faceId":9})", search::SimilarRequest{4, 9}},
      {R"({"type":"similar","id":1.0})", std::nullopt,
       "invalid type: floating point `1.0`, expected i64"},
      {R"({"type":"person","id":9223372036854775808})", std::nullopt,
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"type":"person","id":-2})", search::PersonRequest{-2}},
      {R"("text")", std::nullopt, R"(invalid type: string "text", expected a search request)"},
  };
  for (const Case& c : cases) {
    Reasoned<SearchRequest> got = read_search_request(Json::parse(c.json));
    if (c.want) {
      EXPECT_EQ(got, *c.want) << c.json;
    } else {
      // Ends the test at a request that was wrongly accepted, before error() is asked of a result
      // that holds a value.
      ASSERT_FALSE(got) << c.json;
      EXPECT_EQ(got.error(), c.reason) << c.json;
    }
  }
}

// An empty `folders` list must stay distinct from an absent one: `[]` gives a present, empty
// vector, null gives no list. The reader does not judge the values either: the repeated person id
// 3 and an after bound (5) later than the before bound (-5) come through unchanged.
TEST(SearchArgsTest, FiltersReadWithDefaultsAndNullsRefusedWhereNoListIsMeant) {
  struct Case {
    const char* json;  // nullptr: absent
    std::optional<Filters> want;
    const char* reason = "";
  } cases[] = {
      {nullptr, Filters{}},
      {"null", Filters{}},
      {"{}", Filters{}},
      {R"({"folders":null,"personIds":null,"modifiedAfter":null})", Filters{}},
      {R"({"folders":[]})", Filters{.folders = std::vector<std::string>{}}},
      {R"({"peopleMode":"any"})", Filters{.people_mode = PeopleMode::kAny}},
      {R"({"folders":["a","b"],"modifiedAfter":5,"modifiedBefore":-5,"favoritesOnly":true,)"
       R"("personIds":[3,3],"peopleMode":"all"})",
       Filters{.folders = std::vector<std::string>{"a", "b"},
               .modified_after = 5,
               .modified_before = -5,
               .favorites_only = true,
               .person_ids = std::vector<int64_t>{3, 3}}},
      {R"({"favoritesOnly":null})", std::nullopt, "invalid type: null, expected a boolean"},
      {R"({"peopleMode":null})", std::nullopt, "invalid type: null, expected `all` or `any`"},
      {R"({"peopleMode":"some"})", std::nullopt, "unknown variant `some`, expected `all` or `any`"},
      {R"({"folders":[1]})", std::nullopt, "invalid type: integer `1`, expected a string"},
      {R"({"personIds":[1,2.5]})", std::nullopt,
       "invalid type: floating point `2.5`, expected i64"},
      {R"({"modifiedAfter":9223372036854775808})", std::nullopt,
       "invalid value: integer `9223372036854775808`, expected i64"},
  };
  for (const Case& c : cases) {
    // `parsed` is a JSON null both for the absent row and for the text `null`; only the pointer
    // passed below tells the two apart.
    const Json parsed = c.json ? Json::parse(c.json) : Json();
    Reasoned<Filters> got = read_filters(c.json ? &parsed : nullptr);
    // Gives the absent row a name of its own in failure messages, distinct from the row whose text
    // is `null`.
    const char* name = c.json ? c.json : "(absent)";
    if (c.want) {
      EXPECT_EQ(got, *c.want) << name;
    } else {
      ASSERT_FALSE(got) << name;
      EXPECT_EQ(got.error(), c.reason) << name;
    }
  }
}

}  // namespace
}  // namespace lumetra::commands
