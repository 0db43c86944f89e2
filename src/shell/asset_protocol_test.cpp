// The asset scheme in a real web view: a page of the page scheme fetches and draws asset
// addresses as the pages do (encodeURIComponent of the absolute path). Needs a display; ctest runs
// it under tests/support/display_run.sh.
#include "shell/asset_protocol.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/assets.h"
#include "shell/bridge.h"
#include "shell/page_fixture.h"
#include "shell/web_context.h"
#include "tests/support/temp_dir.h"

namespace lumetra::shell {
namespace {

namespace fs = std::filesystem;

// What a fetch of the asset address saw: "failed", or status, Content-Type, Content-Range and
// the body in hex, one per line.
constexpr const char* kFetch = R"js(
  const url = 'asset://localhost/' + encodeURIComponent(path) + suffix;
  try {
    const response = await fetch(url, range ? {headers: {Range: range}} : {});
    const bytes = new Uint8Array(await response.arrayBuffer());
    let hex = '';
    for (const b of bytes) hex += b.toString(16).padStart(2, '0');
    return [response.status, response.headers.get('Content-Type'),
            response.headers.get('Content-Range'), hex].join('\n');
  } catch (e) {
    return 'failed';
  }
)js";

// What an <img> made of the address drew: its size, or "failed".
constexpr const char* kDraw = R"js(
  const image = new Image();
  image.src = 'asset://localhost/' + encodeURIComponent(path) + suffix;
  try {
    await image.decode();
    return image.naturalWidth + 'x' + image.naturalHeight;
  } catch (e) {
    return 'failed';
  }
)js";

std::string hex_of(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char c : bytes) out += {kHex[c >> 4], kHex[c & 15]};
  return out;
}

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A 40 × 30 JPEG with a pattern, so that it is larger than one range of the tests.
void write_jpeg(const fs::path& path) {
  GdkPixbuf* picture = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 40, 30);
  guchar* pixels = gdk_pixbuf_get_pixels(picture);
  const int stride = gdk_pixbuf_get_rowstride(picture);
  for (int y = 0; y < 30; ++y) {
    for (int x = 0; x < 40 * 3; ++x) pixels[y * stride + x] = static_cast<guchar>(x * 7 + y * 13);
  }
  if (!gdk_pixbuf_save(picture, path.c_str(), "jpeg", nullptr, nullptr)) std::abort();
  g_object_unref(picture);
}

// A 500 × 300 TIFF: the format the web view cannot decode.
void write_tiff(const fs::path& path) {
  GdkPixbuf* picture = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 500, 300);
  gdk_pixbuf_fill(picture, 0x2980b9ff);
  if (!gdk_pixbuf_save(picture, path.c_str(), "tiff", nullptr, nullptr)) std::abort();
  g_object_unref(picture);
}

// One window with a web view of the program's web context on its index page.
class PageView {
 public:
  explicit PageView(const AssetGrants& grants, const PictureViews* views = nullptr)
      : bridge_([](BridgeRequest, Responder responder) { responder.reject("no commands"); }) {
    auto made = make_web_context(embedded_assets(), bridge_, grants, views);
    if (!made) std::abort();
    context_ = *made;
    page_ = test_pages::open_page(context_, bridge_, "main", "index.html");
  }
  ~PageView() {
    test_pages::close_page(page_);
    g_object_unref(context_);
  }
  PageView(const PageView&) = delete;
  PageView& operator=(const PageView&) = delete;

  std::string page_uri_now() const { return webkit_web_view_get_uri(page_.view); }

  // Runs `body` as an async function of (path, suffix, range) in the page; its string result.
  std::string call(const char* body, const fs::path& path, std::string_view suffix = "",
                   std::string_view range = "") {
    const nlohmann::json result =
        test::run_in_page(page_.view, "const path = " + nlohmann::json(path.string()).dump() +
                                          ", suffix = " + nlohmann::json(suffix).dump() +
                                          ", range = " + nlohmann::json(range).dump() + ";" + body);
    return result.is_string() ? result.get<std::string>() : result.dump();
  }

 private:
  Bridge bridge_;
  WebKitWebContext* context_ = nullptr;
  test_pages::Page page_;
};

class AssetProtocolTest : public ::testing::Test {
 protected:
  AssetProtocolTest() {
    fs::create_directories(pics());
    for (const fs::path& name : {pics() / "a b.jpg", pics() / "ünï cödé.jpg", pics() / "#%+&?.jpg",
                                 root() / "Pics-private" / "secret.jpg", root() / "outside.jpg",
                                 pics() / "page.html", pics() / "icon.svg"}) {
      fs::create_directories(name.parent_path());
      write_jpeg(name);
    }
    fs::create_symlink(root() / "outside.jpg", pics() / "link-out.jpg");
    grants_.grant(pics());
  }

  fs::path root() const { return fs::canonical(dir_.path()); }
  fs::path pics() const { return root() / "Pics"; }

  test::TempDir dir_;
  AssetGrants grants_;
};

