// Keeps the layering of src/ true as code is added: every #include "folder/..." of a file under
// src/<layer>/ must name its own folder or one its row of src/layers.txt allows, and the rows
// themselves must point one way (a row names only folders of earlier rows) and allow only folders
// their folder includes. Each folder's library links only the folders its row allows, each
// folder's headers open only the namespaces its README.md lists, and its README.md names each of
// its headers. SQL is written only in library/ (search/ may read).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const fs::path kSourceDir = LUMETRA_SOURCE_DIR;

struct Layer {
  int row = 0;
  std::set<std::string> allowed;
};

std::map<std::string, Layer> read_table() {
  std::map<std::string, Layer> layers;
  std::ifstream in(kSourceDir / "src" / "layers.txt");
  std::string line;
  int row = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t colon = line.find(':');
    if (colon == std::string::npos) {
      ADD_FAILURE() << "src/layers.txt: a row without a colon: " << line;
      continue;
    }
    Layer& layer = layers[line.substr(0, colon)];
    layer.row = row++;
    std::istringstream names(line.substr(colon + 1));
    for (std::string name; names >> name;) layer.allowed.insert(name);
  }
  return layers;
}

bool is_test_file(const fs::path& file) {
  const std::string name = file.filename().string();
  return name.ends_with("_test.cpp") || name.ends_with("_fixture.h");
}

