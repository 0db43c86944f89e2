// Video playback in a real web view of the program's web context: a page of the page scheme
// plays a clip made here through the media server at the address the pages make (the page API's
// mediaBase and the encodeURIComponent of the path). Needs a display; ctest runs it under
// tests/support/display_run.sh.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "shell/assets.h"
#include "shell/bridge.h"
#include "shell/media_server.h"
#include "shell/page_fixture.h"
#include "shell/web_context.h"
#include "tests/support/page_script.h"
#include "tests/support/temp_dir.h"
#include "tests/support/video_clips.h"

namespace lumetra::shell {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// What became of playing `path`: "playing" or "error" with the media error's code, and the size
// of the decoded picture.
std::string play_script(const fs::path& path) {
  return "const path = " + json(path.string()).dump() + R"js(;
    const video = document.createElement('video');
    video.muted = true;
    document.body.appendChild(video);
    const outcome = new Promise((resolve) => {
      video.addEventListener('playing', () => resolve('playing'));
      video.addEventListener('error', () => resolve('error ' + video.error.code));
    });
    video.src = window.__LUMETRA__.mediaBase + encodeURIComponent(path);
    video.play().catch(() => {});
    const result = [await outcome, video.videoWidth, video.videoHeight];
    video.remove();
    return result;
  )js";
}

TEST(MediaServerDisplay, AGrantedVideoPlaysThroughTheMediaServer) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display: run under display_run.sh";
  test::TempDir home;
  test_pages::use_private_home(home.path());
  const fs::path root = fs::canonical(home.path());
  const fs::path granted = root / "Clips" / "my clip #1.mp4";
  const fs::path outside = root / "outside.mp4";
  const fs::path unindexed = root / "Clips" / "never indexed.mp4";
  fs::create_directories(granted.parent_path());
  ASSERT_TRUE(test::make_test_pattern(granted, 2));
  fs::copy_file(granted, outside);
  fs::copy_file(granted, unindexed);

  AssetGrants grants;
  grants.grant(granted.parent_path());
  auto server = MediaServer::start(grants);
  ASSERT_TRUE(server) << server.error().message();
  // The library's check stands in: the granted clip is indexed, the copy beside it is not.
  (*server)->set_video_check([&](const fs::path& path) -> Result<bool> { return path == granted; });
  Bridge bridge([](BridgeRequest, Responder responder) { responder.reject("no commands"); });
  bridge.set_media_base((*server)->base());
  auto context = make_web_context(embedded_assets(), bridge, grants);
  ASSERT_TRUE(context) << context.error().message();
  test_pages::Page page = test_pages::open_page(*context, bridge, "main", "index.html");
  WebKitWebView* view = page.view;

  EXPECT_EQ(test::run_in_page(view, "return window.__LUMETRA__.mediaBase;"), (*server)->base());
  EXPECT_EQ(test::run_in_page(view, play_script(granted)), json::parse(R"(["playing", 160, 120])"));
  // MEDIA_ERR_SRC_NOT_SUPPORTED: the refusal reaches the player as a source it cannot load.
  EXPECT_EQ(test::run_in_page(view, play_script(outside)), json::parse(R"(["error 4", 0, 0])"));
  EXPECT_EQ(test::run_in_page(view, play_script(unindexed)), json::parse(R"(["error 4", 0, 0])"));

  test_pages::close_page(page);
  g_object_unref(*context);
}

}  // namespace
}  // namespace lumetra::shell
