#include "library/db_untrusted.h"

#include <algorithm>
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
// index and trigger. A table's own text is held apart (same_table_text), as an older library's
// is laid out otherwise than a new one's. The planner's statistics are no part of the schema.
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

// SQLite's character classes (tokenize.c), in ASCII whatever the locale: what starts a run of
// white space, what goes on with it (a vertical tab only goes on with one), and what a word or a
// name is made of (every byte of a UTF-8 sequence among them).
bool starts_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool is_space(char c) { return starts_space(c) || c == '\v'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_id_char(char c) {
  return is_letter(c) || is_digit(c) || c == '_' || c == '$' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// The end of the quoted token opening at `at`, closed by `close`, where a doubled `close` stands
// for itself (not so in a bracketed name); npos when it is never closed.
size_t quoted_end(std::string_view sql, size_t at, char close) {
  for (size_t i = at + 1; i < sql.size(); ++i) {
    if (sql[i] != close) continue;
    if (close != ']' && i + 1 < sql.size() && sql[i + 1] == close) {
      ++i;
      continue;
    }
    return i + 1;
  }
  return std::string_view::npos;
}

// The end of the blob literal x'..' at `at`: an even number of hex digits; npos for anything else.
size_t blob_end(std::string_view sql, size_t at) {
  size_t i = at + 2;
  while (i < sql.size() && is_hex(sql[i])) ++i;
  if (i == sql.size() || sql[i] != '\'' || (i - at) % 2 != 0) return std::string_view::npos;
  return i + 1;
}

// The end of the number at `at` (decimal with its fraction and exponent, or hex), or npos for one
// that runs into a word ("1st"), which SQLite refuses.
size_t number_end(std::string_view sql, size_t at) {
  auto digit_at = [&](size_t i) { return i < sql.size() && is_digit(sql[i]); };
  auto char_at = [&](size_t i) { return i < sql.size() ? sql[i] : '\0'; };
  size_t i = at;
  if (char_at(i) == '0' && (char_at(i + 1) == 'x' || char_at(i + 1) == 'X') &&
      is_hex(char_at(i + 2))) {
    i += 2;
    while (is_hex(char_at(i))) ++i;
  } else {
    while (digit_at(i)) ++i;
    if (char_at(i) == '.') {
      ++i;
      while (digit_at(i)) ++i;
    }
    const bool sign = char_at(i + 1) == '+' || char_at(i + 1) == '-';
    if ((char_at(i) == 'e' || char_at(i) == 'E') &&
        (digit_at(i + 1) || (sign && digit_at(i + 2)))) {
      i += 2;
      while (digit_at(i)) ++i;
    }
  }
  return is_id_char(char_at(i)) ? std::string_view::npos : i;
}

// The tokens of `sql` as SQLite's tokenizer cuts them, white space and comments left out: a word
// (keyword or bare name) in capitals, as SQLite reads its letters in either case; every other
// token as written, so that a quoted name stays apart from a bare word (SQLite may read a
// double-quoted word as a string, a quoted keyword as a name). A token that SQLite could not
// read (an unclosed literal or quoted name, a blob that is not hex, a number running into a word,
// a NUL) gives nullopt. An operator is cut one character to a token, so "<=" reads as "< =": no
// table of ours holds an operator, so neither matches one.
std::optional<std::vector<std::string>> sql_tokens(std::string_view sql) {
  constexpr size_t kNone = std::string_view::npos;
  // SQLite reads a schema's text as a C string, up to its first NUL.
  if (sql.find('\0') != kNone) return std::nullopt;
  std::vector<std::string> tokens;
  size_t i = 0;
  while (i < sql.size()) {
    const char c = sql[i];
    const char next = i + 1 < sql.size() ? sql[i + 1] : '\0';
    size_t end = i + 1;
    if (starts_space(c)) {
      while (end < sql.size() && is_space(sql[end])) ++end;
      i = end;
      continue;
    }
    if (c == '-' && next == '-') {
      end = sql.find('\n', i);
      i = end == kNone ? sql.size() : end + 1;
      continue;
    }
    if (c == '/' && next == '*' && i + 2 < sql.size()) {  // "/*" at the very end: two operators
      end = sql.find("*/", i + 2);
      i = end == kNone ? sql.size() : end + 2;  // a comment left open runs to the end
      continue;
    }
    if (c == '\'' || c == '"' || c == '`' || c == '[') {
      end = quoted_end(sql, i, c == '[' ? ']' : c);
    } else if ((c == 'x' || c == 'X') && next == '\'') {
      end = blob_end(sql, i);
    } else if (is_digit(c) || (c == '.' && is_digit(next))) {
      end = number_end(sql, i);
    } else if (is_id_char(c) && c != '$') {
      while (end < sql.size() && is_id_char(sql[end])) ++end;
      std::string word(sql.substr(i, end - i));
      for (char& w : word) {
        if (w >= 'a' && w <= 'z') w = static_cast<char>(w - 'a' + 'A');
      }
      tokens.push_back(std::move(word));
      i = end;
      continue;
    }
    if (end == kNone) return std::nullopt;
    tokens.emplace_back(sql.substr(i, end - i));
    i = end;
  }
  return tokens;
}

// Whether the restored schema holds anything this build would not create: its facts, and each
// table's text as same_table_text reads it.
bool schema_differs(const Schema& restored, const Schema& ours) {
  if (restored.facts != ours.facts) return true;
  for (const auto& [name, sql] : restored.tables) {
    auto it = ours.tables.find(name);
    if (it == ours.tables.end() || !same_table_text(sql, it->second)) return true;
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

bool same_table_text(std::string_view restored, std::string_view ours) {
  if (restored == ours) return true;
  if (ours.starts_with("CREATE VIRTUAL")) return false;
  std::optional<std::vector<std::string>> theirs = sql_tokens(restored);
  return theirs && *theirs == sql_tokens(ours);
}

Result<bool> holds_only_our_schema(Database& conn) {
  const Schema expected = LM_TRY(our_schema());
  const Schema found = LM_TRY(read_schema(conn));
  return !schema_differs(found, expected);
}

}  // namespace lumetra::index::db
