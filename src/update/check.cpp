#include "update/check.h"

namespace lumetra::update {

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
