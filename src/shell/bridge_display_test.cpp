// The page bridge end to end inside one process: real web views on the real web context and
// embedded pages, driven from page script, with a fake dispatcher standing in for the commands.
// Needs a display and a session bus: ctest runs it through tests/support/display_run.sh.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "base/sha256.h"
#include "commands/quick_commands.h"
#include "shell/asset_grants.h"
#include "shell/assets.h"
#include "shell/bridge.h"
#include "shell/page_fixture.h"
#include "shell/web_context.h"
#include "tests/support/page_script.h"
#include "tests/support/temp_dir.h"

namespace lumetra::shell {
namespace {

using nlohmann::json;

constexpr int kConcurrentInvokes = 1000;

using test::spin_until;

// The bytes both the page and the test make for an upload of `size` bytes.
std::string upload_bytes(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<char>(static_cast<uint32_t>(i * 2654435761u) >> 24);
  }
  return bytes;
}

std::string sha256_hex(std::string_view bytes) {
  auto sha = Sha256::start();
  if (!sha) return sha.error().message();
  sha->update(bytes.data(), bytes.size());
  const auto digest = sha->finish();
  return hex_lower(digest);
}

// Stands in for the command table: a few names with known answers, and the real body of the one
// command that takes bytes, staging into `index_dir`; every request recorded. Dispatch runs on
// the main thread; the threads it starts only answer responders they own.
class FakeCore {
 public:
  explicit FakeCore(std::filesystem::path index_dir) : index_dir_(std::move(index_dir)) {}

  struct Seen {
    std::string name;
    json args;
    std::string window;
  };

  void dispatch(BridgeRequest request, Responder responder) {
    seen_.push_back({request.name, json::parse(request.args_json, nullptr, false), request.window});
    const json& args = seen_.back().args;
    if (request.name == "echo") return responder.resolve(request.args_json);
    if (request.name == "fail") return responder.reject(args.value("message", ""));
    if (request.name == "drop") return;
    if (request.name == "from_thread") {
      threads_.emplace_back(
          [r = std::move(responder)]() mutable { r.resolve(R"({"from":"another thread"})"); });
      return;
    }
    if (request.name == "held") return hold(std::move(responder), args.value("i", -1));
    if (request.name == "late") {
      late_.emplace(std::move(responder));
      return;
    }
    if (request.name == "upload") {
      const std::string& bytes = request.bytes.value_or("");
      return responder.resolve(json{{"size", bytes.size()}, {"sha256", sha256_hex(bytes)}}.dump());
    }
    if (request.name == "stage_pasted_image") {
      auto staged = commands::stage_pasted_image(index_dir_, request.bytes);
      if (!staged) return responder.reject(staged.error().message());
      return responder.resolve(json(staged->string()).dump());
    }
    responder.reject("Command " + request.name + " not found");
  }

  size_t count(std::string_view name) const {
    return std::count_if(seen_.begin(), seen_.end(), [&](const Seen& s) { return s.name == name; });
  }
  const std::vector<Seen>& seen() const { return seen_; }

  void join() {
    for (auto& thread : threads_) thread.join();
    threads_.clear();
  }

  // The request of "late", kept unanswered until answer_late.
  bool holds_late() const { return late_.has_value(); }
  void answer_late(const std::string& value_json) {
    late_->resolve(value_json);
    late_.reset();
  }

