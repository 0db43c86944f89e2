/*
 * Runs an Updater that claims version 0.3.1 against a loopback HTTPS server offering 0.4.0. Each
 * fixture test starts a call, turns the main context until the reply is there, and then looks at
 * the JSON, the collected events or the server's request log. The updater reads settings_ through
 * a lambda at each call, so a test can change the endpoint between two calls. The tests without
 * the fixture look at command grants and at the environment overrides of a test build.
 */
#include "shell/updater.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/shell_commands.h"
#include "tests/support/https_test_server.h"
#include "tests/support/temp_dir.h"

namespace lumetra::shell {
namespace {

using Json = nlohmann::json;
using lumetra::test::HttpsTestServer;
using Resource = HttpsTestServer::Resource;

// An updater over the loopback feed whose answers and events the test collects; answers arrive
// through the main context, which the test runs until the one it waits for is there.
class UpdaterTest : public ::testing::Test {
 protected:
  UpdaterTest() {
    // The feed names /package.zip, but nothing is served there: the install test only makes sure
    // that it is never asked for.
    server_.serve(
        "/releases/latest/download/latest.json",
        Resource(Json{
            {"version", "0.4.0"},
            {"notes", "Faster search."},
            {"pub_date", "2025-01-02T03:04:05Z"},
            {"platforms",
             {{"linux-x86_64", {{"url", server_.url("/package.zip")}, {"signature", "AAAA"}}}}}}
                     .dump()));
    settings_.endpoint = server_.url("/releases/latest/download/latest.json");
    settings_.ca_file = server_.certificate();
  }

  // The reply of one call, {"ok", "value"|"error"}.
  Json call(const std::function<void(Responder)>& start) {
    // The callback writes to this local by reference, so the function must not return before the
    // answer came. Each turn of the context blocks until there is work, so a call that never
    // answers hangs the test rather than failing it.
    std::optional<std::string> reply;
    start(Responder("updater", [&reply](const std::string& json) { reply = json; }));
    while (!reply) g_main_context_iteration(nullptr, TRUE);
    return Json::parse(*reply);
  }

