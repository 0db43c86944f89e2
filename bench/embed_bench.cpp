// The embedding stage alone, on the costly stand-in models: document chunks embedded in runs of
// 1, 2, 4, 8 and 16 chunks, and pictures one at a time, as indexing embeds them. For each it
// prints the median wall and process CPU time, the cores used (CPU over wall) against the cores
// the process may run on, and chunks (or pictures) per second and per CPU-second.
//
// Run it pinned to see how the stage fills the cores it is given:
//   taskset -c 0,1 build/bench/bench/embed_bench     (two cores)
//   build/bench/bench/embed_bench                    (every core)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/usable_cores.h"
#include "bench/cpu_time.h"
#include "embed/image_prep.h"
#include "embed/stored_vectors.h"
#include "runtime/model_runtime.h"
#include "tests/support/stand_in_models.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using namespace lumetra;

namespace {

constexpr size_t kChunks = 8;
constexpr size_t kChunkCharacters = 1200;  // the document chunker's target size
constexpr size_t kPictures = 4;
constexpr size_t kBatches[] = {1, 2, 4, 8};  // indexing embeds a document's chunks 8 at a time
constexpr std::string_view kTitle = "title: manual | text: ";  // one token a character

using bench::Spent;

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Runs `f` once to warm up, then `rounds` times; the medians of wall and CPU time.
template <typename F>
Spent median_of(int rounds, F&& f) {
  (void)bench::measure_spent(f);
  std::vector<double> wall, cpu;
  for (int r = 0; r < rounds; ++r) {
    const Spent s = bench::measure_spent(f);
    wall.push_back(s.wall);
    cpu.push_back(s.cpu);
  }
  return {median(wall), median(cpu)};
}

// A document chunk of about `characters` characters that the stand-in tokenizer cuts into about
// as many tokens as the real tokenizer cuts prose of that length into (~4 characters a token).
// The stand-in's vocabulary has whole-word tokens only for "red", "green" and "blue"; any other
// word would be one token per letter, four times the real count. Returns the text and its
// tokens (one per word).
std::pair<std::string, size_t> chunk_text(std::mt19937& rng, size_t characters) {
  static constexpr const char* kWords[] = {"red", "red", "blue"};
  std::uniform_int_distribution<size_t> pick(0, std::size(kWords) - 1);
  std::string text;
  size_t words = 0;
  while (text.size() < characters) {
    if (!text.empty()) text += ' ';
    text += kWords[pick(rng)];
    ++words;
  }
  return {text, words};
}

// A noisy photo-sized picture, prepared for the encoder at the standard detail.
embed::image_prep::PreparedImage noisy_picture(std::mt19937& rng) {
  imaging::Image image;
  image.width = 1600;
  image.height = 1200;
  image.format = imaging::PixelFormat::kRgb;
  image.pixels.resize(size_t{image.width} * image.height * 3);
  for (uint8_t& byte : image.pixels) byte = static_cast<uint8_t>(rng());
  return embed::image_prep::prepare_image(
      image, embed::image_prep::token_budget(settings::ImageDetail::kStandard));
}

void print_row(const char* what, size_t items, const Spent& s, unsigned cores) {
  const double used = s.wall > 0 ? s.cpu / s.wall : 0;
  std::printf("%-12s %8.2f %8.2f %6.2f %6.2f %9.2f %11.3f\n", what, s.wall, s.cpu, used,
              used / cores, static_cast<double>(items) / s.wall,
              static_cast<double>(items) / s.cpu);
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each row as it is measured
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const unsigned cores = usable_cores();

  test::TempDir root;
  std::ifstream in(test::stand_in_model("stand_in_tokenizer.json"), std::ios::binary);
  const std::string tokenizer(std::istreambuf_iterator<char>(in), {});
  const fs::path costly = LUMETRA_BENCH_MODELS_DIR;
  runtime::ModelRuntime runtime(test::install_stand_in_variant(
      root.path(), settings::ModelVariant::kCompact, tokenizer,
      (costly / "text_costly.onnx").string(), (costly / "vision_costly.onnx").string()));
  runtime.set_threads(cores);
  const runtime::FolderModelContext context{root.path(), settings::ModelVariant::kCompact,
                                            settings::ImageDetail::kStandard};
  if (auto ready = runtime.ensure_ready(context); !ready) {
    std::fprintf(stderr, "cannot load the models: %s\n", ready.error().message().c_str());
    return 1;
  }

  std::mt19937 rng(7);
  std::vector<std::string> chunks;
  size_t tokens = 0;
  for (size_t i = 0; i < kChunks; ++i) {
    auto [text, words] = chunk_text(rng, kChunkCharacters);
    chunks.push_back(std::string(kTitle) + text);
    tokens += words + kTitle.size();
  }
  std::vector<embed::image_prep::PreparedImage> pictures;
  for (size_t i = 0; i < kPictures; ++i) pictures.push_back(noisy_picture(rng));

  bool failed = false;
  auto embed_chunks = [&](size_t batch) {
    for (size_t begin = 0; begin < chunks.size(); begin += batch) {
      const size_t end = std::min(chunks.size(), begin + batch);
      const std::span<const std::string> run(chunks.data() + begin, end - begin);
      auto vectors = embed::embed_texts_normalized(runtime, context, run);
      if (!vectors || !*vectors || (*vectors)->size() != run.size()) failed = true;
    }
  };
  auto embed_pictures = [&] {
    for (const embed::image_prep::PreparedImage& picture : pictures) {
      auto vector = embed::embed_image_normalized(runtime, context, picture);
      if (!vector || !*vector) failed = true;
    }
  };

  std::printf(
      "embedding stage alone: %u usable cores, %u model threads, %d rounds (medians); "
      "%zu chunks of %zu characters (~%zu tokens each), %zu pictures at the standard detail\n",
      cores, runtime.threads(), rounds, kChunks, kChunkCharacters, tokens / kChunks, kPictures);
  std::printf("%-12s %8s %8s %6s %6s %9s %11s\n", "run", "wall s", "CPU s", "cores", "share",
              "items/s", "items/CPU-s");
  std::vector<Spent> by_batch;
  for (size_t batch : kBatches) {
    const Spent s = median_of(rounds, [&] { embed_chunks(batch); });
    by_batch.push_back(s);
    const std::string name = "chunks x" + std::to_string(batch);
    print_row(name.c_str(), kChunks, s, cores);
  }
  print_row("pictures x1", kPictures, median_of(rounds, embed_pictures), cores);
  for (size_t i = 1; i < by_batch.size(); ++i) {
    std::printf("chunks per CPU-second, runs of %zu over runs of 1: %.2f\n", kBatches[i],
                by_batch[0].cpu / by_batch[i].cpu);
  }
  if (failed) {
    std::fprintf(stderr, "a model run gave no vectors\n");
    return 1;
  }
  return 0;
}
