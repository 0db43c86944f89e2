/*
 * Checks how PDFs become text chunks, page pictures and a first-page rendering, from the helper
 * functions up to whole documents. The helper tests call page_chunks and render_size on plain
 * values, and the EngineTest cases bind libraries directly without touching the process-wide
 * engine. The DocumentTest cases share that engine, load it in SetUp, write generated PDFs into a
 * temporary folder and read them back through read_document. Expected values sit on the limits
 * declared in document.h, so changing a limit there means reworking the numbers here.
 */
#include "pdf/document.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <thread>

#include "pdf/engine.h"
#include "tests/support/pdf_writer.h"
#include "tests/support/run_tool.h"
#include "tests/support/temp_dir.h"

namespace lumetra::pdf {
namespace {

namespace fs = std::filesystem;
using test::TestPage;

const fs::path kResourceDir = LUMETRA_RESOURCE_DIR;

fs::path write(const fs::path& path, const std::string& bytes) {
  // The temporary stream closes at the end of this statement, so the bytes are written out before
  // a caller opens the returned path.
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

// Words of single letters, "a b c ...", `chars` characters long.
std::string letter_words(size_t chars) {
  std::string text;
  // The length grows 1, 3, 5 and so on, so an even request ends one over: 2500 gives 2501
  // characters, 1251 letters and 1250 spaces.
  for (size_t i = 0; text.size() < chars; ++i) {
    if (!text.empty()) text += ' ';
    text += static_cast<char>('a' + i % 26);
  }
  return text;
}

// Lines of at most `width` characters, broken at spaces.
std::vector<std::string> wrap(const std::string& text, size_t width) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = std::min(at + width, text.size());
    // The space stays at the end of its line, so the lines put together give back the text
    // exactly. The text needs a space within each `width` characters, or `at` would not advance.
    if (end < text.size()) end = text.rfind(' ', end) + 1;
    lines.push_back(text.substr(at, end - at));
    at = end;
  }
  return lines;
}

// Puts back the one space that page_chunks drops where it starts a new chunk, so the result can be
// compared with the page's normalised text.
std::string join_chunks(const std::vector<TextChunk>& chunks) {
  std::string all;
  for (const TextChunk& c : chunks) all += (all.empty() ? "" : " ") + c.text;
  return all;
}

TEST(PageChunksTest, PacksWordsUpTo1200Characters) {
  const std::string w1199(1199, 'x');
  struct Case {
    const char* name;
    std::string text;
    std::vector<size_t> sizes;  // characters of each chunk
  };
  // 1199 characters, a space and "y" would make 1201, so "y" moves on; with 1198 the sum is
  // exactly 1200 and fits. The multi-byte case is also 1200 characters but 1201 bytes, so counting
  // bytes would split it.
  const Case cases[] = {
      {"empty", " \n\t ", {}},
      {"exactly full", w1199 + " y", {1199, 1}},
      {"full with the space", std::string(1198, 'x') + " y", {1200}},
      {"word longer than a chunk", "a " + std::string(1300, 'z') + " b", {1, 1300, 1}},
      {"multi-byte characters count once",
       std::string("\xC3\xA9") + std::string(1197, 'e') + " y",
       {1200}},
  };
  for (const Case& c : cases) {
    std::vector<TextChunk> chunks = page_chunks(c.text, 7);
    ASSERT_EQ(chunks.size(), c.sizes.size()) << c.name;
    for (size_t i = 0; i < chunks.size(); ++i) {
      std::string_view t = chunks[i].text;
      size_t chars = 0;
      // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so C3 A9 counts as one
      // character.
      for (unsigned char b : t) chars += (b & 0xC0) != 0x80;
      EXPECT_EQ(chars, c.sizes[i]) << c.name << " chunk " << i;
      EXPECT_EQ(chunks[i].page, 7u);
    }
  }

  // 2500 characters of single-letter words: every chunk full but for the last, nothing lost.
  const std::string letters = letter_words(2500);
  std::vector<TextChunk> chunks = page_chunks(letters, 3);
  // The 1251 letters divide into 600, 600 and 51.
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[0].text.size(), 1199u);  // 600 letters and 599 spaces; one more word won't fit
  EXPECT_EQ(chunks[1].text.size(), 1199u);
  EXPECT_EQ(join_chunks(chunks), letters);
  // E2 80 83 is U+2003, an em space: white space outside ASCII separates words too, and a run of
  // it shrinks to one space.
  EXPECT_EQ(join_chunks(page_chunks(" one\n\ntwo\xE2\x80\x83three ", 1)), "one two three");
}