 private:
  // Holds the requests until all of them are in, then answers them from four threads in a
  // shuffled order, each twice (the second answer must go nowhere).
  void hold(Responder responder, int index) {
    held_.push_back({index, std::move(responder)});
    if (held_.size() < static_cast<size_t>(kConcurrentInvokes)) return;
    std::vector<size_t> order(held_.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    constexpr size_t kThreads = 4;
    std::vector<std::vector<std::pair<int, Responder>>> shares(kThreads);
    for (size_t i = 0; i < order.size(); ++i) {
      shares[i % kThreads].push_back(std::move(held_[order[i]]));
    }
    held_.clear();
    for (auto& share : shares) {
      threads_.emplace_back([share = std::move(share)]() mutable {
        for (auto& [i, r] : share) {
          r.resolve(json{{"i", i}}.dump());
          r.reject("answered twice");
        }
      });
    }
  }

  std::filesystem::path index_dir_;
  std::vector<Seen> seen_;
  std::vector<std::pair<int, Responder>> held_;
  std::optional<Responder> late_;
  std::vector<std::thread> threads_;
};

using test_pages::Page;

class BridgeDisplay : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display: run under display_run.sh";
    home_ = new test::TempDir;
    test_pages::use_private_home(home_->path());
    core_ = new FakeCore(home_->path() / "index");
    bridge_ = new Bridge([](BridgeRequest request, Responder responder) {
      core_->dispatch(std::move(request), std::move(responder));
    });
    grants_ = new AssetGrants;
    auto context = make_web_context(embedded_assets(), *bridge_, *grants_);
    ASSERT_TRUE(context) << context.error().message();
    context_ = *context;
    main_ = test_pages::open_page(context_, *bridge_, "main", "index.html");
    quick_ = test_pages::open_page(context_, *bridge_, "quick", "quick.html");
  }

  static void TearDownTestSuite() {
    for (Page* page : {&main_, &quick_}) test_pages::close_page(*page);
    if (context_) g_object_unref(context_);
    context_ = nullptr;
    if (core_) core_->join();
    spin_until([] { return !g_main_context_pending(nullptr); }, std::chrono::seconds(5));
    delete bridge_;
    delete grants_;
    delete core_;
    delete home_;
  }

  static json run(const Page& page, const std::string& body) {
    return test::run_in_page(page.view, body);
  }

  static std::string settle(const std::string& promise) { return test::settle(promise); }

  static test::TempDir* home_;
  static FakeCore* core_;
  static Bridge* bridge_;
  static AssetGrants* grants_;
  static WebKitWebContext* context_;
  static Page main_;
  static Page quick_;
};

test::TempDir* BridgeDisplay::home_ = nullptr;
FakeCore* BridgeDisplay::core_ = nullptr;
Bridge* BridgeDisplay::bridge_ = nullptr;
AssetGrants* BridgeDisplay::grants_ = nullptr;
WebKitWebContext* BridgeDisplay::context_ = nullptr;
Page BridgeDisplay::main_;
Page BridgeDisplay::quick_;

TEST_F(BridgeDisplay, InvokesSettleWithTheAnswerOfTheCommand) {
  const struct {
    const Page& page;
    std::string window;
    std::string name;
    std::string args;
    json expected;
  } kCases[] = {
      {main_, "main", "echo", R"({"a":[1,"x"],"b":null})",
       json::parse(R"(["resolved",{"a":[1,"x"],"b":null}])")},
      {quick_, "quick", "echo", "{}", json::parse(R"(["resolved",{}])")},
      {main_, "main", "fail", R"({"message":"No such folder"})",
       json::parse(R"(["rejected","string","No such folder"])")},
      {quick_, "quick", "from_thread", "{}",
       json::parse(R"(["resolved",{"from":"another thread"}])")},
      {main_, "main", "drop", "{}",
       json::parse(R"(["rejected","string","Command drop was not answered"])")},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.window + " " + c.name);
    const size_t before = core_->seen().size();
    EXPECT_EQ(run(c.page, settle("window.__LUMETRA__.invoke('" + c.name + "', " + c.args + ")")),
              c.expected);
    ASSERT_EQ(core_->seen().size(), before + 1);
    EXPECT_EQ(core_->seen().back().window, c.window);
    EXPECT_EQ(core_->seen().back().args, json::parse(c.args));
  }
  EXPECT_EQ(run(quick_, "return [window.__LUMETRA__.inShell, window.__LUMETRA__.label];"),
            json::parse(R"([true,"quick"])"));
}

