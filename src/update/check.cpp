/*
 * Decides from the text of an address whether there is a feed to ask, then downloads the feed into
 * memory and passes it to parse_feed. The two functions are independent: fetch_offer does not call
 * is_release_feed itself.
 */
#include "update/check.h"

#include <algorithm>
#include <cctype>

namespace lumetra::update {

bool is_release_feed(std::string_view endpoint) {
  if (endpoint.empty()) return false;
  // The host: after the scheme and any user part, up to the port or the path.
  std::string_view rest = endpoint.substr(std::min(endpoint.find("://"), endpoint.size()));
  if (rest.starts_with("://")) rest.remove_prefix(3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  std::string host(rest.substr(0, rest.find(':')));
  std::ranges::transform(host, host.begin(), [](unsigned char c) { return std::tolower(c); });
  if (host.ends_with('.')) host.pop_back();
  return host != "invalid" && !host.ends_with(".invalid");
}

Result<std::optional<UpdateOffer>> fetch_offer(net::HttpClient& client, const std::string& endpoint,
                                               std::string_view current_version,
                                               const std::atomic<bool>& cancel) {
  std::string body;
  net::HttpClient::Handler handler{
      .on_response = [](const net::HttpResponse& response) -> Result<bool> {
        if (response.status < 200 || response.status > 299) {
          return fail(AppError::network("the release feed answered HTTP " +
                                        std::to_string(response.status)));
        }
        return true;
      },
      .on_chunk = [&body](std::span<const char> chunk) -> Result<void> {
        // Checked before appending, so body never exceeds the limit; exactly kMaxFeedBytes still
        // passes.
        if (body.size() + chunk.size() > kMaxFeedBytes) {
          return fail(AppError::network("the release feed is too long"));
        }
        body.append(chunk.data(), chunk.size());
        return {};
      },
  };
  LM_TRY(client.get(endpoint, 0, handler, cancel));
  return parse_feed(body, current_version);
}

}  // namespace lumetra::update