TEST(RenderSizeTest, FitsTheLimitInEachDirection) {
  using Size = std::pair<uint32_t, uint32_t>;
  EXPECT_EQ(render_size(612, 792, kThumbnailRenderSize), Size(612, 720));
  EXPECT_EQ(render_size(612, 792, kPagePictureSize), Size(612, 792));
  EXPECT_EQ(render_size(2000, 1000, kPagePictureSize), Size(1600, 1000));
  // 100.4 rounds down and 20.5 rounds up; in the next case 0.2 rounds to 0 and is raised to 1.
  EXPECT_EQ(render_size(100.4f, 20.5f, kPagePictureSize), Size(100, 21));
  EXPECT_EQ(render_size(0.2f, 0.2f, kPagePictureSize), Size(1, 1));
  EXPECT_EQ(render_size(0, 792, kPagePictureSize), std::nullopt);
  EXPECT_EQ(render_size(-612, 792, kPagePictureSize), std::nullopt);
  EXPECT_EQ(render_size(std::nanf(""), 792, kPagePictureSize), std::nullopt);
}

TEST(EngineTest, MissingLibraryLeavesPdfSupportOff) {
  test::TempDir dir;
  EXPECT_FALSE(Engine::bind({}).has_value());
  EXPECT_FALSE(Engine::bind({dir.path(), dir.path() / "nowhere"}).has_value());
  fs::path pdf = write(dir.path() / "a.pdf", test::make_pdf({{{"Hello"}}}));
  // The null engine is passed explicitly, so the outcome does not depend on whether another test
  // in this process has loaded one.
  EXPECT_EQ(read_document(nullptr, pdf).error(), ReadFailure::kNeedsPdfSupport);
}

TEST(EngineTest, BindsTheFirstCandidateThatIsTheEngine) {
  test::TempDir dir;
  fs::create_directory(dir.path() / "garbage");
  write(dir.path() / "garbage" / "libpdfium.so", "not a library");
  // A real shared library without the engine's functions.
  fs::create_directory(dir.path() / "other");
  // The copy takes the engine's file name because bind looks for no other; it opens, then fails
  // the function lookup.
  fs::copy_file(LUMETRA_OTHER_LIBRARY, dir.path() / "other" / "libpdfium.so");
  EXPECT_FALSE(Engine::bind({dir.path() / "garbage", dir.path() / "other"}).has_value());

  // The unusable first folder must be passed over. This engine is never initialised, so its
  // destructor may close the library when the test ends.
  std::optional<Engine> engine = Engine::bind({dir.path() / "garbage", kResourceDir});
  ASSERT_TRUE(engine.has_value());
  EXPECT_EQ(engine->path(), kResourceDir / "libpdfium.so");
}

class DocumentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only the first call in the process binds and initialises the engine; later tests reuse it.
    // The missing folder in front has to be skipped.
    load_engine({dir_.path() / "nowhere", kResourceDir});
    ASSERT_TRUE(engine_loaded());
  }

  // Each test gets a new fixture and so its own dir_; names need to differ only within one test.
  fs::path pdf(const std::string& name, const std::vector<TestPage>& pages) {
    return write(dir_.path() / name, test::make_pdf(pages));
  }

  test::TempDir dir_;
};

// 54 characters, above kTextThreshold, so one such line makes a text page.
const std::string kLongLine = "Lumetra reads the text of every page of this document.";