std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The first path component of every quoted include in `file`.
std::vector<std::string> included_folders(const fs::path& file) {
  static const std::regex kInclude(R"(^\s*#\s*include\s*"([^"/]+)/)");
  std::vector<std::string> out;
  std::ifstream in(file);
  std::string line;
  std::smatch m;
  while (std::getline(in, line)) {
    if (std::regex_search(line, m, kInclude)) out.push_back(m[1]);
  }
  return out;
}

// A source text split into its code and its string literals.
struct SplitCode {
  // The code with its comments removed and its string and character literals emptied, so that
  // the braces left are the code's own.
  std::string code;
  // Each string literal's text (raw ones too) with the line it starts on.
  std::vector<std::pair<int, std::string>> literals;
};

SplitCode split_code(const std::string& text) {
  SplitCode out;
  const size_t n = text.size();
  size_t i = 0;
  int line = 1;
  auto word_char = [&](size_t at) {
    return std::isalnum(static_cast<unsigned char>(text[at])) || text[at] == '_';
  };
  // Moves past text[i, end), counting its lines.
  auto skip_to = [&](size_t end) {
    line += static_cast<int>(std::count(text.begin() + static_cast<std::ptrdiff_t>(i),
                                        text.begin() + static_cast<std::ptrdiff_t>(end), '\n'));
    i = end;
  };
  while (i < n) {
    if (text.compare(i, 2, "//") == 0) {
      const size_t end = text.find('\n', i);
      if (end == std::string::npos) break;
      i = end;
    } else if (text.compare(i, 2, "/*") == 0) {
      const size_t end = text.find("*/", i + 2);
      skip_to(end == std::string::npos ? n : end + 2);
      out.code += ' ';
    } else if (text.compare(i, 2, "R\"") == 0 && (i == 0 || !word_char(i - 1))) {
      const size_t open = text.find('(', i + 2);
      if (open == std::string::npos) break;
      const std::string close = ")" + text.substr(i + 2, open - i - 2) + "\"";
      const size_t end = text.find(close, open + 1);
      const size_t stop = end == std::string::npos ? n : end;
      out.literals.emplace_back(line, text.substr(open + 1, stop - open - 1));
      skip_to(end == std::string::npos ? n : end + close.size());
      out.code += "\"\"";
    } else if (text[i] == '"' || (text[i] == '\'' && (i == 0 || !word_char(i - 1)))) {
      // A quote after a letter or digit is a digit separator (30'000), not a literal.
      const char quote = text[i];
      size_t j = i + 1;
      while (j < n && text[j] != quote) j += text[j] == '\\' ? 2 : 1;
      if (quote == '"') out.literals.emplace_back(line, text.substr(i + 1, std::min(j, n) - i - 1));
      skip_to(std::min(j + 1, n));
      out.code += "\"\"";
    } else {
      if (text[i] == '\n') ++line;
      out.code += text[i++];
    }
  }
  return out;
}

// `name` without its `detail` parts: a detail namespace holds the inner parts of the namespace
// around it and counts as that one.
std::string without_detail(const std::string& name) {
  std::string out;
  std::istringstream parts(std::regex_replace(name, std::regex("::"), " "));
  for (std::string part; parts >> part;) {
    if (part != "detail") out += (out.empty() ? "" : "::") + part;
  }
  return out;
}

// Every named namespace `file` opens, in full (lumetra::index::db), outside anonymous namespaces.
std::set<std::string> opened_namespaces(const fs::path& file) {
  static const std::regex kToken(R"(\bnamespace\s+([A-Za-z_][\w:]*)?\s*\{|[{}])");
  const std::string code = split_code(read_text(file)).code;
  // One entry per open brace: the namespace it opens ("" for an anonymous one), none for others.
  std::vector<std::optional<std::string>> open;
  std::set<std::string> out;
  for (auto it = std::sregex_iterator(code.begin(), code.end(), kToken);
       it != std::sregex_iterator(); ++it) {
    const std::smatch& m = *it;
    if (m[0] == "{") {
      open.emplace_back();
      continue;
    }
    if (m[0] == "}") {
      if (!open.empty()) open.pop_back();
      continue;
    }
    open.emplace_back(m[1].str());
    std::string full;
    bool anonymous = false;
    for (const std::optional<std::string>& name : open) {
      if (!name) continue;
      anonymous = anonymous || name->empty();
      full += (full.empty() ? "" : "::") + *name;
    }
    if (!anonymous) out.insert(without_detail(full));
  }
  return out;
}

// The namespaces each folder's README.md lists in its paragraph that begins "Namespaces:", in
// full: `index::db` there stands for lumetra::index::db. A folder without one has no entry.
std::map<std::string, std::set<std::string>> read_namespace_lines() {
  static const std::regex kParagraph(R"((?:^|\n)Namespaces: ([^]*?)(?:\n\n|$))");
  static const std::regex kName("`([A-Za-z_][\\w:]*)`");
  std::map<std::string, std::set<std::string>> column;
  for (const fs::directory_entry& folder : fs::directory_iterator(kSourceDir / "src")) {
    if (!folder.is_directory()) continue;
    const std::string readme = read_text(folder.path() / "README.md");
    std::smatch paragraph;
    if (!std::regex_search(readme, paragraph, kParagraph)) continue;
    std::set<std::string>& names = column[folder.path().filename().string()];
    const std::string listed = paragraph[1];
    for (auto it = std::sregex_iterator(listed.begin(), listed.end(), kName);
         it != std::sregex_iterator(); ++it) {
      const std::string name = (*it)[1];
      names.insert(name == "lumetra" || name.starts_with("lumetra::") ? name : "lumetra::" + name);
    }
  }
  return column;
}

TEST(Layering, TheTablePointsOneWayAndNamesEveryFolder) {
  const std::map<std::string, Layer> layers = read_table();
  ASSERT_FALSE(layers.empty());
  for (const auto& [name, layer] : layers) {
    for (const std::string& used : layer.allowed) {
      auto it = layers.find(used);
      if (it == layers.end()) {
        ADD_FAILURE() << name << " names " << used << ", which has no row";
      } else if (it->second.row >= layer.row) {
        ADD_FAILURE() << name << " names " << used << ", which is not above it";
      }
    }
  }
  for (const fs::directory_entry& entry : fs::directory_iterator(kSourceDir / "src")) {
    if (!entry.is_directory()) continue;
    EXPECT_TRUE(layers.contains(entry.path().filename().string()))
        << "src/" << entry.path().filename().string() << " has no row in src/layers.txt";
  }
}

TEST(Layering, EveryIncludeIsAllowedByItsLayersRow) {
  const std::map<std::string, Layer> layers = read_table();
  for (const auto& [name, layer] : layers) {
    const fs::path dir = kSourceDir / "src" / name;
    if (!fs::is_directory(dir)) continue;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir)) {
      const fs::path& file = entry.path();
      if (file.extension() != ".h" && file.extension() != ".cpp") continue;
      for (const std::string& used : included_folders(file)) {
        if (used == name || layer.allowed.contains(used)) continue;
        if (used == "tests" && is_test_file(file)) continue;
        ADD_FAILURE() << fs::relative(file, kSourceDir).string() << " includes " << used
                      << "/, which the row of " << name << " in src/layers.txt does not allow";
      }
    }
  }
}