TEST_F(BridgeDisplay, ConcurrentInvokesAreEachAnsweredOnceWithTheirOwnReply) {
  const json wrong =
      run(main_, "const all = []; for (let i = 0; i < " + std::to_string(kConcurrentInvokes) +
                     "; ++i) {"
                     "  all.push(window.__LUMETRA__.invoke('held', { i }).then("
                     "    (v) => (v.i === i ? null : [i, v]), (e) => [i, e]));"
                     "}"
                     "return (await Promise.all(all)).filter((x) => x !== null);");
  EXPECT_EQ(wrong, json::array());
  EXPECT_EQ(core_->count("held"), static_cast<size_t>(kConcurrentInvokes));
}

// A file chooser left open, or a long restore, answers its request long after it came. WebKit
// drops its shared JavaScript context after ten seconds without use, and says nothing when it
// does, so this test lets that much time pass with no request in between before it answers.
// An answer made as a value of the request's context crashed the program here.
TEST_F(BridgeDisplay, AnAnswerGivenLongAfterItsRequestArrivesIntact) {
  constexpr auto kPastWebKitsIdleContext = std::chrono::seconds(12);
  for (int round = 0; round < 3; ++round) {
    run(main_, "window.__late = window.__LUMETRA__.invoke('late', {}); return true;");
    ASSERT_TRUE(spin_until([] { return core_->holds_late(); }));
    const auto answer_at = std::chrono::steady_clock::now() + kPastWebKitsIdleContext;
    spin_until([&] { return std::chrono::steady_clock::now() >= answer_at; });
    core_->answer_late(json{{"round", round}, {"text", std::string(100000, 'x')}}.dump());
    EXPECT_EQ(run(main_, settle("window.__late.then((v) => [v.round, v.text.length])")),
              json::parse("[\"resolved\", [" + std::to_string(round) + ", 100000]]"));
  }
  EXPECT_EQ(run(main_, settle("window.__LUMETRA__.invoke('echo', { after: 'late' })")),
            json::parse(R"(["resolved", {"after": "late"}])"));
}

TEST_F(BridgeDisplay, EventsReachTheWindowsTheyAreSentTo) {
  const std::string listen =
      "window.got = []; await window.__LUMETRA__.listen('ping', (e) => got.push([e.event, "
      "e.payload])); return null;";
  ASSERT_EQ(run(main_, listen), nullptr);
  ASSERT_EQ(run(quick_, listen), nullptr);
  std::thread([] {
    EXPECT_TRUE(bridge_->emit_to("quick", "ping", R"({"to":"quick"})"));
    EXPECT_TRUE(bridge_->emit("ping", R"({"to":"every window"})"));
    EXPECT_TRUE(bridge_->emit_to("nobody", "ping", R"({"to":"nobody"})"));
    EXPECT_TRUE(bridge_->emit_to("main", "ping", R"({"to":"main"})"));
  }).join();
  // Events to one window arrive in order, so the last one each page expects closes its list.
  const std::string two =
      "while (got.length < 2) await new Promise((r) => setTimeout(r, 5));"
      "return got;";
  EXPECT_EQ(run(main_, two),
            json::parse(R"([["ping",{"to":"every window"}],["ping",{"to":"main"}]])"));
  EXPECT_EQ(run(quick_, two),
            json::parse(R"([["ping",{"to":"quick"}],["ping",{"to":"every window"}]])"));
}

