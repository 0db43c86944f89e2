// The updater plugin: the shell's side of "plugin:updater|check" and
// "plugin:updater|download_and_install". A check fetches the configured release feed and keeps
// the offer under a handle (`rid`) the page passes back to install it; an install reports its
// download to the calling window as "updater://download-progress" events ({"event": "Started",
// "data": {"contentLength"}}, {"event": "Progress", "data": {"chunkLength"}}, {"event":
// "Finished"}) and, once the answer is on its way to the page, hands over to the restart.
//
// Endpoint and key come from the build's configuration (AppContext::updater), which may name no
// feed ("plugin:updater|has_feed" answers whether it does); only a test build takes them, and a
// CA file to trust instead of the system's, from the environment variables below.
//
// Thread contract: check and download_and_install are called on the main thread and return at
// once; the work runs on a thread of its own and answers the Responder from there. One install
// runs at a time. restart_program may be read from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/named_mutex.h"
#include "shell/app_context.h"
#include "shell/bridge.h"
#include "update/feed.h"

namespace lumetra::shell {

inline constexpr const char* kUpdaterEndpointVariable = "LUMETRA_TEST_UPDATER_ENDPOINT";
inline constexpr const char* kUpdaterPubkeyVariable = "LUMETRA_TEST_UPDATER_PUBKEY";
inline constexpr const char* kUpdaterCaFileVariable = "LUMETRA_TEST_UPDATER_CA_FILE";

inline constexpr std::string_view kDownloadProgressEvent = "updater://download-progress";
inline constexpr std::string_view kNoFeedText = "This version doesn't check for updates.";

struct UpdaterSettings {
  std::string endpoint;
  std::string pubkey;
  std::optional<std::filesystem::path> ca_file;  // test builds only
};

// The settings of `config`; in a test build each variable above that is set replaces its value.
UpdaterSettings updater_settings(const UpdaterConfig& config);

class Updater {
 public:
  // Sends an event's payload to the window labelled `window`; callable from any thread.
  using Emit = std::function<void(std::string_view window, const std::string& payload_json)>;
  // `settings` is read at each call (the context is built after the plugins are installed);
  // `installed` runs on the main thread with the calling window's label once an install's answer
  // was handed to that window.
  Updater(std::function<UpdaterSettings()> settings, std::function<std::string()> version,
          Emit emit, std::function<void(const std::string& window)> installed);

  // Whether this build has a release feed to ask (update::is_release_feed of the endpoint).
  bool has_feed() const;

  // Resolves the offer as the pages receive it ({rid, currentVersion, ...}) or null; rejects
  // with the error's message when the feed cannot be fetched or read, and with kNoFeedText, at
  // once and asking nothing, when the build has no feed.
  void check(Responder responder);

  // Installs the offer of `rid`, reporting its download to `window`; resolves null once the new
  // version is in place. Rejects an unknown handle, a second install while one runs, and every
  // failure of update::install_offer, leaving the running version in place.
  void download_and_install(uint32_t rid, std::string window, Responder responder);

  // The program to start once the main loop ends, after a successful install.
  std::optional<std::filesystem::path> restart_program() const;

 private:
  std::function<UpdaterSettings()> settings_;
  std::function<std::string()> version_;
  Emit emit_;
  std::function<void(const std::string&)> installed_;
  mutable NamedMutex mutex_{"updater lock"};
  uint32_t next_rid_ LM_GUARDED_BY(mutex_) = 1;
  std::map<uint32_t, update::UpdateOffer> offers_ LM_GUARDED_BY(mutex_);
  bool installing_ LM_GUARDED_BY(mutex_) = false;
  std::optional<std::filesystem::path> restart_ LM_GUARDED_BY(mutex_);
};

}  // namespace lumetra::shell