// A row allows only what its folder uses, so that the table says where each folder really
// stands. Its test files count: they are held to the row like the rest of the folder's code, so a
// folder its tests alone include must stay on the row (the tests' extra links need no row).
TEST(Layering, EveryFolderARowAllowsIsIncluded) {
  const std::map<std::string, Layer> layers = read_table();
  for (const auto& [name, layer] : layers) {
    const fs::path dir = kSourceDir / "src" / name;
    if (!fs::is_directory(dir)) continue;
    std::set<std::string> used;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir)) {
      const fs::path& file = entry.path();
      if (file.extension() != ".h" && file.extension() != ".cpp") continue;
      for (std::string& folder : included_folders(file)) used.insert(std::move(folder));
    }
    for (const std::string& allowed : layer.allowed) {
      EXPECT_TRUE(used.contains(allowed))
          << "the row of " << name << " in src/layers.txt allows " << allowed << "/, which src/"
          << name << " never includes";
    }
  }
}

// The folders' libraries (lumetra_library in each src/<folder>/CMakeLists.txt) link only the
// layers their rows allow; tests may link more.
TEST(Layering, EveryLibraryLinksOnlyWhatItsLayersRowAllows) {
  static const std::regex kComment("#[^\n]*");
  static const std::regex kLibrary(R"(\blumetra_library\s*\(\s*(\w+)([^)]*)\))");
  static const std::regex kTarget(R"(\blumetra::(\w+))");
  const std::map<std::string, Layer> layers = read_table();
  for (const auto& [name, layer] : layers) {
    const fs::path file = kSourceDir / "src" / name / "CMakeLists.txt";
    if (!fs::exists(file)) continue;
    const std::string text = std::regex_replace(read_text(file), kComment, "");
    int libraries = 0;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), kLibrary);
         it != std::sregex_iterator(); ++it) {
      ++libraries;
      EXPECT_EQ((*it)[1], name) << "src/" << name
                                << "/CMakeLists.txt names another folder's library";
      const std::string args = (*it)[2];
      for (auto dep = std::sregex_iterator(args.begin(), args.end(), kTarget);
           dep != std::sregex_iterator(); ++dep) {
        const std::string used = (*dep)[1];
        if (used == name || layer.allowed.contains(used)) continue;
        ADD_FAILURE() << "src/" << name << "/CMakeLists.txt links lumetra::" << used
                      << ", which the row of " << name << " in src/layers.txt does not allow";
      }
    }
    EXPECT_EQ(libraries, 1) << "src/" << name << "/CMakeLists.txt: one lumetra_library per folder";
  }
}

