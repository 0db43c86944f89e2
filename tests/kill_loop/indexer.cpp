// A test-only indexer: indexes one folder into the persistent library of a data root with the
// stand-in models, then exits. The kill loop starts it as a child and kills it at any moment.
//
//   kill_loop_indexer DATA_ROOT FOLDER
//
// The stand-in variant must already be installed under DATA_ROOT (the test does that once), so
// a kill never leaves a half-written model file behind.
#include <cstdio>
#include <filesystem>
#include <memory>

#include "indexing/scan.h"
#include "library/search_index.h"
#include "model/model_files.h"
#include "pdf/engine.h"
#include "runtime/model_runtime.h"

namespace fs = std::filesystem;
using namespace lumetra;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s DATA_ROOT FOLDER\n", argv[0]);
    return 2;
  }
  const fs::path data = argv[1];
  settings::LibraryFolder folder;
  folder.id = "kill-loop";
  folder.path = argv[2];
  settings::Settings settings;
  settings.folders = {folder};
  settings.read_text_in_images = false;

  // The table of the installed stand-ins: the real names with the sizes found on disk.
  model::ModelFileTable table = model::builtin_file_table();
  const fs::path models = model::download::model_dir(data);
  for (auto* list : {&table.shared, &table.variants[0]}) {
    for (auto& entry : *list) entry.size = model::download::size_of(models / entry.path).value_or(0);
  }
  auto runtime = std::make_shared<runtime::ModelRuntime>(table);
  runtime->set_threads(2);
  pdf::load_engine({LUMETRA_RESOURCE_DIR});

  auto opened = index::SearchIndex::open(data, settings);
  if (!opened) return 1;
  std::shared_ptr<index::SearchIndex> library = std::move(*opened);
  index::IndexJob job{settings, data, library, runtime, [](index::IndexProgress) {},
                      nullptr,  0,    0,       index::loaded_engines()};
  auto phase = index::scan::scan_folder(job, folder);
  if (!phase) {
    std::fprintf(stderr, "indexing failed: %s\n", phase.error().message().c_str());
    return 1;
  }
  return 0;
}
