// Keeps the layering of src/ true as code is added: every #include "folder/..." of a file under
// src/<layer>/ must name its own folder or one its row of src/layers.txt allows, and the rows
// themselves must point one way (a row names only folders of earlier rows).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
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

}  // namespace
