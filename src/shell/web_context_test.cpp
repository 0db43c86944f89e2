#include "shell/web_context.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <vector>

#include "tests/support/temp_dir.h"

namespace lumetra::shell {
namespace {

namespace fs = std::filesystem;

// Only a render node stands for a GPU: a card node alone (a display without rendering) or no
// folder at all leaves software GL; LIBGL_ALWAYS_SOFTWARE forces it whatever the folder holds.
TEST(WebContext, SoftwareGlOnlyWithoutRenderNode) {
  struct Case {
    bool folder;
    std::vector<const char*> nodes;
    const char* forced;  // LIBGL_ALWAYS_SOFTWARE, null: unset
    bool software;
  };
  const Case cases[] = {
      {false, {}, nullptr, true},        {true, {}, nullptr, true},
      {true, {"card0"}, nullptr, true},  {true, {"card0", "renderD128"}, nullptr, false},
      {true, {"renderD128"}, "1", true}, {true, {"renderD128"}, "0", false},
      {true, {"renderD128"}, "", false},
  };
  const char* kept = std::getenv("LIBGL_ALWAYS_SOFTWARE");
  const std::string saved = kept ? kept : "";
  for (const Case& c : cases) {
    test::TempDir root;
    const fs::path dri = root.path() / "dri";
    if (c.folder) {
      fs::create_directories(dri);
      for (const char* node : c.nodes) std::ofstream(dri / node).put('\n');
    }
    if (c.forced) {
      setenv("LIBGL_ALWAYS_SOFTWARE", c.forced, 1);
    } else {
      unsetenv("LIBGL_ALWAYS_SOFTWARE");
    }
    EXPECT_EQ(software_gl_only(dri), c.software)
        << (c.folder ? c.nodes.size() : 0) << " nodes, forced " << (c.forced ? c.forced : "unset");
  }
  if (kept) {
    setenv("LIBGL_ALWAYS_SOFTWARE", saved.c_str(), 1);
  } else {
    unsetenv("LIBGL_ALWAYS_SOFTWARE");
  }
}

}  // namespace
}  // namespace lumetra::shell