TEST_F(AssetProtocolTest, PagesFetchAndDrawGrantedPicturesOnly) {
  PageView page(grants_);
  ASSERT_EQ(page.page_uri_now(), page_uri("index.html"));
  const std::string whole = hex_of(read_bytes(pics() / "a b.jpg"));
  const struct {
    fs::path path;
    std::string_view suffix;
    bool served;
  } kCases[] = {
      {pics() / "a b.jpg", "", true},
      {pics() / "ünï cödé.jpg", "", true},
      {pics() / "#%+&?.jpg", "", true},
      {root() / "Pics-private" / "secret.jpg", "", false},
      {pics() / ".." / "outside.jpg", "", false},
      {pics(), "%2F%2e%2e%2Foutside.jpg", false},
      {pics() / "link-out.jpg", "", false},
      {pics(), "", false},
      {root() / "outside.jpg", "", false},
      {pics() / "page.html", "", false},
      {pics() / "icon.svg", "", false},
  };
  for (const auto& c : kCases) {
    const std::string label = c.path.string() + std::string(c.suffix);
    if (c.served) {
      EXPECT_EQ(page.call(kFetch, c.path, c.suffix), "200\nimage/jpeg\n\n" + whole) << label;
      EXPECT_EQ(page.call(kDraw, c.path, c.suffix), "40x30") << label;
    } else {
      EXPECT_EQ(page.call(kFetch, c.path, c.suffix), "failed") << label;
      EXPECT_EQ(page.call(kDraw, c.path, c.suffix), "failed") << label;
    }
  }
}

TEST_F(AssetProtocolTest, ARangeAnswersExactlyItsBytes) {
  PageView page(grants_);
  const std::string bytes = read_bytes(pics() / "a b.jpg");
  ASSERT_GT(bytes.size(), 200u);
  const std::string size = std::to_string(bytes.size());
  const std::string last = std::to_string(bytes.size() - 1);
  const struct {
    std::string range;
    std::string answer;
  } kCases[] = {
      {"bytes=100-199",
       "206\nimage/jpeg\nbytes 100-199/" + size + "\n" + hex_of(bytes.substr(100, 100))},
      {"bytes=-10", "206\nimage/jpeg\nbytes " + std::to_string(bytes.size() - 10) + "-" + last +
                        "/" + size + "\n" + hex_of(bytes.substr(bytes.size() - 10))},
      {"bytes=" + size + "-", "failed"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(page.call(kFetch, pics() / "a b.jpg", "", c.range), c.answer) << c.range;
  }
}

TEST_F(AssetProtocolTest, APictureTheWebViewCannotDecodeIsDrawnFromItsView) {
  write_tiff(pics() / "scan.tif");
  write_jpeg(pics() / "photo.tif");  // a JPEG under a TIFF's name is drawn as it is
  // The web view ignores a PNG's or a WebP's orientation: the maker decides whether one needs a
  // view. The names only stand for such pictures; the maker never reads them.
  write_jpeg(pics() / "turned.png");
  write_jpeg(pics() / "turned.webp");
  std::vector<fs::path> asked;
  size_t handed_another_file = 0;  // than the picture asked for, as the grants opened it
  PictureViews views;
  views.make = [&](const fs::path& picture,
                   const RegularFile& file) -> Result<std::optional<RegularFile>> {
    asked.push_back(picture);
    struct stat opened {};
    struct stat named {};
    if (::fstat(file.fd.get(), &opened) != 0 || ::stat(picture.c_str(), &named) != 0 ||
        opened.st_ino != named.st_ino || opened.st_dev != named.st_dev) {
      ++handed_another_file;
    }
    if (picture.filename() == "photo.tif") return std::nullopt;
    return open_regular_file(pics() / "a b.jpg");  // stands for the view made of the picture
  };
  {
    // Before the library is open there are no views: the TIFF goes out as it is, undrawable.
    PageView page(grants_);
    EXPECT_EQ(page.call(kDraw, pics() / "scan.tif"), "failed");
  }
  PageView page(grants_, &views);
  EXPECT_EQ(page.call(kDraw, pics() / "scan.tif"), "40x30");
  EXPECT_EQ(page.call(kFetch, pics() / "scan.tif"),
            "200\nimage/jpeg\n\n" + hex_of(read_bytes(pics() / "a b.jpg")));
  EXPECT_EQ(page.call(kDraw, pics() / "photo.tif"), "40x30");
  EXPECT_EQ(page.call(kFetch, pics() / "photo.tif"),
            "200\nimage/tiff\n\n" + hex_of(read_bytes(pics() / "photo.tif")));
  for (const char* name : {"turned.png", "turned.webp"}) {
    EXPECT_EQ(page.call(kFetch, pics() / name),
              "200\nimage/jpeg\n\n" + hex_of(read_bytes(pics() / "a b.jpg")))
        << name;
  }
  // A JPEG, which the web view turns upright itself, never waits for a view.
  EXPECT_EQ(page.call(kDraw, pics() / "a b.jpg"), "40x30");
  std::ranges::sort(asked);
  asked.erase(std::unique(asked.begin(), asked.end()), asked.end());
  EXPECT_EQ(asked, (std::vector<fs::path>{pics() / "photo.tif", pics() / "scan.tif",
                                          pics() / "turned.png", pics() / "turned.webp"}));
  EXPECT_EQ(handed_another_file, 0u);

  // A view that cannot be made fails the load.
  write_tiff(pics() / "damaged.tif");
  views.make = [](const fs::path&, const RegularFile&) -> Result<std::optional<RegularFile>> {
    return fail(AppError::Kind::kUnreadableImage);
  };
  EXPECT_EQ(page.call(kDraw, pics() / "damaged.tif"), "failed");
}

TEST_F(AssetProtocolTest, WithoutAGrantNothingLoads) {
  AssetGrants none;
  PageView page(none);
  EXPECT_EQ(page.call(kFetch, pics() / "a b.jpg"), "failed");
}

}  // namespace
}  // namespace lumetra::shell

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // The web context keeps its data in the per-user folders: private ones for this run.
  lumetra::test::TempDir home;
  lumetra::shell::test_pages::use_private_home(home.path());
  gtk_init(&argc, &argv);
  return RUN_ALL_TESTS();
}