  // The order counts: server_ is built from dir_, and the callbacks of updater_ use settings_,
  // events_ and installed_, so updater_ comes last and is destroyed first.
  lumetra::test::TempDir dir_;
  HttpsTestServer server_{dir_.path()};
  UpdaterSettings settings_;
  std::vector<std::pair<std::string, Json>> events_;
  bool installed_ = false;
  Updater updater_{[this] { return settings_; }, [] { return std::string("0.3.1"); },
                   [this](std::string_view window, const std::string& payload) {
                     // Runs on the install's worker thread without a lock. The tests read events_
                     // only after the reply, which the worker sends after its last event.
                     events_.emplace_back(std::string(window), Json::parse(payload));
                   },
                   [this](const std::string&) { installed_ = true; }};
};

TEST_F(UpdaterTest, ACheckAnswersTheOfferUnderANewHandleEachTime) {
  Json first = call([&](Responder r) { updater_.check(std::move(r)); });
  ASSERT_TRUE(first["ok"]) << first.dump();
  const Json& offer = first["value"];
  EXPECT_EQ(offer["version"], "0.4.0");
  EXPECT_EQ(offer["currentVersion"], "0.3.1");
  EXPECT_EQ(offer["body"], "Faster search.");
  EXPECT_EQ(offer["date"], "2025-01-02T03:04:05Z");
  EXPECT_EQ(offer["rawJson"]["signature"], "AAAA");
  Json second = call([&](Responder r) { updater_.check(std::move(r)); });
  ASSERT_TRUE(second["ok"]);
  // A new Updater counts from 1, so these are handles 1 and 2; the test only asks that they
  // differ.
  EXPECT_NE(second["value"]["rid"], offer["rid"]);

  // The same updater now points at a path the fixture doesn't serve. It has to reject, because
  // resolving null would tell the page that there is no update.
  settings_.endpoint = server_.url("/nowhere/latest.json");
  Json failed = call([&](Responder r) { updater_.check(std::move(r)); });
  EXPECT_FALSE(failed["ok"]);
}

TEST_F(UpdaterTest, ABuildWithoutAFeedSaysSoAndAsksNothing) {
  // Shows that the served address counts as a feed, so the false answers below are due to the
  // endpoints and not to a has_feed that says no to everything.
  EXPECT_TRUE(updater_.has_feed());
  for (const char* placeholder :
       {"", "https://releases.lumetra.invalid/releases/latest/download/latest.json"}) {
    SCOPED_TRACE(placeholder);
    settings_.endpoint = placeholder;
    EXPECT_FALSE(updater_.has_feed());
    Json answer = call([&](Responder r) { updater_.check(std::move(r)); });
    EXPECT_FALSE(answer["ok"]);
    EXPECT_EQ(answer["error"], "This version doesn't check for updates.");
  }
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(UpdaterTest, AnInstallOutsideAPerUserInstallationFailsBeforeAnyDownload) {
  // No check has run yet, so the map is empty and 99 is unknown. This refusal comes before
  // installing_ is set and so doesn't block the install further down.
  Json unknown =
      call([&](Responder r) { updater_.download_and_install(99, "main", std::move(r)); });
  EXPECT_FALSE(unknown["ok"]);

  Json offer = call([&](Responder r) { updater_.check(std::move(r)); });
  ASSERT_TRUE(offer["ok"]);
  const auto rid = offer["value"]["rid"].get<uint32_t>();
  // The test program does not run from <prefix>/versions/<version>/bin/lumetra.
  Json refused =
      call([&](Responder r) { updater_.download_and_install(rid, "main", std::move(r)); });
  ASSERT_FALSE(refused["ok"]);
  // The wording tells this refusal from those for an unknown handle or a running install, which
  // would also give a false "ok".
  EXPECT_NE(refused["error"].get<std::string>().find("per-user installation"), std::string::npos)
      << refused.dump();
  EXPECT_TRUE(events_.empty());
  EXPECT_FALSE(installed_);
  EXPECT_FALSE(updater_.restart_program());
  // The check did reach the server, so the log isn't empty; only the package must be missing from
  // it.
  for (const auto& request : server_.requests()) EXPECT_NE(request.path, "/package.zip");
}

TEST(UpdaterCommands, BothWindowsMayCheckAndInstall) {
  for (const char* window : {"main", "quick"}) {
    EXPECT_TRUE(plugin::granted("plugin:updater|check", window));
    EXPECT_TRUE(plugin::granted("plugin:updater|download_and_install", window));
    EXPECT_TRUE(plugin::granted("plugin:updater|has_feed", window));
  }
}

#ifdef LUMETRA_TEST_BUILD
TEST(UpdaterSettingsTest, ATestBuildTakesEndpointKeyAndCertificatesFromTheEnvironment) {
  const UpdaterConfig config{
      {"https://example.invalid/releases/latest/download/latest.json"}, "KEY", "passive"};
  // Read before the variables are set, to show that the configured endpoint comes through when
  // nothing overrides it.
  EXPECT_EQ(updater_settings(config).endpoint, config.endpoints.front());
  EXPECT_FALSE(updater_settings(config).ca_file);
  setenv(kUpdaterEndpointVariable, "https://127.0.0.1:1/latest.json", 1);
  setenv(kUpdaterPubkeyVariable, "OTHER", 1);
  setenv(kUpdaterCaFileVariable, "/tmp/ca.pem", 1);
  const UpdaterSettings settings = updater_settings(config);
  // `settings` holds its own copies, so the variables can go before the expectations. Left set,
  // they would redirect every later updater_settings call in this process.
  unsetenv(kUpdaterEndpointVariable);
  unsetenv(kUpdaterPubkeyVariable);
  unsetenv(kUpdaterCaFileVariable);
  EXPECT_EQ(settings.endpoint, "https://127.0.0.1:1/latest.json");
  EXPECT_EQ(settings.pubkey, "OTHER");
  EXPECT_EQ(settings.ca_file, std::filesystem::path("/tmp/ca.pem"));
}
#endif

}  // namespace
}  // namespace lumetra::shell