TEST_F(BridgeDisplay, UploadsArriveIntactUpToTheirLimit) {
  const std::string unreadable = "This picture can't be read. Try a JPG or PNG.";
  const struct {
    std::string name;
    size_t size;
    json refused;  // the command's answer; null when the bytes arrive and are echoed
  } kCases[] = {
      {"upload", 16u << 20, nullptr},
      {"upload", kMaxUploadBytes, nullptr},
      // The command decides about sizes: it gets an empty body, and one cut a byte past the
      // limit, and refuses both.
      {"stage_pasted_image", 0, unreadable},
      {"stage_pasted_image", kMaxUploadBytes + 1, unreadable},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name + " " + std::to_string(c.size));
    const size_t before = core_->count(c.name);
    const json seen = run(main_, "const b = new Uint8Array(" + std::to_string(c.size) +
                                     ");"
                                     "for (let i = 0; i < b.length; ++i) "
                                     "  b[i] = Math.imul(i, 2654435761) >>> 24;" +
                                     settle("window.__LUMETRA__.invokeBytes('" + c.name + "', b)"));
    if (c.refused.is_null()) {
      EXPECT_EQ(seen, (json{"resolved",
                            {{"size", c.size}, {"sha256", sha256_hex(upload_bytes(c.size))}}}));
    } else {
      EXPECT_EQ(seen, (json{"rejected", "string", c.refused}));
    }
    EXPECT_EQ(core_->count(c.name), before + 1);
  }
  EXPECT_FALSE(std::filesystem::exists(home_->path() / "index" / "pasted"));
}

TEST_F(BridgeDisplay, NoBodyAPageSendsEndsTheProgram) {
  // What the page API sends: bytes of any view over their own range; anything else (a Blob
  // above all, whose body the web process leaves as a reference to its blob registry) goes as an
  // empty body.
  const auto echoed = [](std::string_view bytes) {
    return json{"resolved", {{"size", bytes.size()}, {"sha256", sha256_hex(bytes)}}};
  };
  const struct {
    std::string body;
    json expected;
  } kThroughTheApi[] = {
      {"new Uint8Array([1, 2, 3, 4, 5]).subarray(1, 4)", echoed("\x02\x03\x04")},
      {"new DataView(new Uint8Array([7, 8, 9]).buffer, 1)", echoed("\x08\x09")},
      {"new Uint8Array([7, 8, 9]).buffer", echoed("\x07\x08\x09")},
      {"new Uint8Array(0)", echoed("")},
      {"new Blob([new Uint8Array([1, 2, 3])])", echoed("")},
      {"new Blob([])", echoed("")},
      {"new File([new Uint8Array([1])], 'a.png', { type: 'image/png' })", echoed("")},
      {"(() => { const f = new FormData(); f.append('a', new Blob(['x'])); return f; })()",
       echoed("")},
      {"'text'", echoed("")},
      {"new ReadableStream({ start(c) { c.enqueue(new Uint8Array([1])); c.close(); } })",
       echoed("")},
      {"undefined", echoed("")},
  };
  for (const auto& c : kThroughTheApi) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(run(main_, settle("window.__LUMETRA__.invokeBytes('upload', " + c.body + ")")),
              c.expected);
  }

  // Bodies posted by page script itself, a guessed token among them, are refused unread; the
  // relay's own event sent with a Blob posts an empty body.
  const size_t before = core_->count("upload");
  const std::string posted =
      "const post = (init) => fetch('lumetra://localhost/__bridge__/upload',"
      "  Object.assign({ method: 'POST' }, init)).then((r) => r.json(), (e) => 'fetch failed');"
      "const form = new FormData(); form.append('a', new File(['x'], 'a.png'));"
      "const stream = new ReadableStream({ pull(c) { c.close(); } });"
      "return [await post({ body: new Blob([new Uint8Array([1, 2, 3])]) }),"
      "  await post({ body: new Blob([]) }), await post({ body: form }),"
      "  await post({ body: 'text' }), await post({}),"
      "  await post({ body: stream, duplex: 'half' }),"
      "  await post({ body: new Uint8Array([1]), headers: { 'X-Lumetra-Upload': 'guess' } })];";
  const json refused = {{"ok", false}, {"error", kForeignSender}};
  // WebKit sends no stream to a custom scheme: that fetch fails in the page.
  EXPECT_EQ(run(main_, posted),
            json::array({refused, refused, refused, refused, refused, "fetch failed", refused}));
  EXPECT_EQ(run(main_,
                "const reply = new Promise((r) => document.addEventListener("
                "  'lumetra-bridge-reply', (e) => r(JSON.parse(e.detail)), { once: true }));"
                "document.dispatchEvent(new CustomEvent('lumetra-bridge-upload', { detail: "
                "  { id: -1, name: 'upload', bytes: new Blob([new Uint8Array([1])]) } }));"
                "return await reply;"),
            (json{{"id", -1}, {"ok", true}, {"value", {{"size", 0}, {"sha256", sha256_hex("")}}}}));
  EXPECT_EQ(core_->count("upload"), before + 1);
  // The program is still there to answer.
  EXPECT_EQ(run(main_, settle("window.__LUMETRA__.invoke('echo', {})")),
            json::parse(R"(["resolved",{}])"));
}