TEST_F(DocumentTest, TextPagesGiveChunksAndTextPoorPagesGivePictures) {
  const std::string exactly40(40, 'w');
  fs::path file = pdf("three.pdf", {{{kLongLine, "Second line here."}},
                                    {{"Figure 2"}},
                                    {{"  " + exactly40 + "  "}},
                                    {{std::string(39, 'v')}}});
  DocumentResult result = read_document(file);
  ASSERT_TRUE(result.has_value());
  // Page 3 just reaches the threshold with 40 characters, while pages 2 and 4, with 8 and 39,
  // leave no chunk. The line break on page 1 becomes a single space.
  const std::vector<TextChunk> want = {{kLongLine + " Second line here.", 1}, {exactly40, 3}};
  EXPECT_EQ(result->chunks, want);
  ASSERT_EQ(result->pages.size(), 2u);
  EXPECT_EQ(result->pages[0].page, 2u);
  EXPECT_EQ(result->pages[1].page, 4u);
  const imaging::Image& picture = result->pages[0].picture;
  EXPECT_EQ(picture.format, imaging::PixelFormat::kRgba);
  EXPECT_EQ(picture.width, 612u);
  EXPECT_EQ(picture.height, 792u);
  EXPECT_EQ(std::vector<uint8_t>(picture.pixels.begin(), picture.pixels.begin() + 4),
            (std::vector<uint8_t>{255, 255, 255, 255}));  // opaque white background
  ASSERT_TRUE(result->first_page.has_value());
  EXPECT_EQ(result->first_page->width, 612u);
  EXPECT_EQ(result->first_page->height, 720u);
  // The text is drawn: some pixel of page 1 is dark.
  bool dark = false;
  // Steps of 4 visit the red byte of each RGBA pixel, which is 255 on the white background.
  for (size_t i = 0; i < result->first_page->pixels.size(); i += 4) {
    dark |= result->first_page->pixels[i] < 100;
  }
  EXPECT_TRUE(dark);
}

TEST_F(DocumentTest, LongPageTextIsSplitIntoChunksOfItsPage) {
  const std::string letters = letter_words(2500);
  fs::path file = pdf("long.pdf", {{{kLongLine}}, {wrap(letters, 90)}});
  DocumentResult result = read_document(file);
  ASSERT_TRUE(result.has_value());
  // One chunk from page 1 and three from the 2501 characters of page 2.
  ASSERT_EQ(result->chunks.size(), 4u);
  EXPECT_EQ(result->chunks[0].page, 1u);
  std::vector<TextChunk> page2(result->chunks.begin() + 1, result->chunks.end());
  for (const TextChunk& c : page2) {
    EXPECT_EQ(c.page, 2u);
    EXPECT_LE(c.text.size(), kChunkSize);
  }
  // The line breaks made by wrap must leave no trace, as words are rejoined by single spaces.
  EXPECT_EQ(join_chunks(page2), letters);
  EXPECT_TRUE(result->pages.empty());
}

TEST_F(DocumentTest, PageAndPictureCapsBoundTheWork) {
  std::vector<TestPage> many(305, TestPage{{kLongLine}});
  DocumentResult text = read_document(pdf("many.pdf", many));
  ASSERT_TRUE(text.has_value());
  // Each page yields exactly one chunk, so the chunk count is the number of pages read; pages 301
  // to 305 are ignored.
  ASSERT_EQ(text->chunks.size(), kPageLimit);
  EXPECT_EQ(text->chunks.back().page, kPageLimit);

  // Pages without text, as in a scan: only the first 20 become pictures.
  std::vector<TestPage> scans(30, TestPage{{}, 200, 300, "0.2 0.4 0.6 rg 20 20 160 260 re f\n"});
  DocumentResult scanned = read_document(pdf("scan.pdf", scans));
  ASSERT_TRUE(scanned.has_value());
  EXPECT_TRUE(scanned->chunks.empty());
  ASSERT_EQ(scanned->pages.size(), kPagePictureLimit);
  for (size_t i = 0; i < scanned->pages.size(); ++i) {
    EXPECT_EQ(scanned->pages[i].page, i + 1);
  }
  const imaging::Image& p = scanned->pages[0].picture;
  // Row 150, column 100 of a 200 × 300 picture, four bytes a pixel with no padding between rows:
  // byte 120400, well inside the rectangle.
  const uint8_t* middle = &p.pixels[(150 * p.width + 100) * 4];
  // 0.2 and 0.6 of 255 are 51 and 153; swapped red and blue channels would fail both checks.
  EXPECT_NEAR(middle[0], 51, 2);  // the filled rectangle, red first
  EXPECT_NEAR(middle[2], 153, 2);
}

