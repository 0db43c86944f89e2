#include "shell/bridge.h"

#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "base/c_handle.h"
#include "tests/support/poll.h"

namespace lumetra::shell {
namespace {

// Spins the default main context on this thread until `done()` or a generous deadline.
template <typename Done>
bool spin_until(Done&& done) {
  const auto deadline = std::chrono::steady_clock::now() + test::kPatience;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::yield();
  }
  return true;
}

// Page replies and events touch WebKit, which only the main thread may call: work posted from
// another thread must wait for the main loop even while nobody iterates it.
TEST(OnMainThread, WorkFromAnotherThreadRunsOnTheMainThread) {
  const auto main_id = std::this_thread::get_id();
  std::atomic<bool> ran = false;
  std::thread::id ran_on;
  std::thread([&] {
    on_main_thread([&] {
      ran_on = std::this_thread::get_id();
      ran = true;
    });
  }).join();
  ASSERT_TRUE(spin_until([&] { return ran.load(); }));
  EXPECT_EQ(ran_on, main_id);
}

TEST(Responder, AnswersOnceAndRejectsWhenDroppedUnanswered) {
  std::vector<std::string> replies;
  auto deliver = [&](std::string reply) { replies.push_back(std::move(reply)); };
  {
    Responder twice("twice", deliver);
    twice.resolve(R"({"n":1})");
    twice.reject("too late");
  }
  { Responder dropped("dropped", deliver); }
  std::thread([&] { Responder elsewhere("elsewhere", deliver); }).join();
  ASSERT_TRUE(spin_until([&] { return replies.size() >= 3; }));
  EXPECT_EQ(replies, (std::vector<std::string>{
                         R"({"ok":true,"value":{"n":1}})",
                         R"({"ok":false,"error":"Command dropped was not answered"})",
                         R"({"ok":false,"error":"Command elsewhere was not answered"})",
                     }));
}

// The virtual machine of the relay's tests, kept to the end of the process: destroying one runs
// JavaScriptCore's code through this build's instrumented copy of a shared_ptr template, which
// the undefined-behaviour sanitizer takes for a call on an object of another type.
JSCVirtualMachine* relay_machine() {
  static JSCVirtualMachine* const machine = jsc_virtual_machine_new();
  return machine;
}

// The relay in a JavaScript engine of its own, with stand-ins for the page's document and the
// native handler: every way the handler's promise settles gives the page one reply.
TEST(Relay, EveryWayTheNativeSideSettlesGivesThePageOneReply) {
  struct Case {
    const char* name;
    const char* settle;  // what the stand-in handler's postMessage returns
    const char* reply;   // the reply the page hears
  };
  const Case cases[] = {
      {"an answer, as the program gives it",
       R"(Promise.reject(new Error('{"ok":true,"value":5}')))", R"({"id":7,"ok":true,"value":5})"},
      {"a refusal that is no answer", "Promise.reject(new Error('refused'))",
       R"({"id":7,"ok":false,"error":"Error: refused"})"},
      {"fulfilled: no answer came", "Promise.resolve()",
       R"({"id":7,"ok":false,"error":"no answer"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CHandle<JSCContext, &g_object_unref> context(
        jsc_context_new_with_virtual_machine(relay_machine()));
    const std::string script =
        "var replies = [], listeners = {};"
        "function CustomEvent(type, init) { this.type = type; this.detail = init.detail; }"
        "var document = { addEventListener(type, f) { listeners[type] = f; },"
        "                 dispatchEvent(e) { replies.push(e.detail); } };"
        "var window = { webkit: { messageHandlers: { lumetra: { postMessage: () => " +
        std::string(c.settle) + " } } } };" + std::string(relay_script()) +
        "('X-Upload', 'token');"
        "listeners['lumetra-bridge-invoke']({ detail: JSON.stringify({ id: 7, name: 'echo' }) });";
    CHandle<JSCValue, &g_object_unref> ran(
        jsc_context_evaluate(context.get(), script.c_str(), static_cast<gssize>(script.size())));
    ASSERT_EQ(jsc_context_get_exception(context.get()), nullptr)
        << jsc_exception_get_message(jsc_context_get_exception(context.get()));
    // The promise settles once the script has run: read the replies in a second evaluation.
    CHandle<JSCValue, &g_object_unref> replies(
        jsc_context_evaluate(context.get(), "JSON.stringify(replies)", -1));
    CHandle<char, &g_free> text(jsc_value_to_string(replies.get()));
    EXPECT_EQ(std::string(text.get()), "[" + nlohmann::json(c.reply).dump() + "]");
  }
}

}  // namespace
}  // namespace lumetra::shell
