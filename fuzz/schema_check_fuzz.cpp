// Table texts from anyone, as a restored library may hold: whatever same_table_text takes for the
// text of one of our tables must make the very table ours makes. SQLite's program for writing,
// reading and deleting every column of the table (EXPLAIN) shows each constraint, collation,
// conflict rule, key and AUTOINCREMENT, which no list of columns does, so the table is made
// anew from the text, in place of ours in a new library, and its programs compared with ours.
//
// The input names one of our ordinary tables, then gives what stands before each of its tokens
// and after the last, all parted by NULs: "people\0\0 /*'*/ CHECK (id < 2)" puts that text
// between the first token and the second. An empty or missing piece keeps our own spacing there.
// So every input is our text with other spacing, comments or words between its tokens, which is
// where a check can be led astray.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/db.h"
#include "library/db_library.h"
#include "library/db_schema.h"
#include "library/db_untrusted.h"

namespace {

using lumetra::Result;
using lumetra::index::db::Database;
using lumetra::index::db::Statement;

struct Table {
  std::string name;
  std::string sql;
  std::vector<std::string> tokens;  // as written
  std::vector<std::string> gaps;    // before each token, and after the last
  // An ordinary table: a virtual one matches only ours to the byte, and a virtual table's own
  // tables are its module's alone to drop.
  bool plain = false;
  std::vector<std::string> statements;
  std::string program;
};

Database& library() {
  static Database db = [] {
    Database made = lumetra::index::db::open_in_memory().value();
    if (!lumetra::index::db::migrate(made)) std::abort();
    return made;
  }();
  return db;
}

// The statements whose programs are compared: every column written, read, sorted and matched.
std::vector<std::string> statements(const std::string& table) {
  Statement st = library().prepare("SELECT name FROM pragma_table_info(?1)").value();
  if (!st.bind(1, table)) std::abort();
  std::string columns, values, sets, matches;
  for (int n = 1; st.step().value(); ++n) {
    const std::string column(st.column_text(0));
    const std::string param = "?" + std::to_string(n);
    const std::string comma = n > 1 ? ", " : "";
    columns += comma + column;
    values += comma + param;
    sets += comma + column + " = " + param;
    matches += (n > 1 ? " AND " : "") + column + " = " + param;
  }
  return {"INSERT INTO " + table + " (" + columns + ") VALUES (" + values + ")",
          "UPDATE " + table + " SET " + sets, "DELETE FROM " + table + " WHERE " + matches,
          "SELECT * FROM " + table + " WHERE " + matches + " ORDER BY " + columns};
}

// The programs of `table` once `sql` has made it anew in place of ours (in a savepoint, rolled
// back after), in ASCII capitals: a word's case tells SQLite nothing but how to spell the names
// it reports, which the schema's facts compare. nullopt when SQLite refuses `sql`.
std::optional<std::string> programs(const Table& table, const std::string& sql) {
  Database& db = library();
  if (!db.exec("SAVEPOINT fuzz")) std::abort();
  std::optional<std::string> listing;
  if (db.exec(("DROP TABLE " + table.name).c_str()) && db.exec(sql.c_str())) {
    listing.emplace();
    for (const std::string& statement : table.statements) {
      Result<Statement> explain = db.prepare("EXPLAIN " + statement);
      if (!explain) {
        listing.reset();
        break;
      }
      while (explain->step().value()) {
        // A transaction's operands hold the schema's cookie, which every change of it moves on;
        // a virtual table is named by its address.
        const int last = explain->column_text(1) == "Transaction" ? 3 : 6;
        for (int col = 1; col <= last; ++col) {
          std::string_view operand = explain->column_text(col);
          if (col == 5 && operand.starts_with("vtab:")) operand = "vtab";
          *listing += std::string(operand) + ' ';
        }
        *listing += '\n';
      }
    }
  }
  if (!db.exec("ROLLBACK TO fuzz; RELEASE fuzz")) std::abort();
  if (listing) {
    for (char& c : *listing) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return listing;
}

// Cuts our text into tokens and the spacing between them. Our tables hold only words, literals
// in single quotes, single signs and spaces, so this simple cut serves.
void cut(Table& table) {
  const std::string& sql = table.sql;
  auto word = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  };
  size_t i = 0;
  while (true) {
    const size_t start = i;
    while (i < sql.size() && (sql[i] == ' ' || sql[i] == '\n')) ++i;
    table.gaps.push_back(sql.substr(start, i - start));
    if (i == sql.size()) return;
    size_t end = i + 1;
    if (sql[i] == '\'') {
      end = sql.find('\'', i + 1);
      if (end == std::string::npos) std::abort();
      ++end;
    }
    if (word(sql[i])) {
      while (end < sql.size() && word(sql[end])) ++end;
    }
    table.tokens.push_back(sql.substr(i, end - i));
    i = end;
  }
}

const std::vector<Table>& our_tables() {
  static const std::vector<Table> tables = [] {
    std::vector<Table> made;
    Statement st = library()
                       .prepare(
                           "SELECT s.name, s.sql, l.type = 'table' FROM sqlite_schema s "
                           "JOIN pragma_table_list l ON l.name = s.name AND l.schema = "
                           "'main' WHERE s.type = 'table' AND s.name NOT LIKE 'sqlite%'")
                       .value();
    while (st.step().value()) {
      Table table;
      table.name = st.column_text(0);
      table.sql = st.column_text(1);
      table.plain = st.column_int64(2) != 0;
      made.push_back(std::move(table));
    }
    for (Table& table : made) {
      if (!table.plain) continue;
      cut(table);
      std::string again;
      for (size_t k = 0; k < table.tokens.size(); ++k) again += table.gaps[k] + table.tokens[k];
      if (again + table.gaps.back() != table.sql) std::abort();
      table.statements = statements(table.name);
      std::optional<std::string> ours = programs(table, table.sql);
      if (!ours) std::abort();
      table.program = std::move(*ours);
    }
    return made;
  }();
  return tables;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> pieces(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      pieces.emplace_back();
    } else {
      pieces.back() += static_cast<char>(data[i]);
    }
  }
  for (const Table& table : our_tables()) {
    if (!table.plain || table.name != pieces[0]) continue;
    std::string text;
    for (size_t k = 0; k < table.gaps.size(); ++k) {
      const bool given = k + 1 < pieces.size() && !pieces[k + 1].empty();
      text += given ? pieces[k + 1] : table.gaps[k];
      if (k < table.tokens.size()) text += table.tokens[k];
    }
    if (!lumetra::index::db::same_table_text(text, table.sql)) return 0;
    // Taken for ours: SQLite must read it as ours.
    std::optional<std::string> theirs = programs(table, text);
    if (!theirs || *theirs != table.program) std::abort();
  }
  return 0;
}
