/*
 * Looks for a newer release and installs it, each on a detached thread, so the caller never waits
 * for the network. A check stores the offer it fetched under a fresh number, and an install looks
 * that number up, so it needs an earlier successful check. Settings and version are read on the
 * calling thread and handed to the worker, while the offers, the busy flag and the restart path
 * are shared under one mutex. Only a successful install can set the restart path and call back on
 * the main thread.
 */
#include "shell/updater.h"

#include <cstdlib>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "update/check.h"
#include "update/install.h"
#include "update/minisign.h"

namespace lumetra::shell {
namespace {

using Json = nlohmann::json;

Result<net::HttpClient> client_for(const UpdaterSettings& settings, std::string_view version) {
  net::HttpOptions options;
  options.test_ca_file = settings.ca_file;
  net::HttpClient client = LM_TRY(net::HttpClient::create(options));
  client.set_user_agent("Lumetra/" + std::string(version));
  return client;
}

}  // namespace

UpdaterSettings updater_settings(const UpdaterConfig& config) {
  UpdaterSettings settings;
  // Later endpoints are ignored. The test for an empty list is needed because front() on one is
  // undefined.
  if (!config.endpoints.empty()) settings.endpoint = config.endpoints.front();
  settings.pubkey = config.pubkey;
#ifdef LUMETRA_TEST_BUILD
  // Only an unset variable is null, so one set to an empty text still replaces the configured
  // value.
  if (const char* value = std::getenv(kUpdaterEndpointVariable)) settings.endpoint = value;
  if (const char* value = std::getenv(kUpdaterPubkeyVariable)) settings.pubkey = value;
  if (const char* value = std::getenv(kUpdaterCaFileVariable)) settings.ca_file = value;
#endif
  return settings;
}

Updater::Updater(std::function<UpdaterSettings()> settings, std::function<std::string()> version,
                 Emit emit, std::function<void(const std::string&)> installed)
    : settings_(std::move(settings)),
      version_(std::move(version)),
      emit_(std::move(emit)),
      installed_(std::move(installed)) {}

bool Updater::has_feed() const { return update::is_release_feed(settings_().endpoint); }

void Updater::check(Responder responder) {
  UpdaterSettings settings = settings_();
  if (!update::is_release_feed(settings.endpoint))
    return responder.reject(std::string(kNoFeedText));
  std::thread([this, responder = std::move(responder), settings = std::move(settings),
               version = version_()]() mutable {
    const std::atomic<bool> never{false};
    // The lambda gives LM_TRY a function to return from, so a failed client and a failed fetch
    // both end up in `offer`.
    auto offer = [&]() -> Result<std::optional<update::UpdateOffer>> {
      net::HttpClient client = LM_TRY(client_for(settings, version));
      return update::fetch_offer(client, settings.endpoint, version, never);
    }();
    if (!offer) return responder.reject(offer.error().message());
    if (!*offer) return responder.resolve("null");
    uint32_t rid = 0;
    {
      // Stored before the answer goes out, since the page may pass the handle back at once. Older
      // offers stay, so after two checks handles 1 and 2 can both be installed.
      NamedMutex::Guard guard(mutex_);
      rid = next_rid_++;
      offers_[rid] = **offer;
    }
    responder.resolve(
        update::offer_json(**offer, rid).dump(-1, ' ', false, Json::error_handler_t::replace));
  }).detach();
}

void Updater::download_and_install(uint32_t rid, std::string window, Responder responder) {
  update::UpdateOffer offer;
  {
    // The lookup, the busy test and setting the flag share one lock, so two calls can't both find
    // installing_ false.
    NamedMutex::Guard guard(mutex_);
    auto it = offers_.find(rid);
    if (it == offers_.end()) return responder.reject("no update is offered under this handle");
    if (installing_) return responder.reject("an update is already being installed");
    installing_ = true;
    offer = it->second;
  }
  std::thread([this, rid, window = std::move(window), responder = std::move(responder),
               offer = std::move(offer), settings = settings_(), version = version_()]() mutable {
    const std::atomic<bool> never{false};
    auto send = [&](const Json& event) {
      emit_(window, event.dump(-1, ' ', false, Json::error_handler_t::replace));
    };
    std::optional<std::filesystem::path> restart;
    // Every LM_TRY failure leaves just this lambda, so the code below still clears installing_.
    // Returning from the thread instead would block all later installs.
    Result<void> done = [&]() -> Result<void> {
      // Checked before anything is fetched: elsewhere nothing could be installed anyway.
      const update::Installation installation = LM_TRY(update::this_installation(version));
      const update::PublicKey key = LM_TRY(update::parse_public_key(settings.pubkey));
      net::HttpClient client = LM_TRY(client_for(settings, version));
      update::DownloadProgress progress{
          .started =
              [&](std::optional<uint64_t> total) {
                send({{"event", "Started"},
                      {"data", {{"contentLength", total ? Json(*total) : Json(nullptr)}}}});
              },
          .received =
              [&](uint64_t bytes) {
                send({{"event", "Progress"}, {"data", {{"chunkLength", bytes}}}});
              },
      };
      LM_TRY(update::install_offer(client, installation, offer, key, progress, never));
      send({{"event", "Finished"}});
      restart = update::restart_program(installation);
      return {};
    }();
    {
      NamedMutex::Guard guard(mutex_);
      // Cleared before the answer, so a page that tries again as soon as it is rejected isn't told
      // an install is running. After a failure the offer stays in the map and its handle still
      // works.
      installing_ = false;
      if (restart) {
        restart_ = restart;
        offers_.erase(rid);
      }
    }
    if (!done) return responder.reject(done.error().message());
    responder.resolve("null");
    // Queued behind the answer, so the page hears it before the application ends.
    on_main_thread([this, window] { installed_(window); });
  }).detach();
}

std::optional<std::filesystem::path> Updater::restart_program() const {
  NamedMutex::Guard guard(mutex_);
  return restart_;
}

}  // namespace lumetra::shell