TEST_F(DocumentTest, CharactersBeyondTheBasicPlaneKeepThePageText) {
  // 40 characters, each a mathematical bold A (two UTF-16 units).
  fs::path file =
      pdf("math.pdf",
          {{{}, 612, 792, "BT /F2 12 Tf 36 700 Td (" + std::string(40, 'A') + ") Tj ET\n"}});
  DocumentResult result = read_document(file);
  ASSERT_TRUE(result.has_value());
  // U+1D400 in UTF-8. The engine hands out UTF-16, where this character is a surrogate pair, and
  // both halves must be converted together.
  std::string bold_a = "\xF0\x9D\x90\x80";
  std::string want;
  for (int i = 0; i < 40; ++i) want += bold_a;
  ASSERT_EQ(result->chunks.size(), 1u);
  EXPECT_EQ(result->chunks[0].text, want);
}

TEST_F(DocumentTest, ProtectedAndDamagedDocumentsAreRefused) {
  fs::path plain = pdf("plain.pdf", {{{kLongLine}}});
  fs::path locked = dir_.path() / "locked.pdf";
  // Without a zero exit status locked.pdf might not exist, and the read would report kUnreadable
  // instead.
  ASSERT_EQ(test::run_tool({"qpdf", "--encrypt", "secret", "owner", "256", "--", plain.string(),
                            locked.string()}),
            0);
  EXPECT_EQ(read_document(locked).error(), ReadFailure::kProtected);

  const std::string bytes = test::make_pdf({{{kLongLine}}});
  EXPECT_EQ(read_document(write(dir_.path() / "junk.pdf", "%PDF-1.4 nothing else")).error(),
            ReadFailure::kUnreadable);
  EXPECT_EQ(read_document(write(dir_.path() / "empty.pdf", "")).error(), ReadFailure::kUnreadable);
  EXPECT_EQ(read_document(dir_.path() / "missing.pdf").error(), ReadFailure::kUnreadable);
  // A folder exists as a path but cannot be read as a document.
  EXPECT_EQ(read_document(dir_.path()).error(), ReadFailure::kUnreadable);
}

TEST_F(DocumentTest, ThreadsReadingAtOnceGetTheSameResults) {
  fs::path file = pdf("shared.pdf", {{{kLongLine}}, {{"short"}}, {{kLongLine, kLongLine}}});
  DocumentResult alone = read_document(file);
  ASSERT_TRUE(alone.has_value());
  std::vector<DocumentResult> results(4);
  std::vector<std::thread> threads;
  // Each thread writes only its own element, and the vector keeps its size, so the references stay
  // valid until the joins.
  for (DocumentResult& r : results) threads.emplace_back([&] { r = read_document(file); });
  for (std::thread& t : threads) t.join();
  for (const DocumentResult& r : results) {
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->chunks, alone->chunks);
    ASSERT_EQ(r->pages.size(), 1u);
    // Page 2 is the only text-poor page; its rendering must match the single-threaded one byte for
    // byte.
    EXPECT_EQ(r->pages[0].picture.pixels, alone->pages[0].picture.pixels);
  }
}

}  // namespace
}  // namespace lumetra::pdf
