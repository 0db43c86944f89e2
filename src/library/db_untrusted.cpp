#include "library/db_untrusted.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "library/db_library.h"
#include "library/db_schema.h"

namespace lumetra::index::db {
namespace {

std::string sql_identifier(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// What a schema is made of, as SQLite reports it: every object with its table, the shape of each
// table, its columns, foreign keys and indexes, the columns of each index, and the text of each
// index and trigger. A table's own text is held apart (schema_differs), as migrations word it
// otherwise than a new library does. The planner's statistics are no part of the schema.
constexpr const char* kSchemaFacts[] = {
    "SELECT 'object ' || type || ' ' || quote(name) || ' ' || quote(tbl_name) FROM sqlite_schema "
    "WHERE name NOT LIKE 'sqlite\\_stat%' ESCAPE '\\'",
    "SELECT 'text ' || quote(name) || ' ' || quote(sql) FROM sqlite_schema "
    "WHERE type IN ('index', 'trigger', 'view')",
    "SELECT 'table ' || quote(name) || ' ' || type || ' ' || ncol || ' ' || wr || ' ' || strict "
    "FROM pragma_table_list WHERE schema = 'main' AND name NOT LIKE 'sqlite\\_stat%' ESCAPE '\\'",
    "SELECT 'column ' || quote(m.name) || ' ' || c.cid || ' ' || quote(c.name) || ' ' || "
    "quote(c.type) || ' ' || c.\"notnull\" || ' ' || quote(c.dflt_value) || ' ' || c.pk || ' ' || "
    "c.hidden FROM sqlite_schema m, pragma_table_xinfo(m.name) c WHERE m.type = 'table' AND "
    "m.name NOT LIKE 'sqlite\\_stat%' ESCAPE '\\'",
    "SELECT 'key ' || quote(m.name) || ' ' || f.id || ' ' || f.seq || ' ' || quote(f.\"table\") || "
    "' ' || quote(f.\"from\") || ' ' || quote(f.\"to\") || ' ' || f.on_update || ' ' || "
    "f.on_delete || ' ' || f.\"match\" FROM sqlite_schema m, pragma_foreign_key_list(m.name) f "
    "WHERE m.type = 'table'",
    "SELECT 'index ' || quote(m.name) || ' ' || quote(l.name) || ' ' || l.\"unique\" || ' ' || "
    "l.origin || ' ' || l.partial FROM sqlite_schema m, pragma_index_list(m.name) l "
    "WHERE m.type = 'table'",
    "SELECT 'indexed ' || quote(m.name) || ' ' || i.seqno || ' ' || i.cid || ' ' || "
    "quote(i.name) || ' ' || i.\"desc\" || ' ' || quote(i.coll) || ' ' || i.\"key\" "
    "FROM sqlite_schema m, pragma_index_xinfo(m.name) i WHERE m.type = 'index'",
};

struct Schema {
  std::vector<std::string> facts;             // sorted
  std::map<std::string, std::string> tables;  // name -> CREATE text
};

Result<Schema> read_schema(Database& conn) {
  Schema schema;
  for (const char* query : kSchemaFacts) {
    Statement st = LM_TRY(conn.prepare(query));
    while (LM_TRY(st.step())) schema.facts.emplace_back(st.column_text(0));
  }
  std::sort(schema.facts.begin(), schema.facts.end());
  Statement st = LM_TRY(conn.prepare("SELECT name, sql FROM sqlite_schema WHERE type = 'table'"));
  while (LM_TRY(st.step())) {
    schema.tables.emplace(std::string(st.column_text(0)), std::string(st.column_text(1)));
  }
  return schema;
}

// Whether a table's CREATE text names a constraint that the facts of read_schema do not show:
// CHECK, COLLATE, a generated column (GENERATED, AS) or an ON CONFLICT clause. Words inside
// string literals do not count; quoted names do, which only errs on the side of refusing.
bool names_hidden_constraint(std::string_view sql) {
  static constexpr std::string_view kHidden[] = {"CHECK", "COLLATE", "GENERATED", "AS", "CONFLICT"};
  std::string word;
  bool in_literal = false;
  auto is_word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  for (size_t i = 0; i <= sql.size(); ++i) {
    const char c = i < sql.size() ? sql[i] : ' ';
    if (in_literal) {
      in_literal = c != '\'';  // a doubled quote closes and reopens: the same to this scan
      continue;
    }
    if (is_word(c)) {
      word += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      continue;
    }
    if (std::find(std::begin(kHidden), std::end(kHidden), word) != std::end(kHidden)) return true;
    word.clear();
    in_literal = c == '\'';
  }
  return false;
}

// Whether the restored schema holds anything this build would not create. A table may be worded
// otherwise than a new one (a migrated library), as long as its facts agree and its text hides no
// constraint; a virtual table must read as ours, its module taking options in its text.
bool schema_differs(const Schema& restored, const Schema& ours) {
  if (restored.facts != ours.facts) return true;
  for (const auto& [name, sql] : restored.tables) {
    auto it = ours.tables.find(name);
    if (it == ours.tables.end()) return true;
    if (sql == it->second) continue;
    if (sql.starts_with("CREATE VIRTUAL") || names_hidden_constraint(sql)) return true;
  }
  return false;
}

Result<Schema> read_new_library_schema() {
  Database ours = LM_TRY(open_in_memory());
  LM_TRY(migrate(ours));
  return read_schema(ours);
}

// The schema of a new library: this build's, which no run of the program changes, so it is made
// and read once. A first reading that failed is made again on each call.
Result<Schema> our_schema() {
  static const std::optional<Schema> once = []() -> std::optional<Schema> {
    Result<Schema> read = read_new_library_schema();
    if (!read) return std::nullopt;
    return std::move(*read);
  }();
  if (once) return *once;
  return read_new_library_schema();
}

}  // namespace

Result<void> distrust_schema(Database& conn) { return conn.exec("PRAGMA trusted_schema = OFF;"); }

Result<bool> passes_quick_check(Database& conn) {
  Statement check = LM_TRY(conn.prepare("PRAGMA quick_check"));
  return LM_TRY(check.step()) && check.column_text(0) == "ok";
}

Result<void> skip_syncs(Database& conn) { return conn.exec("PRAGMA synchronous = OFF;"); }

Result<void> drop_triggers_and_views(Database& conn) {
  std::vector<std::pair<std::string, std::string>> doomed;
  {
    Statement list = LM_TRY(
        conn.prepare("SELECT type, name FROM sqlite_schema WHERE type IN ('trigger', 'view')"));
    while (LM_TRY(list.step())) {
      doomed.emplace_back(std::string(list.column_text(0)), std::string(list.column_text(1)));
    }
  }
  if (doomed.empty()) return {};
  // One commit, not one per object: each would write and remove a journal of its own.
  Transaction tx = LM_TRY(Transaction::begin(conn));
  for (const auto& [type, name] : doomed) {
    const std::string sql =
        std::string(type == "view" ? "DROP VIEW IF EXISTS " : "DROP TRIGGER IF EXISTS ") +
        sql_identifier(name) + ";";
    LM_TRY(conn.exec(sql.c_str()));
  }
  return tx.commit();
}

Result<bool> holds_only_our_schema(Database& conn) {
  const Schema expected = LM_TRY(our_schema());
  const Schema found = LM_TRY(read_schema(conn));
  return !schema_differs(found, expected);
}

}  // namespace lumetra::index::db