// A newcomer finds a folder's names through its README.md, so a header it does not name is lost.
TEST(Layering, EveryFoldersReadmeNamesEachOfItsHeaders) {
  for (const fs::directory_entry& folder : fs::directory_iterator(kSourceDir / "src")) {
    if (!folder.is_directory()) continue;
    const std::string readme = read_text(folder.path() / "README.md");
    for (const fs::directory_entry& entry : fs::directory_iterator(folder.path())) {
      const fs::path& file = entry.path();
      if (file.extension() != ".h" || is_test_file(file)) continue;
      EXPECT_NE(readme.find("`" + file.filename().string() + "`"), std::string::npos)
          << fs::relative(file, kSourceDir).string() << " is not named in its folder's README.md";
    }
  }
}

TEST(Layering, EveryHeaderOpensOnlyTheNamespacesItsFoldersReadmeLists) {
  const std::map<std::string, std::set<std::string>> column = read_namespace_lines();
  ASSERT_FALSE(column.empty());
  for (const fs::directory_entry& folder : fs::directory_iterator(kSourceDir / "src")) {
    if (!folder.is_directory()) continue;
    const std::string name = folder.path().filename().string();
    auto row = column.find(name);
    if (row == column.end()) {
      ADD_FAILURE() << "src/" << name << "/README.md has no \"Namespaces:\" paragraph";
      continue;
    }
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder.path())) {
      const fs::path& file = entry.path();
      // The fixtures' namespaces are the tests' own.
      if (file.extension() != ".h" || is_test_file(file)) continue;
      for (const std::string& opened : opened_namespaces(file)) {
        if (row->second.contains(opened)) continue;
        ADD_FAILURE() << fs::relative(file, kSourceDir).string() << " opens " << opened
                      << ", which src/" << name << "/README.md does not list";
      }
    }
  }
}

// The SQL of `code`, as "KEYWORD on line N;" for each string literal (raw ones too) that holds
// INSERT, UPDATE or DELETE, or SELECT unless `reads_allowed`. The same words in comments or in
// names (GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER) do not count.
std::string sql_in(const std::string& code, bool reads_allowed) {
  static const std::regex kWrite(R"(\b(INSERT|UPDATE|DELETE)\b)");
  static const std::regex kRead(R"(\b(SELECT)\b)");
  std::string found;
  for (const auto& [line, literal] : split_code(code).literals) {
    std::smatch m;
    if (std::regex_search(literal, m, kWrite) ||
        (!reads_allowed && std::regex_search(literal, m, kRead))) {
      found += " " + m[1].str() + " on line " + std::to_string(line) + ";";
    }
  }
  return found;
}

TEST(Layering, SqlCountsOnlyInStringLiterals) {
  struct Case {
    const char* code;
    bool reads_allowed;
    const char* found;
  };
  const Case cases[] = {
      {"// SELECT id FROM files\nint UPDATE_COUNT = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;", false,
       ""},
      {"/* DELETE\n */ f(\"ACTION_SELECT\", 'S');\nconn.prepare(\"SELECT id FROM files\");", false,
       " SELECT on line 3;"},
      {"exec(R\"sql(\n  UPDATE files\n)sql\");\nexec(\"a \\\" INSERT\");", true,
       " UPDATE on line 1; INSERT on line 4;"},
      {"prepare(\"SELECT 1\");", true, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(sql_in(c.code, c.reads_allowed), c.found) << c.code;
}

// The library's SQL stays in library/: no other folder's code writes rows, and only search/ reads
// them. Tests may set up their own rows.
TEST(Layering, OnlyTheLibraryWritesSqlAndOnlyItAndSearchReadIt) {
  for (const fs::directory_entry& folder : fs::directory_iterator(kSourceDir / "src")) {
    const std::string name = folder.path().filename().string();
    if (!folder.is_directory() || name == "library") continue;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder.path())) {
      const fs::path& file = entry.path();
      if ((file.extension() != ".h" && file.extension() != ".cpp") || is_test_file(file)) continue;
      EXPECT_EQ(sql_in(read_text(file), name == "search"), "")
          << fs::relative(file, kSourceDir).string() << " holds SQL that belongs in library/";
    }
  }
}

}  // namespace