TEST_F(BridgeDisplay, ARequestNestedTooDeepIsRefusedAndTheProgramGoesOn) {
  const auto nested = [](int depth) {
    return "JSON.parse('['.repeat(" + std::to_string(depth) + ") + ']'.repeat(" +
           std::to_string(depth) + "))";
  };
  EXPECT_EQ(run(main_, settle("window.__LUMETRA__.invoke('echo', { a: " + nested(10) + " })")),
            (json{"resolved", {{"a", json::parse("[[[[[[[[[[]]]]]]]]]]")}}}));
  const size_t before = core_->seen().size();
  const json refused =
      run(main_, settle("window.__LUMETRA__.invoke('echo', " + nested(1000) + ")"));
  EXPECT_EQ(refused[0], "rejected") << refused;
  // Far deeper, as the relay's own event, past what the page API's script could render.
  const std::string deep = "'['.repeat(200000) + ']'.repeat(200000)";
  run(main_,
      "document.dispatchEvent(new CustomEvent('lumetra-bridge-invoke', { detail: "
      "  '{\"id\":-1,\"name\":\"echo\",\"args\":' + " +
          deep + " + '}' })); return null;");
  EXPECT_EQ(core_->seen().size(), before);
  // The program is still there to answer.
  EXPECT_EQ(run(main_, settle("window.__LUMETRA__.invoke('echo', {})")),
            json::parse(R"(["resolved",{}])"));
}

TEST_F(BridgeDisplay, RequestsFromAnIframeAreNeverAnswered) {
  // The iframe is one of the application's own pages, yet it gets neither the page API nor the
  // relay: what it sends the way the page API does goes nowhere.
  const json inside =
      run(main_,
          "const frame = document.createElement('iframe');"
          "frame.src = 'lumetra://localhost/quick.html';"
          "await new Promise((r) => { frame.onload = r; document.body.append(frame); });"
          "const w = frame.contentWindow;"
          "window.iframeReply = 'pending';"
          "w.document.addEventListener('lumetra-bridge-reply', "
          "  (e) => { window.iframeReply = e.detail; });"
          "w.document.dispatchEvent(new w.CustomEvent('lumetra-bridge-invoke', "
          "  { detail: JSON.stringify({ id: 1, name: 'from_iframe', args: {} }) }));"
          "return [typeof w.__LUMETRA__, typeof (w.webkit && w.webkit.messageHandlers "
          "  && w.webkit.messageHandlers.lumetra)];");
  EXPECT_EQ(inside, json::parse(R"(["undefined","undefined"])"));
  // Script messages are served in order: once the top frame's next call is answered, one the
  // iframe had sent would have been seen first.
  EXPECT_EQ(run(main_, settle("window.__LUMETRA__.invoke('echo', { after: 'iframe' })")),
            json::parse(R"(["resolved",{"after":"iframe"}])"));
  EXPECT_EQ(run(main_, "return window.iframeReply;"), json("pending"));
  EXPECT_EQ(core_->count("from_iframe"), 0u);
}

}  // namespace
}  // namespace lumetra::shell
