// Asking the release feed whether a newer version is out.
//
// Thread contract: fetch_offer blocks its caller for the request; call it off the main thread.
// The client is used by one thread at a time.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "net/http_client.h"
#include "update/feed.h"

namespace lumetra::update {

// The feed is small; anything longer is not a feed.
inline constexpr size_t kMaxFeedBytes = 1 << 20;

// Whether `endpoint` names a release feed to ask. A build without one carries no address, or the
// placeholder of the source tree, whose host lies under ".invalid": a name reserved never to
// resolve, so that asking it could only fail and blame the connection. Anything else counts as a
// feed, whether or not it answers.
bool is_release_feed(std::string_view endpoint);

// Fetches the feed at `endpoint` over HTTPS and answers its offer over `current_version`, as
// parse_feed does. Errors: AppError::Network for the transfer (a refused scheme, also after a
// redirect), a status outside 200-299 or a body over kMaxFeedBytes; AppError::Canceled; the
// errors of parse_feed.
Result<std::optional<UpdateOffer>> fetch_offer(net::HttpClient& client, const std::string& endpoint,
                                               std::string_view current_version,
                                               const std::atomic<bool>& cancel);

}  // namespace lumetra::update
